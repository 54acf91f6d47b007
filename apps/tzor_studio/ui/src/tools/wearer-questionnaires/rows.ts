// The Wearer Questionnaires tool's rows: built from the stored submissions, filled in from the
// live control state, filtered, and written as JSON and CSV.
import { csvCell } from "../../lib/csv";
import { deviceIdOf, type QuestionnaireSubmission } from "../../api/schemas/study";
import { finiteOr, isObject } from "../../lib/guards";

export interface SubmissionRow {
  // The stored submission's id (not exported).
  submissionId: number | null;
  deviceId: number;
  wearerName: string | null;
  queuePosition: number | null;
  assignedMs: number | null;
  updatedMs: number | null;
  questionnaire: Record<string, unknown>;
  notesCount: number;
  source: string | null;
}

function text(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

export function rowOf(s: QuestionnaireSubmission): SubmissionRow {
  return {
    submissionId: s.submissionId,
    deviceId: s.deviceId,
    wearerName: s.wearerName,
    queuePosition: s.queuePosition,
    assignedMs: s.assignedMs,
    updatedMs: s.createdMs,
    questionnaire: s.payload,
    notesCount: 0,
    source: s.source,
  };
}

interface ControlEntry {
  wearerName: string | null;
  queuePosition: number | null;
  assignedMs: number | null;
  source: string | null;
}

// The control state keys its participants by device id (a list is read by each entry's id).
export function controlEntries(state: unknown): Map<number, ControlEntry> {
  const out = new Map<number, ControlEntry>();
  const participants = isObject(state) ? state.participants : undefined;
  const list: [unknown, unknown][] = Array.isArray(participants)
    ? participants.map((p) => [isObject(p) ? p.device_id : undefined, p])
    : isObject(participants)
      ? Object.entries(participants).map(([k, p]) => [
          isObject(p) && p.device_id !== undefined ? p.device_id : Number(k),
          p,
        ])
      : [];
  for (const [rawId, p] of list) {
    const id = deviceIdOf(typeof rawId === "string" ? Number(rawId) : rawId);
    if (id === null || !isObject(p)) continue;
    const wearer = isObject(p.wearer) ? p.wearer : {};
    out.set(id, {
      wearerName: text(wearer.wearer_name),
      queuePosition: finiteOr(wearer.queue_position, null),
      assignedMs: finiteOr(wearer.assigned_ms, null),
      source: text(p.source),
    });
  }
  return out;
}

// Missing values come from the device's control entry; present ones stay.
export function joinRows(rows: SubmissionRow[], entries: Map<number, ControlEntry>): SubmissionRow[] {
  return rows.map((row) => {
    const e = entries.get(row.deviceId);
    if (!e) return row;
    return {
      ...row,
      wearerName: row.wearerName ?? e.wearerName,
      queuePosition: row.queuePosition ?? e.queuePosition,
      assignedMs: row.assignedMs ?? e.assignedMs,
      source: row.source ?? e.source,
    };
  });
}

export function buildRows(submissions: QuestionnaireSubmission[], control: unknown): SubmissionRow[] {
  const rows = submissions.map(rowOf);
  const joined = joinRows(rows, controlEntries(control));
  return joined
    .map((r, i) => [r, i] as const)
    .sort((a, b) => (b[0].updatedMs ?? 0) - (a[0].updatedMs ?? 0) || a[1] - b[1])
    .map(([r]) => r);
}

// Whether a refresh brought the same rows: a stored submission never changes, so rows with ids
// compare by id and their joined fields; rows without one compare by their payload's text.
export function sameRows(a: SubmissionRow[], b: SubmissionRow[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    if (
      x.deviceId !== y.deviceId ||
      x.wearerName !== y.wearerName ||
      x.queuePosition !== y.queuePosition ||
      x.assignedMs !== y.assignedMs ||
      x.updatedMs !== y.updatedMs ||
      x.source !== y.source
    )
      return false;
    if (x.submissionId !== null && x.submissionId === y.submissionId) return true;
    return x.submissionId === y.submissionId && JSON.stringify(x.questionnaire) === JSON.stringify(y.questionnaire);
  });
}

export function filterRows(
  rows: SubmissionRow[],
  filter: string,
  payloadText: (row: SubmissionRow) => string = (r) => JSON.stringify(r.questionnaire).toLowerCase(),
): SubmissionRow[] {
  const q = filter.trim().toLowerCase();
  if (q === "") return rows;
  return rows.filter(
    (r) =>
      String(r.deviceId).includes(q) || (r.wearerName ?? "").toLowerCase().includes(q) || payloadText(r).includes(q),
  );
}

export function rowsJson(rows: SubmissionRow[]): string {
  return JSON.stringify(
    rows.map((r) => ({
      deviceId: r.deviceId,
      wearerName: r.wearerName,
      queuePosition: r.queuePosition,
      assignedMs: r.assignedMs,
      updatedMs: r.updatedMs,
      questionnaire: r.questionnaire,
      notesCount: r.notesCount,
      source: r.source,
    })),
    null,
    2,
  );
}

export const CSV_HEADER =
  "device_id,wearer_name,queue_position,assigned_ms,updated_ms,notes_count,source,questionnaire_key,questionnaire_value";

function valueCell(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return csvCell(value);
  try {
    const json = JSON.stringify(value);
    return csvCell(json === undefined ? "[unserializable]" : json);
  } catch {
    return csvCell("[unserializable]");
  }
}

export function rowsCsv(rows: SubmissionRow[]): string {
  const lines = [CSV_HEADER];
  for (const r of rows) {
    const fixed = [r.deviceId, r.wearerName, r.queuePosition, r.assignedMs, r.updatedMs, r.notesCount, r.source]
      .map((v) => csvCell(v))
      .join(",");
    const pairs: [string, unknown][] = [
      ["device_id", r.deviceId],
      ["wearer_name", r.wearerName],
      ["queue_position", r.queuePosition],
      ["assigned_ms", r.assignedMs],
      ["updated_ms", r.updatedMs],
      ["notes_count", r.notesCount],
      ["source", r.source],
      ...Object.entries(r.questionnaire).map(([k, v]) => [`q.${k}`, v] as [string, unknown]),
    ];
    for (const [key, value] of pairs) lines.push(`${fixed},${csvCell(key)},${valueCell(value)}`);
  }
  return lines.join("\n");
}

export function stampOf(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "export";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "export";
  return d.toISOString().replace(/[:.]/g, "-");
}

export function payloadFileName(row: SubmissionRow): string | null {
  return row.assignedMs === null ? null : `questionnaire-device-${row.deviceId}-${stampOf(row.assignedMs)}.json`;
}
