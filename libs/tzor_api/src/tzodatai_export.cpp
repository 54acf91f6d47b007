/*
 * Packs a bundle folder into one archive: a 24-byte header followed by two ZIP blocks whose
 * entries are stored uncompressed. export_tzodatai drives the steps: it collects the files, sorts
 * them by archive name, splits them by extension, builds both blocks in memory and has them
 * written under a temporary name before the rename. Offsets inside a block count from that block's
 * own first byte; the header tells where the second block starts. A manifest, if present, is
 * rewritten last, once the archive is in place.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include <zlib.h>

#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api {

namespace fs = std::filesystem;
using format_kvd::HybridPreprocessResult;
using format_kvd::HybridSessionManifest;

namespace {

// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// zlib takes the length as uInt, so a long range goes in pieces of at most 1 GiB. Passing the
// previous result back in continues the checksum, starting from 0, so chunked calls give the same
// CRC as one call over all the bytes.
std::uint32_t crc_update(std::uint32_t crc, const char* data, std::size_t n) {
  while (n > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), part));
    data += part;
    n -= part;
  }
  return crc;
}

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12. Bits above the low
// 16 are dropped, so callers must check the range beforehand.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Overwrites four bytes that are already there; at + 3 must lie inside the string.
void patch32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The block's one modification time, in UTC; 1980-01-01 00:00:00 outside the DOS range.
std::pair<std::uint16_t, std::uint16_t> dos_time_now() {
  const std::time_t t = static_cast<std::time_t>(base::now_ms() / 1000);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) return {0, 0x21};
  // Seconds are kept in steps of two, so odd ones round down: 13:45:30 packs to 13 * 2048 + 45 *
  // 32 + 15 = 28079.
  const auto time =
      static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // The year has seven bits counted from 1980, which makes 2107 (tm_year 207) the last one
  // accepted. 2024-03-05 packs to 44 * 512 + 3 * 32 + 5 = 22629.
  const auto date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// as ASCII.
bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

WorkerError limit_error(std::string context, std::string_view what, std::uint64_t limit) {
  return WorkerError{std::move(context),
                     {std::string(what) + " exceeds the ZIP32 limit of " + std::to_string(limit)}};
}

// What the central directory needs to know about an entry, kept until all file data is out because
// the directory follows it. The offset points at the entry's local header, counted from the start
// of the block.
struct CentralEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Looks only at the last path component and its last dot, in any ASCII case: "a/x.COMP" matches,
// "x.comp.txt" does not. A dot in first place marks a hidden file, not an extension, so ".comp"
// does not match.
bool has_comp_or_dbin_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower_ascii(base.substr(dot + 1));
  return ext == "comp" || ext == "icomp" || ext == "dbin";
}

// Appends to the list, recursing into subfolders while root stays the same, so names are relative
// to the top folder. Entries come in whatever order the file system gives; the caller has to sort
// them. After an error the list may already hold some files.
std::expected<void, WorkerError> collect_bundle_files(const fs::path& root, const fs::path& folder,
                                                      std::vector<BundleFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::reading(folder), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    // Asks about the entry itself without following a link. Links are then skipped, so the walk
    // cannot leave the bundle or run in circles through one.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(WorkerError::os(ec));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto r = collect_bundle_files(root, p, files); !r) return r;
      continue;
    }
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected(WorkerError::plain("stripping " + path_display_string(root) +
                                                " from " + path_display_string(p)));
    std::string name = path_display_string(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    files.push_back({p, std::move(name)});
  }
  // A failed increment can end the loop just as the last entry does; this check tells the two
  // apart.
  if (ec) return std::unexpected(WorkerError::os(ec));
  return {};
}

// Builds a complete block in memory. An empty list still gives a valid one, just the 22-byte end
// record. The limits must not exceed what the fields hold, 16 bits for name length and entry count
// and 32 bits for sizes and offsets, because the values are narrowed after these checks.
std::expected<std::string, WorkerError> build_zip_block(const std::vector<BundleFile>& files,
                                                        const ZipLimits& limits) {
  std::string out;
  const auto [dos_time, dos_date] = dos_time_now();
  std::vector<CentralEntry> central;
  // Room for the whole block up front: growing it would copy it and double the peak memory.
  std::uint64_t expected = 22;
  for (const auto& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(f.source_path, ec);
    // Each entry costs a 30-byte local header, a 46-byte directory record and its name twice. One
    // 100-byte file named "a.bin" gives 22 + 100 + 76 + 10 = 208. An unreadable size counts as 0
    // here, since this is only an estimate and the string can still grow.
    expected += (ec ? 0 : size) + 76 + 2 * f.archive_name.size();
  }
  out.reserve(static_cast<std::size_t>(expected));
  // Large pages for a large block: faulting in 4 KiB pages costs more than copying the bytes.
  if (out.capacity() >= (8u << 20)) {
    // Start is rounded up and end down to 2 MiB, so only whole large pages inside the buffer are
    // advised: a start at 3 MiB with 10 MiB of room gives 4 to 12 MiB. It is done before the pages
    // are first written, and as a mere hint its result is ignored.
    const auto start = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t huge = 2u << 20;
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + out.capacity()) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  std::vector<char> buf(1 << 20);
  for (const auto& f : files) {
    const std::string& name = f.archive_name;
    if (name.size() > limits.max_name)
      return std::unexpected(
          limit_error(ctx::starting_zip_entry(name), "name length", limits.max_name));
    if (central.size() >= limits.max_entries)
      return std::unexpected(
          limit_error(ctx::writing_zip_entry(name), "entry count", limits.max_entries));
    if (out.size() > limits.max_offset)
      return std::unexpected(
          limit_error(ctx::writing_zip_entry(name), "entry offset", limits.max_offset));
    const int fd = ::open(f.source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(WorkerError::os(ctx::reading(f.source_path), last_error()));
    struct ::stat st {};
    // Turns away an oversized file before any of it is copied. If fstat fails, the check in the
    // copy loop still applies.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits.max_entry_size) {
      ::close(fd);
      return std::unexpected(
          limit_error(ctx::writing_zip_entry(name), "entry size", limits.max_entry_size));
    }
    // The position is taken before the local header is appended, as the directory must point at
    // the header's first byte.
    CentralEntry e{name, 0, 0, static_cast<std::uint32_t>(out.size())};
    const std::uint16_t flags = ascii_only(name) ? 0 : 0x0800;  // UTF-8 names
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, 0);
    put16(out, dos_time);
    put16(out, dos_date);
    // Checksum and both sizes are known only after the copy. Zeros hold their place, and this
    // index is kept instead of a pointer because the string may reallocate while it grows.
    const std::size_t crc_at = out.size();
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    std::uint64_t copied = 0;
    std::uint32_t crc = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved before the close, which could change errno.
        const auto err = last_error();
        ::close(fd);
        return std::unexpected(WorkerError::os(ctx::writing_zip_entry(name), err));
      }
      if (n == 0) break;
      copied += static_cast<std::uint64_t>(n);
      // A file that grew while it was copied is judged by what was copied.
      if (copied > limits.max_entry_size) {
        ::close(fd);
        return std::unexpected(
            limit_error(ctx::writing_zip_entry(name), "entry size", limits.max_entry_size));
      }
      crc = crc_update(crc, buf.data(), static_cast<std::size_t>(n));
      out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    e.crc = crc;
    e.size = static_cast<std::uint32_t>(copied);
    patch32(out, crc_at, crc);
    // Compressed and uncompressed size are the same, since the data is stored as it is.
    patch32(out, crc_at + 4, e.size);
    patch32(out, crc_at + 8, e.size);
    central.push_back(std::move(e));
  }
  const std::uint64_t cd_offset = out.size();
  for (const auto& e : central) {
    // Must match the flags in the entry's local header, so it is derived from the name by the same
    // test.
    const std::uint16_t flags = ascii_only(e.name) ? 0 : 0x0800;
    put32(out, 0x02014b50);
    put16(out, 0x031E);  // made by: Unix, 3.0
    put16(out, 20);
    put16(out, flags);
    put16(out, 0);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, e.crc);
    put32(out, e.size);
    put32(out, e.size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0100644u << 16);  // a regular file, rw-r--r--
    put32(out, e.offset);
    out += e.name;
  }
  // Measured before the end record is appended, as that record is not part of the directory.
  const std::uint64_t cd_size = out.size() - cd_offset;
  // The directory's start and end must both be addressable by 32-bit offsets.
  if (cd_offset + cd_size > limits.max_offset)
    return std::unexpected(
        limit_error("finalizing zip block", "central directory end", limits.max_offset));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count goes in twice, for this disk and for the whole archive, which are the same in a
  // single-part block.
  put16(out, static_cast<std::uint32_t>(central.size()));
  put16(out, static_cast<std::uint32_t>(central.size()));
  put32(out, static_cast<std::uint32_t>(cd_size));
  put32(out, static_cast<std::uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

// Writes everything to a ".tmp" file in the archive's own folder and renames it at the end, so an
// unfinished file never carries the archive's name. Both blocks must be complete, as they are
// written unchanged.
std::expected<void, WorkerError> write_tzodatai_archive(const fs::path& archive,
                                                        std::string_view first,
                                                        std::string_view second, FileOps& ops) {
  const fs::path parent = archive.parent_path();
  if (!parent.empty())
    if (auto ec = ops.create_directories(parent))
      return std::unexpected(WorkerError::os(ctx::creating_parent(parent), ec));
  const std::string last = archive.filename().native();
  const std::string tmp_name =
      (last.empty() || !base::is_valid_utf8(last) ? std::string("session.tzodatai") : last) +
      ".tmp";
  const fs::path temporary = parent / tmp_name;
  auto file = ops.create(temporary);
  if (!file) return std::unexpected(WorkerError::os(ctx::writing(temporary), file.error()));
  std::string header;
  for (char c : std::string_view("TZODATA")) {
    header += '\0';
    header += c;
  }
  header += '\0';
  header += '\4';
  // Counted from the start of the file and stored high byte first, unlike the ZIP fields. With an
  // empty first block of 22 bytes the second starts at 46.
  const std::uint64_t offset = 24 + static_cast<std::uint64_t>(first.size());
  for (int i = 7; i >= 0; --i) header += static_cast<char>((offset >> (8 * i)) & 0xFF);
  for (std::string_view part : {std::string_view(header), first, second}) {
    if (auto ec = (*file)->write(part)) {
      (*file)->close();
      return std::unexpected(WorkerError::os(ctx::writing(temporary), ec));
    }
  }
  // A write error may surface only at close, so the rename waits for its result.
  if (auto ec = (*file)->close())
    return std::unexpected(WorkerError::os(ctx::writing(temporary), ec));
  struct ::stat st {};
  // lstat also finds a dangling link, and it is the link that counts as the existing archive, not
  // its target.
  if (::lstat(archive.c_str(), &st) == 0)
    if (auto ec = ops.remove_file(archive))
      return std::unexpected(WorkerError::os(ctx::replacing(archive), ec));
  if (auto ec = ops.rename(temporary, archive))
    return std::unexpected(WorkerError::os(ctx::moving(temporary, archive), ec));
  return {};
}

// Puts the archive beside the raw source, or beside the session folder when there is no manifest:
// "/data/run7.raw" with the stem "run7" gives "/data/run7.tzodatai". A missing or blank stem falls
// back to the session id.
fs::path tzodatai_archive_path(const std::optional<HybridSessionManifest>& manifest,
                               const HybridPreprocessResult& result) {
  const std::string p = manifest ? manifest->source_raw_path : result.session_dir;
  const fs::path base(p);
  // Only the root or nothing has no folder; a bare file name lies in the working directory.
  const bool no_parent = p.empty() || base == base.root_path();
  const fs::path folder = no_parent ? fs::path(result.session_dir) : base.parent_path();
  auto stem = file_stem_text(p);
  const std::string name = stem && !base::trim(*stem).empty() ? *stem : result.session_id;
  // The suffix is appended, not swapped in as an extension, so a stem such as "a.b" keeps its
  // ".b".
  return folder / (name + ".tzodatai");
}

std::expected<HybridPreprocessResult, WorkerError> export_tzodatai(HybridPreprocessResult result,
                                                                   const ZipLimits& limits,
                                                                   FileOps& ops) {
  const auto started = progress_stage_start();
  emit_progress("tzodatai_export", "start",
                json::Value::object({{"manifest_path", json::Value(result.manifest_path)},
                                     {"session_id", json::Value(result.session_id)}}));
  // Error returns go through here, so that a started stage also gets its closing progress line.
  auto fail = [&](WorkerError e) -> std::expected<HybridPreprocessResult, WorkerError> {
    emit_progress("tzodatai_export", "fail",
                  json::Value::object({{"error", json::Value(error_to_string(e))}}), started);
    return std::unexpected(std::move(e));
  };
  auto manifest = load_manifest_if_present(result.manifest_path);
  if (!manifest) return fail(std::move(manifest.error()));
  // The caller must have set pelxon_open_dir; it is dereferenced without a test.
  const fs::path open_dir(*result.pelxon_open_dir);
  struct ::stat st {};
  // No bundle folder means nothing to export: the stage finishes with a null path and the result
  // goes back unchanged, as a success. A folder that exists but holds no files is an error
  // instead.
  if (::stat(open_dir.c_str(), &st) != 0) {
    emit_progress("tzodatai_export", "finish",
                  json::Value::object({{"tzodatai_path", json::Value()}}), started);
    return result;
  }
  const fs::path archive = tzodatai_archive_path(*manifest, result);
  std::vector<BundleFile> files;
  if (auto r = collect_bundle_files(open_dir, open_dir, files); !r)
    return fail(std::move(r.error()));
  if (files.empty())
    return fail(WorkerError::plain("cannot write .tzodatai from empty bundle " +
                                   path_display_string(open_dir)));
  // Makes the entry order independent of the directory walk. The split below keeps it within each
  // block.
  std::stable_sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) {
    return a.archive_name < b.archive_name;
  });
  std::vector<BundleFile> first, second;
  for (auto& f : files) (has_comp_or_dbin_extension(f.archive_name) ? first : second).push_back(f);
  auto block1 = build_zip_block(first, limits);
  if (!block1) return fail(std::move(block1.error()));
  auto block2 = build_zip_block(second, limits);
  if (!block2) return fail(std::move(block2.error()));
  if (auto w = write_tzodatai_archive(archive, *block1, *block2, ops); !w)
    return fail(std::move(w.error()));
  const std::string shown = path_display_string(archive);
  // The key is fixed, whatever the archive's real file name; an entry from an earlier export is
  // replaced.
  result.artifacts.insert_or_assign("session.tzodatai", shown);
  if (*manifest) {
    (*manifest)->artifacts.insert_or_assign("session.tzodatai", shown);
    // Comes after the archive's rename, so the manifest on disk does not name an archive that has
    // yet to be written.
    if (auto w = write_manifest_json(result.manifest_path, **manifest, ops); !w)
      return fail(std::move(w.error()));
  }
  emit_progress("tzodatai_export", "finish",
                json::Value::object({{"tzodatai_path", json::Value(shown)}}), started);
  return result;
}

}  // namespace tzor::api
