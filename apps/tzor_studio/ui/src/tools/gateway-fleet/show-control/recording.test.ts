import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStudyDeviceModel } from "../study/device-model";
import { rehearsalCoreStatuses } from "../command-lines/rehearsal";
import type { FleetRowView } from "../frame/fleet";
import { runRecordingCommand, realWaitDeps, type RecordingDeps } from "./recording";

const connected = (
  deviceId: number,
  activityState: string,
  flags: number,
  finalizeSeq: number | null = 3,
): FleetRowView => ({
  deviceId,
  status: "Connected",
  activityState,
  flags,
  finalizeSeq,
});

// A fleet whose rows the test changes as time passes; commands answer as rehearsal devices do
// unless a reply is scripted for the device.
function fleet(initial: FleetRowView[], replies: Record<number, string | null> = {}) {
  const rows = new Map(initial.map((r) => [r.deviceId, r]));
  const log: string[] = [];
  const events: unknown[] = [];
  const model = createStudyDeviceModel();
  let owner: number | null = null;
  const deps: RecordingDeps = {
    ...realWaitDeps,
    now: () => Date.now(),
    dispatch: async (command, ids, options) => {
      log.push(`${command}->${ids.join(",")}@${options.waitTimeoutMs}`);
      const statuses = rehearsalCoreStatuses({ commandText: command, deviceIds: ids, nowMs: Date.now(), model });
      const reply = replies[ids[0]];
      if (reply === undefined) return statuses;
      if (reply === null) return statuses.slice(0, 2);
      return statuses.map((s) =>
        s.phase === "result" ? { ...s, message: `core command result from device ${ids[0]}: ok (${reply})` } : s,
      );
    },
    row: (id) => rows.get(id),
    setRawCommand: (t) => log.push(`raw ${t}`),
    leaseOwner: () => owner,
    stopLease: async (id, reason) => {
      log.push(`lease stop ${id}: ${reason}`);
      owner = null;
    },
    mainStageDevice: () => null,
    startLease: async (id) => void log.push(`lease start ${id}`),
    recordSessionEvent: async (event) => void events.push(event),
  };
  return {
    deps,
    log,
    events,
    set: (row: FleetRowView) => rows.set(row.deviceId, row),
    own: (id: number) => (owner = id),
  };
}

describe("recording start and stop", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_700_000_000_000 }));
  afterEach(() => vi.useRealTimers());

  it("start sends r to each device with the recording wait and waits for Recording with healthy storage", async () => {
    const f = fleet([connected(4, "Idle", 4), connected(1, "Idle", 4)]);
    f.deps.mainStageDevice = () => 4;
    const run = runRecordingCommand([4, 1, 4, 0, 2.5], "start", f.deps);
    await vi.advanceTimersByTimeAsync(300);
    f.set(connected(1, "Recording", 5));
    f.set(connected(4, "Recording", 5));
    await vi.advanceTimersByTimeAsync(125);
    expect(await run).toBe("2 devices are Recording with verified study metadata.");
    expect(f.log).toEqual(["raw r", "r->1@1200", "r->4@1200", "lease start 4"]);
  });

  it.each([
    ["ACQ_START_ALREADY_ACTIVE counts as accepted", "ACQ_START_ALREADY_ACTIVE", null],
    ["another answer refuses", "BUSY", "Device 7 did not accept recording start (BUSY)."],
    ["no result refuses", null, "Device 7 did not accept recording start (no correlated result)."],
  ])("%s", async (_name, reply, error) => {
    const f = fleet([connected(7, "Recording", 5)], { 7: reply });
    const run = runRecordingCommand([7], "start", f.deps).then(
      (note) => note,
      (e: Error) => e.message,
    );
    expect(await run).toBe(error ?? "Device 7 is Recording with verified study metadata.");
  });

  it("a device that records without healthy storage fails after 15 s", async () => {
    const f = fleet([connected(7, "Recording", 1)]);
    const run = runRecordingCommand([7], "start", f.deps).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(14_999);
    f.set(connected(7, "Recording", 1));
    await vi.advanceTimersByTimeAsync(1);
    expect(await run).toBe("Timed out waiting for device 7 to enter Recording in Summary V4.");
  });

  it("no valid device refuses before anything is sent", async () => {
    const f = fleet([]);
    await expect(runRecordingCommand([0, -1, 1.5], "start", f.deps)).rejects.toThrow(
      new Error("Choose at least one valid device before sending a command."),
    );
    expect(f.log).toEqual([]);
  });

  it("stop stops the lease first, waits for the durable close and records the audit reminder", async () => {
    const f = fleet([connected(5, "Recording", 5, 8)]);
    f.own(5);
    const run = runRecordingCommand([5], "stop", f.deps);
    await vi.advanceTimersByTimeAsync(250);
    f.set(connected(5, "Finalizing", 36, 8));
    await vi.advanceTimersByTimeAsync(20_000);
    // The device reports the same finalize sequence as before the stop: that counts as closed.
    f.set(connected(5, "Idle", 4, 8));
    await vi.advanceTimersByTimeAsync(125);
    expect(await run).toBe("Device 5 is durably Closed with SD healthy.");
    expect(f.log).toEqual(["raw s", "lease stop 5: Disabling live ECG before recording stop.", "s->5@1200"]);
    expect(f.events).toEqual([
      {
        kind: "marker_storage_audit_required",
        label: "Finalized .kvd marker audit required",
        source: "tzor_studio",
        device_id: 5,
        // The first check after the change, on the 125 ms grid.
        value: { deviceId: 5, finalizedAtMs: 1_700_000_020_375 },
      },
    ]);
  });

  it("a device stuck in Finalizing fails after 45 s and gets no audit reminder", async () => {
    const f = fleet([connected(5, "Recording", 5, 2), connected(6, "Recording", 5, 8)]);
    const run = runRecordingCommand([6, 5], "stop", f.deps).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(100);
    f.set(connected(5, "Idle", 4, 3));
    f.set(connected(6, "Finalizing", 36, 8));
    await vi.advanceTimersByTimeAsync(45_000);
    expect(f.events).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(await run).toBe("Timed out waiting for device 6 to finish durable close with SD healthy.");
    expect(f.events.map((e) => (e as { device_id: number }).device_id)).toEqual([5]);
  });

  it("a device that never begins finalizing fails after 10 s; a finalize sequence behind the baseline is not a close", async () => {
    const f = fleet([connected(5, "Recording", 5, 8)]);
    const run = runRecordingCommand([5], "stop", f.deps).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(100);
    f.set(connected(5, "Idle", 4, 7));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await run).toBe("Timed out waiting for device 5 to enter Finalizing or close.");
  });
});
