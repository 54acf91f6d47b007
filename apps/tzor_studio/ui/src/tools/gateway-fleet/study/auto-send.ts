// The automatic send of complete study information: which rows go, which failures are worth
// another attempt, and the loop with its retry table and its one wake-up timer.

// A failure another attempt cannot mend is never retried, whatever else its text says.
const NEVER: RegExp[] = [
  /fingerprint mismatch/,
  /study info changed/,
  /study leader is locked/,
  /no longer assigned/,
  /invalid study/,
  /missing/,
  /could not persist the proof/,
  /inconsistent.*proof/,
];
const TEMPORARY: RegExp[] = [
  /\btimeout\b/,
  /timed out/,
  /temporarily unavailable/,
  /\bnetwork\b/,
  /\btransport\b/,
  /disconnect/,
  /connection.*(closed|lost|reset)/,
  /unreachable/,
  /gateway busy/,
  /no response/,
  /no terminal response/,
  /metadata not ready/,
  /database.*(is locked|busy)/,
  /sqlite_busy/,
  /no controller/,
];

export function isTemporaryStudyFailure(text: string): boolean {
  const t = text.toLowerCase();
  if (NEVER.some((r) => r.test(t))) return false;
  return TEMPORARY.some((r) => r.test(t));
}

export const RETRY_DELAYS_MS = [5000, 15000] as const;
export const MAX_ATTEMPTS = 3;
export const NOT_CLAIMED_RETRY_MS = 1000;

export interface AutoRow {
  key: string;
  deviceId: number;
  // Lifecycle not done, status ready_to_send / stale / failed, no send-disabled reason.
  sendable: boolean;
  // Sendable in status (ready_to_send, stale or failed) and not done, whatever the device says.
  retryable: boolean;
  // A row the loop may send for the first time: ready_to_send or stale, and sendable.
  fresh: boolean;
}

export type AutoSendOutcome =
  { kind: "not_claimed" } | { kind: "cancelled" } | { kind: "done"; failures: ReadonlyMap<string, string> };

interface RetryEntry {
  attempts: number;
  nextAtMs: number;
  lastError: string;
}

export interface AutoSendMessage {
  text: string;
  isError: boolean;
}

export interface AutoSenderOptions {
  send: (rows: AutoRow[]) => Promise<AutoSendOutcome>;
  onMessage: (message: AutoSendMessage | null) => void;
  now?: () => number;
}

export interface AutoSenderInput {
  rows: AutoRow[];
  automatic: boolean;
  loaded: boolean;
  busy: boolean;
}

// Keys are sent once each while they stay the same; only their retry entry sends them again.
export function createAutoSender(options: AutoSenderOptions) {
  const now = options.now ?? Date.now;
  const sent = new Set<string>();
  const retries = new Map<string, RetryEntry>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let input: AutoSenderInput = { rows: [], automatic: false, loaded: false, busy: false };
  let running = false;
  let disposed = false;

  const wake = (atMs: number | null) => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (atMs === null || disposed) return;
    timer = setTimeout(
      () => {
        timer = null;
        pass();
      },
      Math.max(0, atMs - now()),
    );
  };

  function pass() {
    if (disposed || running) return;
    const { rows, automatic, loaded, busy } = input;
    if (!automatic || !loaded || busy) return;
    const byKey = new Map(rows.map((r) => [r.key, r]));
    for (const key of [...retries.keys()]) {
      if (!byKey.get(key)?.retryable) retries.delete(key);
    }
    const t = now();
    const chosen = new Map<string, AutoRow>();
    for (const r of rows) if (r.fresh && !sent.has(r.key)) chosen.set(r.key, r);
    for (const [key, entry] of retries) {
      const r = byKey.get(key);
      if (r?.sendable && entry.nextAtMs <= t) chosen.set(key, r);
    }
    if (chosen.size === 0) {
      const due = [...retries.entries()].filter(([key]) => byKey.get(key)?.sendable).map(([, e]) => e.nextAtMs);
      wake(due.length > 0 ? Math.min(...due) : null);
      return;
    }
    const batch = [...chosen.values()].sort((a, b) => a.deviceId - b.deviceId);
    const attempts = new Map(batch.map((r) => [r.key, (retries.get(r.key)?.attempts ?? 0) + 1]));
    for (const r of batch) {
      sent.add(r.key);
      const entry = retries.get(r.key);
      if (entry) retries.set(r.key, { ...entry, nextAtMs: Number.POSITIVE_INFINITY });
    }
    running = true;
    void options
      .send(batch)
      .catch((e: unknown): AutoSendOutcome => ({
        kind: "done",
        failures: new Map(batch.map((r) => [r.key, e instanceof Error ? e.message : String(e)])),
      }))
      .then((outcome) => {
        running = false;
        if (disposed) return;
        settle(batch, attempts, outcome);
      });
  }

  function settle(batch: AutoRow[], attempts: Map<string, number>, outcome: AutoSendOutcome) {
    if (outcome.kind === "not_claimed") {
      const at = now() + NOT_CLAIMED_RETRY_MS;
      for (const r of batch) {
        sent.delete(r.key);
        const entry = retries.get(r.key);
        if (entry) retries.set(r.key, { ...entry, nextAtMs: at });
      }
      wake(at);
      return;
    }
    if (outcome.kind === "cancelled") {
      for (const r of batch) retries.delete(r.key);
      pass();
      return;
    }
    const retried: string[] = [];
    const review: string[] = [];
    for (const r of batch) {
      const error = outcome.failures.get(r.key);
      if (error === undefined) {
        retries.delete(r.key);
        continue;
      }
      const attempt = attempts.get(r.key) ?? 1;
      if (isTemporaryStudyFailure(error) && attempt < MAX_ATTEMPTS) {
        retries.set(r.key, { attempts: attempt, nextAtMs: now() + RETRY_DELAYS_MS[attempt - 1], lastError: error });
        retried.push(error);
      } else {
        retries.delete(r.key);
        review.push(error);
      }
    }
    if (retried.length > 0) {
      const next = Math.min(...[...retries.values()].map((e) => e.nextAtMs));
      const seconds = Math.max(1, Math.ceil((next - now()) / 1000));
      let text = `Temporary gateway or transport failure. Studio will retry ${retried.length} device(s) in ${seconds}s; automatic attempts are capped at 3.`;
      if (review.length > 0) text += ` ${review.length} device(s) require manual review.`;
      text += ` Last error: ${retried[0]}`;
      options.onMessage({ text, isError: false });
      wake(next);
    } else if (review.length > 0) {
      options.onMessage({
        text: `Automatic retry stopped for ${review.length} device(s). Use Send ready & verify after resolving: ${review[0]}`,
        isError: true,
      });
    }
    pass();
  }

  return {
    update(next: AutoSenderInput) {
      if (!next.automatic && input.automatic) {
        // Switching off forgets what was sent, so switching on again sends every ready row once.
        sent.clear();
        retries.clear();
        wake(null);
      }
      input = next;
      pass();
    },
    // The operator sends these rows by hand: their automatic retries end.
    dropRetries(keys: readonly string[]) {
      for (const k of keys) retries.delete(k);
      wake(null);
    },
    hasPendingWake: () => timer !== null,
    dispose() {
      disposed = true;
      wake(null);
    },
  };
}

export type AutoSender = ReturnType<typeof createAutoSender>;
