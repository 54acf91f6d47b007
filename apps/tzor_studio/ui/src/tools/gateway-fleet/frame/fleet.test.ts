import { describe, expect, it } from "vitest";
import {
  activeFleetTab,
  aliasMap,
  aliasWriteValue,
  buildDeviceLabelList,
  buildGroupList,
  bulkFieldMode,
  clearLocalData,
  deviceSettingsMode,
  discoveredNames,
  fleetPollingProfile,
  followSavedAlias,
  linkBadgeText,
  linkTooltip,
  nextFocusedDevice,
  offeredTabs,
  resolveCommandTargets,
  sessionEventsWanted,
  snapshotPollIntervalMs,
  type LabelSource,
} from "./fleet";

describe("tabs and feeds", () => {
  it("mock adds the Rehearsal tab", () => {
    expect(offeredTabs("ethernet")).toEqual(["control", "devices", "participants", "studyInfo", "settings"]);
    expect(offeredTabs("mock")).toEqual(["control", "devices", "participants", "studyInfo", "settings", "mock"]);
  });

  it.each<[string, "ethernet" | "mock", Record<string, string>, string, string]>([
    ["each transport returns to its own tab", "ethernet", { ethernet: "devices", mock: "mock" }, "mock", "devices"],
    ["and mock to its own", "mock", { ethernet: "devices", mock: "mock" }, "devices", "mock"],
    ["a transport never used shows the last tab when offered", "ethernet", {}, "settings", "settings"],
    ["Rehearsal is not offered on Ethernet", "ethernet", { ethernet: "mock" }, "mock", "control"],
  ])("%s", (_name, transport, byMode, last, tab) => {
    expect(activeFleetTab(transport, byMode, last)).toBe(tab);
  });

  it.each([
    [null, 1000],
    [2000, 1000],
    [999, 999],
    [100, 100],
    [40, 100],
  ])("a rate of %s ms polls every %d ms", (rate, interval) => {
    expect(snapshotPollIntervalMs(rate)).toBe(interval);
  });

  it.each([
    [
      "socket closed, Markers hidden",
      { rateMs: 250, streamConnected: false, markersShown: false, selectedMarkerId: "7" },
      { snapshotIntervalMs: 250, markerHistoryIntervalMs: false, markerDeliveryIntervalMs: false },
    ],
    [
      "socket open: no snapshot poll",
      { rateMs: null, streamConnected: true, markersShown: false, selectedMarkerId: null },
      { snapshotIntervalMs: false, markerHistoryIntervalMs: false, markerDeliveryIntervalMs: false },
    ],
    [
      "Markers shown, no marker chosen",
      { rateMs: null, streamConnected: false, markersShown: true, selectedMarkerId: null },
      { snapshotIntervalMs: 1000, markerHistoryIntervalMs: 5000, markerDeliveryIntervalMs: false },
    ],
    [
      "Markers shown with a chosen marker",
      { rateMs: null, streamConnected: true, markersShown: true, selectedMarkerId: "1029210506" },
      { snapshotIntervalMs: false, markerHistoryIntervalMs: 5000, markerDeliveryIntervalMs: 2000 },
    ],
  ])("polling profile: %s", (_name, input, profile) => {
    expect(fleetPollingProfile(input)).toEqual(profile);
  });

  it.each([
    ["control", "overview", true],
    ["devices", "markers", true],
    ["devices", "showSetup", true],
    ["settings", "connection", true],
    ["settings", "presenter", true],
    ["settings", "gateway", false],
    ["participants", "overview", false],
  ] as const)("session events on %s with section %s: %s", (tab, section, wanted) => {
    expect(sessionEventsWanted(tab, section)).toBe(wanted);
  });

  it("header link texts", () => {
    const link = { interface_name: "enp3s0", host_ipv4: "192.168.7.10", gateway_ipv4: "192.168.7.1" };
    expect([linkBadgeText(link, false), linkBadgeText(null, false), linkBadgeText(link, true)]).toEqual([
      "connected · 192.168.7.x",
      "disconnected · 192.168.7.x",
      "checking…",
    ]);
    expect([linkTooltip(link), linkTooltip(null)]).toEqual([
      "Host 192.168.7.10 (enp3s0) → gateway 192.168.7.1",
      "No 192.168.7.x link detected on this host",
    ]);
  });
});

