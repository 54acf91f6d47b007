// The Rehearsal tab: the mock gateway's synthetic signal settings, each a slider with its value.
import { usePreferences } from "../../../prefs/store";
import { Card } from "../../../ui/controls";
import { rehearsalSliderText, REHEARSAL_SLIDERS } from "./rehearsal-settings";

export function RehearsalTab() {
  const state = usePreferences((s) => s);
  const values = state as unknown as Record<string, unknown>;
  const setters = state as unknown as Record<string, (v: unknown) => void>;
  const clean = state.presenterMockEcgCleanPattern === true;
  return (
    <Card
      title="Mock Ethernet Gateway"
      description="Tune the integrated mock gateway, connected devices, and synthetic telemetry for full rehearsal mode."
    >
      <label className="flex items-start gap-2 text-sm">
        <input
          type="checkbox"
          className="mt-1"
          checked={clean}
          onChange={(e) => state.setPresenterMockEcgCleanPattern(e.target.checked)}
        />
        <span>
          <span className="font-medium">Use clean repeating ECG pattern</span>
          <span className="block text-xs text-muted-foreground">
            Uses predefined RR/R-peak/QRS values in a stable loop to isolate rendering issues from noisy mock
            generation.
          </span>
        </span>
      </label>
      <div className="grid gap-3 md:grid-cols-2">
        {REHEARSAL_SLIDERS.map((slider) => {
          const value = Number(values[slider.key]);
          const setter = setters[`set${slider.key[0].toUpperCase()}${slider.key.slice(1)}`];
          return (
            <label key={slider.key} className="space-y-1 text-sm">
              <span className="flex justify-between">
                <span className="font-medium">{slider.label}</span>
                <span className="tabular-nums text-muted-foreground">{rehearsalSliderText(slider, value)}</span>
              </span>
              <input
                type="range"
                className="w-full"
                aria-label={slider.label}
                min={slider.min}
                max={slider.max}
                step={slider.step}
                value={value}
                onChange={(e) => setter(Number(e.target.value))}
              />
            </label>
          );
        })}
      </div>
      <p className="text-sm text-muted-foreground">
        ECG widgets can now render reconstructed or raw live samples. For deterministic A/B checks, enable the clean
        repeating ECG pattern.
      </p>
    </Card>
  );
}
