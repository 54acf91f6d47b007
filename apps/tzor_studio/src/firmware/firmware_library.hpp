#pragma once
// The firmware library on disk: its folders, the one file writer, the index and the export
// history, the status (every cached image re-hashed on each call) and the export to a folder.
// Nothing is kept in memory between calls.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "firmware/firmware_documents.hpp"

namespace tzor::studio::firmware {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, std::string>;
using Done = std::expected<void, std::string>;

inline constexpr std::string_view kAppIdentifier = "studio.tzor.desktop";
inline constexpr std::size_t kSyncHistoryLimit = 24;
inline constexpr std::size_t kExportHistoryLimit = 64;
inline constexpr std::string_view kExportBinName = "tzor_esp32.bin";
inline constexpr std::string_view kExportMetadataName = "tzor_esp32.json";

struct FirmwareLibraryPaths {
  fs::path root_dir, repo_dir, library_dir, index_path, export_history_path;
};

// The display form of a path: its bytes as UTF-8, U+FFFD for invalid sequences.
std::string path_text(const fs::path& p);
// "<system message> (os error N)"
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// `app_data_dir` is the application's own data folder (already joined with the identifier);
// none fails with "app data dir error: ...".
Result<FirmwareLibraryPaths> firmware_library_paths(const std::optional<fs::path>& app_data_dir);
Done ensure_firmware_library(const FirmwareLibraryPaths& paths);

// Whole seconds of the installed clock since the epoch; 0 before it.
std::uint64_t now_unix_s();
// "failed reading {path}: {e}" on failure.
Result<std::string> firmware_bin_sha256(const fs::path& path);
// Reads a whole file; the error is the system's text alone.
Result<std::string> read_file_bytes(const fs::path& path);

// The one writer of library and exported files: a temporary file beside the target, written,
// synced and renamed over the target in one step, so the target is always the old file or the
// new one. A failure removes the temporary file.
Done write_target_file(const fs::path& path, std::string_view bytes, bool overwrite);

// Index.
FirmwareLibraryIndex empty_firmware_index();
Result<FirmwareLibraryIndex> load_firmware_index(const fs::path& index_path);
Done write_firmware_index(const fs::path& index_path, const FirmwareLibraryIndex& index);
// The pretty bytes of the file, no final line feed.
std::string firmware_index_text(const FirmwareLibraryIndex& index);

// Export history.
Result<std::vector<FirmwareExportRecord>> read_firmware_export_history(const fs::path& path);
Done append_firmware_export_record(const fs::path& path, FirmwareExportRecord record);

// Status.
std::vector<FirmwareArtifactView> build_artifact_views(
    const std::vector<StoredArtifactRecord>& artifacts, const fs::path& root_dir,
    const std::vector<FirmwareExportRecord>& history);
Result<FirmwareLibraryStatus> load_firmware_library(const FirmwareLibraryPaths& paths,
                                                    const FirmwareLibraryIndex& index);

// Export.
Result<FirmwareExportResult> export_core_to_folder(const FirmwareLibraryPaths& paths,
                                                   const FirmwareExportRequest& request);

}  // namespace tzor::studio::firmware
