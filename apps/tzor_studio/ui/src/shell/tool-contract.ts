// What the shell and the tools agree on. The registry lists the tools; a tool knows only this file,
// the stores' hooks and the engine hooks, so no tool and the registry import each other.
import { createContext, useContext, type ComponentType } from "react";
import type { LucideIcon } from "lucide-react";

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

export type ToolCategory = "Operations" | "System" | "Analysis";

// The registry's description of a tool; the shell hands the same record to every tool.
export interface ToolInfo {
  key: ToolKey;
  title: string;
  shortTitle: string;
  category: ToolCategory;
  description: string;
  // The tool's folder under src/tools/.
  folder: string;
}

// Every tool gets the same props; what else it needs it takes through hooks.
export interface ToolProps {
  tool: ToolInfo;
}

// A tool's module: its component, and the panel the shell may show beside it on wide windows.
export interface ToolModule {
  default: ComponentType<ToolProps>;
  contextPanel?: ComponentType<ToolProps>;
}

export interface ToolEntry extends ToolInfo {
  icon: LucideIcon;
  load: () => Promise<ToolModule>;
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

// What the shell offers a tool beyond the stores: the active workspace's profile and the settings
// drawer. A tool mounted alone gets the defaults.
export interface ShellServices {
  profileLabel: string;
  openSettings(): void;
  // Opens (or activates) another tool's tab in the active workspace.
  openTool(key: ToolKey): void;
}

export const ShellServicesContext = createContext<ShellServices>({
  profileLabel: "Research Ops",
  openSettings: () => {},
  openTool: () => {},
});

export function useShellServices(): ShellServices {
  return useContext(ShellServicesContext);
}
