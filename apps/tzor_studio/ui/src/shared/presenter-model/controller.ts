// The live model's machinery: one code path whose feeds differ by transport (desktop commands
// and events, the browser's status document and stream, the serial monitor, the mock). Every
// outside facility comes in through `ModelDeps`, so the whole loop runs under fake timers.
import type { ZodTypeAny, z } from "zod";
import { parseStreamText } from "../../api/http-api";
import type { SerialLinesSince, SerialPort, SerialSnapshot } from "../../api/schemas/devices";
import {
  ControlCommandEvent,
  LiveEcgFrameEvent,
  PresenterBeatEvent,
  PresenterVisibilityEvent,
} from "../../api/schemas/events";
import type { Snapshot } from "../../api/schemas/live-ops";
import type { HrvResearchConfig } from "../../prefs/records";
import { beatRecord, clearedWearerDevice, gatewayCountOf, joinSnapshot, statusRecords } from "./ethernet";
import { applyFrames, desktopFrame, frameOfDocument, LiveEcgQueue } from "./live-ecg";
import { mergeRecords, recomputeHrv, resetDeviceForNewWearer } from "./merge";
import { createMockGenerator, mockPoll, type MockGenerator, type MockSettings } from "./mock";
import { afterClose, nextPollDelayMs, pollIntervalMs, RECONNECT_JITTER_MS, streamUrl } from "./schedule";
import {
  applySerialLines,
  keepNewestLines,
  linesLost,
  SERIAL_POLL_LINES,
  SERIAL_REBUILD_LINES,
  SERIAL_RECOVERY_LINES,
} from "./serial";
import {
  emptyStats,
  freshModel,
  type PresenterModel,
  type PresenterPerformanceStats,
  type PresenterTransport,
  type StreamConnectionState,
  type TelemetryRecord,
} from "./types";

export type Unlisten = () => void;

export type { SerialPort };

// A serial monitor snapshot as the model keeps it; a read since a position adds its window.
export type SerialMonitorSnapshot = SerialSnapshot &
  Partial<Pick<SerialLinesSince, "oldestSeq" | "newestSeq" | "droppedBeforeAfterSeq">>;

export interface ModelApi {
  getSnapshot(): Promise<Snapshot>;
  getIngressControlState(): Promise<unknown>;
  getDeviceAliases(): Promise<Record<string, string>>;
  setDeviceAlias(deviceId: number, alias: string): Promise<unknown>;
  serialListPorts(): Promise<SerialPort[]>;
  serialOpen(portName: string, baudRate: number): Promise<SerialMonitorSnapshot>;
  serialClose(): Promise<SerialMonitorSnapshot>;
  serialSendLine(line: string): Promise<SerialMonitorSnapshot>;
  serialLinesSince(afterSeq: number, maxLines: number): Promise<SerialLinesSince>;
  serialSnapshot(maxLines: number): Promise<SerialMonitorSnapshot>;
}

export interface SocketLike {
  onopen: (() => void) | null;
  onclose: (() => void) | null;
  onerror: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  close(): void;
}

export interface ModelDeps {
  desktop: boolean;
  api: ModelApi;
  // A desktop event read by its schema; a payload that does not fit never reaches the handler.
  listen<S extends ZodTypeAny>(event: string, schema: S, handler: (payload: z.output<S>) => void): Promise<Unlisten>;
  // GET /v1/control/status on the page's own origin.
  fetchStatus(): Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;
  openSocket(url: string): SocketLike;
  location: { protocol: string; host: string };
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestFrame(fn: () => void): void;
  random(): number;
  pageVisible(): boolean;
  onPageVisibility(fn: () => void): Unlisten;
  // The participant state of every status document goes to the preferences store.
  applyControl(status: unknown): void;
  // Whether a mock device records now (rehearsal); absent: every device records.
  rehearsalRecording?: (deviceId: number) => boolean;
}

export interface ModelOptions extends MockSettings {
  transport: PresenterTransport;
  hrv: HrvResearchConfig;
  externalAliases: boolean;
  // Follow the presenter window's own visibility (the desktop's presenter/visibility event).
  followHostWindow: boolean;
}

