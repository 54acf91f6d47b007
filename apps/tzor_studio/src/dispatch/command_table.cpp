#include "dispatch/dispatcher.hpp"

#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

template <class Args>
CommandSpec sync(std::string_view name) {
  return {name, CommandKind::Sync, typeid(Args), arg_specs<Args>()};
}
template <class Args>
CommandSpec async(std::string_view name) {
  return {name, CommandKind::Async, typeid(Args), arg_specs<Args>()};
}

std::vector<CommandSpec> build() {
  return {
      sync<cmd::SerialMonitorOpen>("serial_monitor_open"),
      sync<cmd::StateOnly>("serial_monitor_close"),
      sync<cmd::SerialMonitorSendLine>("serial_monitor_send_line"),
      sync<NoArgs>("serial_monitor_list_ports"),
      sync<cmd::SerialMonitorGetSnapshot>("serial_monitor_get_snapshot"),
      sync<cmd::SerialMonitorGetLinesSince>("serial_monitor_get_lines_since"),
      sync<cmd::SerialMonitorReadLogTail>("serial_monitor_read_log_tail"),
      sync<cmd::StateOnly>("serial_monitor_save_debug_snapshot"),
      sync<cmd::HybridGetProgress>("hybrid_get_progress"),
      sync<cmd::HybridGetProgress>("hybrid_get_preprocess_progress"),
      sync<cmd::HybridResolveSessionInput>("hybrid_resolve_session_input"),
      sync<NoArgs>("hybrid_scan_removable_kvd"),
      sync<cmd::HybridExportBundle>("hybrid_export_bundle"),
      sync<cmd::HybridSessionManifest>("hybrid_session_manifest"),
      sync<cmd::OpenTzodataiInPelxon>("open_tzodatai_in_pelxon"),
      sync<NoArgs>("log_settings_get"),
      sync<cmd::LogSettingsPath>("log_settings_set_root"),
      sync<cmd::LogSettingsPath>("log_settings_set_central_location"),
      sync<NoArgs>("log_settings_pick"),
      sync<cmd::LogSettingsTail>("log_settings_tail"),
      sync<NoArgs>("log_settings_bytes"),
      sync<NoArgs>("log_settings_counts"),
      sync<NoArgs>("log_settings_last_write_error"),
      sync<cmd::LogRecordEvent>("log_record_event"),
      sync<cmd::LogWriteParticipantFile>("log_write_participant_file"),
      sync<cmd::AppLogFrontendCrash>("app_log_frontend_crash"),
      sync<cmd::FirmwareSource>("firmware_sync_core_repo"),
      sync<cmd::FirmwareSource>("firmware_validate_core_repo_source"),
      sync<cmd::FirmwareSource>("firmware_list_core_repo_tags"),
      sync<NoArgs>("firmware_list_core_artifacts"),
      sync<NoArgs>("firmware_get_core_status"),
      sync<cmd::FirmwareExportCoreToFolder>("firmware_export_core_to_folder"),
      sync<cmd::DialogPickFile>("dialog_pick_file"),
      sync<cmd::DialogPickFolder>("dialog_pick_folder"),
      sync<cmd::StudioBootstrapComplete>("studio_bootstrap_complete"),
      sync<cmd::PresenterLogStage>("presenter_log_stage"),
      sync<NoArgs>("app_get_runtime_config"),
      sync<NoArgs>("studio_shell_mounted"),
      sync<NoArgs>("profile_camera_list_linux"),
      sync<cmd::ProfileCameraCaptureLinux>("profile_camera_capture_linux"),
      async<NoArgs>("presenter_window_open"),
      async<cmd::SetFullscreen>("presenter_window_set_fullscreen"),
      async<NoArgs>("presenter_window_toggle_fullscreen"),
      async<NoArgs>("timer_window_open"),
      async<NoArgs>("timer_window_show"),
      async<NoArgs>("timer_window_hide"),
      async<cmd::SetFullscreen>("timer_window_set_fullscreen"),
      async<cmd::TimerStart>("timer_start"),
      async<NoArgs>("timer_stop"),
      async<NoArgs>("timer_get_state"),
      async<cmd::EngineStart>("engine_start"),
      async<NoArgs>("engine_stop"),
      async<cmd::EngineStart>("engine_restart"),
      async<NoArgs>("engine_get_connection_info"),
      async<cmd::ReadLogTail>("engine_read_log_tail"),
      async<NoArgs>("get_snapshot"),
      async<NoArgs>("get_ingress_control_state"),
      async<cmd::StartSession>("start_session"),
      async<NoArgs>("stop_session"),
      async<cmd::StartSession>("start_session_with_event"),
      async<NoArgs>("stop_session_with_event"),
      async<NoArgs>("clear_transient"),
      async<NoArgs>("clear_transient_with_event"),
      async<cmd::MarkEvent>("mark_event"),
      async<cmd::RecordSessionEvent>("record_session_event"),
      async<cmd::SessionScope>("get_session_events"),
      async<NoArgs>("export_current_session"),
      async<cmd::SetThresholds>("set_thresholds"),
      async<cmd::SetDebugIgnoreQualityGate>("set_debug_ignore_quality_gate"),
      async<cmd::SetActiveTransport>("set_active_transport"),
      async<cmd::SetMockRuntimeSnapshot>("set_mock_runtime_snapshot"),
      async<cmd::SetLocalNetworkConfig>("set_local_network_config"),
      async<cmd::SetLogoPath>("set_logo_path"),
      async<cmd::SetCoreIconPath>("set_core_icon_path"),
      async<cmd::SetDeviceAlias>("set_device_alias"),
      async<NoArgs>("get_device_aliases"),
      async<cmd::SendMarker>("send_marker"),
      async<cmd::SessionScope>("get_marker_history"),
      async<cmd::GetMarkerDelivery>("get_marker_delivery"),
      async<cmd::AuditMarkerStorage>("audit_marker_storage"),
      async<cmd::PowerOffGateway>("power_off_gateway"),
      async<cmd::PowerOffGateway>("power_off_gateway_legacy"),
      async<cmd::SendGatewayCommand>("send_gateway_command"),
      async<NoArgs>("detect_gateway_direct_link"),
      async<NoArgs>("ping_gateway_direct_link"),
      async<cmd::SpeedTestGatewayDirectLink>("speed_test_gateway_direct_link"),
      async<cmd::DeviceTimeSet>("device_time_set"),
      async<cmd::GatewayTimeSet>("gateway_time_set"),
      async<cmd::ParticipantsAction>("participants_action"),
      async<cmd::ListLimit>("list_past_participants"),
      async<cmd::GetStudyInfoDefaults>("get_study_info_defaults"),
      async<cmd::SaveStudyInfoDefaults>("save_study_info_defaults"),
      async<cmd::BeginStudyProvisioning>("begin_study_provisioning"),
      async<cmd::PersistStudyProvisioningProof>("persist_study_provisioning_proof"),
      async<cmd::PersistStudyProvisioningFailure>("persist_study_provisioning_failure"),
      async<cmd::ListQuestionnaireSubmissions>("list_questionnaire_submissions"),
      async<cmd::ExportParticipantPdf>("export_participant_pdf"),
      async<cmd::OpenPath>("open_path_in_explorer"),
      async<cmd::HybridPreprocess>("hybrid_preprocess"),
      async<cmd::HybridBatchRun>("hybrid_batch_run"),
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
