// The Study Leader lock of one device, read and changed through the study sender.
import { attributeCoreStatuses, coreResultPayload } from "../command-lines/statuses";
import { studyCommands, type StudySend } from "./protocol";
import { parseStudyReply, type StudyLeaderReading } from "./replies";

async function leaderExchange(send: StudySend, deviceId: number, commandText: string): Promise<StudyLeaderReading> {
  const statuses = await send({ deviceId, commandText, requireTerminalResult: true });
  let terminal;
  try {
    terminal = attributeCoreStatuses(statuses, deviceId).terminal;
  } catch {
    terminal = undefined;
  }
  if (!terminal || terminal.phase !== "result") throw new Error(`Device ${deviceId} did not return a terminal result.`);
  const payload = coreResultPayload(terminal.message);
  if (payload === null) throw new Error(`Device ${deviceId} returned an empty command result.`);
  const reply = parseStudyReply(payload);
  if (reply.kind !== "study_leader") throw new Error(`Device ${deviceId} returned malformed Study Leader state.`);
  return reply.state;
}

export const readLeaderState = (send: StudySend, deviceId: number) =>
  leaderExchange(send, deviceId, studyCommands.leaderState);

// The password is used for this one command and never kept.
export async function unlockLeader(send: StudySend, deviceId: number, password: string): Promise<void> {
  const state = await leaderExchange(send, deviceId, studyCommands.leaderUnlock(password));
  if (state !== "unlocked") throw new Error(`Device ${deviceId} did not confirm Study Leader unlocked.`);
}

export async function relockLeader(send: StudySend, deviceId: number): Promise<void> {
  const state = await leaderExchange(send, deviceId, studyCommands.leaderLock);
  if (state !== "locked") throw new Error(`Device ${deviceId} did not confirm Study Leader relock.`);
}
