// The Testing Lab: a planning surface for validation runs. It runs nothing itself; each action
// sets the status word and writes a line to the shared log.
import { useState } from "react";
import type { ToolProps } from "../../shell/tool-contract";
import { studioStore } from "../../store/studio-store";
import { Badge, Button, Card, Input, Textarea } from "../../ui/controls";
import { SETUPS, statusText, type LabAction } from "./setups";

function Field({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <Input aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export default function TestingLabTool({ tool }: ToolProps) {
  const [selectedId, setSelectedId] = useState(SETUPS[0].id);
  const [status, setStatus] = useState("Idle");
  const [duration, setDuration] = useState("20");
  const [cycles, setCycles] = useState("100");
  const [rate, setRate] = useState("12");
  const [endpoint, setEndpoint] = useState("ws://127.0.0.1:9901/sim");
  const [channels, setChannels] = useState("ESC,ICG,EDA");
  const [plan, setPlan] = useState(
    "Compare simulator output to core summaries, aligned by device id and timestamp window.",
  );
  const selected = SETUPS.find((s) => s.id === selectedId) ?? SETUPS[0];
  const act = (action: LabAction) => {
    const text = statusText(action, selected.title, channels);
    setStatus(text);
    studioStore.getState().appendLog("info", `[testing] ${text}`);
  };
  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card
        title="Testing Lab"
        description="Build repeatable validation lanes for Bluetooth stability, simulator comparison, and future hardware test workflows."
      >
        <div className="flex flex-wrap gap-1">
          <Badge variant="secondary">scaffold</Badge>
          <Badge variant="secondary">multi-device</Badge>
          <Badge variant="secondary">simulator-ready</Badge>
          <Badge>status {status}</Badge>
        </div>
      </Card>
      <div className="grid gap-4 lg:grid-cols-[1fr_2fr]">
        <Card
          title="Available Test Setups"
          description="Choose a starting lane, then tune the test-specific controls on the right."
        >
          <div className="space-y-2">
            {SETUPS.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-pressed={s.id === selectedId}
                onClick={() => setSelectedId(s.id)}
                className={`w-full rounded-xl border p-3 text-left text-sm ${s.id === selectedId ? "border-primary" : "border-border"}`}
              >
                <span className="block font-semibold">{s.title}</span>
                <span className="block text-xs text-muted-foreground">{s.summary}</span>
                <Badge variant={s.id === selectedId ? "emphasised" : "plain"}>{s.kind}</Badge>
              </button>
            ))}
          </div>
        </Card>
        <Card title={selected.title} description={selected.summary}>
          <div className="grid gap-3 md:grid-cols-3">
            <div className="space-y-2">
              <h4 className="text-sm font-semibold">Bluetooth stability</h4>
              <Field label="Duration (min)" value={duration} onChange={setDuration} />
              <Field label="Connect/disconnect cycles" value={cycles} onChange={setCycles} />
            </div>
            <div className="space-y-2">
              <h4 className="text-sm font-semibold">Sending rate</h4>
              <Field label="Target send rate (Hz)" value={rate} onChange={setRate} />
              <p className="text-xs text-muted-foreground">Fast reconnect and throughput probes start here.</p>
            </div>
            <div className="space-y-2">
              <h4 className="text-sm font-semibold">Simulator connector</h4>
              <Field label="Endpoint" value={endpoint} onChange={setEndpoint} />
              <Field label="Channels" value={channels} onChange={setChannels} />
            </div>
          </div>
          <label className="block space-y-1 text-sm">
            <span className="font-medium">Comparison plan</span>
            <Textarea aria-label="Comparison plan" value={plan} onChange={(e) => setPlan(e.target.value)} />
          </label>
          <div className="flex flex-wrap gap-2">
            <Button onClick={() => act("start")}>Start Setup</Button>
            <Button variant="outline" onClick={() => act("stop")}>
              Stop Setup
            </Button>
            <Button variant="secondary" onClick={() => act("compare")}>
              Prepare Compare
            </Button>
          </div>
        </Card>
      </div>
    </section>
  );
}
