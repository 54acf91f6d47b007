#pragma once
// What the API frame uses of the control and participant code (status snapshots, recording
// status entries, participants with study information), a member of each listener's AppState
// so a test can replace one of them.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime::api {

struct ControlServices {
  // The ControlStatusSnapshot ("kind": "ingress.status").
  std::function<boost::asio::awaitable<json::Value>(const AppState&)> build_control_status;
  // One recording_status_entry per device of the active transport, not stale, not offline, in
  // map order. Called with the runtime's read lock held.
  std::function<std::vector<json::Value>(const RuntimeState&)> collect_recording_statuses;
  // The participants with study information, each already written as a JSON record.
  std::function<boost::asio::awaitable<std::expected<std::vector<std::string>, ApiError>>(
      const AppState&)>
      load_participant_study_infos;
  // What the status stream measures its 100 ms snapshot window on; tests move a clock of their
  // own instead of waiting the window out.
  std::function<std::chrono::steady_clock::time_point()> stream_clock =
      std::chrono::steady_clock::now;
};

// The studio's own: the control status snapshot, the listed devices' recording statuses and the
// roster with its Study Info.
std::shared_ptr<const ControlServices> built_control_services();
// The state's services, or the built ones when it has none.
const ControlServices& control_services_of(const AppState& state);

}  // namespace tzor::ops_runtime::api
