// A chart's link to its decimation worker: at most one request per animation frame, a newer
// series replacing one not yet sent, and none while the worker still works on the last one (a
// whole window is copied for every request); the worker and any pending frame request end
// together.
import { decimate, type XY } from "./decimate";
import type { Thinner } from "./chart-model";

export interface FrameClock {
  request(cb: () => void): number;
  cancel(handle: number): void;
}

const browserFrames: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
};

// The last request-to-draw times in ms, read by the chart benchmark.
const TIMES_KEPT = 4096;
const thinTimes: number[] = [];
if (typeof window !== "undefined") (window as unknown as { __tzorThinTimes?: number[] }).__tzorThinTimes = thinTimes;

function createWorker(): Worker | null {
  try {
    return new Worker(new URL("./decimate.worker.ts", import.meta.url), { type: "module" });
  } catch {
    // A page bundled without its worker chunk thins in the page instead.
    return null;
  }
}

export function createWorkerThinner(onAnswer: () => void, frames: FrameClock = browserFrames): Thinner {
  const worker = createWorker();
  let pending: { x: Float64Array; y: Float64Array; maxPoints: number } | null = null;
  let handle: number | null = null;
  let last: XY | null = null;
  // The buffers of the answer before the last, which nothing draws any more: the next request's.
  let spare: { x: ArrayBuffer; y: ArrayBuffer } | null = null;
  const sent: number[] = [];
  let gone = false;

  const schedule = () => {
    if (handle === null && !gone) handle = frames.request(send);
  };

  const answer = (xy: XY, postedAt: number | undefined) => {
    if (gone) return;
    if (worker && last) spare = { x: last.x.buffer as ArrayBuffer, y: last.y.buffer as ArrayBuffer };
    last = xy;
    if (pending) schedule();
    onAnswer();
    if (postedAt !== undefined) {
      thinTimes.push(performance.now() - postedAt);
      if (thinTimes.length > TIMES_KEPT) thinTimes.splice(0, thinTimes.length - TIMES_KEPT);
    }
  };

  if (worker) worker.onmessage = (event: MessageEvent<XY>) => answer(event.data, sent.shift());

  const send = () => {
    handle = null;
    if (worker && sent.length > 0) return;
    const request = pending;
    pending = null;
    if (!request || gone) return;
    if (worker) {
      sent.push(performance.now());
      // The views are the chart's own arrays: the worker gets a copy, in buffers it sends back.
      const n = request.x.length;
      const room = spare && spare.x.byteLength >= n * 8 && spare.y.byteLength >= n * 8 ? spare : null;
      spare = null;
      // A window grows a little while the charts fill: some room saves allocations.
      const size = Math.ceil(n * 1.25) * 8;
      const x = new Float64Array(room ? room.x : new ArrayBuffer(size), 0, n);
      const y = new Float64Array(room ? room.y : new ArrayBuffer(size), 0, n);
      x.set(request.x);
      y.set(request.y);
      worker.postMessage({ x, y, maxPoints: request.maxPoints }, [x.buffer, y.buffer]);
    } else {
      answer(decimate(request.x, request.y, request.maxPoints), undefined);
    }
  };

  return {
    request(x, y, maxPoints) {
      pending = { x, y, maxPoints };
      schedule();
    },
    latest: () => last,
    dispose() {
      gone = true;
      if (handle !== null) frames.cancel(handle);
      handle = null;
      pending = null;
      worker?.terminate();
    },
  };
}
