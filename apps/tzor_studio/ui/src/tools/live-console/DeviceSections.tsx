// The Live Console's lower sections: the closed "Diagnostics And Debug" cards and the three
// closed panels (device snapshot, acquisition setup, metadata and notes).
import { useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { Badge, Button, Card, Input, Textarea } from "../../ui/controls";
import type { ConfigFields, LiveConsoleController } from "./controller";
import { advertisingSummary, colourName, valueText, type ScannedDevice } from "./devices";

function Rows({ rows }: { rows: [string, unknown][] }) {
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-muted-foreground">{k}</dt>
          <dd className="break-words">{valueText(v)}</dd>
        </div>
      ))}
    </dl>
  );
}

function Closed({
  title,
  badge,
  description,
  children,
  openLabel = "Open",
}: {
  title: string;
  badge?: string;
  description: string;
  children: ReactNode;
  openLabel?: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Card
      title={title}
      description={description}
      actions={
        <div className="flex items-center gap-2">
          {badge && <Badge variant="secondary">{badge}</Badge>}
          <Button
            size="sm"
            variant="ghost"
            aria-expanded={open}
            aria-label={`${title}: ${open ? openLabel : "Hidden"}`}
            onClick={() => setOpen(!open)}
          >
            {open ? openLabel : "Hidden"}
          </Button>
        </div>
      }
    >
      {open && children}
    </Card>
  );
}

const b = (v: boolean | null | undefined) => (v === true ? "true" : v === false ? "false" : "-");
const t = (v: unknown) => (v === undefined || v === null || v === "" ? "-" : String(v));
const list = (v: readonly string[] | undefined) => (v && v.length > 0 ? v.join(", ") : "-");

