#pragma once
// The root folders of the mounted removable drives (memory cards, USB sticks).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tzor::studio::platform {

using DriveRoots = std::function<std::vector<std::filesystem::path>()>;

// Linux: mount points strictly below a removable-media folder, in mount-table order.
//  - the table is TZOR_MOUNTS_FILE (default /proc/self/mounts), with its octal escapes decoded;
//  - the media folders are TZOR_REMOVABLE_MEDIA_DIRS, colon-separated (default
//    "/media:/run/media");
//  - when the table cannot be read or gives none: every folder two levels below a media folder
//    (<media>/<user>/<label>). Fixed disks are never listed.
std::vector<std::filesystem::path> drive_roots();

struct DriveRootSources {
  std::string mounts_file;
  std::vector<std::string> media_dirs;
};
DriveRootSources drive_root_sources_from_env();
std::vector<std::filesystem::path> drive_roots(const DriveRootSources& sources);

// "\040" and the other octal escapes of a mount table field.
std::string decode_mount_field(std::string_view field);

}  // namespace tzor::studio::platform
