import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clockText, createStreamPanel, LOG_LIMIT, retryDelay, type StreamSocket } from "./stream";

function fakeSockets() {
  const opened: (StreamSocket & { url: string; closed: boolean })[] = [];
  const open = (url: string) => {
    const s = {
      url,
      closed: false,
      onopen: null,
      onmessage: null,
      onerror: null,
      onclose: null,
      close() {
        this.closed = true;
      },
    } as StreamSocket & { url: string; closed: boolean };
    opened.push(s);
    return s;
  };
  return { opened, open };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const at = new Date(2026, 0, 1, 9, 5, 7);

describe("stream panel", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [4, 16_000],
    [5, 30_000],
    [12, 30_000],
  ])("retry %i waits %i ms", (attempt, ms) => {
    expect(retryDelay(attempt)).toBe(ms);
  });

  it("connects, logs messages indented and retries at 1, 2 and 4 s until asked to stop", () => {
    const s = fakeSockets();
    const panel = createStreamPanel({ open: s.open, now: () => at, onChange: () => {} });
    panel.connect("ws://127.0.0.1:9/v1/stream");
    expect([panel.state.status, s.opened[0].url]).toEqual(["connecting", "ws://127.0.0.1:9/v1/stream"]);
    s.opened[0].onopen!();
    s.opened[0].onmessage!({ data: '{"kind":"ingress.status"}' });
    s.opened[0].onmessage!({ data: "plain" });
    expect(panel.state.status).toBe("connected");
    expect(panel.state.lines.map((l) => [l.kind, l.text])).toEqual([
      ["notice", "09:05:07  WebSocket connected"],
      ["message", '09:05:07  {\n  "kind": "ingress.status"\n}'],
      ["message", "09:05:07  plain"],
    ]);
    s.opened[0].onerror!();
    s.opened[0].onclose!({ code: 1006 });
    expect(panel.state.lines.slice(-2).map((l) => l.text)).toEqual([
      "09:05:07  WebSocket error",
      "09:05:07  WebSocket closed (code=1006)",
    ]);
    for (const [n, wait] of [
      [1, 1000],
      [2, 2000],
      [3, 4000],
    ]) {
      expect(panel.state.status).toBe(`reconnecting (retry ${n})`);
      vi.advanceTimersByTime(wait - 1);
      expect(s.opened).toHaveLength(n);
      vi.advanceTimersByTime(1);
      expect(s.opened).toHaveLength(n + 1);
      expect(panel.state.status).toBe(`connecting (retry ${n})`);
      s.opened[n].onclose!({ code: 1006 });
    }
    panel.disconnect();
    expect(panel.state.status).toBe("disconnected");
    vi.advanceTimersByTime(60_000);
    expect(s.opened).toHaveLength(4);
  });

  it("a successful reconnect starts the count over; a close the page asked for is not retried", () => {
    const s = fakeSockets();
    const panel = createStreamPanel({ open: s.open, onChange: () => {} });
    panel.connect("ws://x/v1/stream");
    s.opened[0].onclose!({ code: 1011 });
    vi.advanceTimersByTime(1000);
    s.opened[1].onopen!();
    s.opened[1].onclose!({ code: 1011 });
    expect(panel.state.status).toBe("reconnecting (retry 1)");
    vi.advanceTimersByTime(1000);
    panel.disconnect();
    expect(s.opened[2].closed).toBe(true);
    s.opened[2].onclose?.({ code: 1000 });
    vi.advanceTimersByTime(60_000);
    expect(s.opened).toHaveLength(3);
    expect(panel.state.lines.filter((l) => l.text.includes("closed"))).toHaveLength(2);
  });

  it("keeps the last 500 lines", () => {
    const s = fakeSockets();
    const panel = createStreamPanel({ open: s.open, onChange: () => {} });
    panel.connect("ws://x/v1/stream");
    for (let i = 0; i < 520; i += 1) s.opened[0].onmessage!({ data: `m${i}` });
    expect(panel.state.lines).toHaveLength(LOG_LIMIT);
    expect(panel.state.lines[0].text.endsWith("m20")).toBe(true);
    panel.clear();
    expect(panel.state.lines).toEqual([]);
  });

  it("writes the time as hours, minutes and seconds", () => {
    expect(clockText(new Date(2026, 0, 1, 23, 0, 9))).toBe("23:00:09");
  });
});
