// The presenter's first or second widget: its type and, for the ECG widget, its source (one per
// widget) and the drawing options both widgets share; for the motion widget its scale.
import type { ReactNode } from "react";
import { WIDGET_LABELS, WIDGET_NOTES, WIDGET_TYPES, type WidgetType } from "../../../prefs/defaults";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Input } from "../../../ui/controls";

export interface PresenterWidgetSettingsProps {
  widgetIndex: 1 | 2;
  isSecond?: boolean;
}

const ECG_SOURCE_LABELS: [string, string][] = [
  ["reconstructed", "Reconstructed (RR + R-peak)"],
  ["raw", "Raw live ECG samples"],
  ["filtered", "Filtered live ECG (bandpass/notch)"],
  ["qrs_enhanced", "QRS-enhanced ECG (envelope + peaks)"],
  ["alt_raw", "Alt raw ECG samples"],
  ["alt_filtered", "Alt filtered ECG"],
  ["alt_qrs_enhanced", "Alt QRS-enhanced ECG"],
];

const SWEEP_CHOICES = [4, 6, 10, 15, 20, 30];

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-2 text-sm";

export function Range(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  disabled?: boolean;
  onChange: (v: number) => void;
}) {
  return (
    <label className="space-y-1 text-sm">
      <span className="flex justify-between font-medium">
        <span>{props.label}</span>
        <span>{props.shown}</span>
      </span>
      <input
        type="range"
        className="w-full"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
    </label>
  );
}

export function Check({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <label className="flex items-start gap-2 text-sm">
      <input
        type="checkbox"
        className="mt-1"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>
        <span className="font-medium">{label}</span>
        {hint && <span className="block text-xs text-muted-foreground">{hint}</span>}
      </span>
    </label>
  );
}

export function MotionScaleSetting() {
  const value = usePresenterPreferences((s) => s.presenterMotionGraphScaleMax);
  const set = usePresenterPreferences((s) => s.setPresenterMotionGraphScaleMax);
  return (
    <Range
      label="Motion scale"
      value={value}
      min={0.2}
      max={4}
      step={0.1}
      shown={`±${value.toFixed(1)} g`}
      onChange={set}
    />
  );
}

