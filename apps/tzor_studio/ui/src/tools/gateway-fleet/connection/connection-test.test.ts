import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runConnectionTest, type ConnectionTestDeps, type ConnectionTestStep } from "./connection-test";

class FakeWs extends EventTarget {
  closed = false;
  constructor(readonly url: string) {
    super();
  }
  open() {
    this.dispatchEvent(new Event("open"));
  }
  push(message: unknown) {
    this.dispatchEvent(new MessageEvent("message", { data: JSON.stringify(message) }));
  }
  close() {
    this.closed = true;
  }
}

const INTERNAL = "ws://127.0.0.1:18080/v1/stream";
const EXTERNAL_SHOWN = "ws://<studio-host>:18081/v1/stream";
const EXTERNAL_REACHED = "ws://127.0.0.1:18081/v1/stream";

interface Script {
  health?: unknown;
  // Which sockets open, which get the initial status, which echo the posted event.
  opens?: ("internal" | "external")[];
  initial?: boolean;
  echo?: ("internal" | "external")[];
}

function setup(script: Script = {}) {
  const sockets = new Map<string, FakeWs>();
  const posts: unknown[] = [];
  const notes: string[] = [];
  let steps: ConnectionTestStep[] = [];
  const byRole = (role: "internal" | "external") => sockets.get(role === "internal" ? INTERNAL : EXTERNAL_REACHED)!;
  const deps: ConnectionTestDeps = {
    internalBase: "http://127.0.0.1:18080",
    internalStream: INTERNAL,
    externalBase: "http://<studio-host>:18081",
    externalStream: EXTERNAL_SHOWN,
    externalClientStream: EXTERNAL_REACHED,
    transport: "ethernet",
    now: () => Date.now(),
    onSteps: (s) => (steps = s),
    onNote: (n) => notes.push(n),
    openSocket: (url) => {
      const ws = new FakeWs(url);
      sockets.set(url, ws);
      setTimeout(() => {
        for (const role of script.opens ?? ["internal", "external"]) if (byRole(role) === ws) ws.open();
        if ((script.initial ?? true) && url === INTERNAL) ws.push({ kind: "ingress.status", devices: [{}, {}, {}] });
      }, 10);
      return ws as unknown as WebSocket;
    },
    fetch: async (url, init) => {
      const path = new URL(url).pathname;
      const answer = (body: unknown) => ({ ok: true, status: 200, statusText: "OK", json: async () => body });
      if (path === "/health") return answer(script.health ?? { ok: true });
      if (path === "/v1/control/status") return answer({ devices: [1, 2], gateways: [1] });
      posts.push(JSON.parse(init?.body ?? "null"));
      setTimeout(() => {
        for (const role of script.echo ?? ["internal", "external"])
          byRole(role).push({ kind: "session.event", event_id: 77 });
      }, 20);
      return answer({ event_id: 77 });
    },
  };
  return { deps, posts, notes, steps: () => steps, sockets };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_767_225_600_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("full external app test", () => {
  it("passes its six steps with both listeners, posting the test event and closing both sockets", async () => {
    const t = setup();
    const run = runConnectionTest(t.deps);
    await vi.advanceTimersByTimeAsync(100);
    expect(await run).toBe(true);
    expect(t.steps().map((s) => [s.key, s.status, s.detail])).toEqual([
      ["health", "pass", "GET /health returned ok=true"],
      ["status", "pass", "GET /v1/control/status returned 2 device(s), 1 gateway(s)"],
      ["ws-open", "pass", `Opened ${INTERNAL} (internal) and ${EXTERNAL_SHOWN} (external)`],
      ["ws-initial", "pass", "Initial ingress.status contained 3 device(s)"],
      ["event-post", "pass", "POST /v1/events accepted event 77"],
      ["ws-update", "pass", "WS received session.event for event 77"],
    ]);
    expect(t.notes).toEqual([
      "Testing internal http://127.0.0.1:18080 + external http://<studio-host>:18081...",
      "Full external app path passed: internal http://127.0.0.1:18080 + external http://<studio-host>:18081.",
    ]);
    expect(t.posts).toEqual([
      {
        kind: "studio_ui_connection_test",
        label: "Studio UI connection test",
        client: {
          client_id: "studio-ui-connection-test-1767225600000",
          client_name: "Studio UI connection test",
          client_role: "diagnostic",
          client_platform: "studio",
        },
        value: { base_url: "http://<studio-host>:18081", transport: "ethernet", started_ms: 1767225600000 },
      },
    ]);
    expect([...t.sockets.values()].map((s) => s.closed)).toEqual([true, true]);
  });

  it.each<[string, Script, number, string, string]>([
    [
      "only the internal stream echoes",
      { echo: ["internal"] },
      5_100,
      "ws-update",
      "External stream did not receive event 77 within 5000 ms",
    ],
    ["the health answer lacks ok", { health: { ok: "yes" } }, 10, "health", "Health response did not contain ok=true"],
    ["the external socket never opens", { opens: ["internal"] }, 4_100, "ws-open", "Timed out opening WebSocket"],
    ["no initial status arrives", { initial: false }, 4_100, "ws-initial", "Timed out after 4000 ms"],
  ])("fails when %s", async (_name, script, wait, key, error) => {
    const t = setup(script);
    const run = runConnectionTest(t.deps);
    await vi.advanceTimersByTimeAsync(wait);
    expect(await run).toBe(false);
    const failed = t.steps().filter((s) => s.status === "fail");
    expect(failed).toEqual([expect.objectContaining({ key, detail: error })]);
    expect(
      t
        .steps()
        .slice(t.steps().findIndex((s) => s.key === key) + 1)
        .every((s) => s.status === "pending"),
    ).toBe(true);
    expect(t.notes.at(-1)).toBe(`External app test failed: ${error}`);
  });
});
