import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { createMemoryStorage } from "./storage";
import { createPreferencesStore } from "./store";
import { PREFERENCES_KEY } from "./defaults";

// The stored bytes of a version 40 and a version 53 record after read, a setter and two
// transport switches (the second brings back the set a migration step put aside), as the
// preferences store wrote them before its factory was cut into slices
// (golden/<v>.written.txt, one write per line).
const golden = (file: string) => readFileSync(join(__dirname, "golden", file), "utf8");

describe("stored record golden", () => {
  it.each(["v40", "v53"])("%s: read, setters and writes give the same bytes", (name) => {
    const storage = createMemoryStorage([[PREFERENCES_KEY, JSON.stringify(JSON.parse(golden(`${name}.stored.json`)))]]);
    let t = 1_767_225_600_000;
    const store = createPreferencesStore({ storage, now: () => t });
    const writes: string[] = [];
    const step = (fn: () => void) => {
      fn();
      t += 1_000;
      writes.push(storage.getItem(PREFERENCES_KEY) as string);
    };
    step(() => store.getState().setDarkModeEnabled(true));
    step(() => store.getState().setPresenterTransport("mock"));
    step(() => store.getState().setPresenterTransport("ethernet"));
    const expected = golden(`${name}.written.txt`).trimEnd().split("\n");
    for (let i = 0; i < expected.length; i += 1) expect(writes[i], `write ${i + 1}`).toBe(expected[i]);
  });
});
