#pragma once
// The argument record of every desktop command, declared once and carrying the command's name
// (`kName`), the one place a name is written: the frame reads a message into it before the body
// runs (dispatch/command_args.hpp), the command table is built from it (command_table.cpp), a
// body registers with it and the pages' list of commands (ui/src/api/commands.json) is checked
// against it. Records of typed arguments name their owners' types only: they are read where
// the command registers, beside the type's reader.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tzor/json/value.hpp>
#include <tzor/ops_runtime/api_participants.hpp>
#include <tzor/ops_runtime/state.hpp>

#include "dispatch/command_args.hpp"

namespace tzor::studio {

struct DeviceTimeSetRequest;
struct DialogFilterInput;
struct GatewayTimeSetRequest;
struct LocalNetworkConfigPatch;
struct MockRuntimeSnapshotInput;
struct StudyMetadataInput;
struct StudyProvisioningProofInput;
namespace firmware {
struct FirmwareExportRequest;
struct FirmwareSourceConfig;
}  // namespace firmware
namespace hybrid {
struct HybridBatchRunInput;
struct HybridExportBundleInput;
struct HybridPreprocessInput;
struct HybridSessionManifestInput;
}  // namespace hybrid

namespace cmd {

// The commands of shell/ and windows/.

struct AppLogFrontendCrash {
  static constexpr std::string_view kName = "app_log_frontend_crash";
  std::string kind, message;
  std::optional<std::string> source, stack, window_label, href;
  static constexpr auto fields() {
    using T = AppLogFrontendCrash;
    return std::tuple{
        arg<&T::kind>("kind"),   arg<&T::message>("message"),          arg<&T::source>("source"),
        arg<&T::stack>("stack"), arg<&T::window_label>("windowLabel"), arg<&T::href>("href")};
  }
};

struct StudioBootstrapComplete {
  static constexpr std::string_view kName = "studio_bootstrap_complete";
  std::string phase;
  std::optional<std::string> detail;
  static constexpr auto fields() {
    using T = StudioBootstrapComplete;
    return std::tuple{arg<&T::phase>("phase"), arg<&T::detail>("detail")};
  }
};

struct PresenterLogStage {
  static constexpr std::string_view kName = "presenter_log_stage";
  std::string stage;
  std::optional<std::string> detail;
  static constexpr auto fields() {
    using T = PresenterLogStage;
    return std::tuple{arg<&T::stage>("stage"), arg<&T::detail>("detail")};
  }
};

struct ProfileCameraCaptureLinux {
  static constexpr std::string_view kName = "profile_camera_capture_linux";
  std::optional<std::string> device_path;
  static constexpr auto fields() {
    using T = ProfileCameraCaptureLinux;
    return std::tuple{arg<&T::device_path>("devicePath")};
  }
};

inline constexpr std::array<std::string_view, 2> kDialogFilterElements = {"name", "extensions"};

struct DialogPickFile {
  static constexpr std::string_view kName = "dialog_pick_file";
  std::optional<std::string> title, directory;
  Records<DialogFilterInput> filters;
  static constexpr auto fields() {
    using T = DialogPickFile;
    return std::tuple{
        arg<&T::title>("title"), arg<&T::directory>("directory"),
        arg<&T::filters>("filters").shaped("DialogFilterInput", kDialogFilterElements)};
  }
};

struct DialogPickFolder {
  static constexpr std::string_view kName = "dialog_pick_folder";
  std::optional<std::string> title, directory;
  static constexpr auto fields() {
    using T = DialogPickFolder;
    return std::tuple{arg<&T::title>("title"), arg<&T::directory>("directory")};
  }
};

struct SetFullscreen {
  bool fullscreen = false;
  static constexpr auto fields() {
    using T = SetFullscreen;
    return std::tuple{arg<&T::fullscreen>("fullscreen")};
  }
};
using PresenterWindowSetFullscreen = Named<"presenter_window_set_fullscreen", SetFullscreen>;
using TimerWindowSetFullscreen = Named<"timer_window_set_fullscreen", SetFullscreen>;

// Without arguments.
using AppGetRuntimeConfig = Named<"app_get_runtime_config">;
using StudioShellMounted = Named<"studio_shell_mounted">;
using ProfileCameraListLinux = Named<"profile_camera_list_linux">;
using PresenterWindowOpen = Named<"presenter_window_open">;
using PresenterWindowToggleFullscreen = Named<"presenter_window_toggle_fullscreen">;
using TimerWindowOpen = Named<"timer_window_open">;
using TimerWindowShow = Named<"timer_window_show">;
using TimerWindowHide = Named<"timer_window_hide">;

// The commands of logging/.

struct LogSettingsPath {
  std::string path;
  static constexpr auto fields() {
    using T = LogSettingsPath;
    return std::tuple{arg<&T::path>("path")};
  }
};
using LogSettingsSetRoot = Named<"log_settings_set_root", LogSettingsPath>;
using LogSettingsSetCentralLocation = Named<"log_settings_set_central_location", LogSettingsPath>;

struct LogSettingsTail {
  static constexpr std::string_view kName = "log_settings_tail";
  std::string kind;
  std::uint64_t n = 0;
  static constexpr auto fields() {
    using T = LogSettingsTail;
    return std::tuple{arg<&T::kind>("kind"), arg<&T::n>("n")};
  }
};

struct LogRecordEvent {
  static constexpr std::string_view kName = "log_record_event";
  std::string kind;
  json::Value event;
  static constexpr auto fields() {
    using T = LogRecordEvent;
    return std::tuple{arg<&T::kind>("kind"), arg<&T::event>("event")};
  }
};

struct LogWriteParticipantFile {
  static constexpr std::string_view kName = "log_write_participant_file";
  std::uint16_t device_id = 0;
  std::string kind;
  json::Value body;
  static constexpr auto fields() {
    using T = LogWriteParticipantFile;
    return std::tuple{arg<&T::device_id>("deviceId"), arg<&T::kind>("kind"), arg<&T::body>("body")};
  }
};

// Without arguments.
using LogSettingsGet = Named<"log_settings_get">;
using LogSettingsPick = Named<"log_settings_pick">;
using LogSettingsBytes = Named<"log_settings_bytes">;
using LogSettingsCounts = Named<"log_settings_counts">;
using LogSettingsLastWriteError = Named<"log_settings_last_write_error">;

// The commands of live_ops/.

struct StartSession {
  static constexpr std::string_view kName = "start_session";
  std::string name;
  static constexpr auto fields() {
    using T = StartSession;
    return std::tuple{arg<&T::name>("name")};
  }
};
using StartSessionWithEvent = Named<"start_session_with_event", StartSession>;

struct MarkEvent {
  static constexpr std::string_view kName = "mark_event";
  std::string message;
  static constexpr auto fields() {
    using T = MarkEvent;
    return std::tuple{arg<&T::message>("message")};
  }
};

struct SetThresholds {
  static constexpr std::string_view kName = "set_thresholds";
  std::uint8_t min_quality = 0;
  std::uint64_t active_age_ms = 0, idle_age_ms = 0, stale_age_ms = 0, seq_restart_gap_ms = 0;
  static constexpr auto fields() {
    using T = SetThresholds;
    return std::tuple{arg<&T::min_quality>("minQuality"), arg<&T::active_age_ms>("activeAgeMs"),
                      arg<&T::idle_age_ms>("idleAgeMs"), arg<&T::stale_age_ms>("staleAgeMs"),
                      arg<&T::seq_restart_gap_ms>("seqRestartGapMs")};
  }
};

struct SetDebugIgnoreQualityGate {
  static constexpr std::string_view kName = "set_debug_ignore_quality_gate";
  bool enabled = false;
  static constexpr auto fields() {
    using T = SetDebugIgnoreQualityGate;
    return std::tuple{arg<&T::enabled>("enabled")};
  }
};

struct SetDeviceAlias {
  static constexpr std::string_view kName = "set_device_alias";
  std::uint16_t device_id = 0;
  std::optional<std::string> alias;
  static constexpr auto fields() {
    using T = SetDeviceAlias;
    return std::tuple{arg<&T::device_id>("deviceId"), arg<&T::alias>("alias")};
  }
};

struct SetLogoPath {
  static constexpr std::string_view kName = "set_logo_path";
  std::optional<std::string> path;
  static constexpr auto fields() {
    using T = SetLogoPath;
    return std::tuple{arg<&T::path>("logoPath")};
  }
};

struct SetCoreIconPath {
  static constexpr std::string_view kName = "set_core_icon_path";
  std::optional<std::string> path;
  static constexpr auto fields() {
    using T = SetCoreIconPath;
    return std::tuple{arg<&T::path>("coreIconPath")};
  }
};

struct ReadLogTail {
  static constexpr std::string_view kName = "engine_read_log_tail";
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto fields() {
    using T = ReadLogTail;
    return std::tuple{arg<&T::max_bytes>("maxBytes")};
  }
};

// The engine is this process: the address a page sends changes nothing and is never read.
struct EngineStart {
  static constexpr std::string_view kName = "engine_start";
  static constexpr auto fields() { return std::tuple{unread("addr", ArgKind::Text, true)}; }
};
using EngineRestart = Named<"engine_restart", EngineStart>;

struct TimerStart {
  static constexpr std::string_view kName = "timer_start";
  std::optional<std::uint64_t> duration_ms;
  static constexpr auto fields() {
    using T = TimerStart;
    return std::tuple{arg<&T::duration_ms>("durationMs")};
  }
};

struct SetMockRuntimeSnapshot {
  static constexpr std::string_view kName = "set_mock_runtime_snapshot";
  Typed<MockRuntimeSnapshotInput> input;
  static constexpr auto fields() {
    using T = SetMockRuntimeSnapshot;
    return std::tuple{arg<&T::input>("input").named("MockRuntimeSnapshotInput")};
  }
};

struct SetActiveTransport {
  static constexpr std::string_view kName = "set_active_transport";
  Typed<ops_runtime::Transport> transport;
  bool drain_other = false;
  static constexpr auto fields() {
    using T = SetActiveTransport;
    return std::tuple{arg<&T::transport>("transport").named("Transport"),
                      arg<&T::drain_other>("drainOther")};
  }
};

struct SendMarker {
  static constexpr std::string_view kName = "send_marker";
  std::string target_mode;
  std::optional<std::vector<std::uint16_t>> device_ids;
  std::optional<std::uint8_t> group_id;
  std::uint16_t marker_code = 0;
  std::string label;
  std::optional<std::string> sent_by;
  std::optional<std::uint32_t> marker_id;
  // The automatic flow names the marker's rule and due time; the sender does not use them.
  std::optional<std::string> rule_id;
  std::optional<std::int64_t> due_ms;
  static constexpr auto fields() {
    using T = SendMarker;
    return std::tuple{arg<&T::target_mode>("targetMode"),
                      arg<&T::device_ids>("deviceIds"),
                      arg<&T::group_id>("groupId"),
                      arg<&T::marker_code>("markerCode"),
                      arg<&T::label>("label"),
                      arg<&T::sent_by>("sentBy"),
                      arg<&T::marker_id>("markerId"),
                      arg<&T::rule_id>("ruleId"),
                      arg<&T::due_ms>("dueMs")};
  }
};

struct SessionScope {
  std::optional<std::int64_t> session_id;
  static constexpr auto fields() {
    using T = SessionScope;
    return std::tuple{arg<&T::session_id>("sessionId")};
  }
};
using GetSessionEvents = Named<"get_session_events", SessionScope>;
using GetMarkerHistory = Named<"get_marker_history", SessionScope>;

struct GetMarkerDelivery {
  static constexpr std::string_view kName = "get_marker_delivery";
  std::int64_t marker_id = 0;
  static constexpr auto fields() {
    using T = GetMarkerDelivery;
    return std::tuple{arg<&T::marker_id>("markerId")};
  }
};

struct AuditMarkerStorage {
  static constexpr std::string_view kName = "audit_marker_storage";
  std::uint16_t device_id = 0;
  std::optional<std::int64_t> session_id;
  std::optional<std::string> file_path;
  static constexpr auto fields() {
    using T = AuditMarkerStorage;
    return std::tuple{arg<&T::device_id>("deviceId"), arg<&T::session_id>("sessionId"),
                      arg<&T::file_path>("filePath")};
  }
};

struct RecordSessionEvent {
  static constexpr std::string_view kName = "record_session_event";
  std::string kind, label;
  std::optional<std::string> source;
  std::optional<std::int64_t> device_id;
  std::optional<json::Value> value;  // any value, null kept
  static constexpr auto fields() {
    using T = RecordSessionEvent;
    return std::tuple{arg<&T::kind>("kind"), arg<&T::label>("label"), arg<&T::source>("source"),
                      arg<&T::device_id>("deviceId"), arg<&T::value>("value")};
  }
};

// Without arguments.
using TimerStop = Named<"timer_stop">;
using TimerGetState = Named<"timer_get_state">;
using EngineStop = Named<"engine_stop">;
using EngineGetConnectionInfo = Named<"engine_get_connection_info">;
using GetSnapshot = Named<"get_snapshot">;
using GetIngressControlState = Named<"get_ingress_control_state">;
using StopSession = Named<"stop_session">;
using StopSessionWithEvent = Named<"stop_session_with_event">;
using ClearTransient = Named<"clear_transient">;
using ClearTransientWithEvent = Named<"clear_transient_with_event">;
using ExportCurrentSession = Named<"export_current_session">;
using GetDeviceAliases = Named<"get_device_aliases">;

// The commands of devices/.

struct PowerOffGateway {
  static constexpr std::string_view kName = "power_off_gateway";
  std::uint8_t gw_id = 0;
  static constexpr auto fields() {
    using T = PowerOffGateway;
    return std::tuple{arg<&T::gw_id>("gwId")};
  }
};
using PowerOffGatewayLegacy = Named<"power_off_gateway_legacy", PowerOffGateway>;

struct SendGatewayCommand {
  static constexpr std::string_view kName = "send_gateway_command";
  std::string line;
  std::optional<std::uint64_t> wait_timeout_ms;
  std::optional<std::vector<std::uint16_t>> expected_device_ids;
  std::optional<std::string> gateway_ipv4;
  static constexpr auto fields() {
    using T = SendGatewayCommand;
    return std::tuple{arg<&T::line>("line"), arg<&T::wait_timeout_ms>("waitTimeoutMs"),
                      arg<&T::expected_device_ids>("expectedDeviceIds"),
                      arg<&T::gateway_ipv4>("gatewayIpv4")};
  }
};

struct SpeedTestGatewayDirectLink {
  static constexpr std::string_view kName = "speed_test_gateway_direct_link";
  std::optional<std::uint64_t> duration_ms, packet_size_bytes;
  static constexpr auto fields() {
    using T = SpeedTestGatewayDirectLink;
    return std::tuple{arg<&T::duration_ms>("durationMs"),
                      arg<&T::packet_size_bytes>("packetSizeBytes")};
  }
};

inline constexpr std::array<std::string_view, 5> kDeviceTimeElements = {
    "epoch", "epoch_ms", "tz_offset_minutes", "confirm", "idempotency_key"};
inline constexpr std::array<std::string_view, 3> kGatewayTimeElements = {
    "epoch", "tz_offset_minutes", "confirm"};

struct DeviceTimeSet {
  static constexpr std::string_view kName = "device_time_set";
  std::uint16_t device_id = 0;
  Typed<DeviceTimeSetRequest> request;
  static constexpr auto fields() {
    using T = DeviceTimeSet;
    return std::tuple{
        arg<&T::device_id>("deviceId"),
        arg<&T::request>("request").shaped("DeviceTimeSetRequest", kDeviceTimeElements)};
  }
};

struct GatewayTimeSet {
  static constexpr std::string_view kName = "gateway_time_set";
  std::uint32_t gateway_id = 0;
  Typed<GatewayTimeSetRequest> request;
  static constexpr auto fields() {
    using T = GatewayTimeSet;
    return std::tuple{
        arg<&T::gateway_id>("gatewayId"),
        arg<&T::request>("request").shaped("GatewayTimeSetRequest", kGatewayTimeElements)};
  }
};

struct SetLocalNetworkConfig {
  static constexpr std::string_view kName = "set_local_network_config";
  Typed<LocalNetworkConfigPatch> patch;
  static constexpr auto fields() {
    using T = SetLocalNetworkConfig;
    return std::tuple{arg<&T::patch>("patch").shaped("LocalNetworkConfigPatch")};
  }
};

struct SerialMonitorOpen {
  static constexpr std::string_view kName = "serial_monitor_open";
  SerialMonitorShared* monitor = nullptr;
  std::string port_name;
  std::optional<std::uint32_t> baud_rate;
  static constexpr auto fields() {
    using T = SerialMonitorOpen;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>(),
                      arg<&T::port_name>("portName"), arg<&T::baud_rate>("baudRate")};
  }
};

// The serial-monitor commands that take the monitor and nothing else.
struct MonitorOnly {
  SerialMonitorShared* monitor = nullptr;
  static constexpr auto fields() {
    using T = MonitorOnly;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>()};
  }
};
using SerialMonitorClose = Named<"serial_monitor_close", MonitorOnly>;
using SerialMonitorSaveDebugSnapshot = Named<"serial_monitor_save_debug_snapshot", MonitorOnly>;

