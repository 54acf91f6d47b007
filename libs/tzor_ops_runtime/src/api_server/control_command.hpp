#pragma once
// The control command endpoint, the stage routes and the note route, with the pieces of them
// other operations share: the stage switch the command endpoint runs under its own key lock,
// main confirmation, the per-request answer options and the saturating revision step.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "api_server/documents.hpp"
#include "api_server/http.hpp"
#include "participants/operations.hpp"

namespace tzor::ops_runtime::api {

// The next revision of a participant state: the change time, or one past the old revision when
// the clock has gone back; it never wraps.
inline std::int64_t next_updated_ms(std::int64_t now_ms, std::int64_t old_ms) {
  std::int64_t bumped = old_ms == std::numeric_limits<std::int64_t>::max() ? old_ms : old_ms + 1;
  return now_ms > bumped ? now_ms : bumped;
}

struct StudioOptions {
  bool no_cascade_warnings = false;
};
StudioOptions parse_studio_options(const Headers& headers);
json::Value apply_studio_options(json::Value answer, StudioOptions options);

// The stage switch without its key lock and cache; the caller may already hold a key lock.
boost::asio::awaitable<OperationResult> sanitize_stage(documents::SwitchStageInput body,
                                                       const AppState& state,
                                                       std::optional<std::string> request_id);

struct MainConfirmationInput {
  std::optional<std::uint16_t> device_id;
  std::optional<std::string> source;
  std::optional<documents::ClientIdentityInput> client;
  std::optional<json::Value> value;
};
boost::asio::awaitable<OperationResult> apply_main_confirmation(
    MainConfirmationInput input, const AppState& state, std::optional<std::string> request_id);

}  // namespace tzor::ops_runtime::api
