// Settings -> Devices: one device's names, photo and live tiles, or the bulk editor of several;
// then the device status and the selection.
import { User } from "lucide-react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { Button, Card } from "../../../ui/controls";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import { DebouncedTextInput, StatTile } from "../devices/pieces";
import { WearerProfileEditor } from "../devices/WearerProfileEditor";
import { Badge, type BadgeVariant } from "../lib/ui";
import { useFleet, useFleetUi, type FleetView } from "./context";
import { DeviceTable } from "./DeviceTable";
import { useSelectionStatusLine } from "./DevicesTab";
import { bulkFieldMode, deviceSettingsMode } from "./fleet";

const STUDY: Record<"verified" | "mismatch" | "required", [string, BadgeVariant, string]> = {
  verified: ["Study verified", "default", "Study verified — device fingerprint matches the Studio-side target."],
  mismatch: [
    "Study mismatch",
    "destructive",
    "Study mismatch — device-side study fingerprint differs from the Studio-side target. The device was last written with a different subject/study/session/comment/distance combination (often after a Studio reconnect or a previous session). Re-open Study Info and re-run Send study info & verify.",
  ],
  required: ["Study required", "outline", "Study required — this device has not yet been written with study info."],
};

const dash = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));
const yesNo = (v: boolean | null) => (v === null ? "-" : v ? "yes" : "no");

// The row's debug line, as the device table shows it.
function debugLine(d: FleetDeviceRow): string {
  const show = (v: unknown) => (v === null || v === undefined || v === "" ? "-" : String(v));
  return `det ${yesNo(d.electrodeDetached)} · valid ${yesNo(d.hrValid)} · held ${yesNo(d.hrHeld)} · conf ${show(d.hrConfidence)} · src ${show(d.hrSource)} · q ${show(d.contactQuality)} · rej ${show(d.anomalyPct)}`;
}

