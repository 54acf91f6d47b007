// The Markers section's automation card (the locked flow rules and their timers) and the Delivery
// Audit card (one marker's per-device acknowledgements, and the audit of a finalized recording).
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { StudioApi } from "../../../api/studio-api";
import { useMarkerPreferences } from "../../../prefs/slices/hooks";
import { Button, Card, Input } from "../../../ui/controls";
import { useFleet, useFleetUi } from "../frame/context";
import { Badge } from "../lib/ui";
import { useGatewayFleet } from "../slice";
import { markerDeliveryKey } from "./automation";
import { auditDevice, auditNote, deliveryCounters, selectedMarker } from "./audit";
import {
  ackCodeLabel,
  ackLatencyText,
  ackStatusLabel,
  ANCHOR_LABELS,
  displayMarkerLabel,
  isDeliveredStatus,
  markerStatusWord,
} from "./engine";
import { flowMarkers } from "./monitor";
import { offsetText } from "./offset";

type MarkerHistoryRow = Awaited<ReturnType<typeof StudioApi.getMarkerHistory>>[number];

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-3";
const localTime = (ms: number | null | undefined) => (typeof ms === "number" ? new Date(ms).toLocaleTimeString() : "-");
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const TONE = {
  neutral: "text-muted-foreground",
  good: "text-green-700",
  warning: "text-amber-700",
  error: "text-red-600",
} as const;

const NUMBER_FIELDS = [
  ["Lead time (ms)", "leadTimeMs", 0, 5000, 0],
  ["Retry count", "retryCount", 0, 10, 0],
  ["Retry delay (ms)", "retryDelayMs", 100, 10000, 100],
  ["Post anticipation QS (s)", "postAnticipationQsDurationSec", 0, 1800, 0],
] as const;

