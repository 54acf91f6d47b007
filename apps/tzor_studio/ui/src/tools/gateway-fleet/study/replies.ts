// The replies a Core device gives to the study and Study Leader commands. A reply is read against
// the forms in order and the first whose shape it has decides; a reply of that shape that breaks
// a field rule is malformed, never read as another form.

export type TransactionStep = "begin" | "ids" | "context" | "abort";
export type StudyLeaderReading = "disabled" | "locked" | "unlocked";

export type StudyReply =
  | { kind: "status"; version: number; generation: number; fingerprint: string; ready: boolean }
  | { kind: "status_v2"; generation: number; stableFingerprint: string; session: string; ready: boolean }
  | { kind: "commit"; ok: true; generation: number; fingerprint: string; stableFingerprint?: string; session?: string }
  | { kind: "commit"; ok: false; reason: string }
  | { kind: "session_set"; ok: true; generation: number; stableFingerprint: string; session: string }
  | { kind: "session_set"; ok: false; reason: string }
  | { kind: TransactionStep; ok: true }
  | { kind: TransactionStep; ok: false; reason: string }
  | { kind: "rejection"; reason: string }
  | { kind: "study_leader"; state: StudyLeaderReading }
  | { kind: "malformed" }
  | { kind: "unrecognized" };

const CODE = /^[A-Z0-9_]+$/;
const FINGERPRINT = /^[0-9a-f]{8}$/;
const POSITIVE = /^[1-9]\d*$/;

