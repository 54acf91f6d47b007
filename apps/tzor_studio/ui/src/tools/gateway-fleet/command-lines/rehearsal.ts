// The rehearsal gateway: in the mock transport the tool answers core commands and gateway
// configuration lines itself, the way a gateway and its devices would.
import type { SnapshotGateway } from "../../../api/schemas/live-ops";
import { rehearsalStudyDevices, type StudyDeviceModel } from "../study/device-model";
import { REHEARSAL_CONTROLLER_ID, REHEARSAL_GATEWAY_ID, utf8Length, type CoreTargetMode } from "./lines";
import type { CoreCommandStatus, GatewayConfigReply } from "./statuses";

export const REHEARSAL_GATEWAY_IPV4 = "192.168.7.1";
export const REHEARSAL_HOST_IPV4 = "192.168.7.10";
export const REHEARSAL_INTERFACE = "mock-ethernet0";
export const REHEARSAL_FEATURES = "FEATURES STUDYLEADER_STATE=true,SUBJECT_ID=true,STUDY_ID=true,ESPNOW_RATE_MS=10";

export function rehearsalCoreReply(
  commandText: string,
  deviceId: number,
  model: StudyDeviceModel = rehearsalStudyDevices,
): string {
  const study = model.reply(deviceId, commandText);
  if (study !== null) return study;
  const trimmed = commandText.trim();
  const command = trimmed.toUpperCase();
  if (command === "!FEATURES;") return REHEARSAL_FEATURES;
  if (command === "!SUBJECT_ID;") return "SUBJECT_ID MOCK_SUBJECT";
  if (command === "!STUDY_ID;") return "STUDY_ID MOCK_STUDY";
  if (command.includes("ESPNOW_RATE_MS")) return "ESPNOW_RATE_MS 10";
  if (command === "!ESPNOW_LIVE_ECG=300;" || command === "!ESPNOW_LIVE_ECG;")
    return "ESPNOW_LIVE_ECG=ON;remaining_sec=300";
  if (command === "!ESPNOW_LIVE_ECG=OFF;") return "ESPNOW_LIVE_ECG=OFF";
  if (command === "R") {
    model.setRecording(deviceId, true);
    return "ACQ_START_REQUESTED";
  }
  if (command === "S") {
    model.setRecording(deviceId, false);
    return "ACQ_STOP_REQUESTED";
  }
  return `OK ${trimmed.length > 0 ? trimmed : "COMMAND"}`;
}

export interface RehearsalCommand {
  commandText: string;
  deviceIds: readonly number[];
  mode?: CoreTargetMode;
  groupId?: number;
  requestId?: number;
  nowMs: number;
  model?: StudyDeviceModel;
}

// Three statuses per device, as a gateway reports them: submitted, the transport ack and the
// device's result with its reply.
export function rehearsalCoreStatuses(cmd: RehearsalCommand): CoreCommandStatus[] {
  const mode = cmd.mode ?? "single";
  const group = cmd.groupId ?? 0;
  // A request id of 0 means "none" to the attribution, so a clock on a whole 1,000 s would
  // leave the first device's run unattributable; that one moment takes 1,000,000 instead.
  const base = cmd.requestId ?? (Math.trunc(cmd.nowMs) % 1_000_000 || 1_000_000);
  const commandLen = utf8Length(cmd.commandText.trim());
  const devices = cmd.deviceIds.map((d) => Math.trunc(d)).filter((d) => d > 0);
  return devices.flatMap((device, i): CoreCommandStatus[] => {
    const common = {
      requestId: base + i,
      targetMode: mode,
      targetDeviceId: mode === "single" ? device : 0,
      targetGroupId: mode === "group" ? group : 0,
      commandLen,
      controllerId: REHEARSAL_CONTROLLER_ID,
    };
    const reply = rehearsalCoreReply(cmd.commandText, device, cmd.model);
    return [
      {
        ...common,
        status: "sent",
        phase: "submitted",
        sourceDeviceId: 0,
        tsMs: cmd.nowMs + 4 * i,
        message: `mock gateway ${REHEARSAL_GATEWAY_ID} accepted command for device ${device}`,
      },
      {
        ...common,
        status: "accepted",
        phase: "ack",
        sourceDeviceId: device,
        tsMs: cmd.nowMs + 4 * i + 20,
        message: `core transport ACK from device ${device}: accepted`,
      },
      {
        ...common,
        status: "ok",
        phase: "result",
        sourceDeviceId: device,
        tsMs: cmd.nowMs + 4 * i + 55,
        message: `core command result from device ${device}: ok (${reply})`,
      },
    ];
  });
}

const SUPPORTED_MODES = "wifi,ethernet,dual";

