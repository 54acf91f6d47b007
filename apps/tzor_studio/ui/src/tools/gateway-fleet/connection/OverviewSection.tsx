// The Overview section: where the external app finds the studio, and the fleet at a glance.
import { snapshotGateways } from "../../../live/control-state";
import { StatTile } from "../devices/pieces";
import { useFleet } from "../frame/context";
import { Card } from "../../../ui/controls";

export function OverviewSection() {
  const { runtime, snapshot, rows, mock } = useFleet();
  const a = runtime.inputs.addresses;
  const gateways = mock ? 1 : snapshotGateways(snapshot).length;
  return (
    <>
      <Card
        title="External App API — Gateway Fleet Overview"
        description="Studio listens on the show network for external app handoff."
      >
        <div className="space-y-1 text-sm">
          <div className="font-medium">External app API bind — display address</div>
          <div className="font-mono text-2xl">{`${a.display.displayHost}:${a.display.port}`}</div>
          <div>{`LAN bind: ${a.externalBindText}`}</div>
          <div className="font-medium">External app HTTP base URL (iPads / satellite apps)</div>
          <div className="font-mono">{a.externalBase}</div>
          <div>{`WebSocket: ${a.externalStream}`}</div>
          {a.hostnameOverride && (
            <div>{`Hostname override: ${a.hostnameOverride} — try http://${a.hostnameOverride}.local:${a.display.port} with Bonjour/Avahi.`}</div>
          )}
          <p className="text-muted-foreground">
            For safety, Studio will not expose the external app API on the gateway direct-link <code>192.168.7.x</code>{" "}
            interface. Gateway fleet settings are in the Connection tab.
          </p>
        </div>
      </Card>
      <Card title="Gateway Fleet Status" description="Active gateways and device count on the show network.">
        <div className="grid gap-2 md:grid-cols-3">
          <StatTile label="Gateways" value={gateways} />
          <StatTile label="Devices" value={rows.length} />
          <StatTile label="Recording" value={rows.filter((r) => r.activityState === "Recording").length} />
        </div>
      </Card>
    </>
  );
}
