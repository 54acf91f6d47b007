#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tzor/api/file_ops.hpp"

namespace tzor::api {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class PosixFile final : public OutputFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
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
  std::error_code extend_to(std::uint64_t size) override {
    struct ::stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    if (static_cast<std::uint64_t>(st.st_size) >= size) return {};
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return last_error();
    return {};
  }
  // Through a shared mapping of the range alone, dropped at once, so that the pages count
  // against nobody's resident memory once they are in.
  std::error_code populate(std::uint64_t offset, std::uint64_t bytes) override {
#ifdef MADV_POPULATE_WRITE
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t from = offset / page * page;
    const auto length = static_cast<std::size_t>(offset + bytes - from);
    if (bytes == 0) return {};
    void* p =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(from));
    if (p == MAP_FAILED) return last_error();
    std::error_code ec;
    if (::madvise(p, length, MADV_POPULATE_WRITE) != 0) ec = last_error();
    ::munmap(p, length);
    return ec;
#else
    (void)offset;
    (void)bytes;
    return std::make_error_code(std::errc::operation_not_supported);
#endif
  }
  std::error_code close() override {
    const int fd = fd_;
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
  std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) override {
    // Never through a link in the file's place: that is refused with ELOOP. Open for reading
    // too, as a shared mapping of it (populate) needs.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }
  std::error_code remove_file(const std::filesystem::path& file) override {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }
};

}  // namespace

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
  static SystemFileOps ops;
  return ops;
}

}  // namespace tzor::api
