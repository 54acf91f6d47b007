import { describe, expect, it } from "vitest";
import {
  advertisingSummary,
  chooseLiveDeviceSelection,
  colourName,
  DEVICE_STATES,
  deviceFamily,
  deviceStateOf,
  filterDevices,
  isCoreName,
  isStudioDevice,
  listSubtitle,
  scanDiagnosticsLine,
  scanSummaryLine,
  scanText,
  sortDevices,
  valueText,
  type ScannedDevice,
} from "./devices";

const dev = (device_id: string, name: string, over: Partial<ScannedDevice> = {}): ScannedDevice => ({
  device_id,
  name,
  backend: "ble_windows",
  ...over,
});
const snapshot = (over = {}) => ({
  company_id: 1,
  version: 2,
  battery_percent: 64,
  sd_healthy: true,
  acquisition_running: true,
  last_peer_known: true,
  color_code: 3,
  last_peer_addr: "AA:01",
  ...over,
});

describe("classification by name", () => {
  it.each([
    ["QZ-1", true, true, "core"],
    [" qz77 ", true, true, "core"],
    ["v3-14", true, true, "core"],
    ["V12-0", true, true, "core"],
    ["V3-", false, false, "preferred"],
    ["V3-14a", false, false, "preferred"],
    ["TZO-W3", false, true, "wrist"],
    ["tzo", false, true, "wrist"],
    ["Hub [TZO-7]", false, true, "preferred"],
    ["[QZ", false, true, "preferred"],
    ["Chest belt", false, false, "preferred"],
  ])("%j: core %s, studio %s, family %s", (name, core, studio, family) => {
    expect(isCoreName(name)).toBe(core);
    expect(isStudioDevice(name)).toBe(studio);
    expect(deviceFamily(name, "wrist")).toBe(family === "preferred" ? "wrist" : family);
    expect(deviceFamily(name, "core")).toBe(family === "preferred" ? "core" : family);
  });
});

describe("chooseLiveDeviceSelection", () => {
  const studio = dev("a", "QZ-1");
  const other = dev("b", "Chest belt");
  const wrist = dev("c", "TZO-W3");
  it.each([
    ["an empty list", [], "a", null],
    ["the current studio device stays", [studio, wrist], "c", "c"],
    ["else the first studio device", [other, wrist, studio], "b", "c"],
    ["a current id no longer listed moves to the first studio device", [other, studio], "gone", "a"],
    ["else the current device, studio or not", [other, dev("d", "Belt 2")], "d", "d"],
    ["else the first device", [other, dev("d", "Belt 2")], null, "b"],
  ])("%s", (_name, devices, current, expected) => {
    expect(chooseLiveDeviceSelection(devices, current)).toBe(expected);
  });
});

describe("device state", () => {
  const status = (connected: boolean, recording_active: boolean) => ({
    session_id: "s",
    connected,
    recording_active,
    detail: "",
  });
  it.each([
    ["another device", "x", status(true, true), true, "available"],
    ["recording wins over a pending start", "a", status(true, true), true, "recording"],
    ["a connect or start in progress", "a", null, true, "connecting"],
    ["connected", "a", status(true, false), false, "connected"],
    ["a status that is not connected", "a", status(false, false), false, "error"],
    ["no status yet", "a", null, false, "available"],
  ] as const)("%s", (_name, id, last, busy, state) => {
    expect(deviceStateOf(id, "a", last, busy)).toBe(state);
  });

  it("labels and ranks every state", () => {
    expect(Object.entries(DEVICE_STATES).map(([k, v]) => [k, v.chip, v.badge, v.rank])).toEqual([
      ["available", "Available", "Available", 5],
      ["connecting", "Connection pending", "Connecting", 1],
      ["connected", "Connected", "Connected", 2],
      ["recording", "Recording", "Recording", 0],
      ["unavailable", "Unavailable", "Unavailable", 4],
      ["error", "Error", "Error", 3],
    ]);
  });
});

describe("filters and sort orders", () => {
  const list = [
    dev("id-3", "qz-b", { rssi: -70, backend: "mock" }),
    dev("id-1", "QZ-a", { rssi: null }),
    dev("id-2", "TZO-c", { rssi: -40, backend: "" }),
    dev("ZZ-9", "V1-1", { rssi: -55 }),
  ];
  const states: Record<string, "recording" | "error" | "available"> = { "id-1": "recording", "id-2": "error" };
  const stateOf = (d: ScannedDevice) => states[d.device_id] ?? "available";
  const ids = (l: ScannedDevice[]) => l.map((d) => d.device_id);
  const filtered = (search: string, state: "all" | "available" | "unavailable" | "error", backend: string | null) =>
    ids(filterDevices(list, { search, state, backend }, stateOf));

  it.each([
    ["everything", "", "all", null, ["id-3", "id-1", "id-2", "ZZ-9"]],
    ["name, case-insensitive", "QZ-B", "all", null, ["id-3"]],
    ["device id", "zz", "all", null, ["ZZ-9"]],
    ["Available takes the in-range states", "", "available", null, ["id-3", "id-1", "ZZ-9"]],
    ["Error", "", "error", null, ["id-2"]],
    ["Unavailable: nothing produces it", "", "unavailable", null, []],
    ["a backend chip, a missing backend as unknown", "", "all", "unknown", ["id-2"]],
  ] as const)("%s", (_name, search, state, backend, expected) => {
    expect(filtered(search, state, backend)).toEqual(expected);
  });

  it.each([
    ["name", ["id-1", "id-3", "id-2", "ZZ-9"]],
    ["signal", ["id-2", "ZZ-9", "id-3", "id-1"]],
    ["backend", ["id-1", "ZZ-9", "id-3", "id-2"]],
    ["state", ["id-1", "id-2", "id-3", "ZZ-9"]],
  ] as const)("sort by %s", (key, expected) => {
    expect(ids(sortDevices(list, key, stateOf))).toEqual(expected);
  });
});

