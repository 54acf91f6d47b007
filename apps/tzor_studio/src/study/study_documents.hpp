#pragma once
// The documents the study and participant commands read and answer: the Study Info the web UI
// showed (metadata), a device's proof, the past-participant summaries and the attempt id.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/json/typed.hpp>
#include <tzor/json/value.hpp>

namespace tzor::studio {

// The Study Info as the web UI last showed it; five required texts.
struct StudyMetadataInput {
  std::string subject;
  std::string study;
  std::string session;
  std::string comment;
  std::string distance;
  static const json::Doc<StudyMetadataInput>& json_doc();
  friend bool operator==(const StudyMetadataInput&, const StudyMetadataInput&) = default;
};

// What the device reported once it held the Study Info.
struct StudyProvisioningProofInput {
  std::string expectedFingerprint;
  std::string observedFingerprint;
  std::string currentSession;
  std::string protocol;
  std::string controllerId;
  std::optional<std::int64_t> verifiedAtMs;  // read, never stored
  static const json::Doc<StudyProvisioningProofInput>& json_doc();
  friend bool operator==(const StudyProvisioningProofInput&,
                         const StudyProvisioningProofInput&) = default;
};

// Readers of a parsed argument value: an object, or an array of the members in table order
// (every position present). The reason alone on failure, for the dispatcher's argument text.
std::expected<StudyMetadataInput, std::string> read_study_metadata_input(const json::Value& v);
std::expected<StudyProvisioningProofInput, std::string> read_study_provisioning_proof_input(
    const json::Value& v);

// One stage of a past participant's last finished session.
struct PastPhaseSummary {
  std::string stage;
  std::int64_t count = 0;
  std::optional<double> avg_hr;  // none also for a sum that is not a number
  std::optional<double> avg_rr;
  std::optional<double> avg_motion;
  friend bool operator==(const PastPhaseSummary&, const PastPhaseSummary&) = default;
};

// One device's participant with the stages of its last stopped session.
struct PastParticipantSummary {
  std::optional<std::int64_t> assigned_ms;
  std::uint16_t device_id = 0;
  std::optional<std::int64_t> last_session_id;  // also written as report_session_id
  std::optional<std::string> participant_uid;
  std::vector<PastPhaseSummary> phases;
  std::int64_t session_count = 0;
  std::string stage;
  std::int64_t updated_ms = 0;
  std::optional<std::string> wearer_name;
  friend bool operator==(const PastParticipantSummary&, const PastParticipantSummary&) = default;
};

// Sorted objects (keys in byte order); absent values as null, non-finite averages as null.
json::Value to_value(const PastPhaseSummary& s);
json::Value to_value(const PastParticipantSummary& s);

// {"attemptId":"…"}
std::string attempt_id_json(std::string_view attempt_id);

}  // namespace tzor::studio
