// The operator's settings panel. It edits preferences only; its only back-end calls are the engine
// restart and the two pickers.
import { useEffect, useState, type ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { pickFile, pickFolder } from "../api/studio-api";
import { cn } from "../lib/cn";
import { BUILTIN_CHART_RENDERER } from "../prefs/defaults";
import { deliveryPathLabel } from "../prefs/records";
import { preferencesStore, usePreferences } from "../prefs/store";
import { Button, Input, PathField, Switch } from "../ui/controls";
import { shellStore, useShell } from "./shell-store";

export const SECTIONS = [
  { id: "general", label: "General", description: "Research defaults and device family preferences." },
  { id: "runtime", label: "Runtime", description: "Engine connectivity and host control actions." },
  { id: "processing", label: "Processing", description: "Hybrid worker and output path configuration." },
  { id: "markers", label: "Markers", description: "Automatic presenter markers and gateway delivery behavior." },
  { id: "workspace", label: "Workspace UI", description: "Shell behavior and panel visibility." },
  { id: "diagnostics", label: "Diagnostics", description: "Debug and diagnostic visibility controls." },
] as const;
type SectionId = (typeof SECTIONS)[number]["id"];

const ANCHORS: Record<string, string> = {
  journey_start: "Journey start",
  anticipation_start: "Anticipation start",
  anticipation_end: "Anticipation end",
  post_anticipation_qs_end: "Post anticipation QS end",
  presentation_activation: "Presentation activation",
  presentation_start: "Confirmed presentation start",
  presentation_end: "Presentation end",
  recovery_begin: "Recovery begin",
  recovery_end: "Recovery end",
};

// A number field that reads 0 or not a number passes `fallback` on.
export const numberOr = (text: string, fallback: number) => {
  const n = Number(text);
  return Number.isNaN(n) || n === 0 ? fallback : n;
};

function Card({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <section className="tzor-elevated-panel space-y-3 rounded-2xl border border-border bg-card p-5">
      <div>
        <h3 className="font-semibold">{title}</h3>
        <p className="text-xs text-muted-foreground">{description}</p>
      </div>
      {children}
    </section>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      {children}
    </label>
  );
}

export function SettingsDrawer({ onRestart }: { onRestart(addr: string): void }) {
  const open = useShell((s) => s.settingsOpen);
  const [section, setSection] = useState<SectionId>("general");
  useEffect(() => {
    if (open) setSection("general");
  }, [open]);
  const close = () => shellStore().getState().setSettingsOpen(false);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" aria-label="Close settings" onClick={close} />
        <Dialog.Content
          className="tzor-elevated-panel fixed inset-y-0 right-0 z-50 flex w-full max-w-[900px] flex-col bg-background text-foreground"
          data-testid="settings-drawer"
        >
          <div className="flex items-start justify-between border-b border-border p-5">
            <div>
              <Dialog.Title className="text-xl font-semibold">Studio Settings</Dialog.Title>
              <p className="text-sm font-medium">Runtime, workspace, and diagnostics controls</p>
              <Dialog.Description className="text-xs text-muted-foreground">
                Keep operational defaults and debug surfaces in one drawer so the main workspace stays focused.
              </Dialog.Description>
            </div>
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={close}>
                Close
              </Button>
              <Dialog.Close asChild>
                <button type="button" aria-label="Close settings" className="rounded-lg p-1 hover:bg-muted">
                  <X className="h-4 w-4" />
                </button>
              </Dialog.Close>
            </div>
          </div>
          <div className="flex min-h-0 flex-1">
            <nav className="w-56 shrink-0 space-y-1 border-r border-border p-3" aria-label="Settings sections">
              {SECTIONS.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  aria-current={s.id === section}
                  className={cn(
                    "block w-full rounded-xl px-3 py-2 text-left text-sm",
                    s.id === section ? "bg-primary text-primary-foreground" : "hover:bg-muted",
                  )}
                  onClick={() => setSection(s.id)}
                >
                  <span className="block font-medium">{s.label}</span>
                  <span className="block text-xs opacity-80">{s.description}</span>
                </button>
              ))}
            </nav>
            <div className="min-w-0 flex-1 space-y-4 overflow-auto p-5" data-testid={`settings-${section}`}>
              {section === "general" && <General />}
              {section === "runtime" && <Runtime onRestart={onRestart} />}
              {section === "processing" && <Processing />}
              {section === "markers" && <Markers />}
              {section === "workspace" && <WorkspaceUi />}
              {section === "diagnostics" && <DiagnosticsSection />}
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

const prefs = () => preferencesStore().getState();

