#pragma once
// The control command endpoint, the stage routes and the note route, with the pieces of them
// other routes share: the stage switch the command endpoint runs under its own key lock and the
// per-request answer options.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "api_server/documents.hpp"
#include "api_server/http.hpp"
#include "participants/operations.hpp"

namespace tzor::ops_runtime::api {

struct StudioOptions {
  bool no_cascade_warnings = false;
};
StudioOptions parse_studio_options(const Headers& headers);
json::Value apply_studio_options(json::Value answer, StudioOptions options);

// The stage switch without its key lock and cache; the caller may already hold a key lock.
boost::asio::awaitable<participants::OperationResult> sanitize_stage(
    documents::SwitchStageInput body, const AppState& state, std::optional<std::string> request_id);

}  // namespace tzor::ops_runtime::api
