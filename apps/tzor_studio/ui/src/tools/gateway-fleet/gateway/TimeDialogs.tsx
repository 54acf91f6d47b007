// Setting a gateway's or a device's clock by hand: a field filled from this computer's clock, an
// acknowledgement, then a second confirmation before the request goes out.
import { useEffect, useState } from "react";
import { StudioApi } from "../../../api/studio-api";
import { Button, Input } from "../../../ui/controls";
import { ConfirmDialog } from "../frame/ConfirmDialog";
import { useFleetRuntime, useFleetUi, useFleetView } from "../frame/context";
import { localIsoWithOffset, pickBestGateway, timeSetRequest } from "./gateway";

const INVALID = "Invalid ISO 8601 format. Use e.g. 2026-07-06T15:30:00+02:00";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function TimeDialogs() {
  const runtime = useFleetRuntime();
  const target = useFleetUi((s) => s.timeDialog);
  // Read only while a dialog is open: the gateways' rows move with every snapshot.
  const gatewayRows = useFleetView((v) => (target ? v.gatewayRows : null), Object.is);
  const [text, setText] = useState("");
  const [ticked, setTicked] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const key = target ? (target.kind === "gateway" ? "gateway" : `device-${target.deviceId}`) : null;
  useEffect(() => {
    if (key === null) return;
    setText(localIsoWithOffset(new Date()));
    setTicked(false);
    setConfirming(false);
    setError(null);
  }, [key]);
  if (!target) return null;
  // The gateway rows of the transport shown: in rehearsal, the rehearsal gateway.
  const best = pickBestGateway((gatewayRows ?? []) as unknown as { gw_id: number; last_seen_ms?: number | null }[]);
  const gatewayText = best ? String(best.gw_id) : "?";
  const close = () => runtime.ui.setState({ timeDialog: null });
  const gateway = target.kind === "gateway";

  const next = () => {
    if (!timeSetRequest(text)) return setError(INVALID);
    if (!ticked) return setError("You must confirm before continuing.");
    setError(null);
    setConfirming(true);
  };
  const send = async () => {
    const request = timeSetRequest(text);
    if (!request) return setError("Invalid ISO 8601 format.");
    setBusy(true);
    try {
      if (target.kind === "gateway") await StudioApi.gatewayTimeSet(best?.gw_id ?? 1, request);
      else await StudioApi.deviceTimeSet(target.deviceId, request);
      close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (confirming) {
    return (
      <ConfirmDialog
        open
        title={gateway ? "Confirm Gateway Time" : "Confirm time set"}
        confirmLabel={gateway ? "Confirm" : "Send"}
        busy={busy}
        onCancel={() => (gateway ? setConfirming(false) : close())}
        onConfirm={() => void send()}
      >
        <p>
          {gateway
            ? `You're about to fan out ${text} to all currently live devices on gateway ${gatewayText}.`
            : `You're about to set device ${target.deviceId} time to ${text}. This will overwrite the device's RTC. Continue?`}
        </p>
        <p>
          Parsed time: <span className="font-mono">{text}</span>
        </p>
        {error && <p className="text-red-600">{error}</p>}
      </ConfirmDialog>
    );
  }
  return (
    <ConfirmDialog
      open
      title={gateway ? "Set Gateway Time" : "Set device time"}
      confirmLabel={gateway ? "Set Time" : "Continue"}
      confirmDisabled={!ticked || text.trim() === ""}
      onCancel={close}
      onConfirm={next}
    >
      <p>
        {gateway
          ? `Use this only when NTP is unavailable. Setting a wrong time will desync all currently live devices on gateway ${gatewayText}.`
          : "Use this only when the device's clock has drifted. Sending a wrong time will desync the device RTC and corrupt the SD file header."}
      </p>
      <label className="block space-y-1">
        <span className="font-medium">Current time (ISO 8601)</span>
        <Input
          aria-label="Current time (ISO 8601)"
          placeholder="2026-07-06T15:30:00+02:00"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <Button size="sm" variant="outline" onClick={() => setText(localIsoWithOffset(new Date()))}>
        Refresh from system clock
      </Button>
      <p className="text-xs text-muted-foreground">Pre-filled with your local clock. Edit if needed, then confirm.</p>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
        {gateway
          ? "I understand this affects all connected devices"
          : "I understand this affects the device's recorded data"}
      </label>
      {error && <p className="text-red-600">{error}</p>}
    </ConfirmDialog>
  );
}
