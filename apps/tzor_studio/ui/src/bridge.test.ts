import { afterEach, describe, expect, it } from "vitest";
import { z } from "zod";
import { createFakeBridge } from "../test/fake-bridge";
import { BRIDGE_UNAVAILABLE, currentWindowLabel, errorText, invoke, isDesktopShell, listen } from "./bridge";

const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };

afterEach(() => {
  delete g.window;
});

describe("bridge", () => {
  it("outside the desktop shell every call fails with the bridge's own error", async () => {
    expect(isDesktopShell()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    await expect(invoke("get_snapshot")).rejects.toThrow(BRIDGE_UNAVAILABLE);
    await expect(listen("x", z.unknown(), () => {})).rejects.toThrow(BRIDGE_UNAVAILABLE);
  });

  it("passes names and arguments through and keeps the back end's error text", async () => {
    g.window = {};
    const fake = createFakeBridge({
      handlers: {
        ok: (args) => ({ echoed: args }),
        text: () => {
          throw "invalid args `x` for command `text`: command text missing required key x";
        },
      },
    });
    fake.install(g.window);
    await expect(invoke("ok", { waitTimeoutMs: 2500 })).resolves.toEqual({ echoed: { waitTimeoutMs: 2500 } });
    await expect(invoke("text")).rejects.toThrow(
      new Error("invalid args `x` for command `text`: command text missing required key x"),
    );
    await expect(invoke("engine_star")).rejects.toThrow("Command engine_star not found");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["ok", "text", "engine_star"]);
  });

  it("delivers events until unlistened", async () => {
    g.window = {};
    const fake = createFakeBridge();
    fake.install(g.window);
    const seen: unknown[] = [];
    const stop = await listen("presenter/visibility", z.boolean(), (p) => seen.push(p));
    fake.emit("presenter/visibility", true);
    stop();
    fake.emit("presenter/visibility", false);
    expect(seen).toEqual([true]);
  });

  it.each([
    [{ currentWindow: { label: "timer" } }, undefined, "timer"],
    [{ currentWebview: { label: "presenter" } }, undefined, "presenter"],
    [undefined, "main", "main"],
    [{}, undefined, null],
  ])("window label from metadata %j / %s", (metadata, windowLabel, expected) => {
    g.window = { __tzorBridge: { invoke: async () => null, listen: async () => () => {}, metadata, windowLabel } };
    expect(currentWindowLabel()).toBe(expected);
  });

  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    [{ message: "from object" }, "from object"],
    [42, "42"],
  ])("error text of %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
