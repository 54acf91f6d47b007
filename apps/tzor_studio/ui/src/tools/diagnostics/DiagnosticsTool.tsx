// The Diagnostics tool: an issues-first view of the live runtime (freshness and problems of every
// gateway and device, where the studio receives its data) and four investigation tools: tagged
// events, captured API traffic, log tails and a raw RPC inspector. It polls the runtime snapshot
// itself every 3 s while the page is visible.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as Tabs from "@radix-ui/react-tabs";
import { RefreshCw } from "lucide-react";
import { errorText, isDesktopShell } from "../../bridge";
import type { SerialSnapshot } from "../../api/schemas/devices";
import type { Snapshot } from "../../api/schemas/live-ops";
import { StudioApi } from "../../api/studio-api";
import { snapshotDevices, snapshotGateways } from "../../live/control-state";
import { usePreferences } from "../../prefs/store";
import type { ToolProps } from "../../shell/tool-contract";
import { useStudio } from "../../store/studio-store";
import { Alert, Button, Card, Input, Textarea, usePageVisible } from "../../ui/controls";
import { cn } from "../../lib/cn";
import {
  acceptanceText,
  buildReport,
  count,
  deviceMatches,
  diagnoseDevice,
  diagnoseGateway,
  EVENT_TAGS,
  eventLines,
  FRESHNESS_LABEL,
  issueSummary,
  seenText,
  staleAgeOf,
  summarise,
  type DeviceFilter,
  type EventTag,
  type Freshness,
  type Tone,
} from "./diagnose";
import { LogsPanel, RpcInspector } from "./InvestigationPanels";
import { TrafficPanel } from "./TrafficPanel";
export { DiagnosticsContext as contextPanel } from "./DiagnosticsContext";

export const SNAPSHOT_POLL_MS = 3_000;
export const SERIAL_LINES = 20;
const COPIED_MS = 1_500;

interface Polled {
  snapshot: Snapshot | null;
  serial: SerialSnapshot | null;
  at: number | null;
  error: string | null;
}

function useRuntimeSnapshot(paused: boolean) {
  const visible = usePageVisible();
  const [polled, setPolled] = useState<Polled>({ snapshot: null, serial: null, at: null, error: null });
  const [refreshing, setRefreshing] = useState(false);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setRefreshing(true);
    const [snapshot, serial] = await Promise.allSettled([
      StudioApi.getSnapshot(),
      StudioApi.serialMonitorGetSnapshot(SERIAL_LINES),
    ]);
    inFlight.current = false;
    if (!mounted.current) return;
    setRefreshing(false);
    if (snapshot.status === "fulfilled") {
      setPolled({
        snapshot: snapshot.value,
        serial: serial.status === "fulfilled" ? serial.value : null,
        at: Date.now(),
        error: null,
      });
    } else {
      const text = errorText(snapshot.reason);
      setPolled((p) => ({ ...p, error: text }));
    }
  }, []);

  useEffect(() => {
    if (visible) void refresh();
  }, [visible, refresh]);
  useEffect(() => {
    if (!visible || paused) return;
    const timer = setInterval(() => void refresh(), SNAPSHOT_POLL_MS);
    return () => clearInterval(timer);
  }, [visible, paused, refresh]);

  return { ...polled, refreshing, refresh };
}

const TONES: Record<Tone, string> = {
  good: "border-emerald-300 bg-emerald-50 text-emerald-800",
  warning: "border-amber-300 bg-amber-50 text-amber-900",
  danger: "border-red-300 bg-red-50 text-red-800",
  neutral: "border-border bg-muted text-foreground",
};
const FRESH_TONE: Record<Freshness, Tone> = { live: "good", stale: "warning", offline: "danger" };

function Chip({ tone, children, title }: { tone: Tone; children: React.ReactNode; title?: string }) {
  return (
    <span
      className={cn("inline-flex items-center rounded-full border px-2.5 py-0.5 text-xs font-semibold", TONES[tone])}
      data-tone={tone}
      title={title}
    >
      {children}
    </span>
  );
}

function Tile({ title, value, detail, tone }: { title: string; value: string; detail: string; tone: Tone }) {
  return (
    <div
      className={cn("min-w-0 rounded-2xl border p-4", TONES[tone])}
      data-testid="diagnostics-tile"
      aria-label={title}
    >
      <p className="text-xs font-semibold uppercase tracking-wide">{title}</p>
      <p className="truncate text-2xl font-bold" title={value}>
        {value}
      </p>
      <p className="text-xs">{detail}</p>
    </div>
  );
}

function Cell({ label, lines }: { label: string; lines: React.ReactNode[] }) {
  return (
    <td className="px-3 py-2 align-top">
      <span className="sr-only">{label}: </span>
      {lines.map((l, i) => (
        <div key={i} className={i === 0 ? "font-medium" : "text-xs text-muted-foreground"}>
          {l}
        </div>
      ))}
    </td>
  );
}

