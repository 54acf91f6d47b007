// The Gateway section: the transport and direct-link health, the ping, and the gateway's
// backhaul mode and the devices' sample rate over the active control lane.
import { useState } from "react";
import { StudioApi } from "../../../api/studio-api";
import { formatSince } from "../lib/format";
import { Button, Card } from "../../../ui/controls";
import { StatTile } from "../devices/pieces";
import { useFleet, useFleetUi } from "../frame/context";
import { Badge } from "../lib/ui";
import { SpeedTestPanel, useSpeedTest } from "./SpeedTestPanel";
import {
  gatewayHealth,
  MANUAL_RATES_MS,
  pickBestGateway,
  rateHz,
  rateLine,
  rateStatus,
  recommendedRateMs,
} from "./gateway";

const selectClass = "h-9 rounded-xl border border-input bg-background px-3";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function GatewaySettingsCard() {
  const { runtime, mock, gatewayRows, sourceLabel, now, linkUp } = useFleet();
  const link = useFleetUi((s) => s.directLink);
  const ping = useFleetUi((s) => s.lastPing);
  const info = useFleetUi((s) => s.infoNote);
  const acks = useFleetUi((s) => s.configAcks);
  const [pinging, setPinging] = useState(false);
  const speed = useSpeedTest();
  // In the rehearsal the best gateway is the rehearsal gateway's one row.
  const rows = gatewayRows as unknown as { gw_id: number; last_seen_ms?: number | null }[];
  const best = pickBestGateway(rows);
  // The gateway's record carries no mode: only its answer to a mode line says which it uses.
  const backhaul = [...acks].reverse().find((a) => a.setting === "backhaul_mode");
  const mode = backhaul?.value || "unknown";
  const supported = backhaul?.supportedModes || "unknown until the gateway answers a mode query";
  const health = best ? gatewayHealth(best, linkUp, now) : linkUp ? "offline" : "disconnected";
  const healthDetail = best
    ? `gateway ${best.gw_id} · last seen ${formatSince(best.last_seen_ms, now)}`
    : linkUp
      ? "waiting for gateway packets"
      : "no direct link";
  const runPing = async () => {
    setPinging(true);
    runtime.setError(null);
    try {
      const result = await StudioApi.pingGatewayDirectLink();
      runtime.ui.setState({ lastPing: result });
      runtime.setInfo(`${result.success ? "Gateway ping succeeded" : "Gateway ping failed"}: ${result.summary}`);
    } catch (error) {
      runtime.ui.setState({ lastPing: null });
      runtime.setError(`Gateway ping failed: ${errorText(error)}`);
    } finally {
      setPinging(false);
    }
  };
  return (
    <Card
      title="Gateway Settings"
      description="Main transport selection, direct-link health, and current gateway runtime status."
    >
      <div className="grid gap-2 md:grid-cols-4">
        <StatTile label="Transport" value={mock ? "mock" : "ethernet"} detail={sourceLabel} />
        <StatTile label="Gateway mode" ariaLabel="Gateway mode" value={mode} detail={supported} />
        <StatTile
          label="Direct link"
          value={link ? "connected" : "disconnected"}
          detail={link ? `${link.interface_name} · ${link.host_ipv4}` : "192.168.7.x link down"}
        />
        <StatTile label="Gateway health" value={health} detail={healthDetail} />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" onClick={() => void runtime.switchTransport("ethernet")}>
          Use Ethernet
        </Button>
        <Button variant="outline" onClick={() => runtime.ui.setState({ section: "connection" })}>
          Open Connection in Settings
        </Button>
      </div>
      <div className="space-y-2 rounded-xl border border-border p-3 text-sm">
        <div className="flex flex-wrap gap-2">
          <Badge variant={link ? "default" : "secondary"}>
            {link ? "Gateway direct link connected" : "Gateway direct link disconnected"}
          </Badge>
          <Badge variant="outline">{`gateway ${link?.gateway_ipv4 ?? "192.168.7.1"}`}</Badge>
        </div>
        <p>
          {link
            ? `Host ${link.host_ipv4} on ${link.interface_name} is talking directly to the gateway at ${link.gateway_ipv4}.`
            : "Plug the gateway Ethernet port directly into this computer to bring up the direct 192.168.7.x link automatically."}
        </p>
        <p className="text-muted-foreground">
          {info ?? "Gateway status and direct-link detection are monitored continuously here."}
        </p>
      </div>
      <div className="space-y-2">
        <div className="text-sm font-semibold">Connection test</div>
        <p className="text-xs text-muted-foreground">
          Ping the direct gateway address or run a UDP stream setup sweep before routing live traffic.
        </p>
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            variant="outline"
            disabled={!link || pinging || speed.running}
            onClick={() => void runPing()}
          >
            {pinging ? "Pinging..." : "Ping gateway"}
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={!link || pinging || speed.running}
            onClick={() => void speed.run()}
          >
            {speed.running ? "Testing..." : "Speed test"}
          </Button>
        </div>
        <p className="text-sm">
          {ping?.summary ??
            (link
              ? "Direct link detected. Run a ping to verify packet round-trip."
              : "No direct Ethernet link detected yet.")}
        </p>
        <SpeedTestPanel test={speed} />
      </div>
    </Card>
  );
}

