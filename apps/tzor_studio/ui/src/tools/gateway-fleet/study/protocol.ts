// The study information exchange with one Core device: protocol detection, the begin / IDs /
// context / commit transaction with its recovery rules, session rollover, the recheck, the older
// generations' field-by-field write, and the batch over several devices. The device is the
// authority: a run succeeds only on a readback that matches the page's fingerprint.
import { attributeCoreStatuses, coreResultPayload, type CoreCommandStatus } from "../command-lines/statuses";
import {
  STUDY_FIELDS,
  checkTransactionId,
  newStudyTransactionId,
  studyFullFingerprint,
  studyStableFingerprint,
  utf8Bytes,
  validateStudyMetadata,
  type StudyField,
  type StudyMetadata,
  type StudyProtocol,
  type StudyProvisioningProof,
  type TransactionIdFactory,
} from "./metadata";
import { isNotSupportedReply, parseStudyReply, type StudyReply } from "./replies";

export interface StudySendRequest {
  deviceId: number;
  commandText: string;
  requireTerminalResult: boolean;
  controllerId?: string;
}

// The single-device study sender: every status record observed for the command.
export type StudySend = (request: StudySendRequest) => Promise<CoreCommandStatus[]>;

export type StudyProgressState =
  | "preflight"
  | "beginning"
  | "writing_ids"
  | "writing_context"
  | "committing"
  | "commit_uncertain"
  | "session_rollover"
  | "verifying"
  | "verified"
  | "blocked";

export type StudyStateListener = (state: StudyProgressState, detail: string) => void;

// Another attempt will not change the outcome.
export class StudyDefinitiveFailure extends Error {
  readonly code?: string;
  constructor(message: string, code?: string) {
    super(message);
    this.name = "StudyDefinitiveFailure";
    if (code !== undefined) this.code = code;
  }
}

export const isDefinitiveFailure = (e: unknown): e is StudyDefinitiveFailure =>
  e instanceof Error && e.name === "StudyDefinitiveFailure";

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const OWNERSHIP = ["CONTROLLER_MISMATCH", "NO_CONTROLLER"];

export function stageFailure(deviceId: number, stage: string, code: string | undefined): StudyDefinitiveFailure {
  const word = code && code.length > 0 ? code : "UNKNOWN_ERROR";
  const suffix = OWNERSHIP.includes(word) ? " Controller ownership cannot fail over; Start remains disabled." : "";
  return new StudyDefinitiveFailure(`Device ${deviceId} ${stage} failed: ${word}.${suffix}`, word);
}

export const STUDY_COMMAND_LIMIT = 112;
export const STUDY_BUDGET_MS = 180_000;
export const CANCELLED_TEXT = "Study provisioning cancelled before the next command.";
export const BUDGET_TEXT = "Study transaction exceeded the 3-minute Studio recovery budget.";

function command(text: string): string {
  const bytes = utf8Bytes(text);
  if (bytes > STUDY_COMMAND_LIMIT)
    throw new StudyDefinitiveFailure(`Study command is ${bytes} bytes; gateway commands are limited to 112.`);
  return text;
}

export const studyCommands = {
  statusV2: "!STUDY_STATUS_V2;",
  status: "!STUDY_STATUS;",
  begin: (tx: number) => command(`!STUDY_BEGIN=${tx};`),
  ids: (tx: number, m: StudyMetadata) => command(`!STUDY_IDS=${tx}|${m.subject}|${m.study}|${m.session};`),
  context: (tx: number, m: StudyMetadata) => command(`!STUDY_CONTEXT=${tx}|${m.distance}|${m.comment};`),
  commit: (tx: number) => command(`!STUDY_COMMIT=${tx};`),
  abort: (tx: number) => command(`!STUDY_ABORT=${tx};`),
  sessionSet(session: string) {
    if (!/^[1-9]\d*$/.test(session) || utf8Bytes(session) > 24) {
      throw new StudyDefinitiveFailure("Session must be a positive decimal number of at most 24 ASCII bytes.");
    }
    return command(`!STUDY_SESSION_SET=${session};`);
  },
  leaderState: "!STUDYLEADER_STATE;",
  leaderUnlock(password: string) {
    if (!isValidLeaderPassword(password)) {
      throw new StudyDefinitiveFailure(
        "Study Leader password must contain 1-64 printable ASCII characters without whitespace or semicolons.",
      );
    }
    return command(`!STUDYLEADER_UNLOCK=${password};`);
  },
  leaderLock: "!STUDYLEADER_LOCK=1;",
};

