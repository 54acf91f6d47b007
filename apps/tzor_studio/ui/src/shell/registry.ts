// The main window's tools, in selector order, and the workspace profiles that seed them. Each
// tool's component is loaded on demand; until a tool is built its entry loads a stand-in card.
import type { ComponentType } from "react";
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
  type LucideIcon,
  Network,
  Stethoscope,
  Terminal,
  Workflow,
} from "lucide-react";

export type ToolKey =
  | "dashboard"
  | "deviceFirmware"
  | "firmware"
  | "live"
  | "serial"
  | "testing"
  | "offline"
  | "hybrid"
  | "hrvLab"
  | "reports"
  | "participantReport"
  | "questionnaires"
  | "diagnostics";

export interface ToolProps {
  toolKey: ToolKey;
  rpcCall?: (method: string, params?: Record<string, unknown>) => Promise<unknown>;
  health?: unknown;
  onStart?: () => Promise<unknown>;
  onStop?: () => Promise<unknown>;
  onRestart?: (addr?: string) => Promise<unknown>;
  onRefresh?: () => Promise<unknown>;
}

export interface ToolEntry {
  key: ToolKey;
  title: string;
  shortTitle: string;
  category: "Operations" | "System" | "Analysis";
  description: string;
  icon: LucideIcon;
  load: () => Promise<{ default: ComponentType<ToolProps> }>;
}

const standIn = () => import("./ToolStandIn");

export const TOOLS: readonly ToolEntry[] = [
  { key: "dashboard", title: "Dashboard", shortTitle: "Dashboard", category: "Operations", description: "Global engine runtime, health, and quick operational actions.", icon: LayoutDashboard, load: standIn },
  { key: "deviceFirmware", title: "Device Firmware", shortTitle: "Firmware", category: "Operations", description: "Sync approved core EDA firmware bins and export SD OTA payloads.", icon: Cpu, load: standIn },
  { key: "firmware", title: "Gateway Fleet", shortTitle: "Fleet", category: "Operations", description: "Control gateways, coordinate multiple connected devices, and run marker workflows.", icon: Network, load: standIn },
  { key: "live", title: "Live Console", shortTitle: "Live", category: "Operations", description: "Run live acquisition, monitor stream status, and view charts.", icon: Activity, load: standIn },
  { key: "serial", title: "Serial Monitor", shortTitle: "Serial", category: "System", description: "Tail optional USB serial output for firmware debugging and BLE comparison.", icon: Terminal, load: standIn },
  { key: "testing", title: "Testing Lab", shortTitle: "Testing", category: "System", description: "Run multi-device stability, simulator comparison, and targeted firmware validation setups.", icon: FlaskConical, load: standIn },
  { key: "offline", title: "Offline Pipeline", shortTitle: "Offline", category: "Analysis", description: "Validate, decode, and compute features from local recordings.", icon: HardDrive, load: standIn },
  { key: "hybrid", title: "Zerodu Vizavudoz", shortTitle: "Hybrid", category: "Analysis", description: "Run reproducible preprocessing, batch jobs, and artifact review.", icon: Workflow, load: standIn },
  { key: "hrvLab", title: "HRV Lab", shortTitle: "HRV Lab", category: "Analysis", description: "Tune interval quality, live HRV reliability, autonomic load, and group presentation.", icon: HeartPulse, load: standIn },
  { key: "reports", title: "Reports", shortTitle: "Reports", category: "Analysis", description: "Inspect report payloads and export maps for a session.", icon: BarChart3, load: standIn },
  { key: "participantReport", title: "Participant Report", shortTitle: "Participant", category: "Analysis", description: "Per-phase HR / RR / motion averages and PDF export for the active participant.", icon: FileText, load: standIn },
  { key: "questionnaires", title: "Wearer Questionnaires", shortTitle: "Questionnaires", category: "Analysis", description: "Collected participant intake questionnaires (received via the external app API) with export options.", icon: ClipboardList, load: standIn },
  { key: "diagnostics", title: "Diagnostics", shortTitle: "Diagnostics", category: "System", description: "Trace logs, inspect engine output, and run raw RPC calls.", icon: Stethoscope, load: standIn },
];

// The tools that receive the engine link's rpcCall.
export const RPC_TOOLS: ReadonlySet<ToolKey> = new Set(["live", "offline", "reports", "diagnostics"]);

export function toolOf(key: string | null | undefined): ToolEntry {
  return TOOLS.find((t) => t.key === key) ?? TOOLS[0];
}

export type ProfileId = "research_ops" | "firmware_lab" | "analysis";

export interface WorkspaceProfile {
  id: ProfileId;
  label: string;
  defaultName: string;
  family: "core" | "wrist";
  defaultTools: ToolKey[];
  description: string;
}

export const PROFILES: readonly WorkspaceProfile[] = [
  { id: "research_ops", label: "Research Ops", defaultName: "Research Ops", family: "core", defaultTools: ["dashboard", "live", "hrvLab", "diagnostics"], description: "Balanced live operations and diagnostics workspace for day-to-day capture." },
  { id: "firmware_lab", label: "Firmware Lab", defaultName: "Firmware Lab", family: "core", defaultTools: ["deviceFirmware", "firmware", "testing", "dashboard"], description: "Firmware-focused workspace with gateway control and runtime visibility." },
  { id: "analysis", label: "Analysis", defaultName: "Analysis", family: "core", defaultTools: ["offline", "hybrid", "hrvLab", "reports"], description: "Offline decode, hybrid preprocessing, and reporting workflow." },
];

export function profileOf(id: string | null | undefined): WorkspaceProfile {
  return PROFILES.find((p) => p.id === id) ?? PROFILES[0];
}

export function defaultToolsOf(profileId: string | null | undefined, diagnosticsEnabled: boolean): ToolKey[] {
  return profileOf(profileId).defaultTools.filter((t) => diagnosticsEnabled || t !== "diagnostics");
}

export function selectableTools(diagnosticsEnabled: boolean): ToolEntry[] {
  return TOOLS.filter((t) => diagnosticsEnabled || t.key !== "diagnostics");
}
