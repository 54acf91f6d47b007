import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createCrashReporter,
  describeFailure,
  detectWindowKind,
  kindFromAddress,
  MAX_CRASH_REPORTS,
  platformMark,
  startupDiagnostics,
  type CrashReport,
} from "./startup";

describe("platformMark", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux x86_64", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win32", "default"],
    ["Mozilla/5.0 (Macintosh)", "MacIntel", "default"],
    ["Something", "LINUX armv8", "linux"],
  ])("%s on %s is %s", (ua, platform, expected) => {
    expect(platformMark(ua, platform)).toBe(expected);
  });
});

describe("kindFromAddress", () => {
  it.each([
    ["?mode=presenter", "", "presenter"],
    ["?x=1&mode=presenter", "", "presenter"],
    ["", "#presenter", "presenter"],
    ["?mode=Presenter", "", null],
    ["", "#presenter/x", null],
    ["", "", null],
  ])("search %s hash %s", (search, hash, expected) => {
    expect(kindFromAddress(search, hash)).toBe(expected);
  });
});

describe("detectWindowKind", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

  it.each([
    { labels: ["main"], kind: "main", reads: 1, elapsed: 0 },
    { labels: ["presenter"], kind: "presenter", reads: 1, elapsed: 0 },
    { labels: [null, null, "presenter"], kind: "presenter", reads: 3, elapsed: 100 },
    { labels: Array(25).fill("timer"), kind: "main", reads: 20, elapsed: 950 },
    { labels: Array(25).fill(null), kind: "main", reads: 20, elapsed: 950 },
  ])("labels $labels give $kind after $reads reads", async ({ labels, kind, reads, elapsed }) => {
    let n = 0;
    const start = Date.now();
    const result = detectWindowKind({
      search: "",
      hash: "",
      readLabel: () => labels[n++] ?? null,
      wait,
    });
    await vi.runAllTimersAsync();
    await expect(result).resolves.toBe(kind);
    expect(n).toBe(reads);
    expect(Date.now() - start).toBe(elapsed);
  });

  it("a presenter address does not wait for the label", async () => {
    const readLabel = vi.fn(() => "main");
    await expect(detectWindowKind({ search: "?mode=presenter", hash: "", readLabel, wait })).resolves.toBe("presenter");
    expect(readLabel).not.toHaveBeenCalled();
  });
});

describe("describeFailure", () => {
  const err = new TypeError("bad");
  it.each([
    [err, { message: "bad", stack: err.stack ?? null, source: "TypeError" }],
    [
      { message: "m", stack: "s", source: "src" },
      { message: "m", stack: "s", source: "src" },
    ],
    [
      { message: 5, stack: 1 },
      { message: "5", stack: null, source: null },
    ],
    ["plain", { message: "plain", stack: null, source: null }],
    [null, { message: "null", stack: null, source: null }],
  ])("%j", (value, parts) => {
    expect(describeFailure(value)).toEqual(parts);
  });
});

describe("startupDiagnostics", () => {
  it.each([
    [
      "boom",
      "tzor://localhost/index.html",
      "",
      "",
      "main",
      "boom\n\n--- startup diagnostics ---\nhref=tzor://localhost/index.html\nsearch=<empty>\nhash=<empty>\nkind=main",
    ],
    [
      "x",
      "http://h/index.html?mode=presenter#a",
      "?mode=presenter",
      "#a",
      "presenter",
      "x\n\n--- startup diagnostics ---\nhref=http://h/index.html?mode=presenter#a\nsearch=?mode=presenter\nhash=#a\nkind=presenter",
    ],
  ] as const)("%s", (detail, href, search, hash, kind, text) => {
    expect(startupDiagnostics(detail, href, search, hash, kind)).toBe(text);
  });
});

describe("createCrashReporter", () => {
  it("sends the report with the window's label and address", async () => {
    const sent: CrashReport[] = [];
    const reporter = createCrashReporter(
      async (r) => sent.push(r),
      () => ({ windowLabel: "main", href: "tzor://localhost/index.html" }),
    );
    await reporter("window_error", new RangeError("out"), "app.js");
    await reporter("window_unhandledrejection", "reason", "unhandledrejection");
    expect(sent[0]).toMatchObject({ kind: "window_error", message: "out", source: "app.js", windowLabel: "main" });
    expect(sent[1]).toEqual({
      kind: "window_unhandledrejection",
      message: "reason",
      source: "unhandledrejection",
      stack: null,
      windowLabel: "main",
      href: "tzor://localhost/index.html",
    });
  });

  it("stops after 64 attempts, failed ones included, and only warns on failure", async () => {
    const warn = vi.fn();
    let n = 0;
    const reporter = createCrashReporter(
      async () => {
        n += 1;
        if (n % 2 === 0) throw new Error("back end gone");
      },
      () => ({ windowLabel: "main", href: "h" }),
      warn,
    );
    for (let i = 0; i < 70; i += 1) await reporter("window_error", "e");
    expect(n).toBe(MAX_CRASH_REPORTS);
    expect(warn).toHaveBeenCalledTimes(32);
    expect(warn.mock.calls[0][0]).toBe("failed to persist frontend crash log:");
  });
});
