import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rehearsalCoreStatuses } from "../command-lines/rehearsal";
import { createStudyDeviceModel } from "../study/device-model";
import type { FleetRowView } from "../frame/fleet";
import { realWaitDeps } from "../show-control/recording";
import {
  createLiveEcgLease,
  leaseViewOf,
  liveEcgRefusal,
  mainStageDevice,
  queryLiveEcgLease,
  type LeaseView,
} from "./lease";

const ready: LeaseView = {
  connected: true,
  recording: true,
  finalizing: false,
  storageHealthy: true,
  capabilityFlags: 8,
  protocolStatusFlags: 0,
  isMainStage: true,
};

describe("lease rules", () => {
  it.each<[string, Partial<LeaseView>, string | null]>([
    ["nothing in the way", {}, null],
    [
      "not connected before anything",
      { connected: false, finalizing: true, recording: false },
      "Device is not connected.",
    ],
    [
      "finalizing before not recording",
      { finalizing: true, recording: false },
      "Live ECG is unavailable while the recording is finalizing.",
    ],
    [
      "not recording before storage",
      { recording: false, storageHealthy: false },
      "Start recording before enabling live ECG.",
    ],
    [
      "storage before the capability frame",
      { storageHealthy: false, capabilityFlags: null },
      "Live ECG requires healthy device storage.",
    ],
    [
      "the capability frame before the bit",
      { capabilityFlags: null, isMainStage: false },
      "Waiting for the device capability frame.",
    ],
    [
      "the support bit before the stage",
      { capabilityFlags: 7, isMainStage: false },
      "This firmware does not advertise live ECG support.",
    ],
    ["not the Main Stage", { isMainStage: false }, "Only the Main Stage device may own the live ECG stream."],
  ])("%s", (_name, patch, refusal) => {
    expect(liveEcgRefusal({ ...ready, ...patch })).toBe(refusal);
  });

  it("reads the device's own lease answer, newest first", () => {
    const model = createStudyDeviceModel();
    const on = rehearsalCoreStatuses({ commandText: "!ESPNOW_LIVE_ECG=300;", deviceIds: [5, 6], nowMs: 10, model });
    expect(queryLiveEcgLease(on, 6)).toEqual({ enabled: true, remainingSec: 300 });
    const off = rehearsalCoreStatuses({ commandText: "!ESPNOW_LIVE_ECG=off;", deviceIds: [5], nowMs: 20, model });
    expect(queryLiveEcgLease([...on, ...off], 5)).toEqual({ enabled: false, remainingSec: 0 });
    expect(() => queryLiveEcgLease(on.slice(0, 2), 5)).toThrow(
      new Error(
        "Device 5 did not return a correlated ESPNOW_LIVE_ECG result. Transport acceptance alone is not enough to confirm the stream.",
      ),
    );
  });

  it("the Main Stage device: the active stage, else in Simple mode the focus, the one selected or the first recording", () => {
    const row = (deviceId: number, recording = true): FleetRowView => ({
      deviceId,
      status: "Connected",
      activityState: recording ? "Recording" : "Idle",
      flags: recording ? 5 : 4,
    });
    const rows = [row(1, false), row(2), row(3)];
    const base = { activeStageDevice: null, simpleMode: true, focused: null, selected: [] as number[], rows };
    expect(mainStageDevice({ ...base, activeStageDevice: 9 })).toBe(9);
    expect(mainStageDevice({ ...base, simpleMode: false })).toBeNull();
    expect(mainStageDevice({ ...base, focused: 3 })).toBe(3);
    expect(mainStageDevice({ ...base, focused: 1, selected: [1] })).toBe(1);
    expect(mainStageDevice({ ...base, selected: [1, 3] })).toBe(3);
    expect(mainStageDevice(base)).toBe(2);
    expect(leaseViewOf({ ...row(2), capabilityFlags: 8, protocolStatusFlags: 16 }, true)).toEqual({
      ...ready,
      protocolStatusFlags: 16,
    });
  });
});

