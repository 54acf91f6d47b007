import { describe, expect, it } from "vitest";
import { defaultPreferences } from "../defaults";
import { createMemoryStorage } from "../storage";
import { createPreferencesStore } from "../store";
import { APPEARANCE_KEYS } from "./appearance";
import { FIRMWARE_KEYS } from "./firmware";
import { MARKER_KEYS } from "./markers";
import { OFFLINE_KEYS } from "./offline";
import { PRESENTER_KEYS } from "./presenter";
import { SHELL_KEYS } from "./shell";
import { STUDY_KEYS } from "./study";

const SLICES: [string, readonly string[]][] = [
  ["shell", SHELL_KEYS],
  ["appearance", APPEARANCE_KEYS],
  ["presenter", PRESENTER_KEYS],
  ["markers", MARKER_KEYS],
  ["study", STUDY_KEYS],
  ["firmware", FIRMWARE_KEYS],
  ["offline tools", OFFLINE_KEYS],
];

describe("preference slices", () => {
  it("share the record's keys out, each key to exactly one slice", () => {
    const owners = new Map<string, string[]>();
    for (const [name, keys] of SLICES) for (const key of keys) owners.set(key, [...(owners.get(key) ?? []), name]);
    const record = Object.keys(defaultPreferences());
    expect(record.filter((k) => !owners.has(k))).toEqual([]);
    expect([...owners].filter(([, names]) => names.length > 1)).toEqual([]);
    expect([...owners.keys()].filter((k) => !record.includes(k))).toEqual([]);
  });

  it("give every key of the record a setter", () => {
    const state = createPreferencesStore({ storage: createMemoryStorage() }).getState() as unknown as Record<
      string,
      unknown
    >;
    const missing = Object.keys(defaultPreferences()).filter(
      (k) => typeof state[`set${k[0].toUpperCase()}${k.slice(1)}`] !== "function",
    );
    expect(missing).toEqual([]);
  });
});