struct SerialMonitorSendLine {
  static constexpr std::string_view kName = "serial_monitor_send_line";
  SerialMonitorShared* monitor = nullptr;
  std::string line;
  static constexpr auto fields() {
    using T = SerialMonitorSendLine;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>(), arg<&T::line>("line")};
  }
};

struct SerialMonitorGetSnapshot {
  static constexpr std::string_view kName = "serial_monitor_get_snapshot";
  SerialMonitorShared* monitor = nullptr;
  std::optional<std::uint64_t> max_lines;
  static constexpr auto fields() {
    using T = SerialMonitorGetSnapshot;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>(),
                      arg<&T::max_lines>("maxLines")};
  }
};

struct SerialMonitorGetLinesSince {
  static constexpr std::string_view kName = "serial_monitor_get_lines_since";
  SerialMonitorShared* monitor = nullptr;
  std::uint64_t after_seq = 0, max_lines = 0;
  static constexpr auto fields() {
    using T = SerialMonitorGetLinesSince;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>(),
                      arg<&T::after_seq>("afterSeq"), arg<&T::max_lines>("maxLines")};
  }
};

struct SerialMonitorReadLogTail {
  static constexpr std::string_view kName = "serial_monitor_read_log_tail";
  SerialMonitorShared* monitor = nullptr;
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto fields() {
    using T = SerialMonitorReadLogTail;
    return std::tuple{state<&T::monitor, &SidecarState::serial_monitor>(),
                      arg<&T::max_bytes>("maxBytes")};
  }
};

