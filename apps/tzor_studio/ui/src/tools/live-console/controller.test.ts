import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStudioStore } from "../../store/studio-store";
import { createConsole, type InFlight } from "./controller";
import type { ScannedDevice } from "./devices";

type Reply = { ok: unknown } | { fail: string } | { wait: Promise<unknown> };

const status = (connected: boolean, recording_active = false, detail = "fine") => ({
  session_id: "s1",
  connected,
  recording_active,
  detail,
});
const surface = {
  service_changed_supported: true,
  command_result_supported: true,
  block_ads_enabled: false,
  block_magnetometer_enabled: true,
  autostop_enabled: true,
  auto_stop_time: "00:10:00",
  study_id: "study-z",
  comment: "on device",
};
const diagnostics = (phase = "connected", backend: string | null = "ble_windows") => ({
  profile: "core",
  ble_phase: phase,
  reconnect_attempt: 0,
  connected_backend: backend,
  recording_active: false,
});
const QZ: ScannedDevice = { device_id: "d1", name: "QZ-1", rssi: -50, backend: "ble_windows" };
const WRIST: ScannedDevice = { device_id: "d2", name: "TZO-W2", rssi: -60, backend: "ble_windows" };
const BELT: ScannedDevice = { device_id: "d3", name: "Chest belt", rssi: null, backend: "mock" };

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function setup(options: { transport?: string; family?: string; visible?: string[]; flights?: InFlight } = {}) {
  const studio = createStudioStore(() => new Date("2026-01-01T00:00:00Z"));
  studio.getState().setActiveSessionId("s1");
  const calls: { method: string; params: Record<string, unknown> | undefined }[] = [];
  const replies = new Map<string, Reply[]>();
  const defaults: Record<string, unknown> = {
    "devices.scan": [QZ, BELT],
    "devices.connect": status(true, false, "linked"),
    "session.create": { session_id: "s1" },
    "stream.subscribe": status(true),
    "session.start": status(true, true, "recording"),
    "session.stop": status(true, false, ""),
    "session.inject_marker": { session_id: "s1", tick_ms: 0, text: "x", source: "operator" },
    "ble.read_surface": surface,
    "ble.debug_snapshot": diagnostics(),
  };
  const rpcCall = vi.fn(async (method: string, params?: Record<string, unknown>) => {
    calls.push({ method, params });
    const queue = replies.get(method);
    const reply = queue && queue.length > 0 ? queue.shift()! : { ok: defaults[method] ?? status(true) };
    if ("fail" in reply) throw new Error(reply.fail);
    if ("wait" in reply) return reply.wait;
    return reply.ok;
  });
  const prefs = {
    presenterTransport: options.transport ?? "ethernet",
    preferredDeviceFamily: options.family ?? "core",
  };
  const c = createConsole({
    rpcCall,
    studio,
    prefs: () => prefs,
    visibleChannels: () => options.visible ?? [],
    flights: options.flights ?? { scan: null, connect: null },
  });
  const logs = () => studio.getState().logs.map((l) => `${l.level} ${l.message}`);
  const methods = () => calls.map((x) => x.method);
  const reply = (method: string, ...r: Reply[]) => replies.set(method, r);
  return { c, studio, calls, rpcCall, logs, methods, reply, prefs };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("scan", () => {
  it("keeps the studio devices under ethernet, logs in order and selects", async () => {
    const t = setup();
    await t.c.scan();
    expect(t.studio.getState().devicesByTransport.ethernet).toEqual([QZ]);
    expect(t.studio.getState().selectedDeviceId).toBe("d1");
    expect(t.logs()).toEqual([
      'info devices.scan diagnostics: tzor_detected=1 backends={"ble_windows":1,"mock":1}',
      "info devices.scan returned 1/2 visible TZO/core device(s); hidden 1 non-TZO/non-core device(s): QZ-1 [ble_windows], Chest belt [mock]",
      "info devices.scan selection updated: QZ-1 / d1",
    ]);
    expect(t.c.state.getState()).toMatchObject({ scanning: false, scanned: true });
  });

  // A rehearsal scan used to fill the Ethernet list, which the console does not show in rehearsal.
  it.each([
    ["in rehearsal, the rehearsal list; the Ethernet list stays", "mock", { ethernet: [WRIST], mock: [QZ] }],
    ["on Ethernet, the Ethernet list; the rehearsal list stays", "ethernet", { ethernet: [QZ], mock: [WRIST] }],
  ])("fills the list of the transport shown: %s", async (_name, transport, lists) => {
    const t = setup({ transport });
    t.studio.getState().setDevicesForTransport("ethernet", [WRIST]);
    t.studio.getState().setDevicesForTransport("mock", [WRIST]);
    await t.c.scan();
    expect(t.studio.getState().devicesByTransport).toEqual(lists);
    expect(t.studio.getState().selectedDeviceId).toBe("d1");
  });

  it("a selection that stays logs nothing; only non-studio names leave no selection", async () => {
    const t = setup();
    t.studio.getState().setSelectedDeviceId("d1");
    await t.c.scan();
    expect(t.logs().some((l) => l.includes("selection updated"))).toBe(false);
    t.reply("devices.scan", { ok: [BELT] });
    await t.c.scan();
    expect(t.studio.getState().selectedDeviceId).toBeNull();
    expect(t.logs().at(-1)).toBe("info devices.scan selection updated: - / -");
  });

  it("runs one scan at a time and reports a failure", async () => {
    const t = setup();
    const gate = deferred();
    t.reply("devices.scan", { wait: gate.promise });
    const a = t.c.scan();
    const b = t.c.scan();
    expect(a).toBe(b);
    expect(t.c.state.getState().scanning).toBe(true);
    gate.reject(new Error("RPC timeout for devices.scan"));
    await a;
    expect(t.methods()).toEqual(["devices.scan"]);
    expect(t.logs()).toEqual(["error devices.scan failed: RPC timeout for devices.scan"]);
    expect(t.c.state.getState().errors.scan).toBe("RPC timeout for devices.scan");
    await t.c.scan();
    expect(t.c.state.getState().errors.scan).toBeUndefined();
  });
});

describe("automatic scan", () => {
  it("waits 3 s without studio devices, 10 s with them, for as long as nothing is connected", async () => {
    const t = setup();
    t.c.attach();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(t.methods()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.logs()[0]).toBe("info [session] live console opened without a BLE connection; starting automatic scan");
    expect(t.methods()).toEqual(["devices.scan"]);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(t.methods()).toEqual(["devices.scan"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.logs().filter((l) => l.includes("refreshing BLE scan"))).toEqual([
      "info [session] still disconnected; refreshing BLE scan",
    ]);
    expect(t.methods()).toEqual(["devices.scan", "devices.scan"]);
    t.c.detach();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.methods()).toHaveLength(2);
  });

  it("keeps re-arming after failed scans", async () => {
    const t = setup();
    t.reply("devices.scan", { fail: "RPC transport unavailable for devices.scan: x" }, { fail: "again" });
    t.c.attach();
    await vi.advanceTimersByTimeAsync(3_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.logs().filter((l) => l.startsWith("error devices.scan failed"))).toHaveLength(2);
    t.c.detach();
  });

  it("is cancelled by every change of the watched values and not armed while connected", async () => {
    const t = setup();
    t.c.attach();
    await vi.advanceTimersByTimeAsync(2_000);
    // A changed device list restarts the wait.
    t.studio.getState().setDevicesForTransport("ethernet", [BELT]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(t.methods()).toEqual([]);
    t.studio.getState().setLastStreamStatus(status(true));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.methods()).toEqual([]);
    t.studio.getState().setLastStreamStatus(status(false));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.methods()).toEqual(["devices.scan"]);
    t.c.detach();
  });

  it("holds off for 20 s after a connect began", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.reply("devices.connect", { fail: "device busy" });
    t.c.attach();
    await t.c.connect();
    expect(t.c.state.getState().status).toBe("Connect failed");
    await vi.advanceTimersByTimeAsync(19_000);
    expect(t.methods()).toEqual(["devices.connect"]);
    // The next change after the hold-off arms a scan again.
    await vi.advanceTimersByTimeAsync(1_000);
    t.studio.getState().setDevicesForTransport("ethernet", [QZ, WRIST]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.methods()).toEqual(["devices.connect", "devices.scan"]);
    t.c.detach();
  });
});

