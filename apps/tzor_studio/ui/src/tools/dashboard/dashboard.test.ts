import { describe, expect, it } from "vitest";
import { DESKTOP_ENGINE, DESKTOP_STOPPED_ENGINE } from "../../../test/fake-bridge";
import { dashboardWarnings, fleetCounts, READINESS, readinessOf, relativeStart } from "./dashboard";

const ok = { api_version: "1", canonical_schema_version: 1, status: "ok" };

describe("readiness", () => {
  it.each([
    ["engine stopped", DESKTOP_STOPPED_ENGINE, "connected", ok, "Engine stopped"],
    ["no engine record", null, "connected", ok, "Engine stopped"],
    ["running, link down", DESKTOP_ENGINE, "disconnected", ok, "Running, but not fully connected"],
    ["running, link reconnecting", DESKTOP_ENGINE, "reconnecting_2", ok, "Running, but not fully connected"],
    ["connected, no health yet", DESKTOP_ENGINE, "connected", null, "Healthy runtime, waiting on API"],
    [
      "connected, health degraded",
      DESKTOP_ENGINE,
      "connected",
      { ...ok, status: "degraded" },
      "Healthy runtime, waiting on API",
    ],
    ["connected and healthy", DESKTOP_ENGINE, "connected", ok, "Ready"],
  ])("%s", (_name, engine, link, health, label) => {
    expect(READINESS[readinessOf(engine, link, health)].label).toBe(label);
  });
});

describe("fleet counts", () => {
  const snap = (known: boolean, acq: boolean, sd: boolean) => ({
    last_peer_known: known,
    acquisition_running: acq,
    sd_healthy: sd,
  });
  it.each([
    ["no devices", [], { devices: 0, known: 0, acquiring: 0, sdHealthy: 0, sdShare: 0 }],
    [
      "a missing snapshot counts as false",
      [{ broadcast_snapshot: snap(true, true, true) }, { broadcast_snapshot: null }, {}],
      { devices: 3, known: 1, acquiring: 1, sdHealthy: 1, sdShare: 33 },
    ],
    [
      "the SD share rounds",
      [
        { broadcast_snapshot: snap(false, false, true) },
        { broadcast_snapshot: snap(true, false, true) },
        { broadcast_snapshot: snap(false, true, false) },
      ],
      { devices: 3, known: 1, acquiring: 1, sdHealthy: 2, sdShare: 67 },
    ],
  ])("%s", (_name, devices, counts) => {
    expect(fleetCounts(devices)).toEqual(counts);
  });
});

describe("warnings", () => {
  const popup = { title: "RPC Transport Unavailable", detail: "x", source: "devices.scan", at: "" };
  it.each([
    ["none", null, 0, undefined, []],
    [
      "all three in order",
      popup,
      1,
      { session_id: "s", flags: ["lead_off", "clipping"] },
      ["Runtime: RPC Transport Unavailable", "1 stream gap observed", "QC flags: lead_off, clipping"],
    ],
    [
      "several gaps, a quality update without flags",
      null,
      3,
      { session_id: "s", flags: [] },
      ["3 stream gaps observed"],
    ],
  ])("%s", (_name, p, gaps, qc, expected) => {
    expect(dashboardWarnings(p, gaps, qc)).toEqual(expected);
  });
});

describe("relative start time", () => {
  const now = 1_000_000;
  it.each([
    [null, "Unavailable"],
    [undefined, "Unavailable"],
    [now, "just now"],
    [now - 4.4, "just now"],
    [now + 4, "just now"],
    [now - 5, "5s ago"],
    [now - 59, "59s ago"],
    [now - 60, "1m ago"],
    [now + 90, "2m from now"],
    // minutes to hours: 59.48 min rounds to 59, 59.5 to 60 = 1 h
    [now - 3569, "59m ago"],
    [now - 3570, "1h ago"],
    // hours to days: 23.49 h (1409 min) stays hours, 1410 min rounds to 24 h = 1 d
    [now - 1409 * 60, "23h ago"],
    [now - 1410 * 60, "1d ago"],
    [now + 3 * 86_400, "3d from now"],
  ])("%s gives %s", (value, text) => {
    expect(relativeStart(value, now)).toBe(text);
  });
});
