#pragma once
// The study and participant commands of the desktop: the roster through the API's own roster
// action, past participants, questionnaire submissions, the participant report as PDF bytes,
// opening a folder in the file manager, the study defaults and Study Info provisioning.
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tzor/base/fifo_mutex.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/api_participants.hpp>
#include <tzor/ops_runtime/phase_report.hpp>

#include "dispatch/command_records.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "study/study_documents.hpp"

namespace tzor::studio {

// The study arguments read by their own readers, which give the reason alone.
template <>
struct ArgCodec<ops_runtime::api::documents::ParticipantActionInput> {
  static auto read(const json::Value& v) {
    return ops_runtime::api::documents::read_participant_action_input(v);
  }
};
template <>
struct ArgCodec<StudyMetadataInput> {
  static auto read(const json::Value& v) { return read_study_metadata_input(v); }
};
template <>
struct ArgCodec<StudyProvisioningProofInput> {
  static auto read(const json::Value& v) { return read_study_provisioning_proof_input(v); }
};

using RosterAction = std::function<boost::asio::awaitable<std::expected<
    ops_runtime::participants::ParticipantActionResult, ops_runtime::ParticipantError>>(
    const ops_runtime::api::AppState&, ops_runtime::api::documents::ParticipantActionInput)>;
using RosterRead = std::function<boost::asio::awaitable<
    std::expected<std::vector<ops_runtime::Participant>, ops_runtime::ParticipantError>>(
    const ops_runtime::api::AppState&)>;

// The phase report's three services, replaceable so tests give fakes.
struct PhaseReportJobs {
  std::function<std::expected<std::string, ops_runtime::phase_report::PhaseReportError>(
      std::string_view)>
      validate = ops_runtime::phase_report::validate_pdf_filename;
  std::function<std::string(ops_runtime::phase_report::PhaseReportError)> log_error =
      ops_runtime::phase_report::log_phase_report_error;
  // Store path, session id text, device id text. Runs on the blocking pool; it may throw.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(
      const std::string&, std::string_view, std::string_view)>
      export_blocking = ops_runtime::phase_report::export_participant_pdf_blocking;
};

// Starts a program that outlives the call: argv[0] looked up on PATH, the child reaped.
using DetachedStarter =
    std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

struct StudyCommandDeps {
  LiveCommandEnv live;  // state, events and the command pool's executor
  RosterAction roster_action = ops_runtime::participants::apply_participant_action;
  RosterRead roster_read = ops_runtime::api::read_participant_study_infos;
  // The logger a desktop roster change records through (the running log store's).
  std::function<std::shared_ptr<ops_runtime::api::ActivityLogger>()> activity_logger = [] {
    return ops_runtime::FileActivityLogger::new_arc();
  };
  PhaseReportJobs report;
  DetachedStarter start_detached;  // empty: base::spawn_detached
  // Two provisioning commands never interleave their read-check-write; shared by every copy
  // of these deps, nothing else takes it.
  std::shared_ptr<base::FifoMutex> provisioning_lock = std::make_shared<base::FifoMutex>();
};

// "<status> <reason phrase>: <message>", the text an API error answers with on the desktop; a
// participant error is shown with the status the API answers it with.
std::string api_error_text(const ops_runtime::api::ApiError& error);
std::string api_error_text(const ops_runtime::ParticipantError& error);

// The folder opener's one argument: an existing absolute local path as a file:// URI (bytes
// outside letters, digits and "/-_.~" percent-encoded); anything else is refused with
// "not an existing absolute path: {path}".
std::expected<std::string, std::string> opener_uri_for_path(std::string_view path);

// The bodies of the two store lists, over a store path: the answer text or the store's text.
// `limit` is already the effective one (1..500) for past participants; the store bounds the
// submissions' limit itself.
std::expected<std::string, std::string> list_past_participants(const std::string& store_path,
                                                               std::int64_t limit);
std::expected<std::string, std::string> list_questionnaire_submissions(
    const std::string& store_path, std::optional<std::uint16_t> device_id, std::int64_t limit);

void register_participants_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_past_participants_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_questionnaire_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_report_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_path_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_study_defaults_commands(Dispatcher& d, const StudyCommandDeps& deps);
void register_study_provisioning_commands(Dispatcher& d, const StudyCommandDeps& deps);

// All of the above.
void register_study_commands(Dispatcher& d, const StudyCommandDeps& deps);

}  // namespace tzor::studio
