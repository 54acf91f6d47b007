// Phase timings, the two boundary lines and the anticipation motion of the presenter's phase mode.
import { useEffect, useState } from "react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Card, Input } from "../../../ui/controls";
import { PHASE_DEFAULTS, phaseSecondsInput } from "./board";

type SecondsKey =
  | "presenterPhaseAcclimationDurationSec"
  | "presenterPhaseStartBufferDurationSec"
  | "presenterPhaseMainDurationSec"
  | "presenterPhaseEndBufferDurationSec"
  | "presenterPhaseCooldownDurationSec";

const FIELDS: [SecondsKey, string, number][] = [
  ["presenterPhaseAcclimationDurationSec", "Acclimation (s)", 300],
  ["presenterPhaseStartBufferDurationSec", "Start Buffer (s)", 300],
  ["presenterPhaseMainDurationSec", "Main (s)", 3600],
  ["presenterPhaseEndBufferDurationSec", "End Buffer (s)", 300],
  ["presenterPhaseCooldownDurationSec", "Cooldown (s)", 300],
];

// The field keeps what the operator types; it is written, brought into range, when it loses focus.
function SecondsField({
  label,
  value,
  max,
  onCommit,
}: {
  label: string;
  value: number;
  max: number;
  onCommit: (v: number) => void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const v = phaseSecondsInput(text, max);
    setText(String(v));
    onCommit(v);
  };
  return (
    <label className="space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input
        type="number"
        min={1}
        max={max}
        aria-label={label}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
      />
    </label>
  );
}

export function PhaseSettingsSection() {
  const p = usePresenterPreferences((s) => s);
  const line1 = p.presenterPhaseAcclimationBoundaryPct;
  const line2 = p.presenterPhaseCooldownBoundaryPct;
  const setters: Record<SecondsKey, (v: number) => void> = {
    presenterPhaseAcclimationDurationSec: p.setPresenterPhaseAcclimationDurationSec,
    presenterPhaseStartBufferDurationSec: p.setPresenterPhaseStartBufferDurationSec,
    presenterPhaseMainDurationSec: p.setPresenterPhaseMainDurationSec,
    presenterPhaseEndBufferDurationSec: p.setPresenterPhaseEndBufferDurationSec,
    presenterPhaseCooldownDurationSec: p.setPresenterPhaseCooldownDurationSec,
  };
  const reset = () => {
    p.setPresenterPhaseAcclimationDurationSec(PHASE_DEFAULTS.acclimation);
    p.setPresenterPhaseStartBufferDurationSec(PHASE_DEFAULTS.startBuffer);
    p.setPresenterPhaseMainDurationSec(PHASE_DEFAULTS.main);
    p.setPresenterPhaseEndBufferDurationSec(PHASE_DEFAULTS.endBuffer);
    p.setPresenterPhaseCooldownDurationSec(PHASE_DEFAULTS.cooldown);
    p.setPresenterPhaseAcclimationBoundaryPct(PHASE_DEFAULTS.acclimationBoundaryPct);
    p.setPresenterPhaseCooldownBoundaryPct(PHASE_DEFAULTS.cooldownBoundaryPct);
    p.setPresenterPhaseAcclimationMotionMode(PHASE_DEFAULTS.motionMode);
  };
  return (
    <Card
      title="Phase Settings"
      description="Configure all phase timings, motion settings, and boundaries in one place."
    >
      <div className="grid gap-3 md:grid-cols-5">
        {FIELDS.map(([key, label, max]) => (
          <SecondsField key={key} label={label} max={max} value={p[key]} onCommit={setters[key]} />
        ))}
      </div>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Line 1 (Acclimation boundary)</span>
        <input
          type="range"
          className="w-full"
          aria-label="Line 1 (Acclimation boundary)"
          min={8}
          max={60}
          step={1}
          value={line1}
          onChange={(e) => p.setPresenterPhaseAcclimationBoundaryPct(Number(e.target.value))}
        />
        <span className="text-xs text-muted-foreground">{line1}%</span>
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Line 2 (Cooldown boundary)</span>
        <input
          type="range"
          className="w-full"
          aria-label="Line 2 (Cooldown boundary)"
          min={line1 + 10}
          max={92}
          step={1}
          value={line2}
          onChange={(e) => p.setPresenterPhaseCooldownBoundaryPct(Number(e.target.value))}
        />
        <span className="text-xs text-muted-foreground">{line2}%</span>
      </label>
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Acclimation Motion Mode</span>
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-3"
          aria-label="Acclimation Motion Mode"
          value={p.presenterPhaseAcclimationMotionMode}
          onChange={(e) => p.setPresenterPhaseAcclimationMotionMode(e.target.value)}
        >
          <option value="left_to_right_hold">Start left, move right, then hold and scroll back</option>
          <option value="right_edge_hold">Start at line 1 and scroll back immediately</option>
        </select>
      </label>
      <Button variant="outline" onClick={reset}>
        Reset to Defaults
      </Button>
    </Card>
  );
}
