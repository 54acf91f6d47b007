// The Show Setup section's profile card: stage presets for one or two physical sets, applied as a
// whole (the transport switch included).
import { useStudyPreferences } from "../../../prefs/slices/hooks";
import type { PresenterScreenMode, ShowProfile, ShowTransport } from "../../../prefs/records";
import { Button, Input } from "../../../ui/controls";
import { useFleet, useFleetUi } from "../frame/context";
import { Card } from "../lib/ui";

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

export function ShowSetupSection() {
  const { runtime, sessionEvents } = useFleet();
  const profiles = useStudyPreferences((s) => s.showProfiles);
  const activeId = useStudyPreferences((s) => s.activeShowProfileId);
  const setActive = useStudyPreferences((s) => s.setActiveShowProfileId);
  const update = useStudyPreferences((s) => s.updateShowProfile);
  const add = useStudyPreferences((s) => s.addShowProfile);
  const remove = useStudyPreferences((s) => s.removeShowProfile);
  const note = useFleetUi((s) => s.setupNote);
  const active: ShowProfile | null = profiles.find((p) => p.id === activeId) ?? null;
  const edit = (patch: Partial<ShowProfile>) => active && update(active.id, patch);
  const text = (label: string, value: string, key: keyof ShowProfile) => (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input aria-label={label} value={value} onChange={(e) => edit({ [key]: e.target.value } as Partial<ShowProfile>)} />
    </label>
  );
  const count = (label: string, value: number, key: keyof ShowProfile) => (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input aria-label={label} type="number" min={1} value={value} onChange={(e) => edit({ [key]: Number(e.target.value) } as Partial<ShowProfile>)} />
    </label>
  );
  return (
    <Card title="Show Setup" description="Profiles keep stage presets adjustable for one or two physical sets.">
      <div className="flex flex-wrap items-end gap-2">
        <select className={`${selectClass} max-w-xs`} aria-label="Show profile" value={activeId} onChange={(e) => setActive(e.target.value)}>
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
            <select className={selectClass} aria-label="Transport" value={active.transport} onChange={(e) => edit({ transport: e.target.value as ShowTransport })}>
              {TRANSPORTS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className="space-y-1 text-sm">
            <span className="font-medium">Screen mode</span>
            <select className={selectClass} aria-label="Screen mode" value={active.presenterScreenMode} onChange={(e) => edit({ presenterScreenMode: e.target.value as PresenterScreenMode })}>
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
      <p className="text-sm" data-testid="setup-note">
        {note ?? `${sessionEvents.length} session events recorded for the current operator workflow.`}
      </p>
    </Card>
  );
}
