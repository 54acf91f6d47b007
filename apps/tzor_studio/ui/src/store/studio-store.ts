// The main window's in-memory store of what the shell and several tools share while the page
// lives: the engine record and health, the link's status and stream data, the activity log and
// the runtime error popup. State of one tool lives in that tool's slice; nothing here is persisted.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type {
  EngineConnection,
  EngineHealth,
  QualityUpdate,
  StreamFrame,
  StreamGap,
  StreamMarker,
  StreamStatus,
} from "../live/records";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  at: string;
  level: LogLevel;
  message: string;
}

export interface RuntimePopup {
  title: string;
  detail: string;
  source: string;
  at: string;
}

export const FRAME_WINDOW_MS = 60_000;
export const MAX_FRAMES = 12_000;
export const KEEP_EARLIER_UPDATES = 200;
export const KEEP_EARLIER_LOGS = 399;

export interface StudioState {
  engineInfo: EngineConnection | null;
  health: EngineHealth | null;
  connectionStatus: string;
  devicesByTransport: Record<string, unknown[]>;
  selectedDeviceId: string | null;
  activeSessionId: string;
  lastStreamStatus: StreamStatus | null;
  frames: StreamFrame[];
  markers: StreamMarker[];
  qcUpdates: QualityUpdate[];
  gaps: StreamGap[];
  logs: LogEntry[];
  runtimeErrorPopup: RuntimePopup | null;

  setEngineInfo(info: EngineConnection | null): void;
  setHealth(health: EngineHealth | null): void;
  setConnectionStatus(status: string): void;
  setSelectedDeviceId(id: string | null): void;
  setActiveSessionId(id: string): void;
  setLastStreamStatus(status: StreamStatus | null): void;
  setDevicesForTransport(transport: string, devices: unknown[]): void;
  pushFrames(frames: StreamFrame[]): void;
  pushMarker(marker: StreamMarker): void;
  pushQcUpdate(update: QualityUpdate): void;
  pushGap(gap: StreamGap): void;
  appendLog(level: LogLevel, message: string): void;
  showRuntimeError(title: string, detail: unknown, source: string): void;
  dismissRuntimeError(): void;
}

// Only a leading run is cut by time: a frame of a restarted session standing behind newer ones
// stays until the count limit reaches it.
export function trimFrames(frames: StreamFrame[]): StreamFrame[] {
  const last = frames.length > 0 ? (frames[frames.length - 1].tick_ms ?? 0) : 0;
  let start = 0;
  if (last > FRAME_WINDOW_MS) {
    const floor = last - FRAME_WINDOW_MS;
    while (start < frames.length && frames[start].tick_ms < floor) start += 1;
  }
  if (frames.length - start > MAX_FRAMES) start = frames.length - MAX_FRAMES;
  return start === 0 ? frames : frames.slice(start);
}

// The desktop's engine record gives the time of each call as `startedAtUnixS`, while its engine
// runs for the program's whole life: the earliest start this page saw of an engine that kept
// running at the same address is its start.
export function keepEngineStart(
  before: EngineConnection | null,
  next: EngineConnection | null,
): EngineConnection | null {
  if (!before || !next || !before.running || !next.running || before.addr !== next.addr) return next;
  const was = before.startedAtUnixS;
  const now = next.startedAtUnixS;
  return typeof was === "number" && typeof now === "number" && was < now ? { ...next, startedAtUnixS: was } : next;
}

const keepLast = <T>(list: T[], keep: number, next: T): T[] => [...list.slice(Math.max(0, list.length - keep)), next];

export function createStudioStore(now: () => Date = () => new Date()) {
  return createStore<StudioState>()((set, get) => ({
    engineInfo: null,
    health: null,
    connectionStatus: "disconnected",
    devicesByTransport: { ethernet: [], mock: [] },
    selectedDeviceId: null,
    activeSessionId: `session_${Math.floor(now().getTime() / 1000)}`,
    lastStreamStatus: null,
    frames: [],
    markers: [],
    qcUpdates: [],
    gaps: [],
    logs: [],
    runtimeErrorPopup: null,

    setEngineInfo: (engineInfo) => set((s) => ({ engineInfo: keepEngineStart(s.engineInfo, engineInfo) })),
    setHealth: (health) => set({ health }),
    setConnectionStatus: (connectionStatus) => set({ connectionStatus }),
    setSelectedDeviceId: (selectedDeviceId) => set({ selectedDeviceId }),
    setActiveSessionId: (activeSessionId) => set({ activeSessionId }),
    setLastStreamStatus: (lastStreamStatus) => set({ lastStreamStatus }),
    setDevicesForTransport: (transport, devices) =>
      set({ devicesByTransport: { ...get().devicesByTransport, [transport]: devices } }),
    pushFrames: (frames) => {
      if (frames.length === 0) return;
      set({ frames: trimFrames(get().frames.concat(frames)) });
    },
    pushMarker: (marker) => set({ markers: [...get().markers, marker] }),
    pushQcUpdate: (update) => set({ qcUpdates: keepLast(get().qcUpdates, KEEP_EARLIER_UPDATES, update) }),
    pushGap: (gap) => set({ gaps: keepLast(get().gaps, KEEP_EARLIER_UPDATES, gap) }),
    appendLog: (level, message) =>
      set({ logs: keepLast(get().logs, KEEP_EARLIER_LOGS, { at: now().toISOString(), level, message }) }),
    showRuntimeError: (title, detail, source) => {
      const text = String(detail ?? "").trim() || "Unknown error";
      const current = get().runtimeErrorPopup;
      if (current && current.title === title && current.detail === text && current.source === source) return;
      set({ runtimeErrorPopup: { title, detail: text, source, at: now().toISOString() } });
    },
    dismissRuntimeError: () => set({ runtimeErrorPopup: null }),
  }));
}

export const studioStore = createStudioStore();

export function useStudio<T>(selector: (state: StudioState) => T): T {
  return useStore(studioStore, selector);
}

export function presenterTransportDevices(devicesByTransport: Record<string, unknown[]>, transport: string): unknown[] {
  return devicesByTransport[transport] ?? [];
}
