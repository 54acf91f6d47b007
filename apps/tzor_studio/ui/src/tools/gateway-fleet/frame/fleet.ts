// What all panels of the Gateway Fleet tool share: the tabs per transport, device names and
// labels, groups, the device selection's targets, the bulk editor's modes and the feeds' rates.

export type FleetTransport = "ethernet" | "mock";

export type FleetTab = "control" | "devices" | "participants" | "studyInfo" | "settings" | "mock";

export const TAB_LABELS: Record<FleetTab, string> = {
  control: "Control",
  devices: "Devices",
  participants: "Participants",
  studyInfo: "Study Info",
  settings: "Settings",
  mock: "Rehearsal",
};

const BASE_TABS: FleetTab[] = ["control", "devices", "participants", "studyInfo", "settings"];

export function fleetTransport(presenterTransport: string): FleetTransport {
  return presenterTransport === "mock" ? "mock" : "ethernet";
}

export function offeredTabs(transport: FleetTransport): FleetTab[] {
  return transport === "mock" ? [...BASE_TABS, "mock"] : [...BASE_TABS];
}

// The tab last used with this transport, else the one last used at all, else the first.
export function activeFleetTab(
  transport: FleetTransport,
  tabsByMode: Record<string, string>,
  lastTab: string,
): FleetTab {
  const offered = offeredTabs(transport);
  const own = tabsByMode[transport];
  if (offered.includes(own as FleetTab)) return own as FleetTab;
  if (offered.includes(lastTab as FleetTab)) return lastTab as FleetTab;
  return offered[0];
}

export type SettingsSection =
  | "overview"
  | "presenter"
  | "phaseSettings"
  | "markers"
  | "gateway"
  | "devices"
  | "connection"
  | "commands"
  | "status"
  | "debug"
  | "logging"
  | "coordinator"
  | "showSetup";

export const PRIMARY_SECTIONS: [SettingsSection, string][] = [
  ["overview", "Overview"],
  ["presenter", "Presenter"],
  ["phaseSettings", "Phase Settings"],
  ["markers", "Markers"],
  ["gateway", "Gateway"],
  ["devices", "Devices"],
];

export const ADVANCED_SECTIONS: [SettingsSection, string][] = [
  ["connection", "Connection"],
  ["commands", "Commands"],
  ["status", "Status"],
  ["debug", "Debug"],
  ["logging", "Logging"],
  ["coordinator", "Coordinator"],
  ["showSetup", "Show Setup"],
];

// Session events are read only where a panel shows or counts them.
export function sessionEventsWanted(tab: FleetTab, section: SettingsSection): boolean {
  return (
    tab === "control" ||
    section === "showSetup" ||
    section === "markers" ||
    section === "connection" ||
    section === "presenter"
  );
}

// A gateway that reports a faster device rate is polled as fast, but not beyond 10 Hz.
export function snapshotPollIntervalMs(rateMs: number | null | undefined): number {
  if (typeof rateMs === "number" && Number.isFinite(rateMs) && rateMs < 1000) return Math.max(100, rateMs);
  return 1000;
}

// The snapshot query the shell's infrastructure summary polls too; both read one cached answer.
export const FLEET_SNAPSHOT_KEY = ["firmware-snapshot"] as const;

export interface FleetPollingProfile {
  snapshotIntervalMs: number | false;
  markerHistoryIntervalMs: number | false;
  markerDeliveryIntervalMs: number | false;
}

// What the tool polls: the snapshot unless the stream socket is open; the marker history and
// the selected marker's delivery while the Markers section is shown.
export function fleetPollingProfile(input: {
  rateMs: number | null | undefined;
  streamConnected: boolean;
  markersShown: boolean;
  selectedMarkerId: string | null;
}): FleetPollingProfile {
  return {
    snapshotIntervalMs: input.streamConnected ? false : snapshotPollIntervalMs(input.rateMs),
    markerHistoryIntervalMs: input.markersShown ? 5000 : false,
    markerDeliveryIntervalMs: input.markersShown && input.selectedMarkerId !== null ? 2000 : false,
  };
}

// "192.168.7.1" -> "192.168.7.x".
export function maskedGatewayAddress(ipv4: string | null | undefined): string {
  const parts = (ipv4 ?? "").split(".");
  if (parts.length !== 4) return "192.168.7.x";
  return [...parts.slice(0, 3), "x"].join(".");
}

export interface DirectLinkInfo {
  interface_name: string;
  host_ipv4: string;
  gateway_ipv4: string;
}

