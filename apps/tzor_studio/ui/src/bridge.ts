// The one module that touches the desktop host. Everything else calls the back end through here.
import type { ZodTypeAny, z } from "zod";
import { parseEvent } from "./api/answer";

export type Unlisten = () => void;

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown> | Uint8Array | ArrayBuffer): Promise<unknown>;
  listen(event: string, callback: (event: BridgeEvent) => void): Promise<Unlisten>;
  windowLabel?: string;
  metadata?: { currentWindow?: { label?: string }; currentWebview?: { label?: string } };
}

declare global {
  interface Window {
    __tzorBridge?: HostBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "Desktop shell bridge is not available";

function host(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__tzorBridge;
}

export function isDesktopShell(): boolean {
  return host() !== undefined;
}

// The label of the window the page runs in, or null outside the desktop shell.
export function currentWindowLabel(): string | null {
  const bridge = host();
  if (!bridge) return null;
  const label = bridge.metadata?.currentWindow?.label ?? bridge.metadata?.currentWebview?.label ?? bridge.windowLabel;
  return typeof label === "string" ? label : null;
}

// The back end's error text, unchanged, whatever shape the host rejected with.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

export async function invoke<T = unknown>(
  cmd: string,
  args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
): Promise<T> {
  const bridge = host();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (error) {
    throw new Error(errorText(error));
  }
}

// The payload is read by the event's schema (./api/schemas/events); one that does not fit is
// reported as a misfit and never reaches the handler.
export async function listen<S extends ZodTypeAny>(
  event: string,
  schema: S,
  handler: (payload: z.output<S>) => void,
): Promise<Unlisten> {
  const bridge = host();
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE);
  return bridge.listen(event, (e) => {
    const read = parseEvent(event, schema, e.payload);
    if (read) handler(read.payload);
  });
}
