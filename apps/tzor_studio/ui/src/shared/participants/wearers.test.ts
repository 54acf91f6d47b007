import { describe, expect, it } from "vitest";
import { mergeParticipants, recordFromStage, type ParticipantControl } from "../../live/participants";
import { createMemoryStorage } from "../../prefs/storage";
import { createPreferencesStore } from "../../prefs/store";
import { createLiveControlStore } from "./control-store";
import { freshRecord, normalizePhaseMap, normalizePhaseRecord } from "./phases";
import { syncParticipants } from "./sync";
import { orderProfiles } from "./wearers";

function clockStore(start = 100_000) {
  const clock = { t: start };
  const live = createLiveControlStore();
  const store = createPreferencesStore({ storage: createMemoryStorage(), now: () => clock.t, live });
  const sync = (incoming: ParticipantControl[]) => syncParticipants(store, live, incoming, clock.t);
  return { clock, s: () => store.getState(), sync };
}

const wearer = (deviceId: number, name: string | null, stage: string, updatedMs?: number): ParticipantControl => ({
  deviceId,
  stage,
  updatedMs,
  wearer: name === null ? null : { wearerName: name, assignedMs: updatedMs ?? 0, queuePosition: 1 },
});

describe("phase records", () => {
  it("raises each time to its predecessor and drops records without a start", () => {
    expect(
      normalizePhaseRecord({
        journeyStartMs: 100.4,
        mainActivatedAtMs: 300,
        forcedCooldownAtMs: 200,
        mainConfirmedAtMs: 50,
      }),
    ).toEqual({
      journeyStartMs: 100,
      releasedToMainAtMs: null,
      mainActivatedAtMs: 300,
      mainConfirmedAtMs: 300,
      forcedCooldownAtMs: 300,
      offboardingStartMs: null,
    });
    expect(normalizePhaseRecord({ journeyStartMs: "x" })).toBeNull();
  });

  it("keeps one device per stage by numeric id, any number offboarding", () => {
    const rec = (extra: object) => ({ ...freshRecord(10), ...extra });
    const map = normalizePhaseMap({
      "7": rec({ releasedToMainAtMs: 20, forcedCooldownAtMs: 30 }),
      "3": rec({ releasedToMainAtMs: 20, forcedCooldownAtMs: 30 }),
      "10": rec({}),
      "9": rec({}),
      "4": rec({ offboardingStartMs: 50 }),
      "5": rec({ offboardingStartMs: 50 }),
    });
    expect(Object.keys(map).sort()).toEqual(["3", "4", "5", "9"]);
  });

  it.each([
    ["preparation", null],
    ["unassigned", null],
    ["acclimation", "anticipation"],
    ["main", "main"],
    ["cooldown", "recovery"],
    ["offboarding", "offboarding"],
  ])("back-end stage %s gives %s", (stage, expected) => {
    const r = recordFromStage(stage, null, 5000, null, 9000);
    expect(
      r === null
        ? null
        : r.offboardingStartMs
          ? "offboarding"
          : r.forcedCooldownAtMs
            ? "recovery"
            : r.releasedToMainAtMs
              ? "main"
              : "anticipation",
    ).toBe(expected);
  });

  it("confirms a back-end main stage at its confirmation time, raised to the activation", () => {
    expect(recordFromStage("main", null, 5000, 7000, 9000)).toMatchObject({
      journeyStartMs: 5000,
      releasedToMainAtMs: 5000,
      mainActivatedAtMs: 5000,
      mainConfirmedAtMs: 7000,
    });
    expect(recordFromStage("main", null, 5000, 4000, 9000)?.mainConfirmedAtMs).toBe(5000);
  });
});

