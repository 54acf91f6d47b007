/*
 * Writes sample arrays to disk as raw values with their bytes swapped, which is big-endian on a
 * little-endian host, and places existing files elsewhere by link or copy. Both writers share one
 * template that swaps a chunk of values at a time and hands it to a buffered descriptor. Bytes
 * wait in that buffer until it fills or is flushed, so the template ends with a flush and checks
 * its result like that of each write.
 */
#include "tzor/api/bundle_io/sample_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tzor::api::bundle_io {

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// One file descriptor with an 8 MiB buffer in front: about one system call per 8 MiB.
class BufferedFile {
 public:
  static constexpr std::size_t kBuffer = 8u * 1024u * 1024u;

  explicit BufferedFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  // Closes without flushing, so bytes still buffered are dropped when a writer returns early on an
  // error.
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  bool open() const { return fd_ >= 0; }

  std::expected<void, std::error_code> write(const unsigned char* data, std::size_t len) {
    // used_ never exceeds kBuffer, so the subtraction cannot wrap. With 8388000 bytes held, 608
    // are free and a 65536-byte chunk forces a flush first.
    if (len > kBuffer - used_) {
      if (auto r = flush(); !r) return r;
    }
    // Nothing is buffered at this point, as held bytes would have forced the flush above, so
    // writing directly keeps the order.
    if (len >= kBuffer) return write_all(data, len);
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kBuffer);
    std::memcpy(buffer_.get() + used_, data, len);
    used_ += len;
    return {};
  }

  std::expected<void, std::error_code> flush() {
    if (used_ == 0) return {};
    auto r = write_all(buffer_.get(), used_);
    used_ = 0;
    return r;
  }

 private:
  std::expected<void, std::error_code> write_all(const unsigned char* data, std::size_t len) {
    while (len > 0) {
      const ssize_t n = ::write(fd_, data, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      // write may accept only part of the data; the loop carries on with the rest.
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return {};
  }

  int fd_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t used_ = 0;
};

template <class T, class U>
std::expected<void, WorkerError> write_be_file(const std::filesystem::path& path,
                                               std::span<const T> values) {
  static_assert(sizeof(T) == sizeof(U));
  BufferedFile file(path);
  if (!file.open()) return std::unexpected(WorkerError::os(ctx::writing(path), last_error()));
  constexpr std::size_t kChunkBytes = 65536;
  constexpr std::size_t kChunk = kChunkBytes / sizeof(T);
  auto scratch = std::make_unique<U[]>(kChunk);
  for (std::size_t at = 0; at < values.size(); at += kChunk) {
    const std::size_t len = std::min(kChunk, values.size() - at);
    for (std::size_t k = 0; k < len; ++k) {
      U bits;
      // Copies the bit pattern: a double is not converted to an integer, and no aliasing rule is
      // broken.
      std::memcpy(&bits, &values[at + k], sizeof bits);
      scratch[k] = std::byteswap(bits);
    }
    if (auto r = file.write(reinterpret_cast<const unsigned char*>(scratch.get()), len * sizeof(U));
        !r)
      return std::unexpected(WorkerError::os(ctx::writing(path), r.error()));
  }
  if (auto r = file.flush(); !r)
    return std::unexpected(WorkerError::os(ctx::writing(path), r.error()));
  return {};
}

}  // namespace

std::expected<void, WorkerError> write_i32_be_file(const std::filesystem::path& path,
                                                   std::span<const std::int32_t> samples) {
  return write_be_file<std::int32_t, std::uint32_t>(path, samples);
}

std::expected<void, WorkerError> write_f64_be_file(const std::filesystem::path& path,
                                                   std::span<const double> values) {
  return write_be_file<double, std::uint64_t>(path, values);
}

std::expected<void, WorkerError> link_or_copy_file(const std::filesystem::path& src,
                                                   const std::filesystem::path& dst) {
  std::error_code ec;
  // A link fails if dst exists or lies on another file system; the copy is then tried with
  // overwriting allowed. After a successful link both names share one file, so an in-place change
  // to either shows in both.
  std::filesystem::create_hard_link(src, dst, ec);
  if (!ec) return {};
  std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::copying(src, dst), ec));
  return {};
}

std::vector<std::string> bin_file_names(std::span<const std::string_view> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::string_view n : names) out.push_back(std::string(n) + ".bin");
  return out;
}

}  // namespace tzor::api::bundle_io
