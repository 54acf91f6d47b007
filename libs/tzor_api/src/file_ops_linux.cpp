/*
 * Implements file operations on POSIX calls and std::filesystem, reporting failures as error
 * codes. SystemFileOps opens a file and hands its descriptor to a PosixFile, which owns it until
 * close() or destruction. The FileOps members defined here serve as defaults for derived classes,
 * and system_file_ops() gives out the one shared instance.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tzor/api/file_ops.hpp"

namespace tzor::api {
namespace {

// Must run straight after the failed call, since a later library call may overwrite errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

class PosixFile final : public OutputFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  // Releases the descriptor if close() was never called, as on an error path; the result is
  // dropped, so a caller that needs it must call close().
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // One ::write may take only part of the bytes: if 4096 of 10000 are taken, the loop goes on with
  // the remaining 5904. A call interrupted by a signal before writing anything is repeated. After
  // an error, earlier parts stay in the file.
  std::error_code write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // pwrite leaves the file position alone, so later write() calls go on from where they were. The
  // offset moves along with the bytes already taken, which keeps a continued write contiguous.
  std::error_code write_at(std::uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  std::error_code set_end(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  std::error_code close() override {
    const int fd = fd_;
    // Cleared before the call so that the destructor won't close the same number again, even if
    // ::close reports an error; by then the number could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

class SystemFileOps final : public FileOps {
 public:
  std::error_code create_directories(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec;
  }
  // An existing regular file is emptied, and the mode 0666 of a new one is narrowed by the process
  // umask.
  std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) override {
    // Never through a link in the file's place: that is refused with ELOOP.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }
  std::error_code remove_file(const std::filesystem::path& file) override {
    // A file that is already absent counts as removed, so repeating the call succeeds.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
};

}  // namespace

// Looks at the entry itself without following a link, so a dangling link exists. When the status
// can't be read, the answer is false.
bool FileOps::exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

std::error_code FileOps::remove_all(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  return ec;
}

// Returns bare file names, not full paths, in the unspecified order of the directory iterator. An
// error part way through discards the names gathered so far.
std::expected<std::vector<std::filesystem::path>, std::error_code> FileOps::list_dir(
    const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> names;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
  if (ec) return std::unexpected(ec);
  return names;
}

FileOps& system_file_ops() {
  // Built on the first call, and that initialization is thread-safe.
  static SystemFileOps ops;
  return ops;
}

}  // namespace tzor::api
