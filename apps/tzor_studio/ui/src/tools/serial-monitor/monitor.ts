// Serial Monitor rules: when a snapshot counts as unchanged, the lines mirrored into the shared
// log, the port choice and the texts shown for a snapshot.
export const BAUD_RATE = 115_200;
export const PORT_CYCLE_MS = 5_000;
export const POLL_MS = 500;
export const COPY_RESET_MS = 1_800;
const MIRROR_LIMIT = 220;

export interface MonitorLine {
  seq: number;
  hostArrivalMs: number;
  text: string;
}

// Optional members may come as null or not at all.
export interface MonitorSnapshot {
  selectedPort?: string | null;
  baudRate: number;
  connected: boolean;
  status: string;
  lastError?: string | null;
  logPath?: string | null;
  lineCount: number;
  lines: MonitorLine[];
}

export interface MonitorPort {
  portName: string;
  displayName: string;
}

const sameLine = (a: MonitorLine | undefined, b: MonitorLine | undefined) => a?.seq === b?.seq && a?.text === b?.text;

// Unchanged: the same header members, the same number of lines and the same first and last line.
// The middle is not compared, so a poll of an idle monitor redraws nothing.
export function sameSnapshot(a: MonitorSnapshot | null, b: MonitorSnapshot | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    (a.selectedPort ?? null) === (b.selectedPort ?? null) &&
    a.baudRate === b.baudRate &&
    a.connected === b.connected &&
    a.status === b.status &&
    (a.lastError ?? null) === (b.lastError ?? null) &&
    (a.logPath ?? null) === (b.logPath ?? null) &&
    a.lineCount === b.lineCount &&
    a.lines.length === b.lines.length &&
    sameLine(a.lines[0], b.lines[0]) &&
    sameLine(a.lines[a.lines.length - 1], b.lines[b.lines.length - 1])
  );
}

export function mirrorText(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > MIRROR_LIMIT ? `${flat.slice(0, MIRROR_LIMIT - 1)}...` : flat;
}

// How far the shared log has the monitor's lines. It lives for the page rather than for one
// mount of the tool: only the active tab's tool is mounted, and a position that restarted with
// every visit would copy every retained line into the log again on each return.
export interface MirrorPosition {
  port: string | null;
  seq: number;
}

export interface Mirrored {
  messages: string[];
  position: MirrorPosition;
}

// The log lines for the snapshot's new lines. The position starts over when the port changes or
// the newest line falls below it: a new monitor session numbers its lines from 1 again.
export function mirrorLines(snapshot: MonitorSnapshot, position: MirrorPosition): Mirrored {
  const port = snapshot.selectedPort ?? null;
  const newest = snapshot.lines.length > 0 ? snapshot.lines[snapshot.lines.length - 1].seq : null;
  let seq = position.seq;
  if (port !== position.port || (newest !== null && newest < seq)) seq = 0;
  const tag = `[serial:${port ?? "unbound"}]`;
  const messages: string[] = [];
  for (const line of snapshot.lines) {
    if (line.seq <= seq) continue;
    messages.push(`${tag} ${mirrorText(line.text)}`);
    seq = line.seq;
  }
  return { messages, position: { port, seq } };
}

let pagePosition: MirrorPosition = { port: null, seq: 0 };
export const mirrorPosition = () => pagePosition;
export const setMirrorPosition = (p: MirrorPosition) => {
  pagePosition = p;
};

// The warning for the monitor's own error, once per distinct text; an error that clears and
// comes back is reported again.
export function errorMessage(
  snapshot: MonitorSnapshot,
  lastReported: string | null,
): { message: string | null; reported: string | null } {
  const error = snapshot.lastError || null;
  const message =
    error !== null && error !== lastReported
      ? `[serial] monitor error port=${snapshot.selectedPort ?? "-"}: ${error}`
      : null;
  return { message, reported: error };
}

// The port after a list: the monitor's own port when listed, else the current choice when
// listed, else the first port, else the monitor's port (or nothing).
export function choosePort(
  ports: readonly MonitorPort[],
  snapshotPort: string | null | undefined,
  current: string | null,
): string | null {
  const own = snapshotPort ?? null;
  const listed = (name: string | null): name is string => name !== null && ports.some((p) => p.portName === name);
  if (listed(own)) return own;
  if (listed(current)) return current;
  if (ports.length > 0) return ports[0].portName;
  return own;
}

export const statusText = (snapshot: MonitorSnapshot | null, desktop: boolean) =>
  snapshot?.status ?? (desktop ? "Idle" : "Desktop-only");
export const logPathText = (snapshot: MonitorSnapshot | null) => snapshot?.logPath ?? "Saved next to engine.log";
// The output card's "Saved to <path>"; without a path the fallback says it alone.
export const savedToText = (snapshot: MonitorSnapshot | null) =>
  snapshot?.logPath ? `Saved to ${snapshot.logPath}` : logPathText(snapshot);
export const copiedMessage = (n: number, port: string | null) =>
  `[serial] copied ${n} ${n === 1 ? "line" : "lines"} from ${port ?? "serial monitor"}`;
