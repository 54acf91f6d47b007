// The Presenter section of the Settings tab: the presenter window, its layout, widgets and graphs.
// Every control writes its preference at once; the presenter window reads them from the stored
// record. While the section is shown, auto scale keeps the top and bottom graph ranges fitted.
import { useEffect, type ReactNode } from "react";
import { OVERLAY_METRICS, WIDGET_LABELS, WIDGET_NOTES, WIDGET_TYPES, type WidgetType } from "../../../prefs/defaults";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { REHEARSAL_GATEWAY_IPV4 } from "../command-lines/rehearsal";
import { dataLaneText } from "../connection/addresses";
import { useFleet, useFleetRuntime, useFleetPresenter } from "../frame/context";
import { Badge, Card } from "../lib/ui";
import { PresenterPhaseSettings } from "../settings/PresenterPhaseSettings";
import { Check, MotionScaleSetting, PresenterWidgetSettings, Range } from "../settings/PresenterWidgetSettings";
import {
  autoScaleWrites,
  BOTTOM_GRAPH_METRICS,
  graphWindowText,
  orderedScaleWrites,
  TOP_GRAPH_METRICS,
} from "./auto-scale";

type Prefs = Parameters<Parameters<typeof usePresenterPreferences>[0]>[0];
type Setter = (value: unknown) => void;
const setterOf = (p: Prefs, key: string): Setter =>
  (p as unknown as Record<string, Setter>)[`set${key[0].toUpperCase()}${key.slice(1)}`];
const valueOf = <T,>(p: Prefs, key: string) => (p as unknown as Record<string, T>)[key];

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-2 text-sm disabled:opacity-50";

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="space-y-3 rounded-xl border border-border p-3" role="group" aria-label={title}>
      <div className="text-sm font-semibold">{title}</div>
      {children}
    </div>
  );
}

function Choice({
  label,
  value,
  options,
  disabled,
  onChange,
}: {
  label: string;
  value: string;
  options: readonly (readonly [string, string])[];
  disabled?: boolean;
  onChange: (v: string) => void;
}) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <select
        className={selectClass}
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      >
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function Count({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input
        type="number"
        aria-label={label}
        min={1}
        max={64}
        step={1}
        value={value}
        onChange={(e) => onChange(e.target.value.trim() === "" ? 1 : Number(e.target.value))}
      />
    </label>
  );
}

function WindowGroup() {
  const { runtime, mock, desktop, snapshot, live } = useFleet();
  const presenter = useFleetPresenter();
  const p = usePresenterPreferences((s) => s);
  const word = mock ? "Mock" : "Ethernet";
  return (
    <Group title="Window & Capacity">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <div className="text-sm font-medium">Presenter window</div>
          <p className="text-xs text-muted-foreground">
            {presenter.error
              ? `${word} mode · ${presenter.error}`
              : `${word} mode · Launch the dedicated presenter window with the current display settings.`}
          </p>
        </div>
        <div className="flex gap-1">
          <Badge variant={presenter.state === "opened" ? "default" : "outline"}>{presenter.state}</Badge>
          <Badge variant="outline">{presenter.fullscreen ? "fullscreen" : "windowed"}</Badge>
        </div>
      </div>
      <div className="flex flex-wrap gap-2">
        <Button disabled={!desktop || presenter.state === "opening"} onClick={() => void runtime.openPresenter()}>
          {presenter.state === "opening"
            ? "Opening..."
            : presenter.state === "opened"
              ? "Presenter Opened"
              : "Open Presenter Window"}
        </Button>
        <Button
          variant="outline"
          disabled={!desktop || presenter.switching}
          onClick={() => void runtime.togglePresenterFullscreen()}
        >
          {presenter.switching ? "Switching..." : presenter.fullscreen ? "Exit Fullscreen" : "Fullscreen"}
        </Button>
        {presenter.fullscreen && (
          <Button variant="ghost" disabled={!desktop} onClick={() => void runtime.exitPresenterFullscreen()}>
            Exit
          </Button>
        )}
      </div>
      <p className="text-xs text-muted-foreground">
        Presenter shortcuts: F11 toggles fullscreen. Esc exits fullscreen.
      </p>
      {/* The full phase form: the card count, or in the phase mode its stages and timings. */}
      <PresenterPhaseSettings />
      {mock && (
        <Count
          label="Mock device quantity"
          value={p.presenterMockDeviceCount}
          onChange={p.setPresenterMockDeviceCount}
        />
      )}
      <div className="text-sm">
        <div className="font-medium">Presenter source</div>
        <div>{live.model.sourceLabel}</div>
        <p className="text-xs text-muted-foreground">
          {mock
            ? `Mock Ethernet gateway streaming from ${REHEARSAL_GATEWAY_IPV4}`
            : dataLaneText(false, snapshot?.udp_bind)}
        </p>
      </div>
    </Group>
  );
}

