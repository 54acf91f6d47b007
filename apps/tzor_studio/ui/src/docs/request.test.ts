import { describe, expect, it } from "vitest";
import { badgeOf, BODY_LIMIT, readCut, sendRequest, UNREADABLE } from "./request";

// A body read in chunks, counting what was read and whether the rest was cancelled.
function chunkedBody(total: number, chunk: number) {
  let served = 0;
  let cancelled = false;
  const reader = {
    read: async () => {
      if (served >= total) return { done: true };
      const n = Math.min(chunk, total - served);
      served += n;
      return { done: false, value: new Uint8Array(n).fill(0x61) };
    },
    cancel: async () => {
      cancelled = true;
    },
  };
  return { reader, served: () => served, cancelled: () => cancelled };
}

describe("reading the answer", () => {
  it("stops after 1 MiB of a 3 MB answer and cancels the rest", async () => {
    const body = chunkedBody(3_000_000, 65_536);
    const text = await readCut(body.reader);
    expect(text.length).toBe(BODY_LIMIT);
    expect(body.cancelled()).toBe(true);
    expect(body.served()).toBeLessThan(BODY_LIMIT + 65_536 + 1);
  });

  it("reads a small answer whole, UTF-8 across chunk borders", async () => {
    const bytes = new TextEncoder().encode("ümlaut €");
    let i = 0;
    const reader = {
      read: async () => (i < bytes.length ? { done: false, value: bytes.subarray(i, ++i) } : { done: true }),
      cancel: async () => {},
    };
    expect(await readCut(reader)).toBe("ümlaut €");
  });

  const respond = (body: BodyInit | null, init: ResponseInit) =>
    (async () => new Response(body, init)) as unknown as typeof fetch;
  it.each([
    [
      "JSON is indented by two blanks",
      respond('{"ok":true}', { status: 200, statusText: "OK", headers: { "content-type": "application/json" } }),
      true,
      200,
      '{\n  "ok": true\n}',
    ],
    [
      "a text stays as sent",
      respond('{"ok":true}', { status: 404, statusText: "Not Found", headers: { "content-type": "text/plain" } }),
      false,
      404,
      '{"ok":true}',
    ],
    [
      "JSON that does not parse stays as sent",
      respond("{cut", { status: 500, headers: { "content-type": "application/json" } }),
      false,
      500,
      "{cut",
    ],
  ])("%s", async (_name, fetchImpl, ok, status, body) => {
    const r = await sendRequest({ url: "http://127.0.0.1:1/x", method: "GET", headers: {}, body: null }, fetchImpl);
    expect([r.ok, r.status, r.body]).toEqual([ok, status, body]);
  });

  it("a network error is status 0 with the error as status text and body", async () => {
    const fetchImpl = (async () => {
      throw new TypeError("Failed to fetch");
    }) as unknown as typeof fetch;
    const r = await sendRequest(
      { url: "http://127.0.0.1:1/x", method: "POST", headers: { Accept: "application/json" }, body: "{}" },
      fetchImpl,
    );
    expect(r).toMatchObject({
      ok: false,
      status: 0,
      statusText: "Failed to fetch",
      body: "Failed to fetch",
      requestBody: "{}",
    });
    expect(badgeOf(r)).toEqual({ tone: "fail", text: "ERR" });
  });

  it("a body that cannot be read says so", async () => {
    const broken = new ReadableStream({ pull: (c) => c.error(new Error("reset")) });
    const r = await sendRequest({ url: "u", method: "GET", headers: {}, body: null }, respond(broken, { status: 200 }));
    expect(r.body).toBe(UNREADABLE);
  });

  it("measures to the answer's headers", async () => {
    let t = 100;
    const fetchImpl = (async () => {
      t += 42.4;
      return new Response("x", { status: 200 });
    }) as unknown as typeof fetch;
    const r = await sendRequest({ url: "u", method: "GET", headers: {}, body: null }, fetchImpl, () => t);
    expect(r.durationMs).toBe(42);
  });

  it.each([
    [
      { ok: true, status: 200, statusText: "OK" },
      { tone: "ok", text: "200 OK" },
    ],
    [
      { ok: false, status: 201, statusText: "Created" },
      { tone: "ok", text: "201 Created" },
    ],
    [
      { ok: false, status: 302, statusText: "Found" },
      { tone: "fail", text: "302 Found" },
    ],
    [
      { ok: false, status: 400, statusText: "Bad Request" },
      { tone: "fail", text: "400 Bad Request" },
    ],
  ])("badge of %j", (r, badge) => {
    expect(badgeOf(r)).toEqual(badge);
  });
});
