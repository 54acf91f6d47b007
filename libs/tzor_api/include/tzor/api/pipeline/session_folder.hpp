#pragma once
// One folder per session under the store root, its member paths, and the manifest and summary
// writers and reader.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/session_manifest.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api {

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

// Written through "<path>.tmp" and a rename, so an interrupted write leaves the previous
// manifest readable; every failure, its folder included, reads "writing {path}".
std::expected<void, WorkerError> write_manifest_json(
    const std::filesystem::path& path, const format_kvd::HybridSessionManifest& manifest,
    FileOps& ops = system_file_ops());

// A free-form value, pretty, in place.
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

}  // namespace tzor::api