function WearerGroup() {
  const p = usePresenterPreferences((s) => s);
  return (
    <Group title="Wearer Info & Container">
      <Check
        label="Hide diagnostics"
        hint="Switches the presenter to the minimal display-only mode and hides helper/status chrome."
        checked={p.presenterMinimalMode}
        onChange={p.setPresenterMinimalMode}
      />
      <Check
        label="Show labels while diagnostics are hidden"
        hint="Keeps wearer details and widget labels visible in display-only mode."
        checked={p.presenterMinimalShowLabels}
        onChange={p.setPresenterMinimalShowLabels}
      />
      <Check
        label="Show wearer container"
        hint="Displays the profile photo/name column in each presenter row."
        checked={p.presenterShowWearerInfo}
        onChange={p.setPresenterShowWearerInfo}
      />
      <Range
        label="Wearer info width"
        value={p.presenterWearerColumnWidthPx}
        min={64}
        max={220}
        step={1}
        shown={`${p.presenterWearerColumnWidthPx} px`}
        disabled={!p.presenterShowWearerInfo}
        onChange={p.setPresenterWearerColumnWidthPx}
      />
      <Range
        label="Row gap"
        value={p.presenterRowGapPx}
        min={2}
        max={24}
        step={1}
        shown={`${p.presenterRowGapPx} px`}
        onChange={p.setPresenterRowGapPx}
      />
      <Range
        label="Row shift animation"
        value={p.presenterRowTransitionMs}
        min={0}
        max={1200}
        step={20}
        shown={`${p.presenterRowTransitionMs} ms`}
        onChange={p.setPresenterRowTransitionMs}
      />
    </Group>
  );
}

const THIRD_ECG_SOURCES = [
  ["reconstructed", "Reconstructed (RR + R-peak)"],
  ["raw", "Raw live ECG samples"],
  ["filtered", "Filtered live ECG (bandpass/notch)"],
  ["qrs_enhanced", "QRS-enhanced ECG (envelope + peaks)"],
] as const;

const CORNERS = [
  ["topLeft", "Top-left", "Large numeric overlay anchored to the upper-left corner."],
  ["topRight", "Top-right", "Large numeric overlay anchored to the upper-right corner."],
  ["bottomLeft", "Bottom-left", "Large numeric overlay above the name pill."],
  ["bottomRight", "Bottom-right", "Large numeric overlay above the name pill."],
] as const;

