// The last dispatch's statuses and the command note.
import { Card } from "../../../ui/controls";
import { Badge } from "../lib/ui";
import { useFleetUi } from "../frame/context";
import { useLaneWord } from "./CommandsSection";
import { deliveryBadge } from "./dispatch";

export function StatusSection() {
  const dispatch = useFleetUi((s) => s.dispatch);
  const mode = useFleetUi((s) => s.consoleMode);
  const lane = useLaneWord();
  const newest = dispatch.statuses.at(-1);
  const delivery = deliveryBadge(dispatch.statuses, dispatch.expectedTargets);
  const note =
    dispatch.note ??
    newest?.message ??
    "Waiting for a gateway_core_command_status line from the gateway. Sent, ACK, result, reject, and timeout states are all surfaced on this lane.";
  return (
    <Card
      title="Command & Activity Status"
      description="Recent command results plus the line-oriented gateway activity feed."
    >
      <div className="flex flex-wrap gap-2" aria-label="Last command status" role="group">
        <Badge variant={newest?.status === "sent" ? "default" : "outline"}>{newest?.status ?? "idle"}</Badge>
        {newest?.phase && <Badge variant="outline">phase {newest.phase}</Badge>}
        <Badge variant="outline">via network</Badge>
        <Badge variant="outline">mode {mode}</Badge>
        {newest && newest.requestId > 0 && <Badge variant="outline">request #{newest.requestId}</Badge>}
        {newest?.sourceDeviceId !== undefined && newest.sourceDeviceId > 0 && (
          <Badge variant="outline">device {newest.sourceDeviceId}</Badge>
        )}
        {delivery && <Badge variant="secondary">{delivery}</Badge>}
      </div>
      <p className="text-xs text-muted-foreground">
        Quick buttons cover common legacy and status commands, while the raw field and preset library let you send any
        BLE-style command string the gateway bridge accepts.
      </p>
      <p className="text-sm" data-testid="command-note">
        {note}
      </p>
      <div className="space-y-1">
        <div className="text-sm font-medium">Recent {lane} statuses</div>
        {dispatch.statuses.length === 0 ? (
          <p className="text-xs text-muted-foreground">No network command statuses captured yet.</p>
        ) : (
          <ul className="space-y-1 font-mono text-xs" aria-label="Recent statuses">
            {dispatch.statuses.map((s, i) => (
              <li key={i}>
                {s.phase ?? s.status}
                {s.clientElapsedMs !== undefined && ` ${s.clientElapsedMs}ms/${s.clientWaitTimeoutMs ?? "?"}ms`}{" "}
                {s.message}
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}