describe("wearer profiles", () => {
  it("orders the queue by position, then time, then id, and renumbers", () => {
    const out = orderProfiles(
      {
        "9": { wearerName: "C", queuePosition: 2, queueAssignedAtMs: 5 },
        "2": { wearerName: "A", queuePosition: null, queueAssignedAtMs: null },
        "4": { wearerName: "B", queuePosition: 2, queueAssignedAtMs: 3 },
        "6": { wearerName: "", profileImageDataUrl: "data:image/png;base64,x" },
      },
      1000,
    );
    expect([out["4"].queuePosition, out["9"].queuePosition, out["2"].queuePosition]).toEqual([1, 2, 3]);
    expect(out["2"].queueAssignedAtMs).toBe(1002);
    expect(out["6"]).toMatchObject({ queuePosition: null, profileImageDataUrl: "data:image/png;base64,x" });
  });

  it("stores a 150,000-character picture empty and cuts notes", () => {
    const { s } = clockStore();
    const notes = Array.from({ length: 120 }, (_, i) => ({ text: `n${i}`, created_ms: i + 1 }));
    notes.push({ text: "x".repeat(600), created_ms: 0 });
    s().setDeviceWearerProfile(4, {
      wearerName: " Ann ",
      profileImageDataUrl: `data:image/png;base64,${"a".repeat(150_000)}`,
      participantNotes: notes as never,
    });
    const p = s().deviceWearerProfiles["4"] as {
      wearerName: string;
      profileImageDataUrl: string;
      participantNotes: { text: string }[];
    };
    expect(p.wearerName).toBe("Ann");
    expect(p.profileImageDataUrl).toBe("");
    expect(p.participantNotes).toHaveLength(100);
    expect(p.participantNotes[99].text).toHaveLength(500);
    expect(p.participantNotes[0].text).toBe("n21");
  });

  it("removes the phase record and marks the reset time when the wearer goes", () => {
    const { s, clock, sync } = clockStore();
    s().setDeviceWearerProfile(3, { wearerName: "Bo" });
    sync([wearer(3, "Bo", "anticipation", clock.t)]);
    expect(s().presenterPhaseAssignments["3"]).toBeDefined();
    clock.t += 10;
    s().setDeviceWearerProfile(3, { wearerName: "" });
    expect(s().presenterPhaseAssignments["3"]).toBeUndefined();
    expect(s().presenterDeviceGraphResetMs["3"]).toBe(clock.t);
  });

  it("allows one device in recovery", () => {
    const { s } = clockStore();
    s().setDeviceWearerProfile(3, { wearerName: "A" });
    s().setDeviceWearerProfile(4, { wearerName: "B" });
    s().movePresenterPhaseDeviceToCooldown(3);
    s().movePresenterPhaseDeviceToCooldown(4);
    expect(Object.keys(s().presenterPhaseAssignments)).toEqual(["3"]);
    s().confirmPresenterPhaseDeviceMain(4);
    expect(Object.keys(s().presenterPhaseAssignments)).toEqual(["3"]);
  });

  it("keeps each transport's participants apart within a page load", () => {
    const { s } = clockStore();
    s().setDeviceWearerProfile(2, { wearerName: "Eth" });
    s().setPresenterTransport("mock");
    expect(s().deviceWearerProfiles).toEqual({});
    s().setDeviceWearerProfile(8, { wearerName: "Mock" });
    s().setPresenterTransport("ethernet");
    expect(Object.keys(s().deviceWearerProfiles)).toEqual(["2"]);
    s().setPresenterTransport("usb_serial");
    expect(Object.keys(s().deviceWearerProfiles)).toEqual(["2"]);
  });
});

describe("merge of the back end's participants", () => {
  it("stores a reported wearer once and writes nothing for the same list", () => {
    const { s, sync } = clockStore();
    const payload = [wearer(5, "Ann", "anticipation", 90_000)];
    sync(payload);
    expect(s().deviceWearerProfiles["5"]).toMatchObject({ wearerName: "Ann", queuePosition: 1 });
    expect(s().presenterPhaseAssignments["5"]).toMatchObject({ journeyStartMs: 90_000, releasedToMainAtMs: null });
    const before = s().deviceWearerProfiles;
    sync(payload);
    expect(s().deviceWearerProfiles).toBe(before);
  });

  it("keeps a newer local wearer against an older report, then yields to a newer one", () => {
    const { s, clock, sync } = clockStore(100_000);
    s().setDeviceWearerProfile(4, { wearerName: "Local" });
    clock.t = 102_000;
    sync([wearer(4, null, "preparation", 99_000)]);
    expect(s().deviceWearerProfiles["4"]).toMatchObject({ wearerName: "Local" });
    sync([wearer(4, "Other", "anticipation", 99_500)]);
    expect(s().deviceWearerProfiles["4"]).toMatchObject({ wearerName: "Local" });
    sync([wearer(4, null, "preparation", 101_000)]);
    expect(s().deviceWearerProfiles["4"]).toBeUndefined();
  });

  it("keeps an unreported local wearer only for 5 s after its assignment", () => {
    const { s, clock, sync } = clockStore(100_000);
    s().setDeviceWearerProfile(9, { wearerName: "New" });
    clock.t = 104_000;
    sync([wearer(1, "A", "anticipation", 50_000)]);
    expect(s().deviceWearerProfiles["9"]).toBeDefined();
    clock.t = 105_500;
    sync([wearer(1, "A", "anticipation", 51_000)]);
    expect(s().deviceWearerProfiles["9"]).toBeUndefined();
  });

  it.each([
    ["unassigned", undefined],
    ["anticipation", { a: 1 }],
  ])("a device in %s without a back-end wearer keeps questionnaire %j", (stage, kept) => {
    const local = {
      wearerName: "",
      profileImageDataUrl: "",
      queuePosition: null,
      queueAssignedAtMs: null,
      questionnaireData: { a: 1 },
      participantNotes: [{ text: "n" }],
    };
    const result = mergeParticipants({
      previous: [],
      incoming: [{ deviceId: 2, stage, updatedMs: 10, wearer: null }],
      profiles: { "2": local },
      phases: {},
      now: 20,
    });
    expect(result?.profiles["2"]?.questionnaireData).toEqual(kept);
  });
});
