/*
 * Checks the study defaults an operator types, and prepares what provisioning a device needs.
 * load_study_provisioning_context gathers the stored participant, Study Info and defaults and
 * compares them with what the web UI showed; the parts of its result are what
 * build_provisioning_record then lays out as a row. That row is only returned, so writing it is up
 * to the caller. The rest serves the other commands: an API state per call, a log line for exports
 * and the ordering of records.
 */
#include "study/study_services.hpp"

#include <algorithm>
#include <limits>

#include <tzor/base/clock.hpp>
#include <tzor/base/event_sink.hpp>
#include <tzor/base/log.hpp>
#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/ops_runtime/state_load.hpp>
#include <tzor/ops_store/roster.hpp>

namespace tzor::studio {
namespace {

// Written as plain ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_unknown_word(std::string_view s) {
  return base::iequals_ascii(s, "unknown");
}

// The sort key never fails: a record that is no object, a missing key or another kind of value
// gives 0. An unsigned value above the int64 maximum also gives 0, as the cast would otherwise
// turn it negative and sort it last.
std::int64_t updated_ms_key(const json::Value& record) {
  if (!record.is_object()) return 0;
  const json::Value* v = record.find("updated_ms");
  if (v == nullptr) return 0;
  if (v->kind() == json::Kind::Negative) return v->as_negative();
  if (v->kind() == json::Kind::Unsigned &&
      v->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_unsigned());
  return 0;
}

}  // namespace

// The order of the checks decides which text is shown. Length is counted in bytes after trimming,
// so 24 characters pass and 25 do not, and a non-ASCII byte gets the length text too. "-a" and
// "a_b" get the character text, and so does "unknown" in any letter case, although its characters
// are allowed.
std::expected<std::string, std::string> validate_default_study(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty() || t.size() > 24) return std::unexpected(std::string(kDefaultStudyLengthText));
  for (char c : t)
    if (static_cast<unsigned char>(c) > 0x7F)
      return std::unexpected(std::string(kDefaultStudyLengthText));
  if (!ascii_alnum(t.front())) return std::unexpected(std::string(kDefaultStudyCharsText));
  for (char c : t.substr(1))
    if (!ascii_alnum(c) && c != '-') return std::unexpected(std::string(kDefaultStudyCharsText));
  if (is_unknown_word(t)) return std::unexpected(std::string(kDefaultStudyCharsText));
  return std::string(t);
}

// The number stays text throughout: 24 digits would not fit a 64-bit integer. Refusing a leading
// zero rules out both "0" and "007", so each number has one spelling, while "10" passes.
std::expected<std::string, std::string> validate_default_session(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty() || t.size() > 24 || t.front() == '0')
    return std::unexpected(std::string(kDefaultSessionText));
  for (char c : t)
    if (c < '0' || c > '9') return std::unexpected(std::string(kDefaultSessionText));
  return std::string(t);
}

std::expected<StudyProvisioningContext, std::string> load_study_provisioning_context(
    const ops_store::Connection& conn, std::string_view participant_id, std::uint16_t device_id,
    const StudyMetadataInput& metadata) {
  auto records = ops_store::list_participant_records(conn);
  if (!records) return std::unexpected(records.error().text());
  // Points into records, which must stay alive and unchanged until the last use of found below.
  const ops_store::ParticipantRecord* found = nullptr;
  for (const auto& r : *records)
    if (r.participant_id == participant_id) {
      found = &r;
      break;
    }
  const std::string id(participant_id);
  if (found == nullptr) return std::unexpected("participant " + id + " not found");
  if (found->assigned_device_id != device_id)
    return std::unexpected("participant " + id + " is no longer assigned to device " +
                           std::to_string(device_id) + "; refresh and retry");
  // Two layers are checked in turn: the outer one is a failed read, the inner one a participant
  // without a row. The defaults below follow the same pattern, and **info_row is valid only after
  // both checks.
  auto info_row = ops_store::load_participant_study_info(conn, participant_id);
  if (!info_row) return std::unexpected(info_row.error().message);
  if (!*info_row) return std::unexpected("participant " + id + " study info missing");
  auto defaults = ops_store::load_study_defaults(conn);
  if (!defaults) return std::unexpected(defaults.error().message);
  if (!*defaults) return std::unexpected(std::string("study defaults missing"));

  StudyProvisioningContext ctx;
  ctx.participant = ops_runtime::participant_from_record(*found);
  const auto& row = **info_row;
  ctx.study_info = ops_runtime::ParticipantStudyInfo{row.comment, row.electrode_distance,
                                                     row.updated_ms, row.source, row.revision};
  ctx.defaults = **defaults;
  // Must come before desired is filled, because the distance is dereferenced there. A missing
  // comment is no refusal and becomes an empty text, so the metadata has to carry "" to match it.
  if (!row.electrode_distance)
    return std::unexpected(std::string("participant electrode distance missing"));
  ctx.desired.subject_id = found->participant_id;
  ctx.desired.study = ctx.defaults.default_study;
  ctx.desired.session = ctx.defaults.default_session;
  ctx.desired.comment = row.comment.value_or("");
  ctx.desired.electrode_distance = *row.electrode_distance;
  const auto& d = ctx.desired;
  // The desired values come from the store alone; the metadata is only compared with them, exactly
  // and field by field. If the page showed session "3" and the default is now "4", the call is
  // refused, so a device is not given values the operator did not see.
  if (metadata.subject != d.subject_id || metadata.study != d.study ||
      metadata.session != d.session || metadata.comment != d.comment ||
      metadata.distance != d.electrode_distance)
    return std::unexpected(std::string("Study Info changed while provisioning; refresh and retry"));
  return ctx;
}

