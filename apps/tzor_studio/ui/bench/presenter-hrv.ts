// HRV per beat: computeLiveHrv over a full device history (7,200 points of which 1,250 are
// beats, the rest live ECG samples, built through the model itself) beside a floor that does the
// same steps (dedupe, sort, gates, RMSSD) written plainly over typed arrays. Same process,
// alternating rounds; figures are the median time per call and their ratio.
import { computeLiveHrv, hrvSettings } from "../src/shared/hrv/hrv";
import { applyFrames, type LiveEcgFrame } from "../src/shared/presenter-model/live-ecg";
import { mergeRecords } from "../src/shared/presenter-model/merge";
import { freshModel, type PresenterSample } from "../src/shared/presenter-model/types";

export interface HrvBenchResult {
  points: number;
  beats: number;
  modelMs: number;
  floorMs: number;
  ratio: number;
}

// A device that beat 1,250 times at about 75 bpm and streamed 500 Hz ECG over its last beats:
// 7,200 points, built through the model (no cut happens at exactly the limit).
export function fullHistory(): PresenterSample[] {
  const BEATS = 1250;
  const TOTAL = 7200;
  const cfg = hrvSettings();
  let m = freshModel("ethernet");
  let tick = 50_000;
  let at = 1_000_000;
  let index = 0;
  let ecgLeft = TOTAL - BEATS;
  const perBeat = Math.ceil(ecgLeft / 15);
  for (let i = 0; i < BEATS; i += 1) {
    const rr = 780 + ((i * 37) % 60);
    tick += rr;
    at += rr;
    m = mergeRecords(
      m,
      [
        {
          device_id: 7,
          transport: "ethernet",
          ts_ms: at,
          host_arrival_ms: at,
          hr_source: "beat",
          hr_bpm: Math.round(60000 / rr),
          rr_ms: rr,
          beat_sequence: (i % 65535) + 1,
          beat_tick_ms: tick,
          beat_flags: 1,
          beat_confidence: 95,
        },
      ],
      { hrv: cfg },
    );
    // Live ECG between the last beats, so the newest point is still a beat.
    if (i >= BEATS - 16 && i < BEATS - 1 && ecgLeft > 0) {
      const frames: LiveEcgFrame[] = [];
      let n = Math.min(perBeat, ecgLeft);
      ecgLeft -= n;
      for (let f = 0; n > 0; f += 1) {
        const count = Math.min(32, n);
        n -= count;
        frames.push({
          device_id: 7,
          ts_ms: at + 20 + f * 40,
          stream_id: 0,
          flags: 5,
          sample_rate_hz: 500,
          first_sample_index: index,
          samples: Array.from({ length: count }, (_, k) => Math.round(800 * Math.sin((index + k) / 9))),
          alt_samples: null,
          sequence_gap: 0,
          sample_gap: 0,
          reordered: 0,
        });
        index += count;
      }
      m = applyFrames(m, frames);
    }
  }
  const points = m.devices[0].points;
  if (points.length !== TOTAL) throw new Error(`history of ${points.length} points, expected ${TOTAL}`);
  return points;
}

interface Columns {
  arrival: Float64Array;
  rr: Float64Array;
  seq: Float64Array;
  tick: Float64Array;
  flags: Float64Array;
  confidence: Float64Array;
  beat: Uint8Array;
}

export function columnsOf(points: readonly PresenterSample[]): Columns {
  const n = points.length;
  const c: Columns = {
    arrival: new Float64Array(n),
    rr: new Float64Array(n),
    seq: new Float64Array(n),
    tick: new Float64Array(n),
    flags: new Float64Array(n),
    confidence: new Float64Array(n),
    beat: new Uint8Array(n),
  };
  points.forEach((p, i) => {
    c.arrival[i] = p.host_arrival_ms;
    c.rr[i] = p.rr_ms ?? Number.NaN;
    c.seq[i] = p.beat_sequence ?? Number.NaN;
    c.tick[i] = p.beat_tick_ms ?? Number.NaN;
    c.flags[i] = p.beat_flags ?? Number.NaN;
    c.confidence[i] = p.beat_confidence ?? Number.NaN;
    c.beat[i] = p.hr_source === "beat" || Number.isFinite(c.seq[i]) ? 1 : 0;
  });
  return c;
}

