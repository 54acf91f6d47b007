import { useOfflinePreferences } from "../../prefs/slices/hooks";
import { useShellServices } from "../../shell/tool-contract";
import { Button } from "../../ui/controls";

export function HybridDefaults() {
  const outputDir = useOfflinePreferences((s) => s.hybridOutputDir);
  const featureProfiles = useOfflinePreferences((s) => s.hybridFeatureProfiles);
  const { profileLabel, openSettings } = useShellServices();
  return (
    <aside
      className="tzor-elevated-panel space-y-2 rounded-2xl border border-border bg-card p-4 text-sm"
      data-testid="context-panel"
    >
      <h3 className="font-semibold">Hybrid Defaults</h3>
      <p className="text-xs text-muted-foreground">Tab-specific context for preprocessing and export review.</p>
      <p className="tzor-path">Output Root: {outputDir}</p>
      <p>Feature Profiles: {featureProfiles}</p>
      <p>Workspace Profile: {profileLabel}</p>
      <Button size="sm" variant="outline" onClick={openSettings}>
        Adjust Defaults
      </Button>
    </aside>
  );
}
