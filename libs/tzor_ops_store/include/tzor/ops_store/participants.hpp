#pragma once
// The persistent per-device participant rows (one per device id) and their batched,
// revision-checked writes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_store {

struct ParticipantRow {
  std::uint16_t device_id = 0;
  std::string stage;
  std::optional<std::int64_t> main_confirmed_ms;
  std::optional<std::string> wearer_id;
  std::optional<std::string> wearer_name;  // absent: the device has no wearer
  std::optional<std::string> profile_image_data_url;
  std::optional<std::string> profile_image_url;
  std::optional<json::Value> metadata;
  std::optional<std::int64_t> queue_position;
  std::optional<std::int64_t> assigned_ms;
  std::int64_t updated_ms = 0;
  std::vector<json::Value> notes;
  std::optional<json::Value> questionnaire;
  std::optional<json::Value> questionnaire_progress;
  std::optional<std::string> participant_uid;
  std::optional<std::string> study_id;
  std::optional<float> electrode_distance_cm;
  friend bool operator==(const ParticipantRow&, const ParticipantRow&) = default;
};

// Absent fields leave the stored value. main_confirmed_ms: absent leaves it, a present empty
// optional clears it, a present value sets it.
struct ParticipantRowPatch {
  std::optional<std::int64_t> queue_position;
  std::optional<std::int64_t> assigned_ms;
  std::optional<std::optional<std::int64_t>> main_confirmed_ms;
  std::optional<std::string> stage;
  std::optional<std::string> wearer_id;
  std::optional<std::string> wearer_name;
  std::optional<std::string> profile_image_data_url;
  std::optional<std::string> profile_image_url;
  std::optional<std::vector<json::Value>> notes;
  std::optional<std::string> participant_uid;
  std::optional<std::string> study_id;         // "" clears
  std::optional<float> electrode_distance_cm;  // only finite, > 0 and <= 300 sets
  std::optional<json::Value> metadata;
  std::optional<json::Value> questionnaire;
  std::optional<json::Value> questionnaire_progress;
  std::int64_t updated_ms = 0;
  std::uint16_t device_id = 0;
};

// Returns the device's row to a fresh preparation row.
struct ParticipantRowReset {
  std::uint16_t device_id = 0;
  std::int64_t updated_ms = 0;
};

struct ParticipantRowWrite {
  std::variant<ParticipantRowPatch, ParticipantRowReset> entry;
  // The revision the caller expects stored; absent when it expects no row.
  std::optional<std::int64_t> expected_updated_ms;
};

std::expected<std::vector<ParticipantRow>, StoreError> load_participants(const Connection& conn);
std::expected<std::optional<std::int64_t>, StoreError> load_participant_updated_ms(
    const Connection& conn, std::uint16_t device_id);
// False when the stored row is newer than the patch (skipped, not an error).
std::expected<bool, StoreError> upsert_participant_row(const Connection& conn,
                                                       const ParticipantRowPatch& patch);
// One immediate transaction: every expected revision is checked before anything is written.
std::expected<void, StoreError> persist_participants(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes);

// The stored uid texts of a participant id, in the order they are trusted: the first device row
// that wears it, then its roster record. A NULL or non-text uid reads as none.
std::expected<std::vector<std::optional<std::string>>, StoreError> find_participant_uid_texts(
    const Connection& conn, std::string_view participant_id);

// Which write of persist_participants_with_study_info failed.
enum class ParticipantWriteStep { Rows, StudyInfo };
struct ParticipantWriteError {
  ParticipantWriteStep step = ParticipantWriteStep::Rows;
  StoreError error;
};
// The rows as persist_participants writes them and, in the same immediate transaction, the
// participant's study information: both are stored or neither.
std::expected<void, ParticipantWriteError> persist_participants_with_study_info(
    const Connection& conn, const std::vector<ParticipantRowWrite>& writes,
    std::string_view participant_id, const std::optional<ParticipantStudyInfoRow>& study_info);

}  // namespace tzor::ops_store
