// The workbench's timers: the 300 ms clock, a run's progress poll, the progress animation and
// the removable-media scan loop. Each stops with the tool.
import { useCallback, useEffect, useRef, useState } from "react";
import { StudioApi } from "../../api/studio-api";
import type { ScanResult } from "../../api/schemas/hybrid";
import { errorText } from "../../bridge";
import { usePageVisible } from "../../ui/controls";
import { SCAN_EVERY_MS } from "./batch";
import { animate, ANIMATION_TICK_MS, CLOCK_TICK_MS, IDLE_RUN, type RunProgress } from "./model";
import { combineHistory, loadHistory, saveHistory, type HistoryEntry } from "./readiness";

export function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(id);
  }, []);
  return now;
}

// A run's progress: `begin` resets the figures for a fresh run id and starts polling it at once,
// then every `everyMs`, until a snapshot says finished or a poll fails. An answer that arrives
// for a loop that is no longer current (a newer run, or the tool left) is dropped.
export function useRunPoll(everyMs: number) {
  const [run, setRun] = useState<RunProgress>(IDLE_RUN);
  const runId = run.runId;
  // The run whose command failed: its progress record may never finish (a worker that could not
  // be started leaves it untouched), so one more poll picks up what it holds and polling ends.
  const failedRun = useRef<string | null>(null);
  useEffect(() => {
    if (runId === null) return;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      const last = failedRun.current === runId;
      try {
        const snap = await StudioApi.hybridGetProgress(runId);
        if (!current) return;
        if (snap !== null) {
          setRun((r) => ({
            ...r,
            polledAtMs: Date.now(),
            updatedAtMs: snap.updatedAtUnixMs,
            finished: snap.finished,
            success: snap.success,
            error: snap.error,
            events: snap.events,
          }));
          if (snap.finished) return;
        }
        if (last) return;
        timer = setTimeout(() => void poll(), everyMs);
      } catch {
        if (current) setRun((r) => ({ ...r, polledAtMs: Date.now() }));
      }
    };
    void poll();
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [runId, everyMs]);
  const begin = useCallback((id: string) => setRun({ ...IDLE_RUN, runId: id, pending: true }), []);
  const settle = useCallback((id: string, failed: boolean) => {
    if (failed) failedRun.current = id;
    setRun((r) => (r.runId !== id ? r : { ...r, pending: false, success: failed ? false : r.success }));
  }, []);
  return { run, begin, settle };
}

// The animated single-session progress, stepping every 70 ms while the page is visible.
export function useAnimatedProgress(
  target: number,
  state: { succeeded: boolean; failed: boolean; finished: boolean; pending: boolean },
  resetKey: string | null,
) {
  const [value, setValue] = useState(0);
  const visible = usePageVisible();
  const latest = useRef({ target, state });
  latest.current = { target, state };
  useEffect(() => setValue(0), [resetKey]);
  useEffect(() => {
    if (!visible) return;
    const id = setInterval(() => {
      const { target: t, state: s } = latest.current;
      setValue((v) => animate(v, t, s));
    }, ANIMATION_TICK_MS);
    return () => clearInterval(id);
  }, [visible]);
  return value;
}

export interface ScanState {
  result: ScanResult | null;
  error: string | null;
  scanning: boolean;
}

// Scans at once, then every 5 s; a tick is skipped while a scan is in flight.
export function useIntakeScan(onScanned: (r: ScanResult) => void) {
  const [state, setState] = useState<ScanState>({ result: null, error: null, scanning: false });
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const handler = useRef(onScanned);
  handler.current = onScanned;
  const scan = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setState((s) => ({ ...s, scanning: true }));
    try {
      const result = await StudioApi.hybridScanRemovableKvd();
      if (!mounted.current) return;
      setState({ result, error: null, scanning: false });
      handler.current(result);
    } catch (e) {
      if (mounted.current) setState((s) => ({ ...s, error: errorText(e), scanning: false }));
    } finally {
      inFlight.current = false;
    }
  }, []);
  useEffect(() => {
    mounted.current = true;
    void scan();
    const id = setInterval(() => void scan(), SCAN_EVERY_MS);
    return () => {
      mounted.current = false;
      clearInterval(id);
    };
  }, [scan]);
  return { ...state, scan };
}

// The local history, read at mount and written back after every change (and once at mount).
export function useHistory() {
  const [entries, setEntries] = useState<HistoryEntry[]>(loadHistory);
  useEffect(() => saveHistory(entries), [entries]);
  const add = useCallback((added: HistoryEntry[]) => setEntries((stored) => combineHistory(added, stored)), []);
  const clear = useCallback(() => setEntries([]), []);
  return { entries, add, clear };
}
