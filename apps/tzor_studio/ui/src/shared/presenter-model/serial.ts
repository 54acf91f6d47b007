// The USB serial source: the lines a gateway writes to the serial monitor, parsed into device
// names, IMU reports, live ECG frames and telemetry (JSON, or binary frames written in hex), and
// merged into the model.
import { isObject } from "../../prefs/records";
import { beatRecord } from "./ethernet";
import { applyFrame, type LiveEcgFrame } from "./live-ecg";
import { mergeIntoDevice, newDevice, sortDevices, validDeviceId, type MergeOptions } from "./merge";
import { mergedLabel, RESP_FIELDS, type PresenterDevice, type PresenterModel, type TelemetryRecord } from "./types";

type Rec = Record<string, unknown>;

export interface SerialLine {
  seq: number;
  hostArrivalMs: number;
  text: string;
}

export type SerialReport =
  | { kind: "name"; deviceId: number; name: string }
  | { kind: "imu"; record: TelemetryRecord }
  | { kind: "ecg"; frame: LiveEcgFrame }
  | { kind: "telemetry"; record: TelemetryRecord };

const HEX = /^[0-9a-fA-F]+$/;

// The hex text of a line: the token after "GWECG1 " when it has an even length, else the longest
// even-length run of at least 24 hex digits.
export function hexPayload(line: string): Uint8Array | null {
  const marker = line.indexOf("GWECG1 ");
  if (marker >= 0) {
    const token =
      line
        .slice(marker + 7)
        .trim()
        .split(/\s+/)[0] ?? "";
    if (token.length > 0 && token.length % 2 === 0 && HEX.test(token)) return bytesOf(token);
  }
  let best: string | null = null;
  for (const run of line.match(/[0-9a-fA-F]+/g) ?? []) {
    if (run.length >= 24 && run.length % 2 === 0 && (best === null || run.length > best.length)) best = run;
  }
  return best === null ? null : bytesOf(best);
}

