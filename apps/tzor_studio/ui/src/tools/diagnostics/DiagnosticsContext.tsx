import { useHealth } from "../../engine/hooks";
import { useShellServices } from "../../shell/tool-contract";
import { useStudio } from "../../store/studio-store";
import { Button } from "../../ui/controls";

export function DiagnosticsContext() {
  const errors = useStudio((s) => s.logs.filter((l) => l.level === "error").length);
  const { engineInfo, refresh } = useHealth();
  const { profileLabel, openSettings } = useShellServices();
  return (
    <aside
      className="tzor-elevated-panel space-y-2 rounded-2xl border border-border bg-card p-4 text-sm"
      data-testid="context-panel"
    >
      <h3 className="font-semibold">Diagnostics Context</h3>
      <p className="text-xs text-muted-foreground">
        Keep runtime visibility close to the diagnostic tools without reserving a global sidebar.
      </p>
      <p>Errors: {errors}</p>
      <p>Profile: {profileLabel}</p>
      <p className="tzor-path">Engine Log: {engineInfo?.logPath ?? "Unavailable"}</p>
      <div className="flex gap-2">
        <Button size="sm" variant="outline" onClick={() => void refresh()}>
          Refresh Runtime
        </Button>
        <Button size="sm" variant="outline" onClick={openSettings}>
          Open Settings
        </Button>
      </div>
    </aside>
  );
}
