// The Testing Lab's fixed test setups and the status texts of its three actions.
export interface TestSetup {
  id: string;
  title: string;
  summary: string;
  kind: "bluetooth" | "simulator" | "comparison";
}

export const SETUPS: readonly TestSetup[] = [
  {
    id: "ble-stability",
    title: "Bluetooth stability burn-in",
    summary: "Repeated scan/connect/disconnect loops with duration and cadence controls.",
    kind: "bluetooth",
  },
  {
    id: "ble-rate",
    title: "Bluetooth sending-rate probe",
    summary: "Measure throughput ceilings, dropped packets, and reconnect pressure under load.",
    kind: "bluetooth",
  },
  {
    id: "sim-connector",
    title: "ESC/ICG/EDA simulator connector",
    summary: "Attach a simulator endpoint and compare simulator input/output against the core stream.",
    kind: "simulator",
  },
  {
    id: "core-compare",
    title: "Core I/O comparison",
    summary: "Define compare assertions for channel-to-channel validation and export a reusable report.",
    kind: "comparison",
  },
];

export type LabAction = "start" | "stop" | "compare";

export function statusText(action: LabAction, title: string, channels: string): string {
  if (action === "start") return `Started ${title}`;
  if (action === "stop") return `Stopped ${title}`;
  return `Prepared simulator comparison for ${channels}`;
}
