// The Markers section: the manual marker send and the monitor of the sent flow markers.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { StudioApi } from "../../../api/studio-api";
import { useMarkerPreferences } from "../../../prefs/slices/hooks";
import { Button, Card, Input } from "../../../ui/controls";
import { useFleet, useFleetUi } from "../frame/context";
import type { TargetMode } from "../frame/fleet";
import { Badge } from "../lib/ui";
import { useGatewayFleet } from "../slice";
import { MARKER_HISTORY_KEY } from "./automation";
import { ANCHOR_LABELS, displayMarkerLabel, isDeliveredStatus, markerStatusWord } from "./engine";
import { flowMarkers } from "./monitor";
import { offsetText } from "./offset";
import { AutomationCard, DeliveryAuditCard } from "./AuditCards";

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-3";
const localTime = (ms: number) => new Date(ms).toLocaleTimeString();

function ManualMarkerCard() {
  const { runtime, mock, rows, groups } = useFleet();
  const ui = runtime.ui;
  const mode = useFleetUi((s) => s.markerMode);
  const device = useFleetUi((s) => s.markerDevice);
  const group = useFleetUi((s) => s.markerGroup);
  const code = useFleetUi((s) => s.markerCode);
  const label = useFleetUi((s) => s.markerLabel);
  const note = useFleetUi((s) => s.markerNote);
  const pending = useFleetUi((s) => s.markerPending > 0);
  // A device id that is no row gives way to the first connected row, else the first row.
  const ids = rows.map((r) => r.deviceId).join(",");
  useEffect(() => {
    if (rows.length === 0 || rows.some((r) => String(r.deviceId) === device)) return;
    const next = rows.find((r) => r.status === "Connected") ?? rows[0];
    ui.setState({ markerDevice: String(next.deviceId) });
    // The rows' ids are what matter, not the row objects of each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids, device, ui]);
  const groupIds = groups.length > 0 ? groups.map((g) => g.groupId) : [1];
  return (
    <Card
      title="Manual Marker Send"
      description="Use this for rehearsals, emergency event marks, or testing gateway delivery."
    >
      <div className="grid gap-3 md:grid-cols-2">
        <label className="space-y-1 text-sm">
          <span className="font-medium">Target</span>
          <select
            className={selectClass}
            aria-label="Marker target"
            value={mode}
            onChange={(e) => ui.setState({ markerMode: e.target.value as TargetMode })}
          >
            <option value="single">Single device</option>
            <option value="group">Assigned group</option>
            <option value="all">All recording devices</option>
          </select>
        </label>
        {mode === "single" && (
          <label className="space-y-1 text-sm">
            <span className="font-medium">Device ID</span>
            <Input
              aria-label="Device ID"
              value={device}
              onChange={(e) => ui.setState({ markerDevice: e.target.value })}
            />
          </label>
        )}
        {mode === "group" && (
          <label className="space-y-1 text-sm">
            <span className="font-medium">Group</span>
            <select
              className={selectClass}
              aria-label="Marker group"
              value={group}
              onChange={(e) => ui.setState({ markerGroup: e.target.value })}
            >
              {groupIds.map((g) => (
                <option key={g} value={String(g)}>{`Group ${g}`}</option>
              ))}
            </select>
          </label>
        )}
        {mode === "all" && <p className="self-end text-sm">All Cores confirmed Recording</p>}
        <label className="space-y-1 text-sm">
          <span className="font-medium">Marker code</span>
          <Input
            aria-label="Marker code"
            type="number"
            value={code}
            onChange={(e) => ui.setState({ markerCode: e.target.value })}
          />
        </label>
        <label className="space-y-1 text-sm">
          <span className="font-medium">Marker label</span>
          <Input
            aria-label="Marker label"
            value={label}
            onChange={(e) => ui.setState({ markerLabel: e.target.value })}
          />
        </label>
      </div>
      {mock && (
        <p className="text-sm text-amber-700">
          Marker UDP downlink is available in Wi-Fi or Ethernet mode. Switch back to a network transport to send gateway
          markers.
        </p>
      )}
      <Button disabled={pending || mock} onClick={() => void runtime.sendManualMarker()}>
        Send Manual Marker
      </Button>
      {note && (
        <p
          className={note.startsWith("Marker failed:") ? "text-sm text-red-600" : "text-sm text-green-700"}
          data-testid="marker-note"
        >
          {note}
        </p>
      )}
    </Card>
  );
}

function useMarkerHistory() {
  return (
    useQuery({ queryKey: MARKER_HISTORY_KEY, queryFn: () => StudioApi.getMarkerHistory(null), enabled: false }).data ??
    []
  );
}

function MonitorCard({ all, setAll }: { all: boolean; setAll(all: boolean): void }) {
  const rules = useMarkerPreferences((s) => s.presenterMarkerAutomationConfig.rules);
  const history = useMarkerHistory();
  const select = useGatewayFleet((s) => s.setSelectedFirmwareMarkerId);
  const view = flowMarkers(rules, history);
  return (
    <Card
      title="Sent Marker Monitor"
      description="Shows the six required presenter flow markers first. Simulator/manual history is hidden unless you expand it."
    >
      <div className="flex flex-wrap gap-2" role="group" aria-label="Marker counters">
        <Badge variant="outline">{`${rules.length} flow markers`}</Badge>
        <Badge variant="outline">{`${view.delivered} flow delivered`}</Badge>
        <Badge variant="outline">{`${view.hidden} old/noisy hidden`}</Badge>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span>
          {all
            ? "Showing every marker stored by the runtime, including simulator/manual rows."
            : "Clean monitor mode: only the six required marker-flow moments are shown."}
        </span>
        <Button size="sm" variant="outline" onClick={() => setAll(!all)}>
          {all ? "Show only required markers" : `Show all history (${history.length})`}
        </Button>
      </div>
      {history.length === 0 && (
        <p className="text-sm text-muted-foreground">
          No markers sent yet. The 7 configured flow markers above will update as presenter phases trigger.
        </p>
      )}
      <ul className="space-y-1" aria-label={all ? "Marker history" : "Flow markers"}>
        {all
          ? history.slice(0, 20).map((row) => (
              <li key={String(row.marker_id)}>
                <button
                  type="button"
                  className="w-full rounded-xl border border-border px-3 py-2 text-left text-sm"
                  onClick={() => select(String(row.marker_id))}
                >
                  <span className="font-medium">{displayMarkerLabel(row.label)}</span> · {localTime(row.created_ms)} ·{" "}
                  {`code ${row.marker_code}`}
                  {!view.inFlow(row) && " · not in 7-flow config"} ·{" "}
                  <Badge variant={isDeliveredStatus(row.status) ? "default" : "outline"}>
                    {markerStatusWord(row.status)}
                  </Badge>{" "}
                  · {`${row.target_count} ${row.target_count === 1 ? "target" : "targets"}`} ·{" "}
                  {row.sent_by || "tzor_studio"}
                </button>
              </li>
            ))
          : view.latest.map(({ rule, row }) => (
              <li key={rule.id}>
                <button
                  type="button"
                  className="w-full rounded-xl border border-border px-3 py-2 text-left text-sm"
                  onClick={() => row && select(String(row.marker_id))}
                >
                  <span className="font-medium">{rule.label}</span> · {`code ${rule.markerCode}`} ·{" "}
                  {ANCHOR_LABELS[rule.anchor] ?? rule.anchor} · {offsetText(rule.offsetSec)} ·{" "}
                  <Badge variant={row && isDeliveredStatus(row.status) ? "default" : "outline"}>
                    {row ? markerStatusWord(row.status) : "Not sent yet"}
                  </Badge>{" "}
                  · {row ? `last sent ${localTime(row.created_ms)}` : "waiting for presenter phase"}
                  <span className="block text-xs text-muted-foreground">{rule.description}</span>
                </button>
              </li>
            ))}
      </ul>
    </Card>
  );
}

export function MarkersSection() {
  const [all, setAll] = useState(false);
  const history = useMarkerHistory();
  return (
    <>
      <AutomationCard history={history} />
      <ManualMarkerCard />
      <MonitorCard all={all} setAll={setAll} />
      <DeliveryAuditCard all={all} history={history} />
    </>
  );
}
