import { describe, expect, it } from "vitest";
import { defaultPreferences } from "../../../prefs/defaults";
import { rehearsalSliderText, REHEARSAL_SLIDERS } from "./rehearsal-settings";

const slider = (label: string) => REHEARSAL_SLIDERS.find((s) => s.label === label)!;

describe("rehearsal signal settings", () => {
  it.each([
    ["Mock update rate", 10, "10 Hz"],
    ["Mock base HR", 72, "72 bpm"],
    ["HR swing", 6, "±6 bpm"],
    ["ECG RR jitter", 4, "±4 ms"],
    ["ECG R-peak base", 1.05, "1.05x"],
    ["ECG R-peak variation", 0.18, "±0.18x"],
    ["ECG QRS width", 34, "34 ms"],
    ["ECG baseline wander", 0.015, "0.015x"],
    ["Motion intensity", 1, "1.00x"],
    ["Beat confidence", 92, "92%"],
    ["Resp base rate", 14, "14.0 bpm"],
    ["Resp swing", 3, "±3.0 bpm"],
    ["Resp/ICG quality", 88, "88%"],
    ["Status anomaly", 3, "3.0%"],
    ["Mock device quantity", 3, "3"],
  ])("%s writes %s as %s", (label, value, text) => {
    expect(rehearsalSliderText(slider(label), value)).toBe(text);
  });

  it("every slider names a stored preference whose default lies in its range", () => {
    const prefs = defaultPreferences() as unknown as Record<string, unknown>;
    for (const s of REHEARSAL_SLIDERS) {
      const value = prefs[s.key];
      expect(typeof value, s.key).toBe("number");
      expect((value as number) >= s.min && (value as number) <= s.max, s.key).toBe(true);
    }
  });
});
