// How the presenter window lays out participants: the number of cards or rows, or in the
// three-phase mode the stage names, the two graph boundaries and the phase durations that set the
// graph speed. Every value goes to its preference at once; the setters bring it into range.
import type { ReactNode } from "react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";

export interface PresenterPhaseSettingsProps {
  minimal?: boolean;
  onClearAllStaged?: () => void;
}

const MOTION_MODES: [string, string][] = [
  ["left_to_right_hold", "Start left, move right, then hold and scroll back"],
  ["right_edge_hold", "Start at line 1 and scroll back immediately"],
];

// An empty field hands on 0, which the setter clamps.
const entered = (text: string) => (text.trim() === "" ? 0 : Number(text));

function NumberField({
  label,
  value,
  min,
  max,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
}) {
  return (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input
        type="number"
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(entered(e.target.value))}
      />
    </label>
  );
}

function Slider({
  label,
  name,
  value,
  min,
  max,
  shown,
  onChange,
}: {
  label: string;
  name: string;
  value: number;
  min: number;
  max: number;
  shown: string;
  onChange: (v: number) => void;
}) {
  return (
    <label className="space-y-1 text-sm">
      <span className="flex justify-between font-medium">
        <span>{label}</span>
        <span>{shown}</span>
      </span>
      <input
        type="range"
        className="w-full"
        aria-label={name}
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </label>
  );
}

export function PresenterPhaseSettings({ minimal = false, onClearAllStaged }: PresenterPhaseSettingsProps) {
  const p = usePresenterPreferences((s) => s);
  const phased = p.presenterPhaseModeEnabled;
  const staged = Object.keys(p.presenterPhaseAssignments ?? {}).length > 0;
  const line1 = p.presenterPhaseAcclimationBoundaryPct;
  const note = (text: ReactNode) => <p className="text-xs text-muted-foreground">{text}</p>;

  if (!phased) {
    return (
      <div className="space-y-3" data-testid="presenter-phase-settings">
        <NumberField
          label={minimal ? "Visible presenter rows" : "Visible device cards"}
          value={p.presenterDeviceLimit}
          min={1}
          max={64}
          onChange={p.setPresenterDeviceLimit}
        />
        {minimal &&
          note(
            "Simple mode shows the configured row count. Three-Phase mode always renders exactly three live slots and uses Unassigned + Preparation queues on this Control tab.",
          )}
      </div>
    );
  }

  return (
    <div className="space-y-3" data-testid="presenter-phase-settings">
      {minimal ? (
        note(
          "Phased presenter mode is fixed to three live participants: cooldown on top, active in the larger middle slot, and anticipation on the bottom.",
        )
      ) : (
        <p className="text-sm">
          <span className="font-semibold">Fixed phased presenter stack:</span>
          {
            " three live slots are always shown as cooldown / active / anticipation with a 25% / 50% / 25% height split. Preparation and unassigned devices stay on the Control tab."
          }
        </p>
      )}
      <div className="grid gap-3 md:grid-cols-3">
        {(
          [
            [p.presenterPhaseAcclimationLabel, p.setPresenterPhaseAcclimationLabel],
            [p.presenterPhaseMainLabel, p.setPresenterPhaseMainLabel],
            [p.presenterPhaseCooldownLabel, p.setPresenterPhaseCooldownLabel],
          ] as const
        ).map(([value, set], i) => (
          <label key={i} className="space-y-1 text-sm">
            <span className="font-medium">{value}</span>
            <Input aria-label={value} value={value} onChange={(e) => set(e.target.value)} />
          </label>
        ))}
      </div>
      <label className="space-y-1 text-sm">
        <span className="font-medium">Acclimation graph movement</span>
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-2 text-sm"
          value={p.presenterPhaseAcclimationMotionMode}
          onChange={(e) => p.setPresenterPhaseAcclimationMotionMode(e.target.value)}
        >
          {MOTION_MODES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        <Slider
          label="Line 1"
          name="Acclimation boundary"
          value={line1}
          min={8}
          max={60}
          shown={`${line1}%`}
          onChange={p.setPresenterPhaseAcclimationBoundaryPct}
        />
        <Slider
          label="Line 2"
          name="Cooldown boundary"
          value={p.presenterPhaseCooldownBoundaryPct}
          min={line1 + 10}
          max={92}
          shown={`${p.presenterPhaseCooldownBoundaryPct}%`}
          onChange={p.setPresenterPhaseCooldownBoundaryPct}
        />
      </div>
      <div className="grid gap-3 md:grid-cols-5">
        <NumberField
          label="Acclimation seconds"
          value={p.presenterPhaseAcclimationDurationSec}
          min={1}
          max={600}
          onChange={p.setPresenterPhaseAcclimationDurationSec}
        />
        <NumberField
          label="Start buffer seconds"
          value={p.presenterPhaseStartBufferDurationSec}
          min={1}
          max={600}
          onChange={p.setPresenterPhaseStartBufferDurationSec}
        />
        <NumberField
          label="Main seconds"
          value={p.presenterPhaseMainDurationSec}
          min={1}
          max={3600}
          onChange={p.setPresenterPhaseMainDurationSec}
        />
        <NumberField
          label="End buffer seconds"
          value={p.presenterPhaseEndBufferDurationSec}
          min={1}
          max={600}
          onChange={p.setPresenterPhaseEndBufferDurationSec}
        />
        <NumberField
          label="Cooldown seconds"
          value={p.presenterPhaseCooldownDurationSec}
          min={1}
          max={600}
          onChange={p.setPresenterPhaseCooldownDurationSec}
        />
      </div>
      {note("These values only change graph-line speed; phase and buffer borders stay fixed.")}
      {minimal && onClearAllStaged && (
        <Button variant="outline" disabled={!staged} onClick={onClearAllStaged}>
          Clear all staged participants
        </Button>
      )}
    </div>
  );
}