// Without arguments.
using SerialMonitorListPorts = Named<"serial_monitor_list_ports">;
using DetectGatewayDirectLink = Named<"detect_gateway_direct_link">;
using PingGatewayDirectLink = Named<"ping_gateway_direct_link">;

// The commands of study/.

struct ParticipantsAction {
  static constexpr std::string_view kName = "participants_action";
  Typed<ops_runtime::api::documents::ParticipantActionInput> input;
  static constexpr auto fields() {
    using T = ParticipantsAction;
    return std::tuple{arg<&T::input>("input").named("ParticipantActionInput")};
  }
};

struct ListLimit {
  static constexpr std::string_view kName = "list_past_participants";
  std::optional<std::int64_t> limit;
  static constexpr auto fields() {
    using T = ListLimit;
    return std::tuple{arg<&T::limit>("limit")};
  }
};

struct ListQuestionnaireSubmissions {
  static constexpr std::string_view kName = "list_questionnaire_submissions";
  std::optional<std::uint16_t> device_id;
  std::optional<std::int64_t> limit;
  static constexpr auto fields() {
    using T = ListQuestionnaireSubmissions;
    return std::tuple{arg<&T::device_id>("deviceId"), arg<&T::limit>("limit")};
  }
};

struct GetStudyInfoDefaults {
  static constexpr std::string_view kName = "get_study_info_defaults";
  std::optional<std::string> gateway_scope;
  static constexpr auto fields() {
    using T = GetStudyInfoDefaults;
    return std::tuple{arg<&T::gateway_scope>("gatewayScope")};
  }
};

