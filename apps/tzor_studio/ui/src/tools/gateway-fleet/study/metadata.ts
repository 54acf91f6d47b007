// The study information a Core device holds for its wearer: the record, its validation (every
// limit in UTF-8 bytes), the two fingerprints, transaction ids and the proof a verified device
// leaves behind.
import { studyFieldsFingerprint } from "./device-model";

export const STUDY_FIELDS = ["subject", "study", "session", "comment", "distance"] as const;
export type StudyField = (typeof STUDY_FIELDS)[number];
export type StudyMetadata = Record<StudyField, string>;

export interface StudyMetadataValidation {
  valid: boolean;
  normalized: StudyMetadata;
  errors: Partial<Record<StudyField, string>>;
  byteLengths: Record<StudyField, number>;
}

const encoder = new TextEncoder();
export const utf8Bytes = (text: string) => encoder.encode(text).length;

export function normalizeStudyMetadata(input: Partial<Record<StudyField, unknown>> | null | undefined): StudyMetadata {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    subject: text(input?.subject),
    study: text(input?.study),
    session: text(input?.session),
    comment: text(input?.comment),
    distance: text(input?.distance),
  };
}

const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9-]*$/;
const POSITIVE_DECIMAL = /^[1-9]\d*$/;
const LABELS: Record<"subject" | "study" | "session", string> = {
  subject: "Subject",
  study: "Study",
  session: "Session",
};

function identifierError(field: "subject" | "study" | "session", value: string): string | undefined {
  const label = LABELS[field];
  const bytes = utf8Bytes(value);
  if (bytes < 1 || bytes > 24) return `${label} must contain 1-24 ASCII bytes.`;
  if (!IDENTIFIER.test(value) || bytes !== value.length) {
    return `${label} must start with an ASCII letter or digit and then use only letters, digits, or hyphen.`;
  }
  if (value.toLowerCase() === "unknown") return `${label} cannot be "unknown".`;
  if (field === "session" && !POSITIVE_DECIMAL.test(value))
    return "Session must be a positive decimal number for recording rollover.";
  return undefined;
}

function commentError(value: string): string | undefined {
  if (utf8Bytes(value) > 64) return "Comment must contain at most 64 printable ASCII bytes.";
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (c < 32 || c > 126) return "Comment must contain printable ASCII text without control characters.";
  }
  if (/[=;|]/.test(value)) return "Comment cannot contain =, ;, or |.";
  return undefined;
}

function distanceError(value: string): string | undefined {
  const bytes = utf8Bytes(value);
  if (bytes < 1 || bytes > 16) return "Distance must contain 1-16 ASCII bytes.";
  if (!/^[0-9]+$/.test(value)) return "Distance must contain unsigned digits only, without units or separators.";
  return undefined;
}

// The device files its recordings under a folder and a file named by the identifiers; its file
// system refuses paths at these lengths.
export const DEVICE_FOLDER_LIMIT = 64;
export const DEVICE_FILE_LIMIT = 80;

export function deviceDataFolder(m: Pick<StudyMetadata, "subject" | "study" | "session">): string {
  return `/DATA/${m.subject}_${m.study}_${m.session}_999`;
}

export function validateStudyMetadata(
  input: Partial<Record<StudyField, unknown>> | null | undefined,
): StudyMetadataValidation {
  const normalized = normalizeStudyMetadata(input);
  const errors: Partial<Record<StudyField, string>> = {};
  for (const field of ["subject", "study", "session"] as const) {
    const error = identifierError(field, normalized[field]);
    if (error) errors[field] = error;
  }
  const comment = commentError(normalized.comment);
  if (comment) errors.comment = comment;
  const distance = distanceError(normalized.distance);
  if (distance) errors.distance = distance;
  if (!errors.subject && !errors.study && !errors.session) {
    const folder = deviceDataFolder(normalized);
    const file = `/sdcard${folder}/${normalized.subject}_${normalized.session}`;
    if (utf8Bytes(folder) >= DEVICE_FOLDER_LIMIT || utf8Bytes(file) >= DEVICE_FILE_LIMIT) {
      errors.session = "Study identifiers are too long for the device path.";
    }
  }
  const byteLengths = Object.fromEntries(STUDY_FIELDS.map((f) => [f, utf8Bytes(normalized[f])])) as Record<
    StudyField,
    number
  >;
  return { valid: Object.keys(errors).length === 0, normalized, errors, byteLengths };
}

// Every field message in field order.
export function validationMessages(v: StudyMetadataValidation): string[] {
  return STUDY_FIELDS.flatMap((f) => (v.errors[f] ? [v.errors[f] as string] : []));
}

function validOrThrow(metadata: Partial<Record<StudyField, unknown>>): StudyMetadata {
  const v = validateStudyMetadata(metadata);
  if (!v.valid) {
    const pairs = STUDY_FIELDS.flatMap((f) => (v.errors[f] ? [`${f}: ${v.errors[f]}`] : []));
    throw new Error(`Invalid study metadata. ${pairs.join(" ")}`);
  }
  return v.normalized;
}

