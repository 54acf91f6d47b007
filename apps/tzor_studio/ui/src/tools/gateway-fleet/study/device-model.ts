// The device side of the study information exchange, as a Core device answers it: the rehearsal
// gateway answers with it, and the provisioning tests run against it. One state per device id,
// kept for as long as the model lives; it also keeps each rehearsal device's recording state
// (idle at first), which the recording commands set and clear.

export type StudyLeaderState = "disabled" | "locked" | "unlocked";

export interface StudyDeviceState {
  leader: StudyLeaderState;
  transactionId: string | null;
  stagedIds: { subject: string; study: string; session: string } | null;
  stagedContext: { distance: string; comment: string } | null;
  stable: { subject: string; study: string; comment: string; distance: string } | null;
  generation: number;
  fullFingerprint: string;
  stableFingerprint: string;
  session: string;
  ready: boolean;
  recording: boolean;
}

const FNV_OFFSET = 0x811c9dc5;
const FNV_PRIME = 0x01000193;
const FIELD_SEPARATOR = 0xff;
const encoder = new TextEncoder();

// 32-bit FNV-1a over the UTF-8 bytes of the fields, each followed by the byte 0xFF; eight
// lower-case hex digits.
export function studyFieldsFingerprint(fields: readonly string[]): string {
  let hash = FNV_OFFSET;
  const step = (byte: number) => {
    hash = Math.imul(hash ^ byte, FNV_PRIME) >>> 0;
  };
  for (const field of fields) {
    for (const byte of encoder.encode(field)) step(byte);
    step(FIELD_SEPARATOR);
  }
  return hash.toString(16).padStart(8, "0");
}

function freshState(): StudyDeviceState {
  return {
    leader: "disabled",
    transactionId: null,
    stagedIds: null,
    stagedContext: null,
    stable: null,
    generation: 0,
    fullFingerprint: "00000000",
    stableFingerprint: "00000000",
    session: "",
    ready: false,
    recording: false,
  };
}

const STUDY_COMMANDS = new Set([
  "STUDYLEADER_STATE",
  "STUDYLEADER_UNLOCK",
  "STUDYLEADER_LOCK",
  "STUDY_BEGIN",
  "STUDY_IDS",
  "STUDY_CONTEXT",
  "STUDY_COMMIT",
  "STUDY_ABORT",
  "STUDY_SESSION_SET",
  "STUDY_STATUS",
  "STUDY_STATUS_V2",
]);

// "!NAME;" or "!NAME=value;" with a study command name (any case), else null.
function splitStudyCommand(command: string): { name: string; value: string | null } | null {
  const text = command.trim();
  if (!text.startsWith("!") || !text.endsWith(";")) return null;
  const body = text.slice(1, -1);
  const eq = body.indexOf("=");
  const name = (eq < 0 ? body : body.slice(0, eq)).trim().toUpperCase();
  if (!STUDY_COMMANDS.has(name)) return null;
  return { name, value: eq < 0 ? null : body.slice(eq + 1) };
}

export interface StudyDeviceModel {
  // The device's reply to a study or Study Leader command, or null for any other command.
  reply(deviceId: number, command: string): string | null;
  state(deviceId: number): Readonly<StudyDeviceState>;
  isRecording(deviceId: number): boolean;
  setRecording(deviceId: number, recording: boolean): void;
  reset(): void;
}

