#include "dispatch/dispatcher.hpp"

namespace tzor::studio {
namespace {

using K = ArgKind;
constexpr ArgSpec kApp{K::App, {}, {}};
constexpr ArgSpec kState{K::State, {}, {}};
constexpr ArgSpec text(std::string_view k) {
  return {K::Text, k, {}};
}
constexpr ArgSpec opt_text(std::string_view k) {
  return {K::OptText, k, {}};
}
constexpr ArgSpec u16(std::string_view k) {
  return {K::U16, k, {}};
}
constexpr ArgSpec opt_u32(std::string_view k) {
  return {K::OptU32, k, {}};
}
constexpr ArgSpec u64(std::string_view k) {
  return {K::U64, k, {}};
}
constexpr ArgSpec opt_u64(std::string_view k) {
  return {K::OptU64, k, {}};
}
constexpr ArgSpec json_value(std::string_view k) {
  return {K::Json, k, {}};
}
constexpr ArgSpec record(std::string_view k, std::string_view r) {
  return {K::Record, k, r};
}
constexpr ArgSpec opt_records(std::string_view k, std::string_view r) {
  return {K::OptRecordList, k, r};
}

CommandSpec sync(std::string_view name, std::vector<ArgSpec> args = {}) {
  return {name, CommandKind::Sync, std::move(args)};
}
CommandSpec async(std::string_view name) {
  return {name, CommandKind::Async, {}};
}

std::vector<CommandSpec> build() {
  return {
      sync("serial_monitor_open", {kApp, kState, text("portName"), opt_u32("baudRate")}),
      sync("serial_monitor_close", {kState}),
      sync("serial_monitor_send_line", {kState, text("line")}),
      sync("serial_monitor_list_ports"),
      sync("serial_monitor_get_snapshot", {kState, opt_u64("maxLines")}),
      sync("serial_monitor_get_lines_since", {kState, u64("afterSeq"), u64("maxLines")}),
      sync("serial_monitor_read_log_tail", {kState, opt_u64("maxBytes")}),
      sync("serial_monitor_save_debug_snapshot", {kApp, kState}),
      sync("hybrid_get_progress", {kState, text("runId")}),
      sync("hybrid_get_preprocess_progress", {kState, text("runId")}),
      sync("hybrid_resolve_session_input", {text("inputPath")}),
      sync("hybrid_scan_removable_kvd"),
      sync("hybrid_export_bundle", {kApp, opt_text("workerPath"), text("outputDir"),
                                    record("input", "HybridExportBundleInput")}),
      sync("hybrid_session_manifest", {kApp, opt_text("workerPath"), text("outputDir"),
                                       record("input", "HybridSessionManifestInput")}),
      sync("open_tzodatai_in_pelxon", {opt_text("path")}),
      sync("log_settings_get", {kApp}),
      sync("log_settings_set_root", {kApp, text("path")}),
      sync("log_settings_set_central_location", {kApp, text("path")}),
      sync("log_settings_pick", {kApp}),
      sync("log_settings_tail", {text("kind"), u64("n")}),
      sync("log_settings_bytes"),
      sync("log_settings_counts"),
      sync("log_settings_last_write_error"),
      sync("log_record_event", {text("kind"), json_value("event")}),
      sync("log_write_participant_file", {u16("deviceId"), text("kind"), json_value("body")}),
      sync("app_log_frontend_crash",
           {text("kind"), text("message"), opt_text("source"), opt_text("stack"),
            opt_text("windowLabel"), opt_text("href")}),
      sync("firmware_sync_core_repo", {kApp, record("source", "FirmwareSourceConfig")}),
      sync("firmware_validate_core_repo_source", {record("source", "FirmwareSourceConfig")}),
      sync("firmware_list_core_repo_tags", {record("source", "FirmwareSourceConfig")}),
      sync("firmware_list_core_artifacts", {kApp}),
      sync("firmware_get_core_status", {kApp}),
      sync("firmware_export_core_to_folder", {kApp, record("request", "FirmwareExportRequest")}),
      sync("dialog_pick_file",
           {opt_text("title"), opt_text("directory"), opt_records("filters", "DialogFilterInput")}),
      sync("dialog_pick_folder", {opt_text("title"), opt_text("directory")}),
      sync("studio_bootstrap_complete", {kApp, text("phase"), opt_text("detail")}),
      sync("presenter_log_stage", {text("stage"), opt_text("detail")}),
      sync("app_get_runtime_config"),
      sync("studio_shell_mounted", {kApp}),
      sync("profile_camera_list_linux"),
      sync("profile_camera_capture_linux", {opt_text("devicePath")}),

      async("presenter_window_open"),
      async("presenter_window_set_fullscreen"),
      async("presenter_window_toggle_fullscreen"),
      async("timer_window_open"),
      async("timer_window_show"),
      async("timer_window_hide"),
      async("timer_window_set_fullscreen"),
      async("timer_start"),
      async("timer_stop"),
      async("timer_get_state"),
      async("engine_start"),
      async("engine_stop"),
      async("engine_restart"),
      async("engine_get_connection_info"),
      async("engine_read_log_tail"),
      async("get_snapshot"),
      async("get_ingress_control_state"),
      async("start_session"),
      async("stop_session"),
      async("start_session_with_event"),
      async("stop_session_with_event"),
      async("clear_transient"),
      async("clear_transient_with_event"),
      async("mark_event"),
      async("record_session_event"),
      async("get_session_events"),
      async("export_current_session"),
      async("set_thresholds"),
      async("set_debug_ignore_quality_gate"),
      async("set_active_transport"),
      async("set_mock_runtime_snapshot"),
      async("set_local_network_config"),
      async("set_logo_path"),
      async("set_core_icon_path"),
      async("set_device_alias"),
      async("get_device_aliases"),
      async("send_marker"),
      async("get_marker_history"),
      async("get_marker_delivery"),
      async("audit_marker_storage"),
      async("power_off_gateway"),
      async("power_off_gateway_legacy"),
      async("send_gateway_command"),
      async("detect_gateway_direct_link"),
      async("ping_gateway_direct_link"),
      async("speed_test_gateway_direct_link"),
      async("device_time_set"),
      async("gateway_time_set"),
      async("participants_action"),
      async("list_past_participants"),
      async("get_study_info_defaults"),
      async("save_study_info_defaults"),
      async("begin_study_provisioning"),
      async("persist_study_provisioning_proof"),
      async("persist_study_provisioning_failure"),
      async("list_questionnaire_submissions"),
      async("export_participant_pdf"),
      async("open_path_in_explorer"),
      async("hybrid_preprocess"),
      async("hybrid_batch_run"),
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
