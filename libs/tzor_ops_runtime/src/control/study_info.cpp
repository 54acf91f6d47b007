/*
 * Decides whether a participant's study info is complete, has been sent to the assigned device and
 * still matches what that device holds, and from that whether recording may start. Defaults, study
 * info and the provisioning row are combined into effective info, whose fingerprint and session
 * are compared with the row. Input takes a separate path: it is validated first, then merged into
 * the existing info under a rising revision, which makes older provisioning rows count as
 * outdated. The closing coroutine reads these pieces from the store and computes the readiness of
 * each participant record.
 */
#include "control/study_info.hpp"

#include <cstdio>
#include <limits>
#include <unordered_map>

#include "tzor/base/hash.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/api_server_store.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_runtime/state_load.hpp"

namespace tzor::ops_runtime::control {
namespace {

using Status = StudyInfoProvisioningStatus;
using Reason = StudyInfoBlockingReason;

// Five minutes in milliseconds. A send is interrupted only when strictly older, so at exactly
// 300000 ms it still counts as running.
constexpr std::int64_t kSendingStaleAfterMs = 300000;

bool blank(std::string_view s) {
  return base::trim(s).empty();
}

// Leaves the target untouched when there is no row. Called on the incomplete and unassigned paths
// too, so the last error stays visible there.
void copy_provisioning_details(ParticipantStudyInfoReadiness& r,
                               const std::optional<ops_store::StudyDeviceProvisioning>& p) {
  if (!p) return;
  r.verified_at_ms = p->verified_at_ms;
  r.last_error_code = p->last_error_code;
  r.last_error_message = p->last_error_message;
}

// Returns the first difference found, so the order of the checks decides which reason is reported
// when several apply. Nullopt means the row still describes the current data.
std::optional<Reason> provisioning_mismatch(const Participant& participant,
                                            const ops_store::StudyDefaults& defaults,
                                            const std::optional<ParticipantStudyInfo>& info,
                                            const std::optional<EffectiveStudyInfo>& effective,
                                            const ops_store::StudyDeviceProvisioning& row) {
  // An absent revision counts as 0 here and for the study info below, so a row stored with 0
  // matches a participant that has none.
  if (row.assignment_revision != participant.assignment_revision.value_or(0))
    return Reason::AssignmentChanged;
  if (row.defaults_revision != defaults.revision) return Reason::DefaultsChanged;
  if (row.study_info_revision != (info ? info->revision.value_or(0) : 0))
    return Reason::ParticipantChanged;
  const std::string session = effective ? effective->session : std::string();
  // Both the session the device currently has and the one it was meant to get must equal the
  // effective session.
  if (session != row.current_session || session != row.desired_session)
    return Reason::SessionMismatch;
  const std::string fp = effective ? study_info_fingerprint(*effective) : std::string();
  // The expected fingerprint shows what the row was made for, the observed one what was read back.
  // A row with no observed fingerprint is a mismatch even if the expected one agrees.
  if (fp != row.expected_fingerprint || !row.observed_fingerprint ||
      *row.observed_fingerprint != fp)
    return Reason::FingerprintMismatch;
  return std::nullopt;
}

// Subtraction that clamps instead of overflowing, which would be undefined for signed integers.
// Overflow needs operands of opposite sign, so a negative b can only exceed the maximum and a
// positive b only pass below the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

}  // namespace

// Needs defaults, study info and an electrode distance; a missing comment merely becomes empty
// text. Blank values are not rejected here, compute_study_info_readiness checks them itself.
std::optional<EffectiveStudyInfo> build_effective_study_info(
    std::string_view participant_id, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info) {
  if (!defaults || !study_info || !study_info->electrode_distance) return std::nullopt;
  EffectiveStudyInfo e;
  e.subject_id = std::string(participant_id);
  e.study = defaults->default_study;
  e.session = defaults->default_session;
  e.comment = study_info->comment.value_or("");
  e.electrode_distance = *study_info->electrode_distance;
  return e;
}

// Works as a ladder: missing data first, then no device, then no provisioning row, and only then
// the row's status. Recording is allowed on a single path, a verified row with no mismatch.
ParticipantStudyInfoReadiness compute_study_info_readiness(
    const Participant& participant, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info,
    const std::optional<ops_store::StudyDeviceProvisioning>& provisioning) {
  ParticipantStudyInfoReadiness r;
  std::vector<std::string> missing;
  // All three checks run without an early exit, so the caller gets the full list of missing
  // fields. With no defaults at all, both default fields are listed.
  if (!defaults || blank(defaults->default_study)) missing.emplace_back(kMissingDefaultStudy);
  if (!defaults || blank(defaults->default_session)) missing.emplace_back(kMissingDefaultSession);
  if (!study_info || !study_info->electrode_distance || blank(*study_info->electrode_distance))
    missing.emplace_back(kMissingElectrodeDistance);
  if (!missing.empty()) {
    r.data_complete = false;
    r.missing_fields = std::move(missing);
    r.provisioning_status = Status::Incomplete;
    r.can_start_recording = false;
    // DefaultsMissing is used only when there are no defaults at all; defaults with a blank study
    // or session give MissingFields.
    r.blocking_reason = defaults ? Reason::MissingFields : Reason::DefaultsMissing;
    r.blocking_message = "Study info is incomplete.";
    r.device_id = participant.assigned_device_id;
    copy_provisioning_details(r, provisioning);
    return r;
  }
  r.data_complete = true;
  r.can_start_recording = false;
  if (!participant.assigned_device_id) {
    r.provisioning_status = Status::CompleteUnassigned;
    r.blocking_reason = Reason::DeviceUnassigned;
    r.blocking_message = "Assign a device before sending Study Info.";
    copy_provisioning_details(r, provisioning);
    return r;
  }
  r.device_id = participant.assigned_device_id;
  if (!provisioning) {
    r.provisioning_status = Status::ReadyToSend;
    r.blocking_reason = Reason::NotSent;
    r.blocking_message = "Waiting for Studio to send and verify Study Info.";
    return r;
  }
  copy_provisioning_details(r, provisioning);
  const auto effective =
      build_effective_study_info(participant.participant_id, defaults, study_info);
  // Dereferencing defaults relies on the completeness check above, which has already returned when
  // they are absent.
  const auto mismatch =
      provisioning_mismatch(participant, *defaults, study_info, effective, *provisioning);
  switch (provisioning->provisioning_status) {
    // A failed send is reported as failed even if the data has changed since, so the mismatch is
    // ignored here.
    case Status::Failed:
      r.provisioning_status = Status::Failed;
      r.blocking_reason = Reason::LastSendFailed;
      r.blocking_message =
          provisioning->last_error_message.value_or("Study Info verification failed.");
      return r;
    case Status::Verified:
      if (!mismatch) {
        r.provisioning_status = Status::Verified;
        r.can_start_recording = true;
        return r;
      }
      break;
    case Status::Sending:
      // Without an attempt time the age is unknown and the status stays Sending. An attempt time
      // in the future gives a negative age, which also stays Sending.
      if (provisioning->attempted_at_ms &&
          saturating_sub(now_ms(), *provisioning->attempted_at_ms) > kSendingStaleAfterMs) {
        r.provisioning_status = Status::Stale;
        r.blocking_reason = Reason::DeviceNotVerified;
        r.blocking_message = "Study Info send was interrupted and must be rechecked or sent again.";
      } else {
        r.provisioning_status = Status::Sending;
        r.blocking_reason = Reason::Sending;
        r.blocking_message = "Study Info is currently being sent and verified.";
      }
      return r;
    default:
      break;
  }
  // Reached by a verified row that no longer matches and by any stored status without its own
  // case. The latter may have no mismatch, hence the fallback reason.
  r.provisioning_status = Status::Stale;
  r.blocking_reason = mismatch.value_or(Reason::DeviceNotVerified);
  r.blocking_message = "Study Info changed and must be sent again.";
  return r;
}

// The 64-byte limit applies after trimming. Inner spaces are kept, while control characters,
// non-ASCII bytes and the characters =, ; and | reject the whole text. Empty and invalid text both
// give nullopt, so callers must tell them apart themselves.
std::optional<std::string> normalize_study_info_comment(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty() || t.size() > 64) return std::nullopt;
  for (unsigned char c : t)
    if (c < 0x20 || c > 0x7E || c == '=' || c == ';' || c == '|') return std::nullopt;
  return std::string(t);
}

