import { describe, expect, it, vi } from "vitest";
import { COORD_STATUS } from "../../test/coordinator-answers";
import {
  advance,
  advanceName,
  applyPendingMove,
  applySnapshot,
  batteryWidth,
  cardId,
  cardsOf,
  confirmMain,
  EMPTY_BOARD,
  expirePending,
  filterCards,
  lastSeenAge,
  livenessOf,
  moveParticipant,
  notSeen,
  optimisticAssign,
  placeCards,
  questionnaireBadge,
  restoreAssignment,
  signalLevel,
  type BoardState,
  type Card,
  type MoveContext,
  type SnapshotEntryInput,
} from "./board-model";
import { ApiError, type ControlClient } from "./control-client";
import { CoordStatus, type CoordDevice } from "./schemas";
import { createStores, handleControl, handleSnapshot } from "./stores";

const entry = (over: Partial<SnapshotEntryInput>): SnapshotEntryInput => ({
  stage: "preparation",
  wearerName: "Ann",
  participantId: "PP-1",
  participantUid: null,
  operatorId: null,
  mainConfirmedMs: null,
  studyId: null,
  ...over,
});

function boardWith(...items: [number, Partial<SnapshotEntryInput>][]): BoardState {
  return applySnapshot(
    EMPTY_BOARD,
    items.map(([id, e]) => [id, entry(e)]),
  );
}

describe("model operations", () => {
  it("a pending move masks the old stage until a snapshot reports the target, then goes", () => {
    let b = boardWith([7, {}]);
    b = applyPendingMove(b, 7, {
      fromStage: "preparation",
      toStage: "active",
      idempotencyKey: "k",
      startedAt: 0,
      acked: false,
    });
    expect(b.entries.get(7)?.stage).toBe("active");
    b = applySnapshot(b, [[7, entry({ stage: "preparation" })]]);
    expect([b.entries.get(7)?.stage, b.pending.has(7)]).toEqual(["active", true]);
    b = applySnapshot(b, [[7, entry({ stage: "active" })]]);
    expect([b.entries.get(7)?.stage, b.pending.has(7)]).toEqual(["active", false]);
  });

  it("a snapshot of a third stage shows that stage while the move waits", () => {
    let b = applyPendingMove(boardWith([7, {}]), 7, {
      fromStage: "preparation",
      toStage: "active",
      idempotencyKey: "k",
      startedAt: 0,
      acked: false,
    });
    b = applySnapshot(b, [[7, entry({ stage: "cooldown" })]]);
    expect([b.entries.get(7)?.stage, b.pending.has(7)]).toEqual(["cooldown", true]);
  });

  it("keeps the study id when a snapshot has none, and keeps unchanged entries as they were", () => {
    const b = boardWith([7, { studyId: "PP-7" }]);
    const same = applySnapshot(b, [[7, entry({ studyId: "PP-7" })]]);
    expect(same).toBe(b);
    const later = applySnapshot(b, [[7, entry({ studyId: null, wearerName: "Bo" })]]);
    expect(later.entries.get(7)).toMatchObject({ studyId: "PP-7", wearerName: "Bo" });
  });

  it("drops moves pending longer than 1.5 s", () => {
    const b = applyPendingMove(boardWith([7, {}]), 7, {
      fromStage: "preparation",
      toStage: "active",
      idempotencyKey: "k",
      startedAt: 1000,
      acked: false,
    });
    expect(expirePending(b, 2500)).toBe(b);
    expect(expirePending(b, 2501).pending.has(7)).toBe(false);
  });

  it("an optimistic assignment creates an Intake entry, drops a pending move, and is put back on refusal", () => {
    let b = applyPendingMove(boardWith([3, {}]), 3, {
      fromStage: "preparation",
      toStage: "active",
      idempotencyKey: "k",
      startedAt: 0,
      acked: false,
    });
    const before = b.entries.get(3);
    b = optimisticAssign(b, 3, "Cy", null, "op-1");
    expect([b.entries.get(3)?.wearerName, b.pending.has(3)]).toEqual(["Cy", false]);
    expect(restoreAssignment(b, 3, before).entries.get(3)).toMatchObject({
      wearerName: "Ann",
      participantId: "PP-1",
      operatorId: null,
    });
    const fresh = optimisticAssign(EMPTY_BOARD, 9, "Di", null, null);
    expect(fresh.entries.get(9)).toMatchObject({ stage: "preparation", wearerName: "Di" });
    expect(restoreAssignment(fresh, 9, undefined).entries.has(9)).toBe(false);
  });
});

