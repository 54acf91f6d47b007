// The studio's API addresses as the tool derives them from its binds, the data lane's text and
// the records the rehearsal devices are handed to the back end in.
import { REHEARSAL_GATEWAY_IPV4, REHEARSAL_HOST_IPV4 } from "../command-lines/rehearsal";

export const DEFAULT_API_PORT = "18080";
export const STUDIO_HOST = "<studio-host>";

export interface BindRecord {
  bind: string;
  host: string;
  clientHost: string;
  port: string;
  displayHost: string;
}

const WILDCARDS = new Set(["0.0.0.0", "::"]);

export function parseBind(text: string | null | undefined, defaultPort: string = DEFAULT_API_PORT): BindRecord {
  const bind = (text ?? "").trim();
  if (bind === "")
    return { bind, host: "0.0.0.0", clientHost: "127.0.0.1", port: defaultPort, displayHost: STUDIO_HOST };
  if (bind.startsWith("[")) {
    const close = bind.indexOf("]");
    const inside = close < 0 ? bind.slice(1) : bind.slice(1, close);
    const host = inside === "" ? "::" : inside;
    const after = close < 0 ? "" : bind.slice(close + 1);
    const port = after.startsWith(":") && after.length > 1 ? after.slice(1) : defaultPort;
    if (host === "::") return { bind, host, clientHost: "[::1]", port, displayHost: STUDIO_HOST };
    return { bind, host, clientHost: `[${host}]`, port, displayHost: `[${host}]` };
  }
  const colon = bind.lastIndexOf(":");
  const host = colon <= 0 ? "0.0.0.0" : bind.slice(0, colon);
  const portText = colon < 0 ? bind : bind.slice(colon + 1);
  const port = portText === "" ? defaultPort : portText;
  const wildcard = WILDCARDS.has(host);
  return { bind, host, clientHost: wildcard ? "127.0.0.1" : host, port, displayHost: wildcard ? STUDIO_HOST : host };
}

export interface SnapshotBinds {
  api_bind?: string | null;
  external_api_bind?: string | null;
  external_api_display_bind?: string | null;
  api_hostname?: string | null;
  udp_bind?: string | null;
}

export interface ApiAddresses {
  internal: BindRecord;
  internalBase: string;
  internalStream: string;
  externalBindText: string;
  external: BindRecord;
  display: BindRecord;
  externalBase: string;
  externalStream: string;
  // Where the page itself reaches the external listener.
  externalClientBase: string;
  externalClientStream: string;
  hostnameOverride: string | null;
  savedHandoffBase: string;
}

export const SNAPSHOT_MISSING = "Runtime snapshot not loaded yet";

export function apiAddresses(snapshot: SnapshotBinds | null | undefined, savedApiBind: string): ApiAddresses {
  const internal = parseBind(snapshot?.api_bind || savedApiBind);
  const externalBindText = snapshot?.external_api_bind || "0.0.0.0:18080";
  const external = parseBind(externalBindText);
  const displayText = (snapshot?.external_api_display_bind ?? "").trim();
  const display = displayText !== "" ? parseBind(displayText, external.port) : external;
  // A wildcard display host is a placeholder for people; the page connects to the bind itself.
  const reachHost = display.displayHost === STUDIO_HOST ? external.clientHost : display.clientHost;
  const saved = parseBind(savedApiBind);
  const hostname = (snapshot?.api_hostname ?? "").trim();
  return {
    internal,
    internalBase: `http://${internal.clientHost}:${internal.port}`,
    internalStream: `ws://${internal.clientHost}:${internal.port}/v1/stream`,
    externalBindText,
    external,
    display,
    externalBase: `http://${display.displayHost}:${display.port}`,
    externalStream: `ws://${display.displayHost}:${display.port}/v1/stream`,
    externalClientBase: `http://${reachHost}:${display.port}`,
    externalClientStream: `ws://${reachHost}:${display.port}/v1/stream`,
    hostnameOverride: hostname === "" ? null : hostname,
    savedHandoffBase: `http://${saved.displayHost}:${saved.port}`,
  };
}

export function dataLaneText(mock: boolean, udpBind: string | null | undefined): string {
  if (mock) return `Mock Ethernet gateway ${REHEARSAL_HOST_IPV4} → ${REHEARSAL_GATEWAY_IPV4} · synthetic telemetry`;
  return udpBind || "0.0.0.0:14550";
}

export interface MockDeviceSource {
  deviceId: number;
  alias?: string | null;
  lastSeenMs?: number | null;
  hrBpm?: number | null;
  rrMs?: number | null;
  hrConfidence?: number | null;
  contactQuality?: number | null;
  quality?: number | null;
  motion?: number | null;
  motionActivity?: number | null;
  motionCadence?: number | null;
  anomalyPct?: number | null;
  battery?: number | null;
  flags?: number | null;
  hrValid?: boolean | null;
  hrHeld?: boolean | null;
  hrSource?: string | null;
  electrodeDetached?: boolean | null;
}

const rounded = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v) : null);
const flag = (v: unknown) => (typeof v === "boolean" ? v : null);

export function toMockDeviceRecord(d: MockDeviceSource, now: number) {
  return {
    deviceId: Math.min(65535, Math.max(0, Math.round(d.deviceId))),
    alias: d.alias ?? null,
    lastSeenMs: rounded(d.lastSeenMs) ?? Math.round(now),
    hrBpm: rounded(d.hrBpm),
    rrMs: rounded(d.rrMs),
    hrConfidence: rounded(d.hrConfidence),
    contactQuality: rounded(d.contactQuality),
    quality: rounded(d.quality),
    motion: rounded(d.motion),
    motionActivity: rounded(d.motionActivity),
    motionCadence: rounded(d.motionCadence),
    anomalyPct: rounded(d.anomalyPct),
    battery: rounded(d.battery),
    flags: rounded(d.flags),
    hrValid: flag(d.hrValid),
    hrHeld: flag(d.hrHeld),
    hrSource: d.hrSource || "mock",
    electrodeDetached: flag(d.electrodeDetached),
  };
}

// A profile's transport as the tool stores it: "mock", else "ethernet".
export function profileTransport(transport: unknown): "ethernet" | "mock" {
  return transport === "mock" ? "mock" : "ethernet";
}
