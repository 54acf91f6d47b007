#include "tzor/base/paths.hpp"

#include <cstdlib>
#include <string>

namespace tzor::base {

std::optional<std::filesystem::path> application_data_dir(std::string_view identifier) {
  namespace fs = std::filesystem;
  const std::string id(identifier);
  if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && *v != '\0')
    return fs::path(v) / id;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v == '/')
    return fs::path(v) / id;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    return fs::path(h) / ".local" / "share" / id;
  return std::nullopt;
}

}  // namespace tzor::base
