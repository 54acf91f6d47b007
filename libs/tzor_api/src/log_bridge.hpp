#pragma once

#include <string_view>

namespace tzor::api::detail {

// A warning of the pipeline library through the logging facade (dropped where no output is
// installed, as in the worker).
void log_warning(std::string_view message);

}  // namespace tzor::api::detail
