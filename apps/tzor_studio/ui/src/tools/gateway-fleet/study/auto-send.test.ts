import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createAutoSender,
  isTemporaryStudyFailure,
  type AutoRow,
  type AutoSendMessage,
  type AutoSendOutcome,
} from "./auto-send";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const TIMEOUT = "Device 7 command ended in timeout: core command to device 7 timed out";
const MISMATCH = "Device 8 stable study fingerprint mismatch: expected 00555f86, observed 12345678.";

describe("temporary failure texts", () => {
  it.each([
    [TIMEOUT, true],
    ["request timed out", true],
    ["Gateway temporarily unavailable", true],
    ["Network is unreachable", true],
    ["transport closed", true],
    ["socket disconnected", true],
    ["connection was reset by peer", true],
    ["Connection LOST", true],
    ["gateway busy, try later", true],
    ["no response from gateway", true],
    ["Device 7 reports study metadata not ready.", true],
    ["database is locked", true],
    ["database table busy", true],
    ["SQLITE_BUSY", true],
    ["no controller for route", true],
    // Whole words only.
    ["timeouts exceeded", false],
    ["networking disabled", false],
    ["transported", false],
    // The never-temporary phrases win over any temporary one.
    ["fingerprint mismatch after timeout", false],
    ["Study Info changed while provisioning; refresh and retry", false],
    ["Study Leader is locked. Unlock it, then send again.", false],
    ["participant P001 is no longer assigned to device 7; refresh and retry", false],
    ["Invalid study metadata. distance: x", false],
    ["participant electrode distance missing (network)", false],
    ["Verified device readback but could not persist the proof: database is locked", false],
    ["Device 7 returned an inconsistent session rollover proof. (timeout)", false],
    ["connection closed", true],
    // Temporary inside the run, but no phrase of this list: manual review at once.
    ["Device 7 did not return a terminal command result.", false],
    [
      `Device 7 controller discovery failed: NO_CONTROLLER. Controller ownership cannot fail over; Start remains disabled.`,
      false,
    ],
  ])("%s: %s", (text, temporary) => {
    expect(isTemporaryStudyFailure(text)).toBe(temporary);
  });
});

function row(deviceId: number, patch: Partial<AutoRow> = {}): AutoRow {
  return { key: `k${deviceId}`, deviceId, sendable: true, retryable: true, fresh: true, ...patch };
}

function harness(answer: (rows: AutoRow[], call: number) => AutoSendOutcome | Promise<AutoSendOutcome>) {
  const calls: { at: number; keys: string[] }[] = [];
  const messages: (AutoSendMessage | null)[] = [];
  const t0 = Date.now();
  const sender = createAutoSender({
    send: async (rows) => {
      calls.push({ at: Date.now() - t0, keys: rows.map((r) => r.key) });
      return answer(rows, calls.length);
    },
    onMessage: (m) => messages.push(m),
  });
  return { sender, calls, messages, last: () => messages.at(-1) };
}

const failing =
  (text: string) =>
  (rows: AutoRow[]): AutoSendOutcome => ({ kind: "done", failures: new Map(rows.map((r) => [r.key, text])) });
const ok = (): AutoSendOutcome => ({ kind: "done", failures: new Map() });
const on = (rows: AutoRow[]) => ({ rows, automatic: true, loaded: true, busy: false });

describe("automatic send", () => {
  it("retries a temporary failure after 5 s, again after 15 s, then asks for manual review", async () => {
    const h = harness(failing(TIMEOUT));
    h.sender.update(on([row(7)]));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last()).toEqual({
      text: `Temporary gateway or transport failure. Studio will retry 1 device(s) in 5s; automatic attempts are capped at 3. Last error: ${TIMEOUT}`,
      isError: false,
    });
    await vi.advanceTimersByTimeAsync(4999);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.map((c) => c.at)).toEqual([0, 5000]);
    expect(h.last()?.text).toContain("in 15s;");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.calls.map((c) => c.at)).toEqual([0, 5000, 20_000]);
    expect(h.last()).toEqual({
      text: `Automatic retry stopped for 1 device(s). Use Send ready & verify after resolving: ${TIMEOUT}`,
      isError: true,
    });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.calls).toHaveLength(3);
  });

  it("sends a failure that is not temporary to manual review at once, beside the retried ones", async () => {
    const h = harness((rows) => ({
      kind: "done",
      failures: new Map(rows.map((r) => [r.key, r.deviceId === 7 ? TIMEOUT : MISMATCH])),
    }));
    h.sender.update(on([row(8), row(7)]));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls[0].keys).toEqual(["k7", "k8"]);
    expect(h.last()?.text).toBe(
      `Temporary gateway or transport failure. Studio will retry 1 device(s) in 5s; automatic attempts are capped at 3. 1 device(s) require manual review. Last error: ${TIMEOUT}`,
    );
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.calls[1].keys).toEqual(["k7"]);
  });

  it("tries again one second later when another send holds the scope", async () => {
    const h = harness((_rows, call) => (call === 1 ? { kind: "not_claimed" } : ok()));
    h.sender.update(on([row(7)]));
    await vi.advanceTimersByTimeAsync(999);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.map((c) => c.at)).toEqual([0, 1000]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls).toHaveLength(2);
  });

  it("sends each key once, a changed key again, and every ready row once more after off and on", async () => {
    const h = harness(ok);
    h.sender.update(on([row(7)]));
    await vi.advanceTimersByTimeAsync(0);
    h.sender.update(on([row(7)]));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toHaveLength(1);
    h.sender.update(on([row(7, { key: "k7-session-2" })]));
    await vi.advanceTimersByTimeAsync(0);
    h.sender.update({ ...on([row(7, { key: "k7-session-2" })]), automatic: false });
    h.sender.update(on([row(7, { key: "k7-session-2" })]));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.map((c) => c.keys)).toEqual([["k7"], ["k7-session-2"], ["k7-session-2"]]);
  });

  it("waits for loaded data and a free scope, and never sends rows that are not fresh", async () => {
    const h = harness(ok);
    h.sender.update({ ...on([row(7)]), loaded: false });
    h.sender.update({ ...on([row(7)]), busy: true });
    h.sender.update({ ...on([row(7)]), automatic: false });
    h.sender.update(on([row(7, { fresh: false }), row(8, { fresh: false, sendable: false })]));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.calls).toEqual([]);
  });

  it("drops the retries of a cancelled send and of rows no longer sendable", async () => {
    const h = harness((_rows, call) => (call === 1 ? failing(TIMEOUT)(_rows) : { kind: "cancelled" }));
    h.sender.update(on([row(7), row(8)]));
    await vi.advanceTimersByTimeAsync(0);
    h.sender.update(on([row(7), row(8, { retryable: false, sendable: false })]));
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.calls.map((c) => c.keys)).toEqual([["k7", "k8"], ["k7"]]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls).toHaveLength(2);
  });

  it("keeps a single wake-up timer however often it runs", async () => {
    const h = harness(failing(TIMEOUT));
    h.sender.update(on([row(7)]));
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) h.sender.update(on([row(7)]));
    expect(vi.getTimerCount()).toBe(1);
    h.sender.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});
