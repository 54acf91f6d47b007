// Which live channels the console offers and shows: the keys found in the buffered frames (or a
// family's default list), the motion and gyro groups, the stored selection filtered and cut to
// six, toggling and reset. All pure, apart from ChannelCensus, which counts the keys of the
// buffered frames as the buffer moves.
import type { StreamFrame } from "../../live/records";
import type { Family } from "./devices";

export const MAX_VISIBLE = 6;
export const MOTION = "__motion__";
export const GYRO = "__gyro__";

export const GROUPS: Record<string, { name: string; keys: [string, string, string] }> = {
  [MOTION]: { name: "Motion", keys: ["accel_x", "accel_y", "accel_z"] },
  [GYRO]: { name: "Gyro", keys: ["gyro_x", "gyro_y", "gyro_z"] },
};
export const GROUP_COLOURS = ["#ff6b6b", "#1f9b8a", "#2b6cb0"] as const;

const ACCEL = GROUPS[MOTION].keys as readonly string[];
const GYROS = GROUPS[GYRO].keys as readonly string[];

export const FAMILY_DEFAULTS: Record<Family, string[]> = {
  wrist: [
    "sig_raw",
    "ref_raw",
    "eda_raw",
    "metric_conductance_us",
    "metric_scl_us",
    "metric_g_fast_us",
    "metric_conductance_ratio",
    "metric_freq_hz",
    "metric_lockin_mag",
    "metric_quality",
  ],
  core: [
    "ecg_primary_raw",
    "ecg_alt_raw",
    "eda_raw",
    "v_source_raw",
    "metric_conductance_us",
    "metric_scl_us",
    "metric_g_fast_us",
    "metric_conductance_ratio",
    "metric_freq_hz",
    "metric_lockin_mag",
    "metric_quality",
  ],
};

export const FAMILY_PREFERRED: Record<Family, string[]> = {
  wrist: ["eda_raw", "sig_raw", "ref_raw", "metric_scl_us", "metric_conductance_us"],
  core: ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"],
};

const DISPLAY_NAMES: Record<string, string> = {
  eda_raw: "EDA",
  sig_raw: "Signal Raw",
  ref_raw: "Reference Raw",
  ecg_primary_raw: "ECG Primary",
  ecg_alt_raw: "ECG Alt",
  v_source_raw: "V Source Raw",
  metric_scl_us: "SCL",
  metric_conductance_us: "Conductance",
  metric_g_fast_us: "G Fast",
  metric_conductance_ratio: "Conductance Ratio",
  metric_freq_hz: "Frequency",
  metric_lockin_mag: "Lock-in Magnitude",
  metric_quality: "Quality",
  temperature_raw: "Temperature",
  [MOTION]: "Motion",
  [GYRO]: "Gyro",
  accel_x: "Accel X",
  accel_y: "Accel Y",
  accel_z: "Accel Z",
  gyro_x: "Gyro X",
  gyro_y: "Gyro Y",
  gyro_z: "Gyro Z",
};

export const displayName = (key: string) => DISPLAY_NAMES[key] ?? key;
export const isGroup = (key: string) => key in GROUPS;

// The raw keys present: those of the buffered frames, else the family's defaults; sorted.
export function availableRaw(frameKeys: readonly string[], family: Family): string[] {
  return [...(frameKeys.length > 0 ? frameKeys : FAMILY_DEFAULTS[family])].sort();
}

export function availableDisplay(raw: readonly string[], family: Family): string[] {
  const has = (keys: readonly string[]) => keys.every((k) => raw.includes(k));
  const out = raw.filter((k) => !ACCEL.includes(k) && !GYROS.includes(k));
  if (has(GYROS)) out.unshift(GYRO);
  // Wrist devices carry an accelerometer the console never charts.
  if (family === "core" && has(ACCEL)) out.unshift(MOTION);
  return out;
}

export function filterChannels(list: readonly string[], available: readonly string[]): string[] {
  const out: string[] = [];
  if (available.includes(MOTION) && list.some((k) => k === MOTION || ACCEL.includes(k))) out.push(MOTION);
  if (available.includes(GYRO) && list.some((k) => k === GYRO || GYROS.includes(k))) out.push(GYRO);
  for (const k of list) {
    if (isGroup(k) || !available.includes(k) || out.includes(k)) continue;
    out.push(k);
  }
  return out.slice(0, MAX_VISIBLE);
}

// The stored list filtered; else the preferred list filtered; else the first six available.
export function normalisedSelection(stored: readonly string[], family: Family, available: readonly string[]): string[] {
  const fromStored = filterChannels(stored, available);
  if (fromStored.length > 0) return fromStored;
  const preferred = filterChannels(FAMILY_PREFERRED[family], available);
  if (preferred.length > 0) return preferred;
  return available.slice(0, MAX_VISIBLE);
}

// The charts in their order: the family's preferred keys first, the rest by key.
export function visibleChannels(stored: readonly string[], family: Family, available: readonly string[]): string[] {
  const chosen = normalisedSelection(stored, family, available);
  const preferred = FAMILY_PREFERRED[family];
  const rank = (k: string) => {
    const i = preferred.indexOf(k);
    return i < 0 ? preferred.length : i;
  };
  return [...chosen].sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0)).slice(0, MAX_VISIBLE);
}

export const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((k, i) => k === b[i]);

export function toggleChannel(stored: readonly string[], key: string, available: readonly string[]): string[] {
  const current = filterChannels(stored, available);
  if (current.includes(key)) return current.filter((k) => k !== key);
  return [...current, key].slice(-MAX_VISIBLE);
}

export function resetChannels(family: Family, available: readonly string[]): string[] {
  const preferred = filterChannels(FAMILY_PREFERRED[family], available);
  return preferred.length > 0 ? preferred : available.slice(0, MAX_VISIBLE);
}

// The keys a session subscribes to: groups stand for their three channels, no key twice.
export function expandChannels(list: readonly string[]): string[] {
  const out: string[] = [];
  for (const k of list) for (const key of GROUPS[k]?.keys ?? [k]) if (!out.includes(key)) out.push(key);
  return out;
}

// Counts, per key, the buffered frames carrying it. The store's frame list only ever drops a
// leading run and appends, so a new list is read from where the previous one ended.
export class ChannelCensus {
  private counts = new Map<string, number>();
  private frames: readonly StreamFrame[] = [];
  private keys: string[] = [];

  update(frames: readonly StreamFrame[]): string[] {
    if (frames === this.frames) return this.keys;
    const prev = this.frames;
    const last = prev[prev.length - 1];
    let at = -1;
    if (last) {
      for (let i = frames.length - 1; i >= 0; i -= 1) {
        if (frames[i] === last) {
          at = i;
          break;
        }
      }
    }
    // The previous list's frames before index `dropped` left the buffer.
    const dropped = prev.length - 1 - at;
    if (at < 0 || dropped < 0 || prev[dropped] !== frames[0]) {
      this.counts.clear();
      this.count(frames, 0, frames.length, 1);
    } else {
      this.count(prev, 0, dropped, -1);
      this.count(frames, at + 1, frames.length, 1);
    }
    this.frames = frames;
    const keys = Array.from(this.counts.keys()).sort();
    if (!sameList(keys, this.keys)) this.keys = keys;
    return this.keys;
  }

  private count(frames: readonly StreamFrame[], from: number, to: number, by: 1 | -1) {
    for (let i = from; i < to; i += 1) {
      for (const key in frames[i].channels) {
        const n = (this.counts.get(key) ?? 0) + by;
        if (n <= 0) this.counts.delete(key);
        else this.counts.set(key, n);
      }
    }
  }
}
