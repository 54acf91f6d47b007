#pragma once
// A channel file of the plain road, written in pieces at their sample positions from the
// reading threads.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::bundle {

// One channel file filled in pieces from several threads, each piece at its own sample
// position; the samples are swapped to big-endian in place. The first failure is kept and
// reported as writing the file. A file that is not kept is removed by finish().
class SampleFileAt {
 public:
  SampleFileAt() = default;
  SampleFileAt(const SampleFileAt&) = delete;
  SampleFileAt& operator=(const SampleFileAt&) = delete;
  ~SampleFileAt() {
    if (fd_ >= 0) ::close(fd_);
  }

  void open(std::filesystem::path path) {
    path_ = std::move(path);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
  }

  void write_at(std::size_t position, std::span<std::int32_t> samples) {
    if (fd_ < 0 || error_.load(std::memory_order_relaxed) != 0) return;
    for (std::int32_t& v : samples)
      v = static_cast<std::int32_t>(std::byteswap(static_cast<std::uint32_t>(v)));
    const auto* p = reinterpret_cast<const unsigned char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int32_t);
    auto at = static_cast<off_t>(position * sizeof(std::int32_t));
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(n < 0 ? errno : EIO);
        return;
      }
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void keep() { kept_ = true; }
  bool kept() const { return kept_; }

  // Closes the file, and removes it unless kept.
  std::expected<void, WorkerError> finish() {
    if (fd_ >= 0 && ::close(fd_) != 0 && kept_) fail(errno);
    fd_ = -1;
    if (!kept_ && !path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      const int e = errno;
      return std::unexpected(
          WorkerError::os(ctx::writing(path_), std::error_code(e, std::generic_category())));
    }
    return {};
  }

  std::expected<void, WorkerError> result() const {
    if (const int e = error_.load(); e != 0)
      return std::unexpected(
          WorkerError::os(ctx::writing(path_), std::error_code(e, std::generic_category())));
    return {};
  }

 private:
  void fail(int e) {
    int none = 0;
    error_.compare_exchange_strong(none, e);
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<int> error_{0};
  bool kept_ = false;
};

}  // namespace tzor::api::bundle