// No trimming takes place: "20" passes, while " 20", "05" and "0" are rejected.
std::optional<std::string> normalize_electrode_distance(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string& t = *text;
  if (t.empty() || t.size() > 16 || t[0] == '0') return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  return t;
}

// Returns the error message, or nullopt when the input is acceptable.
std::optional<std::string> validate_study_info(
    const std::optional<api::documents::StudyInfoInput>& input) {
  if (!input) return std::nullopt;
  // Blank is tested first because the normalizer returns nullopt for it as well; a blank comment
  // is allowed and clears the stored one on merge.
  if (input->comment && !blank(*input->comment) && !normalize_study_info_comment(*input->comment))
    return "study_info.comment must be empty or at most 64 printable ASCII bytes and must not "
           "contain =, ;, or |";
  if (input->electrode_distance && !normalize_electrode_distance(input->electrode_distance))
    return "study_info.electrode_distance must match ^[1-9][0-9]{0,15}$";
  return std::nullopt;
}

// Expects input that passed validate_study_info, since rejected text is not reported here. An
// omitted comment keeps the existing one, a blank one clears it. The distance comes from the
// input, then the fallback, then the existing info, so input cannot clear it.
std::optional<ParticipantStudyInfo> merge_participant_study_info(
    const std::optional<api::documents::StudyInfoInput>& input,
    std::optional<std::string> fallback_electrode_distance, std::int64_t now_ms,
    const std::optional<std::string>& source, const std::optional<ParticipantStudyInfo>& existing) {
  std::optional<std::string> comment;
  if (input && input->comment)
    comment = normalize_study_info_comment(*input->comment);
  else if (existing)
    comment = existing->comment;

  std::optional<std::string> distance;
  if (auto given = input ? normalize_electrode_distance(input->electrode_distance) : std::nullopt)
    distance = std::move(given);
  else if (fallback_electrode_distance)
    distance = std::move(fallback_electrode_distance);
  else if (existing)
    distance = existing->electrode_distance;

  if (!existing) {
    if (!comment && !distance) return std::nullopt;
    ParticipantStudyInfo out;
    out.comment = std::move(comment);
    out.electrode_distance = std::move(distance);
    out.updated_ms = now_ms;
    out.source = source.value_or("studio");
    out.revision = std::max<std::int64_t>(now_ms, 1);
    return out;
  }
  // An unchanged merge returns the existing info with its old revision and time. A new revision
  // would make provisioning_mismatch report ParticipantChanged and force another send for nothing.
  if (same_text(comment, existing->comment) && same_text(distance, existing->electrode_distance))
    return existing;
  std::int64_t next = 1;
  if (existing->revision) {
    next = *existing->revision == std::numeric_limits<std::int64_t>::max()
               ? *existing->revision
               : *existing->revision + 1;
  }
  ParticipantStudyInfo out;
  out.comment = std::move(comment);
  out.electrode_distance = std::move(distance);
  out.updated_ms = now_ms;
  out.source = source.value_or("studio");
  // The revision follows the clock but always exceeds the old one, except at the type's maximum,
  // where it stays. With an old revision of 1000, a clock at 5000 gives 5000, and a clock set back
  // to 900 gives 1001.
  out.revision = std::max(now_ms, next);
  return out;
}