export function createStudyDeviceModel(): StudyDeviceModel {
  const devices = new Map<number, StudyDeviceState>();
  const stateOf = (id: number) => {
    let s = devices.get(id);
    if (!s) {
      s = freshState();
      devices.set(id, s);
    }
    return s;
  };

  const statusV2 = (s: StudyDeviceState) =>
    `STUDY_STATUS_V2=OK;g=${s.generation};sf=${s.stableFingerprint};s=${s.ready ? s.session : ""};ready=${s.ready ? 1 : 0}`;

  // NOT_ACTIVE / WRONG_TX for a step that names a transaction, else null.
  const transactionError = (s: StudyDeviceState, name: string, tx: string) => {
    if (s.transactionId === null) return `${name}=NOT_ACTIVE`;
    if (s.transactionId !== tx) return `${name}=WRONG_TX`;
    return null;
  };

  const refingerprint = (s: StudyDeviceState) => {
    const st = s.stable;
    if (!st) return;
    s.fullFingerprint = studyFieldsFingerprint([st.subject, st.study, s.session, st.comment, st.distance]);
    s.stableFingerprint = studyFieldsFingerprint([st.subject, st.study, st.comment, st.distance]);
  };

  function reply(deviceId: number, command: string): string | null {
    const cmd = splitStudyCommand(command);
    if (!cmd) return null;
    const s = stateOf(deviceId);
    const value = cmd.value ?? "";
    const parts = value.split("|");
    const tx = parts[0].trim();
    switch (cmd.name) {
      case "STUDYLEADER_STATE":
        return `STUDYLEADER_STATE=${s.leader.toUpperCase()}`;
      case "STUDYLEADER_UNLOCK":
        s.leader = "unlocked";
        return "STUDYLEADER_STATE=UNLOCKED";
      case "STUDYLEADER_LOCK":
        s.leader = "locked";
        return "STUDYLEADER_STATE=LOCKED";
      case "STUDY_STATUS":
        return `STUDY_STATUS=v1;g=${s.generation};fp=${s.fullFingerprint};ready=${s.ready ? 1 : 0}`;
      case "STUDY_STATUS_V2":
        return statusV2(s);
      case "STUDY_BEGIN":
        if (s.leader === "locked") return "STUDY_SETUP=REJECTED:STUDY_LOCKED";
        if (s.transactionId !== null && s.transactionId !== tx) return "STUDY_BEGIN=BUSY";
        s.transactionId = tx;
        s.stagedIds = null;
        s.stagedContext = null;
        return "STUDY_BEGIN=OK";
      case "STUDY_IDS": {
        const error = transactionError(s, "STUDY_IDS", tx);
        if (error) return error;
        if (parts.length !== 4) return "STUDY_IDS=MALFORMED";
        s.stagedIds = { subject: parts[1], study: parts[2], session: parts[3] };
        return "STUDY_IDS=OK";
      }
      case "STUDY_CONTEXT": {
        const error = transactionError(s, "STUDY_CONTEXT", tx);
        if (error) return error;
        if (parts.length !== 3) return "STUDY_CONTEXT=MALFORMED";
        s.stagedContext = { distance: parts[1], comment: parts[2] };
        return "STUDY_CONTEXT=OK";
      }
      case "STUDY_COMMIT": {
        const error = transactionError(s, "STUDY_COMMIT", tx);
        if (error) return error;
        if (!s.stagedIds || !s.stagedContext) return "STUDY_COMMIT=INCOMPLETE";
        const { subject, study, session } = s.stagedIds;
        const { distance, comment } = s.stagedContext;
        s.generation += 1;
        s.stable = { subject, study, comment, distance };
        s.session = session;
        refingerprint(s);
        s.ready = true;
        s.transactionId = null;
        s.stagedIds = null;
        s.stagedContext = null;
        return `STUDY_COMMIT=OK;g=${s.generation};fp=${s.fullFingerprint};sf=${s.stableFingerprint};s=${s.session}`;
      }
      case "STUDY_SESSION_SET":
        if (!s.ready) return "STUDY_SESSION_SET=NOT_READY";
        s.session = value.trim();
        refingerprint(s);
        return `STUDY_SESSION_SET=OK;g=${s.generation};sf=${s.stableFingerprint};s=${s.session}`;
      case "STUDY_ABORT": {
        const error = transactionError(s, "STUDY_ABORT", tx);
        if (error) return error;
        s.transactionId = null;
        s.stagedIds = null;
        s.stagedContext = null;
        return "STUDY_ABORT=OK";
      }
      default:
        return null;
    }
  }

  return {
    reply,
    state: (id) => ({ ...stateOf(id) }),
    isRecording: (id) => devices.get(id)?.recording ?? false,
    setRecording: (id, recording) => {
      stateOf(id).recording = recording;
    },
    reset: () => devices.clear(),
  };
}

// The rehearsal devices of this page: their study state and recording state last as long as it.
export const rehearsalStudyDevices: StudyDeviceModel = createStudyDeviceModel();
