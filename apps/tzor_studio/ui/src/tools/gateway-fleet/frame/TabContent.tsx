// The open tab's panel, and the Settings tab's sections.
import type { ReactNode } from "react";
import { ConnectionSection } from "../connection/ConnectionSection";
import { OverviewSection } from "../connection/OverviewSection";
import { RehearsalTab } from "../connection/RehearsalTab";
import { ShowSetupSection } from "../connection/ShowSetupSection";
import { CommandsSection } from "../dispatch/CommandsSection";
import { StatusSection } from "../dispatch/StatusSection";
import { CentralLogLocation } from "../settings/CentralLogLocation";
import { CoordinatorSettings } from "../settings/CoordinatorSettings";
import { ControlTab } from "../show-control/ControlTab";
import { PhaseSettingsSection } from "../show-control/PhaseSettingsSection";
import { ParticipantsTab, StudyInfoTab } from "../study/mounts";
import { ClearLocalDataCard } from "./ClearLocalDataCard";
import { DeviceSettingsCard, DeviceStatusCard } from "./DeviceSettings";
import { DevicesTab } from "./DevicesTab";
import type { FleetTab, SettingsSection } from "./fleet";
import { GatewaySection } from "../gateway/GatewaySection";
import { SerialDebugSection } from "../gateway/SerialDebugSection";
import { MarkersSection } from "../markers/MarkersSection";
import { CompactPhaseSettings, PresenterSection } from "../presenter-section/PresenterSection";
import { SettingsTab } from "./SettingsTab";

const SETTINGS_SECTIONS: Record<SettingsSection, () => ReactNode> = {
  devices: () => (
    <>
      <DeviceSettingsCard />
      <DeviceStatusCard />
    </>
  ),
  phaseSettings: () => <PhaseSettingsSection />,
  commands: () => <CommandsSection />,
  status: () => <StatusSection />,
  logging: () => (
    <>
      <CentralLogLocation />
      <ClearLocalDataCard />
    </>
  ),
  coordinator: () => <CoordinatorSettings />,
  overview: () => <OverviewSection />,
  markers: () => <MarkersSection />,
  gateway: () => <GatewaySection />,
  connection: () => <ConnectionSection />,
  showSetup: () => <ShowSetupSection />,
  debug: () => <SerialDebugSection />,
  presenter: () => <PresenterSection />,
};

export function TabContent({ tab }: { tab: FleetTab }) {
  switch (tab) {
    case "control":
      return <ControlTab phasePanel={<CompactPhaseSettings />} />;
    case "devices":
      return <DevicesTab />;
    case "participants":
      return <ParticipantsTab />;
    case "studyInfo":
      return <StudyInfoTab />;
    case "settings":
      return <SettingsTab sections={SETTINGS_SECTIONS} />;
    case "mock":
      return <RehearsalTab />;
  }
}
