// The collective view's figures: teams from the group assignments, who contributes, robust group
// statistics, the 60-second trail of each team, the exploratory shared response, and where every
// participant's node sits.
import { deviceLiveness, ONLINE_MS } from "../shared/presenter-model/liveness";
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterDevice } from "../shared/presenter-model/types";
import { finite } from "../lib/guards";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function quantile(values: readonly number[], q: number): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const pos = (s.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return s[lo] + (s[hi] - s[lo]) * (pos - lo);
}

export const mean = (values: readonly number[]) =>
  values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length;

export type ParticipantState = "live" | "warming" | "low" | "stale" | "offline";

export const STATE_WORDS: Record<ParticipantState, string> = {
  live: "Live",
  warming: "Warming up",
  low: "Low coverage",
  stale: "Stale",
  offline: "Offline",
};
export const MODE_LABELS = { collective: "Collective", teams: "Research", quality: "Quality" } as const;
export type EmphasisMode = keyof typeof MODE_LABELS;
export const TEAM_COLOURS = ["cyan", "violet", "coral", "amber", "mint", "rose"] as const;

export const TRAIL_BINS = 30;
export const BIN_MS = 2_000;
export const TRAIL_MS = TRAIL_BINS * BIN_MS;

const summarySeen = (d: PresenterDevice) => d.lastSummarySeenMs ?? d.lastSeenMs;

export function contributes(d: PresenterDevice, now: number): boolean {
  return (
    deviceLiveness(d.lastSeenMs, now) === "online" &&
    deviceLiveness(summarySeen(d), now) === "online" &&
    d.hrValid !== false &&
    d.electrodeDetached !== true
  );
}

// The newest stress score among the points of the last 15 s.
export function autonomicLoad(d: PresenterDevice, now: number): number | null {
  for (let i = d.points.length - 1; i >= 0; i -= 1) {
    const p = d.points[i];
    if (now - p.host_arrival_ms > ONLINE_MS) break;
    if (!isSamplePoint(p) && finite(p.stress_score)) return p.stress_score;
  }
  return null;
}

// Each device's heart rate per 2 s bin over the last 60 s (median or mean of its points there).
export function deviceBins(d: PresenterDevice, now: number, reduce: (v: number[]) => number | null): (number | null)[] {
  const bins: number[][] = Array.from({ length: TRAIL_BINS }, () => []);
  const start = now - TRAIL_MS;
  for (let i = d.points.length - 1; i >= 0; i -= 1) {
    const p = d.points[i];
    if (p.host_arrival_ms < start) break;
    if (p.host_arrival_ms > now || isSamplePoint(p)) continue;
    const hr = finite(p.hr_bpm_smoothed) ? p.hr_bpm_smoothed : p.hr_bpm;
    if (!finite(hr) || hr <= 0 || p.hr_valid === false || p.electrode_detached === true) continue;
    bins[Math.min(TRAIL_BINS - 1, Math.floor((p.host_arrival_ms - start) / BIN_MS))].push(hr);
  }
  return bins.map((b) => (b.length === 0 ? null : reduce(b)));
}

export interface Trail {
  values: (number | null)[];
  validBinCount: number;
  deltaBpm: number | null;
  direction: "steady" | "rising" | "falling";
}

export function trailOf(devices: readonly PresenterDevice[], now: number): Trail {
  const perDevice = devices.map((d) => deviceBins(d, now, median));
  const values = Array.from({ length: TRAIL_BINS }, (_, i) => median(perDevice.map((b) => b[i]).filter(finite)));
  const valid = values.filter(finite);
  const deltaBpm = valid.length >= 6 ? (mean(valid.slice(-5)) as number) - (mean(valid.slice(0, 5)) as number) : null;
  const direction = deltaBpm === null || Math.abs(deltaBpm) <= 0.8 ? "steady" : deltaBpm > 0 ? "rising" : "falling";
  return { values, validBinCount: valid.length, deltaBpm, direction };
}

