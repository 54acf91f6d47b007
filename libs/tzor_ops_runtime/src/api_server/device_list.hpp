#pragma once
// The last device list a listener wrote, reused while the listed records are unchanged:
// comparing 100 records under the read lock costs far less than copying and writing them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime::api {

struct DeviceListCache {
  std::mutex m;
  std::vector<DeviceState> devices;  // ascending device_id
  std::shared_ptr<const std::string> body;
};

}  // namespace tzor::ops_runtime::api