export function linkBadgeText(link: DirectLinkInfo | null, checking: boolean): string {
  if (checking) return "checking…";
  return link ? `connected · ${maskedGatewayAddress(link.gateway_ipv4)}` : "disconnected · 192.168.7.x";
}

export function linkTooltip(link: DirectLinkInfo | null): string {
  return link
    ? `Host ${link.host_ipv4} (${link.interface_name}) → gateway ${link.gateway_ipv4}`
    : "No 192.168.7.x link detected on this host";
}

export function participantCountsText(counts: {
  total: number;
  upcoming: number;
  active: number;
  done: number;
}): string {
  return `Participants: ${counts.total} total (${counts.upcoming}/${counts.active}/${counts.done})`;
}

const trimmedOrNull = (v: string | null | undefined) => {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
};

export interface DeviceNameSources {
  deviceId: number;
  savedAlias?: string | null;
  snapshotAlias?: string | null;
  originalName?: string | null;
  modelAlias?: string | null;
}

// The alias a discovered device is shown with, the alias saved for it, and the name it reports.
export function discoveredNames(src: DeviceNameSources): {
  alias: string;
  savedAlias: string | null;
  discoveredName: string;
} {
  const saved = trimmedOrNull(src.savedAlias);
  const snapshot = trimmedOrNull(src.snapshotAlias);
  const original = trimmedOrNull(src.originalName);
  const model = trimmedOrNull(src.modelAlias);
  const fallback = `Device ${src.deviceId}`;
  return {
    alias: saved ?? snapshot ?? original ?? model ?? fallback,
    savedAlias: saved ?? snapshot,
    discoveredName: original ?? model ?? fallback,
  };
}

export interface LabelSource {
  deviceId: number;
  savedAlias: string | null;
  discoveredName: string | null;
}

export interface DeviceLabel {
  deviceId: number;
  displayName: string;
  assignedName: string;
  groupId: number | null;
  label: string;
}

const baseCompare = (a: string, b: string) => a.localeCompare(b, undefined, { sensitivity: "base" });

export function buildDeviceLabelList(
  devices: readonly LabelSource[],
  selected: readonly number[],
  wearerNames: Record<string, string | undefined>,
  groups: Record<string, number | undefined>,
): DeviceLabel[] {
  const chosen = new Set(selected);
  const pool = selected.length > 0 ? devices.filter((d) => chosen.has(d.deviceId)) : devices;
  const labels = pool.map((d): DeviceLabel => {
    const displayName = trimmedOrNull(d.savedAlias) ?? trimmedOrNull(d.discoveredName) ?? `Device ${d.deviceId}`;
    const assignedName = (wearerNames[String(d.deviceId)] ?? "").trim();
    const group = groups[String(d.deviceId)];
    const groupId = typeof group === "number" && group > 0 ? group : null;
    const parts = [displayName];
    if (assignedName !== "" && assignedName.toLowerCase() !== displayName.toLowerCase()) parts.push(assignedName);
    if (groupId !== null) parts.push(`Group ${groupId}`);
    return { deviceId: d.deviceId, displayName, assignedName, groupId, label: parts.join(" · ") };
  });
  return labels.sort((a, b) => baseCompare(a.displayName, b.displayName) || a.deviceId - b.deviceId);
}

export interface DeviceGroup {
  groupId: number;
  memberIds: number[];
  label: string;
}

export function buildGroupList(labels: readonly DeviceLabel[]): DeviceGroup[] {
  const byGroup = new Map<number, DeviceLabel[]>();
  for (const l of labels) {
    if (l.groupId === null) continue;
    const list = byGroup.get(l.groupId);
    if (list) list.push(l);
    else byGroup.set(l.groupId, [l]);
  }
  return [...byGroup.entries()]
    .sort(([a], [b]) => a - b)
    .map(([groupId, members]) => {
      const sorted = [...members].sort((a, b) => a.deviceId - b.deviceId);
      const names =
        sorted
          .slice(0, 3)
          .map((m) => m.displayName)
          .join(", ") + (sorted.length > 3 ? "…" : "");
      const n = sorted.length;
      return {
        groupId,
        memberIds: sorted.map((m) => m.deviceId),
        label: `Group ${groupId} · ${n} ${n === 1 ? "device" : "devices"} · ${names}`,
      };
    });
}

export type BulkField = { mode: "empty" } | { mode: "uniform"; value: string } | { mode: "mixed" };

