import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  builtInQuickCommands,
  featureLabel,
  featurePresets,
  groupPresetsByCategory,
  loadCommandPresetsFile,
  mergePresetCatalogue,
  parseFeatureList,
  presetsFromStatuses,
  presetsFileUrl,
  type CommandPreset,
} from "./presets";
import { REHEARSAL_FEATURES, rehearsalCoreStatuses } from "./rehearsal";
import { createStudyDeviceModel } from "../study/device-model";

const ENDINGS = [
  "Query",
  "Runtime on",
  "Runtime off",
  "Clear runtime override",
  "Default source",
  "Save default on",
  "Save default off",
  "Clear saved default",
];

// The packaged file, answered the way fetch answers a file it found.
const packaged = () => JSON.parse(readFileSync(new URL(presetsFileUrl()), "utf8")) as unknown;
const found = (body: unknown) => async () => ({ ok: true, status: 200, json: async () => body });

describe("feature lists", () => {
  it.each<[string, string[]]>([
    [REHEARSAL_FEATURES, ["ESPNOW_RATE_MS", "STUDYLEADER_STATE", "STUDY_ID", "SUBJECT_ID"]],
    ["  features b_DEFAULT=1, ,A_RUNTIME , a=2,B  ", ["A", "B", "a", "b"]],
    ["Features X_DEFAULT,X_RUNTIME,X", ["X"]],
    ["FEATURES", []],
    ["FEATURESX A", []],
    ["OK !FEATURES;", []],
  ])("%j lists %j", (reply, names) => {
    expect(parseFeatureList(reply)).toEqual(names);
  });

  it.each([
    ["BLE_ADV_SNAPSHOT", "Ble Adv Snapshot"],
    ["ESPNOW_SUMMARY", "Espnow Summary"],
    ["studylock_ENABLE", "studylock Enable"],
  ])("%s is labelled %s", (name, label) => {
    expect(featureLabel(name)).toBe(label);
  });

  it("the rehearsal reply gives the discovery preset and eight per feature but the rate", () => {
    const presets = featurePresets(REHEARSAL_FEATURES);
    expect(presets).toHaveLength(25);
    expect(presets[0]).toEqual({
      command: "!FEATURES;",
      label: "List feature capabilities",
      category: "Discovery",
      source: "live",
    });
    expect(presets.some((p) => p.command.includes("ESPNOW_RATE_MS"))).toBe(false);
    expect(presets.slice(1, 9)).toEqual([
      { command: "!STUDYLEADER_STATE;", label: "Studyleader State · Query", category: "Feature query", source: "live" },
      {
        command: "!STUDYLEADER_STATE=true;",
        label: "Studyleader State · Runtime on",
        category: "Runtime override",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE=false;",
        label: "Studyleader State · Runtime off",
        category: "Runtime override",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE=clear;",
        label: "Studyleader State · Clear runtime override",
        category: "Runtime override",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE_DEFAULT;",
        label: "Studyleader State · Default source",
        category: "Default query",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE_SAVE=true;",
        label: "Studyleader State · Save default on",
        category: "Persisted default",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE_SAVE=false;",
        label: "Studyleader State · Save default off",
        category: "Persisted default",
        source: "live",
      },
      {
        command: "!STUDYLEADER_STATE_SAVE=clear;",
        label: "Studyleader State · Clear saved default",
        category: "Persisted default",
        source: "live",
      },
    ]);
    expect(featurePresets("FEATURES ESPNOW_RATE_MS=10")).toEqual([presets[0]]);
    expect(featurePresets("OK")).toEqual([]);
  });

  it("reads presets from the result statuses of a discovery dispatch", () => {
    const statuses = rehearsalCoreStatuses({
      commandText: "!FEATURES;",
      deviceIds: [101, 204],
      nowMs: 5_000,
      model: createStudyDeviceModel(),
    });
    // Each device's result carries the whole list.
    expect(presetsFromStatuses(statuses)).toEqual([
      ...featurePresets(REHEARSAL_FEATURES),
      ...featurePresets(REHEARSAL_FEATURES),
    ]);
  });
});