struct SaveStudyInfoDefaults {
  static constexpr std::string_view kName = "save_study_info_defaults";
  std::optional<std::string> gateway_scope;
  std::string default_study, default_session;
  bool automatic_when_ready = false;
  static constexpr auto fields() {
    using T = SaveStudyInfoDefaults;
    return std::tuple{arg<&T::gateway_scope>("gatewayScope"),
                      arg<&T::default_study>("defaultStudy"),
                      arg<&T::default_session>("defaultSession"),
                      arg<&T::automatic_when_ready>("automaticWhenReady")};
  }
};

// gatewayScope, participantId, deviceId, metadata: what every provisioning step reads first.
struct BeginStudyProvisioning {
  static constexpr std::string_view kName = "begin_study_provisioning";
  std::optional<std::string> gateway_scope;
  std::string participant_id;
  std::uint16_t device_id = 0;
  Typed<StudyMetadataInput> metadata;
  static constexpr auto fields() {
    using T = BeginStudyProvisioning;
    return std::tuple{arg<&T::gateway_scope>("gatewayScope"),
                      arg<&T::participant_id>("participantId"), arg<&T::device_id>("deviceId"),
                      arg<&T::metadata>("metadata").named("StudyMetadataInput")};
  }
};

struct PersistStudyProvisioningProof : BeginStudyProvisioning {
  static constexpr std::string_view kName = "persist_study_provisioning_proof";
  Typed<StudyProvisioningProofInput> proof;
  std::optional<std::string> attempt_id;
  static constexpr auto fields() {
    using T = PersistStudyProvisioningProof;
    return std::tuple_cat(BeginStudyProvisioning::fields(),
                          std::tuple{arg<&T::proof>("proof").named("StudyProvisioningProofInput"),
                                     arg<&T::attempt_id>("attemptId")});
  }
};

