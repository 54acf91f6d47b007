/*
 * Computes SHA-256 digests of files, reading in small blocks so that memory use does not grow with
 * file size. The single-file form goes through the list form, and the sidecar stage wraps that in
 * progress lines. Any file that cannot be opened or read ends the whole digest with an error.
 */
#include "tzor/api/pipeline/hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "tzor/api/progress.hpp"
#include "tzor/base/hash.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;

// The files are hashed as one continuous stream in list order, so the same parts in another order
// give another digest.
std::expected<std::string, WorkerError> sha256_files_hex(const std::vector<fs::path>& paths) {
  base::Sha256Stream digest;
  std::array<std::uint8_t, 8192> block;
  for (const auto& p : paths) {
    // Non-blocking, so that a FIFO put in the file's place since it was looked at cannot hold
    // the open; then only a regular file is read.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      return std::unexpected(
          WorkerError::os(ctx::reading(p), std::error_code(errno, std::generic_category())));
    struct ::stat st {};
    // Asks the open descriptor rather than the path, so the file that is checked is the file that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(not_regular_file(p));
    }
    for (;;) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0) {
        // A signal may interrupt a read before any data arrives; that is no failure and the read
        // is repeated.
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return std::unexpected(WorkerError::os(std::error_code(err, std::generic_category())));
      }
      if (n == 0) break;
      digest.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
  }
  return digest.finish_hex();
}

std::expected<std::string, WorkerError> sha256_file_hex(const fs::path& path) {
  return sha256_files_hex({path});
}

// A start line is followed by exactly one fail or finish line, and the digest or its error is
// handed on unchanged.
std::expected<std::string, WorkerError> run_sidecar_hash_stage(const json::Value& start_detail,
                                                               const fs::path& sidecar_path) {
  const auto started = progress_stage_start();
  emit_progress("sidecar_hash", "start", start_detail);
  auto digest = sha256_file_hex(sidecar_path);
  json::Value d = json::Value::object();
  if (!digest) {
    d.as_object().insert_or_assign("error", json::Value(error_to_string(digest.error())));
    emit_progress("sidecar_hash", "fail", d, started);
    return digest;
  }
  d.as_object().insert_or_assign("sha256", json::Value(*digest));
  emit_progress("sidecar_hash", "finish", d, started);
  return digest;
}

}  // namespace tzor::api::pipeline