describe("the preset catalogue", () => {
  const p = (
    command: string,
    label: string,
    category: string,
    source: CommandPreset["source"] = "fallback",
  ): CommandPreset => ({
    command,
    label,
    category,
    source,
  });

  it("a later preset replaces an earlier one in its place; Discovery comes first", () => {
    const base = [p("r", "Start", "Legacy raw"), p("!FEATURES;", "List", "Discovery"), p("!A;", "A", "Status")];
    const live = [
      p("!B;", "B", "Feature query", "live"),
      p(" !FEATURES; ", "List feature capabilities", "Discovery", "live"),
      p("r", "Start (live)", "Legacy raw", "live"),
    ];
    expect(mergePresetCatalogue(base, live)).toEqual([
      p("!FEATURES;", "List feature capabilities", "Discovery", "live"),
      p("r", "Start (live)", "Legacy raw", "live"),
      p("!A;", "A", "Status"),
      p("!B;", "B", "Feature query", "live"),
    ]);
  });

  it("groups by category in order of first appearance", () => {
    const list = [p("a", "a", "X"), p("b", "b", "Y"), p("c", "c", "X")];
    expect(groupPresetsByCategory(list)).toEqual([
      { category: "X", presets: [list[0], list[2]] },
      { category: "Y", presets: [list[1]] },
    ]);
  });

  it("the packaged file holds the thirty fallback presets in their order", async () => {
    const presets = await loadCommandPresetsFile(found(packaged()));
    expect(presets.slice(0, 6)).toEqual([
      p("r", "Start recording (Study Info verified)", "Legacy raw"),
      p("s", "Legacy Stop recording", "Legacy raw"),
      p("!FEATURES;", "List feature capabilities", "Discovery"),
      p("!STUDYLEADER_STATE;", "Study leader state", "Status"),
      p("!SUBJECT_ID;", "Subject ID", "Status"),
      p("!STUDY_ID;", "Study ID", "Status"),
    ]);
    const forms = (name: string, label: string) =>
      featurePresets(`FEATURES ${name}`)
        .slice(1)
        .map((f, i) => ({ ...f, label: `${label} · ${ENDINGS[i]}`, source: "fallback" }));
    expect(presets.slice(6)).toEqual([
      ...forms("BLE_ADV_SNAPSHOT", "BLE Adv Snapshot"),
      ...forms("ESPNOW_SUMMARY", "ESP-NOW Summary"),
      ...forms("STUDYLOCK_ENABLE", "Study Lock"),
    ]);
  });

  it("merging the live discovery preset keeps it on top with its live source", async () => {
    const merged = mergePresetCatalogue(
      await loadCommandPresetsFile(found(packaged())),
      featurePresets(REHEARSAL_FEATURES),
    );
    expect(merged[0]).toEqual({
      command: "!FEATURES;",
      label: "List feature capabilities",
      category: "Discovery",
      source: "live",
    });
    expect(merged.filter((x) => x.command === "!FEATURES;")).toHaveLength(1);
    expect(merged.slice(1, 3).map((x) => x.command)).toEqual(["r", "s"]);
  });

  it("trims the file's commands and marks them fallback; a failed fetch names its status", async () => {
    expect(await loadCommandPresetsFile(found([{ command: "  !X; ", label: "X", category: "C" }]))).toEqual([
      p("!X;", "X", "C"),
    ]);
    const missing = async () => ({ ok: false, status: 404, json: async () => null });
    await expect(loadCommandPresetsFile(missing)).rejects.toThrow(new Error("Failed to load command presets (404)"));
    await expect(loadCommandPresetsFile(found({ command: "x" }))).rejects.toThrow();
  });

  it("quick commands carry the current Unix time for the time sync", () => {
    const quick = builtInQuickCommands(1_700_000_123_999);
    expect(quick.map((q) => [q.key, q.command, q.category])).toEqual([
      ["legacy-start", "r", "legacy"],
      ["legacy-stop", "s", "legacy"],
      ["features", "!FEATURES;", "status"],
      ["study-leader", "!STUDYLEADER_STATE;", "status"],
      ["subject-id", "!SUBJECT_ID;", "status"],
      ["study-id", "!STUDY_ID;", "status"],
      ["time-sync", "1700000123T", "utility"],
    ]);
  });
});