describe("the lease controller", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_123 }));
  afterEach(() => vi.useRealTimers());

  // Devices whose views the test sets; lease commands answer by script per device.
  function setup() {
    const views = new Map<number, LeaseView>();
    const sent: string[] = [];
    const remaining = new Map<number, number>();
    const info: string[] = [];
    const notes: string[] = [];
    const lease = createLiveEcgLease({
      ...realWaitDeps,
      send: async (command, id) => {
        sent.push(`${command}->${id}`);
        const on = command !== "!ESPNOW_LIVE_ECG=off;";
        const reply = on ? `ESPNOW_LIVE_ECG=ON;remaining_sec=${remaining.get(id) ?? 300}` : "ESPNOW_LIVE_ECG=OFF";
        const statuses = rehearsalCoreStatuses({
          commandText: "x",
          deviceIds: [id],
          nowMs: Date.now(),
          model: createStudyDeviceModel(),
        });
        return statuses.map((s) =>
          s.phase === "result" ? { ...s, message: `core command result from device ${id}: ok (${reply})` } : s,
        );
      },
      view: (id) => views.get(id) ?? null,
      deviceIds: () => [...views.keys()],
      dispatchRunning: () => false,
      onChange: () => {},
      onInfo: (t) => info.push(t),
      onCommandNote: (t) => notes.push(t),
    });
    return { lease, views, sent, remaining, info, notes };
  }

  it("start waits for LIVE_ECG_ACTIVE, then owns the lease; a second start joins the first", async () => {
    const { lease, views, sent, info } = setup();
    views.set(5, { ...ready });
    const a = lease.start(5);
    const b = lease.start(5);
    await vi.advanceTimersByTimeAsync(500);
    views.set(5, { ...ready, protocolStatusFlags: 16 });
    await vi.advanceTimersByTimeAsync(125);
    await Promise.all([a, b]);
    expect(sent).toEqual(["!ESPNOW_LIVE_ECG=300;->5"]);
    expect([lease.owner(), lease.entry(5).state, info]).toEqual([
      5,
      "live",
      ["Live ECG lease enabled on Main Stage device 5 for 300 seconds."],
    ]);
  });

  it("a start without protocol confirmation fails after 6 s", async () => {
    const { lease, views } = setup();
    views.set(5, { ...ready });
    const run = lease.start(5).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(await run).toBe("Timed out waiting for device 5 to report LIVE_ECG_ACTIVE.");
    expect(lease.owner()).toBeNull();
  });

  it("a new Main Stage device takes the lease after the old one is stopped", async () => {
    const { lease, views, sent } = setup();
    views.set(5, { ...ready, protocolStatusFlags: 16 });
    views.set(6, { ...ready, isMainStage: false });
    await lease.start(5);
    expect(lease.owner()).toBe(5);
    views.set(5, { ...ready, isMainStage: false, protocolStatusFlags: 0 });
    views.set(6, { ...ready, protocolStatusFlags: 16 });
    await lease.start(6);
    expect(sent).toEqual(["!ESPNOW_LIVE_ECG=300;->5", "!ESPNOW_LIVE_ECG=off;->5", "!ESPNOW_LIVE_ECG=300;->6"]);
    expect([lease.owner(), lease.entry(5).state]).toEqual([6, "off"]);
  });

  it.each([
    [
      "renews a lease with 45 s left",
      45,
      ["!ESPNOW_LIVE_ECG;->5", "!ESPNOW_LIVE_ECG=300;->5"],
      "Live ECG lease renewed.",
    ],
    [
      "only checks one with 120 s left",
      120,
      ["!ESPNOW_LIVE_ECG;->5"],
      "Live ECG lease and protocol status are healthy.",
    ],
  ])("maintenance %s", async (_name, left, commands, message) => {
    const { lease, views, sent, remaining } = setup();
    views.set(5, { ...ready, protocolStatusFlags: 16 });
    await lease.start(5);
    sent.length = 0;
    remaining.set(5, left);
    const done = lease.maintain();
    remaining.set(5, 300);
    await done;
    expect(sent).toEqual(commands);
    expect(lease.entry(5).message).toBe(message);
  });

  it("an owner that stops recording loses the lease; one that disconnects is an error", async () => {
    const { lease, views } = setup();
    views.set(5, { ...ready, protocolStatusFlags: 16 });
    await lease.start(5);
    views.set(5, { ...ready, recording: false });
    lease.onFleetUpdate();
    expect([lease.owner(), lease.entry(5)]).toEqual([
      null,
      { state: "off", remainingSec: 300, message: "Recording or storage state revoked the live ECG lease." },
    ]);
    views.set(5, { ...ready, protocolStatusFlags: 16 });
    await lease.start(5);
    views.set(5, { ...ready, connected: false });
    lease.onFleetUpdate();
    expect(lease.entry(5).message).toBe("Device connection was lost; the live ECG lease can no longer be confirmed.");
  });

  it("automatic start tries the Main Stage candidate once; a device without its capability frame is unavailable", async () => {
    const { lease, views, sent, notes } = setup();
    views.set(3, { ...ready, capabilityFlags: null });
    lease.autoStartTick();
    expect(sent).toEqual([]);
    expect(lease.rowState(3)).toEqual({
      state: "unavailable",
      remainingSec: null,
      message: "Waiting for the device capability frame.",
    });
    views.set(4, { ...ready });
    lease.autoStartTick();
    lease.autoStartTick();
    await vi.advanceTimersByTimeAsync(6_000);
    lease.autoStartTick();
    expect(sent).toEqual(["!ESPNOW_LIVE_ECG=300;->4"]);
    expect(notes).toEqual([
      "Automatic Main Stage live ECG start failed: Timed out waiting for device 4 to report LIVE_ECG_ACTIVE.",
    ]);
  });
});
