import { describe, expect, it } from "vitest";
import { deviceHue } from "./hue";
import { composerPlacement, isSavedMarker, normalizeMarker } from "./marker";

describe("manual markers", () => {
  it.each([
    [0, "Break", 1, "Break"],
    [70000, "Break", 65535, "Break"],
    ["12.9", "  two   words\there ", 12, "two words here"],
    ["abc", "x", 1, "x"],
    [5, "L".repeat(40), 5, "L".repeat(32)],
  ])("code %j, label %j", (code, label, markerCode, text) => {
    expect(normalizeMarker(code, label)).toEqual({ markerCode, label: text });
  });

  it("counts the same code with the same label in any case as saved", () => {
    const saved = [{ code: 5, label: "break" }];
    expect(isSavedMarker(saved, 5, "Break")).toBe(true);
    expect(isSavedMarker(saved, 6, "Break")).toBe(false);
  });

  it.each([
    [
      "below when 532 px fit under the button",
      { top: 100, bottom: 132, right: 900 },
      { width: 1280, height: 664 },
      { top: 140, left: 480, width: 420, below: true },
    ],
    [
      "above when they do not",
      { top: 600, bottom: 632, right: 900 },
      { width: 1280, height: 800 },
      { top: 72, left: 480, width: 420, below: false },
    ],
    [
      "at least 12 px from the top",
      { top: 300, bottom: 332, right: 900 },
      { width: 1280, height: 800 },
      { top: 12, left: 480, width: 420, below: false },
    ],
    [
      "narrow windows and a button past the right edge",
      { top: 10, bottom: 40, right: 390 },
      { width: 380, height: 800 },
      { top: 48, left: 12, width: 356, below: true },
    ],
  ])("composer %s", (_name, button, viewport, placement) => {
    expect(composerPlacement(button, viewport)).toEqual(placement);
  });

  it.each([
    [1, "hsl(138, 65%, 42%)"],
    [3, "hsl(53, 65%, 42%)"],
    [0, "hsl(0, 65%, 42%)"],
    [-1, "hsl(222, 65%, 42%)"],
  ])("device %d has the colour %s", (id, colour) => expect(deviceHue(id)).toBe(colour));
});
