// Stage moves, main confirmation and wearer syncs of the board, each a request to the local API;
// the board shows the move once the control status comes back.
import { STAGE_COMMANDS, type ControlStage } from "./board";
import {
  BOARD_CLIENT,
  createDeviceRequestChain,
  idempotencyKey,
  postControlRequest,
  randomUuid,
  type ControlRequestDeps,
} from "./requests";

export const WEARER_SYNC_QUIET_MS = 320;

export interface WearerView {
  wearerName: string;
  profileImageDataUrl: string;
  queuePosition: number | null;
}

// The wearer the runtime holds for a device, as its control state reports it.
export interface HeldWearer {
  wearerName: string;
  profileImageDataUrl?: string;
  queuePosition?: number | null;
  wearerId?: string | null;
}

export interface ShowControlDeps {
  base(): string;
  request: ControlRequestDeps;
  currentStage(deviceId: number): ControlStage;
  profile(deviceId: number): WearerView | undefined;
  clearProfile(deviceId: number): void;
  confirmLocal(deviceId: number): void;
  setError(text: string): void;
  clearError(): void;
  // A move's or confirmation's refusal, shown beside the card's own button too.
  setDeviceError?(deviceId: number, text: string | null): void;
  // The roster participant a wearer name stands for on this device (roster-match.ts).
  participantFor?(deviceId: number, wearerName: string): string | null;
  // The wearer the runtime already holds for the device; a move sends the wearer only when it
  // differs.
  heldWearer?(deviceId: number): HeldWearer | null;
  uuid?: () => string;
}

