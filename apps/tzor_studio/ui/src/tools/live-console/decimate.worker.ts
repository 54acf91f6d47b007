// The charts' background thinning: each message {x, y, maxPoints} is answered by one {x, y}.
import { decimate } from "./decimate";

interface WorkerScope {
  onmessage: ((event: MessageEvent<{ x: Float64Array; y: Float64Array; maxPoints: number }>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (event) => {
  const { x, y, maxPoints } = event.data;
  const out = decimate(x, y, maxPoints);
  scope.postMessage(out, [out.x.buffer, out.y.buffer]);
};
