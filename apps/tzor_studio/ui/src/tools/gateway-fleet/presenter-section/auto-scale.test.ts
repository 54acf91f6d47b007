import { describe, expect, it } from "vitest";
import { autoScaleWrites, graphWindowText, orderedScaleWrites, type AutoScalePrefs } from "./auto-scale";

const NOW = 1_700_000_000_000;
const base: AutoScalePrefs = {
  presenterGraphWindowSec: 300,
  presenterDeviceLimit: 4,
  presenterPrimaryGraphAutoScale: true,
  presenterPrimaryGraphMetric: "hr_bpm",
  presenterPrimaryGraphAutoScalePaddingPct: 0,
  presenterPrimaryGraphScaleMin: 55,
  presenterPrimaryGraphScaleMax: 120,
  presenterSecondaryGraphAutoScale: true,
  presenterShowSecondaryGraph: true,
  presenterSecondaryGraphMetric: "motion_pair",
  presenterSecondaryGraphAutoScalePaddingPct: 0,
  presenterSecondaryGraphScaleMin: -1,
  presenterSecondaryGraphScaleMax: 1,
};
type S = Record<string, number>;
const device = (...samples: S[]) => ({ points: samples.map((s) => ({ host_arrival_ms: NOW - 1000, ...s })) });

describe("presenter graph auto scale", () => {
  it.each([
    {
      name: "fits the top graph to the values with the padding",
      prefs: { presenterPrimaryGraphAutoScalePaddingPct: 10, presenterShowSecondaryGraph: false },
      devices: [device({ hr_bpm: 60 }, { hr_bpm: 80 })],
      // centre 70, half 10 × 1.1
      want: { presenterPrimaryGraphScaleMin: 59, presenterPrimaryGraphScaleMax: 81 },
    },
    {
      name: "a flat series gets the metric's minimum half span",
      prefs: { presenterShowSecondaryGraph: false },
      devices: [device({ hr_bpm: 70 }, { hr_bpm: 70 })],
      want: { presenterPrimaryGraphScaleMin: 65, presenterPrimaryGraphScaleMax: 75 },
    },
    {
      name: "one sample changes nothing",
      prefs: {},
      devices: [device({ hr_bpm: 70, motion_vertical_smoothed: 0.3, motion_lateral_smoothed: 0.1 })].map((d) => ({
        points: d.points.slice(0, 1),
      })),
      // motion_pair gathers both axes of the one sample: two values, so only the bottom moves
      want: { presenterSecondaryGraphScaleMin: 0.1, presenterSecondaryGraphScaleMax: 0.3 },
    },
    {
      name: "a single value for one metric writes nothing",
      prefs: { presenterShowSecondaryGraph: false },
      devices: [device({ hr_bpm: 70 })],
      want: {},
    },
    {
      name: "bounds within 0.01 of the stored ones are not written",
      prefs: {
        presenterPrimaryGraphScaleMin: 64.995,
        presenterPrimaryGraphScaleMax: 75.005,
        presenterShowSecondaryGraph: false,
      },
      devices: [device({ hr_bpm: 70 }, { hr_bpm: 70 })],
      want: {},
    },
    {
      name: "auto scale off leaves the top graph alone",
      prefs: { presenterPrimaryGraphAutoScale: false, presenterShowSecondaryGraph: false },
      devices: [device({ hr_bpm: 60 }, { hr_bpm: 90 })],
      want: {},
    },
    {
      name: "the hidden bottom graph is not fitted",
      prefs: { presenterPrimaryGraphAutoScale: false, presenterShowSecondaryGraph: false },
      devices: [device({ motion_vertical_smoothed: 0.5 }, { motion_vertical_smoothed: -0.5 })],
      want: {},
    },
    {
      name: "only the first visible devices count",
      prefs: { presenterDeviceLimit: 1, presenterShowSecondaryGraph: false },
      devices: [device({ hr_bpm: 70 }, { hr_bpm: 80 }), device({ hr_bpm: 150 }, { hr_bpm: 160 })],
      want: { presenterPrimaryGraphScaleMin: 70, presenterPrimaryGraphScaleMax: 80 },
    },
    {
      name: "samples older than the window are left out",
      prefs: { presenterGraphWindowSec: 30, presenterShowSecondaryGraph: false },
      devices: [
        {
          points: [
            { host_arrival_ms: NOW - 31_000, hr_bpm: 200 },
            { host_arrival_ms: NOW - 2000, hr_bpm: 70 },
            { host_arrival_ms: NOW - 1000, hr_bpm: 80 },
          ],
        },
      ],
      want: { presenterPrimaryGraphScaleMin: 70, presenterPrimaryGraphScaleMax: 80 },
    },
    {
      name: "the window is at least 30 s however short the graph",
      prefs: { presenterGraphWindowSec: 10, presenterShowSecondaryGraph: false },
      devices: [
        {
          points: [
            { host_arrival_ms: NOW - 25_000, hr_bpm: 60 },
            { host_arrival_ms: NOW - 1000, hr_bpm: 80 },
          ],
        },
      ],
      want: { presenterPrimaryGraphScaleMin: 60, presenterPrimaryGraphScaleMax: 80 },
    },
    {
      name: "the bottom motion pair spans both axes with a 0.1 half span",
      prefs: { presenterPrimaryGraphAutoScale: false },
      devices: [
        device(
          { motion_vertical_smoothed: 0.02, motion_lateral_smoothed: 0.02 },
          { motion_vertical_smoothed: 0.02, motion_lateral_smoothed: 0.02 },
        ),
      ],
      want: { presenterSecondaryGraphScaleMin: -0.08, presenterSecondaryGraphScaleMax: 0.12 },
    },
  ])("$name", ({ prefs, devices, want }) => {
    expect(autoScaleWrites({ ...base, ...prefs }, devices, NOW, NOW + 5_000_000)).toEqual(want);
  });

  it("reads the window from the model's update time, else from now", () => {
    const d = [
      {
        points: [
          { host_arrival_ms: NOW - 1000, hr_bpm: 60 },
          { host_arrival_ms: NOW - 500, hr_bpm: 80 },
        ],
      },
    ];
    const prefs = { ...base, presenterShowSecondaryGraph: false };
    expect(autoScaleWrites(prefs, d, 0, NOW)).toEqual({
      presenterPrimaryGraphScaleMin: 60,
      presenterPrimaryGraphScaleMax: 80,
    });
    // an update time long after the samples puts them out of the window
    expect(autoScaleWrites(prefs, d, NOW + 600_000, NOW)).toEqual({});
  });

  it.each([
    {
      name: "a range above the stored maximum writes the maximum first",
      stored: [55, 120],
      writes: { presenterPrimaryGraphScaleMin: 130, presenterPrimaryGraphScaleMax: 150 },
      order: ["presenterPrimaryGraphScaleMax", "presenterPrimaryGraphScaleMin"],
    },
    {
      name: "a range below writes the minimum first",
      stored: [55, 120],
      writes: { presenterPrimaryGraphScaleMin: 20, presenterPrimaryGraphScaleMax: 40 },
      order: ["presenterPrimaryGraphScaleMin", "presenterPrimaryGraphScaleMax"],
    },
  ])("$name", ({ stored, writes, order }) => {
    const prefs = { ...base, presenterPrimaryGraphScaleMin: stored[0], presenterPrimaryGraphScaleMax: stored[1] };
    expect(orderedScaleWrites(writes, prefs).map(([k]) => k)).toEqual(order);
  });

  it.each([
    [30, "1 min"],
    [300, "5 min"],
    [1800, "30 min"],
  ])("a %i s window reads %s", (sec, text) => expect(graphWindowText(sec)).toBe(text));
});
