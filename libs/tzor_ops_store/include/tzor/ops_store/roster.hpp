#pragma once
// The participant roster (participant_record) and its archive.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

enum class ParticipantStatus : std::uint8_t { Registered, Active, Done };
enum class PhaseStatus : std::uint8_t { Starting, Busy, Done };

std::string_view to_text(ParticipantStatus s) noexcept;
std::string_view to_text(PhaseStatus s) noexcept;
// Stored texts: "done"/"active", anything else registered; "busy"/"done", anything else starting.
ParticipantStatus participant_status_from_stored(std::string_view text) noexcept;
PhaseStatus phase_status_from_stored(std::string_view text) noexcept;

// The stored columns of a roster entry; the study-information fields are joined by callers.
struct ParticipantRecord {
  std::string participant_id;
  std::string participant_uid;
  std::string display_name;
  ParticipantStatus status = ParticipantStatus::Registered;
  std::optional<std::uint16_t> assigned_device_id;
  PhaseStatus phase_status = PhaseStatus::Starting;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::int64_t> started_ms;
  std::optional<std::int64_t> finished_ms;
  std::optional<std::int64_t> assignment_revision;  // always present when read back
  friend bool operator==(const ParticipantRecord&, const ParticipantRecord&) = default;
};

inline constexpr std::size_t kDisplayNameMaxChars = 128;

// Trims Unicode white space, then refuses empty, non-printable-ASCII and over-long names.
std::expected<std::string, ParticipantRecordError> validate_display_name(std::string_view name);

// An existing record keeps its created_ms.
std::expected<void, ParticipantRecordError> upsert_participant_record(const Connection& conn,
                                                                      const ParticipantRecord& p);
// The same, with created_ms written too: a record taken over as new.
std::expected<void, ParticipantRecordError> replace_participant_record(const Connection& conn,
                                                                       const ParticipantRecord& p);
std::expected<bool, ParticipantRecordError> delete_participant_record(
    const Connection& conn, std::string_view participant_id);
// Copies the entry to the archive, then deletes it (two statements, no transaction).
std::expected<std::optional<ParticipantRecord>, ParticipantRecordError> archive_participant_record(
    const Connection& conn, std::string_view participant_id, std::int64_t archived_at_ms,
    std::string_view archived_by);
std::expected<std::optional<ParticipantRecord>, ParticipantRecordError>
find_participant_record_by_device(const Connection& conn, std::uint16_t device_id);
// Oldest created_ms first.
std::expected<std::vector<ParticipantRecord>, ParticipantRecordError> list_participant_records(
    const Connection& conn);
// In one immediate transaction: releases the previous holder (when given), checks that no one
// else holds the device, assigns it. Any refusal or failure changes nothing.
std::expected<void, ParticipantRecordError> set_participant_record_assignment(
    const Connection& conn, const std::optional<std::string>& previous_participant_id,
    std::string_view participant_id, std::uint16_t device_id, std::int64_t revision);

}  // namespace tzor::ops_store