export function AutomationCard({ history }: { history: readonly MarkerHistoryRow[] }) {
  const { threePhase, runtime } = useFleet();
  const config = useMarkerPreferences((s) => s.presenterMarkerAutomationConfig);
  const set = useMarkerPreferences((s) => s.setPresenterMarkerAutomationConfig);
  const enabledRules = config.rules.filter((r) => r.enabled).length;
  const badge = !config.enabled
    ? "Automation is paused"
    : threePhase
      ? `${enabledRules} automatic markers armed`
      : "Enable three-phase presenter mode to arm automation";
  const assignments = Object.keys(runtime.inputs.phases).length;
  const sent = (label: string) =>
    history.some(
      (row) => (displayMarkerLabel(row.label) === label || row.label === label) && isDeliveredStatus(row.status),
    );
  return (
    <Card
      title="Presenter Marker Automation"
      description="Configure the exact marker labels, codes, phase anchors, and timers. Studio schedules them from presenter phase state; the gateway delivers them."
      actions={<Badge variant={config.enabled && threePhase ? "default" : "secondary"}>{badge}</Badge>}
      aria-label="Presenter Marker Automation"
    >
      <div className="grid gap-3 md:grid-cols-3">
        <div className="space-y-1 text-sm">
          <label className="flex items-center gap-2 font-medium">
            <input type="checkbox" checked disabled />
            Required automatic markers
          </label>
          <p className="text-xs text-muted-foreground">Locked on so every recording has the six analysis boundaries.</p>
        </div>
        <label className="space-y-1 text-sm">
          <span className="font-medium">Delivery path</span>
          <select className={selectClass} aria-label="Delivery path" value={config.transport} disabled>
            <option value="studio_gateway">Studio to gateway marker command</option>
            <option value="studio_external_api">Studio external API endpoint</option>
          </select>
          <span className="block text-xs text-muted-foreground">
            {config.transport === "studio_gateway"
              ? "Studio -> gateway marker command"
              : "Studio external API endpoint"}
          </span>
        </label>
        <div className="space-y-1 text-sm" role="group" aria-label="Phase readiness">
          <div className="font-medium">Phase readiness</div>
          <div>{`Phase mode ${threePhase ? "Enabled" : "Off"}`}</div>
          <div>{`Active assignments ${assignments}`}</div>
        </div>
      </div>
      <div className="grid gap-3 md:grid-cols-4">
        {NUMBER_FIELDS.map(([label, key, min, max, fallback]) => (
          <label key={key} className="space-y-1 text-sm">
            <span className="font-medium">{label}</span>
            <Input
              aria-label={label}
              type="number"
              min={min}
              max={max}
              value={config[key]}
              onChange={(e) => {
                const n = Number(e.target.value);
                set({ [key]: e.target.value.trim() === "" || !Number.isFinite(n) ? fallback : n });
              }}
            />
          </label>
        ))}
      </div>
      <div className="space-y-2">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-semibold">Marker flow rows</span>
          <Badge variant="outline">{`${config.rules.length} configured`}</Badge>
        </div>
        <p className="text-sm">Locked analysis marker flow</p>
        <p className="text-xs text-muted-foreground">
          Exactly six unique labels, fixed in phase order; delivery waits for device acceptance.
        </p>
        <ol className="space-y-1" aria-label="Marker flow rows">
          {config.rules.map((rule, i) => (
            <li
              key={rule.id}
              className="grid grid-cols-[2rem_1fr_auto] items-start gap-2 rounded-xl border border-border px-3 py-2 text-sm"
            >
              <span className="font-mono">{i + 1}</span>
              <dl className="grid gap-x-4 gap-y-1 md:grid-cols-5">
                <div>
                  <dt className="text-xs text-muted-foreground">Marker label</dt>
                  <dd className="font-medium">{rule.label}</dd>
                  <dd className="text-xs text-muted-foreground">{rule.description}</dd>
                </div>
                <div>
                  <dt className="text-xs text-muted-foreground">Code</dt>
                  <dd>{rule.markerCode}</dd>
                </div>
                <div>
                  <dt className="text-xs text-muted-foreground">Attach to phase</dt>
                  <dd>{ANCHOR_LABELS[rule.anchor] ?? rule.anchor}</dd>
                  <dd className="text-xs text-muted-foreground">{`Fires ${offsetText(rule.offsetSec)}.`}</dd>
                </div>
                <div>
                  <dt className="text-xs text-muted-foreground">Timer offset (s)</dt>
                  <dd>{rule.offsetSec}</dd>
                </div>
                <div>
                  <dt className="text-xs text-muted-foreground">Enabled</dt>
                  <dd>{rule.enabled ? "yes" : "no"}</dd>
                </div>
              </dl>
              <Badge variant={sent(rule.label) ? "default" : "outline"}>
                {sent(rule.label) ? "Sent" : rule.enabled ? "Waiting" : "Off"}
              </Badge>
            </li>
          ))}
        </ol>
      </div>
    </Card>
  );
}

