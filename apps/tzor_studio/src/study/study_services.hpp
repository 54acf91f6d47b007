#pragma once
// The services the study and participant commands share: the two study-default checks, the
// provisioning context and row, the per-call API state of the roster command, the report's log
// line and the newest-first order of records. Plain functions over values and one open store
// connection; none keeps anything between calls.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/json/value.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/study.hpp>
#include <tzor/ops_runtime/types.hpp>
#include <tzor/ops_store/sqlite.hpp>
#include <tzor/ops_store/study.hpp>

#include "dispatch/live_ops_state.hpp"
#include "study/study_documents.hpp"

namespace tzor::base {
class EventSink;
}

namespace tzor::studio {

inline constexpr std::string_view kDefaultStudyLengthText =
    "Default Study must contain 1-24 ASCII bytes.";
inline constexpr std::string_view kDefaultStudyCharsText =
    "Default Study must start with an ASCII letter or digit and then use only letters, digits, "
    "or hyphen.";
inline constexpr std::string_view kDefaultSessionText =
    "Default Session must be a positive whole-number string.";

// The typed text without surrounding white space, or the refusal.
std::expected<std::string, std::string> validate_default_study(std::string_view text);
std::expected<std::string, std::string> validate_default_session(std::string_view text);

struct StudyProvisioningContext {
  ops_runtime::Participant participant;
  ops_runtime::ParticipantStudyInfo study_info;
  ops_store::StudyDefaults defaults;
  ops_runtime::EffectiveStudyInfo desired;  // what the device must hold
};

// Reads only. The store's text, or one of the six refusals, in the order they are checked.
std::expected<StudyProvisioningContext, std::string> load_study_provisioning_context(
    const ops_store::Connection& conn, std::string_view participant_id, std::uint16_t device_id,
    const StudyMetadataInput& metadata);

// A complete row; attempted_at_ms is the installed clock at this call, last_request_id none.
ops_store::StudyDeviceProvisioning build_provisioning_record(
    const ops_runtime::Participant& participant, const ops_runtime::ParticipantStudyInfo& info,
    const ops_store::StudyDefaults& defaults, const ops_runtime::EffectiveStudyInfo& desired,
    std::uint16_t device_id, ops_store::StudyInfoProvisioningStatus status,
    const std::optional<StudyProvisioningProofInput>& proof, std::optional<std::string> error_code,
    std::optional<std::string> error_message);

// The roster command's own API state: the shared runtime, store path and channels, a fresh
// answer cache, the discarding activity logger, the internal server's marking.
ops_runtime::api::AppState api_state_for_live_ops(const LiveOpsState& ops,
                                                  std::shared_ptr<base::EventSink> app_handle);

inline constexpr std::string_view kLiveOpsCommandsTarget = "tzor-studio-app::live_ops::commands";

// INFO, no message: event "phase_report.export", session_id, device_id, bytes.
void trace_export_participant_pdf(std::string_view session_id, std::string_view device_id,
                                  std::uint64_t bytes);

// Newest first by "updated_ms" (a signed 64-bit integer; anything else counts as 0), stable.
void sort_records_by_updated_ms(std::vector<json::Value>& records);

}  // namespace tzor::studio
