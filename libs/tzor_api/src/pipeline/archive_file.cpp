/*
 * Writes an archive made of a header and two blocks, first into a temporary beside the target and
 * then renamed into place, so a failed write leaves an existing archive untouched. The blocks are
 * either streamed from lists of files or passed in ready-made. Both ways create the temporary,
 * fill it, remove it if a write fails, and finish with the same publishing step.
 */
#include "archive_file.hpp"

#include <sys/stat.h>

#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/base/unicode.hpp"
#include "zip_block.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;

namespace tzodatai {

std::expected<Temporary, TemporaryFailure> create_temporary(const fs::path& archive, FileOps& ops) {
  const fs::path parent = archive.parent_path();
  // A bare file name has an empty parent, and there is no directory to create.
  if (!parent.empty())
    if (auto ec = ops.create_directories(parent))
      return std::unexpected(
          TemporaryFailure{WorkerError::os(ctx::creating_parent(parent), ec), ec});
  const std::string last = archive.filename().native();
  // The target "out/a.tzodatai" gives "out/a.tzodatai.tmp"; an empty or non-UTF-8 name falls back
  // to the fixed one. Sharing the parent folder lets the rename replace a name without copying
  // data.
  const std::string tmp_name =
      (last.empty() || !base::is_valid_utf8(last) ? std::string("session.tzodatai") : last) +
      ".tmp";
  Temporary t{parent / tmp_name, nullptr};
  auto file = ops.create(t.path);
  if (!file && file.error() == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(TemporaryFailure{link_refusal(t.path), file.error()});
  if (!file)
    return std::unexpected(
        TemporaryFailure{WorkerError::os(ctx::writing(t.path), file.error()), file.error()});
  t.file = std::move(*file);
  return t;
}

bool folder_not_writable(std::error_code ec) {
  // Other failures, such as a full disk, give false.
  return ec == std::errc::read_only_file_system || ec == std::errc::permission_denied;
}

std::expected<void, WorkerError> publish_temporary(Temporary& t, const fs::path& archive,
                                                   FileOps& ops) {
  // Closing can still report a write error, so it comes before the old archive is touched.
  if (auto ec = t.file->close()) {
    ops.remove_file(t.path);
    return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
  }
  struct ::stat st {};
  // lstat looks at a link itself, so even a dangling link is found and removed, and its target is
  // left alone. If this removal or the rename fails, the temporary stays on disk.
  if (::lstat(archive.c_str(), &st) == 0)
    if (auto ec = ops.remove_file(archive))
      return std::unexpected(WorkerError::os(ctx::replacing(archive), ec));
  if (auto ec = ops.rename(t.path, archive))
    return std::unexpected(WorkerError::os(ctx::moving(t.path, archive), ec));
  return {};
}

std::expected<void, WorkerError> stream_tzodatai_archive(Temporary& t, const fs::path& archive,
                                                         const std::vector<BundleFile>& first,
                                                         const std::vector<BundleFile>& second,
                                                         const ZipLimits& limits, FileOps& ops) {
  // Gathers every write failure into one result, so closing and removing the temporary happens in
  // one place below.
  const auto written = [&]() -> std::expected<void, WorkerError> {
    // The header holds the offset of the second block: a first block of 1000 bytes gives 1024. If
    // it comes out as 990, the header is rewritten with 1014.
    const std::uint64_t expected_first = expected_block_size(first);
    if (auto ec = t.file->write(container_header(24 + expected_first)))
      return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
    BlockOut one{{}, 0, t.file.get(), 24, ctx::writing(t.path)};
    one.pending.reserve(kCopyChunk + (64u << 10));
    if (auto r = write_zip_block(first, limits, one); !r) return r;
    // Takes over the first block's buffer to reuse its memory, and starts where that block really
    // ended.
    BlockOut two{std::move(one.pending), 0, t.file.get(), 24 + one.handed, one.write_context};
    two.pending.clear();
    if (auto r = write_zip_block(second, limits, two); !r) return r;
    // A file of the first block changed its size after it was measured.
    if (one.handed != expected_first)
      if (auto ec = t.file->write_at(0, container_header(24 + one.handed)))
        return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
    return {};
  }();
  if (!written) {
    t.file->close();
    ops.remove_file(t.path);
    return written;
  }
  return publish_temporary(t, archive, ops);
}

}  // namespace tzodatai

std::expected<void, WorkerError> write_tzodatai_archive(const fs::path& archive,
                                                        std::string_view first,
                                                        std::string_view second, FileOps& ops) {
  auto t = tzodatai::create_temporary(archive, ops);
  if (!t) return std::unexpected(std::move(t.error().error));
  // Both sizes are known here, so the header is final at once and needs no later rewrite.
  const std::string header =
      tzodatai::container_header(24 + static_cast<std::uint64_t>(first.size()));
  for (std::string_view part : {std::string_view(header), first, second}) {
    if (auto ec = t->file->write(part)) {
      t->file->close();
      ops.remove_file(t->path);
      return std::unexpected(WorkerError::os(ctx::writing(t->path), ec));
    }
  }
  return tzodatai::publish_temporary(*t, archive, ops);
}

}  // namespace tzor::api::pipeline
