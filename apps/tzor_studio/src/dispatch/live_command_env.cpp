#include "dispatch/live_command_env.hpp"

#include "dispatch/args.hpp"

namespace tzor::studio {

std::optional<LiveOpsState> state_or_answer(const LiveCommandEnv& env, CommandMessage& m) {
  auto ops = env.state ? env.state() : std::nullopt;
  if (!ops) m.answer->error(live_state_missing_text(m.name));
  return ops;
}

std::string live_state_missing_text(std::string_view command) {
  return invalid_args_text("ctx", command, "state LiveOpsContext is not registered");
}

}  // namespace tzor::studio
