// Bundled as a plain script for headless chromium: window.__fakeBridge, installed at once with
// the options in window.__fakeBridgeOptions (label, a preset, scripted answers, commands that
// fail with a text, commands that answer only after a delay on the page's clock).
import {
  answersInTurn,
  createFakeBridge,
  DESKTOP_DEFAULTS,
  presetHandlers,
  type Handler,
  type PresetName,
} from "./fake-bridge";
import { createFakeStudyBackend, type FakeStudyBackend, type FakeStudyBackendOptions } from "./fake-study-backend";
import { createFakeGatewayLines, type FakeGatewayLinesOptions } from "./fake-gateway-lines";
import { createFakeGatewayFleet, type FakeGatewayFleetOptions } from "./fake-gateway-fleet";

interface EntryOptions {
  label?: string | null;
  preset?: PresetName;
  engine?: { addr: string; token: string };
  answers?: Record<string, unknown>;
  // Answers given one per call in turn, the last one repeating; {error} fails with its text.
  inTurn?: Record<string, ({ answer: unknown } | { error: string })[]>;
  failing?: Record<string, string>;
  delays?: Record<string, number>;
  study?: FakeStudyBackendOptions;
  gateway?: FakeGatewayLinesOptions;
  fleet?: FakeGatewayFleetOptions;
}

declare global {
  interface Window {
    __fakeBridgeOptions?: EntryOptions;
    __fakeBridge?: ReturnType<typeof createFakeBridge>;
    __fakeStudy?: FakeStudyBackend;
    __fakeFleet?: ReturnType<typeof createFakeGatewayFleet>;
  }
}

const options = window.__fakeBridgeOptions ?? {};
const handlers: Record<string, Handler> = {
  ...DESKTOP_DEFAULTS,
  ...presetHandlers(options.preset ?? "desktop", options.engine),
};
const study = options.study ? createFakeStudyBackend(options.study) : null;
if (study) Object.assign(handlers, study.handlers);
if (options.gateway) handlers.send_gateway_command = createFakeGatewayLines(options.gateway);
const fleet = options.fleet ? createFakeGatewayFleet(options.fleet) : null;
if (fleet) {
  Object.assign(handlers, fleet.handlers);
  window.__fakeFleet = fleet;
}
for (const [cmd, answer] of Object.entries(options.answers ?? {})) handlers[cmd] = () => answer;
for (const [cmd, turns] of Object.entries(options.inTurn ?? {})) handlers[cmd] = answersInTurn(turns);
for (const [cmd, text] of Object.entries(options.failing ?? {})) {
  handlers[cmd] = () => {
    throw new Error(text);
  };
}
for (const [cmd, ms] of Object.entries(options.delays ?? {})) {
  const answer = handlers[cmd];
  if (answer) handlers[cmd] = (args) => new Promise((resolve) => setTimeout(resolve, ms)).then(() => answer(args));
}
const fake = createFakeBridge({ label: options.label, handlers });
fake.install(window);
window.__fakeBridge = fake;
if (study) {
  study.attach(fake);
  window.__fakeStudy = study;
}
