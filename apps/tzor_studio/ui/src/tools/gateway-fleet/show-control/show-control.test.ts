import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PhaseRecord } from "../../../shared/participants/phases";
import {
  controlStage,
  defaultSessionName,
  phaseSecondsInput,
  showReadiness,
  sortStageRows,
  groupStageRows,
  unassignText,
  type BoardRowKey,
  type ControlStage,
} from "./board";
import { createShowControl, type HeldWearer, type WearerView } from "./moves";
import { CONTROL_STATUS as STATUS } from "../../../../test/api-answers";
import { createDeviceRequestChain, idempotencyKey, postControlRequest } from "./requests";

const phase = (fields: Partial<PhaseRecord>): PhaseRecord => ({
  journeyStartMs: 1_700_000_000_000,
  releasedToMainAtMs: null,
  mainActivatedAtMs: null,
  mainConfirmedAtMs: null,
  forcedCooldownAtMs: null,
  offboardingStartMs: null,
  ...fields,
});

describe("the board", () => {
  it.each<[string, PhaseRecord | null, string, ControlStage]>([
    ["no record, no wearer", null, " ", "unassigned"],
    ["no record, a wearer", null, "Ann", "preparation"],
    ["a journey", phase({}), "Ann", "acclimation"],
    ["released", phase({ releasedToMainAtMs: 5 }), "Ann", "active"],
    ["forced to cooldown", phase({ releasedToMainAtMs: 5, forcedCooldownAtMs: 6 }), "Ann", "cooldown"],
    [
      "offboarding wins",
      phase({ releasedToMainAtMs: 5, forcedCooldownAtMs: 6, offboardingStartMs: 7 }),
      "",
      "offboarding",
    ],
  ])("%s is %s", (_name, record, wearer, stage) => {
    expect(controlStage(record, wearer)).toBe(stage);
  });

  it("orders by stage, queue (missing last), alias base letters, then journey start", () => {
    const row = (
      deviceId: number,
      stage: ControlStage,
      queue: number | null,
      alias: string,
      journey?: number,
    ): BoardRowKey => ({
      deviceId,
      controlStage: stage,
      queuePosition: queue,
      alias,
      assignment: journey === undefined ? null : phase({ journeyStartMs: journey }),
    });
    const rows = [
      row(1, "offboarding", 1, "a"),
      row(2, "preparation", null, "b"),
      row(3, "unassigned", null, "a"),
      row(4, "preparation", 2, "z"),
      row(5, "preparation", 2, "É"),
      row(6, "acclimation", 1, "x", 20),
      row(7, "acclimation", 1, "X", 10),
      row(8, "cooldown", 1, "c"),
    ];
    const sorted = sortStageRows(rows);
    expect(sorted.map((r) => r.deviceId)).toEqual([5, 4, 2, 7, 6, 8, 1, 3]);
    const groups = groupStageRows(sorted);
    expect([
      groups.preparation[0].deviceId,
      groups.acclimation[0].deviceId,
      groups.active,
      groups.unassigned.map((r) => r.deviceId),
    ]).toEqual([5, 7, [], [3]]);
  });

  // Regression: the badge read "check" for a ready item and "ready" for one that was not.
  it("Show Readiness reads ready for the ready items and check for the others", () => {
    const items = showReadiness({
      rowCount: 2,
      threePhase: false,
      presenterOpened: true,
      presenterFullscreen: false,
      mock: true,
    });
    expect(items.map((i) => [i.label, i.detail, i.badge])).toEqual([
      ["Devices", "2 available", "ready"],
      ["Workflow", "Simple mode", "check"],
      ["Presenter", "Windowed", "ready"],
      ["Connection", "Mock Ethernet gateway", "ready"],
    ]);
    const none = showReadiness({
      rowCount: 0,
      threePhase: true,
      presenterOpened: false,
      presenterFullscreen: false,
      mock: false,
    });
    expect(none.map((i) => [i.detail, i.badge])).toEqual([
      ["0 available", "check"],
      ["Three-Phase enabled", "ready"],
      ["Not opened", "check"],
      ["Ethernet gateway", "ready"],
    ]);
  });

  it.each([
    ["0", 300, 1],
    ["5000", 3600, 3600],
    ["", 300, 1],
    ["abc", 300, 1],
    ["45", 300, 45],
  ])("phase field %j (max %d) gives %d", (text, max, value) => {
    expect(phaseSecondsInput(text, max)).toBe(value);
  });

  it("session names and dialog texts", () => {
    expect(defaultSessionName(new Date("2026-07-06T13:30:45.123Z"))).toBe("firmware-2026-07-06T13:30");
    expect(unassignText(5, null, "per-device-button")).toBe("Remove the wearer from device 5?");
    expect(unassignText(5, "Ann", "drop-on-unassigned")).toMatch(
      /^Move device 5 back to the Unassigned queue\? This is a per-device move — /,
    );
  });
});