export function studyFullFingerprint(metadata: Partial<Record<StudyField, unknown>>): string {
  const m = validOrThrow(metadata);
  return studyFieldsFingerprint([m.subject, m.study, m.session, m.comment, m.distance]);
}

// Without the session, so a session rollover keeps it.
export function studyStableFingerprint(metadata: Partial<Record<StudyField, unknown>>): string {
  const m = validOrThrow(metadata);
  return studyFieldsFingerprint([m.subject, m.study, m.comment, m.distance]);
}

export function sameStudyMetadata(a: StudyMetadata, b: StudyMetadata): boolean {
  return STUDY_FIELDS.every((f) => a[f] === b[f]);
}

export type TransactionIdFactory = () => number;

const MAX_UINT32 = 4294967295;

export function checkTransactionId(id: unknown): number {
  if (typeof id !== "number" || !Number.isInteger(id) || id < 1 || id > MAX_UINT32) {
    throw new Error("Study transaction ID must be a nonzero uint32.");
  }
  return id;
}

// A device keeps one open transaction and refuses a begin under another id, so ids come from the
// secure random source: a guessable id could be replayed into a stranger's open transaction.
export function newStudyTransactionId(
  source: Pick<Crypto, "getRandomValues"> | null | undefined = globalThis.crypto,
): number {
  if (!source || typeof source.getRandomValues !== "function") {
    throw new Error("Secure random transaction IDs are unavailable in this runtime.");
  }
  const cell = new Uint32Array(1);
  do source.getRandomValues(cell);
  while (cell[0] === 0);
  return cell[0];
}

export const STUDY_PROTOCOLS = ["v2", "atomic_v1", "legacy"] as const;
export type StudyProtocol = (typeof STUDY_PROTOCOLS)[number];

export interface StudyProvisioningProof {
  deviceId: number;
  expectedFingerprint: string;
  observedFingerprint: string;
  currentSession: string;
  generation: number;
  ready: true;
  protocol: StudyProtocol;
  controllerId: string;
  verifiedAtMs: number;
  // Kept while an operation runs; never stored.
  requestIds?: number[];
}

export type StoredStudyProof = Omit<StudyProvisioningProof, "requestIds">;

const FINGERPRINT = /^[0-9a-f]{8}$/;
const PROOF_SESSION = /^[1-9]\d{0,23}$/;

// A stored proof as it may be read back, or null when any rule fails.
export function sanitizeStoredProof(value: unknown): StoredStudyProof | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const p = value as Record<string, unknown>;
  const {
    deviceId,
    generation,
    verifiedAtMs,
    expectedFingerprint,
    observedFingerprint,
    protocol,
    currentSession,
    controllerId,
  } = p;
  if (typeof deviceId !== "number" || !Number.isInteger(deviceId) || deviceId < 1 || deviceId > 65535) return null;
  if (typeof generation !== "number" || !Number.isSafeInteger(generation) || generation < 0) return null;
  if (typeof verifiedAtMs !== "number" || !Number.isFinite(verifiedAtMs) || verifiedAtMs < 0) return null;
  if (typeof expectedFingerprint !== "string" || !FINGERPRINT.test(expectedFingerprint)) return null;
  if (typeof observedFingerprint !== "string" || !FINGERPRINT.test(observedFingerprint)) return null;
  if (typeof protocol !== "string" || !(STUDY_PROTOCOLS as readonly string[]).includes(protocol)) return null;
  if (typeof currentSession !== "string" || !PROOF_SESSION.test(currentSession)) return null;
  if (typeof controllerId !== "string" || controllerId.trim() === "") return null;
  if (p.ready !== true) return null;
  return {
    deviceId,
    expectedFingerprint,
    observedFingerprint,
    currentSession,
    generation,
    ready: true,
    protocol: protocol as StudyProtocol,
    controllerId,
    verifiedAtMs,
  };
}

type ProofLike = Pick<
  StudyProvisioningProof,
  "expectedFingerprint" | "observedFingerprint" | "currentSession" | "protocol" | "controllerId"
> & {
  ready: unknown;
};

export function isProofValidFor(
  proof: ProofLike | null | undefined,
  metadata: Partial<Record<StudyField, unknown>> | null | undefined,
): boolean {
  if (!proof || proof.ready !== true || !metadata) return false;
  const v = validateStudyMetadata(metadata);
  if (!v.valid) return false;
  const stable = studyStableFingerprint(v.normalized);
  return (
    proof.expectedFingerprint === stable &&
    proof.observedFingerprint === stable &&
    (STUDY_PROTOCOLS as readonly string[]).includes(proof.protocol) &&
    typeof proof.currentSession === "string" &&
    PROOF_SESSION.test(proof.currentSession) &&
    typeof proof.controllerId === "string" &&
    proof.controllerId.trim() !== ""
  );
}

// A device counts as verified for a draft only when this holds.
export function isProofCurrentFor(
  proof: ProofLike | null | undefined,
  metadata: Partial<Record<StudyField, unknown>> | null | undefined,
): boolean {
  return isProofValidFor(proof, metadata) && proof?.currentSession === normalizeStudyMetadata(metadata).session;
}

export function storedProof(proof: StudyProvisioningProof): StoredStudyProof {
  const { requestIds, ...rest } = proof;
  return rest;
}
