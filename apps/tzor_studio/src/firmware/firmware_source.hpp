#pragma once
// Firmware sources (a git working copy or a download area), the manifest checks and the
// verified cache, the tag listing and the source validation. git runs from an argument vector
// through the process runner, never through a shell; downloaded images are only hashed,
// stored and copied, never run.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/base/process.hpp>

#include "firmware/firmware_library.hpp"

namespace tzor::studio::firmware {

inline constexpr std::string_view kDefaultManifestPath = "dist/core_eda/firmware_manifest.json";
inline constexpr std::chrono::milliseconds kGitTimeLimit{300'000};

// Runs a program in a folder (none: the current one) within a limit.
using ProgramRunner = std::function<std::expected<base::ProgramResult, std::string>(
    const std::vector<std::string>& argv, const std::optional<fs::path>& cwd,
    std::chrono::milliseconds limit)>;
// firmware_http_get: the whole body of a 2xx answer, or the error text.
using FirmwareHttpGet = std::function<Result<std::string>(const std::string& url)>;

// What the firmware commands need of the program; tests replace each.
struct FirmwareDeps {
  std::function<std::optional<fs::path>()> app_data_dir;
  ProgramRunner run_program;
  FirmwareHttpGet http_get;
  std::chrono::milliseconds git_limit = kGitTimeLimit;
  // Where the command bodies run, off the window thread; empty: the process's blocking pool.
  std::function<void(std::function<void()>)> pool;
  // One firmware command at a time, shared by every copy of these deps: a synchronisation and
  // an export each rewrite whole files from what they read, and two of them interleaved would
  // drop each other's records.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

// The program's own: the application data folder of "studio.tzor.desktop", the session
// process runner and the libcurl download client.
FirmwareDeps default_firmware_deps();

// Pure helpers.
Result<FirmwareSourceConfig> resolve_firmware_source(const FirmwareSourceConfig& source);
// git's own branch-name rules, checked without running git.
bool is_valid_branch_name(std::string_view name);
// A drive letter with ":" and a separator, or a leading "//" or "\\".
bool is_windows_absolute(std::string_view path);
bool is_approved_core_artifact(const FirmwareManifestArtifact& a);
std::string sanitize_file_component(std::string_view text);
std::string firmware_artifact_id(std::string_view version, std::string_view commit);
// The cache file name of an artifact ("." and ".." count as blank).
std::string cache_file_name(const FirmwareManifestArtifact& a);
// Stable cache order: recommended, then published_at and version descending (bytes).
void sort_cache_order(std::vector<FirmwareManifestArtifact>& artifacts);
std::string classify_git_error(std::string_view action, std::string_view raw,
                               std::string_view address);
std::string classify_http_error(std::string_view action, std::string_view raw,
                                std::string_view address);
// Every "scheme://user:password@" in the text has its password written as "***".
std::string redact_url_credentials(std::string_view text);
std::optional<FirmwareRepoTag> parse_remote_tag_line(std::string_view line);
Result<fs::path> resolve_repo_relative_path(const fs::path& repo_dir, std::string_view rel);

// Running git: only the https, ssh and file transports allowed; `positionals` follow "--".
// Error texts name the command as "git {args} {positionals}".
Result<std::string> run_git(const FirmwareDeps& deps, const std::optional<fs::path>& cwd,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& positionals = {});

// The manifest.
Result<FirmwareManifestFile> parse_firmware_manifest_document(std::string_view bytes);
std::string manifest_commit_label(const FirmwareManifestFile& m);

struct FirmwareSyncOutcome {
  std::vector<StoredArtifactRecord> artifacts;
  std::string commit;
};
Result<FirmwareSyncOutcome> sync_firmware_repo(const FirmwareDeps& deps,
                                               const FirmwareLibraryPaths& paths,
                                               const FirmwareSourceConfig& source);

// The command bodies (texts with credentials masked).
Result<FirmwareLibraryStatus> firmware_get_core_status(const FirmwareDeps& deps);
Result<FirmwareLibraryStatus> firmware_sync_core_repo(const FirmwareDeps& deps,
                                                      const FirmwareSourceConfig& source);
Result<std::vector<FirmwareRepoTag>> firmware_list_core_repo_tags(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source);
Result<FirmwareSourceValidation> firmware_validate_core_repo_source(
    const FirmwareDeps& deps, const FirmwareSourceConfig& source);
Result<FirmwareExportResult> firmware_export_core_to_folder(const FirmwareDeps& deps,
                                                            const FirmwareExportRequest& request);

}  // namespace tzor::studio::firmware
