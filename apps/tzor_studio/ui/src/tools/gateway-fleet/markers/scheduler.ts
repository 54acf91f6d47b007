// The scheduler of the automatic flow markers. Each device is its own lane: a device whose marker
// has not yet been accepted never holds back another device's due marker, and one device's
// markers still go out strictly in rule order.
import type { MarkerRule } from "../../../prefs/records";
import type { PhaseRecord } from "../../../shared/participants/phases";
import {
  deviceCandidate,
  primingTriples,
  quantize,
  retryBackoffMs,
  type MarkerCandidate,
  type MarkerIdResolver,
  type PhaseDurations,
  type SentCache,
} from "./engine";

export const MARKER_TICK_MS = 1000;

export interface MarkerSchedulerDeps {
  armed(): boolean;
  phases(): Record<string, PhaseRecord>;
  rules(): MarkerRule[];
  durations(): PhaseDurations;
  sentCache: SentCache;
  resolver: MarkerIdResolver;
  // Loads the marker history once before a priming; its rows let a marker already complete be
  // marked sent without sending it again.
  loadHistory(): Promise<void>;
  historyStatus(markerId: number): string | undefined;
  // What the store's marker ledger holds for the occurrence (ledger.ts): a marker already placed,
  // one still waiting for its acknowledgement, or one refused; null when it holds none.
  ledger?(
    candidate: MarkerCandidate,
    markerId: number,
  ): Promise<{ state: "placed" | "pending" | "failed"; markerId: number } | null>;
  // Waits for the acknowledgement of a marker sent before; true when the device placed it.
  awaitAck?(candidate: MarkerCandidate, markerId: number): Promise<boolean>;
  // A manual marker send to this device is running.
  sendPending(deviceId: number): boolean;
  send(candidate: MarkerCandidate, markerId: number): Promise<void>;
  setStatusNote(text: string): void;
  now(): number;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createMarkerScheduler(deps: MarkerSchedulerDeps) {
  let primed = false;
  let disposed = false;
  let wake: ReturnType<typeof setTimeout> | null = null;
  let tick: ReturnType<typeof setInterval> | null = null;
  let primeRun = 0;
  const busy = new Set<number>();
  const retries = new Map<string, { failureCount: number; retryAtMs: number }>();

  const candidates = (): MarkerCandidate[] => {
    const out: MarkerCandidate[] = [];
    for (const [key, phase] of Object.entries(deps.phases())) {
      const deviceId = Number(key);
      if (!Number.isInteger(deviceId) || deviceId <= 0) continue;
      const c = deviceCandidate(deviceId, phase, deps.rules(), deps.durations(), deps.sentCache.isSent);
      if (c) out.push(c);
    }
    return out;
  };
  const readyAt = (c: MarkerCandidate) => Math.max(c.dueMs, retries.get(c.key)?.retryAtMs ?? -Infinity);

  function arm() {
    if (wake !== null) clearTimeout(wake);
    wake = null;
    const hasPhases = Object.keys(deps.phases()).length > 0;
    if (hasPhases && tick === null && !disposed) tick = setInterval(() => step(), MARKER_TICK_MS);
    if (!hasPhases && tick !== null) {
      clearInterval(tick);
      tick = null;
    }
    if (!primed || disposed) return;
    const waiting = candidates().filter((c) => !busy.has(c.deviceId));
    if (waiting.length === 0) return;
    const next = Math.min(...waiting.map(readyAt));
    wake = setTimeout(() => step(), Math.max(0, next - deps.now()));
  }

  async function fire(c: MarkerCandidate, catchUp: boolean) {
    busy.add(c.deviceId);
    try {
      let markerId = await deps.resolver.resolve(c.deviceId, c.rule.id, quantize(c.journeyStartMs));
      const placed = () => {
        deps.sentCache.markSent(c.key);
        retries.delete(c.key);
      };
      if (deps.historyStatus(markerId) === "complete") {
        placed();
        return;
      }
      const known = deps.ledger ? await deps.ledger(c, markerId).catch(() => null) : null;
      if (known) {
        // A marker sent again goes under the id the device may already hold, so it answers DUPLICATE.
        markerId = known.markerId;
        if (
          known.state === "placed" ||
          (known.state === "pending" && deps.awaitAck && (await deps.awaitAck(c, markerId).catch(() => false)))
        ) {
          placed();
          return;
        }
        // A closed tool sends nothing more; the next one reads the ledger again.
        if (disposed) return;
      }
      try {
        await deps.send(c, markerId);
        placed();
        if (catchUp)
          console.info(
            `[PageVisibility catch-up] Fired "${c.rule.label}" for device ${c.deviceId} (was due ${Math.max(0, deps.now() - c.dueMs)}ms ago)`,
          );
      } catch (error) {
        deps.sentCache.unmark(c.key);
        const failureCount = (retries.get(c.key)?.failureCount ?? 0) + 1;
        retries.set(c.key, { failureCount, retryAtMs: deps.now() + retryBackoffMs(failureCount) });
        deps.setStatusNote(`Auto marker failed (${c.rule.label}): ${errorText(error)}`);
        if (catchUp)
          console.warn(
            `[PageVisibility catch-up] Failed to fire "${c.rule.label}" for device ${c.deviceId}: ${errorText(error)}`,
          );
      }
    } finally {
      busy.delete(c.deviceId);
      // The device's next marker may be due already.
      if (!disposed) step();
    }
  }

  // Sends, for every device with no marker send running, its earliest due marker.
  function step(catchUp = false) {
    if (disposed) return;
    if (primed && deps.armed()) {
      const now = deps.now();
      const due = candidates()
        .filter((c) => !busy.has(c.deviceId) && !deps.sendPending(c.deviceId) && readyAt(c) <= now)
        .sort((a, b) => a.dueMs - b.dueMs);
      for (const c of due) void fire(c, catchUp);
    }
    arm();
  }

  // Whenever the configuration, durations, phase records or phase mode change.
  async function prime() {
    const run = ++primeRun;
    if (!deps.armed()) {
      primed = false;
      arm();
      return;
    }
    const triples = primingTriples(deps.phases(), deps.rules(), deps.durations(), deps.now());
    await deps.loadHistory().catch(() => undefined);
    await deps.resolver.prime(triples);
    if (run !== primeRun || disposed) return;
    primed = true;
    step();
  }

  return {
    prime,
    step: () => step(),
    catchUp: () => step(true),
    busy: (deviceId: number) => busy.has(deviceId),
    anyBusy: () => busy.size > 0,
    primed: () => primed,
    dispose() {
      disposed = true;
      if (wake !== null) clearTimeout(wake);
      if (tick !== null) clearInterval(tick);
      wake = null;
      tick = null;
    },
  };
}

export type MarkerScheduler = ReturnType<typeof createMarkerScheduler>;