export function isValidLeaderPassword(password: string): boolean {
  if (password.length < 1 || password.length > 64) return false;
  for (let i = 0; i < password.length; i++) {
    const c = password.charCodeAt(i);
    if (c < 33 || c > 126 || c === 59) return false;
  }
  return true;
}

const LEGACY_KEYS: Record<StudyField, string> = {
  subject: "SUBJECT_ID",
  study: "STUDY_ID",
  session: "SESSION_ID",
  comment: "COMMENT",
  distance: "E_DISTANCE",
};

// One exchange's shared state: the device, the sender, the controller the run is pinned to and
// the request id of every command sent.
interface Exchange {
  deviceId: number;
  send: StudySend;
  controllerId?: string;
  requestIds: number[];
}

interface RawReply {
  payload: string;
  controllerId: string;
}

// Sends one command and gives the device's reply text inside its terminal result.
async function exchangeRaw(x: Exchange, commandText: string): Promise<RawReply> {
  const d = x.deviceId;
  let statuses: CoreCommandStatus[];
  try {
    statuses = await x.send({
      deviceId: d,
      commandText,
      requireTerminalResult: true,
      ...(x.controllerId ? { controllerId: x.controllerId } : {}),
    });
  } catch (e) {
    const text = errorText(e);
    const word = OWNERSHIP.find((w) => text.includes(w));
    if (word) throw stageFailure(d, "controller transport", word);
    throw e;
  }
  let run;
  try {
    run = attributeCoreStatuses(statuses, d, x.controllerId);
  } catch (e) {
    if (errorText(e).toLowerCase().includes("controller mismatch"))
      throw stageFailure(d, "controller selection", "CONTROLLER_MISMATCH");
    throw e;
  }
  x.requestIds.push(run.requestId);
  if (!run.controllerId) throw stageFailure(d, "controller discovery", "NO_CONTROLLER");
  const terminal = run.terminal;
  if (!terminal) throw new Error(`Device ${d} did not return a terminal command result.`);
  if (terminal.phase !== "result") {
    const text = `Device ${d} command ended in ${terminal.phase ?? terminal.status}: ${terminal.message}`;
    throw terminal.phase === "timeout" ? new Error(text) : new StudyDefinitiveFailure(text);
  }
  const payload = coreResultPayload(terminal.message);
  if (payload === null) throw new StudyDefinitiveFailure(`Device ${d} returned a result without a study payload.`);
  return { payload, controllerId: run.controllerId };
}

// Where a study reply is expected: a reply of no form, or of a form with a broken field, and a
// rejection of the setup, end the run.
async function exchange(x: Exchange, commandText: string): Promise<StudyReply> {
  const raw = await exchangeRaw(x, commandText);
  const reply = parseStudyReply(raw.payload);
  if (reply.kind === "malformed" || reply.kind === "unrecognized")
    throw new StudyDefinitiveFailure(`Device ${x.deviceId} returned a malformed study result.`);
  if (reply.kind === "rejection") throw stageFailure(x.deviceId, "rejected study setup", reply.reason);
  return reply;
}

async function transactionStep(
  x: Exchange,
  commandText: string,
  expected: "begin" | "ids" | "context" | "abort",
): Promise<void> {
  const reply = await exchange(x, commandText);
  if (reply.kind !== expected)
    throw new StudyDefinitiveFailure(`Device ${x.deviceId} returned ${reply.kind} while ${expected} was expected.`);
  if (!("ok" in reply) || !reply.ok)
    throw stageFailure(x.deviceId, expected, "reason" in reply ? reply.reason : undefined);
}

export type StudyStatusReading = Extract<StudyReply, { kind: "status" | "status_v2" }>;

export interface StudyProtocolDetection {
  mode: StudyProtocol;
  status: StudyStatusReading | null;
  requestIds: number[];
  controllerId: string;
}