function pearson(a: readonly number[], b: readonly number[]): number | null {
  const ma = mean(a) as number;
  const mb = mean(b) as number;
  let num = 0;
  let va = 0;
  let vb = 0;
  for (let i = 0; i < a.length; i += 1) {
    num += (a[i] - ma) * (b[i] - mb);
    va += (a[i] - ma) ** 2;
    vb += (b[i] - mb) ** 2;
  }
  if (va === 0 || vb === 0) return null;
  return num / Math.sqrt(va * vb);
}

export const MIN_COMMON_BINS = 12;

// Similarity of the members' recent heart-rate trajectories: the median of every pair's
// correlation, mapped to 0..100; null when no pair shares enough bins.
export function sharedResponse(members: readonly PresenterDevice[], now: number): number | null {
  if (members.length < 2) return null;
  const bins = members.map((d) => deviceBins(d, now, (v) => mean(v)));
  const scores: number[] = [];
  for (let i = 0; i < bins.length; i += 1) {
    for (let j = i + 1; j < bins.length; j += 1) {
      const a: number[] = [];
      const b: number[] = [];
      for (let k = 0; k < TRAIL_BINS; k += 1) {
        const x = bins[i][k];
        const y = bins[j][k];
        if (finite(x) && finite(y)) {
          a.push(x);
          b.push(y);
        }
      }
      if (a.length < MIN_COMMON_BINS) continue;
      const r = pearson(a, b);
      if (r !== null) scores.push(((clamp(r, -1, 1) + 1) / 2) * 100);
    }
  }
  return median(scores);
}

export interface Participant {
  deviceId: number;
  alias: string;
  groupId: number;
  groupName: string;
  state: ParticipantState;
  stateDetail: string;
  heartRateBpm: number | null;
  rmssdMs: number | null;
  autonomicLoad: number | null;
  coveragePct: number;
  hrvReady: boolean;
  pulseDurationSeconds: number | null;
  pulseDelaySeconds: number;
  xPct: number;
  yPct: number;
  alignLeft: boolean;
}

export function participantState(
  d: PresenterDevice,
  now: number,
  minimumCoveragePct: number,
): { state: ParticipantState; detail: string } {
  const summary = deviceLiveness(summarySeen(d), now);
  if (summary === "offline") return { state: "offline", detail: "No recent data" };
  if (summary !== "online") return { state: "stale", detail: "Last update delayed" };
  if (d.electrodeDetached === true) return { state: "low", detail: "Electrode detached" };
  if (d.hrValid === false) return { state: "low", detail: "Heart rate rejected" };
  if (!d.hrvReady && d.hrvAcceptedIntervals + d.hrvRejectedIntervals > 0 && d.hrvCoveragePct < minimumCoveragePct) {
    return { state: "low", detail: "Low NN coverage" };
  }
  if (d.hrvReady) return { state: "live", detail: "Live contribution" };
  return { state: "warming", detail: "HRV warming up" };
}

export function pulseDuration(hr: number | null): number | null {
  return finite(hr) && hr > 0 ? clamp(60 / hr, 0.35, 1.5) : null;
}

export function pulseDelay(deviceId: number, duration: number): number {
  const digits = String(Math.abs(Math.trunc(deviceId)))
    .split("")
    .reduce((s, c) => s + Number(c), 0);
  return -(digits % 10) * duration * 0.11;
}

export interface Group {
  id: number;
  name: string;
  devices: PresenterDevice[];
  memberCount: number;
  liveCount: number;
  hrvReadyCount: number;
  medianHeartRateBpm: number | null;
  medianRmssdMs: number | null;
  medianAutonomicLoad: number | null;
  heartRateIqrBpm: number | null;
  meanHrvCoveragePct: number | null;
  sharedResponseScore: number | null;
  colorIndex: number;
  trail: Trail;
  signalOpacity: number;
}

