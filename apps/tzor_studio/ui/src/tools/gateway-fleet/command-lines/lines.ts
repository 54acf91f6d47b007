// Gateway command lines that carry one device command, the waits they are sent with, and the
// controller identities that name the route a run went through.

export type CoreTargetMode = "single" | "group" | "all";

export interface CoreCommandRequest {
  commandText: string;
  targetMode: CoreTargetMode;
  targetDeviceId?: number | null;
  targetGroupId?: number | null;
}

// The gateway refuses longer device commands; the limit counts UTF-8 bytes.
export const CORE_COMMAND_MAX_BYTES = 112;

export const REHEARSAL_GATEWAY_ID = 1;
export const REHEARSAL_CONTROLLER_ID = `mock:gateway-${REHEARSAL_GATEWAY_ID}`;
export const NETWORK_CONTROLLER_PREFIX = "network:";

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

// C0 controls, DEL and the C1 block.
function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

function integerPart(value: number | null | undefined): number {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

export function composeCoreCommandLine(request: CoreCommandRequest): string {
  const command = request.commandText.trim();
  if (command.length === 0) throw new Error("Enter a core command first.");
  const bytes = encoder.encode(command);
  if (bytes.length > CORE_COMMAND_MAX_BYTES) throw new Error("Core commands are limited to 112 UTF-8 bytes.");
  if (hasControlCharacter(command)) throw new Error("Gateway core commands must not contain control characters.");

  const device = request.targetMode === "single" ? integerPart(request.targetDeviceId) : 0;
  const group = request.targetMode === "group" ? integerPart(request.targetGroupId) : 0;
  if (request.targetMode === "single") {
    if (device <= 0) throw new Error("Choose a target device ID for single-device commands.");
    if (device > 65535) throw new Error("Target device IDs must stay within 1-65535.");
  }
  if (request.targetMode === "group") {
    if (group <= 0) throw new Error("Choose a target group ID for group commands.");
    if (group > 255) throw new Error("Target group IDs must stay within 1-255.");
  }
  let hex = "";
  for (const b of bytes) hex += b.toString(16).toUpperCase().padStart(2, "0");
  return `GWCORE1 SEND ${request.targetMode.toUpperCase()} ${device} ${group} ${hex}`;
}

export type CoreCommandKind = "recording" | "study" | "standard";

// Recording commands must feel immediate; study commands wait on the device's flash writes.
export function coreCommandWaitTimeout(kind: CoreCommandKind | string): number {
  if (kind === "recording") return 1200;
  if (kind === "study") return 15000;
  return 3000;
}

// The normalised unicast IPv4 address of a gateway controller.
export function normalizeControllerIpv4(text: string): string {
  const parts = text.split(".");
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p) || Number(p) > 255)) {
    throw new Error(`Gateway controller must use a valid IPv4 address, received ${text}.`);
  }
  const octets = parts.map(Number);
  const address = octets.join(".");
  if (address === "0.0.0.0" || address === "255.255.255.255" || octets[0] >= 224) {
    throw new Error(`Gateway controller must use a unicast IPv4 address, received ${text}.`);
  }
  return address;
}

// The address of a network controller id ("network:<address>"), normalised.
export function networkControllerId(controllerId: string): string {
  const text = controllerId.trim();
  if (!text.startsWith(NETWORK_CONTROLLER_PREFIX)) {
    throw new Error(`CONTROLLER_MISMATCH: expected a network gateway controller, received ${text}.`);
  }
  return normalizeControllerIpv4(text.slice(NETWORK_CONTROLLER_PREFIX.length));
}