// The same computation without records or texts: beat ticks only, default gates.
export function floorRmssd(c: Columns, scratch: { idx: Int32Array; rr: Float64Array }): number {
  const n = c.arrival.length;
  let newest = -Infinity;
  for (let i = 0; i < n; i += 1) if (c.arrival[i] > newest) newest = c.arrival[i];
  const start = newest - 60_000;
  const seen = new Set<number>();
  let m = 0;
  let sorted = true;
  for (let i = 0; i < n; i += 1) {
    if (c.beat[i] === 0) continue;
    const key = c.seq[i] * 2 ** 33 + (Number.isFinite(c.tick[i]) ? c.tick[i] : 2 ** 32);
    if (seen.has(key)) continue;
    seen.add(key);
    if (m > 0 && c.arrival[scratch.idx[m - 1]] > c.arrival[i]) sorted = false;
    scratch.idx[m++] = i;
  }
  if (!sorted) scratch.idx.subarray(0, m).sort((a, b) => c.arrival[a] - c.arrival[b]);
  let k = 0;
  for (let j = 1; j < m; j += 1) {
    const a = scratch.idx[j - 1];
    const b = scratch.idx[j];
    if (c.arrival[b] < start) continue;
    const next = c.seq[a] === 65535 ? 1 : c.seq[a] + 1;
    if (c.seq[b] !== next) continue;
    if ((c.flags[a] & 1) === 0 || (c.flags[b] & 1) === 0) continue;
    const len = (((c.tick[b] - c.tick[a]) % 2 ** 32) + 2 ** 32) % 2 ** 32;
    if (len < 300 || len > 2000) continue;
    if (k >= 3) {
      const w = scratch.rr.slice(Math.max(0, k - 5), k).sort();
      const med = w.length % 2 ? w[w.length >> 1] : (w[w.length / 2 - 1] + w[w.length / 2]) / 2;
      if ((Math.abs(len - med) / med) * 100 > 20) continue;
    }
    scratch.rr[k++] = len;
  }
  if (k < 30) return Number.NaN;
  let sum = 0;
  for (let j = 1; j < k; j += 1) sum += (scratch.rr[j] - scratch.rr[j - 1]) ** 2;
  return Math.sqrt(sum / (k - 1));
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[s.length >> 1];
}

export function runHrvBench(rounds = 30, callsPerRound = 50): HrvBenchResult {
  const points = fullHistory();
  const cfg = hrvSettings();
  const columns = columnsOf(points);
  const scratch = { idx: new Int32Array(points.length), rr: new Float64Array(points.length) };
  const model = computeLiveHrv(points, cfg);
  const floor = floorRmssd(columns, scratch);
  if (model.rmssd === null || Math.abs(model.rmssd - floor) > 1e-6) {
    throw new Error(`the floor disagrees with the model: ${model.rmssd} vs ${floor}`);
  }
  const modelTimes: number[] = [];
  const floorTimes: number[] = [];
  let sink = 0;
  for (let r = 0; r < rounds; r += 1) {
    let t = performance.now();
    for (let i = 0; i < callsPerRound; i += 1) sink += computeLiveHrv(points, cfg).acceptedIntervals;
    modelTimes.push((performance.now() - t) / callsPerRound);
    t = performance.now();
    for (let i = 0; i < callsPerRound; i += 1) sink += floorRmssd(columns, scratch);
    floorTimes.push((performance.now() - t) / callsPerRound);
  }
  if (sink === 42) console.log("");
  const modelMs = median(modelTimes);
  const floorMs = median(floorTimes);
  return {
    points: points.length,
    beats: points.filter((p) => p.hr_source === "beat").length,
    modelMs,
    floorMs,
    ratio: modelMs / floorMs,
  };
}