function General() {
  const family = usePreferences((s) => s.preferredDeviceFamily);
  const duration = usePreferences((s) => s.defaultSessionDurationS);
  const renderer = usePreferences((s) => s.chartRenderer);
  return (
    <Card title="Device Defaults" description="Set the family and session defaults the workspace should assume.">
      <Field label="Preferred Device Family">
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-2"
          value={family}
          onChange={(e) => prefs().setPreferredDeviceFamily(e.target.value)}
        >
          <option value="core">Core</option>
          <option value="wrist">Wrist</option>
        </select>
      </Field>
      <Field label="Default Live Duration (s)">
        <Input
          type="number"
          min={1}
          value={duration}
          onChange={(e) => prefs().setDefaultSessionDurationS(numberOr(e.target.value, 1))}
        />
      </Field>
      <Field label="Visualization Engine">
        <select
          className="h-9 w-full rounded-xl border border-input bg-background px-2"
          value={renderer}
          onChange={(e) => prefs().setChartRenderer(e.target.value)}
        >
          <option value={BUILTIN_CHART_RENDERER}>Built-in renderer</option>
          <option value="reserved" disabled>
            Reserved renderer
          </option>
        </select>
      </Field>
      <p className="text-xs text-muted-foreground">
        The built-in renderer is active. The choice is kept so that a second renderer can be added later without
        rewriting the shell. Active renderer:{" "}
        {renderer === BUILTIN_CHART_RENDERER ? "Built-in renderer" : "Built-in renderer (fallback)"}.
      </p>
    </Card>
  );
}

function Runtime({ onRestart }: { onRestart(addr: string): void }) {
  const addr = usePreferences((s) => s.defaultAddr);
  return (
    <Card title="Engine Connection" description="Keep runtime settings isolated from the main workspace shell.">
      <Field label="Default Engine Address">
        <Input value={addr} onChange={(e) => prefs().setDefaultAddr(e.target.value)} />
      </Field>
      <Button onClick={() => onRestart(addr)}>Restart Engine Using Default Address</Button>
    </Card>
  );
}

function Processing() {
  const worker = usePreferences((s) => s.hybridWorkerPath);
  const output = usePreferences((s) => s.hybridOutputDir);
  const concurrency = usePreferences((s) => s.hybridBatchConcurrency);
  const profiles = usePreferences((s) => s.hybridFeatureProfiles);
  return (
    <>
      <Card
        title="Hybrid Worker"
        description="Control the local worker binary and output paths used by preprocessing tools."
      >
        <PathField
          label="Hybrid Worker Path"
          value={worker}
          placeholder="Choose a worker binary or leave blank to auto-resolve"
          actions={[
            {
              label: "Choose File",
              onClick: () =>
                void pickFile({
                  title: "Choose Hybrid Worker",
                  directory: worker,
                  filters: [{ name: "Executable", extensions: ["exe"] }],
                }).then((p) => {
                  if (p) prefs().setHybridWorkerPath(p);
                }),
            },
          ]}
          onClear={() => prefs().setHybridWorkerPath("")}
        />
        <PathField
          label="Hybrid Output Root"
          value={output}
          placeholder="Choose an output root directory"
          actions={[
            {
              label: "Choose Folder",
              onClick: () =>
                void pickFolder({ title: "Choose Hybrid Output Root", directory: output }).then((p) => {
                  if (p) prefs().setHybridOutputDir(p);
                }),
            },
          ]}
          onClear={() => prefs().setHybridOutputDir("")}
        />
      </Card>
      <Card
        title="Batch Processing"
        description="Tune concurrency and feature generation defaults for hybrid workflows."
      >
        <Field label="Hybrid Batch Concurrency">
          <Input
            type="number"
            min={1}
            value={concurrency}
            onChange={(e) => prefs().setHybridBatchConcurrency(numberOr(e.target.value, 1))}
          />
        </Field>
        <Field label="Hybrid Feature Profiles">
          <Input
            placeholder="Comma-separated, e.g. mvp_eda"
            value={profiles}
            onChange={(e) => prefs().setHybridFeatureProfiles(e.target.value)}
          />
        </Field>
      </Card>
    </>
  );
}