function SingleDevice({ view, row }: { view: FleetView; row: FleetDeviceRow }) {
  const { runtime } = view;
  const id = row.deviceId;
  const profiles = usePresenterPreferences((s) => s.deviceWearerProfiles) as ProfileMap;
  const draft = useFleetUi((s) => s.aliasDrafts[id]);
  const pending = useFleetUi((s) => s.aliasPending[id] === true);
  const markerBusy = useFleetUi((s) => (s.markerDevices[id] ?? 0) > 0);
  const note = useFleetUi((s) => s.deviceNotes[id] ?? null);
  const entry = view.discovered.find((d) => d.deviceId === id);
  const profile = profiles[String(id)];
  const selected = view.selection.includes(id);
  const [studyText, studyVariant, studyTitle] = STUDY[view.studyState(id)];
  const trust = (row.timeTrustState ?? "unknown").replace(/_/g, " ");
  const ntp = row.gatewayNtpSynced === true ? "synced" : row.gatewayNtpSynced === false ? "not synced" : "unknown";
  return (
    <div className="space-y-3" data-device-settings={id}>
      <div className="flex items-center gap-3">
        <div className="flex h-12 w-12 items-center justify-center overflow-hidden rounded-full bg-muted">
          {profile?.profileImageDataUrl ? (
            <img src={profile.profileImageDataUrl} alt="" className="h-full w-full object-cover" />
          ) : (
            <User className="h-6 w-6" aria-hidden />
          )}
        </div>
        <div className="space-y-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">{row.alias}</span>
            <Badge variant="outline">{selected ? "checked" : "focused"}</Badge>
            <Badge variant={row.status === "Connected" ? "default" : "secondary"}>{row.status}</Badge>
            <Badge variant={studyVariant} title={studyTitle}>
              {studyText}
            </Badge>
          </div>
          <div className="text-xs text-muted-foreground">{`Device ${id} · discovered as ${entry?.discoveredName ?? `Device ${id}`}`}</div>
        </div>
      </div>
      <div className="space-y-1 text-sm">
        <div className="font-medium">Alias</div>
        <div className="flex items-center gap-2">
          <div className="flex-1">
            <DebouncedTextInput
              value={draft ?? entry?.savedAlias ?? ""}
              placeholder={entry?.discoveredName}
              ariaLabel={`Alias for device ${id}`}
              pending={pending}
              onPersist={(v) => void runtime.writeAlias(id, v)}
            />
          </div>
          <Button variant="outline" size="sm" onClick={() => void runtime.writeAlias(id, "")}>
            Clear
          </Button>
        </div>
      </div>
      <div className="space-y-1 text-sm">
        <div className="font-medium">Name & profile</div>
        <WearerProfileEditor
          deviceId={id}
          wearerName={profile?.wearerName ?? ""}
          profileImageDataUrl={profile?.profileImageDataUrl}
          onNameChange={(d, name) => runtime.setWearerName(d, name)}
          onImageChange={(d, url) => runtime.setWearerPhoto(d, url)}
        />
      </div>
      <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
        <StatTile label="Last seen" value={row.lastSeenLabel} detail={row.sourceLabel} />
        <StatTile
          label="Debug"
          value={typeof row.hrBpm === "number" ? `${Math.round(row.hrBpm)} bpm` : "—"}
          detail={debugLine(row)}
        />
        <StatTile
          label="Quality"
          value={row.qualityLabel}
          detail={`contact ${dash(row.contactQuality)} · rej ${dash(row.anomalyPct)}`}
        />
        <StatTile label="Queue" value={dash(row.queuePosition)} detail={row.activityState} />
        <StatTile label="Time trust" value={trust} detail={`gateway NTP ${ntp}`} />
        <StatTile
          label="Gateway skew"
          value={typeof row.gatewaySkewMs === "number" ? `${row.gatewaySkewMs} ms` : "—"}
          detail="Protocol-status V2 telemetry"
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button disabled={view.commandPending} onClick={() => void runtime.runDeviceRecording(id, "start")}>
          Start
        </Button>
        <Button
          variant="outline"
          disabled={view.commandPending}
          onClick={() => void runtime.runDeviceRecording(id, "stop")}
        >
          Stop
        </Button>
        <Button
          variant="outline"
          disabled={view.commandPending || markerBusy}
          onClick={() => void runtime.sendMarkerToEach([id])}
        >
          Marker
        </Button>
        <Button variant="destructive" disabled={view.commandPending} onClick={() => runtime.requestShutdown([id])}>
          Shutdown
        </Button>
      </div>
      {note && (
        <p role="alert" className="text-sm text-red-600">
          {note}
        </p>
      )}
    </div>
  );
}

function BulkDevices({ view, ids }: { view: FleetView; ids: number[] }) {
  const { runtime } = view;
  const profiles = usePresenterPreferences((s) => s.deviceWearerProfiles) as ProfileMap;
  const pending = useFleetUi((s) => s.bulkPending);
  const aliases = bulkFieldMode(ids.map((id) => runtime.currentAlias(id)));
  const names = bulkFieldMode(ids.map((id) => profiles[String(id)]?.wearerName ?? ""));
  const chip = (id: number) => {
    const entry = view.discovered.find((d) => d.deviceId === id);
    return entry?.savedAlias ?? entry?.discoveredName ?? `Device ${id}`;
  };
  return (
    <div className="space-y-3">
      <div className="flex gap-2">
        <Badge>{ids.length} selected</Badge>
        <Badge variant="outline">Bulk edit</Badge>
      </div>
      <p className="text-xs text-muted-foreground">
        Mixed fields stay blank until you type. Any value you enter here replaces that field on every selected device.
      </p>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Alias</span>
        <DebouncedTextInput
          value={aliases.mode === "uniform" ? aliases.value : ""}
          placeholder={aliases.mode === "mixed" ? "Mixed aliases — type to replace all" : "Shared alias"}
          ariaLabel="Bulk alias for selected devices"
          pending={pending}
          onPersist={(v) => void runtime.writeBulkAlias(ids, v)}
        />
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Name</span>
        <DebouncedTextInput
          value={names.mode === "uniform" ? names.value : ""}
          placeholder={names.mode === "mixed" ? "Mixed names — type to replace all" : "Shared name"}
          ariaLabel="Bulk name for selected devices"
          onPersist={(v) => runtime.writeBulkName(ids, v)}
        />
      </label>
      <p className="text-xs text-muted-foreground">
        Profile photos stay per-device so operators can still identify each participant quickly.
      </p>
      <div className="space-y-1 text-sm">
        <div className="font-medium">Selected devices</div>
        <div className="flex flex-wrap gap-1">
          {ids.map((id) => (
            <Badge key={id} variant="secondary">
              {chip(id)}
            </Badge>
          ))}
        </div>
      </div>
      <div className="flex flex-wrap gap-2">
        <Button disabled={view.commandPending} onClick={() => void runtime.runRecording(ids, "start")}>
          Start Selected
        </Button>
        <Button variant="outline" disabled={view.commandPending} onClick={() => void runtime.runRecording(ids, "stop")}>
          Stop Selected
        </Button>
        <Button variant="outline" disabled={view.commandPending} onClick={() => void runtime.sendMarkerToEach(ids)}>
          Marker Selected
        </Button>
        <Button variant="destructive" disabled={view.commandPending} onClick={() => runtime.requestShutdown(ids)}>
          Shutdown Selected
        </Button>
      </div>
    </div>
  );
}

