// How this operator's device is named towards the timer window's coordinator page, and where
// that page's files come from. Every change is written to its preference at once.
import { useStudyPreferences } from "../../../prefs/slices/hooks";
import { Card, Input } from "../../../ui/controls";

export function CoordinatorSettings() {
  const deviceName = useStudyPreferences((s) => s.coordinatorDeviceName);
  const autoLaunch = useStudyPreferences((s) => s.coordinatorAutoLaunchEnabled);
  const staticPath = useStudyPreferences((s) => s.coordinatorStaticPath);
  const setDeviceName = useStudyPreferences((s) => s.setCoordinatorDeviceName);
  const setAutoLaunch = useStudyPreferences((s) => s.setCoordinatorAutoLaunchEnabled);
  const setStaticPath = useStudyPreferences((s) => s.setCoordinatorStaticPath);
  return (
    <div className="space-y-4">
      <p className="text-sm text-muted-foreground">
        The coordinator is opened externally in a browser on the LAN, not from inside the Studio. Use the Identity and
        Runtime settings below to configure how the Studio launches and attributes the coordinator.
      </p>
      <Card
        title="Identity"
        description="Each operating device declares its own name so it can be attributed in conflict toasts and WS echoes."
      >
        <label className="block space-y-1 text-sm">
          <span className="font-medium">This Device Name</span>
          <Input value={deviceName} placeholder="e.g. Jordan Lee" onChange={(e) => setDeviceName(e.target.value)} />
        </label>
        <p className="text-xs text-muted-foreground">
          Shown to other operators in the operator-color tag. Leave blank until each device picks its own name in the
          coordinator&apos;s Config tab.
        </p>
      </Card>
      <Card
        title="Runtime"
        description="Auto-launch plus the local path the Studio engine serves the coordinator static files from."
      >
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={autoLaunch} onChange={(e) => setAutoLaunch(e.target.checked)} />
          <span>Auto-launch hosted page on Studio start</span>
        </label>
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Static Asset Path (read-only summary)</span>
          <Input
            value={staticPath}
            placeholder="Defaults to the running Studio's dist/coordinator"
            onChange={(e) => setStaticPath(e.target.value)}
          />
        </label>
        <p className="text-xs text-muted-foreground">
          Set this only if you have a custom build of the coordinator SPA. Most operators leave it blank.
        </p>
      </Card>
    </div>
  );
}
