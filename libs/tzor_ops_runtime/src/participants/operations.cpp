/*
 * Binds the participant operations into one read-only table for dispatch and words the refusal for
 * an operation that is not built.
 */
#include "participants/operations.hpp"

#include "participants/rules.hpp"

namespace tzor::ops_runtime::participants {

ParticipantError operation_not_built(std::string_view what) {
  return ParticipantError{ParticipantErrc::not_built,
                          std::string(what) + " is not available in this build of the studio",
                          "not_implemented"};
}

std::shared_ptr<const ParticipantOperations> built_participant_operations() {
  // Filled on the first call, and by one thread even if several arrive together; later calls share
  // the same table.
  static const auto ops = [] {
    auto o = std::make_shared<ParticipantOperations>();
    o->apply_wearer_assignment = apply_wearer_assignment;
    o->apply_automated_stage_command = apply_automated_stage_command;
    o->apply_participant_note = apply_participant_note;
    o->apply_questionnaire = apply_questionnaire;
    return std::shared_ptr<const ParticipantOperations>(std::move(o));
  }();
  return ops;
}

}  // namespace tzor::ops_runtime::participants