struct PersistStudyProvisioningFailure : BeginStudyProvisioning {
  static constexpr std::string_view kName = "persist_study_provisioning_failure";
  std::optional<std::string> error_code;
  std::string error_message;
  std::optional<std::string> attempt_id;
  static constexpr auto fields() {
    using T = PersistStudyProvisioningFailure;
    return std::tuple_cat(
        BeginStudyProvisioning::fields(),
        std::tuple{arg<&T::error_code>("errorCode"), arg<&T::error_message>("errorMessage"),
                   arg<&T::attempt_id>("attemptId")});
  }
};

struct ExportParticipantPdf {
  static constexpr std::string_view kName = "export_participant_pdf";
  std::string session_id, device_id;
  static constexpr auto fields() {
    using T = ExportParticipantPdf;
    return std::tuple{arg<&T::session_id>("sessionId"), arg<&T::device_id>("deviceId")};
  }
};

struct OpenPath {
  static constexpr std::string_view kName = "open_path_in_explorer";
  std::string path;
  static constexpr auto fields() {
    using T = OpenPath;
    return std::tuple{arg<&T::path>("path")};
  }
};

// The commands of hybrid/.

struct HybridGetProgress {
  static constexpr std::string_view kName = "hybrid_get_progress";
  hybrid::WorkerProgressRuns* progress = nullptr;
  std::string run_id;
  static constexpr auto fields() {
    using T = HybridGetProgress;
    return std::tuple{state<&T::progress, &SidecarState::worker_progress>(),
                      arg<&T::run_id>("runId")};
  }
};
using HybridGetPreprocessProgress = Named<"hybrid_get_preprocess_progress", HybridGetProgress>;