export function groupsOf(
  devices: readonly PresenterDevice[],
  assignments: Record<string, number | undefined>,
  now: number,
): Group[] {
  const groupOf = (d: PresenterDevice) => {
    const g = assignments[String(d.deviceId)];
    return finite(g) && g > 0 ? Math.trunc(g) : 0;
  };
  const grouped = devices.some((d) => groupOf(d) > 0);
  const byId = new Map<number, PresenterDevice[]>();
  for (const d of devices) {
    const id = grouped ? groupOf(d) : 0;
    byId.set(id, [...(byId.get(id) ?? []), d]);
  }
  const ids = [...byId.keys()].sort((a, b) => (a === 0 ? 1 : b === 0 ? -1 : a - b));
  return ids.map((id, colorIndex) => {
    const members = byId.get(id) as PresenterDevice[];
    const contributing = members.filter((d) => contributes(d, now));
    const rates = contributing.map((d) => d.hrBpm).filter(finite);
    const q1 = quantile(rates, 0.25);
    const q3 = quantile(rates, 0.75);
    const coverage = mean(contributing.map((d) => d.hrvCoveragePct));
    const trail = trailOf(members, now);
    return {
      id,
      name: id === 0 ? (grouped ? "Open field" : "Collective") : `Team ${id}`,
      devices: members,
      memberCount: members.length,
      liveCount: members.filter((d) => deviceLiveness(d.lastSeenMs, now) === "online").length,
      hrvReadyCount: contributing.filter((d) => d.hrvReady).length,
      medianHeartRateBpm: median(rates),
      medianRmssdMs: median(
        contributing
          .filter((d) => d.hrvReady)
          .map((d) => d.hrvRmssdMs)
          .filter(finite),
      ),
      medianAutonomicLoad: median(contributing.map((d) => autonomicLoad(d, now)).filter(finite)),
      heartRateIqrBpm: q1 === null || q3 === null ? null : q3 - q1,
      meanHrvCoveragePct: coverage,
      sharedResponseScore: sharedResponse(contributing, now),
      colorIndex,
      trail,
      signalOpacity: trail.validBinCount < 2 ? 0.18 : clamp((coverage ?? 0) / 100, 0.25, 1),
    };
  });
}

// Node positions, in percent of the field.
export function nodePosition(
  groupIndex: number,
  groupCount: number,
  i: number,
  n: number,
): { x: number; y: number; alignLeft: boolean } {
  let x: number;
  let y: number;
  if (groupCount <= 3) {
    const [cx, cy, rx, ry] =
      groupIndex === 0 ? [31, 42, 18, 25] : groupIndex === 1 ? [69, 43, 18, 25] : [50, 77, 22, 10];
    const angle = -Math.PI / 2 + (2 * Math.PI * i) / Math.max(1, n) + 0.31 * groupIndex;
    const k = i % 2 === 0 ? 1 : 0.72;
    x = cx + Math.cos(angle) * rx * k;
    y = cy + Math.sin(angle) * ry * k;
  } else {
    const cols = Math.ceil(Math.sqrt(groupCount));
    const rows = Math.ceil(groupCount / cols);
    const cw = 86 / cols;
    const ch = 72 / rows;
    const cx = 7 + cw * ((groupIndex % cols) + 0.5);
    const cy = 12 + ch * (Math.floor(groupIndex / cols) + 0.5);
    const angle = -Math.PI / 2 + (2 * Math.PI * i) / Math.max(1, n) + 0.37 * groupIndex;
    x = cx + Math.cos(angle) * Math.min(13, 0.32 * cw);
    y = cy + Math.sin(angle) * Math.min(12, 0.3 * ch);
  }
  x = clamp(x, 5, 95);
  y = clamp(y, 8, 90);
  return { x, y, alignLeft: x > (groupCount <= 3 ? 72 : 75) };
}

