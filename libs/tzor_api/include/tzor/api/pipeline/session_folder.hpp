#pragma once
// One folder per session under the store root, its member paths, and the manifest and summary
// writers and reader.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/session_manifest.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::pipeline {

struct SessionPaths {
  std::filesystem::path root;  // the session folder
  std::filesystem::path session_sqlite;
  std::filesystem::path samples_parquet;
  std::filesystem::path markers_parquet;
  std::filesystem::path qc_parquet;
  std::filesystem::path summary_json;
  std::filesystem::path audit_log;
  std::filesystem::path eda_features_parquet;
};

// The file name of the recording without its extension; trailing separators are ignored, and
// ".", "..", the root, nothing or a name that is not UTF-8 give "session".
std::string session_id_from_path(std::string_view session_path);
// The same stem, or none where session_id_from_path falls back to "session".
std::optional<std::string> file_stem_text(std::string_view path);

// "creating session root {}" when the folder cannot be made.
std::expected<std::filesystem::path, WorkerError> ensure_store_root(
    const std::filesystem::path& store_root);
// Creates the session folder ("creating session dir {}"); an empty id names the root itself.
std::expected<SessionPaths, WorkerError> session_paths(const std::filesystem::path& store_root,
                                                       std::string_view session_id);

std::filesystem::path manifest_path_of(const std::filesystem::path& session_dir);

// Refuses a session folder that is a symbolic link, and a link in the place of a file a run
// writes in it: "writing {path}: refusing to follow a symbolic link". The folder it lies in
// (--out) may be a link; labs mount data disks that way.
std::expected<void, WorkerError> refuse_session_links(const SessionPaths& paths);

// The lock file of a session folder (see SessionLock).
inline constexpr std::string_view kSessionLockFileName = "hybrid_worker.lock";

// One run at a time per session folder: an exclusive flock on the folder's lock file, waited for
// and held for the whole run. The kernel lets go of it when the process ends, however it ends,
// so a killed run never holds up the next one. The lock file is no artifact: it lies beside the
// bundle, never in it, in the manifest or in the archive.
class SessionLock {
 public:
  static std::expected<SessionLock, WorkerError> acquire(const std::filesystem::path& session_dir);
  SessionLock(SessionLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SessionLock& operator=(SessionLock&&) = delete;
  ~SessionLock();

 private:
  explicit SessionLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Written through "<path>.tmp" and a rename, so an interrupted write leaves the previous
// manifest readable; every failure, its folder included, reads "writing {path}".
std::expected<void, WorkerError> write_manifest_json(
    const std::filesystem::path& path, const format_kvd::HybridSessionManifest& manifest,
    FileOps& ops = system_file_ops());

// A free-form value, pretty, written through "<path>.tmp" and a rename (a link in the file's
// place is refused, never followed); every failure reads "writing {path}".
std::expected<void, WorkerError> write_json_value(const std::filesystem::path& path,
                                                  const json::Value& value,
                                                  FileOps& ops = system_file_ops());

// None when the path's metadata cannot be read; "reading {}" for an unreadable or non-UTF-8
// file, "parsing {}" for anything but one manifest with blanks, tabs, CR or LF around it.
std::expected<std::optional<format_kvd::HybridSessionManifest>, WorkerError>
load_manifest_if_present(const std::filesystem::path& path);

// The stage "manifest_write": the manifest, then the audit log's folder.
std::expected<void, WorkerError> write_session_manifest(
    const json::Value& start_detail, const std::filesystem::path& manifest_path,
    const format_kvd::HybridSessionManifest& manifest, const std::filesystem::path& audit_log,
    FileOps& ops = system_file_ops());

struct PipelineState;
// The body of hybrid-session-manifest.
std::expected<format_kvd::HybridSessionManifest, WorkerError> read_hybrid_session_manifest(
    const PipelineState& state, const format_kvd::HybridSessionManifestInput& input);

// Whole seconds since the epoch, 0 before it.
std::uint64_t now_unix_s();

}  // namespace tzor::api::pipeline