async function detect(x: Exchange): Promise<StudyProtocolDetection> {
  const d = x.deviceId;
  const first = await exchangeRaw(x, studyCommands.statusV2);
  x.controllerId = first.controllerId;
  const v2 = parseStudyReply(first.payload);
  if (v2.kind === "status_v2")
    return { mode: "v2", status: v2, requestIds: [...x.requestIds], controllerId: first.controllerId };
  if (!isNotSupportedReply(first.payload)) {
    if (v2.kind === "rejection") throw stageFailure(d, "study preflight", v2.reason);
    throw new StudyDefinitiveFailure(
      `Device ${d} returned an unrecognized STUDY_STATUS_V2 capability result; no metadata was written.`,
    );
  }
  const second = await exchangeRaw(x, studyCommands.status);
  x.controllerId = second.controllerId;
  const v1 = parseStudyReply(second.payload);
  // Unlike the compact query, a refusal of this one ends detection whatever its word.
  if (v1.kind === "rejection") throw stageFailure(d, "study preflight", v1.reason);
  if (v1.kind === "status")
    return { mode: "atomic_v1", status: v1, requestIds: [...x.requestIds], controllerId: second.controllerId };
  if (isNotSupportedReply(second.payload))
    return { mode: "legacy", status: null, requestIds: [...x.requestIds], controllerId: second.controllerId };
  throw new StudyDefinitiveFailure(
    `Device ${d} returned an unrecognized STUDY_STATUS capability result; no metadata was written.`,
  );
}

export async function detectStudyProtocol(
  send: StudySend,
  deviceId: number,
  controllerId?: string,
): Promise<StudyProtocolDetection> {
  return detect({ deviceId, send, requestIds: [], ...(controllerId ? { controllerId } : {}) });
}

export interface StudyRunOptions {
  deviceId: number;
  metadata: StudyMetadata;
  send: StudySend;
  now?: () => number;
  controllerId?: string;
  onStateChange?: StudyStateListener;
  shouldCancel?: () => boolean;
}

export interface ProvisionOptions extends StudyRunOptions {
  transactionId?: number;
  // Draws the restart's new id; the secure random source by default.
  transactionIdFactory?: TransactionIdFactory;
  retryOnUncertainCommit?: boolean;
  startedAtMs?: number;
}

interface Targets {
  metadata: StudyMetadata;
  stable: string;
  full: string;
}

function targetsOf(metadata: StudyMetadata): Targets {
  // Both refuse invalid metadata with every field's message.
  return { metadata, stable: studyStableFingerprint(metadata), full: studyFullFingerprint(metadata) };
}

function makeProof(
  x: Exchange,
  t: Targets,
  protocol: StudyProtocol,
  observed: { stable: string; session: string; generation: number },
  now: () => number,
): StudyProvisioningProof {
  return {
    deviceId: x.deviceId,
    expectedFingerprint: t.stable,
    observedFingerprint: observed.stable,
    currentSession: observed.session,
    generation: observed.generation,
    ready: true,
    protocol,
    controllerId: x.controllerId ?? "",
    verifiedAtMs: now(),
    requestIds: [...x.requestIds],
  };
}

const v2Proof = (
  x: Exchange,
  t: Targets,
  s: { generation: number; stableFingerprint: string; session: string },
  now: () => number,
) => makeProof(x, t, "v2", { stable: s.stableFingerprint, session: s.session, generation: s.generation }, now);
// Older generations report no stable fingerprint: the proof carries the page's once the device's
// own checks have passed.
const atomicProof = (x: Exchange, t: Targets, generation: number, now: () => number) =>
  makeProof(x, t, "atomic_v1", { stable: t.stable, session: t.metadata.session, generation }, now);

const report = (o: { onStateChange?: StudyStateListener }, state: StudyProgressState, detail: string) =>
  o.onStateChange?.(state, detail);

function statusMatches(mode: StudyProtocol, status: StudyStatusReading | null, t: Targets): boolean {
  if (!status || !status.ready) return false;
  if (mode === "v2" && status.kind === "status_v2")
    return status.stableFingerprint === t.stable && status.session === t.metadata.session;
  if (mode === "atomic_v1" && status.kind === "status") return status.fingerprint === t.full;
  return false;
}