export function participantsOf(groups: readonly Group[], now: number, minimumCoveragePct: number): Participant[] {
  const out: Participant[] = [];
  groups.forEach((g, gi) => {
    g.devices.forEach((d, i) => {
      const { state, detail } = participantState(d, now, minimumCoveragePct);
      const usable = state !== "stale" && state !== "offline" && d.hrValid !== false && d.electrodeDetached !== true;
      const hr = usable && finite(d.hrBpm) ? d.hrBpm : null;
      const duration = state !== "stale" && state !== "offline" ? pulseDuration(d.hrBpm) : null;
      const pos = nodePosition(gi, groups.length, i, g.devices.length);
      out.push({
        deviceId: d.deviceId,
        alias: d.wearerName || d.alias || `Device ${d.deviceId}`,
        groupId: g.id,
        groupName: g.name,
        state,
        stateDetail: detail,
        heartRateBpm: hr,
        rmssdMs: state === "live" && d.hrvReady ? d.hrvRmssdMs : null,
        autonomicLoad: usable ? autonomicLoad(d, now) : null,
        coveragePct: clamp(d.hrvCoveragePct, 0, 100),
        hrvReady: d.hrvReady,
        pulseDurationSeconds: duration,
        pulseDelaySeconds: duration === null ? 0 : pulseDelay(d.deviceId, duration),
        xPct: pos.x,
        yPct: pos.y,
        alignLeft: pos.alignLeft,
      });
    });
  });
  return out;
}

export interface Summary {
  liveCount: number;
  readyCount: number;
  totalCount: number;
  meanCoveragePct: number;
  medianHeartRateBpm: number | null;
  minHeartRateBpm: number | null;
  maxHeartRateBpm: number | null;
  deltaBpm: number | null;
  counts: Record<ParticipantState, number>;
  collectiveSignal: boolean;
  attentionCount: number;
  sharedResponseScore: number | null;
}

export function summaryOf(groups: readonly Group[], participants: readonly Participant[]): Summary {
  const counts: Record<ParticipantState, number> = { live: 0, warming: 0, low: 0, stale: 0, offline: 0 };
  for (const p of participants) counts[p.state] += 1;
  const live = participants.filter((p) => p.state === "live" || p.state === "warming" || p.state === "low");
  const rates = live.map((p) => p.heartRateBpm).filter(finite);
  return {
    liveCount: live.length,
    readyCount: participants.filter((p) => p.hrvReady).length,
    totalCount: participants.length,
    meanCoveragePct: mean(live.map((p) => p.coveragePct)) ?? 0,
    medianHeartRateBpm: median(rates),
    minHeartRateBpm: rates.length ? Math.min(...rates) : null,
    maxHeartRateBpm: rates.length ? Math.max(...rates) : null,
    deltaBpm: median(groups.map((g) => g.trail.deltaBpm).filter(finite)),
    counts,
    collectiveSignal: live.length >= 2 && groups.some((g) => g.trail.validBinCount >= 2),
    attentionCount: counts.low + counts.stale + counts.offline,
    sharedResponseScore: median(groups.map((g) => g.sharedResponseScore).filter(finite)),
  };
}

export function formatDelta(delta: number | null): string {
  if (!finite(delta)) return "collecting";
  if (Math.abs(delta) < 0.05) return "0.0";
  return `${delta > 0 ? "+" : ""}${delta.toFixed(1)}`;
}

export function formatElapsed(ms: number | null): string {
  const total = finite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

// The text of a group rail's shared response.
export function sharedResponseText(g: Group): string {
  if (g.sharedResponseScore !== null) return (g.sharedResponseScore / 100).toFixed(2);
  return g.liveCount < 2 ? "Unavailable" : "Insufficient overlap";
}

export function sessionFigure(s: Summary): string {
  if (s.liveCount === 0) return "Waiting";
  if (s.attentionCount > 0) return "Live \u00b7 quality notice";
  if (s.readyCount === 0) return "Live \u00b7 warming";
  return "Live";
}

// Lane heights in the 1000 x 640 field.
export function laneYs(groupCount: number): number[] {
  if (groupCount <= 1) return [326];
  const [top, bottom] = groupCount > 4 ? [170, 470] : [215, 455];
  return Array.from({ length: groupCount }, (_, i) => top + ((bottom - top) * i) / (groupCount - 1));
}

export function trajectoryScale(colorIndex: number): number {
  return clamp(5.8 - 0.28 * colorIndex, 2.8, 5.8);
}

export function envelopeHalfWidth(iqr: number | null): number {
  return clamp((iqr ?? 4) * 2.2, 12, 42);
}