export function DeviceSettingsCard() {
  const view = useFleet();
  const focused = useFleetUi((s) => s.focused);
  const mode = deviceSettingsMode(
    view.rows.map((r) => r.deviceId),
    view.selection,
    focused,
  );
  return (
    <Card
      title="Device Settings"
      description="Click a row to inspect one device, or check multiple devices to bulk-edit names, aliases, and commands."
    >
      {mode.mode === "empty" && (
        <p className="text-sm text-muted-foreground">
          Click a device row or wait for a device to appear to open its settings.
        </p>
      )}
      {mode.mode === "bulk" && <BulkDevices view={view} ids={mode.ids} />}
      {mode.mode === "single" && <SingleDevice view={view} row={view.rows.find((r) => r.deviceId === mode.id)!} />}
    </Card>
  );
}

export function DeviceStatusCard() {
  const view = useFleet();
  const { runtime, rows, selection, mock, linkUp } = view;
  const statusLine = useSelectionStatusLine();
  const word = mock ? "Mock" : "Ethernet";
  return (
    <Card
      title="Device Status & Selection"
      description="Select the devices that belong to this gateway, review live status, and keep per-device names in sync."
    >
      <div className="flex flex-wrap gap-2">
        <Badge>{rows.length} discovered</Badge>
        <Badge variant="secondary">{selection.length} selected</Badge>
        <Badge variant="outline">{word}</Badge>
        <Badge variant={linkUp ? "default" : "secondary"}>{`${word} ${linkUp ? "connected" : "disconnected"}`}</Badge>
      </div>
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" disabled={!view.serialConnected} onClick={() => void view.rebuildSerial()}>
          Refresh Devices
        </Button>
        <Button disabled={view.commandPending} onClick={() => void runtime.runOnTargets("start")}>
          Start All
        </Button>
        <Button variant="outline" disabled={view.commandPending} onClick={() => void runtime.runOnTargets("stop")}>
          Stop All
        </Button>
        <Button variant="outline" disabled={rows.length === 0} onClick={() => runtime.selectAll()}>
          Select All
        </Button>
        <Button variant="outline" disabled={selection.length === 0} onClick={() => runtime.clearSelection()}>
          Clear Selection
        </Button>
      </div>
      <p className="text-sm">{statusLine}</p>
      {rows.length > 0 && selection.length === 0 && (
        <p className="text-sm">
          <strong>No devices selected.</strong> Only the devices you check below will appear in the presenter and phase
          system. Use the per-row checkbox or <em>Select All</em> to add them.
        </p>
      )}
      {rows.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          No core devices have been observed on the gateway yet. Wait for <code>gateway_telemetry</code> lines, then
          this tab will populate automatically.
        </p>
      ) : (
        <DeviceTable mockFlag={false} />
      )}
    </Card>
  );
}