function PictureOverlays() {
  const p = usePresenterPreferences((s) => s);
  const config = p.presenterPictureOverlayConfig as Record<string, { metric: string; enabled: boolean }>;
  return (
    <div
      className="space-y-3 rounded-xl border border-dashed border-border p-3"
      role="group"
      aria-label="Picture widget — overlay configuration"
    >
      <div className="text-sm font-semibold">Picture widget — overlay configuration</div>
      <p className="text-xs text-muted-foreground">
        Each of the four corners can show a live metric overlay on the wearer&apos;s profile photo. Disable any corner
        to hide it. Larger numbers and bold labels are designed to read at a glance across the room.
      </p>
      <Range
        label="Column width"
        value={p.presenterPictureColumnWidthPx}
        min={180}
        max={360}
        step={10}
        shown={`${p.presenterPictureColumnWidthPx} px`}
        onChange={p.setPresenterPictureColumnWidthPx}
      />
      <p className="text-xs text-muted-foreground">
        How much horizontal space the picture widget takes. Wider columns show a bigger photo; narrower columns leave
        more room for the graphs.
      </p>
      <div className="grid gap-3 md:grid-cols-2">
        {CORNERS.map(([id, label, hint]) => {
          const corner = config[id] ?? { metric: "none", enabled: false };
          return (
            <div key={id} className="space-y-2" role="group" aria-label={label}>
              <div className="text-sm font-medium">{label}</div>
              <p className="text-xs text-muted-foreground">{hint}</p>
              <Check
                label="Show"
                checked={corner.enabled}
                onChange={(enabled) => p.setPresenterPictureOverlayCorner(id, { enabled })}
              />
              <Choice
                label={`${label} metric`}
                value={corner.metric}
                options={OVERLAY_METRICS}
                disabled={!corner.enabled}
                onChange={(metric) => p.setPresenterPictureOverlayCorner(id, { metric })}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function ThirdWidget() {
  const p = usePresenterPreferences((s) => s);
  const type = p.presenterThirdWidgetType as WidgetType;
  const note = type === "none" ? null : WIDGET_NOTES[type];
  return (
    <div className="space-y-3" role="group" aria-label="Widget 3">
      <Choice
        label="Widget type"
        value={type}
        options={WIDGET_TYPES.map((t) => [t, WIDGET_LABELS[t]] as const)}
        onChange={p.setPresenterThirdWidgetType}
      />
      {type === "motion" && <MotionScaleSetting />}
      {type === "ecg" && (
        <>
          <Choice
            label="ECG data source"
            value={p.presenterThirdEcgSource}
            options={THIRD_ECG_SOURCES}
            onChange={p.setPresenterThirdEcgSource}
          />
          <p className="text-xs text-muted-foreground">
            Uses the shared ECG timing, filtering, scaling, and debug controls above.
          </p>
        </>
      )}
      {note && <p className="text-xs text-muted-foreground">{note}</p>}
      {type === "none" && (
        <div className="rounded-xl border border-dashed border-border p-3 text-sm text-muted-foreground">
          No widget selected.
        </div>
      )}
    </div>
  );
}

function WidgetsGroup() {
  const p = usePresenterPreferences((s) => s);
  return (
    <Group title="Widgets (left side in presenter)">
      <Check
        label="ECG bandpass filter"
        hint="High-pass + low-pass shaping for cleaner QRS morphology in live widgets."
        checked={p.presenterEcgBandpassEnabled}
        onChange={p.setPresenterEcgBandpassEnabled}
      />
      <Check
        label="Mains notch filter"
        hint="Suppresses power-line hum for demo and field setups."
        checked={p.presenterEcgNotchEnabled}
        onChange={p.setPresenterEcgNotchEnabled}
      />
      <Choice
        label="Notch frequency"
        value={String(p.presenterEcgNotchHz)}
        options={[
          ["50", "50 Hz (EU)"],
          ["60", "60 Hz (US)"],
        ]}
        disabled={!p.presenterEcgNotchEnabled}
        onChange={(v) => p.setPresenterEcgNotchHz(Number(v))}
      />
      <Choice
        label="Filter preset"
        value={p.presenterEcgFilterPreset}
        options={[
          ["soft", "Soft"],
          ["clinical", "Clinical-ish"],
          ["aggressive", "Aggressive"],
        ]}
        onChange={p.setPresenterEcgFilterPreset}
      />
      <Check
        label="Show QRS/R-peak overlay"
        hint="Displays beat markers and an energy envelope on filtered ECG modes."
        checked={p.presenterEcgQrsOverlayEnabled}
        onChange={p.setPresenterEcgQrsOverlayEnabled}
      />
      <div className="space-y-2">
        <div className="text-sm font-semibold">First widget</div>
        <PresenterWidgetSettings widgetIndex={1} />
      </div>
      {p.presenterFirstWidgetType === "presenter_picture" && <PictureOverlays />}
      <div className="space-y-2">
        <div className="text-sm font-semibold">Second widget</div>
        <PresenterWidgetSettings widgetIndex={2} isSecond />
      </div>
      <div className="space-y-2">
        <div className="text-sm font-semibold">Third widget</div>
        <ThirdWidget />
      </div>
    </Group>
  );
}

interface GraphBlock {
  title: string;
  show: [string, string];
  data: [string, string];
  prefix: string;
  metrics: [string, string][];
  lock: boolean;
  padding: string;
}

const GRAPHS: GraphBlock[] = [
  {
    title: "Top graph style",
    show: ["Show top graph", "presenterShowHrGraph"],
    data: ["Top graph data", "presenterPrimaryGraphMetric"],
    prefix: "presenterPrimaryGraph",
    metrics: TOP_GRAPH_METRICS,
    lock: true,
    padding: "Auto-scale top/bottom padding",
  },
  {
    title: "Bottom graph style",
    show: ["Show bottom graph", "presenterShowSecondaryGraph"],
    data: ["Bottom graph data", "presenterSecondaryGraphMetric"],
    prefix: "presenterSecondaryGraph",
    metrics: BOTTOM_GRAPH_METRICS,
    lock: true,
    padding: "Auto-scale top/bottom padding",
  },
  {
    title: "ECG trend style",
    show: ["Show ECG trend", "presenterShowEcgTrendGraph"],
    data: ["ECG trend source", "presenterEcgTrendMetric"],
    prefix: "presenterEcgTrend",
    metrics: TOP_GRAPH_METRICS,
    lock: false,
    padding: "Auto-scale padding",
  },
];

function GraphStyle({ block }: { block: GraphBlock }) {
  const p = usePresenterPreferences((s) => s);
  const k = (suffix: string) => `${block.prefix}${suffix}`;
  const num = (suffix: string) => valueOf<number>(p, k(suffix));
  const flag = (key: string) => valueOf<boolean>(p, key);
  const auto = flag(k("AutoScale"));
  const setNumber = (suffix: string) => setterOf(p, k(suffix));
  return (
    <div className="space-y-3 rounded-xl border border-border p-3" role="group" aria-label={block.title}>
      <div className="text-sm font-semibold">{block.title}</div>
      <Check label={block.show[0]} checked={flag(block.show[1])} onChange={setterOf(p, block.show[1])} />
      <Choice
        label={block.data[0]}
        value={valueOf<string>(p, block.data[1])}
        options={block.metrics}
        onChange={(metric) => {
          setterOf(p, block.data[1])(metric);
          setterOf(p, block.show[1])(true);
        }}
      />
      <Check label="Auto scale" checked={auto} onChange={setterOf(p, k("AutoScale"))} />
      {block.lock && auto && (
        <Check
          label="Lock scale across devices"
          checked={flag(k("LockScaleAcrossDevices"))}
          onChange={setterOf(p, k("LockScaleAcrossDevices"))}
        />
      )}
      <Range
        label={block.padding}
        value={num("AutoScalePaddingPct")}
        min={0}
        max={100}
        step={1}
        shown={`${num("AutoScalePaddingPct")}%`}
        onChange={setNumber("AutoScalePaddingPct")}
      />
      <Range
        label="Smoothing"
        value={num("Smoothing")}
        min={1}
        max={24}
        step={1}
        shown={String(num("Smoothing"))}
        onChange={setNumber("Smoothing")}
      />
      <Range
        label="Line width"
        value={num("LineWidth")}
        min={1}
        max={8}
        step={0.5}
        shown={`${num("LineWidth")} px`}
        onChange={setNumber("LineWidth")}
      />
      <div className="grid gap-3 md:grid-cols-2">
        {(["Min", "Max"] as const).map((bound) => (
          <Range
            key={bound}
            label={bound}
            value={num(`Scale${bound}`)}
            min={-200}
            max={300}
            step={1}
            shown={num(`Scale${bound}`).toFixed(1)}
            disabled={auto}
            onChange={setNumber(`Scale${bound}`)}
          />
        ))}
      </div>
      <div className="flex flex-wrap gap-3 text-sm">
        {(["Start", "End"] as const).map((end) => (
          <label key={end} className="flex items-center gap-2">
            <span className="font-medium">{`Color ${end.toLowerCase()}`}</span>
            <input
              type="color"
              aria-label={`Color ${end.toLowerCase()}`}
              value={valueOf<string>(p, k(`Color${end}`))}
              onChange={(e) => setterOf(p, k(`Color${end}`))(e.target.value)}
            />
          </label>
        ))}
      </div>
      <Check label="Area fill" checked={flag(k("AreaFill"))} onChange={setterOf(p, k("AreaFill"))} />
    </div>
  );
}

function GraphsGroup() {
  const { live } = useFleet();
  const p = usePresenterPreferences((s) => s);
  return (
    <Group title="Graphs">
      <div className="text-sm">
        <div className="font-medium">Observed sample rate</div>
        <p className="text-xs text-muted-foreground">{`${live.effectiveSampleRateHz} Hz from recent presenter telemetry. Sparse streams use an internal 12 Hz display default.`}</p>
      </div>
      <Range
        label="Graph time scale"
        value={p.presenterGraphWindowSec}
        min={30}
        max={1800}
        step={30}
        shown={graphWindowText(p.presenterGraphWindowSec)}
        onChange={p.setPresenterGraphWindowSec}
      />
      <p className="text-xs text-muted-foreground">Default is 5 minutes. New rows grow left-to-right before sliding.</p>
      <Range
        label="Graph label size"
        value={p.presenterGraphLabelSizePx}
        min={9}
        max={22}
        step={1}
        shown={`${p.presenterGraphLabelSizePx} px`}
        onChange={p.setPresenterGraphLabelSizePx}
      />
      <p className="text-xs text-muted-foreground">Controls graph title and legend text size.</p>
      <div className="grid gap-3 xl:grid-cols-3">
        {GRAPHS.map((block) => (
          <GraphStyle key={block.title} block={block} />
        ))}
      </div>
    </Group>
  );
}

function RenderingGroup() {
  const p = usePresenterPreferences((s) => s);
  return (
    <Group title="Graph Rendering Details">
      <Check label="Show graph guides" checked={p.presenterShowGraphGuides} onChange={p.setPresenterShowGraphGuides} />
      <Check
        label="Show y-axis labels"
        checked={p.presenterShowGraphYLabels}
        onChange={p.setPresenterShowGraphYLabels}
      />
      <Check
        label="Show current-point dot"
        checked={p.presenterShowGraphCurrentDot}
        onChange={p.setPresenterShowGraphCurrentDot}
      />
      <Check
        label="Show graph info overlays"
        checked={p.presenterShowGraphInfoOverlays}
        onChange={p.setPresenterShowGraphInfoOverlays}
      />
    </Group>
  );
}

// Fits the graph scales on every model update while the section is mounted.
function useAutoScaleWriteBack() {
  const { live } = useFleet();
  const p = usePresenterPreferences((s) => s);
  const { updatedAtMs, devices } = live.model;
  useEffect(() => {
    const writes = autoScaleWrites(p, devices, updatedAtMs, Date.now());
    for (const [key, value] of orderedScaleWrites(writes, p)) setterOf(p, key)(value);
  }, [p, devices, updatedAtMs]);
}

export function PresenterSection() {
  const { live } = useFleet();
  useAutoScaleWriteBack();
  return (
    <div className="space-y-4">
      <Card
        title="Presenter Display"
        description="Visible cards, render cadence, graph tuning, and on-screen presenter options."
      >
        <WindowGroup />
        <WearerGroup />
        <WidgetsGroup />
        <GraphsGroup />
        <RenderingGroup />
        <Group title="Workflow Controls">
          <p className="text-sm text-muted-foreground">
            Workflow mode, stage labels, and separator lines live in <strong>Control → Control Settings</strong>, with
            the expanded version in <strong>Run Setup</strong>. Participant assignment and stage moves live in{" "}
            <strong>Control</strong>. The Presenter tab is focused on window, layout, widget, and graph rendering
            settings.
          </p>
        </Group>
      </Card>
      {live.error && (
        <p role="alert" className="text-sm text-red-600">
          {live.error}
        </p>
      )}
    </div>
  );
}

// The compact phase settings of the Control tab. Clearing the staged participants moves every
// device with a phase record back to Preparation through the control API.
export function CompactPhaseSettings() {
  const runtime = useFleetRuntime();
  const phases = usePresenterPreferences((s) => s.presenterPhaseAssignments);
  const clearAllStaged = () => {
    for (const id of Object.keys(phases ?? {})) {
      const deviceId = Number(id);
      if (Number.isInteger(deviceId) && deviceId > 0) void runtime.show.moveDeviceToStage(deviceId, "preparation");
    }
  };
  return <PresenterPhaseSettings minimal onClearAllStaged={clearAllStaged} />;
}
