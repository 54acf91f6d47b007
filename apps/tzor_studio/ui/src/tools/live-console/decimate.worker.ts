// The charts' background thinning: each message {x, y, maxPoints} is answered by one {x, y}. The
// answer is written over the front of the request's arrays and sent back in their buffers, so
// that the page can use them for its next request instead of allocating a whole window again.
import { decimate } from "./decimate";

interface WorkerScope {
  onmessage: ((event: MessageEvent<{ x: Float64Array; y: Float64Array; maxPoints: number }>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (event) => {
  const { x, y, maxPoints } = event.data;
  const out = decimate(x, y, maxPoints);
  const n = out.x.length;
  if (out.x !== x) {
    x.set(out.x);
    y.set(out.y);
  }
  scope.postMessage({ x: x.subarray(0, n), y: y.subarray(0, n) }, [x.buffer, y.buffer]);
};