function Table({ label, headers, children }: { label: string; headers: string[]; children: React.ReactNode }) {
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm" aria-label={label}>
        <thead className="text-left text-xs uppercase text-muted-foreground">
          <tr>
            {headers.map((h) => (
              <th key={h} className="px-3 py-2">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

function Summary({ freshness, issues }: { freshness: Freshness; issues: string[] }) {
  const s = issueSummary(freshness, issues);
  return <span title={s.hover || undefined}>{s.text}</span>;
}

function useCopyButton(report: () => unknown) {
  const [text, setText] = useState("Copy report");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    if (timer.current) clearTimeout(timer.current);
    try {
      await navigator.clipboard.writeText(JSON.stringify(report(), null, 2));
      setText("Copied");
      timer.current = setTimeout(() => setText("Copy report"), COPIED_MS);
    } catch (error) {
      setText(`Copy failed: ${errorText(error)}`);
    }
  };
  return { text, copy };
}

export default function Diagnostics({ tool }: ToolProps) {
  const [paused, setPaused] = useState(false);
  const { snapshot, serial, at, error, refreshing, refresh } = useRuntimeSnapshot(paused);
  const engineRunning = useStudio((s) => s.engineInfo?.running === true);
  const connectionStatus = useStudio((s) => s.connectionStatus);
  const logs = useStudio((s) => s.logs);
  const transport = usePreferences((s) => s.presenterTransport);
  const desktop = isDesktopShell();
  const [filter, setFilter] = useState<DeviceFilter>({ search: "", freshness: "all", issuesOnly: false });
  const [tag, setTag] = useState<"all" | EventTag>("all");

  const { gateways, devices, summary } = useMemo(() => {
    const stale = staleAgeOf(snapshot);
    const now = at ?? 0;
    const g = [...snapshotGateways(snapshot)]
      .sort((a, b) => a.gw_id - b.gw_id)
      .map((x) => diagnoseGateway(x, now, stale));
    const d = [...snapshotDevices(snapshot)]
      .sort((a, b) => a.device_id - b.device_id)
      .map((x) => diagnoseDevice(x, now, stale));
    return { gateways: g, devices: d, summary: summarise(g, d) };
  }, [snapshot, at]);
  const shownDevices = devices.filter((d) => deviceMatches(d, filter));
  const events = useMemo(() => eventLines(logs, tag), [logs, tag]);

  const { text: copyText, copy } = useCopyButton(() =>
    snapshot && at !== null
      ? buildReport({
          snapshot,
          snapshotAtMs: at,
          serial,
          connectionStatus,
          running: engineRunning,
          presenterTransport: transport,
        })
      : null,
  );

  const freshnessButton = (value: DeviceFilter["freshness"], label: string) => (
    <Button
      key={value}
      size="sm"
      variant={filter.freshness === value ? "default" : "outline"}
      aria-pressed={filter.freshness === value}
      onClick={() => setFilter({ ...filter, freshness: value })}
    >
      {label}
    </Button>
  );

  return (
    <div className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="max-w-3xl space-y-1">
            <h2 className="text-2xl font-semibold">Research diagnostics</h2>
            <p className="text-sm text-muted-foreground">
              An issues-first view of gateways, devices, data freshness, and acquisition readiness. Raw engineering
              tools remain available below when deeper investigation is needed.
            </p>
          </div>
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" disabled={snapshot === null} onClick={() => void copy()}>
              {copyText}
            </Button>
            <Button variant="outline" onClick={() => setPaused(!paused)}>
              {paused ? "Resume updates" : "Pause updates"}
            </Button>
            <Button variant="outline" disabled={refreshing} onClick={() => void refresh()}>
              <RefreshCw className={cn("h-4 w-4", refreshing && "animate-spin")} aria-hidden="true" />
              Refresh now
            </Button>
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          <Chip tone={desktop ? "good" : "warning"}>{desktop ? "Desktop runtime" : "Browser preview"}</Chip>
          <Chip tone={engineRunning ? "good" : "danger"}>Engine {engineRunning ? "running" : "stopped"}</Chip>
          <Chip tone="neutral">Snapshot {at === null ? "-" : new Date(at).toLocaleTimeString()}</Chip>
          <Chip tone="neutral">{paused ? "updates paused" : "updates every 3 seconds"}</Chip>
        </div>
        {error !== null && <Alert variant="destructive">Runtime snapshot unavailable: {error}</Alert>}
      </Card>

      <div className="grid gap-3 sm:grid-cols-2 xl:grid-cols-5">
        <Tile
          title="Gateways"
          value={`${summary.liveGateways}/${summary.gateways}`}
          detail="live / known"
          tone={summary.gateways > 0 && summary.liveGateways === summary.gateways ? "good" : "warning"}
        />
        <Tile
          title="Devices"
          value={`${summary.liveDevices}/${summary.devices}`}
          detail="live / known"
          tone={summary.devices > 0 && summary.liveDevices === summary.devices ? "good" : "warning"}
        />
        <Tile
          title="Attention"
          value={String(summary.attention)}
          detail="assets needing review"
          tone={summary.attention === 0 ? "good" : "warning"}
        />
        <Tile
          title="Runtime"
          value={snapshot?.version || "-"}
          detail={connectionStatus || "disconnected"}
          tone={engineRunning ? "good" : "warning"}
        />
        <Tile
          title="Serial"
          value={serial?.connected ? "Connected" : "Offline"}
          detail={serial?.selectedPort ?? "no selected port"}
          tone={serial?.connected ? "good" : "neutral"}
        />
      </div>

      <Card
        title="Gateway health"
        description="Transport throughput, queue pressure, packet acceptance, and live ECG delivery."
      >
        {gateways.length === 0 ? (
          <p className="text-sm text-muted-foreground">No gateways have reported to the runtime yet.</p>
        ) : (
          <Table
            label="Gateway health"
            headers={["Gateway", "Packets", "Forward queue", "UDP / Wi-Fi", "Live ECG", "Research status"]}
          >
            {gateways.map(({ gateway: g, age, freshness, acceptance, issues }) => (
              <tr key={g.gw_id} className="border-t border-border" data-testid="gateway-row">
                <Cell
                  label="Gateway"
                  lines={[
                    `GW ${g.gw_id}`,
                    <Chip key="f" tone={FRESH_TONE[freshness]}>
                      {FRESHNESS_LABEL[freshness]}
                    </Chip>,
                    `Seen ${seenText(age)}`,
                  ]}
                />
                <Cell
                  label="Packets"
                  lines={[`${count(g.packets_ok)} / ${count(g.packets_rx)}`, acceptanceText(acceptance)]}
                />
                <Cell
                  label="Forward queue"
                  lines={[`${count(g.queue_depth)} current`, `high-water ${count(g.queue_high_water)}`]}
                />
                <Cell
                  label="UDP / Wi-Fi"
                  lines={[
                    `${count(g.udp_blocked_total)} blocked · ${count(g.udp_err_total)} errors`,
                    `${count(g.wifi_reconnect_total)} reconnects`,
                  ]}
                />
                <Cell
                  label="Live ECG"
                  lines={[
                    `${count(g.ecg_forwarded_total)} / ${count(g.ecg_rx_total)} forwarded`,
                    `${count(g.ecg_drop_queue_total + g.ecg_drop_udp_total)} drops · ${count(g.ecg_sequence_gap_total)} gaps`,
                  ]}
                />
                <Cell
                  label="Research status"
                  lines={[
                    <Summary key="s" freshness={freshness} issues={issues} />,
                    g.relay_last_forward_path ? `Relay path: ${g.relay_last_forward_path}` : "-",
                  ]}
                />
              </tr>
            ))}
          </Table>
        )}
      </Card>

      <Card
        title="Device readiness"
        description="Research-facing signal, recording, battery, storage, clock, and protocol status."
      >
        <div className="flex flex-wrap items-center gap-2">
          <Input
            className="max-w-xs"
            placeholder="Find device, alias, gateway..."
            aria-label="Find device"
            value={filter.search}
            onChange={(e) => setFilter({ ...filter, search: e.target.value })}
          />
          {freshnessButton("all", "All")}
          {freshnessButton("live", "Live")}
          {freshnessButton("stale", "Stale")}
          {freshnessButton("offline", "Offline")}
          <Button
            size="sm"
            variant={filter.issuesOnly ? "default" : "outline"}
            aria-pressed={filter.issuesOnly}
            onClick={() => setFilter({ ...filter, issuesOnly: !filter.issuesOnly })}
          >
            Issues only
          </Button>
          <span
            className="text-xs text-muted-foreground"
            data-testid="devices-shown"
          >{`${shownDevices.length} of ${devices.length} devices shown`}</span>
        </div>
        {shownDevices.length === 0 ? (
          <p className="text-sm text-muted-foreground">No devices match the current filters.</p>
        ) : (
          <Table
            label="Device readiness"
            headers={[
              "Device",
              "Gateway / freshness",
              "Acquisition",
              "Signal",
              "Power / storage",
              "Protocol / clock",
              "Research status",
            ]}
          >
            {shownDevices.map(({ device: d, age, freshness, clock, issues }) => (
              <tr key={d.device_id} className="border-t border-border" data-testid="device-row">
                <Cell label="Device" lines={[d.alias?.trim() || `Device ${d.device_id}`, `ID ${d.device_id}`]} />
                <Cell
                  label="Gateway / freshness"
                  lines={[
                    <Chip key="f" tone={FRESH_TONE[freshness]}>
                      {FRESHNESS_LABEL[freshness]}
                    </Chip>,
                    `GW ${d.gw_last ?? "-"}`,
                    `Seen ${seenText(age)}`,
                  ]}
                />
                <Cell label="Acquisition" lines={[d.acquiring ? "Recording" : "Idle", d.status.replace(/_/g, " ")]} />
                <Cell
                  label="Signal"
                  lines={[
                    d.hr_valid && typeof d.hr_bpm === "number" ? `HR ${Math.round(d.hr_bpm)} bpm` : "HR -",
                    typeof d.quality === "number" ? `quality ${Math.round(d.quality)} · source ${d.hr_source}` : "-",
                  ]}
                />
                <Cell
                  label="Power / storage"
                  lines={[`${Math.round(d.battery)}% battery`, d.sd_ok ? "SD ready" : "SD unavailable"]}
                />
                <Cell
                  label="Protocol / clock"
                  lines={[
                    `v${d.protocol_version}`,
                    <Chip key="c" tone={clock.tone} title={clock.detail}>
                      {clock.label}
                    </Chip>,
                    clock.detail,
                  ]}
                />
                <Cell
                  label="Research status"
                  lines={[
                    <Summary key="s" freshness={freshness} issues={issues} />,
                    `${count(d.duplicate_count)} duplicates · ${count(d.seq_rollbacks)} rollbacks`,
                  ]}
                />
              </tr>
            ))}
          </Table>
        )}
      </Card>

      <Card
        title="Data paths"
        description="Where Studio is receiving data, without requiring researchers to interpret raw logs."
      >
        <dl className="grid gap-3 md:grid-cols-2 xl:grid-cols-4">
          {[
            [
              "Runtime API",
              snapshot?.api_bind || "-",
              `External: ${snapshot?.external_api_display_bind || snapshot?.external_api_bind || "-"}`,
            ],
            ["Gateway UDP", snapshot?.udp_bind || "-", `Presenter source: ${transport}`],
            [
              "Live ECG",
              snapshot?.live_ecg_bind || "-",
              snapshot?.live_ecg_enabled ? "Listener enabled" : "Listener disabled",
            ],
            [
              "Serial monitor",
              serial?.selectedPort || "-",
              `${serial?.status || "Unavailable"} · ${serial?.lineCount ?? 0} buffered lines`,
            ],
          ].map(([title, value, detail]) => (
            <div key={title} className="rounded-xl border border-border p-3" aria-label={title}>
              <dt className="text-xs font-semibold uppercase text-muted-foreground">{title}</dt>
              <dd className="font-mono text-sm">{value}</dd>
              <dd className="text-xs text-muted-foreground">{detail}</dd>
            </div>
          ))}
        </dl>
      </Card>

      <Card
        title="Investigation tools"
        description="Open only the deeper tool needed for the current investigation. Log polling runs only while Logs is selected."
      >
        <Tabs.Root defaultValue="events">
          <Tabs.List className="flex flex-wrap gap-2" aria-label="Investigation tools">
            {[
              ["events", "Events"],
              ["traffic", "API traffic"],
              ["logs", "Logs"],
              ["rpc", "RPC inspector"],
            ].map(([value, label]) => (
              <Tabs.Trigger
                key={value}
                value={value}
                className="rounded-xl px-3 py-1.5 text-sm data-[state=active]:bg-primary data-[state=active]:text-primary-foreground"
              >
                {label}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          <Tabs.Content value="events" className="mt-3 space-y-3">
            <div className="flex flex-wrap gap-2">
              <Button
                size="sm"
                variant={tag === "all" ? "default" : "outline"}
                aria-pressed={tag === "all"}
                onClick={() => setTag("all")}
              >
                All events
              </Button>
              {EVENT_TAGS.map((t) => (
                <Button
                  key={t}
                  size="sm"
                  variant={tag === t ? "default" : "outline"}
                  aria-pressed={tag === t}
                  onClick={() => setTag(t)}
                >
                  {t.toUpperCase()}
                </Button>
              ))}
            </div>
            <Textarea
              readOnly
              className="min-h-[260px] font-mono text-xs"
              aria-label="Events"
              value={events.length === 0 ? "No matching events." : events.join("\n")}
            />
          </Tabs.Content>
          <Tabs.Content value="traffic" className="mt-3">
            <TrafficPanel />
          </Tabs.Content>
          <Tabs.Content value="logs" className="mt-3">
            <LogsPanel />
          </Tabs.Content>
          <Tabs.Content value="rpc" className="mt-3">
            <RpcInspector />
          </Tabs.Content>
        </Tabs.Root>
      </Card>
    </div>
  );
}
