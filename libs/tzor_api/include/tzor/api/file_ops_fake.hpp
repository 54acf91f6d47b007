#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tzor/api/file_ops.hpp"

namespace tzor::api {

// Passes every step to the real file system except step `fail_at` (counted from 0 over
// directory creation, creation, each write or overwrite, close, rename and removal), which fails
// with EIO.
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

// Passes everything to the real file system except the operations a test picks, which fail
// with the errno it chooses; the bundle publishing tests use it for locks and failed renames,
// the archive tests for folders that refuse new files.
class ScriptedFileOps : public FileOps {
 public:
  enum class Op { create, rename, remove_all, list_dir };
  // The first call of `op` whose (first) path is `path` fails with `errno_value`; `times`
  // calls in all.
  void fail(Op op, std::filesystem::path path, int errno_value, int times = 1);
  std::size_t failures_used() const { return used_; }

  std::error_code create_directories(const std::filesystem::path& dir) override;
  std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code remove_file(const std::filesystem::path& file) override;
  std::error_code remove_all(const std::filesystem::path& p) override;
  std::expected<std::vector<std::filesystem::path>, std::error_code> list_dir(
      const std::filesystem::path& dir) override;

 private:
  struct Planned {
    Op op;
    std::filesystem::path path;
    int errno_value;
    int left;
  };
  std::error_code planned(Op op, const std::filesystem::path& p);
  std::vector<Planned> plan_;
  std::size_t used_ = 0;
};

}  // namespace tzor::api