describe("scan log lines", () => {
  it("counts backends and summarises the first eight returned devices", () => {
    const result = [
      dev("1", "QZ-1", { broadcast_snapshot: snapshot() }),
      dev("2", "Chest belt", { backend: "mock" }),
      ...Array.from({ length: 7 }, (_, i) =>
        dev(`x${i}`, `TZO-${i}`, {
          backend: i === 6 ? "" : "ble_windows",
          broadcast_snapshot: i === 0 ? snapshot({ acquisition_running: false, color_code: 9 }) : null,
        }),
      ),
    ];
    expect(scanDiagnosticsLine(result, 8)).toBe(
      'devices.scan diagnostics: tzor_detected=8 backends={"ble_windows":7,"mock":1,"unknown":1}',
    );
    expect(scanSummaryLine(result, 8)).toBe(
      "devices.scan returned 8/9 visible TZO/core device(s); hidden 1 non-TZO/non-core device(s): " +
        "QZ-1 [ble_windows] batt=64% acq=on color=green, Chest belt [mock], TZO-0 [ble_windows] batt=64% acq=off color=unknown, " +
        "TZO-1 [ble_windows], TZO-2 [ble_windows], TZO-3 [ble_windows], TZO-4 [ble_windows], TZO-5 [ble_windows]",
    );
  });

  it.each([
    ["nothing returned", [], 0, "devices.scan returned 0/0 visible TZO/core device(s): none"],
    [
      "only non-studio names",
      [dev("2", "Chest belt")],
      0,
      "devices.scan returned 0/1 visible TZO/core device(s); hidden 1 non-TZO/non-core device(s): Chest belt [ble_windows]",
    ],
    [
      "nothing hidden",
      [dev("1", "QZ-1")],
      1,
      "devices.scan returned 1/1 visible TZO/core device(s): QZ-1 [ble_windows]",
    ],
  ])("%s", (_name, result, kept, line) => {
    expect(scanSummaryLine(result, kept)).toBe(line);
  });
});

describe("texts", () => {
  it.each([
    [1, "red"],
    [2, "blue"],
    [3, "green"],
    [4, "yellow"],
    [5, "black"],
    [6, "white"],
    [0, "unknown"],
    [7, "unknown"],
    [null, "unknown"],
  ])("colour %s is %s", (code, name) => {
    expect(colourName(code)).toBe(name);
  });

  it.each([
    [null, "no adv snapshot"],
    [snapshot(), "64% • green • recording • sd-ok • AA:01"],
    [
      snapshot({ acquisition_running: false, sd_healthy: false, last_peer_known: false }),
      "64% • green • idle • sd-warn",
    ],
    [snapshot({ last_peer_addr: null }), "64% • green • recording • sd-ok"],
  ])("advertising summary of %j", (s, text) => {
    expect(advertisingSummary(s)).toBe(text);
  });

  it.each([
    [0, 0, false, "Scan for nearby TZOR gateways to begin acquisition."],
    [0, 0, true, "0 devices in range"],
    [1, 1, true, "1 device in range"],
    [3, 3, true, "3 devices in range"],
    [3, 1, true, "1 of 3 devices match filters"],
    [1, 0, true, "0 of 1 device match filters"],
  ])("subtitle for %i listed, %i shown, scanned %s", (total, shown, scanned, text) => {
    expect(listSubtitle(total, shown, scanned)).toBe(text);
  });

  it.each([
    [true, 3, "Scanning for devices..."],
    [false, 1, "1 device available"],
    [false, 2, "2 devices available"],
    [false, 0, "Auto scan is waiting for the next device advertisement"],
  ])("scan text while scanning %s with %i devices", (scanning, count, text) => {
    expect(scanText(scanning, count)).toBe(text);
  });

  it.each([
    [undefined, "-"],
    [null, "-"],
    ["", "-"],
    [true, "Yes"],
    [false, "No"],
    [0, "0"],
    ["12 cm", "12 cm"],
  ])("value %j reads %s", (v, text) => {
    expect(valueText(v)).toBe(text);
  });
});