describe("device names and labels", () => {
  it.each([
    [
      { deviceId: 4, savedAlias: " Stage ", snapshotAlias: "Snap", originalName: "Core-4", modelAlias: "M" },
      { alias: "Stage", savedAlias: "Stage", discoveredName: "Core-4" },
    ],
    [
      { deviceId: 4, snapshotAlias: "Snap", originalName: "Core-4" },
      { alias: "Snap", savedAlias: "Snap", discoveredName: "Core-4" },
    ],
    [
      { deviceId: 4, originalName: " ", modelAlias: "Mock Device 1" },
      { alias: "Mock Device 1", savedAlias: null, discoveredName: "Mock Device 1" },
    ],
    [{ deviceId: 4 }, { alias: "Device 4", savedAlias: null, discoveredName: "Device 4" }],
  ])("%j", (src, names) => {
    expect(discoveredNames(src)).toEqual(names);
  });

  const devices: LabelSource[] = [
    { deviceId: 9, savedAlias: null, discoveredName: "zeta" },
    { deviceId: 3, savedAlias: "Émile", discoveredName: "core" },
    { deviceId: 5, savedAlias: "alpha", discoveredName: null },
    { deviceId: 1, savedAlias: "Alpha", discoveredName: null },
    { deviceId: 2, savedAlias: null, discoveredName: null },
  ];

  it("sorts by base letters, then id, and adds the wearer and group", () => {
    const labels = buildDeviceLabelList(devices, [], { "5": "ALPHA", "3": "Ann" }, { "3": 2, "9": 0 });
    expect(labels.map((l) => l.label)).toEqual(["Alpha", "alpha", "Device 2", "Émile · Ann · Group 2", "zeta"]);
    expect(labels.map((l) => l.deviceId)).toEqual([1, 5, 2, 3, 9]);
  });

  it("takes only the selected devices when there is a selection", () => {
    expect(buildDeviceLabelList(devices, [9, 2, 77], {}, {}).map((l) => l.deviceId)).toEqual([2, 9]);
  });

  it("groups list members ascending, three names and an ellipsis", () => {
    const many = [1, 2, 3, 4, 6].map((id) => ({ deviceId: id, savedAlias: `D${id}`, discoveredName: null }));
    const labels = buildDeviceLabelList(many, [], {}, { "1": 4, "2": 4, "3": 4, "4": 4, "6": 1 });
    expect(buildGroupList(labels)).toEqual([
      { groupId: 1, memberIds: [6], label: "Group 1 · 1 device · D6" },
      { groupId: 4, memberIds: [1, 2, 3, 4], label: "Group 4 · 4 devices · D1, D2, D3…" },
    ]);
  });
});

