// The Show Setup section's settings cards: the local show network, the battery soak-test plan and
// the external input sources, the last two logged as session events.
import { StudioApi } from "../../../api/studio-api";
import { useStudyPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { useFleet, useFleetRuntime, useFleetUi } from "../frame/context";
import { Card } from "../lib/ui";
import {
  batteryTestEvent,
  EXTERNAL_INPUTS,
  inputCheckEvent,
  logSetupEvent,
  type ExternalInputKind,
} from "./setup-events";
import type { SessionEventInput } from "../../../api/studio-api";

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-3";

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      {children}
    </label>
  );
}

function useSetupLogger() {
  const runtime = useFleetRuntime();
  return (event: SessionEventInput) =>
    logSetupEvent(event, {
      record: (e) => StudioApi.recordSessionEvent(e),
      reload: () => runtime.reloadSessionEvents(),
      setNote: (text) => runtime.ui.setState({ setupNote: text }),
    });
}

export function LocalNetworkCard() {
  const { snapshot } = useFleet();
  const config = useStudyPreferences((s) => s.localNetworkConfig);
  const set = useStudyPreferences((s) => s.setLocalNetworkConfig);
  const text = (label: string, key: "privateNetworkName" | "iPadSourceName" | "apiBind" | "markerEndpointPath") => (
    <Field label={label}>
      <Input aria-label={label} value={config[key]} onChange={(e) => set({ [key]: e.target.value })} />
    </Field>
  );
  return (
    <Card
      title="Local Network"
      description="Network and external-source settings used by Studio and show devices."
      aria-label="Local Network"
    >
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={config.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        Use local show network
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        {text("Network name", "privateNetworkName")}
        {text("iPad source", "iPadSourceName")}
        {text("Saved API bind (next restart)", "apiBind")}
        {text("Marker path", "markerEndpointPath")}
      </div>
      <p className="text-xs text-muted-foreground">
        {`Current runtime API bind: ${snapshot?.api_bind ?? "Runtime snapshot not loaded yet"}. Saved binds apply after restarting Studio/runtime with `}
        <code>{`TZOR_API_BIND=${config.apiBind}`}</code>
      </p>
    </Card>
  );
}

const BATTERY_TRANSPORTS: [string, string][] = [
  ["wifi", "Wi-Fi / ESP-NOW"],
  ["ethernet", "Ethernet / ESP-NOW"],
  ["ble", "BLE"],
  ["mock", "Mock rehearsal"],
];

export function BatteryTestCard() {
  const config = useStudyPreferences((s) => s.batteryTestConfig);
  const set = useStudyPreferences((s) => s.setBatteryTestConfig);
  const log = useSetupLogger();
  const count = (label: string, key: "durationMinutes" | "sendIntervalMs" | "expectedDeviceCount", min: number) => (
    <Field label={label}>
      <Input
        aria-label={label}
        type="number"
        min={min}
        value={config[key]}
        onChange={(e) => set({ [key]: Number(e.target.value) })}
      />
    </Field>
  );
  return (
    <Card
      title="Battery Test"
      description="Reusable soak-test plan for continuous sending and transport comparisons."
      aria-label="Battery Test"
    >
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={config.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        Battery test mode
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        <Field label="Label">
          <Input aria-label="Label" value={config.label} onChange={(e) => set({ label: e.target.value })} />
        </Field>
        <Field label="Transport">
          <select
            className={selectClass}
            aria-label="Transport"
            value={config.transport}
            onChange={(e) => set({ transport: e.target.value })}
          >
            {BATTERY_TRANSPORTS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        {count("Duration minutes", "durationMinutes", 1)}
        {count("Send interval ms", "sendIntervalMs", 10)}
        {count("Expected devices", "expectedDeviceCount", 1)}
      </div>
      <Button variant="outline" onClick={() => void log(batteryTestEvent(config, Date.now()))}>
        Log test start
      </Button>
    </Card>
  );
}

export function ExternalInputsCard() {
  const { sessionEvents } = useFleet();
  const config = useStudyPreferences((s) => s.externalInputConfig);
  const set = useStudyPreferences((s) => s.setExternalInputConfig);
  const note = useFleetUi((s) => s.setupNote);
  const log = useSetupLogger();
  const check = (kind: ExternalInputKind) => void log(inputCheckEvent(kind, config, Date.now()));
  return (
    <Card
      title="External Inputs"
      description="Audience, speech, and button sources share the same session-event export path."
      aria-label="External Inputs"
    >
      <div className="grid gap-3 md:grid-cols-3">
        {EXTERNAL_INPUTS.map((input) => (
          <fieldset key={input.kind} aria-label={input.title} className="space-y-2 rounded-xl border border-border p-3">
            <legend className="px-1 text-sm font-semibold">{input.title}</legend>
            <label className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={Boolean(config[input.enabledKey])}
                onChange={(e) => set({ [input.enabledKey]: e.target.checked })}
              />
              Enabled
            </label>
            <Input
              aria-label={`${input.title} source name`}
              value={String(config[input.sourceKey])}
              onChange={(e) => set({ [input.sourceKey]: e.target.value })}
            />
            <Button size="sm" variant="outline" onClick={() => check(input.kind)}>
              Check
            </Button>
          </fieldset>
        ))}
      </div>
      <p className="text-sm" data-testid="setup-note">
        {note ?? `${sessionEvents.length} session events recorded for the current operator workflow.`}
      </p>
    </Card>
  );
}