function TransportRoutingCard() {
  const { runtime, selection, rows } = useFleet();
  const acks = useFleetUi((s) => s.configAcks);
  const running = useFleetUi((s) => s.configRunning);
  const error = useFleetUi((s) => s.errorNote);
  const info = useFleetUi((s) => s.infoNote);
  const statuses = useFleetUi((s) => s.dispatch.statuses);
  const [manual, setManual] = useState(500);
  const newest = (setting: string) => [...acks].reverse().find((a) => a.setting === setting);
  const backhaul = newest("backhaul_mode");
  const rateAck = newest("espnow_rate_ms");
  const last = acks.at(-1);
  const n = selection.length > 0 ? selection.length : rows.length;
  const recommended = recommendedRateMs(n);
  const status = rateStatus(statuses);
  const send = (line: string, note: string) => void runtime.sendGatewayConfigLine(line, note);
  const sendRate = (ms: number, note: string) => {
    try {
      send(rateLine(ms), note);
    } catch (e) {
      runtime.setError(errorText(e));
    }
  };
  return (
    <Card
      title="Gateway Transport & Routing"
      description="Query or switch gateway backhaul and device routing over the active control lane."
    >
      <div className="flex flex-wrap gap-2">
        <Badge variant="outline">{`gateway backhaul ${backhaul?.value || "unknown"}`}</Badge>
        <Badge variant="outline">{`supported ${backhaul?.supportedModes || "waiting for gateway status"}`}</Badge>
        {last?.status && <Badge variant={last.status === "ok" ? "default" : "secondary"}>{last.status}</Badge>}
      </div>
      <div className="flex flex-wrap gap-2">
        {(["wifi", "ethernet", "dual"] as const).map((m) => (
          <Button
            key={m}
            size="sm"
            variant="outline"
            disabled={running}
            onClick={() => send(`GWCFG1 SET BACKHAUL_MODE ${m}`, `Sent gateway backhaul request: ${m}`)}
          >
            {m === "wifi" ? "Set Wi-Fi" : m === "ethernet" ? "Set Ethernet" : "Set Dual"}
          </Button>
        ))}
        <Button
          size="sm"
          variant="outline"
          disabled={running}
          onClick={() => send("GWCFG1 GET BACKHAUL_MODE", "Requested gateway backhaul status")}
        >
          Refresh mode
        </Button>
      </div>
      <p className="text-sm">
        {error ??
          backhaul?.message ??
          info ??
          "Use the active gateway control lane to query or switch telemetry backhaul mode."}
      </p>
      <div className="flex flex-wrap gap-2">
        <Badge variant="outline">{`selected/discovered ${n}`}</Badge>
        <Badge variant="outline">{`recommended ${recommended} ms`}</Badge>
        <Badge variant="outline">{`~${rateHz(recommended)} Hz / device`}</Badge>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <select
          className={selectClass}
          aria-label="Manual sample rate"
          value={manual}
          onChange={(e) => setManual(Number(e.target.value))}
        >
          {MANUAL_RATES_MS.map((ms) => (
            <option key={ms} value={ms}>{`${ms} ms · ~${rateHz(ms)} Hz / device`}</option>
          ))}
        </select>
        <Button
          size="sm"
          disabled={running}
          onClick={() => sendRate(manual, `Requested sample rate: ${manual} ms (~${rateHz(manual)} Hz per device)`)}
        >
          Apply Manual Rate
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={running}
          onClick={() => send("GWCFG1 GET ESPNOW_RATE_MS", "Requested gateway ESP-NOW rate status")}
        >
          Query Rate
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={running}
          onClick={() => sendRate(recommended, `Requested gateway ESP-NOW rate override: ${recommended} ms`)}
        >
          Use Recommended Rate
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={running}
          onClick={() => send("GWCFG1 CLEAR ESPNOW_RATE_MS", "Requested gateway ESP-NOW rate reset")}
        >
          Reset Rate
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">
        Recommended rate scales with the active gateway device count: 250 ms per connected device, capped at 2000 ms.
      </p>
      <p className="text-sm" data-testid="rate-status">
        {status
          ? `Gateway reports ${status.ms} ms (~${rateHz(status.ms)} Hz per device, ${status.source}).`
          : (rateAck?.message ??
            "Rate queries are routed through the active gateway control lane, and the gateway fans the command out to selected/discovered devices.")}
      </p>
    </Card>
  );
}

export function GatewaySection() {
  return (
    <>
      <GatewaySettingsCard />
      <TransportRoutingCard />
    </>
  );
}
