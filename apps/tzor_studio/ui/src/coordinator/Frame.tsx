// The frame around every route: header, section tabs, configuration sidebar, reconnect overlay.
import { useEffect, useState, type ReactNode } from "react";
import { Link, useLocation, useNavigate } from "react-router-dom";
import { Settings, X } from "lucide-react";
import { normaliseGatewayUrl } from "./config";
import { Badge, Btn } from "./controls";
import { useCoordinator, useCoordStore } from "./context";
import { participantCount } from "./board-model";
import { activeSection, badgeOf, connectionLine, lastEventText } from "./frame-text";
import { operatorColour } from "./stages";

function Mark() {
  return (
    <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
      {[6, 12, 18, 12, 6].map((h, i) => (
        <rect key={i} x={2 + i * 5} y={14 - h / 2} width="3" height={h} rx="1.5" fill="var(--c-accent)" />
      ))}
    </svg>
  );
}

function OperatorTag() {
  const { operator } = useCoordinator();
  const colour = operatorColour(operator.operatorName);
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
      <span
        className="coord-dot"
        style={{
          background: colour,
          border: colour === "transparent" ? "1px solid var(--c-border-strong)" : undefined,
        }}
      />
      <span>{operator.operatorName === "" ? "Unnamed operator" : operator.operatorName}</span>
    </span>
  );
}

function ConnectionBadge() {
  const status = useCoordStore(
    (s) => s.live,
    (s) => s.status,
  );
  const age = useCoordStore(
    (s) => s.live,
    (s) => s.lastEventAge,
  );
  const badge = badgeOf(status, age);
  return (
    <span data-testid="connection-badge">
      <Badge tone={badge.tone}>{badge.text}</Badge>
    </span>
  );
}

function Header() {
  const { config, setConfig } = useCoordinator();
  const navigate = useNavigate();
  return (
    <header className="coord-header">
      <Mark />
      <div>
        <div style={{ fontWeight: 700 }}>TZO Studio</div>
        <div className="coord-muted" style={{ fontSize: 12 }}>
          Operations Console
        </div>
      </div>
      <OperatorTag />
      <div style={{ marginLeft: "auto", display: "flex", gap: 8, alignItems: "center" }}>
        <ConnectionBadge />
        <Btn variant="primary" onClick={() => navigate("/timer")}>
          Open Timer
        </Btn>
        <Btn
          variant="ghost"
          aria-label={config.configSidebarOpen ? "Hide config panel" : "Show config panel"}
          onClick={() => setConfig({ configSidebarOpen: !config.configSidebarOpen })}
        >
          <Settings size={18} />
        </Btn>
      </div>
    </header>
  );
}

function SectionTabs() {
  const location = useLocation();
  const active = activeSection(`#${location.pathname}`);
  return (
    <nav className="coord-tabs" aria-label="Coordinator sections" role="tablist">
      <Link to="/new" role="tab" aria-selected={active === "new"} className="coord-tab">
        New Participant
      </Link>
      <Link to="/participants" role="tab" aria-selected={active === "participants"} className="coord-tab">
        Participants
      </Link>
    </nav>
  );
}

function TestConnection() {
  const { gateway, config } = useCoordinator();
  const [state, setState] = useState<{ phase: "idle" | "testing" | "ok" | "failed"; ms?: number; reason?: string }>({
    phase: "idle",
  });
  useEffect(() => setState({ phase: "idle" }), [config.gatewayUrl]);
  const run = async () => {
    setState({ phase: "testing" });
    const started = performance.now();
    try {
      const ok = await gateway.health();
      if (ok) setState({ phase: "ok", ms: Math.round(performance.now() - started) });
      else setState({ phase: "failed", reason: "/health returned ok=false" });
    } catch (error) {
      setState({ phase: "failed", reason: error instanceof Error ? error.message : String(error) });
    }
  };
  return (
    <div>
      <Btn
        variant={state.phase === "failed" ? "danger" : "secondary"}
        disabled={state.phase === "testing"}
        onClick={() => void run()}
      >
        {state.phase === "testing"
          ? "Testing…"
          : state.phase === "ok"
            ? `Reachable · ${state.ms}ms`
            : state.phase === "failed"
              ? "Failed"
              : "Test connection"}
      </Btn>
      {state.phase === "failed" ? <div className="coord-field-error">{state.reason}</div> : null}
    </div>
  );
}