describe("selection, targets and the bulk editor", () => {
  const labels = buildDeviceLabelList(
    [3, 7, 8].map((id) => ({ deviceId: id, savedAlias: `D${id}`, discoveredName: null })),
    [],
    {},
    { "7": 2, "8": 2 },
  );
  const ctx = { groups: buildGroupList(labels), selected: [] as number[], labels };

  it.each<[string, "single" | "group" | "all", string, string, number[] | string, number[]?]>([
    ["single takes the integer part", "single", "12.9", "", [12]],
    ["single refuses zero", "single", "0", "", "Choose a valid target device ID."],
    ["single refuses text", "single", "abc", "", "Choose a valid target device ID."],
    ["single refuses blank", "single", "  ", "", "Choose a valid target device ID."],
    ["group gives its members", "group", "", "2", [7, 8]],
    ["group refuses text", "group", "", "x", "Choose a valid target group ID."],
    ["an empty group", "group", "", "3", "No devices are assigned to group 3."],
    ["all takes every labelled device", "all", "", "", [3, 7, 8]],
    ["all takes the selection first", "all", "", "", [8, 40], [8, 40]],
  ])("%s", (_name, mode, device, group, expected, selected) => {
    const c = { ...ctx, selected: selected ?? [] };
    if (typeof expected === "string")
      expect(() => resolveCommandTargets(mode, device, group, c)).toThrow(new Error(expected));
    else expect(resolveCommandTargets(mode, device, group, c)).toEqual(expected);
  });

  it("all with nothing visible fails", () => {
    expect(() => resolveCommandTargets("all", "", "", { groups: [], selected: [], labels: [] })).toThrow(
      new Error("No target devices are currently visible."),
    );
  });

  it.each<[(string | null)[], unknown]>([
    [[], { mode: "empty" }],
    [["", " "], { mode: "empty" }],
    [[" A", "A "], { mode: "uniform", value: "A" }],
    [["A", "A", "B"], { mode: "mixed" }],
    [["A", null], { mode: "mixed" }],
  ])("bulk values %j", (values, mode) => {
    expect(bulkFieldMode(values)).toEqual(mode);
  });

  it.each<[number[], number[], number | null, unknown]>([
    [[], [1], 1, { mode: "empty" }],
    [[4, 2, 9], [9, 2], null, { mode: "bulk", ids: [2, 9] }],
    [[4, 2, 9], [9, 77], 4, { mode: "single", id: 9 }],
    [[4, 2, 9], [77], 2, { mode: "single", id: 2 }],
    [[4, 2, 9], [], 5, { mode: "single", id: 4 }],
  ])("rows %j, selected %j, focused %s", (rows, selected, focused, mode) => {
    expect(deviceSettingsMode(rows, selected, focused)).toEqual(mode);
  });

  it("the focus moves to the first row when its device goes", () => {
    expect([nextFocusedDevice(5, [3, 5]), nextFocusedDevice(5, [3, 4]), nextFocusedDevice(5, [])]).toEqual([
      5,
      3,
      null,
    ]);
  });
});

describe("aliases and local data", () => {
  it.each<[string | null, string, string | null | undefined]>([
    ["A", " A ", undefined],
    [null, "", undefined],
    ["A", "B", "B"],
    ["A", "  ", null],
  ])("current %j, typed %j writes %j", (current, typed, write) => {
    expect(aliasWriteValue(current, typed)).toBe(write);
  });

  it("a draft follows the saved alias only while untouched", () => {
    expect([
      followSavedAlias(undefined, undefined, "A"),
      followSavedAlias("A", "A", "B"),
      followSavedAlias("typed", "A", "B"),
    ]).toEqual(["A", "B", "typed"]);
  });

  it("turns the answer's keys into numbers", () => {
    expect([...aliasMap({ "12": "Stage", x: "no", "0": "no" })]).toEqual([[12, "Stage"]]);
  });

  it("removes only the chosen keys, from the last to the first", () => {
    const keys = ["reports/a", "tzor-studio-ingress-log", "reports/b", "tzor-studio-preferences", "reportsX"];
    const storage = {
      get length() {
        return keys.length;
      },
      key: (i: number) => keys[i] ?? null,
      removeItem: (k: string) => {
        keys.splice(keys.indexOf(k), 1);
      },
    };
    expect(clearLocalData(storage, { reports: false, ingress: true })).toEqual(["tzor-studio-ingress-log"]);
    expect(clearLocalData(storage, { reports: true, ingress: true })).toEqual(["reports/b", "reports/a"]);
    expect(keys).toEqual(["tzor-studio-preferences", "reportsX"]);
  });
});