Participant study_info_readiness_for(
    const Participant& participant, const std::optional<ops_store::StudyDefaults>& defaults,
    const std::optional<ParticipantStudyInfo>& study_info,
    const std::optional<ops_store::StudyDeviceProvisioning>& provisioning) {
  Participant out = participant;
  out.study_info = study_info;
  out.effective_study_info =
      build_effective_study_info(participant.participant_id, defaults, study_info);
  out.study_info_readiness =
      compute_study_info_readiness(participant, defaults, study_info, provisioning);
  return out;
}

// The values are matched by position, so their order must follow the member order of
// ParticipantStudyInfo. Swapping comment and distance could go unnoticed, as both members are
// optional strings.
ParticipantStudyInfo study_info_from_row(const ops_store::ParticipantStudyInfoRow& row) {
  return ParticipantStudyInfo{row.comment, row.electrode_distance, row.updated_ms, row.source,
                              row.revision};
}

}  // namespace tzor::ops_runtime::control

namespace tzor::ops_runtime::api {

// Any failed read ends the whole call with an error, so a caller never receives a partial list.
boost::asio::awaitable<std::expected<std::vector<Participant>, ParticipantError>>
read_participant_study_infos(const api::AppState& state) {
  auto failed = [](std::string message) {
    return std::unexpected(ParticipantError{ParticipantErrc::failed, std::move(message)});
  };
  auto conn = co_await open_ops_store(state);
  if (!conn) co_return failed(std::move(conn.error().message));
  auto defaults = ops_store::load_study_defaults(*conn);
  if (!defaults) co_return failed("study defaults read failed: " + defaults.error().message);
  auto infos = ops_store::list_participant_study_info(*conn);
  if (!infos) co_return failed("participant study info read failed: " + infos.error().message);
  auto records = ops_store::list_participant_records(*conn);
  if (!records) co_return failed("participants read failed: " + records.error().text());
  std::vector<Participant> out;
  out.reserve(records->size());
  for (const auto& rec : *records) {
    std::optional<ParticipantStudyInfo> info;
    if (auto it = infos->find(rec.participant_id); it != infos->end())
      info = control::study_info_from_row(it->second);
    std::optional<ops_store::StudyDeviceProvisioning> prov;
    if (rec.assigned_device_id) {
      // Looked up by device and participant together, so a row for the same device under another
      // participant is not used. Finding no row is not an error and leads to ReadyToSend when the
      // data is complete.
      auto p = ops_store::load_study_device_provisioning(*conn, *rec.assigned_device_id,
                                                         rec.participant_id);
      if (!p) co_return failed("study provisioning read failed: " + p.error().message);
      prov = std::move(*p);
    }
    out.push_back(
        control::study_info_readiness_for(participant_from_record(rec), *defaults, info, prov));
  }
  co_return out;
}

}  // namespace tzor::ops_runtime::api