export function DebugSection({
  controller,
  device,
  linked,
}: {
  controller: LiveConsoleController;
  device: ScannedDevice | null;
  linked: boolean;
}) {
  const c = useStore(controller.state);
  const snap = device?.broadcast_snapshot ?? null;
  const s = c.surface;
  const d = c.diagnostics as (Record<string, unknown> & NonNullable<typeof c.diagnostics>) | null;
  return (
    <Closed
      title="Diagnostics And Debug"
      description="BLE diagnostics, raw advertising details, and lower-priority device internals live here."
      openLabel="Expanded"
    >
      <div className="grid gap-3 xl:grid-cols-2">
        <Card
          title="Advertising Snapshot"
          description="Parsed from BLE manufacturer data during scan, before GATT connection."
        >
          <p className="text-sm" data-testid="advertising-summary">
            {advertisingSummary(snap)}
          </p>
          <Rows
            rows={[
              ["Battery", snap ? `${snap.battery_percent}%` : null],
              ["Acquisition", snap?.acquisition_running],
              ["SD Card Healthy", snap?.sd_healthy],
              ["Color", snap ? colourName(snap.color_code) : null],
              ["Snapshot Version", snap?.version],
              ["Company ID", snap ? `0x${snap.company_id.toString(16).toUpperCase()}` : null],
              ["Last Peer Known", snap?.last_peer_known],
              ["Last Peer", snap?.last_peer_addr],
            ]}
          />
        </Card>
        <Card title="Standard GATT" description="Detailed device information from standard services.">
          <Rows
            rows={[
              ["Battery", s?.battery_level_percent],
              ["Current Time", s?.current_time_text],
              ["Manufacturer", s?.manufacturer_name],
              ["Model", s?.model_number],
              ["Firmware Revision", s?.firmware_revision],
              ["Hardware Revision", s?.hardware_revision],
              ["Heart Rate", s?.heart_rate_measurement],
              ["Body Sensor Location", s?.body_sensor_location],
              ["Tx Power", typeof s?.tx_power_level_dbm === "number" ? `${s.tx_power_level_dbm} dBm` : "-"],
            ]}
          />
        </Card>
        <Card
          title="Surface Details"
          description="Additional TZO status and motility fields that are less critical during operation."
        >
          <Rows
            rows={[
              ["Acquisition State", s?.acquisition_state],
              ["Electrode Attachment", s?.electrode_attachment],
              ["Free Space", s?.free_space],
              ["SD Card Status", s?.sd_card_status],
              ["Respiration Phase", s?.respiration_phase],
              ["Electrode Distance", s?.electrode_distance],
              ["Step Count", s?.step_count],
              ["Cadence", s?.cadence],
            ]}
          />
        </Card>
        <Card
          title="BLE Diagnostics"
          description="Resolved UUIDs, subscription targets, and recovery state."
          actions={
            <Button
              size="sm"
              variant="outline"
              disabled={!linked || c.debugPending}
              onClick={controller.refreshDiagnostics}
            >
              {c.debugPending ? "Refreshing..." : "Refresh Debug"}
            </Button>
          }
        >
          <div className="space-y-1 font-mono text-xs" data-testid="ble-diagnostics">
            {d === null ? (
              <p>No debug snapshot yet</p>
            ) : (
              <>
                <p>{`BLE Debug: ${d.profile} / ${d.ble_phase} / ${d.connected_backend || "no-backend"}`}</p>
                <p>{`Device: ${t(d.connected_device_name)} / ${t(d.connected_device_id)}`}</p>
                <p>{`Session: ${t(d.active_session)} / subscribed=${t(d.subscribed_session_id)}`}</p>
                <p>{`Subscribed Channels: ${list(d.subscribed_channels as string[])}`}</p>
                <p>{`TZO Chars: ${list(d.resolved_characteristics as string[])}`}</p>
                <p>{`App Subscribe Targets: ${list(d.subscribe_targets as string[])}`}</p>
                <p>{`Notifications=${b(d.notifications_started as boolean)} raw=${b(d.subscribed_raw as boolean)} metrics=${b(d.subscribed_metrics as boolean)} stream=${b(d.subscribed_stream as boolean)}`}</p>
                <p>{`Preferred raw=${b(d.preferred_subscribe_raw as boolean)} metrics=${b(d.preferred_subscribe_metrics as boolean)}`}</p>
                <p>{`Chars cmd=${b(d.command_char_present as boolean)} acq=${b(d.acquisition_state_char_present as boolean)} raw=${b(d.raw_char_present as boolean)} metrics=${b(d.metrics_char_present as boolean)} legacy=${b(d.legacy_stream_char_present as boolean)} core=${b(d.core_stream_char_present as boolean)}`}</p>
                <p>{`Meta runtime=${b(d.runtime_status_char_present as boolean)} rec_state=${b(d.recording_state_char_present as boolean)} study=${b(d.study_id_char_present as boolean)} session=${b(d.session_id_char_present as boolean)} user=${b(d.user_id_char_present as boolean)} comment=${b(d.comment_char_present as boolean)}`}</p>
                <p>{`Recovery: phase=${d.ble_phase} reconnect_attempt=${typeof d.reconnect_attempt === "number" ? d.reconnect_attempt : 0} known_peer=${t(d.known_peer_device_id)}`}</p>
                <p>{`Fallback Reason: ${t(d.scan_fallback_reason)}`}</p>
              </>
            )}
          </div>
        </Card>
      </div>
    </Closed>
  );
}

const CONFIG_LABELS: [keyof ConfigFields, string][] = [
  ["subject_id", "Subject ID"],
  ["study_id", "Study ID"],
  ["session_id", "Session ID"],
  ["user_id", "User ID"],
  ["respiration_phase", "Respiration Phase"],
  ["electrode_distance", "Electrode Distance"],
];