// Works with or without a proof. Without one the expected fingerprint is empty, the protocol is
// "unknown", the current session is the desired one, and the observed fingerprint, controller and
// verified time are left as the row type sets them. The status is taken as given: nothing here
// compares the two fingerprints or checks the status against the proof.
ops_store::StudyDeviceProvisioning build_provisioning_record(
    const ops_runtime::Participant& participant, const ops_runtime::ParticipantStudyInfo& info,
    const ops_store::StudyDefaults& defaults, const ops_runtime::EffectiveStudyInfo& desired,
    std::uint16_t device_id, ops_store::StudyInfoProvisioningStatus status,
    const std::optional<StudyProvisioningProofInput>& proof, std::optional<std::string> error_code,
    std::optional<std::string> error_message) {
  ops_store::StudyDeviceProvisioning row;
  row.device_id = device_id;
  row.participant_id = participant.participant_id;
  // A participant or Study Info without a revision is recorded with revision 0, so 0 in the row
  // can also mean that none was known.
  row.assignment_revision = participant.assignment_revision.value_or(0);
  row.defaults_revision = defaults.revision;
  row.study_info_revision = info.revision.value_or(0);
  row.provisioning_status = status;
  // Set without a check. It holds for a desired value from load_study_provisioning_context, which
  // refuses missing Study Info, defaults or distance; other callers must make sure of that
  // themselves.
  row.data_complete = true;
  row.missing_fields.clear();
  row.expected_fingerprint = proof ? proof->expectedFingerprint : std::string();
  if (proof) row.observed_fingerprint = proof->observedFingerprint;
  row.current_session = proof ? proof->currentSession : desired.session;
  row.protocol = proof ? proof->protocol : std::string("unknown");
  if (proof) row.controller_id = proof->controllerId;
  row.last_error_code = std::move(error_code);
  row.last_error_message = std::move(error_message);
  row.attempted_at_ms = base::now_ms();
  if (proof) row.verified_at_ms = proof->verifiedAtMs;
  row.desired_subject_id = desired.subject_id;
  row.desired_study = desired.study;
  row.desired_session = desired.session;
  row.desired_comment = desired.comment;
  row.desired_electrode_distance = desired.electrode_distance;
  return row;
}

ops_runtime::api::AppState api_state_for_live_ops(const LiveOpsState& ops,
                                                  std::shared_ptr<base::EventSink> app_handle) {
  return ops_runtime::api::AppState::create(ops.runtime, ops.store_path, ops.status_tx,
                                            ops.recording_tx, std::move(app_handle), false);
}

void trace_export_participant_pdf(std::string_view session_id, std::string_view device_id,
                                  std::uint64_t bytes) {
  base::log::info(kLiveOpsCommandsTarget, "",
                  {{"event", "phase_report.export"},
                   {"session_id", session_id},
                   {"device_id", device_id},
                   {"bytes", bytes}});
}

void sort_records_by_updated_ms(std::vector<json::Value>& records) {
  // The comparison has to stay strict, since >= would break the ordering std::stable_sort
  // requires. Keys 5, missing, 9 and -1 come out as 9, 5, missing, -1, and records with equal keys
  // keep their incoming order.
  std::stable_sort(records.begin(), records.end(), [](const json::Value& a, const json::Value& b) {
    return updated_ms_key(a) > updated_ms_key(b);
  });
}

}  // namespace tzor::studio