export function bulkFieldMode(values: readonly (string | null | undefined)[]): BulkField {
  const distinct = new Set(values.map((v) => (v ?? "").trim()));
  if (distinct.size === 0) return { mode: "empty" };
  if (distinct.size > 1) return { mode: "mixed" };
  const [only] = distinct;
  return only === "" ? { mode: "empty" } : { mode: "uniform", value: only };
}

export type DeviceSettingsMode = { mode: "empty" } | { mode: "bulk"; ids: number[] } | { mode: "single"; id: number };

export function deviceSettingsMode(
  rowIds: readonly number[],
  selected: readonly number[],
  focused: number | null,
): DeviceSettingsMode {
  if (rowIds.length === 0) return { mode: "empty" };
  const chosen = new Set(selected);
  const selectedRows = rowIds.filter((id) => chosen.has(id));
  if (selectedRows.length > 1) return { mode: "bulk", ids: selectedRows };
  if (selectedRows.length === 1) return { mode: "single", id: selectedRows[0] };
  if (focused !== null && rowIds.includes(focused)) return { mode: "single", id: focused };
  return { mode: "single", id: rowIds[0] };
}

// The focused device follows the rows: it moves to the first row when it disappears.
export function nextFocusedDevice(focused: number | null, rowIds: readonly number[]): number | null {
  if (rowIds.length === 0) return null;
  return focused !== null && rowIds.includes(focused) ? focused : rowIds[0];
}

export type TargetMode = "single" | "group" | "all";

export interface TargetContext {
  groups: readonly DeviceGroup[];
  selected: readonly number[];
  labels: readonly DeviceLabel[];
}

export function resolveCommandTargets(
  mode: TargetMode,
  deviceText: string,
  groupText: string,
  ctx: TargetContext,
): number[] {
  const numberIn = (text: string) => {
    const n = Number(String(text).trim());
    return String(text).trim() !== "" && Number.isFinite(n) && n > 0 ? Math.trunc(n) : null;
  };
  if (mode === "single") {
    const id = numberIn(deviceText);
    if (id === null) throw new Error("Choose a valid target device ID.");
    return [id];
  }
  if (mode === "group") {
    const g = numberIn(groupText);
    if (g === null) throw new Error("Choose a valid target group ID.");
    const group = ctx.groups.find((x) => x.groupId === g);
    if (!group || group.memberIds.length === 0) throw new Error(`No devices are assigned to group ${g}.`);
    return [...group.memberIds];
  }
  const ids = ctx.selected.length > 0 ? [...ctx.selected] : ctx.labels.map((l) => l.deviceId);
  if (ids.length === 0) throw new Error("No target devices are currently visible.");
  return ids;
}

// The value an alias write sends, or undefined when the alias does not change (null clears it).
export function aliasWriteValue(current: string | null | undefined, next: string): string | null | undefined {
  const value = next.trim();
  if (value === (current ?? "").trim()) return undefined;
  return value === "" ? null : value;
}

// A draft follows the saved alias unless the operator typed something else meanwhile.
export function followSavedAlias(
  draft: string | undefined,
  previousSaved: string | undefined,
  nextSaved: string | undefined,
): string {
  if (draft === undefined || draft === (previousSaved ?? "")) return nextSaved ?? "";
  return draft;
}

// The saved alias map from its answer, keyed by number.
export function aliasMap(answer: Record<string, string>): Map<number, string> {
  const map = new Map<number, string>();
  for (const [key, alias] of Object.entries(answer)) {
    const id = Number(key);
    if (Number.isInteger(id) && id > 0 && typeof alias === "string") map.set(id, alias);
  }
  return map;
}

export interface KeyedStorage {
  readonly length: number;
  key(index: number): string | null;
  removeItem(key: string): void;
}

export const INGRESS_LOG_KEY = "tzor-studio-ingress-log";

// Walks from the last key to the first, so removing a key never skips the one after it.
export function clearLocalData(storage: KeyedStorage, options: { reports: boolean; ingress: boolean }): string[] {
  const removed: string[] = [];
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key === null) continue;
    if ((options.reports && key.startsWith("reports/")) || (options.ingress && key === INGRESS_LOG_KEY)) {
      storage.removeItem(key);
      removed.push(key);
    }
  }
  return removed;
}

// What the show, marker and lease waits read of a fleet row; they always look up the newest rows.
export interface FleetRowView {
  deviceId: number;
  status: string;
  activityState: string;
  flags: number;
  finalizeSeq?: number | null;
  capabilityFlags?: number | null;
  protocolStatusFlags?: number | null;
}

export const hasFlag = (row: { flags: number } | null | undefined, flag: number) =>
  row !== null && row !== undefined && (row.flags & flag) !== 0;
