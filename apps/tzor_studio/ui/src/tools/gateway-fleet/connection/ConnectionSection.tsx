// The Connection section: where the external app reaches the studio, and the full test of that
// path.
import { Button } from "../../../ui/controls";
import { useFleet, useFleetUi } from "../frame/context";
import { Badge, Card } from "../lib/ui";

const TONE = { pending: "outline", pass: "default", fail: "destructive" } as const;

export function ConnectionSection() {
  const { runtime } = useFleet();
  const a = runtime.inputs.addresses;
  const steps = useFleetUi((s) => s.connectionSteps);
  const note = useFleetUi((s) => s.connectionNote);
  const running = useFleetUi((s) => s.connectionRunning);
  const passed = steps.every((s) => s.status === "pass");
  const port = a.display.port;
  return (
    <>
      <Card title="External app API connection details" description="Share these values with the external app running on the same show network.">
        <dl className="grid gap-2 text-sm md:grid-cols-2">
          <div>
            <dt className="font-medium">{`External app HTTP base URL (iPads / satellite apps) — port ${port}`}</dt>
            <dd className="font-mono">{a.externalBase}</dd>
          </div>
          <div>
            <dt className="font-medium">{`External app status WebSocket (iPads) — port ${port}`}</dt>
            <dd className="font-mono">{a.externalStream}</dd>
          </div>
          <div>
            <dt className="font-medium">Saved handoff base URL (after restart)</dt>
            <dd className="font-mono">{a.savedHandoffBase}</dd>
          </div>
        </dl>
      </Card>
      <Card
        title="External app full connection test"
        description="Cross-platform check for HTTP, WebSocket, and update delivery. This uses Studio's WebView APIs, not shell-only tools."
        aside={<Badge variant={running ? "secondary" : passed ? "default" : "outline"}>{running ? "running" : passed ? "passed" : "ready"}</Badge>}
      >
        <Button disabled={running} onClick={() => void runtime.runConnectionTest()}>
          {running ? "Testing..." : "Run full external app test"}
        </Button>
        <p className="text-sm" data-testid="connection-note">
          {note ?? `The test opens ${a.internalStream} on the internal port, then verifies the event arrives on the external port too via the shared broadcast channel.`}
        </p>
        <ol className="space-y-1 text-sm" aria-label="Connection test steps">
          {steps.map((step) => (
            <li key={step.key} className="flex items-start justify-between gap-2 rounded-xl border border-border px-3 py-2">
              <span>
                <span className="font-medium">{step.label}</span>
                <span className="block text-xs text-muted-foreground">{step.detail}</span>
              </span>
              <Badge variant={TONE[step.status]}>{step.status}</Badge>
            </li>
          ))}
        </ol>
      </Card>
    </>
  );
}
