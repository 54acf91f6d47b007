// The tool's one lane for core commands: the gateway through the back end, or in mock mode the
// rehearsal gateway in the page.
import {
  composeCoreCommandLine,
  coreCommandWaitTimeout,
  networkControllerId,
  REHEARSAL_CONTROLLER_ID,
  type CoreTargetMode,
} from "../command-lines/lines";
import { rehearsalCoreStatuses } from "../command-lines/rehearsal";
import {
  annotateClientTiming,
  parseCoreCommandStatuses,
  parseGatewayConfigReplies,
  type CoreCommandStatus,
  type GatewayConfigReply,
} from "../command-lines/statuses";
import type { StudyDeviceModel } from "../study/device-model";

export interface DispatchOptions {
  waitTimeoutMs?: number;
  batchAll?: boolean;
  requireTerminalResults?: boolean;
  controllerId?: string | null;
}

export interface DispatchState {
  running: boolean;
  statuses: CoreCommandStatus[];
  expectedTargets: number[];
  note: string | null;
}

export interface DispatchDeps {
  mock(): boolean;
  // The console's targets, mode and group, used when a dispatch names no devices.
  consoleTargets(): number[];
  consoleMode(): CoreTargetMode;
  consoleGroup(): number | null;
  selection(): number[];
  sendGatewayCommand(
    line: string,
    options: { waitTimeoutMs: number; expectedDeviceIds: number[]; gatewayIpv4: string | null },
  ): Promise<{ statuses: unknown[]; responses: unknown[] }>;
  // Forces the gateway's selected-device routing to these ids before a send.
  syncRouting(ids: number[]): Promise<void>;
  onConfigReplies(replies: GatewayConfigReply[]): void;
  onState(state: DispatchState): void;
  now(): number;
  model?: StudyDeviceModel;
}

const UNLOCK = "!STUDYLEADER_UNLOCK=";

// The Study Leader password never shows where the page writes a command text.
export function redactCommandText(text: string): string {
  const upper = text.toUpperCase();
  const at = upper.indexOf(UNLOCK);
  if (at < 0) return text;
  const end = text.indexOf(";", at + UNLOCK.length);
  const rest = end < 0 ? "" : redactCommandText(text.slice(end + 1));
  return `${text.slice(0, at)}${UNLOCK}<redacted>;${rest}`;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createCoreDispatch(deps: DispatchDeps) {
  let state: DispatchState = { running: false, statuses: [], expectedTargets: [], note: null };
  const publish = (patch: Partial<DispatchState>) => {
    state = { ...state, ...patch };
    deps.onState(state);
  };

  async function dispatchCoreCommand(
    commandText: string,
    deviceIds: number[] | null,
    options: DispatchOptions = {},
  ): Promise<CoreCommandStatus[]> {
    publish({ running: true, note: null, statuses: [] });
    try {
      const targets = deviceIds ?? deps.consoleTargets();
      const waitTimeoutMs = options.waitTimeoutMs ?? coreCommandWaitTimeout("standard");
      publish({ expectedTargets: [...targets] });
      const controller = options.controllerId ?? null;

      if (deps.mock()) {
        if (controller !== null && controller !== REHEARSAL_CONTROLLER_ID) {
          throw new Error(
            `CONTROLLER_MISMATCH: expected ${controller}, active controller is ${REHEARSAL_CONTROLLER_ID}.`,
          );
        }
        const single = deviceIds !== null || options.requireTerminalResults === true;
        const statuses = rehearsalCoreStatuses({
          commandText,
          deviceIds: targets,
          mode: single ? "single" : deps.consoleMode(),
          groupId: deps.consoleGroup() ?? 0,
          nowMs: deps.now(),
          model: deps.model,
        });
        publish({ statuses });
        return statuses;
      }

      const gatewayIpv4 = controller !== null ? networkControllerId(controller) : null;
      // Every line is checked before anything reaches the gateway, the routing included.
      const sends =
        options.batchAll === true && targets.length > 1
          ? [{ line: composeCoreCommandLine({ commandText, targetMode: "all" }), expected: [...targets] }]
          : targets.map((id) => ({
              line: composeCoreCommandLine({ commandText, targetMode: "single", targetDeviceId: id }),
              expected: [id],
            }));
      if (targets.length > 0) await deps.syncRouting([...new Set([...deps.selection(), ...targets])]);
      const collected: CoreCommandStatus[] = [];
      for (const send of sends) {
        const started = deps.now();
        const answer = await deps.sendGatewayCommand(send.line, {
          waitTimeoutMs,
          expectedDeviceIds: send.expected,
          gatewayIpv4,
        });
        const ended = deps.now();
        const replies = parseGatewayConfigReplies(answer.responses);
        if (replies.length > 0) deps.onConfigReplies(replies);
        collected.push(
          ...annotateClientTiming(parseCoreCommandStatuses(answer.statuses), started, ended, waitTimeoutMs),
        );
        publish({ statuses: [...collected] });
      }
      return collected;
    } catch (error) {
      publish({ note: redactCommandText(errorText(error)) });
      throw error;
    } finally {
      publish({ running: false });
    }
  }

  return {
    dispatchCoreCommand,
    // The single-device sender of the study panels: the study wait, terminal results demanded.
    sendStudyCommand: (input: { deviceId: number; commandText: string; controllerId?: string | null }) =>
      dispatchCoreCommand(input.commandText, [input.deviceId], {
        waitTimeoutMs: coreCommandWaitTimeout("study"),
        batchAll: false,
        requireTerminalResults: true,
        controllerId: input.controllerId ?? null,
      }),
    state: () => state,
    setNote: (note: string | null) => publish({ note: note === null ? null : redactCommandText(note) }),
  };
}

export type CoreDispatch = ReturnType<typeof createCoreDispatch>;

// "ack <a>/<n> · result <r>/<n>" over the distinct devices that acknowledged and answered.
export function deliveryBadge(statuses: readonly CoreCommandStatus[], expected: readonly number[]): string | null {
  if (expected.length === 0) return null;
  const devicesIn = (phase: string) =>
    new Set(
      statuses
        .filter((s) => s.phase === phase)
        .map((s) => (s.sourceDeviceId && s.sourceDeviceId > 0 ? s.sourceDeviceId : s.targetDeviceId)),
    ).size;
  return `ack ${devicesIn("ack")}/${expected.length} · result ${devicesIn("result")}/${expected.length}`;
}

// "r" and "s" (any case, blanks around) run the recording command; anything else goes as it is.
export function rawRecordingAction(text: string): "start" | "stop" | null {
  const t = text.trim().toLowerCase();
  return t === "r" ? "start" : t === "s" ? "stop" : null;
}
