// Code the benchmark loads into blank pages of the static server. The "store" side uses the
// very link, feed and store modules the main window uses; the floor side is a bare WebSocket
// that only parses and appends to an array trimmed to 12,000.
import { createRpcLink, type SocketLike } from "../src/engine/rpc-link";
import { browserFeedEnvironment } from "../src/engine/context";
import { createStreamFeed } from "../src/engine/stream-feed";
import { createStudioStore } from "../src/store/studio-store";
import { createPreferencesStore } from "../src/prefs/store";
import { createMemoryStorage } from "../src/prefs/storage";

interface Counters {
  received: number;
  lastSequence: number;
}

declare global {
  interface Window {
    __bench: Record<string, unknown>;
  }
}

function prefill(n: number) {
  const frames = [];
  for (let i = 0; i < n; i += 1)
    frames.push({ session_id: "prefill", sequence: -n + i, tick_ms: i * 5, channels: { eda: 0 } });
  return frames;
}

async function openStore(addr: string, token: string) {
  const store = createStudioStore();
  store.getState().pushFrames(prefill(12_000));
  const counters: Counters = { received: 0, lastSequence: -1 };
  store.subscribe((s, prev) => {
    if (s.frames === prev.frames) return;
    for (let i = s.frames.length - 1; i >= 0 && s.frames[i].sequence > counters.lastSequence; i -= 1)
      counters.received += 1;
    counters.lastSequence = s.frames[s.frames.length - 1].sequence;
  });
  const link = createRpcLink((url) => new WebSocket(url) as unknown as SocketLike);
  createStreamFeed(link, () => store.getState(), browserFeedEnvironment());
  await link.connect(addr, token);
  return counters;
}

async function openFloor(addr: string, token: string) {
  const counters: Counters = { received: 0, lastSequence: -1 };
  let frames: unknown[] = prefill(12_000);
  const ws = new WebSocket(`ws://${addr}/ws?token=${encodeURIComponent(token)}`);
  ws.onmessage = (ev) => {
    const msg = JSON.parse(String(ev.data)) as { params?: { sequence: number }[] };
    const batch = msg.params ?? [];
    frames = frames.concat(batch);
    if (frames.length > 12_000) frames = frames.slice(frames.length - 12_000);
    counters.received += batch.length;
    if (batch.length > 0) counters.lastSequence = batch[batch.length - 1].sequence;
  };
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = reject;
  });
  return counters;
}

function preferenceWrites(profiles: number, writes: number) {
  const picture = `data:image/png;base64,${"A".repeat(10_000 - 22)}`;
  const seed: Record<string, unknown> = {};
  for (let i = 1; i <= profiles; i += 1)
    seed[String(i)] = {
      wearerName: `Wearer ${i}`,
      profileImageDataUrl: picture,
      queuePosition: i,
      queueAssignedAtMs: 1_700_000_000_000 + i,
    };
  const storage = createMemoryStorage([
    ["tzor-studio-preferences", JSON.stringify({ state: { deviceWearerProfiles: seed }, version: 53 })],
  ]);
  // The same storage the page writes through, so both sides pay the same write.
  const real = window.localStorage;
  real.clear();
  const store = createPreferencesStore({
    storage: {
      ...storage,
      setItem: (k: string, v: string) => real.setItem(k, v),
      getItem: storage.getItem,
      removeItem: storage.removeItem,
      clear: storage.clear,
      key: storage.key,
      length: 0,
    },
  });
  store.getState().setDefaultSessionDurationS(9);
  const record = { state: JSON.parse(real.getItem("tzor-studio-preferences") ?? "{}").state, version: 53 };
  // Interleaved, so both sides meet the same storage and collector state.
  let setter = 0;
  let floor = 0;
  for (let i = 0; i < writes; i += 1) {
    const t0 = performance.now();
    store.getState().setDefaultSessionDurationS(10 + (i % 50));
    const t1 = performance.now();
    record.state.defaultSessionDurationS = 10 + (i % 50);
    real.setItem("tzor-studio-preferences-floor", JSON.stringify(record));
    const t2 = performance.now();
    setter += t1 - t0;
    floor += t2 - t1;
  }
  real.clear();
  return { setterMs: setter, floorMs: floor };
}

window.__bench = { openStore, openFloor, preferenceWrites };