describe("hand-off from a snapshot", () => {
  it("participant entries come first, devices without one follow with their phase status; answers reach the store", () => {
    const stores = createStores();
    const doc = CoordStatus.parse(COORD_STATUS);
    expect(handleSnapshot(stores, doc, 5)).toBe(false);
    const board = stores.board.getState();
    expect(
      Array.from(board.entries.entries()).map(([id, e]) => [id, e.stage, e.wearerName, e.participantId, e.studyId]),
    ).toEqual([
      [30, "anticipation", "Ann", "PP-30", "PP-30"],
      [7, "preparation", "", null, null],
      [8, "preparation", "", null, null],
      [9, "preparation", "", null, null],
    ]);
    expect(stores.questionnaires.getState().answers.get(30)).toEqual({ q0: { intake_nickname: "Annie" } });
    expect(stores.questionnaires.getState().progress.get(30)).toEqual({ q0: "in_progress" });
    expect(stores.devices.getState().hydratedAt).toBe(5);
  });

  it("asks for the fallback list only when the snapshot has no devices and no participants", () => {
    const stores = createStores();
    expect(
      handleSnapshot(stores, CoordStatus.parse({ ...COORD_STATUS, devices: [], control: { participants: [] } }), 1),
    ).toBe(true);
    expect(handleSnapshot(stores, CoordStatus.parse({ ...COORD_STATUS, devices: [] }), 1)).toBe(false);
  });

  it("a questionnaire control event updates that device's answers; other events change nothing", () => {
    const stores = createStores();
    const event = (command: string, device: number | null, questionnaire: unknown) =>
      ({
        kind: "ingress.control",
        command,
        device_id: device,
        source: "x",
        ts_ms: 1,
        value: {
          participant: {
            device_id: device,
            questionnaire,
            questionnaire_progress: { q1: { status: "completed" }, q2: { status: "weird" } },
          },
        },
      }) as never;
    handleControl(stores, event("questionnaire", 4, { q1: { a: 1 }, loose: "x", "": 1 }));
    handleControl(stores, event("assign_wearer", 5, { q1: { a: 1 } }));
    handleControl(stores, event("questionnaire", null, { q1: { a: 1 } }));
    const s = stores.questionnaires.getState();
    expect(Array.from(s.answers.keys())).toEqual([4]);
    expect(s.answers.get(4)).toEqual({ q1: { a: 1 }, q0: { loose: "x" } });
    expect(s.progress.get(4)).toEqual({ q1: "completed" });
  });
});