function bytesOf(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

class Bytes {
  constructor(readonly b: Uint8Array) {}
  get length() {
    return this.b.length;
  }
  u8(at: number) {
    return this.b[at];
  }
  i8(at: number) {
    return (this.b[at] << 24) >> 24;
  }
  u16(at: number) {
    return this.b[at] | (this.b[at + 1] << 8);
  }
  i16(at: number) {
    return (this.u16(at) << 16) >> 16;
  }
  u32(at: number) {
    return (this.b[at] | (this.b[at + 1] << 8) | (this.b[at + 2] << 16)) + this.b[at + 3] * 2 ** 24;
  }
  magic(a: string, b: string) {
    return this.b.length >= 2 && this.b[0] === a.charCodeAt(0) && this.b[1] === b.charCodeAt(0);
  }
  versions11() {
    return this.b[2] === 1 && this.b[3] === 1;
  }
  sub(from: number, length?: number) {
    return new Bytes(this.b.subarray(from, length === undefined ? undefined : from + length));
  }
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function jsonOf(line: string): Rec | null {
  const at = line.indexOf("{");
  if (at < 0) return null;
  try {
    const v = JSON.parse(line.slice(at));
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

function nameReport(json: Rec | null, b: Bytes | null): SerialReport | null {
  if (json) {
    if (json.kind !== "gateway_device_name") return null;
    const id = json.device_id;
    const seq = json.seq === undefined ? 0 : json.seq;
    const name = typeof json.name === "string" ? json.name.trim().slice(0, 16) : "";
    if (!finite(id) || id <= 0 || !finite(seq) || seq < 0 || name === "") return null;
    return { kind: "name", deviceId: id, name };
  }
  if (!b || !b.magic("M", "N") || b.length !== 25 || !b.versions11()) return null;
  const id = b.u16(4);
  const length = b.u8(8);
  if (id === 0 || length > 16) return null;
  let name = "";
  for (let i = 9; i < 9 + length && b.u8(i) !== 0; i += 1) name += String.fromCharCode(b.u8(i));
  name = name.trim();
  return name === "" ? null : { kind: "name", deviceId: id, name };
}

const IMU_KEYS = ["accel_x", "accel_y", "accel_z", "gyro_x", "gyro_y", "gyro_z"] as const;

function imuRecord(id: number, arrival: number, age: number, a: number[], g: number[]): TelemetryRecord {
  return {
    device_id: id,
    transport: "usb_serial",
    host_arrival_ms: arrival,
    ts_ms: arrival - age,
    imu_accel_x: a[0],
    imu_accel_y: a[1],
    imu_accel_z: a[2],
    imu_gyro_x: g[0],
    imu_gyro_y: g[1],
    imu_gyro_z: g[2],
    accel_x: a[0],
    accel_y: a[1],
    accel_z: a[2],
  };
}

function imuReport(json: Rec | null, b: Bytes | null, arrival: number): SerialReport | null {
  if (json) {
    if (json.kind !== "gateway_imu") return null;
    const age = json.age_ms === undefined ? 0 : json.age_ms;
    if (!finite(json.device_id) || !finite(json.seq) || !finite(age)) return null;
    const v = IMU_KEYS.map((k) => json[k]);
    if (!v.every(finite)) return null;
    const n = v as number[];
    return { kind: "imu", record: imuRecord(json.device_id, arrival, age, n.slice(0, 3), n.slice(3)) };
  }
  if (!b || !b.magic("M", "I") || b.length !== 22 || !b.versions11()) return null;
  const a = [10, 12, 14].map((at) => b.i16(at) / 2048);
  const g = [16, 18, 20].map((at) => b.i16(at) * 0.06103515625);
  return { kind: "imu", record: imuRecord(b.u16(4), arrival, b.u16(8), a, g) };
}

// One delta-coded lead: a first i16 sample, then signed bytes each worth 128 steps. The sum
// wraps in 16 bits, as the studio's own decoder does, so both give the same samples.
function deltaLead(b: Bytes, at: number, count: number): number[] {
  const out = [b.i16(at)];
  let v = b.u16(at);
  for (let i = 1; i < count; i += 1) {
    v = (v + b.i8(at + 1 + i) * 128) & 0xffff;
    out.push((v << 16) >> 16);
  }
  return out;
}

function ecgFrameOf(bytes: Bytes, arrival: number): LiveEcgFrame | null {
  let core = bytes;
  if (bytes.magic("E", "G")) {
    if (bytes.length < 12 || bytes.u8(2) !== 1) return null;
    const payload = bytes.u16(10);
    if (bytes.length !== 12 + payload || payload < 20) return null;
    core = bytes.sub(12, payload);
  }
  if (core.length < 20 || !core.magic("C", "E")) return null;
  const version = core.u8(2);
  if ((version !== 1 && version !== 2) || core.u8(3) !== 1) return null;
  const stream = core.u8(6);
  const rate = core.u16(8);
  const count = core.u8(18);
  const encoding = core.u8(19);
  if ((stream !== 0 && stream !== 2) || rate === 0 || count < 1 || count > 64) return null;
  const data = core.length - 20;
  let samples: number[];
  let alt: number[] | null = null;
  if (version === 1 && encoding === 1 && stream === 0) {
    if (data !== 2 * count) return null;
    samples = Array.from({ length: count }, (_, i) => core.i16(20 + 2 * i));
  } else if (version === 2 && encoding === 2 && stream === 0) {
    if (data !== count + 1) return null;
    samples = deltaLead(core, 20, count);
  } else if (version === 2 && encoding === 2 && stream === 2) {
    if (count % 2 !== 0) return null;
    const half = count / 2;
    if (data !== 2 * (half + 1)) return null;
    samples = deltaLead(core, 20, half);
    alt = deltaLead(core, 20 + half + 1, half);
  } else {
    return null;
  }
  const first = core.u32(14);
  return {
    device_id: core.u16(4),
    ts_ms: arrival,
    tick_ms: ecgTickMs(first, rate),
    stream_id: stream,
    flags: core.u8(7),
    sample_rate_hz: rate,
    first_sample_index: first,
    samples,
    alt_samples: alt,
    sequence_gap: 0,
    sample_gap: 0,
    reordered: 0,
  };
}

export function ecgTickMs(firstSampleIndex: number, rate: number): number {
  return Math.round((firstSampleIndex * 1000) / rate);
}

const SUMMARY_KEYS = [
  "hr_bpm",
  "rr_ms",
  "hr_confidence",
  "contact_quality",
  "anomaly_pct",
  "motion",
  "motion_activity",
  "motion_cadence",
  "quality",
  "battery",
  "flags",
  "finalize_seq",
  "beat_sequence",
  "beat_flags",
  "beat_source",
  "beat_confidence",
  "beat_tick_ms",
];

function copyNumbers(from: Rec, keys: readonly string[], into: Rec) {
  for (const k of keys) if (finite(from[k])) into[k] = from[k];
}

function jsonTelemetry(json: Rec, arrival: number): TelemetryRecord | null {
  const kind = json.kind ?? json.event_type;
  if (kind === "beat_hr") return beatRecord(json, "usb_serial", arrival);
  if (kind !== "gateway_telemetry" && kind !== "resp_summary") return null;
  if (!validDeviceId(json.device_id)) return null;
  const rec: Rec = {
    device_id: json.device_id,
    transport: "usb_serial",
    host_arrival_ms: arrival,
    ts_ms: finite(json.ts_ms) ? json.ts_ms : arrival,
  };
  copyNumbers(json, RESP_FIELDS, rec);
  if (!finite(rec.resp_z_sample) && finite(json.resp_filtered_icg_sample))
    rec.resp_z_sample = json.resp_filtered_icg_sample;
  if (!finite(rec.resp_z_signal_quality) && finite(json.resp_icg_signal_quality)) {
    rec.resp_z_signal_quality = json.resp_icg_signal_quality;
  }
  if (kind === "resp_summary") {
    if (!finite(rec.resp_flags) && finite(json.flags)) rec.resp_flags = json.flags;
    return rec as TelemetryRecord;
  }
  copyNumbers(json, SUMMARY_KEYS, rec);
  for (const k of ["hr_valid", "hr_held", "electrode_detached"]) if (typeof json[k] === "boolean") rec[k] = json[k];
  if (json.hr_source === "beat" || json.hr_source === "summary") rec.hr_source = json.hr_source;
  else if (finite(rec.hr_bpm)) rec.hr_source = "summary";
  return rec as TelemetryRecord;
}

const quiet = { motion: 0, motion_activity: 0 };

function respSummaryOf(b: Bytes, arrival: number): TelemetryRecord {
  const rate = b.u8(10);
  const rec: TelemetryRecord = {
    device_id: b.u16(4),
    transport: "usb_serial",
    host_arrival_ms: arrival,
    ts_ms: arrival,
    ...quiet,
    resp_flags: b.u8(8),
    resp_source: b.u8(9),
    resp_rate_bpm: rate === 0 ? null : rate,
    resp_confidence: b.u8(11),
    resp_signal_quality: b.u8(12),
    resp_invalidation_reason: b.u8(13),
    resp_phase_deg: b.u8(14),
  };
  if (b.length >= 17) rec.resp_age_ms = b.u16(15);
  if (b.length >= 19) rec.resp_interval_ms = b.u16(17);
  return rec;
}

function binaryTelemetry(b: Bytes, arrival: number): TelemetryRecord | null {
  if (b.magic("I", "R") && b.length === 13 && b.versions11()) {
    const quality = b.u8(12);
    return {
      device_id: b.u16(4),
      transport: "usb_serial",
      host_arrival_ms: arrival,
      ts_ms: arrival,
      ...quiet,
      flags: 0,
      resp_z_sample: b.i16(8),
      resp_envelope: b.u16(10),
      resp_z_signal_quality: quality,
      resp_signal_quality: quality,
    };
  }
  if (b.magic("P", "R") && b.length === 19 && b.versions11()) return respSummaryOf(b, arrival);
  if (b.magic("E", "B") && b.length === 19) {
    const rr = b.u16(13);
    const flags = b.u8(10);
    const tick = b.u32(15);
    return {
      device_id: b.u16(4),
      transport: "usb_serial",
      host_arrival_ms: arrival,
      ts_ms: tick > 0 ? tick : arrival,
      ...quiet,
      hr_source: "beat",
      beat_sequence: b.u16(8),
      beat_flags: flags,
      beat_source: b.u8(11),
      beat_confidence: b.u8(12),
      hr_confidence: b.u8(12),
      rr_ms: rr,
      hr_bpm: rr > 0 ? Math.round(60000 / rr) : null,
      hr_valid: (flags & 1) !== 0,
      electrode_detached: (flags & 4) !== 0,
      beat_tick_ms: tick,
    };
  }
  if (![13, 14, 23, 27].includes(b.length) || b.magic("C", "E") || b.magic("M", "N") || b.magic("M", "I")) return null;
  const id = b.u16(0);
  if (id === 0) return null;
  const at =
    b.length === 13
      ? { quality: 5, motion: 6, flags: 7, battery: 8 }
      : b.length === 14
        ? { quality: 6, motion: 7, flags: 8, battery: 9 }
        : { quality: 8, motion: 9, flags: 12, battery: 13 };
  const flags = b.u8(at.flags);
  const battery = b.u8(at.battery);
  if ((flags & 0x80) !== 0 || (battery > 100 && battery !== 255)) return null;
  const rec: TelemetryRecord = {
    device_id: id,
    transport: "usb_serial",
    host_arrival_ms: arrival,
    ts_ms: arrival,
    quality: b.u8(at.quality),
    motion: b.u8(at.motion),
    flags,
    battery,
    hr_valid: (flags & 8) !== 0,
    hr_held: (flags & 16) !== 0,
    electrode_detached: (flags & 2) !== 0,
  };
  if (b.length === 14) {
    rec.hr_bpm = b.u8(4);
    rec.hr_source = "summary";
  } else if (b.length >= 23) {
    const hr = b.u8(4);
    const quality = b.u8(8);
    const motion = b.u8(9);
    const anomaly = b.u8(11);
    // Frames are told apart by their length alone: values out of range mean it was not one.
    if (hr > 240 || quality > 100 || motion > 100 || anomaly > 100) return null;
    rec.hr_bpm = hr;
    rec.hr_source = "summary";
    rec.rr_ms = b.u16(5);
    rec.hr_confidence = b.u8(7);
    rec.quality = quality;
    rec.contact_quality = quality;
    rec.motion = motion;
    rec.motion_cadence = b.u8(10);
    rec.anomaly_pct = anomaly;
    if (b.length === 27) rec.finalize_seq = b.u32(23);
  }
  return rec;
}

// "rx diag ... magic=0x5250 len=19 head=[..]": a respiration summary logged by the gateway.
function diagnosticTelemetry(line: string, arrival: number): TelemetryRecord | null {
  if (!line.includes("rx diag") || !line.includes("magic=0x5250") || !line.includes("len=19")) return null;
  const m = /head=\[([^\]]*)\]/.exec(line);
  if (!m) return null;
  const tokens = m[1].split(/[\s,]+/).filter((t) => t !== "");
  if (tokens.length < 15 || !tokens.every((t) => /^(0x)?[0-9a-fA-F]{1,2}$/.test(t))) return null;
  const b = new Bytes(Uint8Array.from(tokens.map((t) => parseInt(t.replace(/^0x/, ""), 16))));
  if (!b.magic("P", "R") || !b.versions11()) return null;
  return respSummaryOf(b, arrival);
}

// One line as a report, in the order name, IMU, live ECG, telemetry; null when none fits.
export function parseSerialLine(text: string, arrival: number): SerialReport | null {
  const json = jsonOf(text);
  const raw = json ? null : hexPayload(text);
  const b = raw ? new Bytes(raw) : null;
  const name = nameReport(json, b);
  if (name) return name;
  const imu = imuReport(json, b, arrival);
  if (imu) return imu;
  if (b) {
    const frame = ecgFrameOf(b, arrival);
    if (frame) return { kind: "ecg", frame };
    const rec = binaryTelemetry(b, arrival);
    if (rec) return { kind: "telemetry", record: rec };
  }
  if (json) {
    const rec = jsonTelemetry(json, arrival);
    return rec ? { kind: "telemetry", record: rec } : null;
  }
  const diag = diagnosticTelemetry(text, arrival);
  return diag ? { kind: "telemetry", record: diag } : null;
}

export interface SerialBatchResult {
  model: PresenterModel;
  // Device names learned in this batch, for the alias store.
  names: Map<number, string>;
}

// Applies the lines to the model. `names` holds the names learned so far (kept by the caller
// across batches) and is updated.
export function applySerialLines(
  model: PresenterModel,
  lines: readonly SerialLine[],
  names: Map<number, string>,
  opts: MergeOptions,
): SerialBatchResult {
  const byId = new Map(model.devices.map((d) => [d.deviceId, d]));
  const learned = new Map<number, string>();
  const deviceNames = { ...model.deviceNamesById };
  let changed = false;
  const named = (d: PresenterDevice) => {
    const name = names.get(d.deviceId);
    return name !== undefined && d.alias !== name ? { ...d, alias: name } : d;
  };
  for (const line of lines) {
    const report = parseSerialLine(line.text, line.hostArrivalMs);
    if (!report) continue;
    switch (report.kind) {
      case "name": {
        names.set(report.deviceId, report.name);
        learned.set(report.deviceId, report.name);
        deviceNames[report.deviceId] = report.name;
        const d = byId.get(report.deviceId) ?? newDevice(report.deviceId, "usb_serial", line.hostArrivalMs);
        byId.set(report.deviceId, { ...d, alias: report.name });
        changed = true;
        break;
      }
      case "imu": {
        const prev = byId.get(report.record.device_id);
        if (!prev) break;
        const next = mergeIntoDevice(prev, report.record, { ...opts, checkBeatOrder: false });
        if (next) byId.set(next.deviceId, next);
        changed = true;
        break;
      }
      case "ecg": {
        const id = report.frame.device_id;
        if (!validDeviceId(id)) break;
        const d = byId.get(id) ?? newDevice(id, "usb_serial", line.hostArrivalMs);
        byId.set(id, applyFrame(named(d), report.frame));
        changed = true;
        break;
      }
      case "telemetry": {
        const rec = report.record;
        if (!validDeviceId(rec.device_id)) break;
        const name = names.get(rec.device_id);
        const next = mergeIntoDevice(byId.get(rec.device_id), name ? { ...rec, alias: name } : rec, {
          ...opts,
          checkBeatOrder: false,
        });
        if (next) byId.set(next.deviceId, next);
        changed = true;
        break;
      }
    }
  }
  if (!changed) return { model, names: learned };
  const devices = sortDevices(Array.from(byId.values()));
  return {
    model: {
      ...model,
      transport: "usb_serial",
      updatedAtMs: lines.length > 0 ? lines[lines.length - 1].hostArrivalMs : model.updatedAtMs,
      devices,
      deviceNamesById: deviceNames,
      sourceLabel: mergedLabel(devices.length, "usb_serial"),
    },
    names: learned,
  };
}

export interface LinesSinceAnswer {
  oldestSeq?: number | null;
  newestSeq?: number | null;
  droppedBeforeAfterSeq?: boolean;
}

// Lines that followed the read position left the buffer before they were read.
export function linesLost(position: number, answer: LinesSinceAnswer): boolean {
  if (position <= 0) return false;
  const newest = answer.newestSeq;
  if (typeof newest !== "number" || newest <= position) return false;
  const oldest = answer.oldestSeq;
  return answer.droppedBeforeAfterSeq === true || (typeof oldest === "number" && oldest > position + 1);
}

export const SERIAL_KEEP_LINES = 512;
export const SERIAL_POLL_LINES = 2048;
export const SERIAL_REBUILD_LINES = 2048;
export const SERIAL_RECOVERY_LINES = 4096;

export function keepNewestLines<T extends { lines?: unknown }>(snapshot: T): T {
  const lines = Array.isArray(snapshot.lines) ? snapshot.lines : [];
  return lines.length <= SERIAL_KEEP_LINES ? snapshot : { ...snapshot, lines: lines.slice(-SERIAL_KEEP_LINES) };
}
