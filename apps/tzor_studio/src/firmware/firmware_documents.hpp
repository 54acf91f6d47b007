#pragma once
// The firmware library's documents: command arguments and answers (camelCase), the stored
// index and export history, the published manifest and the exported metadata. Each record is
// declared once as a field table; its key order is the order written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tzor/json/typed.hpp>

namespace tzor::studio::firmware {

// Command arguments.

struct FirmwareSourceConfig {
  std::string sourceType, repoUrl, repoBranch, manifestPath, manifestUrl;
  static const json::Doc<FirmwareSourceConfig>& json_doc();
};

struct FirmwareExportRequest {
  std::string artifactId, targetFolder;
  bool overwrite = false;
  static const json::Doc<FirmwareExportRequest>& json_doc();
};

// Answers.

struct FirmwareRepoTag {
  std::string name, commit;
  static const json::Doc<FirmwareRepoTag>& json_doc();
};

struct FirmwareSourceValidation {
  std::string repoUrl, authMode;
  bool isSshRemote = false;
  std::string status, detail;
  std::uint64_t checkedAtUnixS = 0;
  std::optional<std::string> defaultBranch;
  static const json::Doc<FirmwareSourceValidation>& json_doc();
};

struct FirmwareExportResult {
  std::string artifactId, version, commit, targetFolder, binPath, metadataPath;
  std::uint64_t exportedAtUnixS = 0;
  bool overwritten = false;
  static const json::Doc<FirmwareExportResult>& json_doc();
};

// One synchronisation attempt; camelCase keys in `index.json` as in the answers.
struct FirmwareSyncRecord {
  std::uint64_t atUnixS = 0;
  std::string status, detail;
  std::optional<std::string> repoUrl, repoBranch, commit;
  static const json::Doc<FirmwareSyncRecord>& json_doc();
};

// One export attempt; the records of `export_history.json` and of the status answer.
struct FirmwareExportRecord {
  std::uint64_t atUnixS = 0;
  std::string artifactId, version, commit, targetFolder, binPath, metadataPath;
  bool overwritten = false;
  std::string status;
  std::optional<std::string> detail;
  static const json::Doc<FirmwareExportRecord>& json_doc();
};

struct FirmwareArtifactView {
  std::string artifactId, target, channel, version;
  bool recommended = false;
  std::string publishedAt, commit, sha256;
  bool cached = false, exported = false, invalid = false;
  std::optional<std::string> invalidReason;
  std::string cachedDir, cachedBinPath;
  std::uint64_t syncedAtUnixS = 0;
  std::optional<std::uint64_t> lastExportedAtUnixS;
  std::optional<std::string> lastExportTargetFolder;
  static const json::Doc<FirmwareArtifactView>& json_doc();
};

struct FirmwareLibraryStatus {
  std::string rootDir, repoDir, indexPath, exportHistoryPath;
  bool repoReady = false;
  std::uint64_t artifactCount = 0;
  std::optional<std::string> recommendedArtifactId;
  std::string lastSyncStatus;
  std::optional<std::string> lastSyncError;
  std::optional<std::uint64_t> lastSyncAtUnixS;
  std::optional<std::string> currentFailure;
  std::string libraryState;
  std::vector<FirmwareArtifactView> artifacts;
  std::vector<FirmwareSyncRecord> syncHistory;
  std::vector<FirmwareExportRecord> exportHistory;
  static const json::Doc<FirmwareLibraryStatus>& json_doc();
};

// Stored documents.

struct StoredArtifactRecord {
  std::string artifact_id, target, channel, version;
  bool recommended = false;
  std::string published_at, commit, sha256, relative_dir, relative_bin_path;
  std::uint64_t synced_at_unix_s = 0;
  static const json::Doc<StoredArtifactRecord>& json_doc();
};

struct FirmwareLibraryIndex {
  std::uint32_t schema_version = 1;
  std::string last_sync_status = "never";
  std::optional<std::string> last_sync_error;
  std::optional<std::uint64_t> last_sync_at_unix_s;
  std::vector<FirmwareSyncRecord> sync_history;
  std::vector<StoredArtifactRecord> artifacts;
  static const json::Doc<FirmwareLibraryIndex>& json_doc();
};

struct FirmwareManifestArtifact {
  std::string target, version, channel;
  bool recommended = false;
  std::string published_at, commit;
  std::optional<std::string> tag;
  std::string bin_path;  // absent reads as empty; null is refused
  std::optional<std::string> bin_url;
  std::string sha256;
  static const json::Doc<FirmwareManifestArtifact>& json_doc();
};

struct FirmwareManifestFile {
  std::uint32_t schema_version = 0;
  std::vector<FirmwareManifestArtifact> artifacts;
  static const json::Doc<FirmwareManifestFile>& json_doc();
};

// The content of the exported `tzor_esp32.json`.
struct FirmwareExportMetadata {
  std::string target, artifactId, version, commit, sha256, publishedAt;
  std::uint64_t exportedAtUnixS = 0;
  static const json::Doc<FirmwareExportMetadata>& json_doc();
};

}  // namespace tzor::studio::firmware
