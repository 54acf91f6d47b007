// The session events the Show Setup cards log: the start of a battery soak test and the check of
// an external input source; each answers with the setup note the cards show.
import type { SessionEventInput } from "../../../api/studio-api";
import type { BatteryTestConfig, ExternalInputConfig } from "../../../prefs/records";

export type ExternalInputKind = "audience" | "speech" | "button";

export const EXTERNAL_INPUTS: readonly {
  kind: ExternalInputKind;
  title: string;
  eventKind: string;
  label: string;
  enabledKey: keyof ExternalInputConfig;
  sourceKey: keyof ExternalInputConfig;
}[] = [
  {
    kind: "audience",
    title: "Audience",
    eventKind: "audience_count",
    label: "Audience source check",
    enabledKey: "audienceCountEnabled",
    sourceKey: "audienceSourceName",
  },
  {
    kind: "speech",
    title: "Speech",
    eventKind: "speech_activity",
    label: "Speech source check",
    enabledKey: "speechDetectionEnabled",
    sourceKey: "speechSourceName",
  },
  {
    kind: "button",
    title: "Button",
    eventKind: "hardware_button",
    label: "Button source check",
    enabledKey: "hardwareButtonEnabled",
    sourceKey: "hardwareButtonSourceName",
  },
];

export function batteryTestEvent(config: BatteryTestConfig, nowMs: number): SessionEventInput {
  return {
    kind: "battery_test_start",
    label: config.label,
    source: "tzor_studio",
    value: { ...config, started_at_ms: nowMs },
  };
}

export function inputCheckEvent(
  kind: ExternalInputKind,
  config: ExternalInputConfig,
  nowMs: number,
): SessionEventInput {
  const input = EXTERNAL_INPUTS.find((i) => i.kind === kind);
  if (!input) throw new Error(`Unknown external input: ${kind}`);
  return {
    kind: input.eventKind,
    label: input.label,
    source: String(config[input.sourceKey]),
    value: { configured: true, checked_at_ms: nowMs },
  };
}

export interface SetupEventDeps {
  record(event: SessionEventInput): Promise<{ event_id: string | number }>;
  reload(): void;
  setNote(text: string): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Logs the event; the note names the event the back end stored, or why it could not.
export async function logSetupEvent(event: SessionEventInput, deps: SetupEventDeps): Promise<void> {
  const battery = event.kind === "battery_test_start";
  try {
    const stored = await deps.record(event);
    deps.setNote(
      battery
        ? `Battery test logged as event ${stored.event_id}.`
        : `${event.label} logged as event ${stored.event_id}.`,
    );
    deps.reload();
  } catch (error) {
    deps.setNote(battery ? `Battery test log failed: ${errorText(error)}` : `Input check failed: ${errorText(error)}`);
  }
}