function EcgSettings({ widgetIndex }: { widgetIndex: 1 | 2 }) {
  const p = usePresenterPreferences((s) => s);
  const source = widgetIndex === 1 ? p.presenterFirstEcgSource : p.presenterSecondEcgSource;
  const setSource = widgetIndex === 1 ? p.setPresenterFirstEcgSource : p.setPresenterSecondEcgSource;
  const sweep = p.presenterEcgSweepSec;
  const auto = p.presenterEcgAutoScale;
  const locked = p.presenterEcgLockRenderClock;
  return (
    <div className="space-y-3">
      <label className="space-y-1 text-sm">
        <span className="font-medium">ECG data source</span>
        <select className={selectClass} value={source} onChange={(e) => setSource(e.target.value)}>
          {ECG_SOURCE_LABELS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div className="space-y-1 text-sm">
        <span className="flex justify-between font-medium">
          <span>ECG time scale</span>
          <span>{`${sweep.toFixed(1)} s`}</span>
        </span>
        <select
          className={selectClass}
          aria-label="ECG time scale"
          value={SWEEP_CHOICES.includes(sweep) ? String(sweep) : ""}
          onChange={(e) => p.setPresenterEcgSweepSec(Number(e.target.value))}
        >
          {!SWEEP_CHOICES.includes(sweep) && <option value="">{`${sweep.toFixed(1)} seconds`}</option>}
          {SWEEP_CHOICES.map((s) => (
            <option key={s} value={String(s)}>{`${s} seconds`}</option>
          ))}
        </select>
        <input
          type="range"
          className="w-full"
          aria-label="ECG time scale slider"
          min={4}
          max={30}
          step={0.5}
          value={sweep}
          onChange={(e) => p.setPresenterEcgSweepSec(Number(e.target.value))}
        />
      </div>
      <Range
        label="ECG smoothing"
        value={p.presenterEcgSmoothing}
        min={1}
        max={24}
        step={1}
        shown={String(p.presenterEcgSmoothing)}
        onChange={p.setPresenterEcgSmoothing}
      />
      <Range
        label="ECG gain"
        value={p.presenterEcgAmplitude}
        min={0.5}
        max={2.5}
        step={0.05}
        shown={`${p.presenterEcgAmplitude.toFixed(2)}x`}
        onChange={p.setPresenterEcgAmplitude}
      />
      <Range
        label="ECG line width"
        value={p.presenterEcgLineWidth}
        min={1}
        max={4}
        step={0.1}
        shown={`${p.presenterEcgLineWidth.toFixed(1)} px`}
        onChange={p.setPresenterEcgLineWidth}
      />
      <Range
        label="ECG lead gap"
        value={p.presenterEcgLeadGapMs}
        min={0}
        max={2500}
        step={25}
        shown={`${p.presenterEcgLeadGapMs} ms`}
        onChange={p.setPresenterEcgLeadGapMs}
      />
      <Check
        label="ECG auto scale"
        hint="Automatically follows baseline and amplitude drift in the ECG widget."
        checked={auto}
        onChange={p.setPresenterEcgAutoScale}
      />
      <Check
        label="Lock ECG render clock"
        hint="Keeps ECG sweep speed fixed to reduce long-run jumps when data cadence changes."
        checked={locked}
        onChange={p.setPresenterEcgLockRenderClock}
      />
      <Range
        label="Locked ECG BPM"
        value={p.presenterEcgLockedBpm}
        min={30}
        max={180}
        step={1}
        shown={`${p.presenterEcgLockedBpm} bpm`}
        disabled={!locked}
        onChange={p.setPresenterEcgLockedBpm}
      />
      <Check
        label="Show ECG debug readout"
        hint="Shows source-specific timing and scale diagnostics in the ECG widget for troubleshooting."
        checked={p.presenterEcgShowDebug}
        onChange={p.setPresenterEcgShowDebug}
      />
      <Range
        label="Auto scale padding"
        value={p.presenterEcgAutoScalePaddingPct}
        min={0}
        max={100}
        step={1}
        shown={`${p.presenterEcgAutoScalePaddingPct}%`}
        disabled={!auto}
        onChange={p.setPresenterEcgAutoScalePaddingPct}
      />
      <Range
        label="Scale follow speed"
        value={p.presenterEcgScaleFollow}
        min={0.05}
        max={1}
        step={0.01}
        shown={p.presenterEcgScaleFollow.toFixed(2)}
        disabled={!auto}
        onChange={p.setPresenterEcgScaleFollow}
      />
      <div className="grid gap-3 md:grid-cols-2">
        {(
          [
            ["Manual scale min", p.presenterEcgScaleMin, p.setPresenterEcgScaleMin],
            ["Manual scale max", p.presenterEcgScaleMax, p.setPresenterEcgScaleMax],
          ] as const
        ).map(([label, value, set]) => (
          <label key={label} className="space-y-1 text-sm">
            <span className="font-medium">{label}</span>
            <Input
              type="number"
              step={0.05}
              disabled={auto}
              value={value.toFixed(2)}
              onChange={(e) => set(e.target.value.trim() === "" ? 0 : Number(e.target.value))}
            />
          </label>
        ))}
      </div>
    </div>
  );
}

export function PresenterWidgetSettings({ widgetIndex, isSecond = false }: PresenterWidgetSettingsProps) {
  const type = usePresenterPreferences((s) =>
    widgetIndex === 1 ? s.presenterFirstWidgetType : s.presenterSecondWidgetType,
  ) as WidgetType;
  const setType = usePresenterPreferences((s) =>
    widgetIndex === 1 ? s.setPresenterFirstWidgetType : s.setPresenterSecondWidgetType,
  );
  const hint: ReactNode = WIDGET_NOTES[type];
  return (
    <div
      className={isSecond ? "space-y-3 border-t border-border pt-3" : "space-y-3"}
      data-testid={`presenter-widget-${widgetIndex}`}
      role="group"
      aria-label={`Widget ${widgetIndex}`}
    >
      <label className="space-y-1 text-sm">
        <span className="font-medium">Widget type</span>
        <select className={selectClass} value={type} onChange={(e) => setType(e.target.value)}>
          {WIDGET_TYPES.map((t) => (
            <option key={t} value={t}>
              {WIDGET_LABELS[t]}
            </option>
          ))}
        </select>
      </label>
      {type === "motion" && <MotionScaleSetting />}
      {type === "ecg" && <EcgSettings widgetIndex={widgetIndex} />}
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
      {type === "none" && (
        <div className="rounded-xl border border-dashed border-border p-3 text-sm text-muted-foreground">
          No widget selected.
        </div>
      )}
    </div>
  );
}
