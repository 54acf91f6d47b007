import { describe, expect, it } from "vitest";
import {
  CONFIG_KEY,
  defaultGatewayUrl,
  isLinkAddress,
  normaliseGatewayUrl,
  OPERATOR_KEY,
  readConfig,
  readOperator,
  recordingStreamAddress,
  streamAddress,
  writeConfig,
} from "./config";
import { operatorColour, slotOfStage, stageOfAlias, stageOfPhaseStatus, unknownStageText } from "./stages";
import { newUuid, uuidFromBytes, uuidFromTime } from "./uuid";

describe("gateway addresses", () => {
  it.each([
    ["http://0.0.0.0:18080/", "http://127.0.0.1:18080"],
    ["  http://10.0.0.5:18080/  ", "http://10.0.0.5:18080"],
    ["http://[::]:18080", "http://127.0.0.1:18080"],
    ["https://studio.local/api/", "https://studio.local/api"],
    ["http://studio.local//", "http://studio.local/"],
    ["ftp://x", "ftp://x"],
    ["not a url", "not a url"],
    ["", ""],
  ])("%j is stored as %j", (typed, stored) => {
    expect(normaliseGatewayUrl(typed)).toBe(stored);
  });

  it.each([
    ["http://127.0.0.1:18080", true],
    ["https://studio.local", true],
    ["http://0.0.0.0:18080", false],
    ["http://[::]:18080", false],
    ["ftp://x", false],
    ["127.0.0.1:18080", false],
    ["", false],
  ])("%j carries a link: %s", (url, ok) => {
    expect(isLinkAddress(url)).toBe(ok);
  });

  it.each([
    ["http://127.0.0.1:18080", "ws://127.0.0.1:18080/v1/stream", "ws://127.0.0.1:18080/v1/recording/stream"],
    ["https://studio.local:8443", "wss://studio.local:8443/v1/stream", "wss://studio.local:8443/v1/recording/stream"],
    ["studio.local:9", "ws://studio.local:9/v1/stream", "ws://studio.local:9/v1/recording/stream"],
  ])("%s streams at %s and %s", (url, live, recording) => {
    expect(streamAddress(url)).toBe(live);
    expect(recordingStreamAddress(url)).toBe(recording);
  });

  it.each([
    [{ protocol: "http:", origin: "http://192.168.1.20:18080" }, "http://192.168.1.20:18080"],
    [{ protocol: "https:", origin: "https://studio.local" }, "https://studio.local"],
    [{ protocol: "tzor:", origin: "tzor://localhost" }, "http://127.0.0.1:18080"],
    [{ protocol: "file:", origin: "null" }, "http://127.0.0.1:18080"],
    [undefined, "http://127.0.0.1:18080"],
  ])("a page at %j defaults to %s", (location, url) => {
    expect(defaultGatewayUrl(location)).toBe(url);
  });
});

describe("stored records", () => {
  const store = (entries: Record<string, string>) => ({ getItem: (k: string) => entries[k] ?? null });

  it("reads defaults for missing, broken or mistyped records and writes members in order", () => {
    expect(readOperator(store({}))).toEqual({ operatorId: "", operatorName: "" });
    expect(readOperator(store({ [OPERATOR_KEY]: '{"operatorId":7,"operatorName":"Eve"}' }))).toEqual({
      operatorId: "",
      operatorName: "Eve",
    });
    expect(readConfig(store({ [CONFIG_KEY]: "{broken" }), "http://h:1")).toEqual({
      gatewayUrl: "http://h:1",
      theme: "system",
      configSidebarOpen: true,
    });
    expect(
      readConfig(store({ [CONFIG_KEY]: '{"theme":"neon","configSidebarOpen":false,"gatewayUrl":"x"}' }), "d"),
    ).toEqual({ gatewayUrl: "x", theme: "system", configSidebarOpen: false });
    const written: Record<string, string> = {};
    writeConfig({ setItem: (k, v) => void (written[k] = v) }, {
      configSidebarOpen: true,
      theme: "dark",
      gatewayUrl: "http://a",
    } as never);
    expect(written[CONFIG_KEY]).toBe('{"gatewayUrl":"http://a","theme":"dark","configSidebarOpen":true}');
    expect(() =>
      writeConfig(
        {
          setItem: () => {
            throw new Error("full");
          },
        },
        { gatewayUrl: "", theme: "system", configSidebarOpen: true },
      ),
    ).not.toThrow();
  });
});

describe("UUIDs", () => {
  const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("uses the platform's random UUID when there is one", () => {
    expect(newUuid({ randomUUID: () => "given", now: () => 0, random: () => 0 })).toBe("given");
  });

  it.each([
    ["all zero", new Uint8Array(16), "00000000-0000-4000-8000-000000000000"],
    ["all ones", new Uint8Array(16).fill(0xff), "ffffffff-ffff-4fff-bfff-ffffffffffff"],
  ])("16 random bytes (%s) get the version nibble and variant bits", (_, bytes, text) => {
    expect(uuidFromBytes(bytes)).toBe(text);
    expect(newUuid({ getRandomValues: (b) => (b.set(bytes), b), now: () => 0, random: () => 0 })).toMatch(V4);
  });

  it.each([
    [0x0123456789ab, 0, "01234567-89ab-4000-8000-000000000000"],
    [0x0123456789ab, 0.999, "01234567-89ab-4fff-bfff-ffffffffffff"],
    [1798482346735, 0.5, "01a2bde6-c2ef-4888-a888-888888888888"],
  ])("without a random source, time %d and digits %d give %s", (now, r, text) => {
    expect(uuidFromTime(now, () => r)).toBe(text);
    expect(newUuid({ now: () => now, random: () => r })).toMatch(V4);
  });
});

describe("operator colour", () => {
  it.each([
    ["", "transparent"],
    ["Ann", "#7C3AED"],
    ["Operator 1", "#0D9488"],
    ["Zoë", "#DB2777"],
    // The hash leaves the 32-bit range here; reducing it would give #EA580C.
    ["a".repeat(40), "#2563EB"],
  ])("%j is %s", (name, colour) => {
    expect(operatorColour(name)).toBe(colour);
  });
});

describe("stage vocabulary", () => {
  it.each([
    ["main_stage", "anticipation"],
    ["recovery", "cooldown"],
    ["clear_stage", "preparation"],
    ["done", "offboarding"],
    ["move_active", "active"],
    ["queue", "preparation"],
    ["cooldown_active", "cooldown"],
    ["warmup", null],
    ["Active", null],
  ])("%s reads as %s", (alias, stage) => {
    expect(stageOfAlias(alias)).toBe(stage);
  });

  it("names unknown stages, maps phase statuses and slots", () => {
    expect(unknownStageText("warmup")).toBe("unknown stage 'warmup'");
    expect([stageOfPhaseStatus("starting"), stageOfPhaseStatus("busy"), stageOfPhaseStatus("done")]).toEqual([
      "preparation",
      "active",
      "offboarding",
    ]);
    expect(
      ["preparation", "anticipation", "active", "cooldown", "offboarding", "warmup", null].map(slotOfStage),
    ).toEqual(["q0", "q1", "q2", "q3", "q3", "q0", "q0"]);
  });
});
