/*
 * Keeps the local firmware library on disk: its folders, the index of stored images, the export
 * history, the status shown for them and the export of one image to a folder. Index and history
 * are whole JSON documents, replaced through the same temp-file-and-rename writer that also places
 * exported files. Both status and export trust an image only after hashing it against the digest
 * in the index. Export records its outcome in the history, and the next status call reads that
 * history to mark images as exported.
 */
#include "firmware/firmware_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <tzor/base/clock.hpp>
#include <tzor/base/hash.hpp>
#include <tzor/base/unicode.hpp>

namespace tzor::studio::firmware {
namespace {

// Sole owner of a descriptor, closed on every return path. Copying is disabled since two owners
// would close the same number twice; -1 stands for a failed open and is left alone.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Follows links, so a link whose target is gone counts as missing.
bool exists_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Writes all bytes and syncs them; an errno on failure.
int write_all_synced(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked: of 100 bytes it may take 60, and the next round
    // then sends the remaining 40 from offset 60. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Syncing the folder makes a rename inside it durable. This is best effort: the new file is
// already in place, so failures here are not reported.
void sync_folder(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

template <class T>
std::string pretty(const T& v) {
  return json::write(v, true);
}

}  // namespace

// Meant for messages and reports. Bytes that are not valid UTF-8 do not survive the conversion, so
// file operations keep using the path itself.
std::string path_text(const fs::path& p) {
  return base::lossy_utf8(p.native());
}

// Error number 2 reads "No such file or directory (os error 2)" on Linux.
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

// Only composes paths and touches nothing on disk. All of them lie under one root, which lets the
// index store image locations relative to it.
Result<FirmwareLibraryPaths> firmware_library_paths(const std::optional<fs::path>& app_data_dir) {
  if (!app_data_dir)
    return std::unexpected(
        std::string("app data dir error: no application data folder (HOME is not set)"));
  FirmwareLibraryPaths p;
  p.root_dir = *app_data_dir / "firmware" / "core_eda";
  p.repo_dir = p.root_dir / "repo";
  p.library_dir = p.root_dir / "library";
  p.index_path = p.root_dir / "index.json";
  p.export_history_path = p.root_dir / "export_history.json";
  return p;
}

// Folders that already exist are not an error, so this can be called before every operation. The
// repo folder is not made here.
Done ensure_firmware_library(const FirmwareLibraryPaths& paths) {
  std::error_code ec;
  fs::create_directories(paths.root_dir, ec);
  if (ec)
    return std::unexpected("failed creating firmware root " + path_text(paths.root_dir) + ": " +
                           os_error_text(ec));
  fs::create_directories(paths.library_dir, ec);
  if (ec)
    return std::unexpected("failed creating firmware library " + path_text(paths.library_dir) +
                           ": " + os_error_text(ec));
  return {};
}

// Milliseconds are cut down to whole seconds, so 1999 gives 1. A clock before the epoch gives 0
// instead of wrapping to a huge unsigned value.
std::uint64_t now_unix_s() {
  const std::int64_t ms = base::now_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

Result<std::string> read_file_bytes(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for reserving memory. The loop reads until end of file, so a file that
  // grows or reports size 0 is still read to its end.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> firmware_bin_sha256(const fs::path& path) {
  // Streamed: a status call hashes every cached image and need not hold one whole.
  auto fail = [&](int e) {
    return std::unexpected("failed reading " + path_text(path) + ": " + os_error_text(e));
  };
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(errno);
  base::Sha256Stream h;
  // One buffer of 1 MiB per thread, allocated on first use and kept for later calls; it would be
  // large for a stack frame.
  static thread_local std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
  }
  return h.finish_hex();
}

// Writes a temp file beside the target, syncs it and renames it over the target. The bytes must
// reach the disk before the rename, or a crash could leave the final name pointing at incomplete
// content.
Done write_target_file(const fs::path& path, std::string_view bytes, bool overwrite) {
  const fs::path parent = path.parent_path();
  // A bare file name such as "index.json" has an empty parent and is refused.
  if (parent.empty())
    return std::unexpected("target path has no parent directory: " + path_text(path));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return std::unexpected("failed creating target directory " + path_text(parent) + ": " +
                           os_error_text(ec));
  if (!overwrite && exists_metadata(path))
    return std::unexpected("target file already exists; set overwrite=true to replace it: " +
                           path_text(path));
  std::string name = path.filename().native();
  if (name.empty() || base::lossy_utf8(name) != name) name = "firmware";
  // The temp file shares the target's folder because rename cannot cross file systems. For
  // core.bin at second 100 in process 42 the name is ".core.bin.tmp-100-42".
  const fs::path tmp = parent / ("." + name + ".tmp-" + std::to_string(now_unix_s()) + "-" +
                                 std::to_string(::getpid()));
  {
    // The inner block closes the descriptor before the rename.
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int e = f.fd < 0 ? errno : write_all_synced(f.fd, bytes);
    if (e != 0) {
      // The temp file is removed only if it was opened here.
      if (f.fd >= 0) ::unlink(tmp.c_str());
      return std::unexpected("failed writing temp file " + path_text(tmp) + ": " +
                             os_error_text(e));
    }
  }
  // One rename(2) replaces the target: a reader sees the old file or the new one, never none.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("failed finalizing target file " + path_text(path) + ": " +
                           os_error_text(e));
  }
  sync_folder(parent);
  return {};
}

// Index.

FirmwareLibraryIndex empty_firmware_index() {
  return FirmwareLibraryIndex{};
}

// A missing file means a library that has not been filled yet and gives an empty index. A file
// that is present but unreadable or malformed is an error, so damage is not mistaken for an empty
// library.
Result<FirmwareLibraryIndex> load_firmware_index(const fs::path& index_path) {
  if (!exists_metadata(index_path)) return empty_firmware_index();
  auto bytes = read_file_bytes(index_path);
  if (!bytes)
    return std::unexpected("failed reading firmware index " + path_text(index_path) + ": " +
                           bytes.error());
  auto doc = json::read<FirmwareLibraryIndex>(*bytes);
  if (!doc)
    return std::unexpected("failed parsing firmware index " + path_text(index_path) + ": " +
                           doc.error().text());
  return std::move(*doc);
}

std::string firmware_index_text(const FirmwareLibraryIndex& index) {
  return pretty(index);
}

Done write_firmware_index(const fs::path& index_path, const FirmwareLibraryIndex& index) {
  return write_target_file(index_path, firmware_index_text(index), true);
}

// Export history.

Result<std::vector<FirmwareExportRecord>> read_firmware_export_history(const fs::path& path) {
  if (!exists_metadata(path)) return std::vector<FirmwareExportRecord>{};
  auto bytes = read_file_bytes(path);
  if (!bytes)
    return std::unexpected("failed reading firmware export history " + path_text(path) + ": " +
                           bytes.error());
  auto doc = json::read<std::vector<FirmwareExportRecord>>(*bytes);
  if (!doc)
    return std::unexpected("failed parsing firmware export history " + path_text(path) + ": " +
                           doc.error().text());
  return std::move(*doc);
}

// Reads the whole list, puts the new record in front and writes it all back. If the old history
// cannot be read, nothing is written and the file stays as it was.
Done append_firmware_export_record(const fs::path& path, FirmwareExportRecord record) {
  auto history = read_firmware_export_history(path);
  if (!history) return std::unexpected(history.error());
  history->insert(history->begin(), std::move(record));
  // With the newest record first, cutting the end drops the oldest. The size test matters because
  // resize would otherwise pad a short list with blank records.
  if (history->size() > kExportHistoryLimit) history->resize(kExportHistoryLimit);
  return write_target_file(path, pretty(*history), true);
}

// Status.

std::vector<FirmwareArtifactView> build_artifact_views(
    const std::vector<StoredArtifactRecord>& artifacts, const fs::path& root_dir,
    const std::vector<FirmwareExportRecord>& history) {
  // The map points into history, which must stay unchanged while the views are built. Because
  // history is newest first and emplace ignores a key already present, the first success per
  // artifact is the one kept; failed exports are not considered.
  std::map<std::string, const FirmwareExportRecord*, std::less<>> exports;
  for (const auto& r : history)
    if (r.status == "success") exports.emplace(r.artifactId, &r);  // the newest one stays
  std::vector<FirmwareArtifactView> views;
  views.reserve(artifacts.size());
  for (const auto& a : artifacts) {
    FirmwareArtifactView v;
    v.artifactId = a.artifact_id;
    v.target = a.target;
    v.channel = a.channel;
    v.version = a.version;
    v.recommended = a.recommended;
    v.publishedAt = a.published_at;
    v.commit = a.commit;
    v.sha256 = a.sha256;
    const fs::path bin = root_dir / a.relative_bin_path;
    v.cachedDir = path_text(root_dir / a.relative_dir);
    v.cachedBinPath = path_text(bin);
    v.syncedAtUnixS = a.synced_at_unix_s;
    // The three checks run from cheap to costly, and the first failure becomes the reason. The
    // digests are compared as text, so the index must use the same hex letter case as the hasher.
    if (!exists_metadata(bin)) {
      v.invalidReason = "cached firmware bin is missing";
    } else if (auto digest = firmware_bin_sha256(bin); !digest) {
      v.invalidReason = digest.error();
    } else if (*digest != a.sha256) {
      v.invalidReason =
          "cached firmware checksum mismatch: expected " + a.sha256 + ", got " + *digest;
    }
    // cached and invalid are both derived from the reason and are therefore always opposites; a
    // missing image counts as invalid as well.
    v.cached = !v.invalidReason.has_value();
    v.invalid = !v.cached;
    if (auto it = exports.find(a.artifact_id); it != exports.end()) {
      v.exported = true;
      v.lastExportedAtUnixS = it->second->atUnixS;
      v.lastExportTargetFolder = it->second->targetFolder;
    }
    views.push_back(std::move(v));
  }
  return views;
}

// Every call hashes all stored images again, so the cost grows with the size of the library. The
// index comes from the caller, while the history is read here.
Result<FirmwareLibraryStatus> load_firmware_library(const FirmwareLibraryPaths& paths,
                                                    const FirmwareLibraryIndex& index) {
  auto history = read_firmware_export_history(paths.export_history_path);
  if (!history) return std::unexpected(history.error());
  FirmwareLibraryStatus s;
  s.artifacts = build_artifact_views(index.artifacts, paths.root_dir, *history);
  // Recommended artifacts come first, then the greater publishedAt, then the greater version. The
  // stable sort leaves full ties in index order. The failure and recommended searches below take
  // the first match in this order.
  std::stable_sort(s.artifacts.begin(), s.artifacts.end(),
                   [](const FirmwareArtifactView& a, const FirmwareArtifactView& b) {
                     if (a.recommended != b.recommended) return a.recommended;
                     if (a.publishedAt != b.publishedAt) return a.publishedAt > b.publishedAt;
                     return a.version > b.version;
                   });
  const bool last_error = index.last_sync_status == "error";
  const bool any_invalid =
      std::any_of(s.artifacts.begin(), s.artifacts.end(), [](const auto& v) { return v.invalid; });
  // One bad image outweighs everything else. With sound images, a failed last sync gives
  // "offline_cached" and otherwise "ready". With no images, a failed sync gives "invalid" and
  // otherwise "empty".
  if (any_invalid)
    s.libraryState = "invalid";
  else if (!s.artifacts.empty())
    s.libraryState = last_error ? "offline_cached" : "ready";
  else
    s.libraryState = last_error ? "invalid" : "empty";
  // A sync error takes precedence over image errors: if the last sync failed and one image is also
  // corrupt, the state is "invalid" but the text shown is the sync error.
  if (last_error) {
    s.currentFailure = index.last_sync_error;
  } else {
    for (const auto& v : s.artifacts)
      if (v.invalidReason) {
        s.currentFailure = v.invalidReason;
        break;
      }
  }
  s.rootDir = path_text(paths.root_dir);
  s.repoDir = path_text(paths.repo_dir);
  s.indexPath = path_text(paths.index_path);
  s.exportHistoryPath = path_text(paths.export_history_path);
  s.repoReady = exists_metadata(paths.repo_dir / ".git");
  for (const auto& v : s.artifacts)
    if (v.recommended) {
      s.recommendedArtifactId = v.artifactId;
      break;
    }
  s.artifactCount = s.artifacts.size();
  s.lastSyncStatus = index.last_sync_status;
  s.lastSyncError = index.last_sync_error;
  s.lastSyncAtUnixS = index.last_sync_at_unix_s;
  s.syncHistory = index.sync_history;
  // The history is moved out last, after the views have copied what they need from it.
  s.exportHistory = std::move(*history);
  return s;
}

// Export.

Result<FirmwareExportResult> export_core_to_folder(const FirmwareLibraryPaths& paths,
                                                   const FirmwareExportRequest& request) {
  if (auto r = ensure_firmware_library(paths); !r) return std::unexpected(r.error());
  auto index = load_firmware_index(paths.index_path);
  if (!index) return std::unexpected(index.error());
  // Points into the loaded index, so that vector must not change until the export has finished. An
  // unknown id returns without a history record, as there is no version or commit to put in one.
  const StoredArtifactRecord* art = nullptr;
  for (const auto& a : index->artifacts)
    if (a.artifact_id == request.artifactId) {
      art = &a;
      break;
    }
  if (!art) return std::unexpected("unknown firmware artifact: " + request.artifactId);

  // A failure record names the folder exactly as the request gave it.
  auto record_and_fail = [&](std::string text) -> Result<FirmwareExportResult> {
    // Each refusal sent through here is logged before it is returned. If logging itself fails, the
    // caller gets the logging error in place of the original text.
    const fs::path raw(request.targetFolder);
    FirmwareExportRecord r;
    r.atUnixS = now_unix_s();
    r.artifactId = art->artifact_id;
    r.version = art->version;
    r.commit = art->commit;
    r.targetFolder = request.targetFolder;
    r.binPath = path_text(raw / kExportBinName);
    r.metadataPath = path_text(raw / kExportMetadataName);
    r.overwritten = request.overwrite;
    r.status = "error";
    r.detail = text;
    if (auto a = append_firmware_export_record(paths.export_history_path, std::move(r)); !a)
      return std::unexpected(a.error());
    return std::unexpected(std::move(text));
  };

  const fs::path image = paths.root_dir / art->relative_bin_path;
  if (!exists_metadata(image))
    return record_and_fail("selected firmware artifact is missing from the local library");
  auto digest = firmware_bin_sha256(image);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != art->sha256)
    return record_and_fail("selected firmware artifact is invalid: expected " + art->sha256 +
                           ", got " + *digest);
  // The trimmed folder is used for the actual export and for the success record. It must already
  // exist: the writer would create missing parents, so without this check a mistyped folder would
  // be made silently.
  const fs::path folder(std::string(base::trim(request.targetFolder)));
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return record_and_fail("export target must be an existing folder: " + path_text(folder));
  const fs::path bin_path = folder / kExportBinName;
  const fs::path meta_path = folder / kExportMetadataName;
  // Refusing here avoids reading and writing anything when the target is taken. The writer repeats
  // the test just before it writes.
  if (!request.overwrite && exists_metadata(bin_path))
    return record_and_fail("target firmware file already exists; set overwrite=true to replace it");

