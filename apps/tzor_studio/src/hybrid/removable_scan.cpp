/*
 * Looks for recording sessions under each given drive root and builds two lists, one of drives and
 * one of sessions. Sessions come from scan_session_folder; sizes and modification times come from
 * a stat of their source files and are then rolled up into the drive. A root that is not a
 * directory is left out, while a drive whose session scan fails is still listed, without files.
 * Sorting comes last, once the totals are complete.
 */
#include "hybrid/removable_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <tzor/base/clock.hpp>
#include <tzor/base/unicode.hpp>

#include "hybrid/session_input.hpp"

namespace tzor::studio::hybrid {
namespace fs = std::filesystem;
namespace {

// Sticks at the largest value. Subtracting b from the maximum first keeps the test itself from
// overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// "/media/card/" gives "card". The root "/" has no file name, so it falls back to the mount text,
// as does a name that is not UTF-8.
std::string drive_label(const fs::path& root, const std::string& mount_text) {
  fs::path p = root;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "x/" -> "x"
  const std::string name = p.filename().native();
  if (!name.empty() && base::is_valid_utf8(name)) return name;
  return mount_text;
}

}  // namespace

// Two files of 10 MiB together give 2 * 450 + (10 * 36 + 1500) = 2760. No files and no bytes count
// as one file and 1 MiB, which gives 1986.
std::uint64_t estimated_processing_ms(std::size_t n, std::uint64_t s) {
  const double files = static_cast<double>(std::max<std::size_t>(n, 1));
  const double mib = std::max(static_cast<double>(s) / 1048576.0, 1.0);
  const double v = std::round(files * 450.0 + (mib * 36.0 + 1500.0));
  if (!(v > 0)) return 0;
  // The literal is 2^64; converting a double that large to a 64-bit integer would be undefined.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

RemovableDriveScan scan_removable_drives(std::vector<fs::path> roots) {
  // std::unique drops only neighbours, so the sort must come first; a root passed twice is then
  // scanned once.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  RemovableDriveScan scan;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    const std::string mount = path_text(root);
    RemovableDriveSummary drive;
    drive.id = mount;
    drive.label = drive_label(root, mount);
    drive.mount_point = mount;
    auto sessions = scan_session_folder(root);
    if (sessions) {
      for (auto& c : *sessions) {
        RemovableDriveCandidate f;
        f.id = c.session_path;
        f.label = c.label;
        f.session_path = c.session_path;
        f.source_directory = c.source_directory;
        f.mount_point = mount;
        f.merge_used = c.merge_used;
        for (const auto& p : c.source_paths) {
          struct stat st {};
          // A file that cannot be examined adds neither size nor time, but stays in source_paths
          // and counts in the estimate.
          if (::stat(p.c_str(), &st) != 0) continue;
          f.size_bytes = saturating_add(f.size_bytes, static_cast<std::uint64_t>(st.st_size));
          if (st.st_mtim.tv_sec >= 0) {
            const auto t = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
            f.modified_unix_s = std::max(f.modified_unix_s.value_or(0), t);
          }
        }
        f.source_paths = std::move(c.source_paths);
        f.route_label = f.merge_used ? "Multipart ready" : "Open-ready";
        f.confidence = f.size_bytes > 0 ? "High" : "Medium";
        f.estimated_processing_ms = estimated_processing_ms(f.source_paths.size(), f.size_bytes);
        drive.total_size_bytes = saturating_add(drive.total_size_bytes, f.size_bytes);
        if (f.modified_unix_s)
          drive.latest_modified_unix_s =
              std::max(drive.latest_modified_unix_s.value_or(0), *f.modified_unix_s);
        scan.files.push_back(std::move(f));
      }
    }
    // Counts sessions, not recording files: one session of three parts adds 1.
    drive.file_count = static_cast<std::uint64_t>(
        std::count_if(scan.files.begin(), scan.files.end(),
                      [&](const auto& f) { return f.mount_point == mount; }));
    drive.state = drive.total_size_bytes > 0 ? "ready" : "watch";
    scan.drives.push_back(std::move(drive));
  }
  std::stable_sort(scan.drives.begin(), scan.drives.end(), [](const auto& a, const auto& b) {
    if (a.file_count != b.file_count) return a.file_count > b.file_count;
    return a.mount_point < b.mount_point;
  });
  // Newest first, sessions without a time last; equal times are ordered by label and then by path.
  std::stable_sort(scan.files.begin(), scan.files.end(), [](const auto& a, const auto& b) {
    if (a.modified_unix_s != b.modified_unix_s) {
      if (!a.modified_unix_s) return false;
      if (!b.modified_unix_s) return true;
      return *a.modified_unix_s > *b.modified_unix_s;
    }
    if (a.label != b.label) return a.label < b.label;
    return a.session_path < b.session_path;
  });
  const auto now = base::now_ms();
  scan.scanned_at_unix_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  return scan;
}

}  // namespace tzor::studio::hybrid