export interface ModelSnapshot {
  model: PresenterModel;
  stats: PresenterPerformanceStats;
  serialSnapshot: SerialMonitorSnapshot | null;
  serialPorts: SerialPort[];
  savedAliases: Record<number, string>;
  error: string | null;
  connectionState: StreamConnectionState;
  reconnectAttempt: number;
  active: boolean;
}

export const ALIAS_POLL_MS = 2_000;
export const PORT_POLL_MS = 5_000;
export const LIVE_FLUSH_MS = 80;
// Beats of this many devices are merged in one frame at most. A gateway passes on the beats of
// many wearers at once; merging sixty (each with its HRV over the device's history) and drawing
// every beat tile again in one frame held the page for over 50 ms.
export const BEAT_DEVICES_PER_FRAME = 24;
export const SERIAL_BROWSER_ERROR = "USB serial presenter mode is available in the desktop app only.";

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
const isLive = (t: PresenterTransport) => t === "ethernet" || t === "wifi";

function mockKey(o: MockSettings): string {
  return JSON.stringify([
    o.mockDeviceCount,
    o.mockHrBase,
    o.mockHrSwing,
    o.mockRrJitterMs,
    o.mockMotionIntensity,
    o.mockEcgRPeakAmpBase,
    o.mockEcgRPeakAmpSwing,
    o.mockEcgQrsWidthMs,
    o.mockEcgBaselineWander,
    o.mockEcgCleanPattern,
    o.mockBeatConfidence,
    o.mockRespRateBase,
    o.mockRespRateSwing,
    o.mockRespQuality,
    o.mockAnomalyPct,
  ]);
}

export class PresenterModelController {
  private snap: ModelSnapshot;
  private readonly listeners = new Set<() => void>();
  private hostVisible = true;
  private disposed = false;
  // Loops of the current activity; a restart replaces the generation so stale timers stop.
  private generation = 0;
  private pollTimer: unknown = null;
  private aliasTimer: unknown = null;
  private portTimer: unknown = null;
  private flushTimer: unknown = null;
  private inFlight = false;
  private lastPollStart: number | null = null;
  private readonly queue = new LiveEcgQueue();
  private beats: TelemetryRecord[] = [];
  private beatFrameAsked = false;
  private serialPosition = 0;
  private serialNames = new Map<number, string>();
  private readonly sentAliases = new Map<number, string>();
  private mock: MockGenerator | null = null;
  private mockSettingsKey = "";
  private unlisten: Unlisten[] = [];
  private unlistenEcg: Unlisten[] = [];
  private unlistenHost: Unlisten[] = [];
  private unlistenPage: Unlisten | null = null;
  private socket: SocketLike | null = null;
  private socketTimer: unknown = null;
  private socketAttempt = 0;

  constructor(
    private readonly deps: ModelDeps,
    private options: ModelOptions,
  ) {
    this.snap = this.freshSnapshot(options.transport);
    this.unlistenPage = deps.onPageVisibility(() => this.refreshActivity());
    this.openListeners();
    this.refreshActivity();
  }

