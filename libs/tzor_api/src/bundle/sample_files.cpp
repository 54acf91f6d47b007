/*
 * Writes 32-bit integers and doubles to disk as bare big-endian values, and places existing files
 * under a second name by hard link or copy. The span writers and the callback writers meet in one
 * block loop, which opens the file, has a producer fill a swapped block and passes it to the
 * retrying write. The callback writers let the caller make the values a block at a time, so a long
 * series need not be held whole.
 */
#include "tzor/api/bundle/sample_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tzor::api::bundle {

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Every byte lands in the file or the error is returned; short writes and EINTR resume.
std::expected<void, std::error_code> write_all(int fd, const unsigned char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    data += static_cast<std::size_t>(n);
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

// Owns the descriptor until scope exit, so the early returns in the block loop still close it.
// Copying is deleted because two owners would close the same number twice. A failed open leaves a
// negative value for the caller to test through get().
class Fd {
 public:
  explicit Fd(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The values are swapped into a scratch block small enough to stay in the core's cache and each
// block goes to the file in one call: one copy of the data in memory, a system call per block.
// `produce(at, len, scratch)` puts values [at, at + len) into the block in file order.
template <class U, class Produce>
std::expected<void, WorkerError> write_be_blocks(const std::filesystem::path& path,
                                                 std::size_t count, std::size_t value_bytes,
                                                 const Produce& produce) {
  const Fd file(path);
  if (file.get() < 0) return std::unexpected(WorkerError::os(ctx::writing(path), last_error()));
  constexpr std::size_t kBlockBytes = 512u * 1024u;
  // With 4-byte values a block holds 524288 / 4 = 131072 of them, so 300000 values go out as
  // 131072, 131072 and 37856. A shorter series gets a block of its own size. The file is already
  // open and truncated here, so a count of zero leaves an empty file and reports success.
  const std::size_t block = std::min(kBlockBytes / value_bytes, count);
  if (block == 0) return {};
  // This memory starts uninitialised, so a producer has to set all len values it is asked for.
  const auto scratch = std::make_unique_for_overwrite<U[]>(block);
  for (std::size_t at = 0; at < count; at += block) {
    const std::size_t len = std::min(block, count - at);
    produce(at, len, scratch.get());
    if (auto r = write_all(file.get(), reinterpret_cast<const unsigned char*>(scratch.get()),
                           len * sizeof(U));
        !r)
      return std::unexpected(WorkerError::os(ctx::writing(path), r.error()));
  }
  return {};
}

template <class T, class U>
std::expected<void, WorkerError> write_be_file(const std::filesystem::path& path,
                                               std::span<const T> values) {
  static_assert(sizeof(T) == sizeof(U));
  return write_be_blocks<U>(path, values.size(), sizeof(T),
                            [&](std::size_t at, std::size_t len, U* out) {
                              const T* in = values.data() + at;
                              for (std::size_t k = 0; k < len; ++k) {
                                U bits;
                                std::memcpy(&bits, in + k, sizeof bits);
                                // The swap is unconditional, so big-endian output rests on a
                                // little-endian host: 1, held as 01 00 00 00, is written as 00 00
                                // 00 01.
                                out[k] = std::byteswap(bits);
                              }
                            });
}

}  // namespace

std::expected<void, WorkerError> write_i32_be_file(const std::filesystem::path& path,
                                                   std::span<const std::int32_t> samples) {
  return write_be_file<std::int32_t, std::uint32_t>(path, samples);
}

std::expected<void, WorkerError> write_i32_be_file_from(const std::filesystem::path& path,
                                                        std::size_t count,
                                                        const SampleBlockFill& fill) {
  // The callback works in native byte order and the swap follows in the same memory, so the order
  // of the two steps matters.
  return write_be_blocks<std::uint32_t>(
      path, count, sizeof(std::int32_t), [&](std::size_t at, std::size_t len, std::uint32_t* out) {
        // The signed view of the unsigned block: the two types may alias each other.
        fill(at, std::span<std::int32_t>(reinterpret_cast<std::int32_t*>(out), len));
        for (std::size_t k = 0; k < len; ++k) out[k] = std::byteswap(out[k]);
      });
}

std::expected<void, WorkerError> write_f64_be_file(const std::filesystem::path& path,
                                                   std::span<const double> values) {
  return write_be_file<double, std::uint64_t>(path, values);
}

std::expected<void, WorkerError> write_f64_be_file_from(const std::filesystem::path& path,
                                                        std::size_t count,
                                                        const ValueBlockFill& fill) {
  // Doubles are made in their own buffer because double and uint64_t may not alias. It sits
  // outside the lambda so that its storage is reused from block to block; it then still holds the
  // previous block's values, which the callback has to overwrite.
  std::vector<double> made;
  return write_be_blocks<std::uint64_t>(path, count, sizeof(double),
                                        [&](std::size_t at, std::size_t len, std::uint64_t* out) {
                                          made.resize(len);
                                          fill(at, made);
                                          for (std::size_t k = 0; k < len; ++k) {
                                            std::uint64_t bits;
                                            std::memcpy(&bits, &made[k], sizeof bits);
                                            out[k] = std::byteswap(bits);
                                          }
                                        });
}

// A hard link moves no data but fails when dst exists or lies on another file system; a real copy
// then replaces dst. After a successful link both names share one file, so a later in-place write
// through one shows in the other.
std::expected<void, WorkerError> link_or_copy_file(const std::filesystem::path& src,
                                                   const std::filesystem::path& dst) {
  std::error_code ec;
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

}  // namespace tzor::api::bundle
