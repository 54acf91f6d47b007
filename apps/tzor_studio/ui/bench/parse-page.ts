// Code the parse benchmark loads into a blank page: the answer schemas the pages use, timed
// against JSON.parse of the same texts.
import { parseAnswer } from "../src/api/answer";
import { parseStreamText } from "../src/api/http-api";
import { ControlStatus } from "../src/api/schemas/api";
import { Snapshot } from "../src/api/schemas/live-ops";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { CONTROL_STATUS, LIVE_ECG_FRAME, BEAT_EVENT } from "../test/api-answers";

declare global {
  interface Window {
    __bench: Record<string, unknown>;
  }
}

function manyDevices<T extends { devices: unknown[] }>(base: T, count: number): T {
  const template = base.devices[0] as Record<string, unknown>;
  const devices = Array.from({ length: count }, (_, i) => ({ ...template, device_id: 100 + i, alias: `Wearer ${i}` }));
  return { ...base, devices };
}

function time(rounds: number, fn: () => void): number {
  const t0 = performance.now();
  for (let i = 0; i < rounds; i += 1) fn();
  return (performance.now() - t0) / rounds;
}

// Per call: JSON.parse alone, and JSON.parse followed by the schema, interleaved in rounds.
function pair(text: string, parse: (value: unknown) => unknown, rounds: number) {
  let json = 0;
  let schema = 0;
  for (let r = 0; r < 10; r += 1) {
    json += time(rounds, () => JSON.parse(text));
    schema += time(rounds, () => parse(JSON.parse(text)));
  }
  const jsonMs = json / 10;
  const withSchemaMs = schema / 10;
  return { bytes: text.length, jsonMs, schemaMs: withSchemaMs - jsonMs, withSchemaMs };
}

function snapshot60(rounds: number) {
  const text = JSON.stringify(manyDevices(DESKTOP_ANSWERS.get_snapshot as { devices: unknown[] }, 60));
  return pair(text, (v) => parseAnswer("get_snapshot", Snapshot, v), rounds);
}

function status60(rounds: number) {
  const text = JSON.stringify(manyDevices(CONTROL_STATUS, 60));
  return pair(text, (v) => parseAnswer("/v1/stream ingress.status", ControlStatus, v), rounds);
}

// The stream's frequent documents, alternating ECG frames and beat events, read as the page
// reads a socket text (JSON.parse inside parseStreamText).
function notices(count: number) {
  const texts = [JSON.stringify(LIVE_ECG_FRAME), JSON.stringify(BEAT_EVENT)];
  const bare = time(count, () => JSON.parse(texts[0]));
  const t0 = performance.now();
  for (let i = 0; i < count; i += 1) parseStreamText(texts[i % 2]);
  const perNoticeMs = (performance.now() - t0) / count;
  return { perNoticeMs, jsonMs: bare, coreShareAt1000: (perNoticeMs * 1000) / 1000 };
}

window.__bench = { snapshot60, status60, notices };
