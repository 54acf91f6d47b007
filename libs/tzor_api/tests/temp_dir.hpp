#pragma once
// The one way the worker library's tests get a folder: a fresh one of their own under the
// system's temporary folder, removed with everything in it when the test is done. Names are
// unique per process and test, so shuffled and parallel runs never share a folder.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tzor::api::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tzor_api") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tzor::api::testing
