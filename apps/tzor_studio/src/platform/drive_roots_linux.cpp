/*
 * Turns the environment into a set of sources, then the sources into drive folders. The mount
 * table is tried first: each line's second field is decoded and kept when it lies under a media
 * folder. Only when that yields nothing are the media folders themselves walked. Unreadable places
 * are skipped without a report, so an empty list can mean no drives or no access.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/drive_roots.hpp"

namespace tzor::studio::platform {
namespace fs = std::filesystem;
namespace {

// Strictly below: the media folder itself (or a sibling sharing its prefix) is no drive.
bool strictly_below(const std::string& mount, const std::string& media) {
  // Trailing slashes go first, so "/media/" and "/media" act alike: "/media/usb" passes, "/media"
  // and "/media2/usb" do not.
  std::string base = media;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return mount.size() > base.size() + 1 && mount.compare(0, base.size(), base) == 0 &&
         mount[base.size()] == '/';
}

}  // namespace

std::string decode_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view oct = field.substr(i + 1, 3);
      // Space, tab, newline and backslash are decoded, "\040" to one space; other backslash
      // sequences are copied as they stand.
      if (oct == "040" || oct == "011" || oct == "012" || oct == "134") {
        out.push_back(static_cast<char>(std::stoi(std::string(oct), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

DriveRootSources drive_root_sources_from_env() {
  DriveRootSources s;
  const char* mounts = std::getenv("TZOR_MOUNTS_FILE");
  s.mounts_file = mounts != nullptr ? mounts : "/proc/self/mounts";
  const char* media = std::getenv("TZOR_REMOVABLE_MEDIA_DIRS");
  std::string list = media != nullptr ? media : "/media:/run/media";
  std::size_t start = 0;
  for (;;) {
    const auto colon = list.find(':', start);
    // For the last item colon is npos, and substr cuts the oversized count at the end of the list.
    std::string item = list.substr(start, colon - start);
    if (!item.empty()) s.media_dirs.push_back(std::move(item));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return s;
}

std::vector<fs::path> drive_roots(const DriveRootSources& sources) {
  std::vector<fs::path> out;
  if (std::ifstream table(sources.mounts_file); table) {
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string device, mount;
      if (!(fields >> device >> mount)) continue;
      const std::string point = decode_mount_field(mount);
      for (const auto& media : sources.media_dirs) {
        if (strictly_below(point, media)) {
          out.emplace_back(point);
          // One match is enough; without the break, nested media folders would list the same mount
          // twice.
          break;
        }
      }
    }
  }
  if (!out.empty()) return out;
  for (const auto& media : sources.media_dirs) {
    std::error_code ec;
    for (fs::directory_iterator users(media, ec), end; !ec && users != end; users.increment(ec)) {
      // A separate code per user folder, so one that cannot be read does not end the outer walk.
      std::error_code dir_ec;
      if (!users->is_directory(dir_ec)) continue;
      for (fs::directory_iterator labels(users->path(), dir_ec); !dir_ec && labels != end;
           labels.increment(dir_ec)) {
        std::error_code label_ec;
        if (labels->is_directory(label_ec)) out.push_back(labels->path());
      }
    }
  }
  return out;
}

std::vector<fs::path> drive_roots() {
  return drive_roots(drive_root_sources_from_env());
}

}  // namespace tzor::studio::platform
