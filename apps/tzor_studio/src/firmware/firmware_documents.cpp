#include "firmware/firmware_documents.hpp"

namespace tzor::studio::firmware {

using json::Doc;
using json::field;

const Doc<FirmwareSourceConfig>& FirmwareSourceConfig::json_doc() {
  using T = FirmwareSourceConfig;
  static const Doc<T> d(
      "FirmwareSourceConfig",
      {field<&T::sourceType>("sourceType"), field<&T::repoUrl>("repoUrl"),
       field<&T::repoBranch>("repoBranch"), field<&T::manifestPath>("manifestPath"),
       field<&T::manifestUrl>("manifestUrl")});
  return d;
}

const Doc<FirmwareExportRequest>& FirmwareExportRequest::json_doc() {
  using T = FirmwareExportRequest;
  static const Doc<T> d("FirmwareExportRequest", {field<&T::artifactId>("artifactId"),
                                                  field<&T::targetFolder>("targetFolder"),
                                                  field<&T::overwrite>("overwrite")});
  return d;
}

const Doc<FirmwareRepoTag>& FirmwareRepoTag::json_doc() {
  using T = FirmwareRepoTag;
  static const Doc<T> d("FirmwareRepoTag", {field<&T::name>("name"), field<&T::commit>("commit")});
  return d;
}

const Doc<FirmwareSourceValidation>& FirmwareSourceValidation::json_doc() {
  using T = FirmwareSourceValidation;
  static const Doc<T> d("FirmwareSourceValidation",
                        {field<&T::repoUrl>("repoUrl"), field<&T::authMode>("authMode"),
                         field<&T::isSshRemote>("isSshRemote"), field<&T::status>("status"),
                         field<&T::detail>("detail"), field<&T::checkedAtUnixS>("checkedAtUnixS"),
                         field<&T::defaultBranch>("defaultBranch")});
  return d;
}

const Doc<FirmwareExportResult>& FirmwareExportResult::json_doc() {
  using T = FirmwareExportResult;
  static const Doc<T> d(
      "FirmwareExportResult",
      {field<&T::artifactId>("artifactId"), field<&T::version>("version"),
       field<&T::commit>("commit"), field<&T::targetFolder>("targetFolder"),
       field<&T::binPath>("binPath"), field<&T::metadataPath>("metadataPath"),
       field<&T::exportedAtUnixS>("exportedAtUnixS"), field<&T::overwritten>("overwritten")});
  return d;
}

const Doc<FirmwareSyncRecord>& FirmwareSyncRecord::json_doc() {
  using T = FirmwareSyncRecord;
  static const Doc<T> d("FirmwareSyncRecord",
                        {field<&T::atUnixS>("atUnixS"), field<&T::status>("status"),
                         field<&T::detail>("detail"), field<&T::repoUrl>("repoUrl"),
                         field<&T::repoBranch>("repoBranch"), field<&T::commit>("commit")});
  return d;
}

const Doc<FirmwareExportRecord>& FirmwareExportRecord::json_doc() {
  using T = FirmwareExportRecord;
  static const Doc<T> d(
      "FirmwareExportRecord",
      {field<&T::atUnixS>("atUnixS"), field<&T::artifactId>("artifactId"),
       field<&T::version>("version"), field<&T::commit>("commit"),
       field<&T::targetFolder>("targetFolder"), field<&T::binPath>("binPath"),
       field<&T::metadataPath>("metadataPath"), field<&T::overwritten>("overwritten"),
       field<&T::status>("status"), field<&T::detail>("detail")});
  return d;
}

const Doc<FirmwareArtifactView>& FirmwareArtifactView::json_doc() {
  using T = FirmwareArtifactView;
  static const Doc<T> d(
      "FirmwareArtifactView",
      {field<&T::artifactId>("artifactId"), field<&T::target>("target"),
       field<&T::channel>("channel"), field<&T::version>("version"),
       field<&T::recommended>("recommended"), field<&T::publishedAt>("publishedAt"),
       field<&T::commit>("commit"), field<&T::sha256>("sha256"), field<&T::cached>("cached"),
       field<&T::exported>("exported"), field<&T::invalid>("invalid"),
       field<&T::invalidReason>("invalidReason"), field<&T::cachedDir>("cachedDir"),
       field<&T::cachedBinPath>("cachedBinPath"), field<&T::syncedAtUnixS>("syncedAtUnixS"),
       field<&T::lastExportedAtUnixS>("lastExportedAtUnixS"),
       field<&T::lastExportTargetFolder>("lastExportTargetFolder")});
  return d;
}

const Doc<FirmwareLibraryStatus>& FirmwareLibraryStatus::json_doc() {
  using T = FirmwareLibraryStatus;
  static const Doc<T> d(
      "FirmwareLibraryStatus",
      {field<&T::rootDir>("rootDir"), field<&T::repoDir>("repoDir"),
       field<&T::indexPath>("indexPath"), field<&T::exportHistoryPath>("exportHistoryPath"),
       field<&T::repoReady>("repoReady"), field<&T::artifactCount>("artifactCount"),
       field<&T::recommendedArtifactId>("recommendedArtifactId"),
       field<&T::lastSyncStatus>("lastSyncStatus"), field<&T::lastSyncError>("lastSyncError"),
       field<&T::lastSyncAtUnixS>("lastSyncAtUnixS"), field<&T::currentFailure>("currentFailure"),
       field<&T::libraryState>("libraryState"), field<&T::artifacts>("artifacts"),
       field<&T::syncHistory>("syncHistory"), field<&T::exportHistory>("exportHistory")});
  return d;
}

const Doc<StoredArtifactRecord>& StoredArtifactRecord::json_doc() {
  using T = StoredArtifactRecord;
  static const Doc<T> d(
      "StoredArtifactRecord",
      {field<&T::artifact_id>("artifact_id"), field<&T::target>("target"),
       field<&T::channel>("channel"), field<&T::version>("version"),
       field<&T::recommended>("recommended"), field<&T::published_at>("published_at"),
       field<&T::commit>("commit"), field<&T::sha256>("sha256"),
       field<&T::relative_dir>("relative_dir"), field<&T::relative_bin_path>("relative_bin_path"),
       field<&T::synced_at_unix_s>("synced_at_unix_s")});
  return d;
}

const Doc<FirmwareLibraryIndex>& FirmwareLibraryIndex::json_doc() {
  using T = FirmwareLibraryIndex;
  static const Doc<T> d(
      "FirmwareLibraryIndex",
      {field<&T::schema_version>("schema_version"), field<&T::last_sync_status>("last_sync_status"),
       field<&T::last_sync_error>("last_sync_error"),
       field<&T::last_sync_at_unix_s>("last_sync_at_unix_s"),
       field<&T::sync_history>("sync_history"), field<&T::artifacts>("artifacts")});
  return d;
}

const Doc<FirmwareManifestArtifact>& FirmwareManifestArtifact::json_doc() {
  using T = FirmwareManifestArtifact;
  static const Doc<T> d("FirmwareManifestArtifact",
                        {field<&T::target>("target"), field<&T::version>("version"),
                         field<&T::channel>("channel"), field<&T::recommended>("recommended"),
                         field<&T::published_at>("published_at"), field<&T::commit>("commit"),
                         field<&T::tag>("tag"), field<&T::bin_path>("bin_path").defaulted(),
                         field<&T::bin_url>("bin_url"), field<&T::sha256>("sha256")});
  return d;
}

const Doc<FirmwareManifestFile>& FirmwareManifestFile::json_doc() {
  using T = FirmwareManifestFile;
  static const Doc<T> d("FirmwareManifestFile", {field<&T::schema_version>("schema_version"),
                                                 field<&T::artifacts>("artifacts")});
  return d;
}

const Doc<FirmwareExportMetadata>& FirmwareExportMetadata::json_doc() {
  using T = FirmwareExportMetadata;
  static const Doc<T> d(
      "FirmwareExportMetadata",
      {field<&T::target>("target"), field<&T::artifactId>("artifactId"),
       field<&T::version>("version"), field<&T::commit>("commit"), field<&T::sha256>("sha256"),
       field<&T::publishedAt>("publishedAt"), field<&T::exportedAtUnixS>("exportedAtUnixS")});
  return d;
}

}  // namespace tzor::studio::firmware