describe("connect", () => {
  it("connects the selected device, then reads its surface and diagnostics", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.c.attach();
    await t.c.connect();
    await flush();
    expect(t.calls.slice(0, 1)).toEqual([{ method: "devices.connect", params: { device_id: "d1" } }]);
    expect(t.methods().slice(1).sort()).toEqual(["ble.debug_snapshot", "ble.read_surface"]);
    expect(t.logs().slice(0, 4)).toEqual([
      "info [session] connect requested",
      "info [session] connect using selected device=QZ-1 / d1",
      "info devices.connect ok: linked",
      "info [session] connected; Start is now enabled for recording",
    ]);
    expect(t.c.state.getState()).toMatchObject({ status: "Connected", connecting: false });
    // The surface reloads the setup and configuration fields, missing ones at their empty form.
    expect(t.c.state.getState().setup).toEqual({
      ads: false,
      motion: true,
      magnetometer: true,
      pressure: false,
      autostart: false,
      autostop: true,
      autoStopTime: "00:10:00",
    });
    expect(t.c.state.getState().config).toEqual({
      subject_id: "",
      study_id: "study-z",
      session_id: "",
      user_id: "",
      respiration_phase: "",
      electrode_distance: "",
      comment: "on device",
    });
    expect(t.logs()).toContain("info [ble] surface snapshot refreshed");
    t.c.detach();
  });

  it("fails without a selection", async () => {
    const t = setup();
    await t.c.connect();
    expect(t.methods()).toEqual([]);
    expect(t.logs()).toEqual([
      "info [session] connect requested",
      "error devices.connect failed: Select a device first",
    ]);
    expect(t.c.state.getState().errors.connect).toBe("Select a device first");
  });

  it("waits up to 750 ms for a scan in flight", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    const gate = deferred();
    t.reply("devices.scan", { wait: gate.promise });
    void t.c.scan();
    const connecting = t.c.connect();
    await vi.advanceTimersByTimeAsync(749);
    expect(t.methods()).toEqual(["devices.scan"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.methods().slice(0, 2)).toEqual(["devices.scan", "devices.connect"]);
    await connecting;
    expect(t.logs()[1]).toBe(
      "info [session] connect detected in-flight scan; proceeding once cached state is available",
    );
    gate.resolve([QZ]);
  });

  it("joins a connect request already in flight", async () => {
    const flights: InFlight = { scan: null, connect: null };
    const first = setup({ flights });
    const gate = deferred();
    first.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    first.studio.getState().setSelectedDeviceId("d1");
    first.reply("devices.connect", { wait: gate.promise });
    void first.c.connect();
    await flush();
    // The tool opened again while its first connect still runs.
    const again = createConsole({
      rpcCall: first.rpcCall,
      studio: first.studio,
      prefs: () => first.prefs,
      visibleChannels: () => [],
      flights,
    });
    const joined = again.connect();
    await flush();
    gate.resolve(status(true, false, "late"));
    await joined;
    expect(first.methods().filter((m) => m === "devices.connect")).toHaveLength(1);
    expect(first.logs()).toContain("info [session] connect joined in-flight connect request");
    expect(again.state.getState().status).toBe("Connected");
  });

  it("writes block toggles made while disconnected once, before the surface read", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.c.attach();
    t.c.toggleBlock("pressure", true);
    t.c.toggleBlock("ads", false);
    expect(t.methods()).toEqual([]);
    await t.c.connect();
    await flush();
    expect(t.calls[1]).toEqual({
      method: "ble.write_block_select",
      params: { ads: false, motion: true, magnetometer: false, pressure: true },
    });
    expect(t.methods().slice(2).sort()).toEqual(["ble.debug_snapshot", "ble.read_surface"]);
    expect(t.logs()).toContain("info [ble] block selection updated: fine");
    t.studio.getState().setLastStreamStatus(status(false));
    await t.c.connect();
    expect(t.methods().filter((m) => m === "ble.write_block_select")).toHaveLength(1);
    t.c.detach();
  });
});

