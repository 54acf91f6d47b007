// Stage moves, main confirmation and wearer syncs of the board, each a request to the local API;
// the board shows the move once the control status comes back.
import { STAGE_COMMANDS, type ControlStage } from "./board";
import { BOARD_CLIENT, createDeviceRequestChain, idempotencyKey, postControlRequest, randomUuid, type ControlRequestDeps } from "./requests";

export const WEARER_SYNC_QUIET_MS = 320;

export interface WearerView {
  wearerName: string;
  profileImageDataUrl: string;
  queuePosition: number | null;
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

  function wearerBody(deviceId: number, key: string): Record<string, unknown> | null {
    const p = deps.profile(deviceId);
    const name = (p?.wearerName ?? "").trim();
    const photo = (p?.profileImageDataUrl ?? "").trim();
    if (name === "" && photo === "") return null;
    const body: Record<string, unknown> = { wearer_name: name };
    if (photo !== "") body.profile_image_data_url = photo;
    const q = p?.queuePosition;
    if (typeof q === "number" && Number.isFinite(q) && q > 0) body.queue_position = Math.trunc(q);
    body.client = BOARD_CLIENT;
    body.idempotency_key = key;
    return body;
  }

  async function syncWearer(deviceId: number, key: string): Promise<void> {
    const body = wearerBody(deviceId, key);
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
    cancelWearerSync(deviceId);
    const pending = stageKeys.get(deviceId);
    const key = pending && pending.target === target ? pending.key : idempotencyKey(deviceId, `stage-${target}`, uuid);
    const entry = { target, key };
    stageKeys.set(deviceId, entry);
    try {
      await chain.run(deviceId, `stage-${target}`, async () => {
        if (target === "unassigned") {
          await post(`/v1/control/devices/${deviceId}/wearer`, { wearer_name: "", client: BOARD_CLIENT, idempotency_key: `${key}-unassign` });
          deps.clearProfile(deviceId);
          return;
        }
        await syncWearer(deviceId, `${key}-wearer`);
        await post("/v1/control/command", { command: STAGE_COMMANDS[target], device_id: deviceId, client: BOARD_CLIENT, idempotency_key: `${key}-stage` });
      });
    } catch (error) {
      deps.setError(
        target === "unassigned"
          ? `Failed to unassign device ${deviceId}: ${errorText(error)}`
          : `Failed to move device ${deviceId} to ${STAGE_NAMES[target]}: ${errorText(error)}`,
      );
    } finally {
      if (stageKeys.get(deviceId) === entry || stageKeys.get(deviceId)?.key === key) stageKeys.delete(deviceId);
    }
  }

  async function confirmMain(deviceId: number): Promise<void> {
    try {
      await post("/v1/control/command", { command: "confirm_main", device_id: deviceId, client: BOARD_CLIENT });
      deps.confirmLocal(deviceId);
    } catch (error) {
      deps.setError(`Failed to confirm main for device ${deviceId}: ${errorText(error)}`);
    }
  }

  return {
    moveDeviceToStage,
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
