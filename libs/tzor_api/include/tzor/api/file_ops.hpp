#pragma once
// The file system as the manifest and archive writers reach it, so that tests can fail any
// step: tests run as root, where permissions cannot make a write fail.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tzor::api {

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual std::error_code write(std::string_view bytes) = 0;
  // Overwrites bytes already written, at their offset from the file's start; the next write
  // still goes to the end.
  // A file that cannot answers "operation not supported".
  virtual std::error_code write_at(std::uint64_t offset, std::string_view bytes) {
    (void)offset;
    (void)bytes;
    return std::make_error_code(std::errc::operation_not_supported);
  }
  // Sets where the next write goes: past bytes that write_at put beyond the end (a run of
  // entries copied side by side at their offsets), which the next write then follows instead of
  // overwriting. A file that cannot answers "operation not supported".
  virtual std::error_code set_end(std::uint64_t offset) {
    (void)offset;
    return std::make_error_code(std::errc::operation_not_supported);
  }
  // Flushes and closes; the file is closed afterwards whatever the answer.
  virtual std::error_code close() = 0;
};

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::error_code create_directories(const std::filesystem::path& dir) = 0;
  // Creates the file or truncates it; a symbolic link in its place is not followed (ELOOP).
  virtual std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) = 0;
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Removes a file; a missing one is no error.
  virtual std::error_code remove_file(const std::filesystem::path& file) = 0;

  // The publishing steps. They default to the real file system, so only fakes that fail them
  // override them.
  // Something is there (a link counts itself, whatever it points at).
  virtual bool exists(const std::filesystem::path& p);
  // Removes a file or a folder with everything below it; a missing one is no error.
  virtual std::error_code remove_all(const std::filesystem::path& p);
  // The entry names of a folder in listing order.
  virtual std::expected<std::vector<std::filesystem::path>, std::error_code> list_dir(
      const std::filesystem::path& dir);
};

// The real file system.
FileOps& system_file_ops();

}  // namespace tzor::api