  // The time is taken once, so the metadata file, the result and the history record carry the same
  // value.
  const std::uint64_t now = now_unix_s();
  FirmwareExportMetadata meta{art->target, art->artifact_id,  art->version, art->commit,
                              art->sha256, art->published_at, now};
  const std::string meta_text = pretty(meta);

  // The image is read again for the copy: what is written is what the file holds now, and the
  // copy is checked once more so an image changed since the check above is never exported.
  auto bytes = read_file_bytes(image);
  if (!bytes)
    return record_and_fail("failed reading source firmware " + path_text(image) + ": " +
                           bytes.error());
  if (base::sha256_hex(*bytes) != art->sha256)
    return record_and_fail("selected firmware artifact is invalid: expected " + art->sha256 +
                           ", got " + base::sha256_hex(*bytes));
  if (auto w = write_target_file(bin_path, *bytes, request.overwrite); !w)
    return record_and_fail(w.error());
  // The early check covers only the image name. Without overwrite, an existing metadata file is
  // refused at this point, and the image just written is removed so it does not stay behind
  // without its own metadata.
  if (auto w = write_target_file(meta_path, meta_text, request.overwrite); !w) {
    ::unlink(bin_path.c_str());
    return record_and_fail(w.error());
  }

  FirmwareExportResult result;
  result.artifactId = art->artifact_id;
  result.version = art->version;
  result.commit = art->commit;
  result.targetFolder = path_text(folder);
  result.binPath = path_text(bin_path);
  result.metadataPath = path_text(meta_path);
  result.exportedAtUnixS = now;
  result.overwritten = request.overwrite;

  FirmwareExportRecord ok;
  ok.atUnixS = now;
  ok.artifactId = result.artifactId;
  ok.version = result.version;
  ok.commit = result.commit;
  ok.targetFolder = result.targetFolder;
  ok.binPath = result.binPath;
  ok.metadataPath = result.metadataPath;
  ok.overwritten = request.overwrite;
  // The status view looks for exactly this word when it marks an artifact as exported.
  ok.status = "success";
  if (auto a = append_firmware_export_record(paths.export_history_path, std::move(ok)); !a)
    return std::unexpected(a.error());
  return result;
}

}  // namespace tzor::studio::firmware
