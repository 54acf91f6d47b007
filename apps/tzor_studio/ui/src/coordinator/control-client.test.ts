import { describe, expect, it, vi } from "vitest";
import {
  COORD_ASSIGN_ANSWER,
  COORD_DEVICE_LIST,
  COORD_RECORDING_ANSWER,
  COORD_STATUS,
  COORD_TIMER_START_ANSWER,
} from "../../test/coordinator-answers";
import {
  ApiError,
  ControlClient,
  identityOf,
  NotImplementedError,
  ParseError,
  RECORDING_WARNING,
  type FetchLike,
} from "./control-client";

interface Sent {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
}

function client(answer: (url: string) => { status?: number; text?: string } | Error, warn = vi.fn()) {
  const sent: Sent[] = [];
  const fetchImpl: FetchLike = async (url, init) => {
    sent.push({
      url,
      method: init?.method,
      headers: init?.headers,
      body: init?.body === undefined ? undefined : JSON.parse(init.body),
    });
    const a = answer(url);
    if (a instanceof Error) throw a;
    const status = a.status ?? 200;
    return { ok: status >= 200 && status < 300, status, text: async () => a.text ?? "" };
  };
  let n = 0;
  const c = new ControlClient("http://gw:1//", identityOf("op-1", ""), fetchImpl, () => `key-${++n}`, warn);
  return { c, sent, warn };
}

const ok = (doc: unknown) => () => ({ text: JSON.stringify(doc) });
const IDENTITY = { client_id: "op-1", client_name: "", client_role: "coordinator", client_platform: "web" };

describe("requests", () => {
  it("sends each control body with the identity and a fresh key, to the base without its slashes", async () => {
    const { c, sent } = client(ok(COORD_ASSIGN_ANSWER));
    await c.assignWearer(7, { wearer_name: "Ann" });
    await c.moveStage(7, "active", "given-key");
    await c.confirmMain(7);
    await c.saveQuestionnaire(7, { q0: { a: 1 } });
    await c.saveQuestionnaire(7, { q2: {} }, { questionnaire_id: "q2", status: "completed" }, {});
    expect(sent.map((s) => [s.method, s.url, s.headers?.["content-type"]])).toEqual([
      ["POST", "http://gw:1/v1/control/devices/7/wearer", "application/json"],
      ["POST", "http://gw:1/v1/control/command", "application/json"],
      ["POST", "http://gw:1/v1/control/command", "application/json"],
      ["POST", "http://gw:1/v1/control/devices/7/questionnaire", "application/json"],
      ["POST", "http://gw:1/v1/control/devices/7/questionnaire", "application/json"],
    ]);
    expect(sent.map((s) => s.body)).toEqual([
      { wearer_name: "Ann", client: IDENTITY, idempotency_key: "key-1" },
      { command: "move_active", device_id: 7, client: IDENTITY, idempotency_key: "given-key" },
      { command: "confirm_main", device_id: 7, client: IDENTITY, idempotency_key: "key-2" },
      { questionnaire: { q0: { a: 1 } }, client: IDENTITY, idempotency_key: "key-3" },
      {
        questionnaire: { q2: {} },
        questionnaire_id: "q2",
        status: "completed",
        answer_fields: {},
        client: IDENTITY,
        idempotency_key: "key-4",
      },
    ]);
  });

  it.each([
    ["preparation", "clear_stage"],
    ["anticipation", "start_anticipation"],
    ["active", "move_active"],
    ["cooldown", "move_cooldown"],
    ["offboarding", "move_offboarding"],
  ] as const)("a move to %s sends %s", async (stage, command) => {
    const { c, sent } = client(ok(COORD_ASSIGN_ANSWER));
    await c.moveStage(3, stage);
    expect((sent[0].body as { command: string }).command).toBe(command);
  });

  it("reads the GET routes with their shapes, without a body", async () => {
    const answers: Record<string, unknown> = {
      "http://gw:1/health": { ok: true },
      "http://gw:1/v1/control/status": COORD_STATUS,
      "http://gw:1/v1/devices": COORD_DEVICE_LIST,
      "http://gw:1/v1/timer/state": COORD_TIMER_START_ANSWER,
    };
    const { c, sent } = client((url) => ({ text: JSON.stringify(answers[url]) }));
    expect(await c.health()).toBe(true);
    expect((await c.status()).devices).toHaveLength(4);
    expect((await c.deviceList()).map((d) => d.device_id)).toEqual([7, 30]);
    expect((await c.timerState()).duration_ms).toBe(90_000);
    expect(sent.every((s) => s.method === "GET" && s.body === undefined)).toBe(true);
  });

  it("the timer routes post the duration and read the answered state", async () => {
    const { c, sent } = client(ok(COORD_TIMER_START_ANSWER));
    expect(await c.timerStart(90_000)).toMatchObject({ duration_ms: 90_000, is_running: true });
    expect(sent[0]).toMatchObject({ url: "http://gw:1/v1/timer/start", method: "POST", body: { duration_ms: 90_000 } });
  });
});

