// Clearing the page's own caches of reports and the ingress log; server records stay.
import { useState } from "react";
import { Button, Card } from "../../../ui/controls";
import { clearLocalData } from "./fleet";

export function ClearLocalDataCard() {
  const [reports, setReports] = useState(true);
  const [ingress, setIngress] = useState(true);
  const [note, setNote] = useState<string | null>(null);
  const clear = () => {
    try {
      clearLocalData(window.localStorage, { reports, ingress });
      setNote(`Cleared at ${new Date().toLocaleTimeString()}.`);
    } catch (error) {
      setNote(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <Card
      title="Clear local session data"
      description="Wipe browser-side caches for the selected namespaces. Activity logs and server-side records are untouched — this only clears operator-side state."
    >
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={reports} onChange={(e) => setReports(e.target.checked)} />
        Reports cache
      </label>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={ingress} onChange={(e) => setIngress(e.target.checked)} />
        Ingress log cache
      </label>
      <Button variant="destructive" disabled={!reports && !ingress} onClick={clear}>
        Clear selected
      </Button>
      {note && <p className="text-sm">{note}</p>}
    </Card>
  );
}