function Markers() {
  const config = usePreferences((s) => s.presenterMarkerAutomationConfig);
  const phaseMode = usePreferences((s) => s.presenterPhaseModeEnabled);
  const set = (patch: Record<string, unknown>) => prefs().setPresenterMarkerAutomationConfig(patch);
  const numberField = (label: string, key: string, value: number, min: number, max: number, zeroValue = 0) => (
    <Field label={label}>
      <Input
        type="number"
        min={min}
        max={max}
        value={value}
        onChange={(e) => set({ [key]: numberOr(e.target.value, zeroValue) })}
      />
    </Field>
  );
  return (
    <>
      <Card
        title="Presenter Marker Automation"
        description="Studio schedules; gateway delivers and ACKs. This keeps timing deterministic while preserving gateway delivery telemetry."
      >
        <Switch
          label="Automatic required markers"
          description="Always enabled: the six ordered analysis boundaries are required scientific data."
          checked
          disabled
        />
        <Field label="Delivery path">
          <select
            className="h-9 w-full rounded-xl border border-input bg-background px-2"
            value="studio_gateway"
            disabled
          >
            <option value="studio_gateway">Studio to gateway marker command</option>
            <option value="studio_external_api">Studio external API endpoint</option>
          </select>
        </Field>
        <div className="grid gap-3 sm:grid-cols-2">
          {numberField("Scheduler lead time (ms)", "leadTimeMs", config.leadTimeMs, 0, 5000)}
          {numberField("Retry count", "retryCount", config.retryCount, 0, 10)}
          {numberField("Retry delay (ms)", "retryDelayMs", config.retryDelayMs, 100, 10000, 100)}
          {numberField(
            "Post anticipation QS duration (s)",
            "postAnticipationQsDurationSec",
            config.postAnticipationQsDurationSec,
            0,
            1800,
          )}
        </div>
        <Switch
          label="Require gateway ACK"
          description="Always required: a boundary is committed only after device acceptance."
          checked
          disabled
        />
        <div className="rounded-xl bg-muted p-3 text-xs">
          <p className="font-semibold">Technically preferred path</p>
          <p>
            Use Studio as the scheduler because it owns presenter phase state and exact UI actions. Use the gateway as
            the delivery endpoint because it already tracks marker TX, retries, pending ACKs, and timeout counters.
          </p>
          <p className="mt-2 font-semibold">Current strategy</p>
          <p>{deliveryPathLabel(config.transport)}</p>
          <p>
            Phase mode {phaseMode ? "enabled" : "not enabled"} - automation waits for active presenter phase
            assignments.
          </p>
        </div>
      </Card>
      <Card title="Marker Flow" description="Locked analysis contract: exactly six unique boundaries in this order.">
        {config.rules.map((rule, i) => (
          <div
            key={rule.id}
            className="grid grid-cols-[2rem_1fr_5rem_12rem_5rem_5rem] items-start gap-2 text-sm"
            data-testid="marker-rule"
          >
            <span className="font-mono">{i + 1}</span>
            <div>
              <span className="text-xs text-muted-foreground">Label</span>
              <p className="font-medium">{rule.label}</p>
              <p className="text-xs text-muted-foreground">{rule.description}</p>
            </div>
            <div>
              <span className="text-xs text-muted-foreground">Code</span>
              <p className="font-mono">{rule.markerCode}</p>
            </div>
            <div>
              <span className="text-xs text-muted-foreground">Anchor</span>
              <select
                className="h-8 w-full rounded-lg border border-input bg-background px-1 text-xs"
                value={rule.anchor}
                disabled
              >
                {Object.entries(ANCHORS).map(([k, v]) => (
                  <option key={k} value={k}>
                    {v}
                  </option>
                ))}
              </select>
            </div>
            <div>
              <span className="text-xs text-muted-foreground">Offset (s)</span>
              <p className="font-mono">{rule.offsetSec}</p>
            </div>
            <Switch label="Enabled" description="Send" checked={rule.enabled} disabled />
          </div>
        ))}
      </Card>
    </>
  );
}

function WorkspaceUi() {
  const dark = usePreferences((s) => s.darkModeEnabled);
  const context = usePreferences((s) => s.contextPanelsEnabled);
  return (
    <Card title="Workspace Shell" description="Control whether side context panels appear for complex tool tabs.">
      <Switch
        label="Dark Mode"
        description="Use the darker Studio theme across the shell and tool surfaces."
        checked={dark}
        onChange={(v) => prefs().setDarkModeEnabled(v)}
      />
      <Switch
        label="Context Panels"
        description="Show the tab-specific right-side context panels for complex tools."
        checked={context}
        onChange={(v) => prefs().setContextPanelsEnabled(v)}
      />
    </Card>
  );
}

function DiagnosticsSection() {
  const tool = usePreferences((s) => s.diagnosticsToolEnabled);
  const alerts = usePreferences((s) => s.runtimeAlertsEnabled);
  const badges = usePreferences((s) => s.debugBadgesEnabled);
  return (
    <Card
      title="Diagnostic Visibility"
      description="Keep debug and diagnostics controls out of the main app unless they are needed."
    >
      <Switch
        label="Diagnostics Tool"
        description="Allow the Diagnostics tool to appear in tool selectors and workspace suggestions."
        checked={tool}
        onChange={(v) => prefs().setDiagnosticsToolEnabled(v)}
      />
      <Switch
        label="Runtime Alert Banner"
        description="Show the inline runtime error banner under the active workspace."
        checked={alerts}
        onChange={(v) => prefs().setRuntimeAlertsEnabled(v)}
      />
      <Switch
        label="Debug Status Badges"
        description="Show error-count debug badges in the header status strip."
        checked={badges}
        onChange={(v) => prefs().setDebugBadgesEnabled(v)}
      />
    </Card>
  );
}
