#include "dispatch/dispatcher.hpp"

#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

// A row names its record only: the record carries the command's name.
template <class Args>
CommandSpec sync() {
  return {Args::kName, CommandKind::Sync, typeid(Args), arg_specs<Args>()};
}
template <class Args>
CommandSpec async() {
  return {Args::kName, CommandKind::Async, typeid(Args), arg_specs<Args>()};
}

std::vector<CommandSpec> build() {
  return {
      sync<cmd::SerialMonitorOpen>(),
      sync<cmd::SerialMonitorClose>(),
      sync<cmd::SerialMonitorSendLine>(),
      sync<cmd::SerialMonitorListPorts>(),
      sync<cmd::SerialMonitorGetSnapshot>(),
      sync<cmd::SerialMonitorGetLinesSince>(),
      sync<cmd::SerialMonitorReadLogTail>(),
      sync<cmd::SerialMonitorSaveDebugSnapshot>(),
      sync<cmd::HybridGetProgress>(),
      sync<cmd::HybridGetPreprocessProgress>(),
      sync<cmd::HybridResolveSessionInput>(),
      sync<cmd::HybridScanRemovableKvd>(),
      sync<cmd::HybridExportBundle>(),
      sync<cmd::HybridSessionManifest>(),
      sync<cmd::OpenTzodataiInPelxon>(),
      sync<cmd::LogSettingsGet>(),
      sync<cmd::LogSettingsSetRoot>(),
      sync<cmd::LogSettingsSetCentralLocation>(),
      sync<cmd::LogSettingsPick>(),
      sync<cmd::LogSettingsTail>(),
      sync<cmd::LogSettingsBytes>(),
      sync<cmd::LogSettingsCounts>(),
      sync<cmd::LogSettingsLastWriteError>(),
      sync<cmd::LogRecordEvent>(),
      sync<cmd::LogWriteParticipantFile>(),
      sync<cmd::AppLogFrontendCrash>(),
      sync<cmd::FirmwareSyncCoreRepo>(),
      sync<cmd::FirmwareValidateCoreRepoSource>(),
      sync<cmd::FirmwareListCoreRepoTags>(),
      sync<cmd::FirmwareListCoreArtifacts>(),
      sync<cmd::FirmwareGetCoreStatus>(),
      sync<cmd::FirmwareExportCoreToFolder>(),
      sync<cmd::DialogPickFile>(),
      sync<cmd::DialogPickFolder>(),
      sync<cmd::StudioBootstrapComplete>(),
      sync<cmd::PresenterLogStage>(),
      sync<cmd::AppGetRuntimeConfig>(),
      sync<cmd::StudioShellMounted>(),
      sync<cmd::ProfileCameraListLinux>(),
      sync<cmd::ProfileCameraCaptureLinux>(),
      async<cmd::PresenterWindowOpen>(),
      async<cmd::PresenterWindowSetFullscreen>(),
      async<cmd::PresenterWindowToggleFullscreen>(),
      async<cmd::TimerWindowOpen>(),
      async<cmd::TimerWindowShow>(),
      async<cmd::TimerWindowHide>(),
      async<cmd::TimerWindowSetFullscreen>(),
      async<cmd::TimerStart>(),
      async<cmd::TimerStop>(),
      async<cmd::TimerGetState>(),
      async<cmd::EngineStart>(),
      async<cmd::EngineStop>(),
      async<cmd::EngineRestart>(),
      async<cmd::EngineGetConnectionInfo>(),
      async<cmd::ReadLogTail>(),
      async<cmd::GetSnapshot>(),
      async<cmd::GetIngressControlState>(),
      async<cmd::StartSession>(),
      async<cmd::StopSession>(),
      async<cmd::StartSessionWithEvent>(),
      async<cmd::StopSessionWithEvent>(),
      async<cmd::ClearTransient>(),
      async<cmd::ClearTransientWithEvent>(),
      async<cmd::MarkEvent>(),
      async<cmd::RecordSessionEvent>(),
      async<cmd::GetSessionEvents>(),
      async<cmd::ExportCurrentSession>(),
      async<cmd::SetThresholds>(),
      async<cmd::SetDebugIgnoreQualityGate>(),
      async<cmd::SetActiveTransport>(),
      async<cmd::SetMockRuntimeSnapshot>(),
      async<cmd::SetLocalNetworkConfig>(),
      async<cmd::SetLogoPath>(),
      async<cmd::SetCoreIconPath>(),
      async<cmd::SetDeviceAlias>(),
      async<cmd::GetDeviceAliases>(),
      async<cmd::SendMarker>(),
      async<cmd::GetMarkerHistory>(),
      async<cmd::GetMarkerDelivery>(),
      async<cmd::AuditMarkerStorage>(),
      async<cmd::PowerOffGateway>(),
      async<cmd::PowerOffGatewayLegacy>(),
      async<cmd::SendGatewayCommand>(),
      async<cmd::DetectGatewayDirectLink>(),
      async<cmd::PingGatewayDirectLink>(),
      async<cmd::SpeedTestGatewayDirectLink>(),
      async<cmd::DeviceTimeSet>(),
      async<cmd::GatewayTimeSet>(),
      async<cmd::ParticipantsAction>(),
      async<cmd::ListLimit>(),
      async<cmd::GetStudyInfoDefaults>(),
      async<cmd::SaveStudyInfoDefaults>(),
      async<cmd::BeginStudyProvisioning>(),
      async<cmd::PersistStudyProvisioningProof>(),
      async<cmd::PersistStudyProvisioningFailure>(),
      async<cmd::ListQuestionnaireSubmissions>(),
      async<cmd::ExportParticipantPdf>(),
      async<cmd::OpenPath>(),
      async<cmd::HybridPreprocess>(),
      async<cmd::HybridBatchRun>(),
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> kTable = build();
  return kTable;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace tzor::studio