function generation(text: string | undefined): number | null {
  if (text === undefined || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

const fingerprint = (text: string | undefined) => (text !== undefined && FINGERPRINT.test(text) ? text : null);
const readyFlag = (text: string | undefined) => (text === "1" ? true : text === "0" ? false : null);

// "k1=v1;k2=v2" in exactly the given key order, or null.
function fields(text: string, keys: readonly string[]): string[] | null {
  const parts = text.split(";");
  if (parts.length !== keys.length) return null;
  const values: string[] = [];
  for (let i = 0; i < keys.length; i++) {
    const prefix = `${keys[i]}=`;
    if (!parts[i].startsWith(prefix)) return null;
    values.push(parts[i].slice(prefix.length));
  }
  return values;
}

const MALFORMED: StudyReply = { kind: "malformed" };

function readStatus(value: string): StudyReply {
  // "v<ver>;g=<gen>;fp=<fp>;ready=<0|1>"
  const parts = value.split(";");
  if (parts.length !== 4 || !/^v\d+$/.test(parts[0])) return MALFORMED;
  const version = Number(parts[0].slice(1));
  const rest = fields(parts.slice(1).join(";"), ["g", "fp", "ready"]);
  if (!rest || version < 1 || !Number.isSafeInteger(version)) return MALFORMED;
  const g = generation(rest[0]);
  const fp = fingerprint(rest[1]);
  const ready = readyFlag(rest[2]);
  if (g === null || fp === null || ready === null) return MALFORMED;
  return { kind: "status", version, generation: g, fingerprint: fp, ready };
}

function readStatusV2(value: string): StudyReply {
  // "OK;g=<gen>;sf=<fp>;s=<session>;ready=<0|1>"
  const parts = value.split(";");
  const rest = fields(parts.slice(1).join(";"), ["g", "sf", "s", "ready"]);
  if (parts[0] !== "OK" || !rest) return MALFORMED;
  const g = generation(rest[0]);
  const sf = fingerprint(rest[1]);
  const ready = readyFlag(rest[3]);
  if (g === null || sf === null || ready === null || (rest[2] !== "" && !POSITIVE.test(rest[2]))) return MALFORMED;
  return { kind: "status_v2", generation: g, stableFingerprint: sf, session: rest[2], ready };
}

// ";sf=<fp>;s=<positive session>" after a commit's own fields.
function stableTail(parts: string[]): { stableFingerprint: string; session: string } | null | undefined {
  if (parts.length === 0) return undefined;
  const tail = fields(parts.join(";"), ["sf", "s"]);
  if (!tail) return null;
  const sf = fingerprint(tail[0]);
  if (sf === null || !POSITIVE.test(tail[1])) return null;
  return { stableFingerprint: sf, session: tail[1] };
}

function readCommit(value: string): StudyReply {
  const parts = value.split(";");
  if (parts[0] === "OK") {
    const own = fields(parts.slice(1, 3).join(";"), ["g", "fp"]);
    if (!own || parts.length < 3) return MALFORMED;
    const g = generation(own[0]);
    const fp = fingerprint(own[1]);
    const tail = stableTail(parts.slice(3));
    if (g === null || fp === null || tail === null) return MALFORMED;
    return { kind: "commit", ok: true, generation: g, fingerprint: fp, ...(tail ?? {}) };
  }
  return CODE.test(parts[0]) ? { kind: "commit", ok: false, reason: parts[0] } : MALFORMED;
}

function readSessionSet(value: string): StudyReply | null {
  const parts = value.split(";");
  if (parts[0] === "OK") {
    const f = fields(parts.slice(1).join(";"), ["g", "sf", "s"]);
    if (!f) return MALFORMED;
    const g = generation(f[0]);
    const sf = fingerprint(f[1]);
    if (g === null || sf === null || !POSITIVE.test(f[2])) return MALFORMED;
    return { kind: "session_set", ok: true, generation: g, stableFingerprint: sf, session: f[2] };
  }
  // Not a refusal word: perhaps the rejection form below.
  return CODE.test(parts[0]) ? { kind: "session_set", ok: false, reason: parts[0] } : null;
}

const STEPS: Record<string, TransactionStep> = {
  STUDY_BEGIN: "begin",
  STUDY_IDS: "ids",
  STUDY_CONTEXT: "context",
  STUDY_ABORT: "abort",
};

function rejection(value: string): StudyReply | null {
  const code = value.startsWith("REJECTED:") ? value.slice("REJECTED:".length) : value;
  return CODE.test(code) ? { kind: "rejection", reason: code } : null;
}

export function parseStudyReply(reply: string): StudyReply {
  const text = reply.trim();
  const eq = text.indexOf("=");
  if (eq < 0) return { kind: "unrecognized" };
  const name = text.slice(0, eq);
  const value = text.slice(eq + 1);
  switch (name) {
    case "STUDY_STATUS":
      return readStatus(value);
    case "STUDY_STATUS_V2":
      if (value === "OK" || value.startsWith("OK;")) return readStatusV2(value);
      return rejection(value) ?? MALFORMED;
    case "STUDY_COMMIT":
      return readCommit(value);
    case "STUDY_SESSION_SET":
      return readSessionSet(value) ?? rejection(value) ?? MALFORMED;
    case "STUDY_BEGIN":
    case "STUDY_IDS":
    case "STUDY_CONTEXT":
    case "STUDY_ABORT": {
      const kind = STEPS[name];
      if (value === "OK") return { kind, ok: true };
      return CODE.test(value) ? { kind, ok: false, reason: value } : MALFORMED;
    }
    case "STUDY_SETUP":
      return rejection(value) ?? MALFORMED;
    case "STUDYLEADER_STATE":
      if (value === "DISABLED" || value === "LOCKED" || value === "UNLOCKED") {
        return { kind: "study_leader", state: value.toLowerCase() as StudyLeaderReading };
      }
      return MALFORMED;
    default:
      return { kind: "unrecognized" };
  }
}

const NOT_SUPPORTED = ["UNKNOWN", "UNKNOWN_COMMAND", "UNSUPPORTED", "NOT_SUPPORTED", "INVALID_COMMAND"];

// Older firmware answers commands it does not know with one of these words.
export function isNotSupportedReply(reply: string): boolean {
  const upper = reply.toUpperCase();
  return NOT_SUPPORTED.some((w) => upper.includes(w));
}
