#include "dispatch/live_command_env.hpp"

#include "dispatch/args.hpp"

namespace tzor::studio {

std::string live_state_missing_text(std::string_view command) {
  return invalid_args_text("ctx", command, "state LiveOpsContext is not registered");
}

}  // namespace tzor::studio
