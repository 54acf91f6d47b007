// The floating infrastructure summary: gateway and device counts and transport counters from the
// back end's snapshot, polled in the same cached query the Gateway Fleet tool uses.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import type { Snapshot } from "../api/schemas/live-ops";
import { StudioApi } from "../api/studio-api";
import { snapshotDevices, snapshotGateways } from "../live/control-state";
import { preferencesStore, usePreferences } from "../prefs/store";
import { Button } from "../ui/controls";

export const SNAPSHOT_QUERY_KEY = ["firmware-snapshot"] as const;

type Counter =
  | "udp_blocked_total"
  | "wifi_reconnect_total"
  | "ecg_sequence_gap_total"
  | "ecg_sample_gap_total"
  | "ecg_late_or_reordered_total"
  | "marker_timeout_total"
  | "relay_buffer_drop_total";

export function infraFigures(snapshot: Snapshot | null | undefined) {
  const gateways = snapshotGateways(snapshot);
  const devices = snapshotDevices(snapshot);
  const presence = snapshot?.presence_summary;
  const sum = (key: Counter) => gateways.reduce((t, g) => t + g[key], 0);
  return {
    gateways: presence?.remembered_gateways ?? gateways.length,
    liveGateways: presence?.live_gateways ?? gateways.length,
    devices: presence?.remembered_devices ?? devices.length,
    liveDevices: presence?.live_devices ?? devices.length,
    queueHwm: gateways.reduce((m, g) => Math.max(m, g.queue_high_water), 0),
    udpBlocked: sum("udp_blocked_total"),
    wifiReconnect: sum("wifi_reconnect_total"),
    ecgSeqGap: sum("ecg_sequence_gap_total"),
    ecgSampleGap: sum("ecg_sample_gap_total"),
    lateReorder: sum("ecg_late_or_reordered_total"),
    markerTimeout: sum("marker_timeout_total"),
    relayDrops: sum("relay_buffer_drop_total"),
    session: snapshot?.session.status ?? "idle",
    warnings: snapshot?.timeline_summary?.warnings ?? 0,
    timelineEvents: snapshot?.timeline_summary?.total ?? 0,
    perGateway: gateways.slice(0, 8),
  };
}

export function InfraSummary({ enabled }: { enabled: boolean }) {
  const pinned = usePreferences((s) => s.infrastructureWidgetPinned);
  const [open, setOpen] = useState(false);
  const [more, setMore] = useState(false);
  const query = useQuery({
    queryKey: SNAPSHOT_QUERY_KEY,
    queryFn: () => StudioApi.getSnapshot(),
    refetchInterval: 2_500,
    staleTime: 1_500,
    enabled,
  });
  const f = infraFigures(query.data);
  const label = pinned ? `Infra ${f.gateways}G/${f.devices}D` : "Infra";
  return (
    <div className="fixed bottom-4 right-4 z-20 flex flex-col items-end gap-2">
      {pinned && open && (
        <div
          className="tzor-elevated-panel w-[360px] rounded-2xl border border-border bg-card p-4 text-xs text-card-foreground"
          data-testid="infra-card"
        >
          <div className="flex items-center justify-between">
            <span className="text-sm font-semibold">Infrastructure summary</span>
            <button
              type="button"
              aria-label="Close infrastructure summary"
              className="rounded p-1 hover:bg-muted"
              onClick={() => setOpen(false)}
            >
              <X className="h-3.5 w-3.5" />
            </button>
          </div>
          <div className="mt-2 flex flex-wrap gap-1">
            {[
              `${f.gateways} gateways`,
              `${f.devices} devices`,
              `${f.liveGateways} live gateways`,
              `${f.liveDevices} live devices`,
              `session ${f.session}`,
            ].map((b) => (
              <span key={b} className="rounded-full bg-muted px-2 py-0.5">
                {b}
              </span>
            ))}
            <span
              className={
                f.queueHwm > 0
                  ? "rounded-full bg-amber-200 px-2 py-0.5 font-semibold text-amber-900"
                  : "rounded-full bg-muted px-2 py-0.5"
              }
            >
              queue hwm {f.queueHwm}
            </span>
          </div>
          <p className="mt-2">
            udp blocked {f.udpBlocked} · wifi reconnect {f.wifiReconnect}
          </p>
          <p>
            ecg seq/sample gap {f.ecgSeqGap}/{f.ecgSampleGap} · late/reorder {f.lateReorder}
          </p>
          {more && (
            <>
              <p>
                marker timeout {f.markerTimeout} · relay buffer drops {f.relayDrops}
              </p>
              <p>
                warnings {f.warnings} · timeline events {f.timelineEvents}
              </p>
              {f.perGateway.map((g) => (
                <p key={g.gw_id} className="font-mono">
                  gw{g.gw_id}: q{g.queue_depth}/{g.queue_high_water} · udpBlk {g.udp_blocked_total} · ecgGap{" "}
                  {g.ecg_sequence_gap_total}/{g.ecg_sample_gap_total}
                </p>
              ))}
            </>
          )}
          <div className="mt-3 flex items-center gap-2">
            <Button size="sm" variant="outline" onClick={() => setMore((m) => !m)}>
              {more ? "Less" : "More"}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                preferencesStore().getState().setInfrastructureWidgetPinned(false);
                setOpen(false);
              }}
            >
              Hide
            </Button>
            <span className="ml-auto text-muted-foreground">
              {query.isFetching ? "Refreshing..." : "Live polling every 2.5s"}
            </span>
          </div>
        </div>
      )}
      <Button
        variant="secondary"
        size="sm"
        className="tzor-elevated-panel"
        onClick={() => {
          if (!pinned) {
            preferencesStore().getState().setInfrastructureWidgetPinned(true);
            setOpen(true);
          } else setOpen((o) => !o);
        }}
      >
        {label}
      </Button>
    </div>
  );
}
