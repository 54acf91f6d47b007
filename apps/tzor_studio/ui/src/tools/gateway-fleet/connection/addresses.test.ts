import { describe, expect, it } from "vitest";
import { apiAddresses, dataLaneText, parseBind, profileTransport, toMockDeviceRecord } from "./addresses";

describe("binds", () => {
  it.each([
    ["18080", { host: "0.0.0.0", clientHost: "127.0.0.1", port: "18080", displayHost: "<studio-host>" }],
    ["[::]:9000", { host: "::", clientHost: "[::1]", port: "9000", displayHost: "<studio-host>" }],
    ["", { host: "0.0.0.0", clientHost: "127.0.0.1", port: "18080", displayHost: "<studio-host>" }],
    ["[]", { host: "::", clientHost: "[::1]", port: "18080", displayHost: "<studio-host>" }],
    ["[fe80::1]:81", { host: "fe80::1", clientHost: "[fe80::1]", port: "81", displayHost: "[fe80::1]" }],
    ["127.0.0.1:8787", { host: "127.0.0.1", clientHost: "127.0.0.1", port: "8787", displayHost: "127.0.0.1" }],
    ["10.0.0.5:", { host: "10.0.0.5", clientHost: "10.0.0.5", port: "18080", displayHost: "10.0.0.5" }],
    [":7000", { host: "0.0.0.0", clientHost: "127.0.0.1", port: "7000", displayHost: "<studio-host>" }],
  ])("%j", (text, record) => {
    expect(parseBind(` ${text} `)).toEqual({ bind: text, ...record });
  });

  it("derives the internal, external and saved addresses", () => {
    const a = apiAddresses(
      {
        api_bind: "127.0.0.1:8787",
        external_api_bind: "0.0.0.0:18080",
        external_api_display_bind: "192.168.1.20:18080",
        api_hostname: " stage ",
      },
      "0.0.0.0:9100",
    );
    expect([
      a.internalBase,
      a.internalStream,
      a.externalBase,
      a.externalStream,
      a.externalClientBase,
      a.hostnameOverride,
      a.savedHandoffBase,
    ]).toEqual([
      "http://127.0.0.1:8787",
      "ws://127.0.0.1:8787/v1/stream",
      "http://192.168.1.20:18080",
      "ws://192.168.1.20:18080/v1/stream",
      "http://192.168.1.20:18080",
      "stage",
      "http://<studio-host>:9100",
    ]);
  });

  it("without a snapshot uses the saved bind, and reaches a wildcard display through the bind", () => {
    const a = apiAddresses(null, "127.0.0.1:9100");
    expect([a.internalBase, a.externalBindText, a.externalBase, a.externalClientStream, a.hostnameOverride]).toEqual([
      "http://127.0.0.1:9100",
      "0.0.0.0:18080",
      "http://<studio-host>:18080",
      "ws://127.0.0.1:18080/v1/stream",
      null,
    ]);
  });

  it("the data lane", () => {
    expect([dataLaneText(true, "x"), dataLaneText(false, "127.0.0.1:14550"), dataLaneText(false, "")]).toEqual([
      "Mock Ethernet gateway 192.168.7.10 → 192.168.7.1 · synthetic telemetry",
      "127.0.0.1:14550",
      "0.0.0.0:14550",
    ]);
  });
});

describe("rehearsal devices for the back end", () => {
  it("rounds, clamps the id, keeps unknowns null and names the source", () => {
    expect(
      toMockDeviceRecord(
        {
          deviceId: 70000,
          alias: "Mock Device 1",
          lastSeenMs: 1000.6,
          hrBpm: 71.6,
          rrMs: NaN,
          quality: 90.4,
          battery: null,
          flags: 13,
          hrValid: true,
        },
        5000,
      ),
    ).toEqual({
      deviceId: 65535,
      alias: "Mock Device 1",
      lastSeenMs: 1001,
      hrBpm: 72,
      rrMs: null,
      hrConfidence: null,
      contactQuality: null,
      quality: 90,
      motion: null,
      motionActivity: null,
      motionCadence: null,
      anomalyPct: null,
      battery: null,
      flags: 13,
      hrValid: true,
      hrHeld: null,
      hrSource: "mock",
      electrodeDetached: null,
    });
    expect(toMockDeviceRecord({ deviceId: -4, lastSeenMs: null, hrSource: "beat" }, 5000)).toMatchObject({
      deviceId: 0,
      lastSeenMs: 5000,
      hrSource: "beat",
    });
  });

  it.each([
    ["mock", "mock"],
    ["wifi", "ethernet"],
    ["ble", "ethernet"],
    ["ethernet", "ethernet"],
  ])("a profile's %s stores %s", (t, stored) => {
    expect(profileTransport(t)).toBe(stored);
  });
});