describe("cards", () => {
  const device = (id: number, over: Partial<CoordDevice>): CoordDevice => ({
    ...CoordStatus.parse(COORD_STATUS).devices[0],
    device_id: id,
    ...over,
  });

  it("are ordered by device id and placed by name and participant id", () => {
    const b = boardWith(
      [12, { stage: "active" }],
      [3, { stage: "active" }],
      [7, { stage: "active" }],
      [5, { participantId: null }],
      [6, { wearerName: "", stage: "cooldown" }],
    );
    const { columns, unassigned } = placeCards(cardsOf(b, new Map()));
    expect(columns.active.map((c) => c.deviceId)).toEqual([3, 7, 12]);
    expect(unassigned.map((c) => c.deviceId)).toEqual([5, 6]);
    expect(columns.cooldown).toEqual([]);
  });

  it("read the device record: battery, recording, last seen from the recording status first", () => {
    const b = boardWith([7, {}], [8, {}]);
    const devices = new Map([
      [
        7,
        device(7, {
          battery: 42,
          recording_status: { status: "online", acquiring: true, stale: false, last_seen_ms: 900 },
          last_seen_ms: 100,
          rssi_dbm: -65,
          hr_bpm: 70,
        }),
      ],
    ]);
    const [seven, eight] = cardsOf(b, devices);
    expect(seven).toMatchObject({ battery: 42, recording: true, lastSeen: 900, rssiDbm: -65, hrBpm: 70 });
    expect(eight).toMatchObject({ battery: null, recording: false, lastSeen: null, hrBpm: null });
  });

  it.each([
    [null, "offline"],
    [0, "offline"],
    [100_000 - 30_001, "offline"],
    [100_000 - 30_000, "stale"],
    [100_000 - 5001, "stale"],
    [100_000 - 5000, "online"],
  ])("last seen %s is %s", (seen, liveness) => {
    expect(livenessOf(seen, 100_000)).toBe(liveness);
  });

  it.each([
    [null, -1],
    [-40, 4],
    [-50, 4],
    [-55, 3],
    [-70, 2],
    [-80, 1],
    [-81, 0],
  ])("rssi %s is level %d", (rssi, level) => {
    expect(signalLevel(rssi)).toBe(level);
  });

  it("filters: Mine keeps cards without holder or held by me; Stale keeps the unseen and the old", () => {
    const cards = [
      { deviceId: 1, operatorId: null, lastSeen: null },
      { deviceId: 2, operatorId: "me", lastSeen: 96_000 },
      { deviceId: 3, operatorId: "other", lastSeen: 94_000 },
    ] as Card[];
    const ids = (list: Card[]) => list.map((c) => c.deviceId);
    expect(ids(filterCards(cards, "all", "me", 100_000))).toEqual([1, 2, 3]);
    expect(ids(filterCards(cards, "mine", "me", 100_000))).toEqual([1, 2]);
    expect(ids(filterCards(cards, "mine", "", 100_000))).toEqual([1, 2, 3]);
    expect(ids(filterCards(cards, "stale", "me", 100_000))).toEqual([1, 3]);
  });

  it("names ids, battery steps, ages, the not-seen list and the advance buttons", () => {
    expect([cardId(7), cardId(1234)]).toEqual(["TZOR-007", "TZOR-1234"]);
    expect([batteryWidth(null), batteryWidth(50), batteryWidth(90), batteryWidth(100)]).toEqual([0, 0.5, 0.875, 1]);
    expect([
      lastSeenAge(null, 10),
      lastSeenAge(20, 10),
      lastSeenAge(0, 10),
      lastSeenAge(1000, 43_000),
      lastSeenAge(0 + 1, 7 * 60_000),
      lastSeenAge(1, 2 * 3_600_000 + 5),
    ]).toEqual(["—", "—", "—", "42s ago", "6m ago", "2h ago"]);
    const cards = [
      { deviceId: 1, lastSeen: 100_000 - 14_999 },
      { deviceId: 2, lastSeen: 100_000 - 90_000 },
      { deviceId: 3, lastSeen: 100_000 - 15_000 },
      { deviceId: 4, lastSeen: 0 },
    ] as Card[];
    expect(notSeen(cards, 100_000).map((n) => n.text)).toEqual(["device #2 · 2m ago", "device #3 · 15s ago"]);
    expect(
      (["preparation", "anticipation", "active", "cooldown", "offboarding"] as const).map((s) => advanceName(s, 7)),
    ).toEqual([
      "Begin device 7 to anticipation stage",
      "Start device 7 to active stage",
      "Confirm device 7 to cooldown stage",
      "Cooldown device 7 to offboarding stage",
      null,
    ]);
  });

  it.each([
    [
      { state: "in_progress", slot: "q1", answered_question_ids: ["a", "b", "c"], ts_ms: 0 },
      "accent",
      "Q1 3 answered",
      "in_progress · 1970-01-01T00:00:00.000Z",
    ],
    [{ state: "submitted", slot: "q2", ts_ms: 0 }, "online", "Q2 submitted", "submitted · 1970-01-01T00:00:00.000Z"],
    [
      { state: "failed", slot: "q0", error: { code: "E1", message: "boom" }, ts_ms: 0 },
      "error",
      "Q0 failed",
      "E1: boom (1970-01-01T00:00:00.000Z)",
    ],
  ] as const)("questionnaire badge %j", (status, tone, text, title) => {
    expect(questionnaireBadge(status as never)).toEqual({ tone, text, title });
  });
});

