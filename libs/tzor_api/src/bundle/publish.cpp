/*
 * Puts a finished staging folder in the place of the live bundle by renaming folders, and returns
 * the path where the bundle ended up. Before the swap, publish_bundle copies live entries that the
 * bundle does not own into staging, so that they survive it. The old bundle is moved to a backup
 * name from sibling_path, restored if the second rename fails and removed if it succeeds. When the
 * live folder is locked, the staged one goes to a fallback name beside it. check_staged_size is a
 * separate limit on how large a staged folder may be.
 */
#include "tzor/api/bundle/publish.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <set>

#include "tzor/api/bundle/shared_routines.hpp"
#include "tzor/base/log.hpp"

namespace tzor::api::bundle {

namespace fs = std::filesystem;

std::int64_t system_micros_now() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives 0 instead of a negative stamp.
  return us < 0 ? 0 : static_cast<std::int64_t>(us);
}

// Tries ever longer names: for pelxon_open with the suffix backup and the stamp 1700 these are
// pelxon_open.backup, pelxon_open.backup.1700, then pelxon_open.backup.1700.1 up to .1000. The
// last resort takes a new stamp and is returned without an existence test.
fs::path sibling_path(const fs::path& folder, std::string_view suffix, FileOps& ops,
                      const MicrosClock& now_us) {
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  std::string name = "pelxon_open";
  if (folder.has_filename()) {
    const std::u8string u = folder.filename().u8string();
    const std::string text(u.begin(), u.end());
    // The folder's own name is used if its display text equals its UTF-8 bytes; otherwise the
    // default name stays.
    if (path_display_string(folder.filename()) == text) name = text;
  }
  auto stamp = [&] { return std::to_string(std::max<std::int64_t>(0, now_us())); };
  const std::string base = name + "." + std::string(suffix);
  if (!ops.exists(parent / base)) return parent / base;
  const std::string timed = base + "." + stamp();
  if (!ops.exists(parent / timed)) return parent / timed;
  for (int i = 1; i <= 1000; ++i) {
    const fs::path p = parent / (timed + "." + std::to_string(i));
    if (!ops.exists(p)) return p;
  }
  return parent / (base + "." + stamp());
}

// Used when no previous state lists the owned files. An old live file whose name is absent here
// counts as foreign, and publish_bundle carries it into the new bundle unless staging has an entry
// of that name.
std::vector<std::string> default_owned_artifacts() {
  std::vector<std::string> out{"header.json",   "channels.json", "events.json", "statics.json",
                               "settings.json", "others.json",   "starts.json", "summaries.json",
                               "TicksA.bin",    "TicksB.bin",    "TicksD.bin",  "TicksG.bin",
                               "TicksM.bin"};
  const std::vector<std::string> channels{"ECG",
                                          "FILTECG",
                                          "V2ecg",
                                          "FILTV2ecg",
                                          "V3ecg",
                                          "FILTV3ecg",
                                          "Z0",
                                          "DZ",
                                          "DZRESP",
                                          "FILTDZ",
                                          "DZDT",
                                          "FILTDZDT",
                                          "SCL",
                                          "FILTSCL",
                                          "Visrc",
                                          "BAT",
                                          "magX",
                                          "magY",
                                          "magZ",
                                          "MXR",
                                          "FILTMXR",
                                          "FILTMXR.dbin",
                                          "MYR",
                                          "FILTMYR",
                                          "FILTMYR.dbin",
                                          "MZR",
                                          "FILTMZR",
                                          "FILTMZR.dbin",
                                          "GyroX",
                                          "FILTGyroX",
                                          "GyroY",
                                          "FILTGyroY",
                                          "GyroZ",
                                          "FILTGyroZ",
                                          "MotAux",
                                          "P_sc",
                                          "FILTP_sc",
                                          "T_sc",
                                          "FILTT_sc",
                                          "AccelVectorMag",
                                          "FILTAccelVectorMag"};
  for (std::string& n : format_kvd::channel_bin_file_names(channels)) out.push_back(std::move(n));
  return out;
}

namespace {

// The category has to match as well as the number, so an EACCES value carried in another category
// does not count as a lock.
bool is_lock(std::error_code ec) {
  return ec.category() == std::generic_category() && (ec.value() == EACCES || ec.value() == EPERM);
}

WorkerError publish_failed(const fs::path& staging, const fs::path& live, std::error_code ec) {
  return WorkerError::plain(
      "publishing staged pelxon bundle failed: " + path_display_string(staging) + " -> " +
      path_display_string(live) + ": " + os_error_text(ec));
}

}  // namespace

