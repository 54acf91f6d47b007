import { describe, expect, it } from "vitest";
import {
  choosePort,
  copiedMessage,
  errorMessage,
  logPathText,
  mirrorLines,
  mirrorText,
  sameSnapshot,
  savedToText,
  statusText,
  type MonitorSnapshot,
} from "./monitor";

const lines = (from: number, to: number, text = (s: number) => `line ${s}`) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({
    seq: from + i,
    hostArrivalMs: 1_000 + from + i,
    text: text(from + i),
  }));

const snap = (patch: Partial<MonitorSnapshot> = {}): MonitorSnapshot => ({
  selectedPort: "/dev/ttyUSB0",
  baudRate: 115_200,
  connected: true,
  status: "Connected",
  lastError: null,
  logPath: "/home/u/.tzor/serial.log",
  lineCount: 3,
  lines: lines(1, 3),
  ...patch,
});

describe("same snapshot", () => {
  const base = snap();
  it("a middle line that differs leaves the snapshot the same", () => {
    const middle = snap({ lines: [base.lines[0], { ...base.lines[1], text: "changed" }, base.lines[2]] });
    expect(sameSnapshot(base, middle)).toBe(true);
  });
  it.each<[string, Partial<MonitorSnapshot>]>([
    ["port", { selectedPort: "/dev/ttyS0" }],
    ["baud", { baudRate: 9_600 }],
    ["connected", { connected: false }],
    ["status", { status: "Disconnected" }],
    ["error", { lastError: "read failed" }],
    ["log path", { logPath: null }],
    ["count", { lineCount: 4 }],
    ["length", { lines: lines(1, 2) }],
    ["first line text", { lines: [{ ...base.lines[0], text: "x" }, ...base.lines.slice(1)] }],
    ["last line seq", { lines: [...base.lines.slice(0, 2), { ...base.lines[2], seq: 9 }] }],
  ])("a different %s is a new snapshot", (_what, patch) => {
    expect(sameSnapshot(base, snap(patch))).toBe(false);
  });
  it("null only equals null", () => {
    expect(sameSnapshot(null, null)).toBe(true);
    expect(sameSnapshot(null, base)).toBe(false);
  });
});

describe("mirroring into the shared log", () => {
  it.each([
    ["tabs\t and   blanks  ", "tabs and blanks"],
    ["x".repeat(220), "x".repeat(220)],
    ["y".repeat(221), `${"y".repeat(219)}...`],
    ["z".repeat(300), `${"z".repeat(219)}...`],
  ])("%j is mirrored as %j", (text, mirrored) => {
    expect(mirrorText(text)).toBe(mirrored);
  });

  it("mirrors only lines above the position, tagged with the port or unbound", () => {
    const first = mirrorLines(snap(), { port: "/dev/ttyUSB0", seq: 1 });
    expect(first.messages).toEqual(["[serial:/dev/ttyUSB0] line 2", "[serial:/dev/ttyUSB0] line 3"]);
    expect(first.position).toEqual({ port: "/dev/ttyUSB0", seq: 3 });
    expect(mirrorLines(snap(), first.position).messages).toEqual([]);
    expect(mirrorLines(snap({ selectedPort: null, lines: lines(1, 1) }), { port: null, seq: 0 }).messages).toEqual([
      "[serial:unbound] line 1",
    ]);
  });

  it("starts over for another port or a new monitor session", () => {
    const at = { port: "/dev/ttyUSB0", seq: 50 };
    expect(mirrorLines(snap({ selectedPort: "/dev/ttyACM0", lines: lines(49, 51) }), at).messages).toHaveLength(3);
    const reopened = mirrorLines(snap({ lines: lines(1, 2) }), at);
    expect(reopened.messages).toEqual(["[serial:/dev/ttyUSB0] line 1", "[serial:/dev/ttyUSB0] line 2"]);
    expect(reopened.position.seq).toBe(2);
    // An empty snapshot keeps the position: it is no sign of a new session.
    expect(mirrorLines(snap({ lines: [] }), at).position).toEqual(at);
  });

  it("reports the monitor's error once per distinct text", () => {
    const failing = snap({ lastError: "read failed" });
    const once = errorMessage(failing, null);
    expect(once).toEqual({ message: "[serial] monitor error port=/dev/ttyUSB0: read failed", reported: "read failed" });
    expect(errorMessage(failing, once.reported).message).toBeNull();
    expect(errorMessage(snap({ selectedPort: null, lastError: "gone" }), once.reported).message).toBe(
      "[serial] monitor error port=-: gone",
    );
    const cleared = errorMessage(snap(), once.reported);
    expect(cleared).toEqual({ message: null, reported: null });
    expect(errorMessage(failing, cleared.reported).message).not.toBeNull();
  });
});

describe("port choice and texts", () => {
  const ports = [
    { portName: "/dev/ttyS0", displayName: "ttyS0" },
    { portName: "/dev/ttyUSB0", displayName: "USB serial" },
  ];
  it.each([
    ["the monitor's port when listed", "/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB0"],
    ["else the current choice when listed", "/dev/gone", "/dev/ttyS0", "/dev/ttyS0"],
    ["else the first port", "/dev/gone", "/dev/also-gone", "/dev/ttyS0"],
    ["with nothing chosen, the first port", null, null, "/dev/ttyS0"],
  ])("%s", (_name, snapshotPort, current, chosen) => {
    expect(choosePort(ports, snapshotPort, current)).toBe(chosen);
  });
  it("an empty list leaves the monitor's port or nothing", () => {
    expect(choosePort([], "/dev/ttyUSB0", "/dev/ttyS0")).toBe("/dev/ttyUSB0");
    expect(choosePort([], null, "/dev/ttyS0")).toBeNull();
  });

  it("status, log path and copy texts", () => {
    expect([statusText(snap(), true), statusText(null, true), statusText(null, false)]).toEqual([
      "Connected",
      "Idle",
      "Desktop-only",
    ]);
    expect([logPathText(snap()), logPathText(snap({ logPath: null }))]).toEqual([
      "/home/u/.tzor/serial.log",
      "Saved next to engine.log",
    ]);
    // Without a path the line read "Saved to Saved next to engine.log".
    expect([savedToText(snap()), savedToText(snap({ logPath: null })), savedToText(null)]).toEqual([
      "Saved to /home/u/.tzor/serial.log",
      "Saved next to engine.log",
      "Saved next to engine.log",
    ]);
    expect([copiedMessage(1, "/dev/ttyUSB0"), copiedMessage(0, null), copiedMessage(2, "COM3")]).toEqual([
      "[serial] copied 1 line from /dev/ttyUSB0",
      "[serial] copied 0 lines from serial monitor",
      "[serial] copied 2 lines from COM3",
    ]);
  });
});
