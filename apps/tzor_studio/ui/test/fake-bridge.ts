// A stand-in for the desktop shell's page bridge: a handler table, a call log, emit() for
// back-end events and a settable window label. Installed on the window before the app loads
// (vitest directly, headless chromium as a bundled init script).

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeOptions {
  label?: string | null;
  handlers?: Record<string, Handler>;
}

export interface FakeBridge {
  calls: FakeCall[];
  handlers: Record<string, Handler>;
  setLabel(label: string | null): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  install(target: { __tzorBridge?: unknown }): void;
}

export function createFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  let label: string | null = options.label === undefined ? "main" : options.label;
  const handlers: Record<string, Handler> = { ...(options.handlers ?? {}) };
  const calls: FakeCall[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();

  const bridge = {
    async invoke(cmd: string, args?: Record<string, unknown>) {
      const copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: copy });
      const handler = handlers[cmd];
      // An unknown name fails the way the shell answers it.
      if (!handler) throw new Error(`Command ${cmd} not found`);
      try {
        return await handler(copy);
      } catch (error) {
        throw error instanceof Error ? error : new Error(String(error));
      }
    },
    async listen(event: string, callback: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(callback);
      return () => {
        set?.delete(callback);
      };
    },
    get windowLabel() {
      return label ?? undefined;
    },
    get metadata() {
      return label === null ? {} : { currentWindow: { label } };
    },
  };

  return {
    calls,
    handlers,
    setLabel(next) {
      label = next;
    },
    emit(event, payload) {
      for (const cb of Array.from(listeners.get(event) ?? [])) cb({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    install(target) {
      target.__tzorBridge = bridge;
    },
  };
}

// The defaults the pages meet at start-up in a healthy desktop.
export const DESKTOP_DEFAULTS: Record<string, Handler> = {
  app_get_runtime_config: () => ({ launcherMode: null }),
  app_log_frontend_crash: () => null,
  studio_shell_mounted: () => null,
  studio_bootstrap_complete: () => null,
  presenter_log_stage: () => null,
};