describe("errors", () => {
  it.each<
    [
      string,
      () => { status?: number; text?: string } | Error,
      typeof ApiError | typeof ParseError,
      string,
      number | null,
    ]
  >([
    ["no answer", () => new TypeError("Failed to fetch"), ApiError, "network error: Failed to fetch", 0],
    [
      "a refusal",
      () => ({ status: 409, text: '{"error":"conflict"}' }),
      ApiError,
      "HTTP 409 on /v1/control/command",
      409,
    ],
    ["a refusal without a body", () => ({ status: 502, text: "" }), ApiError, "HTTP 502 on /v1/control/command", 502],
    ["text that is not JSON", () => ({ status: 200, text: "<html>" }), ParseError, "invalid JSON in response: ", null],
    ["an empty answer", () => ({ status: 200, text: "" }), ParseError, "response validation failed: ", null],
    [
      "an answer of another shape",
      () => ({ status: 200, text: '{"ok":true,"command":5,"device_id":1}' }),
      ParseError,
      "response validation failed: command",
      null,
    ],
  ])("%s", async (_, answer, kind, message, status) => {
    const { c } = client(answer);
    const error = await c.moveStage(1, "active").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message.startsWith(message)).toBe(true);
    if (status !== null) expect((error as ApiError).status).toBe(status);
  });

  it("a refusal keeps its parsed body", async () => {
    const { c } = client(() => ({ status: 409, text: '{"error":"conflict"}' }));
    const error = (await c.confirmMain(1).catch((e: unknown) => e)) as ApiError;
    expect(error.body).toEqual({ error: "conflict" });
  });
});

describe("recording", () => {
  it("reduces the studio's answer", async () => {
    const { c, sent } = client(ok(COORD_RECORDING_ANSWER));
    expect(await c.setRecording(30, true)).toEqual({
      status: "transport_timeout",
      recording: true,
      device_state: "pending",
      acked_at_ms: null,
      timeout_ms: 500,
      last_seen_ms: COORD_RECORDING_ANSWER.state.last_seen_ms,
      gateway_request_id: null,
      gateway_phase: null,
      gateway_status: null,
      gateway_result: null,
      message: "recording command transport timed out before Core confirmation",
    });
    expect(sent[0].body).toMatchObject({ recording: true });
  });

  it("an answer without state reads as pending", async () => {
    const { c } = client(ok({ ok: true, command: "start_recording", device_id: 7 }));
    expect(await c.setRecording(7, false)).toMatchObject({
      status: "pending",
      recording: false,
      device_state: "unknown",
      message: "",
    });
  });

  it("a 404 means the device controls recording, with one warning per client", async () => {
    const { c, warn } = client(() => ({ status: 404, text: "" }));
    for (let i = 0; i < 2; i += 1) {
      const error = await c.setRecording(7, true).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(NotImplementedError);
      expect((error as Error).message).toBe(
        "recording endpoint not available (HTTP 404 on /v1/control/devices/7/recording)",
      );
    }
    expect(warn.mock.calls).toEqual([[RECORDING_WARNING]]);
  });
});