std::expected<void, WorkerError> check_staged_size(const fs::path& staging,
                                                   std::uint64_t recording_bytes) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  // Dividing first keeps the product and sum from wrapping around. If they would exceed 64 bits,
  // the limit becomes the largest value and no total is above it. A total equal to the limit
  // passes.
  const std::uint64_t most =
      recording_bytes > (kAll - kStagedFixedBytes) / kStagedBytesPerRecordingByte
          ? kAll
          : recording_bytes * kStagedBytesPerRecordingByte + kStagedFixedBytes;
  if (total <= most) return {};
  return std::unexpected(
      WorkerError::plain("staged pelxon bundle " + path_display_string(staging) + " holds " +
                         std::to_string(total) + " bytes, more than its recording of " +
                         std::to_string(recording_bytes) + " bytes can make; not published"));
}

std::expected<fs::path, WorkerError> publish_bundle(
    const fs::path& live, const fs::path& staging,
    const std::optional<format_kvd::HybridPelxonCacheState>& previous, FileOps& ops,
    const MicrosClock& now_us) {
  const fs::path backup = sibling_path(live, "backup", ops, now_us);
  // sibling_path can return a name that exists, and the later rename of live needs a free target.
  if (ops.exists(backup))
    if (auto ec = ops.remove_all(backup))
      return std::unexpected(WorkerError::os(ctx::removing_stale_backup_dir(backup), ec));

  const bool live_exists = ops.exists(live);
  if (live_exists) {
    std::set<std::string, std::less<>> owned;
    // An empty list in the previous state is treated like no state, as it would make the old
    // bundle's own files look foreign.
    if (previous && !previous->tzor_owned_artifacts.empty())
      owned.insert(previous->tzor_owned_artifacts.begin(), previous->tzor_owned_artifacts.end());
    else
      for (std::string& n : default_owned_artifacts()) owned.insert(std::move(n));
    // Documents this run always writes itself: a stale live copy must never replace them.
    owned.insert(std::string(format_kvd::kCacheStateFileName));
    owned.insert("raw_parity_timing.json");
    auto entries = ops.list_dir(live);
    if (!entries) return std::unexpected(WorkerError::os(ctx::reading(live), entries.error()));
    for (const fs::path& entry : *entries) {
      const std::string name = path_display_string(entry);
      // Owned entries are left behind on purpose: an old TicksA.bin that this run did not stage
      // disappears, while a foreign notes.txt is copied. Names are compared at the top level only,
      // so a folder is copied or skipped as a whole.
      if (owned.contains(name)) continue;
      // What this run staged is fresher than any live copy of the same name.
      if (ops.exists(staging / entry)) continue;
      // The copying is done before any rename, so a failure here leaves the live bundle in place.
      if (auto r = copy_dir_recursive(live / entry, staging / entry); !r)
        return std::unexpected(std::move(r.error()));
    }
  }

  if (!live_exists) {
    if (auto ec = ops.rename(staging, live))
      return std::unexpected(publish_failed(staging, live, ec));
    return live;
  }

  if (auto ec = ops.rename(live, backup)) {
    // A lock is the one failure with a way round. live then stays where it is and the caller gets
    // the fallback path, so it must use the returned path and not assume live.
    if (!is_lock(ec))
      return std::unexpected(WorkerError::os(ctx::moving_existing_bundle(live, backup), ec));
    const fs::path fallback = sibling_path(live, "live", ops, now_us);
    base::log::warn("tzor_api",
                    "existing bundle is locked; publishing staged bundle to fallback path " +
                        path_display_string(fallback) + " instead of " + path_display_string(live) +
                        ": " + os_error_text(ec));
    if (auto ec2 = ops.rename(staging, fallback))
      return std::unexpected(WorkerError::os(ctx::publishing_to_fallback(fallback, live), ec2));
    return fallback;
  }

  if (auto ec = ops.rename(staging, live)) {
    // At this point live has been moved away, so the old bundle is put back if its name is still
    // free. The result of that rename is dropped, because the caller is told about the first
    // error.
    if (ops.exists(backup) && !ops.exists(live)) (void)ops.rename(backup, live);
    return std::unexpected(publish_failed(staging, live, ec));
  }

  // live already holds the new bundle here, so an error from this step concerns the old copy
  // alone.
  if (ops.exists(backup))
    if (auto ec = ops.remove_all(backup))
      return std::unexpected(WorkerError::os(ctx::removing_previous_bundle_backup(backup), ec));
  return live;
}

}  // namespace tzor::api::bundle
