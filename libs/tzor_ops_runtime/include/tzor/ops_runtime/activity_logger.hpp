#pragma once
// The activity logger handed to the API servers. The central log store is not part of this
// build, so every logger is the null one, which says so once per request for it.

#include <memory>

#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime {

class NullFileActivityLogger final : public api::ActivityLogger {
 public:
  void record(json::Value) override {}
};

struct FileActivityLogger {
  // Logs the ERROR line about dropped audit events and returns the null logger; never fails.
  static std::shared_ptr<api::ActivityLogger> new_arc();
};

}  // namespace tzor::ops_runtime
