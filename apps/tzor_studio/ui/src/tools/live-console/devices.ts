// The Live Console's reading of scanned devices: which names are studio devices and of which
// family, the selection rule after a scan, each listed device's state, the list's filters and
// sort orders, and the texts the console logs and shows for them. All pure.
import type { z } from "zod";
import type { AdvertisingSnapshot, ScannedDevice as ScannedDeviceRecord, StreamStatus } from "../../live/records";

export type ScannedDevice = z.infer<typeof ScannedDeviceRecord>;
export type Advertising = z.infer<typeof AdvertisingSnapshot>;
export type Family = "core" | "wrist";

const CORE_PATTERN = /^V\d+-\d+$/;

const norm = (name: string) => name.trim().toUpperCase();

export function isCoreName(name: string): boolean {
  const n = norm(name);
  return n.startsWith("QZ") || CORE_PATTERN.test(n);
}

export function isStudioDevice(name: string): boolean {
  const n = norm(name);
  return n.startsWith("TZO") || isCoreName(name) || n.includes("[TZO") || n.includes("[QZ");
}

export function deviceFamily(name: string, preferred: string): Family {
  if (norm(name).startsWith("TZO")) return "wrist";
  if (isCoreName(name)) return "core";
  return preferred === "wrist" ? "wrist" : "core";
}

export function chooseLiveDeviceSelection(
  devices: readonly ScannedDevice[],
  currentId: string | null | undefined,
): string | null {
  if (devices.length === 0) return null;
  const current = devices.find((d) => d.device_id === currentId);
  if (current && isStudioDevice(current.name)) return current.device_id;
  const studio = devices.find((d) => isStudioDevice(d.name));
  if (studio) return studio.device_id;
  if (current) return current.device_id;
  return devices[0].device_id;
}

export type DeviceState = "available" | "connecting" | "connected" | "recording" | "unavailable" | "error";

export const DEVICE_STATES: Record<DeviceState, { chip: string; description: string; badge: string; rank: number }> = {
  available: { chip: "Available", description: "Device is in range but not connected.", badge: "Available", rank: 5 },
  connecting: {
    chip: "Connection pending",
    description: "Connect or start mutation is in flight.",
    badge: "Connecting",
    rank: 1,
  },
  connected: { chip: "Connected", description: "Device is connected. No recording yet.", badge: "Connected", rank: 2 },
  recording: {
    chip: "Recording",
    description: "Recording active frames to the active session.",
    badge: "Recording",
    rank: 0,
  },
  unavailable: {
    chip: "Unavailable",
    description: "Device disappeared from the latest scan result.",
    badge: "Unavailable",
    rank: 4,
  },
  error: { chip: "Error", description: "Connect, start, or stop failed for this device.", badge: "Error", rank: 3 },
};

export function deviceStateOf(
  deviceId: string,
  selectedId: string | null,
  last: StreamStatus | null,
  busy: boolean,
): DeviceState {
  if (deviceId !== selectedId) return "available";
  if (last?.recording_active) return "recording";
  if (busy) return "connecting";
  if (last?.connected) return "connected";
  if (last) return "error";
  return "available";
}

export type StateFilter = "all" | "available" | "unavailable" | "error";
export type SortKey = "name" | "signal" | "backend" | "state";

export const STATE_FILTERS: { value: StateFilter; label: string }[] = [
  { value: "all", label: "All states" },
  { value: "available", label: "Available" },
  { value: "unavailable", label: "Unavailable" },
  { value: "error", label: "Error" },
];

export const SORTS: { value: SortKey; label: string }[] = [
  { value: "name", label: "Name" },
  { value: "signal", label: "Signal (strongest first)" },
  { value: "backend", label: "Backend" },
  { value: "state", label: "State" },
];

const IN_RANGE: DeviceState[] = ["available", "connecting", "connected", "recording"];

export function stateMatches(state: DeviceState, filter: StateFilter): boolean {
  if (filter === "all") return true;
  if (filter === "available") return IN_RANGE.includes(state);
  return state === filter;
}

export const backendName = (d: Pick<ScannedDevice, "backend">) => d.backend || "unknown";

export function backendsOf(devices: readonly ScannedDevice[]): string[] {
  return Array.from(new Set(devices.map(backendName))).sort();
}

