#pragma once
// The host name the studio offers to outside applications: set in memory only, answered with the
// whole runtime snapshot. Discovery keeps the name it took at start.
#include <string>
#include <string_view>

#include "devices/device_documents.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

// Trimmed; ".local" then ".LOCAL" suffixes stripped (each repeatedly); cut at the first "/",
// then at the first ":"; every character but an ASCII letter or digit becomes "-"; "-" trimmed
// from both ends; 1 to 63 characters lower-cased, else "".
std::string normalize_local_host(std::string_view text);

// The change and the snapshot under one hold of the write lock; the snapshot's JSON text.
std::string set_local_network_config(const LocalNetworkConfigPatch& patch, const LiveOpsState& ops);

void register_network_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
