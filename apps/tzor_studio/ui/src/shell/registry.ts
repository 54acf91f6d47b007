// The main window's tools, each listed once in selector order, and the workspace profiles that
// seed them. A tool's code lives in its folder under src/tools/ and is loaded on demand; nothing
// else in the shell names a tool.
import {
  Activity,
  BarChart3,
  ClipboardList,
  Cpu,
  FileText,
  FlaskConical,
  HardDrive,
  HeartPulse,
  LayoutDashboard,
  Network,
  Stethoscope,
  Terminal,
  Workflow,
} from "lucide-react";
import type { ProfileId, ToolEntry, ToolInfo, ToolKey, WorkspaceProfile } from "./tool-contract";

export const TOOLS: readonly ToolEntry[] = [
  {
    key: "dashboard",
    folder: "dashboard",
    title: "Dashboard",
    shortTitle: "Dashboard",
    category: "Operations",
    description: "Global engine runtime, health, and quick operational actions.",
    icon: LayoutDashboard,
    load: () => import("../tools/dashboard/DashboardTool"),
  },
  {
    key: "deviceFirmware",
    folder: "device-firmware",
    title: "Device Firmware",
    shortTitle: "Firmware",
    category: "Operations",
    description: "Sync approved core EDA firmware bins and export SD OTA payloads.",
    icon: Cpu,
    load: () => import("../tools/device-firmware/DeviceFirmwareTool"),
  },
  {
    key: "firmware",
    folder: "gateway-fleet",
    title: "Gateway Fleet",
    shortTitle: "Fleet",
    category: "Operations",
    description: "Control gateways, coordinate multiple connected devices, and run marker workflows.",
    icon: Network,
    load: () => import("../tools/gateway-fleet/GatewayFleetTool"),
  },
  {
    key: "live",
    folder: "live-console",
    title: "Live Console",
    shortTitle: "Live",
    category: "Operations",
    description: "Run live acquisition, monitor stream status, and view charts.",
    icon: Activity,
    load: () => import("../tools/live-console/LiveConsoleTool"),
  },
  {
    key: "serial",
    folder: "serial-monitor",
    title: "Serial Monitor",
    shortTitle: "Serial",
    category: "System",
    description: "Tail optional USB serial output for firmware debugging and BLE comparison.",
    icon: Terminal,
    load: () => import("../tools/serial-monitor/SerialMonitorTool"),
  },
  {
    key: "testing",
    folder: "testing-lab",
    title: "Testing Lab",
    shortTitle: "Testing",
    category: "System",
    description: "Run multi-device stability, simulator comparison, and targeted firmware validation setups.",
    icon: FlaskConical,
    load: () => import("../tools/testing-lab/TestingLabTool"),
  },
  {
    key: "offline",
    folder: "offline-pipeline",
    title: "Offline Pipeline",
    shortTitle: "Offline",
    category: "Analysis",
    description: "Validate, decode, and compute features from local recordings.",
    icon: HardDrive,
    load: () => import("../tools/offline-pipeline/OfflinePipelineTool"),
  },
  {
    key: "hybrid",
    folder: "zerodu-vizavudoz",
    title: "Zerodu Vizavudoz",
    shortTitle: "Hybrid",
    category: "Analysis",
    description: "Run reproducible preprocessing, batch jobs, and artifact review.",
    icon: Workflow,
    load: () => import("../tools/zerodu-vizavudoz/ZeroduVizavudozTool"),
  },
  {
    key: "hrvLab",
    folder: "hrv-lab",
    title: "HRV Lab",
    shortTitle: "HRV Lab",
    category: "Analysis",
    description: "Tune interval quality, live HRV reliability, autonomic load, and group presentation.",
    icon: HeartPulse,
    load: () => import("../tools/hrv-lab/HrvLabTool"),
  },
  {
    key: "reports",
    folder: "reports",
    title: "Reports",
    shortTitle: "Reports",
    category: "Analysis",
    description: "Inspect report payloads and export maps for a session.",
    icon: BarChart3,
    load: () => import("../tools/reports/ReportsTool"),
  },
  {
    key: "participantReport",
    folder: "participant-report",
    title: "Participant Report",
    shortTitle: "Participant",
    category: "Analysis",
    description: "Per-phase HR / RR / motion averages and PDF export for the active participant.",
    icon: FileText,
    load: () => import("../tools/participant-report/ParticipantReportTool"),
  },
  {
    key: "questionnaires",
    folder: "wearer-questionnaires",
    title: "Wearer Questionnaires",
    shortTitle: "Questionnaires",
    category: "Analysis",
    description: "Collected participant intake questionnaires (received via the external app API) with export options.",
    icon: ClipboardList,
    load: () => import("../tools/wearer-questionnaires/QuestionnairePanel"),
  },
  {
    key: "diagnostics",
    folder: "diagnostics",
    title: "Diagnostics",
    shortTitle: "Diagnostics",
    category: "System",
    description: "Trace logs, inspect engine output, and run raw RPC calls.",
    icon: Stethoscope,
    load: () => import("../tools/diagnostics/DiagnosticsTool"),
  },
];

// The tool the Diagnostics switch of the settings hides from selectors and profiles.
const DIAGNOSTICS: ToolKey = "diagnostics";

export function toolOf(key: string | null | undefined): ToolEntry {
  return TOOLS.find((t) => t.key === key) ?? TOOLS[0];
}

// What the shell hands the tool: its registry record without the shell's icon and loader.
export function toolInfoOf(entry: ToolEntry): ToolInfo {
  return {
    key: entry.key,
    title: entry.title,
    shortTitle: entry.shortTitle,
    category: entry.category,
    description: entry.description,
    folder: entry.folder,
  };
}

export const PROFILES: readonly WorkspaceProfile[] = [
  {
    id: "research_ops",
    label: "Research Ops",
    defaultName: "Research Ops",
    family: "core",
    defaultTools: ["dashboard", "live", "hrvLab", "diagnostics"],
    description: "Balanced live operations and diagnostics workspace for day-to-day capture.",
  },
  {
    id: "firmware_lab",
    label: "Firmware Lab",
    defaultName: "Firmware Lab",
    family: "core",
    defaultTools: ["deviceFirmware", "firmware", "testing", "dashboard"],
    description: "Firmware-focused workspace with gateway control and runtime visibility.",
  },
  {
    id: "analysis",
    label: "Analysis",
    defaultName: "Analysis",
    family: "core",
    defaultTools: ["offline", "hybrid", "hrvLab", "reports"],
    description: "Offline decode, hybrid preprocessing, and reporting workflow.",
  },
];

export function profileOf(id: string | null | undefined): WorkspaceProfile {
  return PROFILES.find((p) => p.id === id) ?? PROFILES[0];
}

export function defaultToolsOf(profileId: string | null | undefined, diagnosticsEnabled: boolean): ToolKey[] {
  return profileOf(profileId).defaultTools.filter((t) => diagnosticsEnabled || t !== DIAGNOSTICS);
}

export function selectableTools(diagnosticsEnabled: boolean): ToolEntry[] {
  return TOOLS.filter((t) => diagnosticsEnabled || t.key !== DIAGNOSTICS);
}

// A tab of a layout stored before the tool took its present title gets the title it has now.
export const RETITLED_ON_MIGRATION: readonly ToolKey[] = ["firmware"];

export type { ProfileId, ToolEntry, ToolKey, WorkspaceProfile };