export interface ListFilter {
  search: string;
  state: StateFilter;
  backend: string | null;
}

export function filterDevices(
  devices: readonly ScannedDevice[],
  filter: ListFilter,
  stateOf: (d: ScannedDevice) => DeviceState,
): ScannedDevice[] {
  const q = filter.search.trim().toLowerCase();
  return devices.filter(
    (d) =>
      (q === "" || d.name.toLowerCase().includes(q) || d.device_id.toLowerCase().includes(q)) &&
      stateMatches(stateOf(d), filter.state) &&
      (filter.backend === null || backendName(d) === filter.backend),
  );
}

const hasRssi = (d: ScannedDevice) => typeof d.rssi === "number" && Number.isFinite(d.rssi);

export function sortDevices(
  devices: readonly ScannedDevice[],
  key: SortKey,
  stateOf: (d: ScannedDevice) => DeviceState,
): ScannedDevice[] {
  const list = [...devices];
  switch (key) {
    case "name":
      return list.sort((a, b) => a.name.localeCompare(b.name));
    case "backend":
      return list.sort((a, b) => backendName(a).localeCompare(backendName(b)));
    case "state":
      return list.sort((a, b) => DEVICE_STATES[stateOf(a)].rank - DEVICE_STATES[stateOf(b)].rank);
    case "signal":
      return list.sort((a, b) => {
        if (!hasRssi(a) || !hasRssi(b)) return Number(!hasRssi(a)) - Number(!hasRssi(b));
        return (b.rssi as number) - (a.rssi as number);
      });
  }
}

const COLOURS: Record<number, string> = { 1: "red", 2: "blue", 3: "green", 4: "yellow", 5: "black", 6: "white" };
export const colourName = (code: number | null | undefined) =>
  (code !== null && code !== undefined && COLOURS[code]) || "unknown";

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function scanDiagnosticsLine(result: readonly ScannedDevice[], kept: number): string {
  const backends: Record<string, number> = {};
  for (const d of result) backends[backendName(d)] = (backends[backendName(d)] ?? 0) + 1;
  return `devices.scan diagnostics: tzor_detected=${kept} backends=${JSON.stringify(backends)}`;
}

const SUMMARY_LIMIT = 8;

export function scanSummaryLine(result: readonly ScannedDevice[], kept: number): string {
  const hidden = result.length - kept;
  const summary =
    result.length === 0
      ? "none"
      : result
          .slice(0, SUMMARY_LIMIT)
          .map((d) => {
            const s = d.broadcast_snapshot;
            const adv = s
              ? ` batt=${s.battery_percent}% acq=${s.acquisition_running ? "on" : "off"} color=${colourName(s.color_code)}`
              : "";
            return `${d.name} [${d.backend}]${adv}`;
          })
          .join(", ");
  return `devices.scan returned ${kept}/${result.length} visible TZO/core device(s)${hidden > 0 ? `; hidden ${hidden} non-TZO/non-core device(s)` : ""}: ${summary}`;
}

export function advertisingSummary(s: Advertising | null | undefined): string {
  if (!s) return "no adv snapshot";
  const parts = [
    `${s.battery_percent}%`,
    colourName(s.color_code),
    s.acquisition_running ? "recording" : "idle",
    s.sd_healthy ? "sd-ok" : "sd-warn",
  ];
  if (s.last_peer_known && s.last_peer_addr) parts.push(s.last_peer_addr);
  return parts.join(" • ");
}

export function valueText(v: unknown): string {
  if (v === undefined || v === null || v === "") return "-";
  if (typeof v === "boolean") return v ? "Yes" : "No";
  return String(v);
}

export const rssiText = (rssi: number | null | undefined) => (typeof rssi === "number" ? `${rssi} dBm` : "—");

export function listSubtitle(total: number, shown: number, scanned: boolean): string {
  if (!scanned && total === 0) return "Scan for nearby TZOR gateways to begin acquisition.";
  const s = total === 1 ? "" : "s";
  return shown === total ? `${total} device${s} in range` : `${shown} of ${total} device${s} match filters`;
}

export function scanText(scanning: boolean, count: number): string {
  if (scanning) return "Scanning for devices...";
  if (count > 0) return `${plural(count, "device")} available`;
  return "Auto scan is waiting for the next device advertisement";
}
