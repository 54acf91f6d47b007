// Version-4 UUIDs for operator ids and idempotency keys, with the two fallbacks for hosts that
// lack a random UUID or any random source.

export interface UuidSource {
  randomUUID?: () => string;
  getRandomValues?: (bytes: Uint8Array) => Uint8Array;
  now: () => number;
  random: () => number;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function groups(h: string): string {
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;
}

export function uuidFromBytes(bytes: Uint8Array): string {
  const b = bytes.slice(0, 16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return groups(hex(b));
}

export function uuidFromTime(nowMs: number, random: () => number): string {
  const digits = (n: number) => Array.from({ length: n }, () => Math.floor(random() * 16).toString(16)).join("");
  const time = Math.max(0, Math.floor(nowMs)).toString(16).padStart(12, "0").slice(-12);
  const variant = (8 + Math.floor(random() * 4)).toString(16);
  return `${time.slice(0, 8)}-${time.slice(8, 12)}-4${digits(3)}-${variant}${digits(3)}-${digits(12)}`;
}

function platformSource(): UuidSource {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  return {
    randomUUID: typeof c?.randomUUID === "function" ? () => c.randomUUID() : undefined,
    getRandomValues: typeof c?.getRandomValues === "function" ? (b) => c.getRandomValues(b) : undefined,
    now: () => Date.now(),
    random: () => Math.random(),
  };
}

export function newUuid(source: UuidSource = platformSource()): string {
  if (source.randomUUID) return source.randomUUID();
  if (source.getRandomValues) return uuidFromBytes(source.getRandomValues(new Uint8Array(16)));
  return uuidFromTime(source.now(), source.random);
}
