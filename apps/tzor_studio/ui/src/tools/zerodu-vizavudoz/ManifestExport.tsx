// The "Manifest & Export" tab: the worker's manifest and export inventory of one session id.
import { useState } from "react";
import { StudioApi } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { Button, Card, Input } from "../../ui/controls";
import { JsonView } from "./parts";

interface Outcome {
  value: unknown;
  error: string | null;
  busy: boolean;
}
const NONE: Outcome = { value: null, error: null, busy: false };

export function ManifestExport({ workerPath, outputDir }: { workerPath: string | null; outputDir: string }) {
  const [sessionId, setSessionId] = useState("");
  const [manifest, setManifest] = useState<Outcome>(NONE);
  const [bundle, setBundle] = useState<Outcome>(NONE);
  const load = async (call: () => Promise<unknown>, set: (o: Outcome | ((o: Outcome) => Outcome)) => void) => {
    set((o) => ({ ...o, busy: true }));
    try {
      set({ value: await call(), error: null, busy: false });
    } catch (e) {
      set({ value: null, error: errorText(e), busy: false });
    }
  };
  return (
    <Card title="Manifest & Export Review" description="Inspect manifest and artifact inventory for one session id.">
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Session ID</span>
        <Input
          aria-label="Session ID"
          placeholder="session_123"
          value={sessionId}
          onChange={(e) => setSessionId(e.target.value)}
        />
      </label>
      <div className="flex gap-2">
        <Button
          disabled={sessionId === "" || manifest.busy}
          onClick={() =>
            void load(() => StudioApi.hybridSessionManifest(workerPath, outputDir, sessionId), setManifest)
          }
        >
          Load Manifest
        </Button>
        <Button
          variant="outline"
          disabled={sessionId === "" || bundle.busy}
          onClick={() => void load(() => StudioApi.hybridExportBundle(workerPath, outputDir, sessionId), setBundle)}
        >
          Load Export Bundle
        </Button>
      </div>
      <div className="grid gap-3 md:grid-cols-2">
        <JsonView label="Manifest" value={manifest.value} error={manifest.error} />
        <JsonView label="Export Bundle" value={bundle.value} error={bundle.error} />
      </div>
    </Card>
  );
}
