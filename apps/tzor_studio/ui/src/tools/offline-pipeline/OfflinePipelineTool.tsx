// The Offline Pipeline: one local recording through the engine's validate, decode and feature
// steps, each on demand, each view keeping its step's last answer or error.
import { useState } from "react";
import { pickFile, pickFolder } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { useEngine } from "../../engine/hooks";
import type { ToolProps } from "../../shell/tool-contract";
import { Button, Card, PathField } from "../../ui/controls";
import { FORM_DEFAULTS, STEP_METHODS, stepParams, type OfflineForm, type Step } from "./steps";

type Outcome = { value: unknown; error: string | null } | null;

function ResultView({ label, outcome }: { label: string; outcome: Outcome }) {
  const text = outcome === null ? "-" : outcome.error !== null ? outcome.error : JSON.stringify(outcome.value, null, 2);
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <textarea
        readOnly
        aria-label={label}
        value={text}
        className="h-48 w-full rounded-xl border border-input bg-background p-2 font-mono text-xs"
      />
    </label>
  );
}

export default function OfflinePipelineTool({ tool }: ToolProps) {
  const { rpcCall } = useEngine();
  const [form, setForm] = useState<OfflineForm>(FORM_DEFAULTS);
  const [outcomes, setOutcomes] = useState<Record<Step, Outcome>>({ validate: null, decode: null, features: null });
  const set = (patch: Partial<OfflineForm>) => setForm((f) => ({ ...f, ...patch }));
  const run = async (step: Step) => {
    const params = stepParams(step, form);
    if (params === null) return;
    try {
      const value = await rpcCall(STEP_METHODS[step], params);
      setOutcomes((o) => ({ ...o, [step]: { value, error: null } }));
    } catch (e) {
      setOutcomes((o) => ({ ...o, [step]: { value: null, error: errorText(e) } }));
    }
  };
  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card title="Offline Pipeline" description="Validate, decode, and compute features from local recordings">
        <div className="grid gap-3 lg:grid-cols-3">
          <PathField
            label="Session Data"
            value={form.sessionPath}
            placeholder="Choose a .kvd recording"
            actions={[
              {
                label: "Choose File",
                onClick: () =>
                  void pickFile({
                    title: "Choose Session Data",
                    directory: form.sessionPath || null,
                    filters: [{ name: "TZOR Session", extensions: ["kvd"] }],
                  }).then((p) => p && set({ sessionPath: p })),
              },
            ]}
            onClear={() => set({ sessionPath: "" })}
          />
          <PathField
            label="Sidecar JSON"
            value={form.sidecarPath}
            placeholder="Choose an optional sidecar JSON"
            actions={[
              {
                label: "Choose File",
                onClick: () =>
                  void pickFile({
                    title: "Choose Sidecar JSON",
                    directory: form.sidecarPath || form.sessionPath || null,
                    filters: [{ name: "JSON", extensions: ["json"] }],
                  }).then((p) => p && set({ sidecarPath: p })),
              },
            ]}
            onClear={() => set({ sidecarPath: "" })}
          />
          <PathField
            label="Output Directory"
            value={form.outputDir}
            placeholder="Choose an output directory"
            actions={[
              {
                label: "Choose Folder",
                onClick: () =>
                  void pickFolder({ title: "Choose Output Directory", directory: form.outputDir || null }).then(
                    (p) => p && set({ outputDir: p }),
                  ),
              },
            ]}
            onClear={() => set({ outputDir: "" })}
          />
        </div>
        <div className="flex gap-2">
          <Button onClick={() => void run("validate")}>Validate</Button>
          <Button variant="outline" onClick={() => void run("decode")}>
            Decode
          </Button>
          <Button variant="outline" onClick={() => void run("features")}>
            Features
          </Button>
        </div>
        <div className="grid gap-3 lg:grid-cols-3">
          <ResultView label="Validate Result" outcome={outcomes.validate} />
          <ResultView label="Decode Result" outcome={outcomes.decode} />
          <ResultView label="Features Result" outcome={outcomes.features} />
        </div>
      </Card>
    </section>
  );
}
