#pragma once
// What the API frame uses of the control and participant code (status snapshots, recording
// status entries, participants with study information). The control code installs its own;
// until then simple stand-ins answer.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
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
};

void set_control_services(ControlServices services);
ControlServices control_services();

}  // namespace tzor::ops_runtime::api