interface Call {
  method: string;
  path: string;
  body?: Record<string, unknown>;
}

// A local API on the fetch seam: records every request; answers status, and by script the rest.
function fakeApi(answer: (call: Call) => Promise<Response> | Response = () => new Response("{}", { status: 200 })) {
  const calls: Call[] = [];
  const fetchImpl = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const call: Call = { method: init?.method ?? "GET", path: url.pathname };
    if (init?.body) call.body = JSON.parse(String(init.body));
    calls.push(call);
    if (call.path === "/v1/control/status") return new Response(JSON.stringify(STATUS), { status: 200 });
    const signal = init?.signal;
    const answered = Promise.resolve(answer(call));
    return new Promise<Response>((resolve, reject) => {
      signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      answered.then(resolve, reject);
    });
  }) as typeof fetch;
  return { calls, fetchImpl };
}

describe("control requests", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("posts JSON and follows a success under /v1/control with the control status", async () => {
    const { calls, fetchImpl } = fakeApi(() => new Response('{"ok":true}', { status: 200 }));
    const seen: unknown[] = [];
    const answer = await postControlRequest(
      "http://127.0.0.1:8787",
      "/v1/control/command",
      { command: "x" },
      { fetch: fetchImpl, onControlStatus: (s) => seen.push(s) },
    );
    expect(answer).toEqual({ ok: true });
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(["POST /v1/control/command", "GET /v1/control/status"]);
    expect(seen).toHaveLength(1);
  });

  it.each([
    [
      "status and body",
      new Response("bad device", { status: 409, statusText: "Conflict" }),
      "409 Conflict: bad device",
    ],
    ["no status text", new Response("", { status: 500 }), "500 HTTP error"],
  ])("an HTTP error carries its %s", async (_name, response, message) => {
    const { fetchImpl } = fakeApi(() => response);
    await expect(postControlRequest("http://h", "/v1/control/command", {}, { fetch: fetchImpl })).rejects.toThrow(
      new Error(message),
    );
  });

  it("a request that never answers is abandoned after 8 s", async () => {
    const { fetchImpl } = fakeApi(() => new Promise<Response>(() => {}));
    const result = postControlRequest("http://h", "/v1/control/command", {}, { fetch: fetchImpl }).catch(
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(7_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe("Runtime control request timed out after 8s");
  });

  it("a device's requests run in order; the same pending target joins; a failure does not stop the next", async () => {
    const chain = createDeviceRequestChain();
    const order: string[] = [];
    let release!: () => void;
    const first = chain.run(1, "stage-active", () =>
      new Promise<void>((r) => (release = r)).then(() => void order.push("a")),
    );
    const joined = chain.run(1, "stage-active", async () => void order.push("never"));
    const failing = chain.run(1, "wearer-sync-1", async () => {
      order.push("fail");
      throw new Error("boom");
    });
    const after = chain.run(1, "stage-cooldown", async () => void order.push("c"));
    const other = chain.run(2, "stage-active", async () => void order.push("other device"));
    await other;
    expect(joined).toBe(first);
    release();
    await first;
    await expect(failing).rejects.toThrow("boom");
    await after;
    expect(order).toEqual(["other device", "a", "fail", "c"]);
  });

  it("idempotency keys name the device and the target", () => {
    expect(idempotencyKey(5, "stage-acclimation", () => "u-1")).toBe("studio-5-stage-acclimation-u-1");
  });
});

describe("stage moves and wearer syncs", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(
    opts: {
      stage?: ControlStage;
      profile?: WearerView;
      answer?: Parameters<typeof fakeApi>[0];
      held?: HeldWearer | null;
      participant?: string | null;
    } = {},
  ) {
    const api = fakeApi(opts.answer);
    const errors: string[] = [];
    const cleared: number[] = [];
    const confirmed: number[] = [];
    let n = 0;
    const control = createShowControl({
      base: () => "http://127.0.0.1:8787",
      request: { fetch: api.fetchImpl, onControlStatus: () => {} },
      currentStage: () => opts.stage ?? "preparation",
      profile: () => opts.profile,
      clearProfile: (id) => cleared.push(id),
      confirmLocal: (id) => confirmed.push(id),
      setError: (t) => errors.push(t),
      clearError: () => {},
      heldWearer: () => opts.held ?? null,
      participantFor: () => opts.participant ?? null,
      uuid: () => `uuid-${++n}`,
    });
    return { ...api, control, errors, cleared, confirmed };
  }

  const ann: WearerView = { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1 };

  it("a move to anticipation syncs the wearer, then sends the stage command, each followed by the status", async () => {
    const { calls, control } = setup({ profile: ann });
    await control.moveDeviceToStage(5, "acclimation");
    expect(calls).toEqual([
      {
        method: "POST",
        path: "/v1/control/devices/5/wearer",
        body: {
          wearer_name: "Ann",
          queue_position: 1,
          client: {
            client_id: "studio-control-board",
            client_name: "Studio Control Board",
            client_role: "operator",
            client_platform: "studio",
          },
          idempotency_key: "studio-5-stage-acclimation-uuid-1-wearer",
        },
      },
      { method: "GET", path: "/v1/control/status" },
      {
        method: "POST",
        path: "/v1/control/command",
        body: {
          command: "start_anticipation",
          device_id: 5,
          client: {
            client_id: "studio-control-board",
            client_name: "Studio Control Board",
            client_role: "operator",
            client_platform: "studio",
          },
          idempotency_key: "studio-5-stage-acclimation-uuid-1-stage",
        },
      },
      { method: "GET", path: "/v1/control/status" },
    ]);
  });

  it("sends nothing for the own stage; a wearer without name or photo still gets the stage command", async () => {
    const same = setup({ stage: "active", profile: ann });
    await same.control.moveDeviceToStage(5, "active");
    expect(same.calls).toEqual([]);
    const blank = setup({ profile: { wearerName: " ", profileImageDataUrl: "", queuePosition: null } });
    await blank.control.moveDeviceToStage(5, "cooldown");
    expect(blank.calls.filter((c) => c.method === "POST").map((c) => [c.path, c.body?.command])).toEqual([
      ["/v1/control/command", "move_cooldown"],
    ]);
  });

  it.each([
    ["the runtime holds this wearer", { wearerName: "Ann", queuePosition: 1 }, null, ["/v1/control/command"]],
    [
      "the runtime holds an older name",
      { wearerName: "An", queuePosition: 1 },
      null,
      ["/v1/control/devices/5/wearer", "/v1/control/command"],
    ],
    [
      "the runtime holds another queue place",
      { wearerName: "Ann", queuePosition: 2 },
      null,
      ["/v1/control/devices/5/wearer", "/v1/control/command"],
    ],
    [
      "the runtime holds the name but not the participant",
      { wearerName: "Ann", queuePosition: 1 },
      "P001",
      ["/v1/control/devices/5/wearer", "/v1/control/command"],
    ],
    [
      "the runtime holds the participant",
      { wearerName: "Ann", queuePosition: 1, wearerId: "P001" },
      "P001",
      ["/v1/control/command"],
    ],
    ["the runtime holds no wearer", null, null, ["/v1/control/devices/5/wearer", "/v1/control/command"]],
  ])("a move when %s sends %j", async (_name, held, participant, paths) => {
    const { calls, control } = setup({ profile: ann, held, participant });
    await control.moveDeviceToStage(5, "acclimation");
    expect(calls.filter((c) => c.method === "POST").map((c) => c.path)).toEqual(paths);
    if (participant) {
      const wearer = calls.find((c) => c.path.endsWith("/wearer"));
      if (wearer) expect(wearer.body?.participant_id).toBe(participant);
    }
  });

  it("two moves to the same target share one request and one key", async () => {
    let release!: (r: Response) => void;
    const { calls, control } = setup({
      profile: undefined,
      answer: (c) =>
        c.path === "/v1/control/command" ? new Promise<Response>((r) => (release = r)) : new Response("{}"),
    });
    const a = control.moveDeviceToStage(5, "active");
    const b = control.moveDeviceToStage(5, "active");
    await vi.advanceTimersByTimeAsync(0);
    release(new Response("{}"));
    await Promise.all([a, b]);
    expect(calls.filter((c) => c.method === "POST").map((c) => c.body?.idempotency_key)).toEqual([
      "studio-5-stage-active-uuid-1-stage",
    ]);
  });

  it("an unassign clears the wearer on the device and locally", async () => {
    const { calls, control, cleared } = setup({ stage: "acclimation", profile: ann });
    await control.moveDeviceToStage(5, "unassigned");
    expect(calls[0].body).toMatchObject({
      wearer_name: "",
      idempotency_key: "studio-5-stage-unassigned-uuid-1-unassign",
    });
    expect(cleared).toEqual([5]);
  });

  it("a hanging API fails the move with the time-out text", async () => {
    const { control, errors } = setup({ answer: () => new Promise<Response>(() => {}), profile: ann });
    const move = control.moveDeviceToStage(5, "acclimation");
    await vi.advanceTimersByTimeAsync(8_000);
    await move;
    expect(errors).toEqual(["Failed to move device 5 to acclimation: Runtime control request timed out after 8s"]);
  });

  it("typing sends one wearer request 320 ms after the last key; a new photo sends at once", async () => {
    const profile = { ...ann };
    const { calls, control } = setup({ profile });
    for (const name of ["A", "An", "Ann"]) {
      profile.wearerName = name;
      control.scheduleWearerSync(5);
      await vi.advanceTimersByTimeAsync(200);
    }
    await vi.advanceTimersByTimeAsync(119);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c.method === "POST").map((c) => [c.body?.wearer_name, c.body?.idempotency_key])).toEqual(
      [["Ann", "studio-5-wearer-sync-3-uuid-1"]],
    );
    profile.profileImageDataUrl = "data:image/jpeg;base64,AAAA";
    control.scheduleWearerSync(5, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.filter((c) => c.method === "POST")).toHaveLength(2);
    expect(calls.at(-2)?.body?.profile_image_data_url).toBe("data:image/jpeg;base64,AAAA");
  });

  it("a move cancels a waiting delayed sync; closing cancels them all", async () => {
    const { calls, control } = setup({ profile: ann });
    control.scheduleWearerSync(5);
    await control.moveDeviceToStage(5, "acclimation");
    control.scheduleWearerSync(6);
    control.dispose();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls.filter((c) => c.method === "POST").map((c) => c.body?.idempotency_key)).toEqual([
      "studio-5-stage-acclimation-uuid-1-wearer",
      "studio-5-stage-acclimation-uuid-1-stage",
    ]);
  });

  it("confirm main carries no key and confirms the local record", async () => {
    const { calls, control, confirmed } = setup();
    await control.confirmMain(4);
    expect(calls[0].body).toEqual({
      command: "confirm_main",
      device_id: 4,
      client: {
        client_id: "studio-control-board",
        client_name: "Studio Control Board",
        client_role: "operator",
        client_platform: "studio",
      },
    });
    expect(confirmed).toEqual([4]);
  });
});
