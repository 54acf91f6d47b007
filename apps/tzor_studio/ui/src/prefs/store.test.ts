import { describe, expect, it, vi } from "vitest";
import { PREFERENCES_KEY } from "./defaults";
import { createMemoryStorage, createStorageChoice, PROBE_KEY, type KeyValueStorage } from "./storage";
import { createPreferencesStore, type PreferencesState } from "./store";

function storeWith(stored?: unknown, now = 1_000_000) {
  const storage = createMemoryStorage();
  if (stored !== undefined)
    storage.setItem(PREFERENCES_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
  const store = createPreferencesStore({ storage, now: () => now });
  const saved = () => JSON.parse(storage.getItem(PREFERENCES_KEY) as string);
  return { storage, store, s: () => store.getState(), saved };
}

describe("numeric setters", () => {
  type Case = [keyof PreferencesState, unknown, string, unknown];
  const cases: Case[] = [
    ["setLiveChartWindowSec", 0, "liveChartWindowSec", 12],
    ["setLiveChartWindowSec", 500, "liveChartWindowSec", 120],
    ["setLiveChartWindowSec", "abc", "liveChartWindowSec", 12],
    ["setLiveChartWindowSec", 7.6, "liveChartWindowSec", 8],
    ["setLiveChartSmoothingPoints", 0, "liveChartSmoothingPoints", 1],
    ["setPresenterMockHrSwing", 0, "presenterMockHrSwing", 6],
    ["setPresenterMockHrSwing", -4, "presenterMockHrSwing", 0],
    ["setPresenterMockDeviceCount", 0, "presenterMockDeviceCount", 4],
    ["setPresenterMockDeviceCount", 90, "presenterMockDeviceCount", 64],
    ["setPresenterEcgLeadGapMs", 0, "presenterEcgLeadGapMs", 0],
    ["setPresenterPrimaryGraphAutoScalePaddingPct", Number.NaN, "presenterPrimaryGraphAutoScalePaddingPct", 0],
    ["setPresenterPrimaryGraphScaleMin", 130, "presenterPrimaryGraphScaleMin", 119.9],
    ["setPresenterPrimaryGraphScaleMax", 0, "presenterPrimaryGraphScaleMax", 55.1],
    ["setPresenterEcgScaleMin", 5, "presenterEcgScaleMin", 0.75],
    ["setPresenterEcgNotchHz", 60, "presenterEcgNotchHz", 60],
    ["setPresenterEcgNotchHz", 55, "presenterEcgNotchHz", 50],
    ["setPresenterEcgFilterPreset", "loud", "presenterEcgFilterPreset", "clinical"],
    ["setPresenterFirstEcgSource", "alt_raw", "presenterFirstEcgSource", "alt_raw"],
    ["setPresenterThirdWidgetType", "chart", "presenterThirdWidgetType", "none"],
    ["setPresenterPrimaryGraphColorStart", "", "presenterPrimaryGraphColorStart", "#22c55e"],
    ["setPresenterPhaseMainLabel", "   ", "presenterPhaseMainLabel", "Main Stage"],
    ["setPresenterPhaseAcclimationMotionMode", "bounce", "presenterPhaseAcclimationMotionMode", "left_to_right_hold"],
    ["setPresenterPictureColumnWidthPx", "wide", "presenterPictureColumnWidthPx", 280],
    ["setPresenterPictureColumnWidthPx", 0, "presenterPictureColumnWidthPx", 160],
    ["setGatewayAutoOrchestratorMode", "random", "gatewayAutoOrchestratorMode", "balanced"],
    ["setDarkModeEnabled", true, "darkModeEnabled", true],
  ];
  it.each(cases)("%s(%s) stores %s = %s", (setter, input, key, expected) => {
    const { s } = storeWith();
    (s()[setter] as (v: unknown) => void)(input);
    expect((s() as unknown as Record<string, unknown>)[key]).toBe(expected);
  });

  it("couples the phase boundaries", () => {
    const { s } = storeWith();
    s().setPresenterPhaseAcclimationBoundaryPct(70);
    expect([s().presenterPhaseAcclimationBoundaryPct, s().presenterPhaseCooldownBoundaryPct]).toEqual([60, 72]);
    s().setPresenterPhaseAcclimationBoundaryPct(24);
    s().setPresenterPhaseCooldownBoundaryPct(65);
    s().setPresenterPhaseAcclimationBoundaryPct(58);
    expect([s().presenterPhaseAcclimationBoundaryPct, s().presenterPhaseCooldownBoundaryPct]).toEqual([58, 68]);
    s().setPresenterPhaseCooldownBoundaryPct(0);
    expect(s().presenterPhaseCooldownBoundaryPct).toBe(72);
    s().setPresenterPhaseCooldownBoundaryPct(20);
    expect(s().presenterPhaseCooldownBoundaryPct).toBe(68);
  });

  it("keeps device names, groups and selections normalised", () => {
    const { s } = storeWith();
    s().setDeviceGroupAssignment(5, 300);
    expect(s().deviceGroupAssignments).toEqual({ "5": 255 });
    s().setDeviceGroupAssignment(5, Number.NaN);
    expect(s().deviceGroupAssignments).toEqual({ "5": 255 });
    s().setDeviceGroupAssignment(5, 0);
    expect(s().deviceGroupAssignments).toEqual({});
    s().setDeviceOriginalName(3, "  Core 3 ");
    s().setDeviceOriginalName(4, "x");
    s().setDeviceOriginalName(4, " ");
    expect(s().deviceOriginalNames).toEqual({ "3": "Core 3" });
    s().setUsbGatewaySelectedDeviceIdsForPort(" ethernet:10.0.0.2 ", [9, 3, 3, 0, 70000, 2.7]);
    expect(s().usbGatewaySelectedDeviceIdsByPort).toEqual({ "ethernet:10.0.0.2": [2, 3, 9] });
    s().setUsbGatewaySelectedDeviceIdsForPort("ethernet:10.0.0.2", []);
    expect(s().usbGatewaySelectedDeviceIdsByPort).toEqual({});
  });
});

describe("stored record", () => {
  it("is written whole at version 53 without the memory-only keys", () => {
    const { s, saved, storage } = storeWith();
    s().setDarkModeEnabled(true);
    const raw = storage.getItem(PREFERENCES_KEY) as string;
    expect(raw.startsWith('{"state":{')).toBe(true);
    expect(saved().version).toBe(53);
    expect(saved().state.darkModeEnabled).toBe(true);
    expect("ingressControlParticipants" in saved().state).toBe(false);
    expect("presenterControlStateByTransport" in saved().state).toBe(false);
  });

  it("lays a current record over the defaults and keeps unknown keys", () => {
    const { s, saved } = storeWith({ state: { liveChartWindowSec: 999, futureKey: "kept" }, version: 53 });
    expect(s().liveChartWindowSec).toBe(999);
    expect(s().defaultAddr).toBe("127.0.0.1:8787");
    s().setDebugBadgesEnabled(true);
    expect(saved().state.futureKey).toBe("kept");
  });

  it.each([
    ["not JSON", "{broken"],
    ["state not an object", JSON.stringify({ state: [1], version: 53 })],
    ["state missing", JSON.stringify({ version: 53 })],
  ])("gives the defaults for a record that is %s", (_name, raw) => {
    const { s } = storeWith(raw);
    expect(s().liveChartWindowSec).toBe(12);
    expect(s().presenterMinimalMode).toBe(true);
  });

  it("migrates a version 33 record to 53", () => {
    const { s, saved } = storeWith({
      state: {
        presenterTransport: "usb_serial",
        presenterMockDeviceCount: 9,
        hrvResearchConfig: { stressHrvWeight: 0, stressHrWeight: 0 },
      },
      version: 33,
    });
    s().setDarkModeEnabled(true);
    const st = saved().state;
    expect(saved().version).toBe(53);
    expect(st.presenterTransport).toBe("ethernet");
    expect(st.presenterMockDeviceCount).toBe(3);
    expect([st.presenterMinimalMode, st.presenterPhaseModeEnabled]).toEqual([true, true]);
    expect([st.presenterFirstWidgetType, st.presenterSecondWidgetType, st.presenterThirdWidgetType]).toEqual([
      "hr_number",
      "resp",
      "none",
    ]);
    expect([
      st.presenterPhaseAcclimationDurationSec,
      st.presenterPhaseStartBufferDurationSec,
      st.presenterPhaseMainDurationSec,
      st.presenterPhaseEndBufferDurationSec,
      st.presenterPhaseCooldownDurationSec,
    ]).toEqual([30, 12, 60, 12, 24]);
    expect([st.hrvResearchConfig.stressHrvWeight, st.hrvResearchConfig.stressHrWeight]).toEqual([0.65, 0.35]);
    expect(st.manualMarkerPresets.map((p: { id: string }) => p.id)).toHaveLength(7);
    expect(st.presenterMarkerAutomationConfig.rules.map((r: { markerCode: number }) => r.markerCode)).toEqual([
      4101, 4102, 4104, 4105, 4106, 4107,
    ]);
  });

  it.each([
    [
      "version 20 gains only its own step",
      { presenterTransport: "usb_serial", presenterMockEcgCleanPattern: true },
      20,
      "usb_serial",
    ],
    ["no numeric version counts as 0", { presenterTransport: "mock" }, "x", "ethernet"],
    ["version 40 keeps usb_serial", { presenterTransport: "usb_serial" }, 40, "usb_serial"],
  ])("%s", (_name, state, version, transport) => {
    const { s } = storeWith({ state, version });
    expect(s().presenterTransport).toBe(transport);
    expect(s().presenterMockEcgCleanPattern).toBe(false);
    expect(s().presenterEcgSweepSec).toBe(10);
  });

  it("takes a version 53 record without normalising it", () => {
    const { s } = storeWith({
      state: { presenterMockDeviceCount: 9, hrvResearchConfig: { stressHrvWeight: 0 } },
      version: 53,
    });
    expect(s().presenterMockDeviceCount).toBe(9);
    expect(s().hrvResearchConfig).toEqual({ stressHrvWeight: 0 });
  });

  it("normalises a record above version 53", () => {
    const { s } = storeWith({ state: { presenterGroupModeEnabled: "yes", showProfiles: [] }, version: 60 });
    expect(s().presenterGroupModeEnabled).toBe(false);
    expect(s().showProfiles.map((p) => p.id)).toEqual(["set-a", "set-b"]);
  });
});

describe("rereading the stored record", () => {
  it("takes what another window wrote, without writing it back", () => {
    const { storage, s } = storeWith();
    const other = createPreferencesStore({ storage, now: () => 1_000_000 });
    other.getState().setPresenterMockDeviceCount(5);
    other.getState().setDarkModeEnabled(true);
    expect(s().presenterMockDeviceCount).not.toBe(5);
    const write = vi.spyOn(storage, "setItem");
    s().rereadStoredPreferences();
    expect([s().presenterMockDeviceCount, s().darkModeEnabled]).toEqual([5, true]);
    expect(write).not.toHaveBeenCalled();
  });

  it("keeps the setters working after a reread", () => {
    const { storage, s, saved } = storeWith();
    createPreferencesStore({ storage, now: () => 1_000_000 })
      .getState()
      .setPresenterEcgSweepSec(14);
    s().rereadStoredPreferences();
    s().setDebugBadgesEnabled(true);
    expect([saved().state.presenterEcgSweepSec, saved().state.debugBadgesEnabled]).toEqual([14, true]);
  });

  it("falls back to the defaults when the stored record went bad", () => {
    const { storage, s } = storeWith({ state: { liveChartWindowSec: 30 }, version: 53 });
    expect(s().liveChartWindowSec).toBe(30);
    storage.setItem(PREFERENCES_KEY, "{broken");
    s().rereadStoredPreferences();
    expect(s().liveChartWindowSec).toBe(12);
  });
});

describe("storage choice", () => {
  function failing(after: number): KeyValueStorage & { writes: number } {
    const inner = createMemoryStorage();
    const s = {
      writes: 0,
      getItem: (k: string) => inner.getItem(k),
      setItem(k: string, v: string) {
        s.writes += 1;
        if (s.writes > after) throw new DOMException("quota", "QuotaExceededError");
        inner.setItem(k, v);
      },
      removeItem: (k: string) => inner.removeItem(k),
      clear: () => inner.clear(),
      key: (i: number) => inner.key(i),
      get length() {
        return inner.length;
      },
    };
    return s;
  }

  it("falls back to memory when the probe throws", () => {
    const real = failing(0);
    const choice = createStorageChoice(real);
    choice.setItem("a", "1");
    expect(choice.getItem("a")).toBe("1");
    expect(real.getItem("a")).toBeNull();
  });

  it("removes the probe key after a good probe", () => {
    const real = failing(100);
    createStorageChoice(real);
    expect(real.getItem(PROBE_KEY)).toBeNull();
    expect(real.writes).toBe(1);
  });

  it("keeps working in memory after a refused write, warning once", () => {
    const real = failing(3);
    real.setItem("tzor-studio-shell", "held");
    const warn = vi.fn();
    const choice = createStorageChoice(real, warn);
    const store = createPreferencesStore({ storage: choice });
    expect(() => {
      store.getState().setDarkModeEnabled(true);
      store.getState().setDebugBadgesEnabled(true);
      store.getState().setLiveChartWindowSec(30);
    }).not.toThrow();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(choice.getItem("tzor-studio-shell")).toBe("held");
    expect(JSON.parse(choice.getItem(PREFERENCES_KEY) as string).state.liveChartWindowSec).toBe(30);
  });
});

describe("records", () => {
  it("keeps marker presets normalised", () => {
    const { s } = storeWith();
    s().saveManualMarkerPreset({ code: 100, label: "BASELINE START" });
    expect(s().manualMarkerPresets).toHaveLength(7);
    s().saveManualMarkerPreset({ code: 70000, label: "  Late   cue  " });
    expect(s().manualMarkerPresets[7]).toEqual({
      id: "custom-65535-late-cue",
      code: 65535,
      label: "Late cue",
      builtIn: false,
    });
    s().removeManualMarkerPreset("generic-manual-note");
    expect(s().manualMarkerPresets).toHaveLength(8);
    s().removeManualMarkerPreset("custom-65535-late-cue");
    expect(s().manualMarkerPresets).toHaveLength(7);
  });

  it("gives new show profiles a free id and keeps the active one valid", () => {
    const { s } = storeWith();
    s().addShowProfile();
    s().addShowProfile();
    expect(s().showProfiles.map((p) => p.id)).toEqual(["set-a", "set-b", "set-3", "set-4"]);
    s().removeShowProfile("set-3");
    s().addShowProfile();
    expect(s().showProfiles.map((p) => [p.id, p.name])).toContainEqual(["set-5", "Set 5"]);
    expect(s().activeShowProfileId).toBe("set-5");
    s().removeShowProfile("set-5");
    expect(s().activeShowProfileId).toBe("set-a");
    s().updateShowProfile("set-a", { apiBind: "0.0.0.0:8081", gatewayId: 0, transport: "ble" as never });
    expect(s().showProfiles[0]).toMatchObject({ apiBind: "0.0.0.0:18080", gatewayId: 1, transport: "ethernet" });
  });

  it.each([
    ["Studio_PC.local", "Studio-PC"],
    ["Studio_PC.local:8080/x", "Studio-PC-local"],
    ["x".repeat(64), ""],
  ])("host name %s becomes %s", (input, expected) => {
    const { s } = storeWith();
    s().setLocalNetworkConfig({ apiHostname: input });
    expect(s().localNetworkConfig.apiHostname).toBe(expected);
  });

  it.each([
    [0, 0, 0.65, 0.35],
    [0.2, 0.6, 0.25, 0.75],
    [1, 3, 0.5, 0.5],
  ])("HRV weights %s and %s become %s and %s", (hrv, hr, a, b) => {
    const { s } = storeWith();
    s().setHrvResearchConfig({ stressHrvWeight: hrv, stressHrWeight: hr });
    expect(s().hrvResearchConfig.stressHrvWeight).toBeCloseTo(a, 12);
    expect(s().hrvResearchConfig.stressHrWeight).toBeCloseTo(b, 12);
  });

  it("saves HRV profiles by name, newest first, at most 20", () => {
    let t = 1000;
    const storage = createMemoryStorage();
    const store = createPreferencesStore({ storage, now: () => t });
    for (let i = 0; i < 22; i += 1) {
      t += 1;
      store.getState().saveHrvResearchProfile(`P${i}`);
    }
    const list = store.getState().hrvSavedProfiles as { id: string; name: string }[];
    expect(list).toHaveLength(20);
    expect(list[0].name).toBe("P21");
    const id = list[5].id;
    store.getState().saveHrvResearchProfile(list[5].name.toLowerCase());
    expect((store.getState().hrvSavedProfiles as { id: string }[])[0].id).toBe(id);
  });
});