struct HybridResolveSessionInput {
  static constexpr std::string_view kName = "hybrid_resolve_session_input";
  std::string input_path;
  static constexpr auto fields() {
    using T = HybridResolveSessionInput;
    return std::tuple{arg<&T::input_path>("inputPath")};
  }
};

struct HybridExportBundle {
  static constexpr std::string_view kName = "hybrid_export_bundle";
  std::optional<std::string> worker_path;
  std::string output_dir;
  Typed<hybrid::HybridExportBundleInput> input;
  static constexpr auto fields() {
    using T = HybridExportBundle;
    return std::tuple{arg<&T::worker_path>("workerPath"), arg<&T::output_dir>("outputDir"),
                      arg<&T::input>("input").shaped("HybridExportBundleInput")};
  }
};

struct HybridSessionManifest {
  static constexpr std::string_view kName = "hybrid_session_manifest";
  std::optional<std::string> worker_path;
  std::string output_dir;
  Typed<hybrid::HybridSessionManifestInput> input;
  static constexpr auto fields() {
    using T = HybridSessionManifest;
    return std::tuple{arg<&T::worker_path>("workerPath"), arg<&T::output_dir>("outputDir"),
                      arg<&T::input>("input").shaped("HybridSessionManifestInput")};
  }
};

struct HybridPreprocess {
  static constexpr std::string_view kName = "hybrid_preprocess";
  std::optional<std::string> worker_path;
  Typed<hybrid::HybridPreprocessInput> input;
  std::optional<std::string> progress_run_id;
  static constexpr auto fields() {
    using T = HybridPreprocess;
    return std::tuple{arg<&T::worker_path>("workerPath"),
                      arg<&T::input>("input").named("HybridPreprocessInput"),
                      arg<&T::progress_run_id>("progressRunId")};
  }
};