export function DevicePanels({
  controller,
  device,
  linked,
}: {
  controller: LiveConsoleController;
  device: ScannedDevice | null;
  linked: boolean;
}) {
  const c = useStore(controller.state);
  const snap = device?.broadcast_snapshot ?? null;
  const s = c.surface;
  const w = c.writing;
  const blocks: ["ads" | "motion" | "magnetometer" | "pressure", string][] = [
    ["ads", "A: ADS"],
    ["motion", "M: Motion"],
    ["magnetometer", "G: Magnetometer"],
    ["pressure", "D: Pressure"],
  ];
  const running = s?.acquisition_running;
  return (
    <div className="grid gap-3 xl:grid-cols-3">
      <Closed
        title="Device Snapshot"
        badge="Compact"
        description="Battery, acquisition health, and a quick live device snapshot."
      >
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            variant="outline"
            disabled={!linked || c.surfacePending}
            onClick={controller.refreshSurface}
          >
            {c.surfacePending ? "Refreshing..." : "Refresh Surface"}
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={!linked || w.currentTime === true}
            onClick={() => void controller.write("currentTime")}
          >
            {w.currentTime ? "Syncing..." : "Sync Current Time"}
          </Button>
        </div>
        <p className="text-sm">Broadcast snapshot: {advertisingSummary(snap)}</p>
        <Rows
          rows={[
            ["Battery", s?.battery_level_percent ?? (snap ? `${snap.battery_percent}%` : null)],
            ["Acquisition", s?.acquisition_state ?? (snap ? (snap.acquisition_running ? "recording" : "idle") : null)],
            ["SD Card", s?.sd_card_status ?? (snap ? (snap.sd_healthy ? "healthy" : "warning") : null)],
            ["Free Space", s?.free_space],
            ["Heart Rate", s?.heart_rate_measurement],
            ["Current Time", s?.current_time_text],
            ["Step Count", s?.step_count],
            ["Cadence", s?.cadence],
          ]}
        />
      </Closed>
      <Closed title="Acquisition Setup" badge="Config" description="Block-select and auto-acquisition controls.">
        <fieldset className="space-y-1 text-sm">
          <legend className="font-semibold">Block Select</legend>
          {blocks.map(([key, label]) => (
            <label key={key} className="flex items-center gap-2">
              <input
                type="checkbox"
                checked={c.setup[key]}
                onChange={(e) => controller.toggleBlock(key, e.target.checked)}
              />
              {label}
            </label>
          ))}
          <p>Current selector: {s?.block_select_text || "-"}</p>
          <p className="text-xs text-muted-foreground">
            {w.blockSelect
              ? "Writing block select..."
              : linked
                ? "Block select writes immediately when you toggle it."
                : "Block select will write automatically after the device is connected."}
          </p>
        </fieldset>
        <fieldset className="space-y-1 text-sm">
          <legend className="font-semibold">Auto Acquisition Flags</legend>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={c.setup.autostart}
              onChange={(e) => controller.setSetup({ autostart: e.target.checked })}
            />
            Autostart
          </label>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={c.setup.autostop}
              onChange={(e) => controller.setSetup({ autostop: e.target.checked })}
            />
            Autostop
          </label>
          <p className="font-mono text-xs">{`raw=${s?.auto_state_raw ?? "-"} running=${running === true ? "enabled" : running === false ? "disabled" : "-"}`}</p>
          <Button
            size="sm"
            variant="outline"
            disabled={!linked || w.autoFlags === true}
            onClick={() => void controller.write("autoFlags")}
          >
            {w.autoFlags ? "Writing..." : "Write Auto Flags"}
          </Button>
        </fieldset>
        <fieldset className="space-y-1 text-sm">
          <legend className="font-semibold">Auto Stop Time</legend>
          <Input
            aria-label="Auto Stop Time"
            value={c.setup.autoStopTime}
            onChange={(e) => controller.setSetup({ autoStopTime: e.target.value })}
          />
          <Button
            size="sm"
            variant="outline"
            disabled={!linked || w.autoStopTime === true}
            onClick={() => void controller.write("autoStopTime")}
          >
            {w.autoStopTime ? "Writing..." : "Write Auto Stop Time"}
          </Button>
        </fieldset>
      </Closed>
      <Closed title="Metadata And Notes" badge="Optional" description="Subject, study, session, and operator notes.">
        <div className="grid gap-2 text-sm">
          {CONFIG_LABELS.map(([key, label]) => (
            <label key={key} className="block space-y-1">
              <span>{label}</span>
              <Input
                aria-label={label}
                value={c.config[key]}
                onChange={(e) => controller.setConfig({ [key]: e.target.value })}
              />
            </label>
          ))}
          <label className="block space-y-1">
            <span>Comment</span>
            <Textarea
              aria-label="Comment"
              value={c.config.comment}
              onChange={(e) => controller.setConfig({ comment: e.target.value })}
            />
          </label>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            disabled={!linked || w.configFields === true}
            onClick={() => void controller.write("configFields")}
          >
            {w.configFields ? "Writing..." : "Write Config Fields"}
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={!linked || c.surfacePending}
            onClick={controller.refreshSurface}
          >
            Refresh Values
          </Button>
        </div>
      </Closed>
    </div>
  );
}