describe("start", () => {
  function connected(options: Parameters<typeof setup>[0] = {}) {
    const t = setup(options);
    t.studio.getState().setDevicesForTransport("ethernet", [QZ, WRIST]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.studio.getState().setLastStreamStatus(status(true));
    return t;
  }

  it.each([
    [
      "no selection",
      (t: ReturnType<typeof setup>) => t.studio.getState().setSelectedDeviceId(null),
      "Select a device first",
    ],
    [
      "not connected",
      (t: ReturnType<typeof setup>) => t.studio.getState().setLastStreamStatus(status(false)),
      "Connect to the device first",
    ],
    // Both faults: the selection is checked first.
    [
      "no selection and not connected",
      (t: ReturnType<typeof setup>) => (
        t.studio.getState().setSelectedDeviceId(null),
        t.studio.getState().setLastStreamStatus(null)
      ),
      "Select a device first",
    ],
    [
      "gone from the scan",
      (t: ReturnType<typeof setup>) => t.studio.getState().setDevicesForTransport("ethernet", [WRIST]),
      "Selected device is no longer in the latest scan results; wait for the automatic scan refresh",
    ],
  ])("fails before any call: %s", async (_name, arrange, text) => {
    const t = connected();
    arrange(t);
    await t.c.start();
    expect(t.methods()).toEqual([]);
    expect(t.logs()).toEqual([`error [session] start failed: ${text}`]);
  });

  it("runs create, subscribe and start with the visible channels expanded", async () => {
    const t = connected({ visible: ["__motion__", "ecg_primary_raw", "accel_x"] });
    await t.c.start();
    expect(t.calls.slice(0, 3)).toEqual([
      { method: "session.create", params: { session_id: "s1", device_family: "core", expected_sps: 25, metadata: {} } },
      {
        method: "stream.subscribe",
        params: {
          session_id: "s1",
          channels: ["accel_x", "accel_y", "accel_z", "ecg_primary_raw"],
          downsample_hint: 1,
        },
      },
      { method: "session.start", params: { session_id: "s1" } },
    ]);
    expect(t.logs().slice(0, 5)).toEqual([
      "info [session] start flow step 1/3 begin device=d1 backend=ble_windows",
      "info [session] start flow step 2/3 session.create session=s1 family=core",
      "info [session] start flow step 3/3 stream.subscribe session=s1 channels=accel_x,accel_y,accel_z,ecg_primary_raw",
      "info [session] start flow record session.start session=s1",
      "info [session] start ok: recording",
    ]);
    expect(t.studio.getState().lastStreamStatus?.recording_active).toBe(true);
  });

  it("subscribes the family's defaults when nothing is visible", async () => {
    const t = connected({ family: "core" });
    t.studio.getState().setSelectedDeviceId("d2");
    await t.c.start();
    expect(t.calls[0].params).toMatchObject({ device_family: "wrist" });
    expect(t.calls[1].params?.channels).toEqual([
      "sig_raw",
      "ref_raw",
      "eda_raw",
      "metric_conductance_us",
      "metric_scl_us",
      "metric_g_fast_us",
      "metric_conductance_ratio",
      "metric_freq_hz",
      "metric_lockin_mag",
      "metric_quality",
    ]);
  });

  it.each([["Socket closed"], ["WebSocket is not connected"], ["RPC timeout for session.create"]])(
    "runs the whole flow once more after %j",
    async (text) => {
      const t = connected();
      t.reply("session.create", { fail: text });
      await t.c.start();
      expect(t.methods()).toEqual([
        "session.create",
        "session.create",
        "stream.subscribe",
        "session.start",
        ...t.methods().slice(4),
      ]);
      expect(t.logs()).toContain(
        `warn [session] start flow first attempt failed device=d1 backend=ble_windows: ${text}`,
      );
      expect(t.logs()).toContain("info [session] start flow retrying once due to transient transport error");
      expect(t.logs()).toContain("info [session] start ok: recording");
    },
  );

  it("a second transport failure is final; another error never retries", async () => {
    const t = connected();
    t.reply(
      "stream.subscribe",
      { fail: "RPC timeout for stream.subscribe" },
      { fail: "RPC timeout for stream.subscribe" },
    );
    await t.c.start();
    expect(t.methods()).toEqual(["session.create", "stream.subscribe", "session.create", "stream.subscribe"]);
    expect(t.logs().at(-1)).toBe("error [session] start failed: RPC timeout for stream.subscribe");
    const u = connected();
    u.reply("session.start", { fail: "[-32000] device refused" });
    await u.c.start();
    expect(u.methods()).toEqual(["session.create", "stream.subscribe", "session.start"]);
    expect(u.logs().at(-1)).toBe("error [session] start failed: [-32000] device refused");
    expect(u.c.state.getState().errors.start).toBe("[-32000] device refused");
  });
});

describe("stop, markers and writes", () => {
  it("stop needs a recording session", async () => {
    const t = setup();
    t.studio.getState().setLastStreamStatus(status(true));
    await t.c.stop();
    expect(t.methods()).toEqual([]);
    expect(t.logs()).toEqual([
      "info [session] stop requested",
      "error [session] stop failed: no active recording session to stop",
    ]);
    t.studio.getState().setLastStreamStatus(status(true, true));
    await t.c.stop();
    expect(t.calls[0]).toEqual({ method: "session.stop", params: { session_id: "s1" } });
    expect(t.logs()).toContain("info [session] stop ok: stopped");
  });

  it("markers go out as the operator's; the panel's text is copied into the tools field", async () => {
    const t = setup();
    await t.c.injectMarker("blink", true);
    expect(t.calls[0]).toEqual({
      method: "session.inject_marker",
      params: { session_id: "s1", text: "blink", source: "operator" },
    });
    expect(t.c.state.getState().toolsMarker).toBe("blink");
    expect(t.logs()).toEqual(["info [session] marker injected: blink"]);
    t.reply("session.inject_marker", { fail: "Session Not Active" });
    await t.c.injectMarker("tools", false);
    expect(t.logs().at(-1)).toBe("error [session] marker failed: Session Not Active");
  });

  it("the panel's marker text starts over when the session id changes", () => {
    const t = setup();
    t.c.attach();
    t.c.setPanelMarker("typed");
    t.c.setSessionId("s1");
    expect(t.c.state.getState().panelMarker).toBe("typed");
    t.c.setSessionId("s2");
    expect(t.c.state.getState().panelMarker).toBe("stimulus_start");
    t.c.detach();
  });

  const WRITES = [
    [
      "blockSelect",
      "ble.write_block_select",
      { ads: true, motion: true, magnetometer: false, pressure: false },
      "[ble] block selection updated: done",
      "[ble] block selection write failed: nope",
    ],
    [
      "autoFlags",
      "ble.write_auto_flags",
      { autostart_enabled: false, autostop_enabled: false },
      "[ble] auto flags updated: done",
      "[ble] auto flags write failed: nope",
    ],
    [
      "autoStopTime",
      "ble.write_auto_stop_time",
      { value: "" },
      "[ble] auto stop time updated: done",
      "[ble] auto stop time write failed: nope",
    ],
    [
      "configFields",
      "ble.write_config_fields",
      {
        subject_id: "",
        study_id: "study-a",
        session_id: "sess-a",
        user_id: "user-a",
        comment: "windows-debug",
        respiration_phase: "",
        electrode_distance: "",
      },
      "[ble] configuration fields updated: done",
      "[ble] configuration write failed: nope",
    ],
    [
      "currentTime",
      "ble.write_current_time_now",
      {},
      "[ble] current time synchronized: done",
      "[ble] current time sync failed: nope",
    ],
  ] as const;

  it.each(WRITES)(
    "%s sends %s with the values shown and logs its outcome",
    async (kind, method, params, ok, failed) => {
      const t = setup();
      t.reply(method, { ok: status(true, false, "done") }, { ok: status(true, false, "") }, { fail: "nope" });
      await t.c.write(kind);
      expect(t.calls[0]).toEqual({ method, params });
      expect(t.studio.getState().lastStreamStatus?.detail).toBe("done");
      await t.c.write(kind);
      await t.c.write(kind);
      const outcome = t.logs().filter((l) => l.includes("[ble]") && !l.includes("surface"));
      expect(outcome).toEqual([`info ${ok}`, `info ${ok.replace(": done", ": ok")}`, `error ${failed}`]);
    },
  );

  it("a toggle while connected writes at once and updates the shown surface", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.c.attach();
    t.studio.getState().setLastStreamStatus(status(true));
    await flush();
    t.c.toggleBlock("motion", false);
    expect(t.c.state.getState().surface).toMatchObject({
      block_motion_enabled: false,
      block_select_text: "Magnetometer",
    });
    t.c.toggleBlock("magnetometer", false);
    expect(t.c.state.getState().surface?.block_select_text).toBe("None");
    await flush();
    expect(t.calls.filter((x) => x.method === "ble.write_block_select").map((x) => x.params)).toEqual([
      { ads: false, motion: false, magnetometer: true, pressure: false },
      { ads: false, motion: false, magnetometer: false, pressure: false },
    ]);
    t.c.detach();
  });
});

