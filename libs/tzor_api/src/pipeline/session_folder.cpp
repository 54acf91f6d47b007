/*
 * Maps a session id to its folder under the store root, guards that folder with a file lock and
 * link checks, and reads and writes its JSON files. Writes go to a ".tmp" neighbour that is then
 * renamed over the target, with file operations passing through `FileOps`. Reading a manifest
 * keeps "absent" apart from "unreadable", so callers can treat the first as a normal case.
 * `write_session_manifest` wraps the manifest write in progress events.
 */
#include "tzor/api/pipeline/session_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tzor/api/pipeline/identifiers.hpp"
#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;

// Last path component without its final extension: "/data/run.01.raw/" gives "run.01". Paths that
// leave no usable name, such as "/", "" or "..", give nothing.
std::optional<std::string> file_stem_text(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot in first place is part of the name, so ".hidden" stays whole instead of becoming empty.
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

// The folder part is dropped, so "/a/run1.raw" and "/b/run1.raw" both yield "run1". A path without
// a usable stem yields "session".
std::string session_id_from_path(std::string_view session_path) {
  return file_stem_text(session_path).value_or("session");
}

// A folder that already exists is no error here, so repeated calls are fine.
std::expected<fs::path, WorkerError> ensure_store_root(const fs::path& store_root) {
  std::error_code ec;
  fs::create_directories(store_root, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::creating_session_root(store_root), ec));
  return store_root;
}

// Creates the session folder as a side effect; the file paths in it are just computed.
std::expected<SessionPaths, WorkerError> session_paths(const fs::path& store_root,
                                                       std::string_view session_id) {
  const std::string name = pipeline::sanitize_identifier(session_id);
  // An id that sanitizes to nothing uses the store root itself as its folder.
  const fs::path root = name.empty() ? store_root : store_root / name;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::creating_session_dir(root), ec));
  // The values are positional, so their order has to follow the members of `SessionPaths`.
  return SessionPaths{root,
                      root / "session.sqlite",
                      root / "samples.parquet",
                      root / "markers.parquet",
                      root / "qc.parquet",
                      root / "summary.json",
                      root / "audit.log",
                      root / "eda_features.parquet"};
}

fs::path manifest_path_of(const fs::path& session_dir) {
  return session_dir / std::string(format_kvd::kManifestFileName);
}

namespace {
// Uses lstat so that the name itself is examined, not what it points to. A path that is missing or
// cannot be examined counts as no link.
bool is_link(const fs::path& p) {
  struct ::stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
fs::path with_tmp(fs::path p) {
  // Appends to the whole name instead of replacing the extension: "summary.json" becomes
  // "summary.json.tmp". The result stays in the same folder, which the later rename relies on.
  p += ".tmp";
  return p;
}
}  // namespace

// The root goes first, because if it were a link the names below it would be looked up inside the
// link's target. Names that do not exist yet pass.
std::expected<void, WorkerError> refuse_session_links(const SessionPaths& paths) {
  if (is_link(paths.root)) return std::unexpected(link_refusal(paths.root));
  const fs::path manifest = manifest_path_of(paths.root);
  fs::path staged_summary = paths.summary_json;
  // Gives "summary.json.staging", whose own temporary is "summary.json.staging.tmp"; both are
  // checked below.
  staged_summary += ".staging";
  for (const fs::path& p : {paths.summary_json, with_tmp(paths.summary_json), staged_summary,
                            with_tmp(staged_summary), paths.audit_log, manifest, with_tmp(manifest),
                            paths.root / std::string(kSessionLockFileName)})
    if (is_link(p)) return std::unexpected(link_refusal(p));
  return {};
}

// Waits without a time limit until the folder's lock is free. The lock belongs to the open
// descriptor, so a second acquire on the same folder waits even within one process. The lock file
// stays on disk after release.
std::expected<SessionLock, WorkerError> SessionLock::acquire(const fs::path& session_dir) {
  const fs::path path = session_dir / std::string(kSessionLockFileName);
  // O_NOFOLLOW makes a link at this name fail with ELOOP, reported below as a link refusal.
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the lock
  // on.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(link_refusal(path));
    return std::unexpected(
        WorkerError::os(ctx::writing(path), std::error_code(errno, std::generic_category())));
  }
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal may interrupt the wait; that is no failure, so the call is repeated.
    if (errno == EINTR) continue;
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(
        WorkerError::os(ctx::writing(path), std::error_code(err, std::generic_category())));
  }
  return SessionLock(fd);
}

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go of the lock
}

