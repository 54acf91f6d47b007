import { describe, expect, it } from "vitest";
import {
  activityState,
  ageLabel,
  buildFleetDeviceRows,
  effectiveSampleRate,
  linkStatus,
  nextSortState,
  sortArrow,
  sortFleetDeviceRows,
  type FleetDeviceInput,
  type FleetDeviceRow,
} from "./fleet-rows";

const NOW = 1_767_225_600_000;

function device(deviceId: number, patch: Partial<FleetDeviceInput> = {}): FleetDeviceInput {
  return {
    deviceId,
    alias: `Core ${deviceId}`,
    transport: "ethernet",
    flags: 12,
    lastSeenMs: NOW - 1000,
    lastSummarySeenMs: NOW - 1000,
    firstSeenMs: NOW - 60_000,
    quality: 87.6,
    ...patch,
  };
}

describe("fleet rows", () => {
  it.each([
    [0, "Connected"],
    [15_000, "Connected"],
    [16_000, "Stale"],
    [45_001, "Stale"],
    [120_000, "Stale"],
    [121_000, "Offline"],
  ])("last seen %d ms ago reads %s", (age, status) => {
    expect(linkStatus(NOW - age, NOW)).toBe(status);
  });

  it("a device that never reported is Offline and Never seen", () => {
    const [row] = buildFleetDeviceRows([device(3, { lastSeenMs: null, firstSeenMs: Number.NaN })], "", NOW);
    expect([row.status, row.lastSeenLabel, row.firstSeenLabel, row.sourceLabel]).toEqual([
      "Offline",
      "Never",
      "Never",
      "USB serial",
    ]);
  });

  // Flag values: 1 recording, 4 SD storage healthy, 32 finalizing.
  it.each([
    ["recording (5)", { flags: 5 }, "Recording"],
    ["finalizing with a fresh summary (36)", { flags: 36 }, "Finalizing"],
    ["finalizing while recording, summary old (33)", { flags: 33, lastSummarySeenMs: NOW - 6000 }, "Finalizing"],
    ["a finalizing bit left over from an old summary (36)", { flags: 36, lastSummarySeenMs: NOW - 6000 }, "Idle"],
    [
      "a finalizing bit with a summary long before the last packet",
      { flags: 36, lastSummarySeenMs: NOW - 4000, lastSeenMs: NOW + 2000 },
      "Idle",
    ],
    ["a finalize sequence without SD health", { flags: 0, finalizeSeq: 4 }, "Finalize Error"],
    ["a finalize sequence with SD health", { flags: 4, finalizeSeq: 4 }, "Idle"],
    ["idle", { flags: 12 }, "Idle"],
  ])("%s reads %s", (_name, patch, state) => {
    expect(activityState(device(1, patch), NOW)).toBe(state);
  });

  it.each([
    [null, "Never"],
    [NOW - 4999, "now"],
    [NOW - 5000, "5s ago"],
    [NOW - 59_999, "59s ago"],
    [NOW - 60_000, "1m ago"],
    [NOW - 3_599_000, "59m ago"],
  ])("age of %s is %s", (ms, label) => expect(ageLabel(ms, NOW)).toBe(label));

  const points = (gaps: number[]) =>
    gaps.reduce<{ host_arrival_ms: number }[]>(
      (list, gap) => [...list, { host_arrival_ms: (list.at(-1)?.host_arrival_ms ?? 0) + gap }],
      [{ host_arrival_ms: 0 }],
    );
  it.each([
    ["one point", [{ host_arrival_ms: 0 }], null],
    ["24 points 40 ms apart", points(Array(23).fill(40)), 25],
    ["duplicates 1 ms apart between 40 ms gaps", points([40, 1, 40, 1, 40]), 25],
    ["only duplicates", points([1, 1, 0]), 12],
    ["an even count of gaps takes the middle two", points([10, 20, 30, 40]), 40],
    ["gaps of 2 s are held at 1 Hz", points([2000, 2000]), 1],
    ["only the last 24 points count", points([...Array(10).fill(1000), ...Array(23).fill(20)]), 50],
  ])("sample rate of %s", (_name, list, hz) => {
    expect(effectiveSampleRate(list)).toBe(hz);
  });

  it("labels transports and copies what the row shows", () => {
    const rows = buildFleetDeviceRows(
      [
        device(1, { transport: "wifi" }),
        device(2, { transport: "usb_serial", hrBpm: 71 }),
        device(3, { transport: "mock" }),
      ],
      " Gateway 1 ",
      NOW,
      new Map([[2, 4]]),
    );
    expect(rows.map((r) => [r.transportLabel, r.sourceLabel, r.qualityLabel, r.queuePosition, r.hrBpm])).toEqual([
      ["Wi\u2011Fi", "Gateway 1", "88%", null, null],
      ["USB serial", "Gateway 1", "88%", 4, 71],
      ["Mock data", "Gateway 1", "88%", null, null],
    ]);
  });
});

describe("fleet row sorting", () => {
  const rows: FleetDeviceRow[] = buildFleetDeviceRows(
    [
      device(4, { alias: "émile", firstSeenMs: NOW - 10, quality: 50 }),
      device(2, { alias: "Emile", firstSeenMs: NOW - 30, quality: 50, flags: 5 }),
      device(9, { alias: "bea", firstSeenMs: NOW - 30, quality: 70, lastSeenMs: NOW - 20_000 }),
      device(1, { alias: "Adam", firstSeenMs: NOW - 20, quality: 50, lastSeenMs: null }),
    ],
    "Ethernet",
    NOW,
    { 9: 2, 1: 1 },
  );
  const ids = (list: FleetDeviceRow[]) => list.map((r) => r.deviceId);

  it.each([
    ["deviceId", "asc", [1, 2, 4, 9]],
    ["deviceId", "desc", [9, 4, 2, 1]],
    // Ties fall to the first-seen time, then the device id; case and accents do not count.
    ["alias", "asc", [1, 9, 2, 4]],
    ["quality", "asc", [2, 1, 4, 9]],
    ["quality", "desc", [9, 4, 1, 2]],
    ["queuePosition", "asc", [1, 9, 2, 4]],
    ["queuePosition", "desc", [4, 2, 9, 1]],
    ["status", "asc", [2, 4, 9, 1]],
    ["activityState", "asc", [2, 9, 1, 4]],
    ["firstSeenMs", "asc", [2, 9, 1, 4]],
  ] as const)("by %s %s", (column, direction, order) => {
    expect(ids(sortFleetDeviceRows(rows, { column, direction }))).toEqual(order);
  });

  it("flips the current column and starts another ascending, with its arrows", () => {
    const asc = { column: "alias", direction: "asc" } as const;
    expect(nextSortState(asc, "alias")).toEqual({ column: "alias", direction: "desc" });
    expect(nextSortState({ column: "alias", direction: "desc" }, "quality")).toEqual({
      column: "quality",
      direction: "asc",
    });
    expect([
      sortArrow(asc, "alias"),
      sortArrow({ column: "alias", direction: "desc" }, "alias"),
      sortArrow(asc, "quality"),
    ]).toEqual(["↑", "↓", "↕"]);
  });
});
