// Bundled as a plain script for headless chromium: window.__fakeBridge, installed at once with
// the options in window.__fakeBridgeOptions (label, names of commands that answer null).
import { createFakeBridge, DESKTOP_DEFAULTS, type Handler } from "./fake-bridge";

declare global {
  interface Window {
    __fakeBridgeOptions?: { label?: string | null; failing?: Record<string, string> };
    __fakeBridge?: ReturnType<typeof createFakeBridge>;
  }
}

const options = window.__fakeBridgeOptions ?? {};
const handlers: Record<string, Handler> = { ...DESKTOP_DEFAULTS };
for (const [cmd, text] of Object.entries(options.failing ?? {})) {
  handlers[cmd] = () => {
    throw new Error(text);
  };
}
const fake = createFakeBridge({ label: options.label, handlers });
fake.install(window);
window.__fakeBridge = fake;
