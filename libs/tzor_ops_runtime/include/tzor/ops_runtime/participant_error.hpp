#pragma once
// What a participant operation (roster, wearer, stage, note, questionnaire, main confirmation)
// answers when it refuses or fails: a code a caller acts on and the system's own text. The API
// maps it to an answer in one place (to_api_error in api_participants.hpp); the desktop shows
// it in the same words.

#include <string>
#include <utility>

namespace tzor::ops_runtime {

enum class ParticipantErrc {
  invalid,    // the request breaks a rule of its own fields (a missing id, a name too long)
  not_found,  // the participant it names is not in the roster
  conflict,   // the live state or the roster refuses it (a device in use, a stage not reached)
  failed,     // the store or a task failed; the text says which
  not_built,  // the operation is not part of this build of the studio
};

struct ParticipantError {
  ParticipantErrc code = ParticipantErrc::failed;
  std::string message;
  // The snake_case name the control answers carry ("missing_device_id"); empty where an answer
  // is the text alone.
  std::string reason;

  ParticipantError() = default;
  ParticipantError(ParticipantErrc c, std::string m, std::string r = {})
      : code(c), message(std::move(m)), reason(std::move(r)) {}
  friend bool operator==(const ParticipantError&, const ParticipantError&) = default;
};

}  // namespace tzor::ops_runtime
