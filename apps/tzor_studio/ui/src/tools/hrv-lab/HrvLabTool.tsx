// HRV Lab: the editor of the HRV and stress settings every live view uses, with presets, named
// profiles, a preview on simulated beats and three reference scenarios of the stress score.
import * as Tabs from "@radix-ui/react-tabs";
import { Check, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { hrvPresets, normalizeHrvSavedProfiles, type HrvResearchConfig } from "../../prefs/records";
import { useOfflinePreferences, usePresenterPreferences } from "../../prefs/slices/hooks";
import { saveFile } from "../../shared/downloads/download";
import { formatMetric } from "../../shared/hrv/hrv";
import type { ToolProps } from "../../shell/tool-contract";
import { Badge, Button, Card, Input, Progress } from "../../ui/controls";
import {
  activePreset,
  CONFIG_FILE,
  configJson,
  COPIED_FOR_MS,
  hrvWeightPatch,
  percentOf,
  preview,
  PROFILE_NAME_LIMIT,
  SCENARIOS,
  scenarioScore,
  smoothingPatch,
  stressText,
} from "./lab";

type Patch = Partial<HrvResearchConfig>;

interface Control {
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  value: (c: HrvResearchConfig) => number;
  patch: (v: number) => Patch;
}

const plain = (
  key: keyof HrvResearchConfig,
  label: string,
  hint: string,
  min: number,
  max: number,
  unit: string,
  step = 1,
): Control => ({
  label,
  hint,
  min,
  max,
  step,
  unit,
  value: (c) => c[key] as number,
  patch: (v) => ({ [key]: v }),
});

const WINDOW: Control[] = [
  plain("analysisWindowSeconds", "Analysis window", "Rolling window retained for live time-domain HRV.", 10, 300, " s"),
  plain("minimumWindowSeconds", "Minimum observation", "Prevents premature values during warm-up.", 0, 300, " s"),
  plain(
    "minimumAcceptedIntervals",
    "Accepted intervals",
    "Minimum usable NN intervals required before display.",
    2,
    180,
    "",
  ),
  plain("minimumCoveragePct", "Coverage gate", "Accepted intervals divided by all candidate intervals.", 0, 100, "%"),
];
const GATES: Control[] = [
  plain("rrMinimumMs", "Minimum RR", "Lower physiological gate.", 250, 1000, " ms"),
  plain("rrMaximumMs", "Maximum RR", "Upper physiological gate.", 500, 2500, " ms"),
  plain("minimumBeatConfidence", "Beat confidence", "Minimum device confidence for an accepted interval.", 0, 100, "%"),
  plain(
    "artifactRelativeThresholdPct",
    "Local median deviation",
    "Reject abrupt RR deviations from the recent local median.",
    5,
    100,
    "%",
  ),
  plain(
    "artifactLocalWindow",
    "Local comparison window",
    "Recent accepted intervals used to identify abrupt deviations.",
    3,
    25,
    " beats",
  ),
];
const STRESS: Control[] = [
  {
    label: "HRV contribution",
    hint: "Weight of log-RMSSD departure; HR weight is normalized automatically.",
    min: 0,
    max: 100,
    step: 1,
    unit: "%",
    value: (c) => percentOf(c.stressHrvWeight),
    patch: hrvWeightPatch,
  },
  plain("stressSensitivity", "Sensitivity", "Shape of the bounded response around the baseline.", 0.1, 3, "×", 0.1),
  {
    label: "Smoothing",
    hint: "Higher values follow changes more quickly.",
    min: 1,
    max: 100,
    step: 1,
    unit: "%",
    value: (c) => percentOf(c.stressSmoothingAlpha),
    patch: smoothingPatch,
  },
  plain(
    "stressMaximumStep",
    "Maximum change per update",
    "Caps visual jumps while still allowing sustained change.",
    0.1,
    20,
    " pts",
    0.1,
  ),
];
const SESSION_ONLY = plain(
  "baselineCaptureSeconds",
  "Baseline capture",
  "Observation required before locking the session reference.",
  30,
  300,
  " s",
);
const REFERENCE_ONLY = [
  plain("referenceRmssdMs", "Reference RMSSD", "Document this value with the protocol.", 5, 150, " ms"),
  plain("referenceHeartRateBpm", "Reference HR", "Reference heart rate for the index.", 30, 150, " bpm"),
];

function NumberControl({ control, cfg, set }: { control: Control; cfg: HrvResearchConfig; set: (p: Patch) => void }) {
  const value = control.value(cfg);
  const send = (raw: string) => set(control.patch(Number(raw)));
  return (
    <div className="space-y-1 text-sm" role="group" aria-label={control.label}>
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{control.label}</span>
        <span className="flex items-center gap-1">
          <Input
            type="number"
            aria-label={`${control.label} value`}
            className="h-8 w-24"
            min={control.min}
            max={control.max}
            step={control.step}
            value={value}
            onChange={(e) => send(e.target.value)}
          />
          {control.unit !== "" && <span className="text-xs text-muted-foreground">{control.unit.trim()}</span>}
        </span>
      </div>
      <p className="text-xs text-muted-foreground">{control.hint}</p>
      <input
        type="range"
        aria-label={`${control.label} slider`}
        className="w-full"
        min={control.min}
        max={control.max}
        step={control.step}
        value={value}
        onChange={(e) => send(e.target.value)}
      />
    </div>
  );
}

function CheckControl(props: { label: string; hint: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-start gap-2 text-sm">
      <input
        type="checkbox"
        className="mt-1"
        checked={props.checked}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      <span>
        <span className="block font-medium">{props.label}</span>
        <span className="block text-xs text-muted-foreground">{props.hint}</span>
      </span>
    </label>
  );
}

function Tile({ label, value, unit }: { label: string; value: string; unit: string }) {
  return (
    <div role="group" aria-label={label} className="rounded-xl border border-border p-3">
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className="text-2xl font-semibold">
        {value}
        <span className="ml-1 text-xs font-normal text-muted-foreground">{unit}</span>
      </p>
    </div>
  );
}

const Controls = ({
  list,
  cfg,
  set,
}: {
  list: Control[];
  cfg: HrvResearchConfig;
  set: (p: Patch) => void;
}): ReactNode => list.map((c) => <NumberControl key={c.label} control={c} cfg={cfg} set={set} />);

export default function HrvLabTool({ tool }: ToolProps) {
  const prefs = useOfflinePreferences((s) => s);
  const groupMode = usePresenterPreferences((s) => s.presenterGroupModeEnabled);
  const setGroupMode = usePresenterPreferences((s) => s.setPresenterGroupModeEnabled);
  const cfg = prefs.hrvResearchConfig;
  const set = prefs.setHrvResearchConfig;
  const presets = useMemo(() => hrvPresets(), []);
  const profiles = useMemo(() => normalizeHrvSavedProfiles(prefs.hrvSavedProfiles), [prefs.hrvSavedProfiles]);
  const active = activePreset(cfg, presets);
  const shown = useMemo(() => preview(cfg, Date.now()), [cfg]);
  const scenarios = useMemo(
    () => SCENARIOS.map((s) => ({ ...s, score: scenarioScore(cfg, s.rmssdMs, s.heartRateBpm) })),
    [cfg],
  );
  const [copied, setCopied] = useState(false);
  const [name, setName] = useState("");
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    },
    [],
  );

  // A clipboard failure is left to the page-wide handler of unhandled failures.
  const copyJson = async () => {
    await navigator.clipboard.writeText(configJson(cfg));
    setCopied(true);
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
  };
  const saveProfile = () => {
    if (name.trim() === "") return;
    prefs.saveHrvResearchProfile(name);
    setName("");
  };
  const reference = cfg.baselineMode === "reference";

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <div className="flex flex-wrap gap-2">
          <Badge variant="emphasised">Research configuration</Badge>
          <Badge variant="secondary">Simulated tuning preview</Badge>
        </div>
        <h2 className="text-xl font-semibold">HRV Lab</h2>
        <p className="text-sm text-muted-foreground">
          Tune the live NN-interval pipeline, quality gates, reliability window, and exploratory autonomic-load index
          without changing device firmware.
        </p>
        <div className="flex flex-wrap gap-2">
          {["Beat clock → NN intervals", "Sample SDNN · RMSSD · pNN50", "Transparent rejection counts"].map((chip) => (
            <Badge key={chip}>{chip}</Badge>
          ))}
        </div>
        <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
          <Tile label="RMSSD" value={formatMetric(shown.hrv.ready ? shown.hrv.rmssd : null)} unit="ms" />
          <Tile label="SDNN" value={formatMetric(shown.hrv.ready ? shown.hrv.sdnn : null)} unit="ms" />
          <Tile label="pNN50" value={formatMetric(shown.hrv.ready ? shown.hrv.pnn50 : null)} unit="%" />
          <Tile label="Stress score" value={stressText(shown.stress)} unit={shown.stress === null ? "" : "/100"} />
        </div>
      </Card>

      <Card
        title="Validated starting points"
        description="Choose a preset, then tune every parameter below. Values persist locally and are sanitized on load."
        actions={
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={() => void copyJson()}>
              {copied ? "Copied" : "Copy JSON"}
            </Button>
            <Button
              variant="outline"
              size="sm"
              onClick={() => saveFile(configJson(cfg), CONFIG_FILE, "application/json")}
            >
              Export
            </Button>
            <Button variant="outline" size="sm" onClick={() => prefs.resetHrvResearchConfig()}>
              Reset
            </Button>
          </div>
        }
      >
        <div className="grid gap-2 md:grid-cols-2">
          {presets.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-pressed={p.id === active}
              onClick={() => set(p.config)}
              className={`flex items-start justify-between gap-2 rounded-xl border p-3 text-left text-sm ${p.id === active ? "border-primary bg-primary/5" : "border-border"}`}
            >
              <span>
                <span className="block font-semibold">{p.label}</span>
                <span className="block text-xs text-muted-foreground">{p.description}</span>
              </span>
              {p.id === active && <Check aria-label="Active preset" className="h-4 w-4 shrink-0" />}
            </button>
          ))}
        </div>
      </Card>

      <Card
        title="Named profiles"
        description="Save the complete HRV and stress setup under a protocol, participant group, rehearsal, or show name. Saving the same name updates it."
      >
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            saveProfile();
          }}
        >
          <Input
            aria-label="Profile name"
            placeholder="e.g. Main stage · calm-to-stress"
            maxLength={PROFILE_NAME_LIMIT}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <Button type="submit" disabled={name.trim() === ""}>
            Save current setup
          </Button>
        </form>
        {profiles.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No custom profiles yet. The four validated starting points remain available above.
          </p>
        ) : (
          <ul className="space-y-2">
            {profiles.map((p) => (
              <li key={p.id} className="flex items-center justify-between gap-2 rounded-xl border border-border p-2">
                <button type="button" className="flex-1 text-left text-sm" onClick={() => set(p.config)}>
                  <span className="block font-semibold">{p.name}</span>
                  <span className="block text-xs text-muted-foreground">{`${p.config.analysisWindowSeconds}s window · ${p.config.minimumCoveragePct}% coverage`}</span>
                </button>
                <Button
                  variant="ghost"
                  size="icon"
                  aria-label={`Delete ${p.name}`}
                  onClick={() => prefs.deleteHrvResearchProfile(p.id)}
                >
                  <Trash2 className="h-4 w-4" />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Card>

      <Tabs.Root defaultValue="hrv">
        <Tabs.List className="flex gap-1 rounded-xl bg-muted p-1" aria-label="HRV Lab sections">
          <Tabs.Trigger
            value="hrv"
            className="rounded-lg px-3 py-1 text-sm data-[state=active]:bg-card data-[state=active]:font-semibold"
          >
            HRV &amp; RMSSD
          </Tabs.Trigger>
          <Tabs.Trigger
            value="stress"
            className="rounded-lg px-3 py-1 text-sm data-[state=active]:bg-card data-[state=active]:font-semibold"
          >
            Stress score
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="hrv" className="grid gap-4 pt-4 lg:grid-cols-2">
          <Card
            title="Window & reliability"
            description="Live HRV only appears after interval count, duration, and coverage all pass."
          >
            <Controls list={WINDOW} cfg={cfg} set={set} />
          </Card>
          <Card
            title="Interval quality gates"
            description="Reject implausible or suspect beats rather than fabricating variability."
          >
            <Controls list={GATES} cfg={cfg} set={set} />
            <CheckControl
              label="Honor firmware artifact-suspect flag"
              hint="Recommended for live research and demonstrations."
              checked={cfg.rejectFirmwareArtifactSuspect}
              onChange={(v) => set({ rejectFirmwareArtifactSuspect: v })}
            />
            <CheckControl
              label="Studio local artifact gate"
              hint="Adds a transparent local-median check after firmware flags."
              checked={cfg.artifactFilterEnabled}
              onChange={(v) => set({ artifactFilterEnabled: v })}
            />
          </Card>
          <Card
            title="Collective Pulse"
            description="Opt into a separate group presenter; the existing single and three-phase presenters remain untouched."
          >
            <CheckControl
              label="Enable Collective Pulse presenter"
              hint="Uses existing Gateway Fleet team assignments. Unassigned devices appear in the open field."
              checked={groupMode}
              onChange={(v) => setGroupMode(v)}
            />
            <div className="rounded-xl border border-amber-300 bg-amber-50 p-3 text-xs text-amber-900">
              <p className="font-semibold">Shared response is exploratory</p>
              <p>
                It summarizes aligned within-person HR changes. Common stimulus, movement, timing, and preprocessing can
                all create similarity; it does not prove interpersonal coupling, cohesion, or causality.
              </p>
            </div>
            <div className="space-y-1 text-sm" role="group" aria-label="Preview data coverage">
              <div className="flex justify-between">
                <span>Preview data coverage</span>
                <span className="font-semibold">{`${Math.round(shown.hrv.coveragePct)}%`}</span>
              </div>
              <Progress value={shown.hrv.coveragePct} />
              <p className="text-xs text-muted-foreground">Preview source: consecutive beat ticks</p>
            </div>
          </Card>
        </Tabs.Content>
        <Tabs.Content value="stress" className="grid gap-4 pt-4 lg:grid-cols-2">
          <Card
            title="Experimental autonomic load"
            description="A personalized visualization index—not a diagnosis or validated clinical stress endpoint."
          >
            <div className="grid gap-2 md:grid-cols-2">
              {(
                [
                  ["session", "Session baseline", "Learn the participant’s first ready segment."],
                  ["reference", "Reference values", "Use explicitly documented fixed references."],
                ] as const
              ).map(([mode, label, hint]) => (
                <button
                  key={mode}
                  type="button"
                  aria-pressed={cfg.baselineMode === mode}
                  onClick={() => set({ baselineMode: mode })}
                  className={`rounded-xl border p-3 text-left text-sm ${cfg.baselineMode === mode ? "border-primary bg-primary/5" : "border-border"}`}
                >
                  <span className="block font-semibold">{label}</span>
                  <span className="block text-xs text-muted-foreground">{hint}</span>
                </button>
              ))}
            </div>
            <Controls list={STRESS} cfg={cfg} set={set} />
            {reference ? (
              <Controls list={REFERENCE_ONLY} cfg={cfg} set={set} />
            ) : (
              <NumberControl control={SESSION_ONLY} cfg={cfg} set={set} />
            )}
          </Card>
          <Card
            title="Why the relationship is inverted"
            description="Lower RMSSD relative to baseline increases this stress score; higher RMSSD lowers it. The score is a visualization aid, not a diagnosis or validated clinical endpoint."
          >
            <ul className="space-y-3">
              {scenarios.map((s) => (
                <li key={s.label} className="space-y-1 text-sm" aria-label={s.label}>
                  <div className="flex justify-between">
                    <span className="font-medium">{s.label}</span>
                    <span className="text-xs text-muted-foreground">{`${s.rmssdMs} ms / ${s.heartRateBpm} bpm`}</span>
                    <span className="font-semibold">{`${Math.round(s.score)}/100`}</span>
                  </div>
                  <Progress value={s.score} />
                </li>
              ))}
            </ul>
            <p className="text-xs text-muted-foreground">
              Changes apply immediately to incoming live beat data. Higher smoothing follows changes faster; maximum
              step prevents a single update from jumping too far.
            </p>
          </Card>
        </Tabs.Content>
      </Tabs.Root>

      <ol className="grid gap-2 md:grid-cols-4">
        {[
          ["Ingest", "Keep Summary V4 HR and every beat event."],
          ["Derive", "Difference consecutive 32-bit beat ticks."],
          ["Qualify", "Apply flags, confidence, RR, artifact, and coverage gates."],
          ["Present", "Label readiness, source, rejects, and exploratory load."],
        ].map(([title, text], i) => (
          <li key={title} className="rounded-xl border border-border p-3 text-sm">
            <span className="text-xs text-muted-foreground">{i + 1}</span>
            <p className="font-semibold">{title}</p>
            <p className="text-xs text-muted-foreground">{text}</p>
          </li>
        ))}
      </ol>
    </section>
  );
}