export function DeliveryAuditCard({ all, history }: { all: boolean; history: readonly MarkerHistoryRow[] }) {
  const rules = useMarkerPreferences((s) => s.presenterMarkerAutomationConfig.rules);
  const storedId = useGatewayFleet((s) => s.selectedFirmwareMarkerId);
  const select = useGatewayFleet((s) => s.setSelectedFirmwareMarkerId);
  const markerDevice = useFleetUi((s) => s.markerDevice);
  const consoleDevice = useFleetUi((s) => s.consoleDevice);
  const [auditText, setAuditText] = useState<string | null>(null);
  const view = flowMarkers(rules, history);
  const shown = all ? history.slice(0, 20) : view.latest.flatMap((l) => (l.row ? [l.row] : []));
  const marker = selectedMarker(storedId, shown, view.latest[0]?.row ?? null, history);
  const markerId = marker ? String(marker.marker_id) : null;
  // The frame polls the stored selection; a marker shown in its place is polled here.
  const deliveryQuery = useQuery({
    queryKey: markerDeliveryKey(markerId),
    queryFn: () => StudioApi.getMarkerDelivery(Number(markerId)),
    enabled: markerId !== null && markerId !== storedId,
    refetchInterval: 2000,
    retry: false,
  });
  const delivery = (deliveryQuery.data ?? []).filter((r) => markerId === null || String(r.marker_id) === markerId);
  const counters = deliveryCounters(delivery);

  const audit = async () => {
    const device = auditDevice(markerDevice, consoleDevice);
    if (device === null) {
      setAuditText("Choose the finalized Core device before auditing its .kvd file.");
      return;
    }
    setAuditText("Choose the finalized .kvd file…");
    try {
      setAuditText(auditNote(await StudioApi.auditMarkerStorage(device)));
    } catch (error) {
      setAuditText(`Durable marker audit failed: ${errorText(error)}`);
    }
  };

  return (
    <Card
      title="Delivery Audit"
      description="Delivery plan and per-device ACK detail for the selected marker."
      aria-label="Delivery Audit"
    >
      <div className="space-y-2 rounded-xl border border-border p-3 text-sm">
        <div className="font-semibold">Durable .kvd audit</div>
        <p className="text-xs text-muted-foreground">
          After Stop finishes finalization, select that Core&apos;s .kvd file and compare its ordered marker records
          with Studio&apos;s ACK-confirmed ledger.
        </p>
        <Button size="sm" variant="outline" onClick={() => void audit()}>
          Audit finalized .kvd
        </Button>
        {auditText && (
          <p className={auditText.includes("failed") ? "text-red-600" : ""} data-testid="audit-note">
            {auditText}
          </p>
        )}
      </div>
      {marker && (
        <div className="space-y-2 text-sm" role="group" aria-label="Selected marker">
          <div className="text-xs text-muted-foreground">Selected marker</div>
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">{displayMarkerLabel(marker.label)}</span>
            <Badge
              variant={counters.rejected > 0 ? "destructive" : isDeliveredStatus(marker.status) ? "default" : "outline"}
            >
              {markerStatusWord(marker.status)}
            </Badge>
          </div>
          <p className="text-xs text-muted-foreground">{`code ${marker.marker_code} · sent ${localTime(marker.created_ms)} · technical ID ${marker.marker_id}`}</p>
          <div className="flex flex-wrap gap-2">
            <Badge variant="outline">{`${counters.accepted} accepted`}</Badge>
            <Badge variant="outline">{`${counters.pending} still pending`}</Badge>
            <Badge variant="outline">{`${counters.rejected} rejected`}</Badge>
          </div>
          <p className="text-xs text-muted-foreground">
            Delivery plan: Studio scheduled this marker, the gateway fans it out to the target device list, retries
            pending devices, then records each ACK here.
          </p>
        </div>
      )}
      <label className="space-y-1 text-sm">
        <span className="font-medium">Select marker</span>
        <select
          className={selectClass}
          aria-label="Select marker"
          value={markerId ?? ""}
          onChange={(e) => select(e.target.value === "" ? null : e.target.value)}
        >
          {markerId === null && <option value="">-</option>}
          {shown.map((row) => (
            <option key={String(row.marker_id)} value={String(row.marker_id)}>
              {[displayMarkerLabel(row.label), localTime(row.created_ms), markerStatusWord(row.status)].join(" · ")}
            </option>
          ))}
        </select>
      </label>
      {delivery.length === 0 ? (
        <p className="text-sm text-muted-foreground">No delivery rows for the selected marker.</p>
      ) : (
        <ul className="space-y-1" aria-label="Delivery rows">
          {delivery.slice(0, 8).map((r) => {
            const ack = ackStatusLabel(r.ack_status);
            return (
              <li key={`${r.marker_id}-${r.device_id}`} className="rounded-xl border border-border px-3 py-2 text-sm">
                <div className="font-medium">{`Device ${r.device_id}`}</div>
                <div className="text-xs text-muted-foreground">{`Gateway ${r.gw_id ?? "-"} · first sent ${localTime(r.first_sent_ms)} · last try ${localTime(r.last_sent_ms)}`}</div>
                <div className="flex flex-wrap gap-2 text-xs">
                  <span>{ackCodeLabel(r.ack_status)}</span>
                  <span>{`${r.retry_count} ${r.retry_count === 1 ? "retry" : "retries"}`}</span>
                  <span>{ackLatencyText(r)}</span>
                  <span className={TONE[ack.tone]}>{ack.label}</span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}
