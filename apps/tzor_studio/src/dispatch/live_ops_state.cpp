#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {
namespace {

std::mutex g_lock;
std::optional<LiveOpsState> g_state;

}  // namespace

void register_live_ops_state(LiveOpsState state) {
  std::lock_guard lk(g_lock);
  g_state = std::move(state);
}

std::optional<LiveOpsState> registered_live_ops_state() {
  std::lock_guard lk(g_lock);
  return g_state;
}

}  // namespace tzor::studio
