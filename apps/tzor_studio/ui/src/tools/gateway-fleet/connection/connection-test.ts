// The full external app test: health and control status over HTTP, the stream on the internal
// listener and on the external one, an event posted and seen arriving on both streams. The
// external stream is part of the test, so a pass means the path the iPads use works too.
import { createMessageWaiter, type MessageWaiter } from "../lib/socket";
import { isObject } from "../../../lib/guards";

export type StepStatus = "pending" | "pass" | "fail";

export interface ConnectionTestStep {
  key: string;
  label: string;
  status: StepStatus;
  detail: string;
}

const STEPS: [string, string][] = [
  ["health", "HTTP health"],
  ["status", "Control status snapshot"],
  ["ws-open", "WebSocket opens"],
  ["ws-initial", "WebSocket initial status"],
  ["event-post", "POST update event"],
  ["ws-update", "WebSocket receives update"],
];

export function initialSteps(): ConnectionTestStep[] {
  return STEPS.map(([key, label]) => ({ key, label, status: "pending", detail: "Not run yet" }));
}

export const OPEN_LIMIT_MS = 4000;
export const INITIAL_LIMIT_MS = 4000;
export const UPDATE_LIMIT_MS = 5000;

type FetchLike = (
  url: string,
  init?: { method?: string; headers?: Record<string, string>; body?: string },
) => Promise<{
  ok: boolean;
  status: number;
  statusText: string;
  json(): Promise<unknown>;
}>;

export interface ConnectionTestDeps {
  internalBase: string;
  internalStream: string;
  // What people are shown, and where the page itself reaches the external listener.
  externalBase: string;
  externalStream: string;
  externalClientStream: string;
  transport: string;
  fetch: FetchLike;
  openSocket(url: string): WebSocket;
  now(): number;
  onSteps(steps: ConnectionTestStep[]): void;
  onNote(note: string): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);

function openWithin(socket: WebSocket, limitMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Timed out opening WebSocket")), limitMs);
    socket.addEventListener("open", () => {
      clearTimeout(timer);
      resolve();
    });
    socket.addEventListener("error", () => {
      clearTimeout(timer);
      reject(new Error("WebSocket open failed"));
    });
  });
}

async function getJson(deps: ConnectionTestDeps, path: string): Promise<unknown> {
  const response = await deps.fetch(`${deps.internalBase}${path}`, { headers: { Accept: "application/json" } });
  if (!response.ok) throw new Error(`${response.status} ${response.statusText || "HTTP error"}`);
  return response.json();
}

export async function runConnectionTest(deps: ConnectionTestDeps): Promise<boolean> {
  const steps = initialSteps();
  const publish = () => deps.onSteps(steps.map((s) => ({ ...s })));
  const pass = (key: string, detail: string) => {
    const step = steps.find((s) => s.key === key);
    if (step) Object.assign(step, { status: "pass", detail });
    publish();
  };
  const started = deps.now();
  const client = {
    client_id: `studio-ui-connection-test-${started}`,
    client_name: "Studio UI connection test",
    client_role: "diagnostic",
    client_platform: "studio",
  };
  publish();
  deps.onNote(`Testing internal ${deps.internalBase} + external ${deps.externalBase}...`);
  const sockets: WebSocket[] = [];
  const waiters: MessageWaiter[] = [];
  try {
    const health = await getJson(deps, "/health");
    if (!isObject(health) || health.ok !== true) throw new Error("Health response did not contain ok=true");
    pass("health", "GET /health returned ok=true");

    const status = await getJson(deps, "/v1/control/status");
    const doc = isObject(status) ? status : {};
    pass(
      "status",
      `GET /v1/control/status returned ${count(doc.devices)} device(s), ${count(doc.gateways)} gateway(s)`,
    );

    const internal = deps.openSocket(deps.internalStream);
    const external = deps.openSocket(deps.externalClientStream);
    sockets.push(internal, external);
    // Messages are kept from the moment each socket exists, so none that arrive early are lost.
    const internalMessages = createMessageWaiter(internal);
    const externalMessages = createMessageWaiter(external);
    waiters.push(internalMessages, externalMessages);
    await Promise.all([openWithin(internal, OPEN_LIMIT_MS), openWithin(external, OPEN_LIMIT_MS)]);
    pass("ws-open", `Opened ${deps.internalStream} (internal) and ${deps.externalStream} (external)`);

    const initial = await internalMessages.waitFor<Record<string, unknown>>(
      (m) => isObject(m) && m.kind === "ingress.status",
      INITIAL_LIMIT_MS,
    );
    pass("ws-initial", `Initial ingress.status contained ${count(initial.devices)} device(s)`);

    const response = await deps.fetch(`${deps.internalBase}/v1/events`, {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/json" },
      body: JSON.stringify({
        kind: "studio_ui_connection_test",
        label: "Studio UI connection test",
        client,
        value: { base_url: deps.externalBase, transport: deps.transport, started_ms: started },
      }),
    });
    if (!response.ok) throw new Error(`${response.status} ${response.statusText || "HTTP error"}`);
    const posted: unknown = await response.json().catch(() => null);
    const eventId =
      isObject(posted) && posted.event_id !== undefined && posted.event_id !== null ? String(posted.event_id) : null;
    pass("event-post", `POST /v1/events accepted event ${eventId ?? "(no id returned)"}`);

    const isUpdate = (m: unknown) =>
      isObject(m) && m.kind === "session.event" && (eventId === null || String(m.event_id) === eventId);
    const [seen] = await Promise.all([
      internalMessages.waitFor<Record<string, unknown>>(isUpdate, UPDATE_LIMIT_MS),
      externalMessages.waitFor(isUpdate, UPDATE_LIMIT_MS).catch((error: unknown) => {
        if (errorText(error).startsWith("Timed out"))
          throw new Error(
            `External stream did not receive event ${eventId ?? "(unknown id)"} within ${UPDATE_LIMIT_MS} ms`,
          );
        throw error;
      }),
    ]);
    pass("ws-update", `WS received ${String(seen.kind)} for event ${eventId ?? "(unknown id)"}`);
    deps.onNote(`Full external app path passed: internal ${deps.internalBase} + external ${deps.externalBase}.`);
    return true;
  } catch (error) {
    const text = errorText(error);
    const open = steps.find((s) => s.status === "pending");
    if (open) Object.assign(open, { status: "fail", detail: text });
    publish();
    deps.onNote(`External app test failed: ${text}`);
    return false;
  } finally {
    for (const w of waiters) w.dispose();
    for (const s of sockets) {
      try {
        s.close();
      } catch {
        // A socket that never opened may refuse to close; nothing is left to release.
      }
    }
  }
}