async function legacyReadback(x: Exchange, field: StudyField, value: string): Promise<void> {
  const key = LEGACY_KEYS[field];
  const raw = await exchangeRaw(x, command(`!${key};`));
  const match = new RegExp(`^${key}(?:=|\\s+)(.*)$`, "is").exec(raw.payload.trim());
  if (!match || match[1] !== value) throw new Error(`Device ${x.deviceId} legacy ${key} readback mismatch.`);
}

async function legacyWrite(
  x: Exchange,
  t: Targets,
  o: StudyRunOptions,
  now: () => number,
): Promise<StudyProvisioningProof> {
  if (!validateStudyMetadata(t.metadata).valid)
    throw new StudyDefinitiveFailure("Legacy study setup refused invalid metadata.");
  const checkCancel = () => {
    if (o.shouldCancel?.()) throw new Error(CANCELLED_TEXT);
  };
  for (const field of STUDY_FIELDS) {
    checkCancel();
    const key = LEGACY_KEYS[field];
    report(o, field === "subject" ? "writing_ids" : "writing_context", `Writing detected legacy ${key}.`);
    const raw = await exchangeRaw(x, command(`!${key}=${t.metadata[field]};`));
    if (isNotSupportedReply(raw.payload) || /REJECT|ERROR|FAIL/i.test(raw.payload)) {
      throw new StudyDefinitiveFailure(`Device ${x.deviceId} rejected legacy ${key}.`);
    }
    await legacyReadback(x, field, t.metadata[field]);
  }
  checkCancel();
  report(o, "verifying", "Re-reading every legacy field before enabling Start.");
  for (const field of STUDY_FIELDS) await legacyReadback(x, field, t.metadata[field]);
  report(o, "verified", "Verified detected legacy metadata with exact readback.");
  return makeProof(x, t, "legacy", { stable: t.stable, session: t.metadata.session, generation: 0 }, now);
}

async function verifyAfterCommit(x: Exchange, t: Targets, mode: StudyProtocol, o: StudyRunOptions, now: () => number) {
  const d = x.deviceId;
  report(o, "verifying", "Reading compact status and comparing fingerprint.");
  if (mode === "atomic_v1") {
    const s = await exchange(x, studyCommands.status);
    if (s.kind !== "status") throw new StudyDefinitiveFailure(`Device ${d} did not return STUDY_STATUS.`);
    if (!s.ready || s.fingerprint !== t.full) {
      throw new Error(
        `Device ${d} atomic v1 fingerprint mismatch: expected ${t.full}, observed ${s.ready ? s.fingerprint : "(none)"}.`,
      );
    }
    report(o, "verified", `Verified atomic v1 generation ${s.generation}, full fingerprint ${s.fingerprint}.`);
    return atomicProof(x, t, s.generation, now);
  }
  const s = await exchange(x, studyCommands.statusV2);
  if (s.kind !== "status_v2") throw new StudyDefinitiveFailure(`Device ${d} did not return STUDY_STATUS_V2.`);
  if (!s.ready) throw new Error(`Device ${d} reports study metadata not ready.`);
  if (s.stableFingerprint !== t.stable)
    throw new Error(
      `Device ${d} stable study fingerprint mismatch: expected ${t.stable}, observed ${s.stableFingerprint}.`,
    );
  if (s.session !== t.metadata.session) {
    throw new Error(
      `Device ${d} committed stable study info but reports session ${s.session || "(none)"}; expected ${t.metadata.session}.`,
    );
  }
  report(
    o,
    "verified",
    `Verified generation ${s.generation}, stable fingerprint ${s.stableFingerprint}, session ${s.session}.`,
  );
  return v2Proof(x, t, s, now);
}

// The commit step: a definitive failure, a temporary one (the outcome is unknown), or the reply.
async function commitStep(x: Exchange, t: Targets, mode: StudyProtocol, tx: number) {
  const d = x.deviceId;
  const reply = await exchange(x, studyCommands.commit(tx));
  if (reply.kind !== "commit") throw new StudyDefinitiveFailure(`Device ${d} did not return STUDY_COMMIT.`);
  if (!reply.ok) throw stageFailure(d, "commit", reply.reason);
  if (mode === "atomic_v1" && reply.fingerprint !== t.full) {
    throw new StudyDefinitiveFailure(
      `Device ${d} returned an atomic v1 fingerprint mismatch: expected ${t.full}, observed ${reply.fingerprint}.`,
    );
  }
  if (mode === "v2" && (reply.stableFingerprint !== t.stable || reply.session !== t.metadata.session)) {
    throw new StudyDefinitiveFailure(
      `Device ${d} returned a fingerprint mismatch or session mismatch for the requested stable study.`,
    );
  }
}

