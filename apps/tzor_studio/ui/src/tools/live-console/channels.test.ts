import { describe, expect, it } from "vitest";
import type { StreamFrame } from "../../live/records";
import {
  availableDisplay,
  availableRaw,
  ChannelCensus,
  displayName,
  expandChannels,
  filterChannels,
  GYRO,
  MOTION,
  normalisedSelection,
  resetChannels,
  toggleChannel,
  visibleChannels,
} from "./channels";

const ACCEL = ["accel_x", "accel_y", "accel_z"];
const GYROS = ["gyro_x", "gyro_y", "gyro_z"];

describe("available channels", () => {
  it.each([
    [
      "no frames: the family's defaults, sorted",
      [],
      "wrist",
      [
        "eda_raw",
        "metric_conductance_ratio",
        "metric_conductance_us",
        "metric_freq_hz",
        "metric_g_fast_us",
        "metric_lockin_mag",
        "metric_quality",
        "metric_scl_us",
        "ref_raw",
        "sig_raw",
      ],
    ],
    [
      "core with all accel and gyro keys: Motion first, then Gyro",
      ["eda_raw", ...ACCEL, ...GYROS, "ecg_primary_raw"],
      "core",
      [MOTION, GYRO, "ecg_primary_raw", "eda_raw"],
    ],
    ["core with two accel keys: no Motion, the two hidden", ["eda_raw", "accel_x", "accel_y"], "core", ["eda_raw"]],
    ["wrist never charts the accelerometer", ["eda_raw", ...ACCEL, ...GYROS], "wrist", [GYRO, "eda_raw"]],
    ["an unknown key is offered as it is", ["zeta_raw", "eda_raw"], "core", ["eda_raw", "zeta_raw"]],
  ] as const)("%s", (_name, keys, family, expected) => {
    expect(availableDisplay(availableRaw([...keys], family), family)).toEqual(expected);
  });
});

describe("selection", () => {
  const core = [
    MOTION,
    GYRO,
    "ecg_alt_raw",
    "ecg_primary_raw",
    "eda_raw",
    "metric_quality",
    "metric_scl_us",
    "temperature_raw",
    "v_source_raw",
  ];
  it.each([
    ["an accel key keeps the motion group, groups first", ["eda_raw", "accel_y", "gyro_z"], [MOTION, GYRO, "eda_raw"]],
    ["unavailable keys and duplicates drop", ["eda_raw", "sig_raw", "eda_raw", "__motion__"], [MOTION, "eda_raw"]],
    [
      "at most six, in list order",
      [
        "v_source_raw",
        "temperature_raw",
        "metric_quality",
        "metric_scl_us",
        "ecg_primary_raw",
        "ecg_alt_raw",
        "eda_raw",
        MOTION,
      ],
      [MOTION, "v_source_raw", "temperature_raw", "metric_quality", "metric_scl_us", "ecg_primary_raw"],
    ],
  ])("filter: %s", (_name, list, expected) => {
    expect(filterChannels(list, core)).toEqual(expected);
  });

  it.each([
    ["the stored list filtered", ["metric_quality", "eda_raw"], core, ["metric_quality", "eda_raw"]],
    [
      "else the preferred list",
      ["sig_raw"],
      core,
      ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"],
    ],
    [
      "else the first six available",
      [],
      ["b_raw", "a_raw", "c", "d", "e", "f", "g"],
      ["b_raw", "a_raw", "c", "d", "e", "f"],
    ],
  ])("normalised: %s", (_name, stored, available, expected) => {
    expect(normalisedSelection(stored, "core", available)).toEqual(expected);
  });

  it("shows the family's preferred keys first, the rest by key", () => {
    expect(
      visibleChannels(["temperature_raw", GYRO, "eda_raw", "metric_quality", "ecg_alt_raw"], "core", core),
    ).toEqual(["ecg_alt_raw", "eda_raw", GYRO, "metric_quality", "temperature_raw"]);
  });

  it("cuts a stored list of eight keys to six", () => {
    const eight = [
      "ecg_primary_raw",
      "ecg_alt_raw",
      "eda_raw",
      "v_source_raw",
      "metric_scl_us",
      "metric_quality",
      "temperature_raw",
      GYRO,
    ];
    const normal = normalisedSelection(eight, "core", core);
    expect(normal).toEqual([GYRO, "ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"]);
  });

  it.each([
    ["removes a selected key", ["eda_raw", "metric_quality"], "eda_raw", ["metric_quality"]],
    ["appends an unselected one", ["eda_raw"], MOTION, ["eda_raw", MOTION]],
    [
      "keeps the last six",
      ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us", "metric_quality"],
      "temperature_raw",
      ["ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us", "metric_quality", "temperature_raw"],
    ],
  ])("toggle %s", (_name, stored, key, expected) => {
    expect(toggleChannel(stored, key, core)).toEqual(expected);
  });

  it.each([
    ["the preferred list", core, ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"]],
    ["else the first six available", ["x1", "x2", "x3", "x4", "x5", "x6", "x7"], ["x1", "x2", "x3", "x4", "x5", "x6"]],
  ])("reset to %s", (_name, available, expected) => {
    expect(resetChannels("core", available)).toEqual(expected);
  });

  it("subscribes groups as their three channels, each key once", () => {
    expect(expandChannels([MOTION, "eda_raw", "accel_y", GYRO])).toEqual([
      "accel_x",
      "accel_y",
      "accel_z",
      "eda_raw",
      "gyro_x",
      "gyro_y",
      "gyro_z",
    ]);
  });

  it.each([
    ["eda_raw", "EDA"],
    ["metric_lockin_mag", "Lock-in Magnitude"],
    [MOTION, "Motion"],
    ["gyro_z", "Gyro Z"],
    ["custom_key", "custom_key"],
  ])("%s is shown as %s", (key, name) => {
    expect(displayName(key)).toBe(name);
  });
});

describe("channel census", () => {
  const frame = (seq: number, keys: string[]): StreamFrame => ({
    session_id: "s",
    sequence: seq,
    tick_ms: seq,
    channels: Object.fromEntries(keys.map((k) => [k, 1])),
  });
  it("follows the buffer as it appends and drops its front", () => {
    const census = new ChannelCensus();
    const a = [frame(1, ["x"]), frame(2, ["x", "y"])];
    expect(census.update(a)).toEqual(["x", "y"]);
    const b = [...a, frame(3, ["x", "z"])];
    expect(census.update(b)).toEqual(["x", "y", "z"]);
    // The frame carrying y leaves the buffer.
    const c = [b[2], frame(4, ["x"])];
    expect(census.update(c)).toEqual(["x", "z"]);
    const same = census.update(c);
    expect(census.update(c)).toBe(same);
    // A buffer that does not continue the last one is counted afresh.
    expect(census.update([frame(9, ["q"])])).toEqual(["q"]);
    expect(census.update([])).toEqual([]);
  });
});
