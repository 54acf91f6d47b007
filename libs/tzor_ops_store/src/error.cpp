/*
 * Builds participant record errors through named factories and turns them into messages on demand.
 * Each factory fills the same flat value by position (code, text_arg, status, count, device_id)
 * and leaves unused slots empty or 0; text() reads back just the slots that belong to the code.
 */
#include <fmt/format.h>

#include "tzor/ops_store/error.hpp"

namespace tzor::ops_store {

using E = ParticipantRecordError;
using C = ParticipantRecordErrc;

E E::empty_display_name() {
  return E{C::EmptyDisplayName, {}, {}, 0, 0};
}
// Performs no length check itself; 130 gives "display_name exceeds 128 chars (got 130)".
E E::display_name_too_long(std::uint64_t count) {
  return E{C::DisplayNameTooLong, {}, {}, count, 0};
}
E E::non_printable_display_name() {
  return E{C::NonPrintableDisplayName, {}, {}, 0, 0};
}
E E::storage(std::string message) {
  return E{C::Storage, std::move(message), {}, 0, 0};
}
E E::not_found(std::string id) {
  return E{C::NotFound, std::move(id), {}, 0, 0};
}
E E::terminal_state(std::string p) {
  return E{C::TerminalState, std::move(p), {}, 0, 0};
}
// The other participant's id travels in text_arg, so device 12 and "P7" give "device 12 is already
// wearing another participant (P7)".
E E::device_occupied(std::uint16_t device_id, std::string other) {
  return E{C::DeviceOccupied, std::move(other), {}, 0, device_id};
}
E E::status_not_allowed(std::string id, std::string status) {
  return E{C::StatusNotAllowed, std::move(id), std::move(status), 0, 0};
}

std::string E::text() const {
  switch (code) {
    case C::EmptyDisplayName:
      return "display_name must be 1..=128 chars after trimming whitespace";
    case C::DisplayNameTooLong:
      return fmt::format("display_name exceeds 128 chars (got {})", count);
    case C::NonPrintableDisplayName:
      return "display_name contains non-printable characters";
    case C::Storage:
      return fmt::format("participant_record storage error: {}", text_arg);
    case C::NotFound:
      return fmt::format("participant {} not found", text_arg);
    case C::TerminalState:
      return fmt::format("participant {} is in terminal state \u2014 unassign before reassign",
                         text_arg);
    case C::DeviceOccupied:
      return fmt::format("device {} is already wearing another participant ({})", device_id,
                         text_arg);
    case C::StatusNotAllowed:
      return fmt::format("participant {} status '{}' does not allow this op", text_arg, status);
  }
  // Reached only when code holds a value outside the cases above; the text is then empty.
  return {};
}

}  // namespace tzor::ops_store
