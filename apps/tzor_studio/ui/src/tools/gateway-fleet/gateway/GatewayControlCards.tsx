// The Show Setup section's gateway cards: per-gateway health, time sync, counters and power-off,
// and the operational counters summed over all gateways.
import { useState } from "react";
import { StudioApi } from "../../../api/studio-api";
import { studioStore } from "../../../store/studio-store";
import { Button, Card } from "../../../ui/controls";
import { StatTile } from "../devices/pieces";
import { formatSince } from "../lib/format";
import { useFleet, useFleetUi } from "../frame/context";
import { Badge } from "../lib/ui";
import { gatewayHealth, gatewayTimeSync } from "./gateway";
import {
  gatewayCounters,
  infrastructureTiles,
  mockPowerOffNote,
  powerOffLog,
  timeSyncView,
  type PowerOffKind,
} from "./infrastructure";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function GatewayControlCard() {
  const { runtime, mock, gatewayRows, timeSyncDevices, linkUp, now } = useFleet();
  const configRunning = useFleetUi((s) => s.configRunning);
  const [powering, setPowering] = useState(false);
  const powerOff = async (kind: PowerOffKind, gwId: number) => {
    if (mock) {
      runtime.setInfo(mockPowerOffNote(kind, gwId));
      return;
    }
    setPowering(true);
    const log = studioStore.getState().appendLog;
    try {
      await (kind === "legacy" ? StudioApi.powerOffGatewayLegacy(gwId) : StudioApi.powerOffGateway(gwId));
      const entry = powerOffLog(kind, gwId, null);
      log(entry.level, entry.text);
      await runtime.refreshFleet();
    } catch (error) {
      const entry = powerOffLog(kind, gwId, errorText(error));
      log(entry.level, entry.text);
    } finally {
      setPowering(false);
    }
  };
  const busy = powering || configRunning;
  return (
    <Card title="Gateway Control" description="Infrastructure health and gateway-level actions">
      {mock && (
        <p className="text-sm text-muted-foreground">
          Infrastructure control is simulated in mock mode; commands acknowledge locally without touching hardware.
        </p>
      )}
      {gatewayRows.length === 0 && <p className="text-sm">No gateway packets observed yet.</p>}
      {gatewayRows.map((row) => {
        const id = row.gw_id;
        const health = gatewayHealth(row, linkUp, now);
        const devices = timeSyncDevices.filter((d) => d.gw_last === id);
        const sync = timeSyncView(id, devices.length > 0 ? gatewayTimeSync(id, timeSyncDevices) : null, now);
        return (
          <section key={id} aria-label={`Gateway ${id}`} className="space-y-2 rounded-xl border border-border p-3">
            <div className="flex flex-wrap items-center gap-2">
              <h4 className="text-sm font-semibold">{`Gateway ${id}`}</h4>
              <Badge variant={health === "connected" ? "default" : "secondary"}>{health}</Badge>
              <Button size="sm" variant="destructive" disabled={busy} onClick={() => void powerOff("standard", id)}>
                Power Off
              </Button>
              <Button size="sm" variant="outline" disabled={busy} onClick={() => void powerOff("legacy", id)}>
                Legacy OFF
              </Button>
            </div>
            <p className="text-xs text-muted-foreground">{`last seen ${formatSince(row.last_seen_ms, now)} | heartbeat ${row.heartbeat_ms ?? "-"} ms`}</p>
            <div className="flex flex-wrap items-center gap-2 text-xs" role="status" aria-label={sync.name}>
              <Badge variant={sync.alarm ? "destructive" : "outline"}>{sync.word}</Badge>
              <span>{sync.line}</span>
            </div>
            <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-xs md:grid-cols-4">
              {gatewayCounters(row).map(([label, value]) => (
                <div key={label} className="flex justify-between gap-2">
                  <dt className="text-muted-foreground">{label}</dt>
                  <dd className="font-mono">{value}</dd>
                </div>
              ))}
            </dl>
          </section>
        );
      })}
    </Card>
  );
}

export function InfrastructureSummaryCard() {
  const { gatewayRows, snapshot } = useFleet();
  return (
    <Card title="Infrastructure Summary" description="Operational counters surfaced with Studio styling">
      <div className="grid gap-2 md:grid-cols-4">
        {infrastructureTiles(gatewayRows, snapshot?.timeline_summary?.warnings).map(([label, value]) => (
          <StatTile key={label} label={label} value={value} ariaLabel={label} />
        ))}
      </div>
    </Card>
  );
}