export function rehearsalConfigReply(line: string, nowMs: number): GatewayConfigReply | null {
  const trimmed = line.trim();
  const upper = trimmed.toUpperCase();
  const rest = (prefix: string) => trimmed.slice(prefix.length).trim();
  if (upper.startsWith("GWCFG1 SET BACKHAUL_MODE")) {
    const words = rest("GWCFG1 SET BACKHAUL_MODE").split(/\s+/).filter(Boolean);
    const mode = words.length > 0 ? words[words.length - 1].toLowerCase() : "ethernet";
    return {
      kind: "gateway_config_ack",
      setting: "backhaul_mode",
      value: mode,
      status: "ok",
      message: `Mock Ethernet gateway accepted ${mode} backhaul mode.`,
      supportedModes: SUPPORTED_MODES,
      tsMs: nowMs,
    };
  }
  if (upper.startsWith("GWCFG1 GET BACKHAUL_MODE")) {
    return {
      kind: "gateway_config_status",
      setting: "backhaul_mode",
      value: "ethernet",
      status: "ok",
      message: "Mock Ethernet gateway backhaul mode is ethernet.",
      supportedModes: SUPPORTED_MODES,
      tsMs: nowMs,
    };
  }
  if (upper.startsWith("GWCFG1 SET SELECTED_DEVICES")) {
    const value = rest("GWCFG1 SET SELECTED_DEVICES");
    const count = value.split(",").filter((item) => item.trim().length > 0).length;
    return {
      kind: "gateway_config_ack",
      setting: "selected_devices",
      value,
      status: "ok",
      message: `Mock Ethernet gateway selected ${count} ${count === 1 ? "device" : "devices"}.`,
      selectedCount: count,
      tsMs: nowMs,
    };
  }
  if (upper.startsWith("GWCFG1 CLEAR SELECTED_DEVICES")) {
    return {
      kind: "gateway_config_ack",
      setting: "selected_devices",
      value: "",
      status: "ok",
      message: "Mock Ethernet gateway cleared selected devices.",
      selectedCount: 0,
      tsMs: nowMs,
    };
  }
  if (upper.includes("ESPNOW_RATE")) {
    return {
      kind: "gateway_config_ack",
      setting: "espnow_rate_ms",
      value: trimmed,
      status: "ok",
      message: "Mock Ethernet gateway accepted ESP-NOW rate request.",
      tsMs: nowMs,
    };
  }
  return null;
}

// What the telemetry needs of a rehearsal device (the presenter live model's device record).
export interface RehearsalDeviceView {
  firstSeenMs: number;
  lastSeenMs: number;
  battery: number | null;
  points: readonly { ecg_r_peak_amp?: number | null }[];
}

export interface RehearsalGatewayRecord extends SnapshotGateway {
  last_packet_from_gw_ms: number;
  packets_forward_observed: number;
  relay_rx_total: number;
  relay_tx_total: number;
  relay_forwarded_total: number;
  heartbeat_ms: number;
  relay_buffer_depth: number;
  marker_tx_total: number;
  marker_ack_ok_total: number;
}

const DEFAULT_BATTERY = 88;
const FRESH_MS = 10_000;

export function rehearsalGatewayTelemetry(
  devices: readonly RehearsalDeviceView[],
  nowMs: number,
): RehearsalGatewayRecord {
  const points = devices.reduce((n, d) => n + d.points.length, 0);
  const fresh = devices.filter((d) => nowMs - d.lastSeenMs <= FRESH_MS).length;
  const earliest = devices.length > 0 ? Math.min(...devices.map((d) => d.firstSeenMs)) : nowMs;
  const age = Math.max(1, Math.floor((nowMs - earliest) / 1000));
  const k = Math.max(points, fresh * age);
  const rPeaks = devices.reduce((n, d) => n + d.points.filter((p) => typeof p.ecg_r_peak_amp === "number").length, 0);
  const battery =
    devices.length > 0
      ? devices.reduce((sum, d) => sum + (d.battery ?? DEFAULT_BATTERY), 0) / devices.length
      : DEFAULT_BATTERY;
  const markers = Math.floor(k / 80);
  return {
    gw_id: REHEARSAL_GATEWAY_ID,
    last_seen_ms: nowMs,
    last_packet_from_gw_ms: nowMs,
    packets_rx: k,
    packets_ok: k,
    packets_forward_observed: k,
    relay_rx_total: k,
    relay_tx_total: k,
    relay_forwarded_total: k,
    heartbeat_ms: 1000,
    gateway_battery_pct: Math.min(100, Math.max(5, battery + 2)),
    relay_buffer_depth: 0,
    relay_last_forward_path: "mock_ethernet",
    marker_tx_total: markers,
    marker_ack_ok_total: markers,
    queue_depth: 0,
    queue_high_water: Math.min(12, Math.max(1, fresh)),
    parse_err: 0,
    dropped_dup: 0,
    ecg_bad_magic_total: 0,
    ecg_bad_len_total: 0,
    udp_blocked_total: 0,
    udp_err_total: 0,
    wifi_reconnect_total: 0,
    relay_buffer_drop_total: 0,
    ecg_rx_total: Math.max(rPeaks, k),
    ecg_forwarded_total: Math.max(rPeaks, k),
    ecg_drop_queue_total: 0,
    ecg_drop_udp_total: 0,
    ecg_sequence_gap_total: 0,
    ecg_sample_gap_total: 0,
    ecg_late_or_reordered_total: 0,
    marker_ack_fail_total: 0,
    marker_timeout_total: 0,
  };
}
