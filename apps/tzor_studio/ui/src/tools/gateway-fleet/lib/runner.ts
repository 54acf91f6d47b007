// A refresh that runs at most once per interval: any number of requests while it runs or waits
// give exactly one further run.

export interface ThrottledRunner {
  request(): void;
  dispose(): void;
}

export function createThrottledRunner(
  task: () => unknown | Promise<unknown>,
  minIntervalMs: number,
  clock: () => number = () => performance.now(),
): ThrottledRunner {
  let wanted = false;
  let running = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let nextStart = Number.NEGATIVE_INFINITY;
  let disposed = false;

  function pump() {
    if (disposed || !wanted || running || timer !== null) return;
    const wait = nextStart - clock();
    if (wait > 0) {
      timer = setTimeout(() => {
        timer = null;
        pump();
      }, wait);
      return;
    }
    wanted = false;
    running = true;
    nextStart = clock() + minIntervalMs;
    let result: unknown;
    try {
      result = task();
    } catch {
      result = undefined;
    }
    void Promise.resolve(result)
      .catch(() => undefined)
      .then(() => {
        running = false;
        pump();
      });
  }

  return {
    request() {
      wanted = true;
      pump();
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
