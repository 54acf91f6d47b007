// A fixture page of the study screens (bar, participant board, Study Info panel) for the page
// tests, with a single-device study sender like the tool's: in "mock" the rehearsal gateway
// answers in the page, in "ethernet" every command goes to send_gateway_command as a GWCORE1 line
// with the study wait, the device expected and the gateway pinned. Its device list follows each
// rehearsal device's recording state; the page log shows below.
import { useEffect, useState } from "react";
import { StudioApi } from "../../src/api/studio-api";
import { useStudio } from "../../src/store/studio-store";
import { composeCoreCommandLine, coreCommandWaitTimeout } from "../../src/tools/gateway-fleet/command-lines/lines";
import { rehearsalCoreStatuses } from "../../src/tools/gateway-fleet/command-lines/rehearsal";
import { parseCoreCommandStatuses } from "../../src/tools/gateway-fleet/command-lines/statuses";
import { ParticipantBoard } from "../../src/tools/gateway-fleet/participants/ParticipantBoard";
import { rehearsalStudyDevices } from "../../src/tools/gateway-fleet/study/device-model";
import type { StudySend } from "../../src/tools/gateway-fleet/study/protocol";
import type { StudyDevice } from "../../src/tools/gateway-fleet/study/send";
import { StudyInfoAutoSendBar } from "../../src/tools/gateway-fleet/study/StudyInfoAutoSendBar";
import { StudyInfoPanel } from "../../src/tools/gateway-fleet/study/StudyInfoPanel";
import { studyOperationStore, useScopeReadiness } from "../../src/tools/gateway-fleet/study/stores";

declare global {
  interface Window {
    __studySent?: string[];
    __startVerified?: number[][];
  }
}

function sender(mode: "mock" | "ethernet"): StudySend {
  return async ({ deviceId, commandText }) => {
    window.__studySent = [...(window.__studySent ?? []), `${deviceId}:${commandText}`];
    if (mode === "mock") return rehearsalCoreStatuses({ commandText, deviceIds: [deviceId], nowMs: Date.now() });
    const line = composeCoreCommandLine({ commandText, targetMode: "single", targetDeviceId: deviceId });
    const answer = await StudioApi.sendGatewayCommand(line, {
      waitTimeoutMs: coreCommandWaitTimeout("study"),
      expectedDeviceIds: [deviceId],
      gatewayIpv4: "192.168.7.1",
    });
    return parseCoreCommandStatuses(answer.statuses);
  };
}

export interface StudyFixtureProps {
  mode: "mock" | "ethernet";
  scope: string;
  show: ("bar" | "board" | "panel")[];
  devices: {
    deviceId: number;
    alias: string;
    wearerName?: string;
    connected?: boolean;
    sdHealthy?: boolean;
    timeTrustState?: string;
  }[];
  selectedDeviceIds?: number[];
  commandPending?: boolean;
}

export function StudyFixture(props: StudyFixtureProps) {
  const [, setTick] = useState(0);
  const [opened, setOpened] = useState(0);
  const logs = useStudio((s) => s.logs);
  const record = useScopeReadiness(props.scope);
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 500);
    return () => clearInterval(t);
  }, []);
  const send = sender(props.mode);
  const devices: StudyDevice[] = props.devices.map((d) => ({
    deviceId: d.deviceId,
    alias: d.alias,
    wearerName: d.wearerName ?? null,
    connected: d.connected ?? true,
    activityState: rehearsalStudyDevices.isRecording(d.deviceId) ? "Recording" : "Idle",
    sdHealthy: d.sdHealthy ?? true,
    timeTrustState: d.timeTrustState ?? "gateway_trusted",
  }));
  const selected = props.selectedDeviceIds ?? [];
  return (
    <div className="space-y-4 p-4">
      {props.show.includes("bar") && (
        <StudyInfoAutoSendBar
          gatewayScope={props.scope}
          devices={devices}
          selectedDeviceIds={selected}
          sendCommand={send}
          onOpenStudyInfo={() => setOpened((n) => n + 1)}
        />
      )}
      {props.show.includes("board") && (
        <ParticipantBoard gatewayScope={props.scope} devices={devices} sendCommand={send} />
      )}
      {props.show.includes("panel") && (
        <StudyInfoPanel
          gatewayScope={props.scope}
          devices={devices}
          selectedDeviceIds={selected}
          initialReadiness={record ?? null}
          commandPending={props.commandPending ?? false}
          sendCommand={send}
          onStartVerified={async (ids) => {
            window.__startVerified = [...(window.__startVerified ?? []), ids];
          }}
        />
      )}
      <div className="flex gap-2">
        <button type="button" onClick={() => studyOperationStore.getState().start(props.scope, [999], Date.now())}>
          Hold the scope
        </button>
        <button
          type="button"
          onClick={() => studyOperationStore.getState().finish(props.scope, "succeeded", "", false, Date.now())}
        >
          Release the scope
        </button>
        {[..."RS"].map((c) => (
          <button
            key={c}
            type="button"
            onClick={() =>
              void send({ deviceId: props.devices[0].deviceId, commandText: c, requireTerminalResult: true })
            }
          >
            {`Send ${c} to the first device`}
          </button>
        ))}
        <span data-testid="opened-study-info">{opened}</span>
      </div>
      <ol data-testid="page-log">
        {logs.map((l, i) => (
          <li key={i}>{`${l.level} ${l.message}`}</li>
        ))}
      </ol>
    </div>
  );
}
