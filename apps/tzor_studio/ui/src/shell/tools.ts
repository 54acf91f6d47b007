// The main window's tools, in tab order; each is built by its own later work.
export interface ToolEntry {
  id: string;
  title: string;
}

export const TOOLS: readonly ToolEntry[] = [
  { id: "dashboard", title: "Dashboard" },
  { id: "gateway-fleet", title: "Gateway Fleet" },
  { id: "device-firmware", title: "Device Firmware" },
  { id: "live-console", title: "Live Console" },
  { id: "serial-monitor", title: "Serial Monitor" },
  { id: "testing-lab", title: "Testing Lab" },
  { id: "offline-pipeline", title: "Offline Pipeline" },
  { id: "zerodu-vizavudoz", title: "Zerodu Vizavudoz" },
  { id: "hrv-lab", title: "HRV Lab" },
  { id: "reports", title: "Reports" },
  { id: "participant-report", title: "Participant Report" },
  { id: "wearer-questionnaires", title: "Wearer Questionnaires" },
  { id: "diagnostics", title: "Diagnostics" },
];

export function toolById(id: string | undefined): ToolEntry {
  return TOOLS.find((t) => t.id === id) ?? TOOLS[0];
}
