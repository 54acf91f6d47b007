#pragma once

#include <cstddef>

#include "tzor/api/file_ops.hpp"

namespace tzor::api {

// Passes every step to the real file system except step `fail_at` (counted from 0 over
// directory creation, creation, each write, close, rename and removal), which fails with EIO.
class FailingFileOps : public FileOps {
 public:
  explicit FailingFileOps(std::size_t fail_at) : fail_at_(fail_at) {}
  std::error_code create_directories(const std::filesystem::path& dir) override;
  std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code remove_file(const std::filesystem::path& file) override;

  std::size_t steps() const { return steps_; }
  bool failed() const { return failed_; }
  // One step: true when it is the one that fails.
  bool fail_now();

 private:
  std::size_t fail_at_;
  std::size_t steps_ = 0;
  bool failed_ = false;
};

}  // namespace tzor::api