export async function provisionStudyDevice(options: ProvisionOptions): Promise<StudyProvisioningProof> {
  return provisionRun(options, {
    deviceId: options.deviceId,
    send: options.send,
    requestIds: [],
    ...(options.controllerId ? { controllerId: options.controllerId } : {}),
  });
}

async function provisionRun(o: ProvisionOptions, x: Exchange): Promise<StudyProvisioningProof> {
  const now = o.now ?? Date.now;
  const startedAtMs = o.startedAtMs ?? now();
  const draw = o.transactionIdFactory ?? (() => newStudyTransactionId());
  let begun = false;
  let commitSent = false;
  let restarted = false;
  let tx = 0;
  try {
    // Everything that can be refused is refused before the first command leaves.
    const t = targetsOf(o.metadata);
    tx = checkTransactionId(o.transactionId ?? draw());
    const commands = {
      begin: studyCommands.begin(tx),
      ids: studyCommands.ids(tx, t.metadata),
      context: studyCommands.context(tx, t.metadata),
    };
    studyCommands.commit(tx);
    studyCommands.abort(tx);
    report(o, "preflight", "Validated study metadata and exact target.");

    const found = await detect(x);
    if (found.mode === "legacy") return await legacyWrite(x, t, o, now);
    if (found.mode === "atomic_v1" && statusMatches("atomic_v1", found.status, t) && found.status) {
      report(
        o,
        "verified",
        `Existing atomic v1 generation ${found.status.generation} already matches the requested study.`,
      );
      return atomicProof(x, t, found.status.generation, now);
    }
    if (
      found.mode === "v2" &&
      found.status?.kind === "status_v2" &&
      found.status.ready &&
      found.status.stableFingerprint === t.stable
    ) {
      const status = found.status;
      if (status.session !== t.metadata.session) {
        const rolled = await rollStudySession({ ...o, controllerId: x.controllerId, now });
        return { ...rolled, requestIds: [...x.requestIds, ...(rolled.requestIds ?? [])] };
      }
      report(o, "verified", `Existing generation ${status.generation} already matches stable fingerprint ${t.stable}.`);
      return v2Proof(x, t, status, now);
    }

    const guard = () => {
      if (o.shouldCancel?.()) throw new Error(CANCELLED_TEXT);
      if (now() - startedAtMs >= STUDY_BUDGET_MS) throw new Error(BUDGET_TEXT);
    };
    guard();
    report(o, "beginning", "Beginning device transaction.");
    await transactionStep(x, commands.begin, "begin");
    begun = true;
    guard();
    report(o, "writing_ids", "Writing subject, study, and session.");
    await transactionStep(x, commands.ids, "ids");
    guard();
    report(o, "writing_context", "Writing distance and comment.");
    await transactionStep(x, commands.context, "context");
    guard();
    report(o, "committing", "Committing the complete candidate.");
    commitSent = true;
    try {
      await commitStep(x, t, found.mode, tx);
    } catch (commitError) {
      if (isDefinitiveFailure(commitError)) throw commitError;
      report(o, "commit_uncertain", `Commit result was uncertain (${errorText(commitError)}); checking device status.`);
      let status: StudyReply | null = null;
      try {
        status = await exchange(x, found.mode === "v2" ? studyCommands.statusV2 : studyCommands.status);
      } catch {
        status = null;
      }
      const reading = status && (status.kind === "status" || status.kind === "status_v2") ? status : null;
      if (reading && statusMatches(found.mode, reading, t)) {
        if (reading.kind === "status_v2") {
          report(
            o,
            "verified",
            `Verified generation ${reading.generation}, stable fingerprint ${reading.stableFingerprint}, session ${reading.session}.`,
          );
          return v2Proof(x, t, reading, now);
        }
        report(
          o,
          "verified",
          `Verified atomic v1 generation ${reading.generation}, full fingerprint ${reading.fingerprint}.`,
        );
        return atomicProof(x, t, reading.generation, now);
      }
      if (o.retryOnUncertainCommit === false) throw commitError;
      if (now() - startedAtMs >= STUDY_BUDGET_MS) throw new Error(BUDGET_TEXT);
      report(
        o,
        "committing",
        "The status readback did not prove commit success; restarting once with a new transaction ID.",
      );
      let next = draw();
      // A second draw equal to the first would reopen the transaction the device may still hold.
      for (let i = 0; i < 4 && next === tx; i++) next = draw();
      restarted = true;
      return await provisionRun(
        { ...o, transactionId: next, startedAtMs, retryOnUncertainCommit: false, controllerId: x.controllerId },
        x,
      );
    }
    return await verifyAfterCommit(x, t, found.mode, o, now);
  } catch (error) {
    // The restarted run has reported its own end.
    if (restarted) throw error;
    if (begun && !commitSent && x.controllerId) {
      try {
        await exchangeRaw(x, studyCommands.abort(tx));
      } catch {
        // The abort's own outcome never replaces the error that caused it.
      }
    }
    report(o, "blocked", errorText(error));
    throw error;
  }
}

