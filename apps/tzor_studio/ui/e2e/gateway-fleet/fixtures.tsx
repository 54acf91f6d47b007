// Fixture pages of the Gateway Fleet tool's pieces for the page tests: each takes its props as
// JSON (the one-component harness passes nothing else) and records every handler call, with its
// arguments, in window.__fleetCalls.
import { useState } from "react";
import { DeviceTableRow, type DeviceTableRowProps } from "../../src/tools/gateway-fleet/devices/DeviceTableRow";
import { StageDeviceCard, type StageDeviceCardProps } from "../../src/tools/gateway-fleet/devices/StageDeviceCard";
import { buildFleetDeviceRows, type FleetDeviceInput } from "../../src/tools/gateway-fleet/devices/fleet-rows";
import { WearerProfileEditor } from "../../src/tools/gateway-fleet/devices/WearerProfileEditor";
import { DebouncedTextInput } from "../../src/tools/gateway-fleet/devices/pieces";

declare global {
  interface Window {
    __fleetCalls?: unknown[][];
    // A marker send answers when the test settles it: "ok" or an error text.
    __fleetMarkerAnswer?: (outcome: string) => void;
  }
}

function record(name: string) {
  return (...args: unknown[]) => {
    window.__fleetCalls = [
      ...(window.__fleetCalls ?? []),
      [name, ...args.filter((a) => typeof a !== "object" || a === null || !("nativeEvent" in (a as object)))],
    ];
  };
}

function markerSend(name: string) {
  return (...args: unknown[]) => {
    record(name)(...args);
    return new Promise<void>((resolve, reject) => {
      window.__fleetMarkerAnswer = (outcome) => (outcome === "ok" ? resolve() : reject(new Error(outcome)));
    });
  };
}

export interface RowFixtureProps extends Partial<Omit<DeviceTableRowProps, "device">> {
  devices: FleetDeviceInput[];
  now: number;
  rowsPadTop?: number;
}

export function DeviceRowsFixture(props: RowFixtureProps) {
  const rows = buildFleetDeviceRows(props.devices, "Ethernet", props.now);
  return (
    <div style={{ paddingTop: props.rowsPadTop ?? 0 }}>
      <table className="w-full text-sm">
        <tbody>
          {rows.map((device) => (
            <DeviceTableRow
              key={device.deviceId}
              device={device}
              selected={props.selected ?? false}
              commandPending={props.commandPending ?? false}
              originalName={props.originalName}
              wearerName={props.wearerName}
              liveEcgState={props.liveEcgState ?? "off"}
              liveEcgRemainingSeconds={props.liveEcgRemainingSeconds}
              liveEcgUnavailableReason={props.liveEcgUnavailableReason}
              studyVerificationState={props.studyVerificationState ?? "required"}
              markerCode={props.markerCode}
              markerLabel={props.markerLabel}
              onToggleSelected={record("toggleSelected")}
              onFocusDevice={record("focusDevice")}
              onSendStart={record("sendStart")}
              onSendStop={record("sendStop")}
              onSendMarker={markerSend("sendMarker")}
              onSendShutdown={record("sendShutdown")}
              onSendTimeSet={record("sendTimeSet")}
              onToggleLiveEcg={record("toggleLiveEcg")}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}

export type CardFixtureProps = Omit<StageDeviceCardProps, "phaseAction" | "unassignAction"> & {
  phaseAction?: { label: string; disabled: boolean; detail?: string } | null;
  unassign?: boolean;
  recordingHandlers?: boolean;
};

export function StageCardFixture(props: CardFixtureProps) {
  const { phaseAction, unassign, recordingHandlers, ...rest } = props;
  const [name, setName] = useState(props.wearerName ?? "");
  return (
    <div style={{ width: 360, padding: 16 }}>
      <StageDeviceCard
        {...rest}
        wearerName={name}
        phaseAction={
          phaseAction
            ? { ...phaseAction, variant: "default", onClick: () => record("phaseAction")(props.deviceId) }
            : null
        }
        unassignAction={unassign ? { onClick: () => record("unassign")(props.deviceId) } : null}
        onMove={record("move")}
        onCaptureProfileImage={record("captureProfileImage")}
        onWearerProfileChange={(id, profile) => {
          record("wearerProfileChange")(id, profile);
          setName(profile.wearerName);
        }}
        onDragStart={record("dragStart")}
        onPointerDragStart={record("pointerDragStart")}
        {...(recordingHandlers
          ? { onSendStart: record("sendStart"), onSendStop: record("sendStop"), onSendMarker: markerSend("sendMarker") }
          : {})}
      />
      <button type="button" onClick={() => setName("Outside update")}>
        Rename from outside
      </button>
    </div>
  );
}

export function EditorsFixture({ deviceId }: { deviceId: number }) {
  const [name, setName] = useState("Ann");
  const [picture, setPicture] = useState("");
  const [value, setValue] = useState("Core 7");
  return (
    <div style={{ width: 420, padding: 16 }} className="space-y-4">
      <WearerProfileEditor
        deviceId={deviceId}
        wearerName={name}
        profileImageDataUrl={picture}
        onNameChange={(id, n) => {
          record("nameChange")(id, n);
          setName(n);
        }}
        onImageChange={(id, url) => {
          record("imageChange")(id, url.slice(0, 23));
          setPicture(url);
        }}
      />
      <DebouncedTextInput
        value={value}
        ariaLabel="Alias"
        pending={false}
        onPersist={(v) => {
          record("persist")(v);
          setValue(v);
        }}
      />
    </div>
  );
}
