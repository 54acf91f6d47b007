// What the Dashboard derives on every render from the live store, the engine record and the last
// health answer: readiness, fleet counts, warnings and the relative start time.
import type { EngineConnection, EngineHealth, QualityUpdate } from "../../live/records";
import type { RuntimePopup } from "../../store/studio-store";

export type Readiness = "ready" | "warning" | "attention" | "offline";

export function readinessOf(
  engine: EngineConnection | null,
  connectionStatus: string,
  health: EngineHealth | null,
): Readiness {
  if (!engine?.running) return "offline";
  if (connectionStatus !== "connected") return "attention";
  if (!health || health.status !== "ok") return "warning";
  return "ready";
}

export const READINESS: Record<
  Readiness,
  { label: string; badge: "emphasised" | "secondary" | "plain"; guidance: string }
> = {
  ready: {
    label: "Ready",
    badge: "emphasised",
    guidance: "The runtime is healthy. Move to live console, diagnostics, or reports if you need deeper inspection.",
  },
  warning: {
    label: "Healthy runtime, waiting on API",
    badge: "secondary",
    guidance:
      "The backend is connected, but the health check is not green yet. Review the engine log path and last error before continuing.",
  },
  attention: {
    label: "Running, but not fully connected",
    badge: "plain",
    guidance:
      "The engine is running, but the UI is not connected yet. Refresh runtime info or check the WebSocket endpoint.",
  },
  offline: {
    label: "Engine stopped",
    badge: "secondary",
    guidance: "Start the engine first so the dashboard can populate runtime metadata, then refresh once it is online.",
  },
};

// A scanned device as the Live Console stored it; read defensively, the list is typed loosely.
export interface FleetDevice {
  device_id?: unknown;
  name?: unknown;
  backend?: unknown;
  rssi?: unknown;
  broadcast_snapshot?: { last_peer_known?: unknown; acquisition_running?: unknown; sd_healthy?: unknown } | null;
}

export interface FleetCounts {
  devices: number;
  known: number;
  acquiring: number;
  sdHealthy: number;
  sdShare: number;
}

export function fleetCounts(devices: readonly FleetDevice[]): FleetCounts {
  let known = 0;
  let acquiring = 0;
  let sdHealthy = 0;
  for (const d of devices) {
    const s = d.broadcast_snapshot;
    if (s?.last_peer_known === true) known += 1;
    if (s?.acquisition_running === true) acquiring += 1;
    if (s?.sd_healthy === true) sdHealthy += 1;
  }
  const sdShare = devices.length === 0 ? 0 : Math.round((sdHealthy / devices.length) * 100);
  return { devices: devices.length, known, acquiring, sdHealthy, sdShare };
}

export function dashboardWarnings(
  popup: RuntimePopup | null,
  gapCount: number,
  newestQc: QualityUpdate | undefined,
): string[] {
  const out: string[] = [];
  if (popup) out.push(`Runtime: ${popup.title}`);
  if (gapCount > 0) out.push(`${gapCount} stream gap${gapCount === 1 ? "" : "s"} observed`);
  if (newestQc && newestQc.flags.length > 0) out.push(`QC flags: ${newestQc.flags.join(", ")}`);
  return out;
}

// `value` and `nowS` in seconds since the epoch.
export function relativeStart(value: number | null | undefined, nowS: number): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "Unavailable";
  const d = Math.round(nowS - value);
  const a = Math.abs(d);
  const suffix = d < 0 ? "from now" : "ago";
  if (a < 5) return "just now";
  if (a < 60) return `${a}s ${suffix}`;
  const minutes = Math.round(a / 60);
  if (minutes < 60) return `${minutes}m ${suffix}`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h ${suffix}`;
  return `${Math.round(hours / 24)}d ${suffix}`;
}

export const clampProgress = (v: number) => Math.max(0, Math.min(100, v));