function compareSessions(a: string, b: string): number {
  const x = BigInt(a);
  const y = BigInt(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export async function rollStudySession(o: StudyRunOptions): Promise<StudyProvisioningProof> {
  const d = o.deviceId;
  const now = o.now ?? Date.now;
  const x: Exchange = {
    deviceId: d,
    send: o.send,
    requestIds: [],
    ...(o.controllerId ? { controllerId: o.controllerId } : {}),
  };
  const t = targetsOf(o.metadata);
  const target = t.metadata.session;
  const sessionCommand = studyCommands.sessionSet(target);

  const found = await detect(x);
  if (found.mode !== "v2" || found.status?.kind !== "status_v2") {
    throw new StudyDefinitiveFailure(
      `Device ${d} does not support V2 session rollover; full legacy readback is required.`,
    );
  }
  const before = found.status;
  if (!before.ready || before.stableFingerprint !== t.stable) {
    throw new StudyDefinitiveFailure(
      `Device ${d} cannot roll the session because stable study verification is missing or mismatched.`,
    );
  }
  if (before.session === "")
    throw new StudyDefinitiveFailure(`Device ${d} reports no current session for a V2 rollover.`);
  const order = compareSessions(target, before.session);
  if (order < 0)
    throw new StudyDefinitiveFailure(
      `Device ${d} cannot move recording session backwards from ${before.session} to ${target}.`,
    );
  if (order === 0) {
    report(o, "verified", `Recording session ${target} already matches the device.`);
    return v2Proof(x, t, before, now);
  }

  report(o, "session_rollover", `Changing recording session from ${before.session} to ${target}.`);
  try {
    const reply = await exchange(x, sessionCommand);
    if (reply.kind !== "session_set")
      throw new StudyDefinitiveFailure(`Device ${d} returned ${reply.kind} while session rollover was expected.`);
    if (!reply.ok) throw stageFailure(d, "session rollover", reply.reason);
    if (reply.stableFingerprint !== t.stable || reply.session !== target || reply.generation !== before.generation) {
      throw new StudyDefinitiveFailure(`Device ${d} returned an inconsistent session rollover proof.`);
    }
  } catch (rollError) {
    if (isDefinitiveFailure(rollError)) throw rollError;
    // The outcome is unknown: one readback decides.
    let after: StudyProtocolDetection | null = null;
    try {
      after = await detect(x);
    } catch {
      after = null;
    }
    const s = after?.status;
    if (
      after?.mode === "v2" &&
      s?.kind === "status_v2" &&
      s.session === target &&
      s.stableFingerprint === t.stable &&
      s.generation === before.generation
    ) {
      report(o, "verified", `Device readback confirmed recording session ${target}.`);
      return v2Proof(x, t, s, now);
    }
    throw rollError;
  }

  const after = await detect(x);
  const s = after.status;
  if (after.mode !== "v2" || s?.kind !== "status_v2")
    throw new StudyDefinitiveFailure(
      `Device ${d} does not support V2 session rollover; full legacy readback is required.`,
    );
  if (s.generation !== before.generation)
    throw new StudyDefinitiveFailure(`Device ${d} changed study generation during session rollover.`);
  if (s.stableFingerprint !== t.stable)
    throw new Error(
      `Device ${d} stable study fingerprint mismatch: expected ${t.stable}, observed ${s.stableFingerprint}.`,
    );
  if (s.session !== target)
    throw new Error(
      `Device ${d} committed stable study info but reports session ${s.session || "(none)"}; expected ${target}.`,
    );
  report(o, "verified", `Device readback confirmed recording session ${target}.`);
  return v2Proof(x, t, s, now);
}

// The recheck: reads the device again and gives a fresh proof. The session is not compared; the
// proof records the device's.
export async function verifyStudyDevice(
  o: Omit<StudyRunOptions, "onStateChange" | "shouldCancel">,
): Promise<StudyProvisioningProof> {
  const d = o.deviceId;
  const now = o.now ?? Date.now;
  const t = targetsOf(o.metadata);
  const x: Exchange = {
    deviceId: d,
    send: o.send,
    requestIds: [],
    ...(o.controllerId ? { controllerId: o.controllerId } : {}),
  };
  const found = await detect(x);
  if (found.mode === "legacy") {
    for (const field of STUDY_FIELDS) await legacyReadback(x, field, t.metadata[field]);
    return makeProof(x, t, "legacy", { stable: t.stable, session: t.metadata.session, generation: 0 }, now);
  }
  const s = found.status;
  if (found.mode === "atomic_v1" && s?.kind === "status") {
    if (!s.ready || s.fingerprint !== t.full) {
      throw new Error(
        `Device ${d} atomic v1 fingerprint mismatch: expected ${t.full}, observed ${s.ready ? s.fingerprint : "(none)"}.`,
      );
    }
    return atomicProof(x, t, s.generation, now);
  }
  if (s?.kind !== "status_v2") throw new StudyDefinitiveFailure(`Device ${d} did not return STUDY_STATUS_V2.`);
  if (!s.ready) throw new Error(`Device ${d} reports study metadata not ready.`);
  if (s.session === "") throw new Error(`Device ${d} reports a ready study without a current session.`);
  if (s.stableFingerprint !== t.stable)
    throw new Error(
      `Device ${d} stable study fingerprint mismatch: expected ${t.stable}, observed ${s.stableFingerprint}.`,
    );
  return v2Proof(x, t, s, now);
}

export interface StudyAssignment {
  deviceId: number;
  metadata: StudyMetadata;
}

export interface StudyBatchFailure {
  deviceId: number;
  error: string;
}

export interface StudyBatchOptions {
  assignments: readonly StudyAssignment[];
  send: StudySend;
  transactionIdFactory?: TransactionIdFactory;
  now?: () => number;
  shouldCancel?: () => boolean;
  onStateChange?: (deviceId: number, state: StudyProgressState, detail: string) => void;
}

export async function provisionStudyBatch(
  o: StudyBatchOptions,
): Promise<{ proofs: StudyProvisioningProof[]; failures: StudyBatchFailure[] }> {
  const proofs: StudyProvisioningProof[] = [];
  const failures: StudyBatchFailure[] = [];
  const ordered = [...o.assignments].sort((a, b) => a.deviceId - b.deviceId);
  const draw = o.transactionIdFactory ?? (() => newStudyTransactionId());
  for (const a of ordered) {
    if (o.shouldCancel?.()) break;
    try {
      proofs.push(
        await provisionStudyDevice({
          deviceId: a.deviceId,
          metadata: a.metadata,
          send: o.send,
          transactionId: draw(),
          transactionIdFactory: draw,
          ...(o.now ? { now: o.now } : {}),
          ...(o.shouldCancel ? { shouldCancel: o.shouldCancel } : {}),
          onStateChange: (state, detail) => o.onStateChange?.(a.deviceId, state, detail),
        }),
      );
    } catch (e) {
      failures.push({ deviceId: a.deviceId, error: errorText(e) });
      if (o.shouldCancel?.()) break;
    }
  }
  return { proofs, failures };
}
