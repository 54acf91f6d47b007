// A fixture page of the presenter's phase and widget settings panels: the preferences start as the
// test gives them, the staged-clear handler is recorded, and the stored values are shown below.
import { useEffect, useState } from "react";
import { preferencesStore, usePreferences } from "../../src/prefs/store";
import { PresenterPhaseSettings } from "../../src/tools/gateway-fleet/settings/PresenterPhaseSettings";
import { PresenterWidgetSettings } from "../../src/tools/gateway-fleet/settings/PresenterWidgetSettings";

declare global {
  interface Window {
    __clearedStaged?: number;
  }
}

export interface PanelsFixtureProps {
  phased: boolean;
  minimal?: boolean;
  staged?: boolean;
  prefs?: Record<string, unknown>;
}

const SHOWN = [
  "presenterDeviceLimit",
  "presenterPhaseAcclimationBoundaryPct",
  "presenterPhaseCooldownBoundaryPct",
  "presenterPhaseMainDurationSec",
  "presenterFirstEcgSource",
  "presenterSecondEcgSource",
  "presenterEcgAmplitude",
] as const;

export function PanelsFixture({ phased, minimal = false, staged = false, prefs = {} }: PanelsFixtureProps) {
  const [ready, setReady] = useState(false);
  const values = usePreferences((s) => SHOWN.map((k) => `${k}=${String(s[k])}`).join(" "));
  useEffect(() => {
    const store = preferencesStore().getState() as unknown as Record<string, (v: unknown, w?: unknown) => void>;
    store.setPresenterPhaseModeEnabled(phased);
    const at = Date.now();
    const record = {
      journeyStartMs: at,
      releasedToMainAtMs: null,
      mainActivatedAtMs: null,
      mainConfirmedAtMs: null,
      forcedCooldownAtMs: null,
      offboardingStartMs: null,
    };
    store.replaceParticipantState({}, staged ? { "7": record } : {});
    for (const [key, value] of Object.entries(prefs)) store[`set${key[0].toUpperCase()}${key.slice(1)}`](value);
    setReady(true);
  }, [phased, staged, prefs]);
  if (!ready) return null;
  return (
    <div className="space-y-4 p-4">
      <PresenterPhaseSettings
        minimal={minimal}
        onClearAllStaged={() => (window.__clearedStaged = (window.__clearedStaged ?? 0) + 1)}
      />
      <PresenterWidgetSettings widgetIndex={1} />
      <PresenterWidgetSettings widgetIndex={2} isSecond />
      <output data-testid="stored">{values}</output>
    </div>
  );
}
