// The Show Setup section's profile card: stage presets for one or two physical sets, applied as a
// whole (the transport switch included).
import { snapshotDevices, snapshotGateways } from "../../../live/control-state";
import { useFirmwarePreferences, useStudyPreferences } from "../../../prefs/slices/hooks";
import type { PresenterScreenMode, ShowProfile, ShowTransport } from "../../../prefs/records";
import { Button, Input } from "../../../ui/controls";
import { useFleet, useFleetRuntime } from "../frame/context";
import { activeGatewayIds } from "../gateway/gateway";
import { Card } from "../lib/ui";
import { GatewayControlCard, InfrastructureSummaryCard } from "../gateway/GatewayControlCards";
import { BatteryTestCard, ExternalInputsCard, LocalNetworkCard } from "./SetupCards";

const TRANSPORTS: [ShowTransport, string][] = [
  ["wifi", "Wi-Fi"],
  ["ethernet", "Ethernet"],
  ["mock", "Rehearsal"],
];
const SCREENS: [PresenterScreenMode, string][] = [
  ["single", "Single presenter"],
  ["duplicate", "Duplicate overview"],
  ["overview_focus", "Overview + focus"],
];

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-3";

function OrchestratorCard() {
  const { snapshot, mock } = useFleet();
  const enabled = useFirmwarePreferences((s) => s.gatewayAutoOrchestratorEnabled);
  const mode = useFirmwarePreferences((s) => s.gatewayAutoOrchestratorMode);
  const max = useFirmwarePreferences((s) => s.gatewayAutoOrchestratorMaxDevicesPerGateway);
  const setEnabled = useFirmwarePreferences((s) => s.setGatewayAutoOrchestratorEnabled);
  const setMode = useFirmwarePreferences((s) => s.setGatewayAutoOrchestratorMode);
  const setMax = useFirmwarePreferences((s) => s.setGatewayAutoOrchestratorMaxDevicesPerGateway);
  return (
    <Card
      title="Gateway Auto-Orchestrator"
      description="Auto-assign devices across available gateways and keep USB selected-device routing synced."
    >
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
        Enable automatic gateway orchestration
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        <label className="space-y-1 text-sm">
          <span className="font-medium">Strategy</span>
          <select className={selectClass} aria-label="Strategy" value={mode} onChange={(e) => setMode(e.target.value)}>
            <option value="balanced">Balanced (capacity aware)</option>
            <option value="gateway_last_seen">Prefer last-seen gateway</option>
          </select>
        </label>
        <label className="space-y-1 text-sm">
          <span className="font-medium">Target devices / gateway</span>
          <Input
            aria-label="Target devices / gateway"
            type="number"
            min={1}
            max={32}
            value={max}
            onChange={(e) => setMax(Number(e.target.value))}
          />
        </label>
      </div>
      <p className="text-sm">
        {`Active gateways: ${activeGatewayIds(snapshotGateways(snapshot)).length}. Connected devices: ${snapshotDevices(snapshot).length}. Current transport: ${mock ? "Mock" : "Ethernet"}.`}
      </p>
    </Card>
  );
}

export function ShowSetupSection() {
  return (
    <>
      <div className="grid gap-4 xl:grid-cols-2">
        <ShowProfilesCard />
        <LocalNetworkCard />
      </div>
      <div className="grid gap-4 xl:grid-cols-2">
        <BatteryTestCard />
        <ExternalInputsCard />
      </div>
      <OrchestratorCard />
      <GatewayControlCard />
      <InfrastructureSummaryCard />
    </>
  );
}

function ShowProfilesCard() {
  const runtime = useFleetRuntime();
  const profiles = useStudyPreferences((s) => s.showProfiles);
  const activeId = useStudyPreferences((s) => s.activeShowProfileId);
  const setActive = useStudyPreferences((s) => s.setActiveShowProfileId);
  const update = useStudyPreferences((s) => s.updateShowProfile);
  const add = useStudyPreferences((s) => s.addShowProfile);
  const remove = useStudyPreferences((s) => s.removeShowProfile);
  const active: ShowProfile | null = profiles.find((p) => p.id === activeId) ?? null;
  const edit = (patch: Partial<ShowProfile>) => active && update(active.id, patch);
  const text = (label: string, value: string, key: keyof ShowProfile) => (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input
        aria-label={label}
        value={value}
        onChange={(e) => edit({ [key]: e.target.value } as Partial<ShowProfile>)}
      />
    </label>
  );
  const count = (label: string, value: number, key: keyof ShowProfile) => (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input
        aria-label={label}
        type="number"
        min={1}
        value={value}
        onChange={(e) => edit({ [key]: Number(e.target.value) } as Partial<ShowProfile>)}
      />
    </label>
  );
  return (
    <Card
      title="Show Setup"
      description="Profiles keep stage presets adjustable for one or two physical sets."
      aria-label="Show Setup"
    >
      <div className="flex flex-wrap items-end gap-2">
        <select
          className={`${selectClass} max-w-xs`}
          aria-label="Show profile"
          value={activeId}
          onChange={(e) => setActive(e.target.value)}
        >
          {profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <Button variant="outline" onClick={() => add()}>
          Add
        </Button>
        <Button disabled={!active} onClick={() => void runtime.applyShowProfile(active)}>
          Apply
        </Button>
        <Button variant="outline" onClick={() => runtime.ui.setState({ timeDialog: { kind: "gateway" } })}>
          Set Time
        </Button>
      </div>
      {active && (
        <div className="grid gap-3 md:grid-cols-2">
          {text("Name", active.name, "name")}
          {count("Gateway ID", active.gatewayId, "gatewayId")}
          <label className="space-y-1 text-sm">
            <span className="font-medium">Transport</span>
            <select
              className={selectClass}
              aria-label="Transport"
              value={active.transport}
              onChange={(e) => edit({ transport: e.target.value as ShowTransport })}
            >
              {TRANSPORTS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className="space-y-1 text-sm">
            <span className="font-medium">Screen mode</span>
            <select
              className={selectClass}
              aria-label="Screen mode"
              value={active.presenterScreenMode}
              onChange={(e) => edit({ presenterScreenMode: e.target.value as PresenterScreenMode })}
            >
              {SCREENS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          {count("Visible rows", active.visibleRows, "visibleRows")}
          {count("Expected devices", active.expectedDeviceCount, "expectedDeviceCount")}
          {text("Saved API bind (next restart)", active.apiBind, "apiBind")}
          {text("UDP bind", active.udpBind, "udpBind")}
          {text("Notes", active.notes, "notes")}
          <div className="flex items-end">
            <Button variant="outline" disabled={profiles.length <= 1} onClick={() => remove(active.id)}>
              Remove profile
            </Button>
          </div>
        </div>
      )}
    </Card>
  );
}
