import { describe, expect, it } from "vitest";
import { SETUPS, statusText } from "./setups";

describe("Testing Lab status texts", () => {
  it.each([
    ["start", "Bluetooth stability burn-in", "ESC,ICG,EDA", "Started Bluetooth stability burn-in"],
    ["stop", "Core I/O comparison", "ESC,ICG,EDA", "Stopped Core I/O comparison"],
    ["compare", "Core I/O comparison", " ESC , EDA ", "Prepared simulator comparison for  ESC , EDA "],
    ["compare", "Core I/O comparison", "", "Prepared simulator comparison for "],
  ] as const)("%s with %j and channels %j", (action, title, channels, text) => {
    expect(statusText(action, title, channels)).toBe(text);
  });

  it("offers the four setups in order", () => {
    expect(SETUPS.map((s) => [s.id, s.kind])).toEqual([
      ["ble-stability", "bluetooth"],
      ["ble-rate", "bluetooth"],
      ["sim-connector", "simulator"],
      ["core-compare", "comparison"],
    ]);
  });
});
