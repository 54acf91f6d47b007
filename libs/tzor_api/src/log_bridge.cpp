/*
 * Forwards the library's warnings to the logging facade under "tzor_api".
 */
#include "log_bridge.hpp"

#include "tzor/base/log.hpp"

namespace tzor::api::detail {

void log_warning(std::string_view message) {
  base::log::warn("tzor_api", message);
}

}  // namespace tzor::api::detail
