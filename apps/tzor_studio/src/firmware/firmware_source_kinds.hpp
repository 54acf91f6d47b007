#pragma once
// The two kinds of firmware source behind the commands: a git working copy and a download area
// (a manifest and its images over HTTPS). Each gives the manifest with its commit label, an
// artifact's image, the tag listing and the source validation; the commands pick by the
// source type. Private to firmware/.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>

#include "firmware/firmware_source.hpp"

namespace tzor::studio::firmware {

inline std::string trimmed(std::string_view s) {
  return std::string(base::trim(s));
}

inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

inline std::string backslashes_to_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The tag listing's order: names descending.
inline bool tag_name_after(const FirmwareRepoTag& a, const FirmwareRepoTag& b) {
  return a.name > b.name;
}

// The manifest and the commit it names.
using SourceManifest = std::pair<FirmwareManifestFile, std::string>;

// A git working copy, cloned or brought up to its branch, the manifest read from the checkout.
Result<SourceManifest> git_source_manifest(const FirmwareDeps& deps,
                                           const FirmwareLibraryPaths& paths,
                                           const FirmwareSourceConfig& src);
Result<std::string> git_source_image(const FirmwareLibraryPaths& paths,
                                     const FirmwareManifestArtifact& a);
Result<std::vector<FirmwareRepoTag>> git_source_tags(const FirmwareDeps& deps,
                                                     const FirmwareSourceConfig& src);
// The remote reached over SSH with the agent's keys (a warning for any other remote).
FirmwareSourceValidation validate_git_source(const FirmwareDeps& deps,
                                             const FirmwareSourceConfig& src,
                                             FirmwareSourceValidation v);

// A download area: the manifest at its URL, the images at theirs or beside it.
Result<SourceManifest> download_source_manifest(const FirmwareDeps& deps,
                                                const std::string& manifest_url);
Result<std::string> download_source_image(const FirmwareDeps& deps, const FirmwareSourceConfig& src,
                                          const FirmwareManifestArtifact& a);
Result<std::vector<FirmwareRepoTag>> download_source_tags(const FirmwareDeps& deps,
                                                          const FirmwareSourceConfig& src);
Result<FirmwareSourceValidation> validate_download_source(const FirmwareDeps& deps,
                                                          const FirmwareSourceConfig& src,
                                                          FirmwareSourceValidation v);

}  // namespace tzor::studio::firmware