struct HybridBatchRun {
  static constexpr std::string_view kName = "hybrid_batch_run";
  std::optional<std::string> worker_path;
  Typed<hybrid::HybridBatchRunInput> input;
  std::optional<std::string> progress_run_id;
  static constexpr auto fields() {
    using T = HybridBatchRun;
    return std::tuple{arg<&T::worker_path>("workerPath"),
                      arg<&T::input>("input").named("HybridBatchRunInput"),
                      arg<&T::progress_run_id>("progressRunId")};
  }
};

struct OpenTzodataiInPelxon {
  static constexpr std::string_view kName = "open_tzodatai_in_pelxon";
  std::optional<std::string> path;
  static constexpr auto fields() {
    using T = OpenTzodataiInPelxon;
    return std::tuple{arg<&T::path>("path")};
  }
};

// Without arguments.
using HybridScanRemovableKvd = Named<"hybrid_scan_removable_kvd">;

// The commands of firmware/.

struct FirmwareSource {
  Typed<firmware::FirmwareSourceConfig> source;
  static constexpr auto fields() {
    using T = FirmwareSource;
    return std::tuple{arg<&T::source>("source").shaped("FirmwareSourceConfig")};
  }
};
using FirmwareSyncCoreRepo = Named<"firmware_sync_core_repo", FirmwareSource>;
using FirmwareValidateCoreRepoSource = Named<"firmware_validate_core_repo_source", FirmwareSource>;
using FirmwareListCoreRepoTags = Named<"firmware_list_core_repo_tags", FirmwareSource>;

struct FirmwareExportCoreToFolder {
  static constexpr std::string_view kName = "firmware_export_core_to_folder";
  Typed<firmware::FirmwareExportRequest> request;
  static constexpr auto fields() {
    using T = FirmwareExportCoreToFolder;
    return std::tuple{arg<&T::request>("request").shaped("FirmwareExportRequest")};
  }
};

// Without arguments.
using FirmwareListCoreArtifacts = Named<"firmware_list_core_artifacts">;
using FirmwareGetCoreStatus = Named<"firmware_get_core_status">;

}  // namespace cmd
}  // namespace tzor::studio
