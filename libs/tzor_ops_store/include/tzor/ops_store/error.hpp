#pragma once

#include <cstdint>
#include <string>

namespace tzor::ops_store {

enum class StoreErrc {
  // SQLite reported a failure (constraint, I/O, full disk, read-only, schema, ...).
  Database,
  // The file stayed locked by another connection past the 5 s busy timeout; worth retrying.
  Busy,
  // A value did not convert: a NULL or wrong storage class where a field needs a value, or a
  // number that does not fit the column or the field.
  Conversion,
  // A rule of the store refused the write (revision conflict, marker collision, duplicate
  // active wearers); the message says which.
  Conflict,
};

struct StoreError {
  StoreErrc code = StoreErrc::Database;
  std::string message;
};

enum class ParticipantRecordErrc {
  EmptyDisplayName,
  DisplayNameTooLong,
  NonPrintableDisplayName,
  Storage,
  NotFound,
  TerminalState,
  DeviceOccupied,
  StatusNotAllowed,
};

// The roster's error; text() gives the operator-facing message.
struct ParticipantRecordError {
  ParticipantRecordErrc code = ParticipantRecordErrc::Storage;
  std::string text_arg;         // storage text, participant id or uid
  std::string status;           // StatusNotAllowed: the status text
  std::uint64_t count = 0;      // DisplayNameTooLong: the character count
  std::uint16_t device_id = 0;  // DeviceOccupied: the device

  static ParticipantRecordError empty_display_name();
  static ParticipantRecordError display_name_too_long(std::uint64_t count);
  static ParticipantRecordError non_printable_display_name();
  static ParticipantRecordError storage(std::string message);
  static ParticipantRecordError not_found(std::string participant_id);
  static ParticipantRecordError terminal_state(std::string participant);
  static ParticipantRecordError device_occupied(std::uint16_t device_id, std::string other);
  static ParticipantRecordError status_not_allowed(std::string participant_id, std::string status);

  std::string text() const;
  friend bool operator==(const ParticipantRecordError&, const ParticipantRecordError&) = default;
};

}  // namespace tzor::ops_store
