/*
 * Writes channel, tick and filtered lead files into a bundle folder and reports the names written.
 * Channels and ticks go through a group runner that starts a limited number of threads, waits for
 * the group and collects the names in input order. Filtered leads are written one after another on
 * the calling thread, with samples converted during the write. Sample output ends in the
 * big-endian writers of sample_files, except where the caller supplies its own channel writer.
 */
#include "tzor/api/bundle/writers.hpp"

#include <array>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/run_log.hpp"

namespace tzor::api::bundle {

namespace fs = std::filesystem;

using NameResult = std::expected<std::string, WorkerError>;

// Within a group the failure with the lowest index is returned, after the whole group has
// finished. Later groups are then not started, and files already written stay on disk.
std::expected<std::vector<std::string>, WorkerError> run_writer_groups(
    std::size_t count, const WriterBody& body, std::string_view panic_text,
    const std::function<bool(std::size_t)>& refuse_thread) {
  std::vector<std::string> names;
  names.reserve(count);
  // Read on the calling thread and installed again inside the workers, so that their log scope
  // matches the caller's.
  const std::optional<fs::path> run_log = current_run_log();
  // An exception leaving a thread function would end the process, so it is turned into an ordinary
  // error here. Work done without a thread takes the same path and reports alike.
  auto guarded = [&](std::size_t index) -> NameResult {
    try {
      return body(index);
    } catch (...) {
      // Whatever the failure carried is not part of the report.
      return std::unexpected(WorkerError::plain(std::string(panic_text)));
    }
  };
  for (std::size_t first = 0; first < count; first += kWriterGroupSize) {
    const std::size_t n = std::min(kWriterGroupSize, count - first);
    std::array<std::optional<NameResult>, kWriterGroupSize> results;
    std::array<std::thread, kWriterGroupSize> threads;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t index = first + k;
      // The slot pointer and the index are captured by value because both change with the next
      // turn of the loop. The slot stays valid since the threads are joined before the array goes
      // out of scope.
      auto* slot = &results[k];
      const bool refused = refuse_thread && refuse_thread(index);
      if (!refused) {
        try {
          threads[k] = std::thread([&guarded, &run_log, slot, index] {
            const RunLogScope scope(run_log);
            slot->emplace(guarded(index));
          });
          continue;
        } catch (const std::system_error&) {
          // No thread to be had: the file is written here instead, below.
        }
      }
      // Runs on the calling thread, so later members of the group start after it, while threads
      // already started carry on.
      slot->emplace(guarded(index));
    }
    // Joining comes before the results are read and before an early return, because destroying a
    // joinable thread ends the process. Slots filled without a thread are not joinable and are
    // skipped.
    for (std::size_t k = 0; k < n; ++k)
      if (threads[k].joinable()) threads[k].join();
    for (std::size_t k = 0; k < n; ++k) {
      // The outer dereference opens the optional, which is filled on both paths; the test is then
      // on the expected value inside.
      if (!*results[k]) return std::unexpected(std::move(results[k]->error()));
      names.push_back(std::move(**results[k]));
    }
  }
  return names;
}

namespace {
std::string file_name_text(const fs::path& p) {
  const std::u8string name = p.filename().u8string();
  const std::string bytes(name.begin(), name.end());
  // A name that is not valid UTF-8 cannot be told apart later; it reads as empty.
  return path_display_string(p.filename()) == bytes ? bytes : std::string();
}
}  // namespace

std::expected<std::string, WorkerError> write_channel_bin(const fs::path& folder,
                                                          const decode::BundleChannel& channel) {
  const fs::path path = folder / (std::string(channel.descriptor.name) + ".bin");
  if (auto r = bundle::write_i32_be_file(path, channel.samples()); !r)
    return std::unexpected(std::move(r.error()));
  return file_name_text(path);
}

std::expected<std::vector<std::string>, WorkerError> write_channel_bins(
    const fs::path& folder, std::span<const decode::BundleChannel> channels,
    const ChannelBinWriter& writer) {
  // The supplied writer may run on several threads at once, so it has to tolerate concurrent
  // calls.
  return run_writer_groups(
      channels.size(), [&](std::size_t i) { return writer(folder, channels[i]); },
      "channel writer thread panicked");
}

std::expected<std::vector<std::string>, WorkerError> tick_writer_threads(
    const TickMap& ticks, std::span<const std::string> group, const fs::path& folder) {
  return run_writer_groups(
      group.size(),
      [&](std::size_t i) -> NameResult {
        // The workers share the map but just look values up in it. A name without values is an
        // error, not an empty file.
        const auto it = ticks.find(group[i]);
        if (it == ticks.end())
          return std::unexpected(WorkerError::plain("missing tick file values for " + group[i]));
        const fs::path path = folder / (group[i] + ".bin");
        if (auto r = bundle::write_i32_be_file(path, it->second); !r)
          return std::unexpected(std::move(r.error()));
        return file_name_text(path);
      },
      "tick writer thread panicked");
}

std::expected<void, WorkerError> write_filtered_lead_bin(const fs::path& folder,
                                                         const ecg::LeadMap& leads,
                                                         std::string_view lead_name,
                                                         std::string_view stem,
                                                         std::vector<std::string>& written) {
  const auto it = leads.find(lead_name);
  // A missing lead is not an error and adds no name. A lead that is present but has no filtered
  // values still produces an empty file, and its name is recorded.
  if (it == leads.end()) return {};
  const std::vector<double>& filtered = it->second.filtered;
  const std::string name = std::string(stem) + ".bin";
  // Converted block by block as the file is written: no whole converted copy is held.
  auto convert = [&](std::size_t first, std::span<std::int32_t> out) {
    const double* in = filtered.data() + first;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = decode::float_to_sample(in[k]);
  };
  if (auto r = bundle::write_i32_be_file_from(folder / name, filtered.size(), convert); !r)
    return r;
  written.push_back(name);
  return {};
}

// Stops at the first failure, with the names of the leads finished before it left in written.
std::expected<void, WorkerError> write_filtered_lead_bins(const fs::path& folder,
                                                          const ecg::LeadMap& leads,
                                                          std::vector<std::string>& written) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLeads{
      {{"ECG", "FILTECG"}, {"V2ecg", "FILTV2ecg"}, {"V3ecg", "FILTV3ecg"}}};
  for (const auto& [lead, stem] : kLeads)
    if (auto r = write_filtered_lead_bin(folder, leads, lead, stem, written); !r) return r;
  return {};
}

// The match is exact and case-sensitive: "magX" is found, "MagX" is not.
bool is_motion_channel(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kMotion{
      "magX",  "magY",  "magZ",  "MXR",    "MYR",           "MZR",
      "GyroX", "GyroY", "GyroZ", "MotAux", "AccelVectorMag"};
  for (auto m : kMotion)
    if (m == name) return true;
  return false;
}

}  // namespace tzor::api::bundle