describe("moves", () => {
  function ctx(board: BoardState, client: Partial<ControlClient> | null) {
    let state = board;
    const toasts: [string, string][] = [];
    const c: MoveContext = {
      get: () => state,
      set: (s) => void (state = s),
      client: client as ControlClient | null,
      now: () => 1000,
      uuid: () => "key-1",
      toast: { error: (t) => toasts.push(["error", t]), warning: (t) => toasts.push(["warning", t]) },
    };
    return { c, toasts, state: () => state };
  }

  it("a drag shows the target at once and sends the move with the pending key", async () => {
    const moveStage = vi.fn(async () => ({ ok: true, command: "move_active", device_id: 7 }));
    const h = ctx(boardWith([7, {}]), { moveStage });
    const sent = moveParticipant(h.c, 7, "active", "move");
    expect(h.state().entries.get(7)?.stage).toBe("active");
    expect(h.state().pending.get(7)).toMatchObject({
      fromStage: "preparation",
      toStage: "active",
      idempotencyKey: "key-1",
      acked: false,
    });
    await sent;
    expect(moveStage).toHaveBeenCalledWith(7, "active", "key-1");
  });

  it.each<[string, "move" | "advance", unknown, [string, string]]>([
    [
      "a refused drag",
      "move",
      new ApiError(409, null, "HTTP 409 on /v1/control/command"),
      ["error", "Could not move Ann: HTTP 409 on /v1/control/command."],
    ],
    [
      "a drag failing otherwise",
      "move",
      new TypeError("bad"),
      ["warning", "Could not move Ann: unexpected error (bad). Reverted."],
    ],
    [
      "a refused advance",
      "advance",
      new ApiError(0, null, "network error: down"),
      ["error", "Could not advance Ann: network error: down."],
    ],
    [
      "an advance failing without a message",
      "advance",
      new Error(""),
      ["warning", "Could not advance Ann: unexpected error (unknown). Reverted."],
    ],
  ])("%s puts the card back and says so", async (_, kind, error, toast) => {
    const h = ctx(boardWith([7, {}]), { moveStage: vi.fn(async () => Promise.reject(error)) });
    await moveParticipant(h.c, 7, "active", kind);
    expect([h.state().entries.get(7)?.stage, h.state().pending.has(7)]).toEqual(["preparation", false]);
    expect(h.toasts).toEqual([toast]);
  });

  it.each<[string, "move" | "advance", string]>([
    ["drag", "move", "Backend not ready — move not sent."],
    ["advance", "advance", "Backend not ready — advance not sent."],
  ])("without a client a %s is not sent and changes nothing", async (_, kind, text) => {
    const board = boardWith([7, {}]);
    const h = ctx(board, null);
    await moveParticipant(h.c, 7, "active", kind);
    expect(h.state()).toBe(board);
    expect(h.toasts).toEqual([["error", text]]);
  });

  it("the advance button without a client, in any stage, changes nothing", async () => {
    for (const stage of ["preparation", "active"] as const) {
      const board = boardWith([7, { stage }]);
      const h = ctx(board, null);
      await advance(h.c, 7);
      expect(h.state()).toBe(board);
      expect(h.toasts).toEqual([["error", "Backend not ready — advance not sent."]]);
    }
  });

  it("nothing is sent for the same stage, a missing entry or a move already pending", async () => {
    const moveStage = vi.fn(async () => ({ ok: true, command: "x", device_id: 7 }));
    const pending = applyPendingMove(boardWith([7, {}]), 7, {
      fromStage: "preparation",
      toStage: "anticipation",
      idempotencyKey: "k",
      startedAt: 0,
      acked: false,
    });
    for (const [board, device, target] of [
      [boardWith([7, { stage: "active" }]), 7, "active"],
      [boardWith([7, {}]), 8, "active"],
      [pending, 7, "active"],
    ] as const) {
      await moveParticipant(ctx(board, { moveStage }).c, device, target, "advance");
    }
    expect(moveStage).not.toHaveBeenCalled();
  });

  it("in Task the advance confirms the main phase, elsewhere it moves one stage on", async () => {
    const moveStage = vi.fn(async () => ({ ok: true, command: "x", device_id: 7 }));
    const confirm = vi.fn(async () => ({ ok: true, command: "confirm_main", device_id: 7 }));
    await advance(ctx(boardWith([7, { stage: "active" }]), { moveStage, confirmMain: confirm }).c, 7);
    expect(confirm).toHaveBeenCalledWith(7, "key-1");
    expect(moveStage).not.toHaveBeenCalled();
    for (const [from, to] of [
      ["preparation", "anticipation"],
      ["anticipation", "active"],
      ["cooldown", "offboarding"],
    ] as const) {
      await advance(ctx(boardWith([7, { stage: from }]), { moveStage, confirmMain: confirm }).c, 7);
      expect(moveStage).toHaveBeenLastCalledWith(7, to, "key-1");
    }
    const off = ctx(boardWith([7, { stage: "offboarding" }]), { moveStage, confirmMain: confirm });
    await advance(off.c, 7);
    expect(moveStage).toHaveBeenCalledTimes(3);
  });

  it("a refused confirm names the participant, or 'participant' once the entry is gone", async () => {
    const h = ctx(boardWith([7, { stage: "active", wearerName: "" }]), {
      confirmMain: vi.fn(async () => Promise.reject(new ApiError(409, null, "HTTP 409 on /v1/control/command"))),
    });
    await confirmMain(h.c, 7);
    expect(h.toasts).toEqual([["error", "Could not confirm main for participant: HTTP 409 on /v1/control/command."]]);
  });
});