export const STAGE_NAMES: Record<ControlStage, string> = {
  unassigned: "unassigned",
  preparation: "preparation",
  acclimation: "acclimation",
  active: "active",
  cooldown: "cooldown",
  offboarding: "offboarding",
};

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createShowControl(deps: ShowControlDeps) {
  const chain = createDeviceRequestChain();
  const uuid = deps.uuid ?? randomUuid;
  const stageKeys = new Map<number, { target: ControlStage; key: string }>();
  const syncSeq = new Map<number, number>();
  const timers = new Map<number, ReturnType<typeof setTimeout>>();

  const post = (path: string, body: unknown) => postControlRequest(deps.base(), path, body, deps.request);

  function wearerBody(deviceId: number, key: string, participantId?: string | null): Record<string, unknown> | null {
    const p = deps.profile(deviceId);
    const name = (p?.wearerName ?? "").trim();
    const photo = (p?.profileImageDataUrl ?? "").trim();
    if (name === "" && photo === "") return null;
    const body: Record<string, unknown> = { wearer_name: name };
    if (photo !== "") body.profile_image_data_url = photo;
    const q = p?.queuePosition;
    if (typeof q === "number" && Number.isFinite(q) && q > 0) body.queue_position = Math.trunc(q);
    const participant = participantId ?? deps.participantFor?.(deviceId, name) ?? null;
    if (participant !== null) body.participant_id = participant;
    body.client = BOARD_CLIENT;
    body.idempotency_key = key;
    return body;
  }

  // The runtime already holds this very wearer: sending it again changes nothing.
  function held(deviceId: number, body: Record<string, unknown>): boolean {
    const w = deps.heldWearer?.(deviceId);
    if (!w || w.wearerName.trim() !== body.wearer_name) return false;
    if ((w.queuePosition ?? undefined) !== body.queue_position) return false;
    if (
      body.profile_image_data_url !== undefined &&
      body.profile_image_data_url !== (w.profileImageDataUrl ?? "").trim()
    )
      return false;
    return body.participant_id === undefined || body.participant_id === w.wearerId;
  }

  async function syncWearer(deviceId: number, key: string, participantId?: string | null): Promise<void> {
    const body = wearerBody(deviceId, key, participantId);
    if (body) await post(`/v1/control/devices/${deviceId}/wearer`, body);
  }

  // A newer edit or a move makes a waiting delayed sync moot.
  function cancelWearerSync(deviceId: number) {
    syncSeq.set(deviceId, (syncSeq.get(deviceId) ?? 0) + 1);
    const t = timers.get(deviceId);
    if (t !== undefined) clearTimeout(t);
    timers.delete(deviceId);
  }

  function queueSync(deviceId: number, seq: number) {
    const target = `wearer-sync-${seq}`;
    return chain
      .run(deviceId, target, () => syncWearer(deviceId, idempotencyKey(deviceId, target, uuid)))
      .catch((error) => deps.setError(`Failed to sync wearer for device ${deviceId}: ${errorText(error)}`));
  }

  // After a name edit the sync waits for a quiet moment; a new photo goes at once.
  function scheduleWearerSync(deviceId: number, photoChanged = false) {
    cancelWearerSync(deviceId);
    const seq = syncSeq.get(deviceId) ?? 0;
    if (photoChanged) {
      void queueSync(deviceId, seq);
      return;
    }
    timers.set(
      deviceId,
      setTimeout(() => {
        timers.delete(deviceId);
        if (syncSeq.get(deviceId) === seq) void queueSync(deviceId, seq);
      }, WEARER_SYNC_QUIET_MS),
    );
  }

  async function moveDeviceToStage(deviceId: number, target: ControlStage): Promise<void> {
    if (deps.currentStage(deviceId) === target) return;
    deps.clearError();
    deps.setDeviceError?.(deviceId, null);
    cancelWearerSync(deviceId);
    const pending = stageKeys.get(deviceId);
    const key = pending && pending.target === target ? pending.key : idempotencyKey(deviceId, `stage-${target}`, uuid);
    const entry = { target, key };
    stageKeys.set(deviceId, entry);
    try {
      await chain.run(deviceId, `stage-${target}`, async () => {
        if (target === "unassigned") {
          await post(`/v1/control/devices/${deviceId}/wearer`, {
            wearer_name: "",
            client: BOARD_CLIENT,
            idempotency_key: `${key}-unassign`,
          });
          deps.clearProfile(deviceId);
          return;
        }
        const wearer = wearerBody(deviceId, `${key}-wearer`);
        if (wearer && !held(deviceId, wearer)) await post(`/v1/control/devices/${deviceId}/wearer`, wearer);
        await post("/v1/control/command", {
          command: STAGE_COMMANDS[target],
          device_id: deviceId,
          client: BOARD_CLIENT,
          idempotency_key: `${key}-stage`,
        });
      });
    } catch (error) {
      const text =
        target === "unassigned"
          ? `Failed to unassign device ${deviceId}: ${errorText(error)}`
          : `Failed to move device ${deviceId} to ${STAGE_NAMES[target]}: ${errorText(error)}`;
      deps.setError(text);
      deps.setDeviceError?.(deviceId, text);
    } finally {
      if (stageKeys.get(deviceId) === entry || stageKeys.get(deviceId)?.key === key) stageKeys.delete(deviceId);
    }
  }

  // A roster participant paired with the device elsewhere (the Participants tab) stands on it at
  // once, under its participant id.
  async function placeWearer(deviceId: number, participantId: string): Promise<void> {
    cancelWearerSync(deviceId);
    const target = `wearer-place-${participantId}`;
    deps.setDeviceError?.(deviceId, null);
    try {
      await chain.run(deviceId, target, () =>
        syncWearer(deviceId, idempotencyKey(deviceId, target, uuid), participantId),
      );
    } catch (error) {
      const text = `Failed to sync wearer for device ${deviceId}: ${errorText(error)}`;
      deps.setError(text);
      deps.setDeviceError?.(deviceId, text);
    }
  }

  async function confirmMain(deviceId: number): Promise<void> {
    deps.setDeviceError?.(deviceId, null);
    try {
      await post("/v1/control/command", { command: "confirm_main", device_id: deviceId, client: BOARD_CLIENT });
      deps.confirmLocal(deviceId);
    } catch (error) {
      const text = `Failed to confirm main for device ${deviceId}: ${errorText(error)}`;
      deps.setError(text);
      deps.setDeviceError?.(deviceId, text);
    }
  }

  return {
    moveDeviceToStage,
    placeWearer,
    confirmMain,
    syncWearer,
    scheduleWearerSync,
    cancelWearerSync,
    dispose() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
  };
}

export type ShowControl = ReturnType<typeof createShowControl>;