namespace {

std::expected<void, WorkerError> create_parent(const fs::path& path, FileOps& ops) {
  const fs::path parent = path.parent_path();
  // A bare file name such as "a.json" has no parent, so there is nothing to create.
  if (parent.empty()) return {};
  if (auto ec = ops.create_directories(parent))
    return std::unexpected(WorkerError::os(ctx::creating_parent(parent), ec));
  return {};
}

// Writes the bytes to `target`, reporting every failure as "writing {report_as}".
std::expected<void, WorkerError> write_bytes(const fs::path& target, std::string_view bytes,
                                             const fs::path& report_as, FileOps& ops) {
  auto file = ops.create(target);
  // This case differs from the other failures: it is a link refusal and names `target`, which may
  // be the temporary file, not `report_as`.
  if (!file && file.error() == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(link_refusal(target));
  if (!file) return std::unexpected(WorkerError::os(ctx::writing(report_as), file.error()));
  // After a failed write the file is still closed, but the write error is the one returned.
  if (auto ec = (*file)->write(bytes)) {
    (*file)->close();
    return std::unexpected(WorkerError::os(ctx::writing(report_as), ec));
  }
  // Some write errors surface only at close, so its result counts; otherwise a damaged temporary
  // could be renamed over a good file.
  if (auto ec = (*file)->close())
    return std::unexpected(WorkerError::os(ctx::writing(report_as), ec));
  return {};
}

// Written through "<path>.tmp" and a rename, so an interrupted write leaves the previous file
// whole and a link at the name is replaced, never written through; every failure reads
// "writing {path}".
std::expected<void, WorkerError> replace_file(const fs::path& path, std::string_view text,
                                              FileOps& ops) {
  const fs::path temporary = with_tmp(path);
  if (auto r = write_bytes(temporary, text, path, ops); !r) {
    // The outcome of the cleanup is ignored so that the caller sees the original error.
    ops.remove_file(temporary);
    return r;
  }
  if (auto ec = ops.rename(temporary, path)) {
    ops.remove_file(temporary);
    return std::unexpected(WorkerError::os(ctx::writing(path), ec));
  }
  return {};
}

}  // namespace

std::expected<void, WorkerError> write_manifest_json(
    const fs::path& path, const format_kvd::HybridSessionManifest& manifest, FileOps& ops) {
  // Every failure of a manifest write names the manifest, its folder included.
  if (const fs::path parent = path.parent_path(); !parent.empty())
    if (auto ec = ops.create_directories(parent))
      return std::unexpected(WorkerError::os(ctx::writing(path), ec));
  return replace_file(path, manifest.serialize(), ops);
}

// Unlike `write_manifest_json`, this refuses a link at the target name, and it must do so before
// `replace_file`, whose rename would put a regular file in the link's place.
std::expected<void, WorkerError> write_json_value(const fs::path& path, const json::Value& value,
                                                  FileOps& ops) {
  if (auto r = create_parent(path, ops); !r) return r;
  if (is_link(path)) return std::unexpected(link_refusal(path));
  return replace_file(path, json::to_pretty_string(value), ops);
}

// Three outcomes: an empty optional when there is no file, an error when the file cannot be read
// or parsed, otherwise the manifest.
std::expected<std::optional<format_kvd::HybridSessionManifest>, WorkerError>
load_manifest_if_present(const fs::path& path) {
  struct ::stat st {};
  // Whatever makes stat fail counts as absent, not just a missing file.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto text = pipeline::read_utf8_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto m = format_kvd::HybridSessionManifest::deserialize(*text);
  if (!m) return std::unexpected(from_read_error(ctx::parsing(path), m.error()));
  return std::optional<format_kvd::HybridSessionManifest>(std::move(*m));
}

namespace {
json::Value error_detail(const WorkerError& e) {
  json::Value d = json::Value::object();
  d.as_object().insert_or_assign("error", json::Value(error_to_string(e)));
  return d;
}
}  // namespace

// Writes the manifest, then makes sure the audit log's folder exists; the log itself is not
// written here. If creating that folder fails, the call returns an error although the manifest is
// already on disk.
std::expected<void, WorkerError> write_session_manifest(
    const json::Value& start_detail, const fs::path& manifest_path,
    const format_kvd::HybridSessionManifest& manifest, const fs::path& audit_log, FileOps& ops) {
  const auto started = progress_stage_start();
  emit_progress("manifest_write", "start", start_detail);
  // Emits the event before `e` is moved into the returned error, so the text is still there to
  // report.
  auto fail = [&](WorkerError e) -> std::expected<void, WorkerError> {
    emit_progress("manifest_write", "fail", error_detail(e), started);
    return std::unexpected(std::move(e));
  };
  if (auto r = write_manifest_json(manifest_path, manifest, ops); !r) return fail(r.error());
  const fs::path audit_dir = audit_log.parent_path();
  if (!audit_dir.empty()) {
    if (auto ec = ops.create_directories(audit_dir))
      return fail(WorkerError::os(ctx::creating_audit_dir(audit_dir), ec));
  }
  json::Value done = json::Value::object();
  done.as_object().insert_or_assign("status", json::Value("written"));
  emit_progress("manifest_write", "finish", done, started);
  return {};
}

// Here an absent manifest is an error. `session_paths` creates the folder on the way, so asking
// for an unknown id creates its folder too.
std::expected<format_kvd::HybridSessionManifest, WorkerError> read_hybrid_session_manifest(
    const PipelineState& state, const format_kvd::HybridSessionManifestInput& input) {
  auto root = ensure_store_root(state.store_root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto paths = session_paths(*root, input.session_id);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto m = load_manifest_if_present(manifest_path_of(paths->root));
  if (!m) return std::unexpected(std::move(m.error()));
  if (!*m)
    return std::unexpected(
        WorkerError::plain("manifest not found for session " + input.session_id));
  return std::move(**m);
}

std::uint64_t now_unix_s() {
  const std::int64_t ms = base::now_ms();
  // Rounds down to whole seconds: 1999 ms gives 1. A clock at or before the epoch gives 0, since
  // casting a negative value to unsigned would produce a huge time.
  return ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
}

}  // namespace tzor::api::pipeline
