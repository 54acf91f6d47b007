// Answers of the study and participant commands.
import { z } from "zod";

// One stored questionnaire submission as the pages read it. The back end writes snake_case; a
// camelCase name is read too. Texts are trimmed (empty reads as absent), numbers must be finite,
// and the device id is a whole number 0 to 65535 (fractions cut).
export interface QuestionnaireSubmission {
  // The stored row's id; a stored submission never changes.
  submissionId: number | null;
  deviceId: number;
  wearerName: string | null;
  queuePosition: number | null;
  assignedMs: number | null;
  createdMs: number | null;
  payload: Record<string, unknown>;
  source: string | null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function pick(item: Record<string, unknown>, snake: string, camel: string): unknown {
  return item[snake] !== undefined ? item[snake] : item[camel];
}

function text(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

function finite(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function deviceIdOf(v: unknown): number | null {
  if (typeof v !== "number" || !Number.isFinite(v)) return null;
  const id = Math.trunc(v);
  return id >= 0 && id <= 65535 ? id : null;
}

export function readSubmission(item: unknown): QuestionnaireSubmission | null {
  if (!isObject(item)) return null;
  const deviceId = deviceIdOf(pick(item, "device_id", "deviceId"));
  if (deviceId === null) return null;
  return {
    submissionId: finite(pick(item, "submission_id", "submissionId")),
    deviceId,
    wearerName: text(pick(item, "wearer_name", "wearerName")),
    queuePosition: finite(pick(item, "queue_position", "queuePosition")),
    assignedMs: finite(pick(item, "assigned_ms", "assignedMs")),
    createdMs: finite(pick(item, "created_ms", "createdMs")),
    payload: isObject(item.payload) ? item.payload : {},
    source: text(item.source),
  };
}

// Items that are not objects or carry no valid device id are passed over.
export const QuestionnaireSubmissions = z
  .array(z.unknown())
  .transform((items) => items.map(readSubmission).filter((s): s is QuestionnaireSubmission => s !== null));
