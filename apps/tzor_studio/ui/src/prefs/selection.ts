// Device id lists and the per-gateway device selections kept in the preferences.

export function normalizeDeviceIds(ids: unknown): number[] {
  if (!Array.isArray(ids)) return [];
  const set = new Set<number>();
  for (const raw of ids) {
    const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
    if (!Number.isFinite(n)) continue;
    const id = Math.trunc(n);
    if (id >= 1 && id <= 65535) set.add(id);
  }
  return Array.from(set).sort((a, b) => a - b);
}

export type SelectionMap = Record<string, number[]>;

export function selectedDevicesOf(map: SelectionMap, key: string): number[] {
  const k = key.trim();
  if (k === "") return [];
  return normalizeDeviceIds(map[k]);
}

export function filterDevicesBySelection<T extends { deviceId: number }>(devices: T[], ids: number[]): T[] {
  if (ids.length === 0) return devices;
  const set = new Set(ids);
  return devices.filter((d) => set.has(d.deviceId));
}

export function intersectDeviceIds(ids: unknown, allowed: unknown): number[] {
  const set = new Set(normalizeDeviceIds(allowed));
  return normalizeDeviceIds(ids).filter((id) => set.has(id));
}

// The wired, wireless and serial gateways share one selection class.
export function transportClass(transport: string): string {
  return transport === "ethernet" || transport === "wifi" || transport === "usb_serial" ? "ethernet" : transport;
}

export function presenterSelectionKey(transport: string, gatewayIpv4?: string | null): string {
  if (transportClass(transport) !== "ethernet") return "mock:ethernet-gateway-1";
  const ip = (gatewayIpv4 ?? "").trim();
  return ip === "" ? "ethernet" : `ethernet:${ip}`;
}

export function presenterDeviceSelection(
  map: SelectionMap,
  transport: string,
  gatewayIpv4?: string | null,
  prefixFallback = false,
): number[] {
  const key = presenterSelectionKey(transport, gatewayIpv4);
  const has = (k: string) => Object.prototype.hasOwnProperty.call(map, k);
  const own = normalizeDeviceIds(map[key]);
  if (own.length > 0 || has(key)) return own;
  const cls = transportClass(transport) === "ethernet" ? "ethernet" : "mock";
  const byClass = normalizeDeviceIds(map[cls]);
  if (byClass.length > 0 || has(cls)) return byClass;
  if (!prefixFallback) return [];
  const prefixed = Object.keys(map).filter((k) => k.startsWith(`${cls}:`));
  return prefixed.length === 1 ? normalizeDeviceIds(map[prefixed[0]]) : [];
}