describe("device information and the status line", () => {
  it("follows the link: reads while connected (no surface while recording), clears when it drops", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.c.attach();
    t.studio.getState().setLastStreamStatus(status(true, true));
    await flush();
    expect(t.methods()).toEqual(["ble.debug_snapshot"]);
    t.studio.getState().setLastStreamStatus(status(true, false));
    await flush();
    expect(t.methods().filter((m) => m === "ble.read_surface")).toHaveLength(1);
    expect(t.c.state.getState().surface).not.toBeNull();
    t.studio.getState().setLastStreamStatus(status(false));
    expect(t.c.state.getState()).toMatchObject({ surface: null, diagnostics: null, status: "Disconnected" });
    t.c.detach();
  });

  it.each([
    ["another backend scanning", diagnostics("scanning", "mock"), "Disconnected"],
    ["no backend recovering", diagnostics("recovering", null), "Disconnected"],
    ["the Windows radio scanning", diagnostics("scanning", "ble_windows"), "Connected"],
    ["another backend connected", diagnostics("connected", "mock"), "Connected"],
  ])("diagnostics with %s: %s", async (_name, d, expected) => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.reply("ble.debug_snapshot", { ok: diagnostics() }, { ok: d });
    t.c.attach();
    await t.c.connect();
    await flush();
    t.c.refreshDiagnostics();
    await flush();
    expect(t.c.state.getState().status).toBe(expected);
    t.c.detach();
  });

  it("is left alone while a connect runs", async () => {
    const t = setup();
    t.studio.getState().setDevicesForTransport("ethernet", [QZ]);
    t.studio.getState().setSelectedDeviceId("d1");
    t.studio.getState().setLastStreamStatus(status(false));
    const gate = deferred();
    t.reply("devices.connect", { wait: gate.promise });
    t.c.attach();
    void t.c.connect();
    t.studio.getState().setLastStreamStatus(status(false, false, "still down"));
    expect(t.c.state.getState().status).toBe("Connecting to device...");
    gate.resolve(status(true));
    await flush();
    expect(t.c.state.getState().status).toBe("Connected");
    t.c.detach();
  });
});
