// The Connection section: where the external app reaches the studio, and the full test of that
// path.
import { useStudyPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { iPadHostnameUrl, manualCommandExamples } from "./handoff";
import { useFleetRuntime, useFleetUi } from "../frame/context";
import { Badge, Card } from "../lib/ui";

const TONE = { pending: "outline", pass: "default", fail: "destructive" } as const;

type NetworkText = "apiBind" | "markerEndpointPath" | "iPadSourceName" | "privateNetworkName" | "apiHostname";
const NETWORK_FIELDS: [label: string, key: NetworkText, placeholder: string][] = [
  ["Saved API bind (next restart)", "apiBind", "0.0.0.0:18080"],
  ["Marker endpoint path", "markerEndpointPath", "/v1/markers"],
  ["iPad source name", "iPadSourceName", "ipad_stage"],
  ["Private network name", "privateNetworkName", "TZOR-show"],
  ["External app hostname (mDNS / display)", "apiHostname", "tzo-studio"],
];

function ExternalApiCard() {
  const runtime = useFleetRuntime();
  const a = runtime.inputs.addresses;
  const config = useStudyPreferences((s) => s.localNetworkConfig);
  const set = useStudyPreferences((s) => s.setLocalNetworkConfig);
  const port = a.display.port;
  return (
    <Card
      title="External App API"
      description="External App API settings for show network handoff."
      aria-label="External App API"
    >
      <label className="flex items-start gap-2 text-sm">
        <input type="checkbox" checked={config.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        <span>
          <span className="font-medium">Use local show network</span>
          <span className="block text-xs text-muted-foreground">
            Enables the saved network profile used for gateway fleet setup and external app handoff.
          </span>
        </span>
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        {NETWORK_FIELDS.map(([label, key, placeholder]) => (
          <label key={key} className="space-y-1 text-sm">
            <span className="font-medium">{label}</span>
            <Input
              aria-label={label}
              placeholder={placeholder}
              value={config[key]}
              onChange={(e) => set({ [key]: e.target.value })}
            />
          </label>
        ))}
      </div>
      <p className="text-xs text-muted-foreground">
        iPads connect to <code>{iPadHostnameUrl(config.apiHostname, port)}</code> when Avahi/Bonjour is running. Leave
        empty to fall back to the system hostname. Letters, digits, and hyphens only.
      </p>
      <div
        className="space-y-1 rounded-xl border border-border p-3 text-sm"
        role="group"
        aria-label="External app API bind"
      >
        <div className="font-medium">External app API bind</div>
        <p>{`Studio is currently listening on ${a.externalBindText} (display: ${a.display.displayHost}:${port}) for the external app. The Control tab is the authority for participant stage assignments and wearer profiles; the external app API reflects that state to iPads and satellite apps.`}</p>
        <p>
          Saved settings only apply after restart. To rebind the external app API, restart Studio with{" "}
          <code>{`TZOR_EXTERNAL_API_BIND=0.0.0.0:${port}`}</code>
        </p>
        <p className="text-xs text-muted-foreground">
          For safety, wildcard or gateway-subnet binds are resolved onto a non-gateway LAN address at runtime. Studio
          will not expose the external app API on the gateway direct-link <code>192.168.7.x</code> interface.
        </p>
      </div>
    </Card>
  );
}

const REFERENCE_ROWS: [string, string][] = [
  ["Health", "/health"],
  ["Control status", "/v1/control/status"],
  ["Wearer picture field", "profile_image_data_url"],
  ["Per-iPad identity", "client.client_id"],
];

// What ships for an outside developer: the studio's own documentation page and the OpenAPI
// document it reads, both on the external base, and the README's API section.
export function handoffRows(base: string): [string, string][] {
  return [
    ["Swagger one-page API reference", `${base}/docs/`],
    ["OpenAPI document", `${base}/openapi.json`],
    ["Full integration guide", "README.md, section “The HTTP API”"],
    ["Unique iPad identity", "client.client_id / client.client_name"],
  ];
}

function HandoffCards({ base }: { base: string }) {
  return (
    <>
      <Card
        title="External app developer handoff"
        description="Documentation and Swagger files are kept together for sharing."
        aria-label="External app developer handoff"
      >
        <dl className="grid gap-2 text-sm md:grid-cols-2">
          {handoffRows(base).map(([label, value]) => (
            <div key={label}>
              <dt className="font-medium">{label}</dt>
              <dd className="font-mono">{value}</dd>
            </div>
          ))}
        </dl>
        <p className="text-xs text-muted-foreground">
          The tab is intentionally hidden from the default gateway fleet tabs; open it from Gateway Settings when you
          need API configuration. Each iPad should send a unique <code>client</code> object so Studio can attribute
          control actions.
        </p>
      </Card>
      <Card
        title="Manual command examples"
        description="Optional fallback for terminal testing. Prefer the full UI test above for WebSocket checks."
        aria-label="Manual command examples"
      >
        <ul className="space-y-1" aria-label="Command lines">
          {manualCommandExamples(base).map((line) => (
            <li key={line}>
              <code className="block overflow-x-auto whitespace-pre rounded-lg bg-muted px-2 py-1 text-xs">{line}</code>
            </li>
          ))}
        </ul>
        <p className="text-xs text-muted-foreground">
          Single quotes keep the JSON body intact in the shell. The page&apos;s own test uses the built-in WebSocket
          interface, because no command-line WebSocket client comes with the program.
        </p>
      </Card>
    </>
  );
}

export function ConnectionSection() {
  const runtime = useFleetRuntime();
  const a = runtime.inputs.addresses;
  const steps = useFleetUi((s) => s.connectionSteps);
  const note = useFleetUi((s) => s.connectionNote);
  const running = useFleetUi((s) => s.connectionRunning);
  const passed = steps.every((s) => s.status === "pass");
  const port = a.display.port;
  return (
    <>
      <ExternalApiCard />
      <Card
        title="External app API connection details"
        description="Share these values with the external app running on the same show network."
      >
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
        <p className="text-xs text-muted-foreground">{`LAN base URL for the external app. Bind: ${a.externalBindText} (display: ${a.display.displayHost}:${port}).`}</p>
        {a.hostnameOverride && (
          <p className="text-xs">{`Hostname override: ${a.hostnameOverride} — try http://${a.hostnameOverride}.local:${port} with Bonjour/Avahi.`}</p>
        )}
        <dl className="grid gap-1 text-xs md:grid-cols-4">
          {REFERENCE_ROWS.map(([label, value]) => (
            <div key={label}>
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="font-mono">{value}</dd>
            </div>
          ))}
        </dl>
      </Card>
      <Card
        title="External app full connection test"
        description="Cross-platform check for HTTP, WebSocket, and update delivery. This uses Studio's WebView APIs, not shell-only tools."
        aside={
          <Badge variant={running ? "secondary" : passed ? "default" : "outline"}>
            {running ? "running" : passed ? "passed" : "ready"}
          </Badge>
        }
      >
        <Button disabled={running} onClick={() => void runtime.runConnectionTest()}>
          {running ? "Testing..." : "Run full external app test"}
        </Button>
        <p className="text-sm" data-testid="connection-note">
          {note ??
            `The test opens ${a.internalStream} on the internal port, then verifies the event arrives on the external port too via the shared broadcast channel.`}
        </p>
        <ol className="space-y-1 text-sm" aria-label="Connection test steps">
          {steps.map((step) => (
            <li
              key={step.key}
              className="flex items-start justify-between gap-2 rounded-xl border border-border px-3 py-2"
            >
              <span>
                <span className="font-medium">{step.label}</span>
                <span className="block text-xs text-muted-foreground">{step.detail}</span>
              </span>
              <Badge variant={TONE[step.status]}>{step.status}</Badge>
            </li>
          ))}
        </ol>
      </Card>
      <HandoffCards base={a.externalBase} />
    </>
  );
}