function Sidebar() {
  const { config, setConfig, linkAddress, stores } = useCoordinator();
  const [draft, setDraft] = useState(config.gatewayUrl);
  const [saved, setSaved] = useState(false);
  const status = useCoordStore(
    (s) => s.live,
    (s) => s.status,
  );
  const age = useCoordStore(
    (s) => s.live,
    (s) => s.lastEventAge,
  );
  // Whether any message came yet: the sidebar need not draw again on every snapshot.
  const everHeard = useCoordStore(
    (s) => s.live,
    (s) => s.lastEventAt !== 0,
  );
  const online = useCoordStore(
    (s) => s.devices,
    (s) => Array.from(s.byId.values()).filter((d) => d.recording_status.status.startsWith("online")).length,
  );
  const participants = useCoordStore(
    (s) => s.board,
    (s) => participantCount(s),
  );
  useEffect(() => {
    if (!saved) return;
    const t = window.setTimeout(() => setSaved(false), 1500);
    return () => window.clearTimeout(t);
  }, [saved]);
  void stores;
  const line = connectionLine(status, age);
  const hover = status === "connected" ? undefined : (linkAddress ?? `gatewayUrl invalid: ${config.gatewayUrl}`);
  const toneColour = { ok: "var(--c-ok)", warn: "var(--c-warn)", error: "var(--c-error)", muted: "var(--c-muted)" }[
    line.tone
  ];
  return (
    <aside className="coord-sidebar" aria-label="Configuration">
      <div style={{ display: "flex", alignItems: "center" }}>
        <h2 style={{ margin: 0, fontSize: 16 }}>Configuration</h2>
        <Btn
          variant="ghost"
          size="sm"
          aria-label="Close configuration"
          onClick={() => setConfig({ configSidebarOpen: false })}
          style={{ marginLeft: "auto" }}
        >
          <X size={16} />
        </Btn>
      </div>
      <h3 style={{ fontSize: 13, marginTop: 16 }}>Connection</h3>
      <label className="coord-label" htmlFor="coord-gateway-url">
        Gateway URL{" "}
        {saved ? (
          <span aria-label="Saved" style={{ color: "var(--c-ok)" }}>
            ✓
          </span>
        ) : null}
      </label>
      <input
        id="coord-gateway-url"
        className="coord-input"
        placeholder="http://127.0.0.1:18080"
        value={draft}
        onChange={(e) => {
          setDraft(e.target.value);
          setSaved(false);
        }}
        onBlur={() => {
          const next = normaliseGatewayUrl(draft);
          setDraft(next);
          setConfig({ gatewayUrl: next });
          setSaved(true);
        }}
      />
      <p className="coord-muted" style={{ fontSize: 12 }}>
        The base URL of the TZO gateway. Change and blur to save.
      </p>
      <div style={{ marginTop: 8 }}>
        <div className="coord-label">Status</div>
        <div
          data-testid="connection-line"
          title={hover}
          className={line.blink ? "coord-blink" : undefined}
          style={{ color: toneColour }}
        >
          {line.text}
          {line.suffix ? <span className="coord-muted"> {line.suffix}</span> : null}
        </div>
      </div>
      <div style={{ marginTop: 12 }}>
        <TestConnection />
      </div>
      <div style={{ marginTop: 12, display: "flex", gap: 8, alignItems: "center" }}>
        <span className="coord-label" style={{ margin: 0 }}>
          API version
        </span>
        <Badge tone="accent">v1</Badge>
      </div>
      <h3 style={{ fontSize: 13, marginTop: 16 }}>Display</h3>
      <div className="coord-label">Theme</div>
      <div role="radiogroup" aria-label="Theme" style={{ display: "flex", gap: 6 }}>
        {(["light", "dark", "system"] as const).map((t) => (
          <Btn
            key={t}
            size="sm"
            variant={config.theme === t ? "primary" : "secondary"}
            role="radio"
            aria-checked={config.theme === t}
            onClick={() => setConfig({ theme: t })}
          >
            {t === "light" ? "Light" : t === "dark" ? "Dark" : "System"}
          </Btn>
        ))}
      </div>
      <h3 style={{ fontSize: 13, marginTop: 16 }}>Live Status</h3>
      <dl style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 12px", fontSize: 13 }}>
        <dt>Devices online</dt>
        <dd data-testid="devices-online" style={{ margin: 0 }}>
          {online}
        </dd>
        <dt>Last event</dt>
        <dd style={{ margin: 0 }}>{lastEventText(everHeard ? 1 : 0, age)}</dd>
        <dt>Active participants</dt>
        <dd style={{ margin: 0 }}>{participants}</dd>
        <dt>Operator</dt>
        <dd style={{ margin: 0 }}>
          <OperatorTag />
        </dd>
      </dl>
      <Btn variant="ghost" size="sm" onClick={() => setConfig({ configSidebarOpen: false })}>
        Hide sidebar
      </Btn>
      <footer
        className="coord-muted"
        style={{ marginTop: 16, fontSize: 12, display: "flex", justifyContent: "space-between" }}
      >
        <span>TZO Studio</span>
        <span>v1.0</span>
      </footer>
    </aside>
  );
}

function ReconnectOverlay() {
  const status = useCoordStore(
    (s) => s.live,
    (s) => s.status,
  );
  if (status !== "reconnect_exhausted") return null;
  return (
    <div className="coord-overlay">
      <div
        className="coord-card"
        role="dialog"
        aria-modal="true"
        aria-label="Lost connection to the TZOR gateway"
        style={{ maxWidth: 420 }}
      >
        <h2 style={{ marginTop: 0 }}>Lost connection to the TZOR gateway</h2>
        <p>
          The gateway may have restarted or your network changed. Try reconnecting; the coordinator will resync
          automatically.
        </p>
        <Btn variant="primary" onClick={() => window.location.reload()}>
          Retry connection
        </Btn>
      </div>
    </div>
  );
}

export function Frame({ children }: { children: ReactNode }) {
  const { config } = useCoordinator();
  return (
    <div>
      <Header />
      <SectionTabs />
      <div className="coord-body-row">
        <main className="coord-main">{children}</main>
        {config.configSidebarOpen ? <Sidebar /> : null}
      </div>
      <ReconnectOverlay />
    </div>
  );
}
