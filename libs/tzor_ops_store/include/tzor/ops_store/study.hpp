/*
 * Plain row structs, plus the free functions that move them between SQLite and memory over a
 * Connection the caller has already opened. Reads return an optional or a map inside an expected,
 * which keeps a failed read apart from data that is simply not there; writes return success or a
 * StoreError. Study information is keyed by participant alone, provisioning by device and
 * participant together.
 */
#pragma once
// Study defaults (scope "default"), per-participant study information and the provisioning
// record of each (device, participant) pair.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct StudyDefaults {
  std::string default_study;
  std::string default_session;
  std::int64_t revision = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::string> updated_by;
  bool automatic_when_ready = true;
  // Compares the bookkeeping fields too: two values with the same study and session are unequal as
  // soon as revision, updated_ms or updated_by differs.
  friend bool operator==(const StudyDefaults&, const StudyDefaults&) = default;
};

// A row of participant_study_info without its key.
struct ParticipantStudyInfoRow {
  std::optional<std::string> comment;
  std::optional<std::string> electrode_distance;
  // Absent and 0 are unequal to operator==, although the upsert below stores an absent value as 0.
  std::optional<std::int64_t> updated_ms;
  std::optional<std::string> source;
  std::optional<std::int64_t> revision;
  friend bool operator==(const ParticipantStudyInfoRow&, const ParticipantStudyInfoRow&) = default;
};

// Incomplete is the zero value, the starting status of a new StudyDeviceProvisioning and the
// fallback for unknown text, so an unrecognised status never reads as Verified.
enum class StudyInfoProvisioningStatus : std::uint8_t {
  Incomplete,
  CompleteUnassigned,
  ReadyToSend,
  Sending,
  Verified,
  Stale,
  Failed,
};

std::string_view to_text(StudyInfoProvisioningStatus s) noexcept;
// Exact, case-sensitive; any other text is Incomplete.
StudyInfoProvisioningStatus provisioning_status_from_text(std::string_view text) noexcept;

// Carries its own key: device_id and participant_id start as 0 and empty, and the upsert takes no
// separate key, so fill both before writing.
struct StudyDeviceProvisioning {
  std::uint16_t device_id = 0;
  std::string participant_id;
  std::int64_t assignment_revision = 0;
  std::int64_t defaults_revision = 0;
  std::int64_t study_info_revision = 0;
  StudyInfoProvisioningStatus provisioning_status = StudyInfoProvisioningStatus::Incomplete;
  bool data_complete = false;
  // Order counts in operator==: the same names listed in another sequence make two rows unequal.
  std::vector<std::string> missing_fields;
  std::string expected_fingerprint;
  std::optional<std::string> observed_fingerprint;
  std::string current_session;
  std::string protocol;
  std::optional<std::string> controller_id;
  std::optional<std::string> last_request_id;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::optional<std::int64_t> attempted_at_ms;
  std::optional<std::int64_t> verified_at_ms;
  std::string desired_subject_id;
  std::string desired_study;
  std::string desired_session;
  std::string desired_comment;
  std::string desired_electrode_distance;
  friend bool operator==(const StudyDeviceProvisioning&, const StudyDeviceProvisioning&) = default;
};

std::expected<std::optional<StudyDefaults>, StoreError> load_study_defaults(const Connection& conn);
// Replaces the stored defaults whole; revisions are the caller's business.
std::expected<void, StoreError> save_study_defaults(const Connection& conn,
                                                    const StudyDefaults& defaults);
std::expected<std::optional<ParticipantStudyInfoRow>, StoreError> load_participant_study_info(
    const Connection& conn, std::string_view participant_id);
// The map key holds the participant id, which the row itself lacks. Iteration order is
// unspecified, so sort before showing the list.
std::expected<std::unordered_map<std::string, ParticipantStudyInfoRow>, StoreError>
list_participant_study_info(const Connection& conn);
// Absent updated_ms/revision are written as 0; absent texts clear the stored ones.
std::expected<void, StoreError> upsert_participant_study_info(const Connection& conn,
                                                              std::string_view participant_id,
                                                              const ParticipantStudyInfoRow& info);
std::expected<std::optional<StudyDeviceProvisioning>, StoreError> load_study_device_provisioning(
    const Connection& conn, std::uint16_t device_id, std::string_view participant_id);
std::expected<void, StoreError> upsert_study_device_provisioning(
    const Connection& conn, const StudyDeviceProvisioning& row);

// Keys in field order; updated_by left out when absent.
std::string to_json(const StudyDefaults& d);

}  // namespace tzor::ops_store
