#pragma once
// timer_start, timer_stop and timer_get_state: the presenter timer lives in the studio's own
// API; each command is one HTTP request to it and answers the route's JSON unchanged.
#include <expected>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

// "http://" + the advertised internal API address; "http://127.0.0.1:18080" when it is empty.
// Waits for the runtime state's read lock: the processor writes on every frame, and a busy lock
// must not send the request elsewhere.
std::string local_api_base_url(const LiveOpsState& ops);

// The answer's JSON text, or the command's error text.
std::expected<std::string, std::string> timer_http_request(const LiveOpsState& ops,
                                                           const std::string& method,
                                                           const std::string& path,
                                                           const std::optional<std::string>& body);

void register_timer_commands(Dispatcher& dispatcher);

}  // namespace tzor::studio