  subscribe = (fn: () => void): Unlisten => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): ModelSnapshot => this.snap;

  get isDesktop() {
    return this.deps.desktop;
  }

  private set(patch: Partial<ModelSnapshot>) {
    if (this.disposed) return;
    this.snap = { ...this.snap, ...patch };
    for (const fn of Array.from(this.listeners)) fn();
  }

  private stats(patch: Partial<PresenterPerformanceStats>) {
    this.set({ stats: { ...this.snap.stats, ...patch } });
  }

  private freshSnapshot(transport: PresenterTransport): ModelSnapshot {
    return {
      model: freshModel(transport),
      stats: { ...emptyStats(), pollIntervalMs: pollIntervalMs(transport, Number(this.options.mockUpdateHz)) },
      serialSnapshot: null,
      serialPorts: this.snap?.serialPorts ?? [],
      savedAliases: {},
      error: null,
      connectionState: "connected",
      reconnectAttempt: 0,
      active: this.snap?.active ?? false,
    };
  }

  private get transport() {
    return this.options.transport;
  }

  setOptions(next: ModelOptions) {
    const prev = this.options;
    this.options = next;
    if (next.transport !== prev.transport) {
      this.queue.discard();
      this.beats = [];
      this.serialPosition = 0;
      this.serialNames = new Map();
      this.closeStream();
      this.snap = this.freshSnapshot(next.transport);
      this.closeListeners();
      this.openListeners();
      this.restart();
      this.set({});
      return;
    }
    if (next.hrv !== prev.hrv && JSON.stringify(next.hrv) !== JSON.stringify(prev.hrv)) {
      this.set({ model: recomputeHrv(this.snap.model, next.hrv) });
    }
    if (next.followHostWindow !== prev.followHostWindow) {
      this.closeHostListener();
      this.openHostListener();
    }
    if (
      next.mockUpdateHz !== prev.mockUpdateHz ||
      mockKey(next) !== mockKey(prev) ||
      next.externalAliases !== prev.externalAliases
    ) {
      this.restart();
    }
  }

  dispose() {
    this.disposed = true;
    this.stop();
    this.closeListeners();
    this.closeHostListener();
    this.closeStream();
    this.unlistenPage?.();
    this.listeners.clear();
  }

  // Active while the page, and in the presenter window the host window, is visible.
  private refreshActivity() {
    const active = !this.disposed && this.deps.pageVisible() && this.hostVisible;
    if (active === this.snap.active) return;
    this.set({ active });
    this.restart();
  }

  private stop() {
    this.generation += 1;
    for (const t of [this.pollTimer, this.aliasTimer, this.portTimer, this.flushTimer])
      if (t !== null) this.deps.clearTimeout(t);
    this.pollTimer = this.aliasTimer = this.portTimer = this.flushTimer = null;
    this.closeEcgListener();
  }

  private restart() {
    this.stop();
    if (this.disposed) return;
    if (!this.snap.active) {
      // Frames that would arrive while hidden are never applied.
      this.queue.discard();
      this.flushStats();
      this.flushBeats();
      return;
    }
    const gen = this.generation;
    this.stats({ pollIntervalMs: pollIntervalMs(this.transport, Number(this.options.mockUpdateHz)) });
    this.pollLoop(gen);
    if (this.deps.desktop) {
      if (!this.options.externalAliases) this.aliasLoop(gen);
      this.portLoop(gen);
    }
    if (isLive(this.transport)) {
      this.flushLoop(gen);
      if (this.deps.desktop) this.openEcgListener();
    }
  }

  // ---- polling

  private pollLoop(gen: number) {
    const interval = pollIntervalMs(this.transport, Number(this.options.mockUpdateHz));
    if (this.transport === "usb_serial" && !this.deps.desktop) {
      this.set({ error: SERIAL_BROWSER_ERROR });
      return;
    }
    const tick = () => {
      if (gen !== this.generation) return;
      if (this.inFlight) {
        // A poll of the previous activity is still out: this turn is skipped.
        this.stats({ skippedOverlappingPolls: this.snap.stats.skippedOverlappingPolls + 1 });
        this.pollTimer = this.deps.setTimeout(tick, interval);
        return;
      }
      const started = this.deps.now();
      const gap = this.lastPollStart === null ? 0 : started - this.lastPollStart;
      this.lastPollStart = started;
      this.inFlight = true;
      this.pollOnce()
        .then(
          () => {
            if (gen === this.generation && this.snap.error !== null) this.set({ error: null });
          },
          (e) => {
            if (gen === this.generation) this.set({ error: errorText(e) });
          },
        )
        .finally(() => {
          this.inFlight = false;
          const took = this.deps.now() - started;
          if (gen !== this.generation) return;
          this.stats({ lastTickMs: took, lastFrameGapMs: gap });
          this.pollTimer = this.deps.setTimeout(tick, nextPollDelayMs(interval, took));
        });
    };
    tick();
  }

  private merged(model: PresenterModel, started: number) {
    this.set({ model });
    this.stats({ lastModelUpdateMs: this.deps.now() - started });
  }

  private async pollOnce() {
    const transport = this.transport;
    if (transport === "mock") {
      const key = mockKey(this.options);
      if (!this.mock || key !== this.mockSettingsKey) {
        this.mock = createMockGenerator(this.options, {
          rehearsalRecording: this.deps.rehearsalRecording,
          random: this.deps.random,
        });
        this.mockSettingsKey = key;
      }
      const t = this.deps.now();
      this.merged(mockPoll(this.snap.model, this.mock, t, this.options.hrv), t);
      return;
    }
    if (transport === "usb_serial") {
      await this.serialPoll();
      return;
    }
    let status: unknown;
    if (this.deps.desktop) {
      const [snapshot, control] = await Promise.all([
        this.deps.api.getSnapshot(),
        this.deps.api.getIngressControlState().catch(() => null),
      ]);
      status = joinSnapshot(snapshot, control);
    } else {
      const answer = await this.deps.fetchStatus();
      if (!answer.ok) throw new Error(`control status fetch failed (${answer.status})`);
      status = await answer.json();
    }
    if (this.transport !== transport) return;
    const t = this.deps.now();
    this.deps.applyControl(status);
    let model = this.snap.model.transport === transport ? this.snap.model : freshModel(transport);
    model = mergeRecords(model, statusRecords(status, transport), { hrv: this.options.hrv });
    const gateways = gatewayCountOf(status);
    this.merged(model.gatewayCount === gateways ? model : { ...model, gatewayCount: gateways }, t);
  }

  private aliasLoop(gen: number) {
    const tick = () => {
      if (gen !== this.generation) return;
      this.deps.api
        .getDeviceAliases()
        .then((map) => {
          if (gen !== this.generation) return;
          const out: Record<number, string> = {};
          for (const [k, v] of Object.entries(map ?? {})) {
            const id = Number(k);
            if (Number.isFinite(id) && typeof v === "string") out[id] = v;
          }
          if (JSON.stringify(out) !== JSON.stringify(this.snap.savedAliases)) this.set({ savedAliases: out });
        })
        .catch(() => undefined);
      this.aliasTimer = this.deps.setTimeout(tick, ALIAS_POLL_MS);
    };
    tick();
  }

  private portLoop(gen: number) {
    const tick = () => {
      if (gen !== this.generation) return;
      void this.refreshPorts().catch(() => undefined);
      this.portTimer = this.deps.setTimeout(tick, PORT_POLL_MS);
    };
    tick();
  }

  async refreshPorts(): Promise<SerialPort[]> {
    if (!this.deps.desktop) return [];
    try {
      const ports = await this.deps.api.serialListPorts();
      this.set({ serialPorts: ports, error: null });
      return ports;
    } catch (e) {
      this.set({ serialPorts: [], error: errorText(e) });
      throw e;
    }
  }

  // ---- serial

  private sendNames(names: Map<number, string>) {
    for (const [id, name] of names) {
      if (this.sentAliases.get(id) === name) continue;
      this.sentAliases.set(id, name);
      void this.deps.api.setDeviceAlias(id, name).catch(() => undefined);
    }
  }

  private rebuildFrom(snapshot: SerialMonitorSnapshot): PresenterModel {
    this.serialNames = new Map();
    const result = applySerialLines(freshModel("usb_serial"), snapshot.lines ?? [], this.serialNames, {
      hrv: this.options.hrv,
    });
    this.sendNames(result.names);
    return result.model;
  }

  private async serialPoll() {
    const position = this.serialPosition;
    const answer = await this.deps.api.serialLinesSince(position, SERIAL_POLL_LINES);
    if (this.transport !== "usb_serial") return;
    const t = this.deps.now();
    this.set({ serialSnapshot: keepNewestLines(answer) });
    const lines = Array.isArray(answer.lines) ? answer.lines : [];
    if (linesLost(position, answer)) {
      const snapshot = await this.deps.api.serialSnapshot(SERIAL_RECOVERY_LINES);
      const all = snapshot.lines ?? [];
      this.serialPosition = all.length > 0 ? all[all.length - 1].seq : 0;
      this.set({ serialSnapshot: keepNewestLines(snapshot) });
      this.stats({ droppedLineRecoveries: this.snap.stats.droppedLineRecoveries + 1, lastSerialLines: all.length });
      this.merged(this.rebuildFrom(snapshot), t);
      return;
    }
    this.stats({ lastSerialLines: lines.length });
    if (lines.length > 0) {
      this.serialPosition = lines[lines.length - 1].seq;
      const result = applySerialLines(this.snap.model, lines, this.serialNames, { hrv: this.options.hrv });
      this.sendNames(result.names);
      this.merged(result.model, t);
      return;
    }
    if (!answer.connected) {
      const label =
        typeof answer.status === "string" && answer.status.trim() !== "" ? answer.status : "USB serial disconnected";
      if (label !== this.snap.model.sourceLabel) this.set({ model: { ...this.snap.model, sourceLabel: label } });
    }
  }

  async connectSerial(portName: string, baudRate: number): Promise<SerialMonitorSnapshot> {
    const snapshot = await this.deps.api.serialOpen(portName, baudRate);
    this.serialPosition = 0;
    this.set({ serialSnapshot: keepNewestLines(snapshot), error: null });
    return snapshot;
  }

  async disconnectSerial(): Promise<SerialMonitorSnapshot> {
    const snapshot = await this.deps.api.serialClose();
    this.set({ serialSnapshot: keepNewestLines(snapshot) });
    return snapshot;
  }

  async sendSerialLine(line: string): Promise<SerialMonitorSnapshot> {
    const snapshot = await this.deps.api.serialSendLine(line);
    this.set({ serialSnapshot: keepNewestLines(snapshot) });
    return snapshot;
  }

  async rebuildSerialState(): Promise<SerialMonitorSnapshot | null> {
    if (!this.deps.desktop) return null;
    const snapshot = await this.deps.api.serialSnapshot(SERIAL_REBUILD_LINES);
    const lines = snapshot.lines ?? [];
    this.serialPosition = lines.length > 0 ? lines[lines.length - 1].seq : 0;
    this.set({ serialSnapshot: keepNewestLines(snapshot), model: this.rebuildFrom(snapshot) });
    return snapshot;
  }

  // ---- events

  private listenTo<S extends ZodTypeAny>(
    into: Unlisten[],
    event: string,
    schema: S,
    handler: (payload: z.output<S>) => void,
  ) {
    let open = true;
    into.push(() => {
      open = false;
    });
    this.deps
      .listen(event, schema, (payload) => {
        if (open) handler(payload);
      })
      .then((stop) => {
        if (open) into.push(stop);
        else stop();
      })
      .catch(() => undefined);
  }

  private openListeners() {
    if (this.deps.desktop) {
      // Open for the model's whole life: a wearer removed while the window is hidden still
      // resets the device for the next participant.
      this.listenTo(this.unlisten, "ingress/control-command", ControlCommandEvent, (payload) =>
        this.onControlCommand(payload),
      );
      if (isLive(this.transport))
        this.listenTo(this.unlisten, "presenter/beat", PresenterBeatEvent, (payload) => this.onBeat(payload));
    } else if (isLive(this.transport)) {
      this.openStream();
    }
    this.openHostListener();
  }

  private closeListeners() {
    for (const stop of this.unlisten.splice(0)) stop();
    this.closeEcgListener();
  }

  private openHostListener() {
    if (!this.deps.desktop || !this.options.followHostWindow) return;
    this.listenTo(this.unlistenHost, "presenter/visibility", PresenterVisibilityEvent, (visible) => {
      this.hostVisible = visible;
      this.refreshActivity();
    });
  }

  private closeHostListener() {
    for (const stop of this.unlistenHost.splice(0)) stop();
    if (!this.hostVisible) {
      this.hostVisible = true;
      this.refreshActivity();
    }
  }

  private openEcgListener() {
    this.listenTo(this.unlistenEcg, "live_ecg/frame", LiveEcgFrameEvent, (payload) => {
      const frame = desktopFrame(payload, this.deps.now());
      if (frame) this.enqueue(frame);
    });
  }

  private closeEcgListener() {
    for (const stop of this.unlistenEcg.splice(0)) stop();
  }

  private onControlCommand(payload: unknown) {
    const id = clearedWearerDevice(payload);
    if (id !== null) this.set({ model: resetDeviceForNewWearer(this.snap.model, id, this.deps.now()) });
  }

  private onBeat(payload: unknown) {
    const record = beatRecord(payload, this.transport, this.deps.now());
    if (!record) return;
    if (!this.snap.active) {
      this.set({ model: mergeRecords(this.snap.model, [record], { hrv: this.options.hrv }) });
      return;
    }
    this.beats.push(record);
    this.askBeatFrame();
  }

  private askBeatFrame() {
    if (this.beatFrameAsked) return;
    this.beatFrameAsked = true;
    this.deps.requestFrame(() => {
      this.beatFrameAsked = false;
      this.flushBeats(BEAT_DEVICES_PER_FRAME);
      if (this.beats.length > 0) this.askBeatFrame();
    });
  }

  // The beats of at most `devices` devices, each device's in the order they came; the others
  // wait for the next frame.
  private flushBeats(devices = Infinity) {
    if (this.beats.length === 0) return;
    const taken = new Set<number>();
    const batch: TelemetryRecord[] = [];
    const rest: TelemetryRecord[] = [];
    for (const rec of this.beats) {
      if (taken.has(rec.device_id) || taken.size < devices) {
        taken.add(rec.device_id);
        batch.push(rec);
      } else {
        rest.push(rec);
      }
    }
    this.beats = rest;
    this.set({ model: mergeRecords(this.snap.model, batch, { hrv: this.options.hrv }) });
  }

  private enqueue(frame: Parameters<LiveEcgQueue["push"]>[0]) {
    if (!this.snap.active || !isLive(this.transport)) {
      this.queue.dropped += 1;
      return;
    }
    this.queue.push(frame);
  }

  private flushStats() {
    const s = this.snap.stats;
    if (s.liveEcgFramesDropped !== this.queue.dropped || s.liveEcgQueueHighWater !== this.queue.highWater) {
      this.stats({ liveEcgFramesDropped: this.queue.dropped, liveEcgQueueHighWater: this.queue.highWater });
    }
  }

  private flushLoop(gen: number) {
    const tick = () => {
      if (gen !== this.generation) return;
      const frames = this.queue.take();
      if (frames.length > 0) {
        const started = this.deps.now();
        const model = applyFrames(this.snap.model, frames);
        const took = this.deps.now() - started;
        this.set({
          model,
          stats: {
            ...this.snap.stats,
            liveEcgFramesApplied: this.snap.stats.liveEcgFramesApplied + frames.length,
            liveEcgFramesDropped: this.queue.dropped,
            liveEcgQueueHighWater: this.queue.highWater,
            liveEcgBatchApplyMs: took,
          },
        });
      } else {
        this.flushStats();
      }
      this.flushTimer = this.deps.setTimeout(tick, LIVE_FLUSH_MS);
    };
    this.flushTimer = this.deps.setTimeout(tick, LIVE_FLUSH_MS);
  }

  // ---- browser stream

  private openStream() {
    if (this.socket || this.socketTimer !== null || this.disposed) return;
    const socket = this.deps.openSocket(streamUrl(this.deps.location));
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.socketAttempt = 0;
      this.set({ connectionState: "connected", reconnectAttempt: 0 });
    };
    socket.onerror = () => socket.close();
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      const plan = afterClose(this.socketAttempt);
      this.socketAttempt = plan.attempt;
      this.set({ connectionState: plan.state, reconnectAttempt: plan.attempt });
      if (plan.delayMs === null) return;
      this.socketTimer = this.deps.setTimeout(
        () => {
          this.socketTimer = null;
          this.openStream();
        },
        plan.delayMs + this.deps.random() * RECONNECT_JITTER_MS,
      );
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      let doc: ReturnType<typeof parseStreamText>;
      try {
        doc = parseStreamText(typeof event.data === "string" ? event.data : String(event.data));
      } catch {
        // Not JSON, or a known kind that does not fit its schema: ignored.
        return;
      }
      if (doc.kind === "live_ecg") {
        const frame = frameOfDocument(doc);
        if (frame) this.enqueue(frame);
      } else if (doc.kind === "ingress.control") {
        this.onControlCommand(doc);
      } else if (doc.kind === "beat_hr") {
        this.onBeat(doc);
      } else if (doc.kind === "other") {
        // A beat may name its kind `event_type` instead.
        this.onBeat(doc.raw);
      }
    };
  }

  private closeStream() {
    if (this.socketTimer !== null) this.deps.clearTimeout(this.socketTimer);
    this.socketTimer = null;
    const socket = this.socket;
    this.socket = null;
    this.socketAttempt = 0;
    socket?.close();
  }

  reconnectStream() {
    if (this.deps.desktop || !isLive(this.transport)) return;
    if (this.socket || this.socketTimer !== null) return;
    this.socketAttempt = 0;
    this.openStream();
  }

  setVisibleDeviceCount(n: number) {
    if (this.snap.stats.lastVisibleDeviceCount !== n) {
      // Written in place: it follows the render and must not start another one.
      this.snap.stats.lastVisibleDeviceCount = n;
    }
  }
}
