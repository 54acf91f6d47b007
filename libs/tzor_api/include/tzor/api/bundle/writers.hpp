#pragma once
// The threaded writers of channel and tick files, and the filtered lead files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::bundle {

inline constexpr std::size_t kWriterGroupSize = 4;

using WriterBody = std::function<std::expected<std::string, WorkerError>(std::size_t index)>;

// Starts one thread per index in groups of four and joins each group in index order before the
// next starts. The first error in index order ends the run once its group is joined; a body that
// throws is `panic_text`. A thread the system refuses (or `refuse_thread` declines, for tests)
// runs its body on the calling thread, so results and their order stay the same.
std::expected<std::vector<std::string>, WorkerError> run_writer_groups(
    std::size_t count, const WriterBody& body, std::string_view panic_text,
    const std::function<bool(std::size_t)>& refuse_thread = {});

// Writes "{name}.bin" into the folder; the file name on success.
std::expected<std::string, WorkerError> write_channel_bin(const std::filesystem::path& folder,
                                                          const decode::BundleChannel& channel);

using ChannelBinWriter = std::function<std::expected<std::string, WorkerError>(
    const std::filesystem::path&, const decode::BundleChannel&)>;

// "{name}.bin" per channel, names in list order; "channel writer thread panicked".
std::expected<std::vector<std::string>, WorkerError> write_channel_bins(
    const std::filesystem::path& folder, std::span<const decode::BundleChannel> channels,
    const ChannelBinWriter& writer = write_channel_bin);

using TickMap = std::map<std::string, std::vector<std::int32_t>, std::less<>>;

// One group of at most four tick names: "{name}.bin" each; "missing tick file values for {}"
// for a name the map lacks, "tick writer thread panicked".
std::expected<std::vector<std::string>, WorkerError> tick_writer_threads(
    const TickMap& ticks, std::span<const std::string> group, const std::filesystem::path& folder);

// "{stem}.bin" of the lead's filtered signal when the lead exists; its name is appended after
// the file is complete. A missing lead is no error.
std::expected<void, WorkerError> write_filtered_lead_bin(const std::filesystem::path& folder,
                                                         const ecg::LeadMap& leads,
                                                         std::string_view lead_name,
                                                         std::string_view stem,
                                                         std::vector<std::string>& written);

// ECG/FILTECG, V2ecg/FILTV2ecg, V3ecg/FILTV3ecg, stopping at the first error.
std::expected<void, WorkerError> write_filtered_lead_bins(const std::filesystem::path& folder,
                                                          const ecg::LeadMap& leads,
                                                          std::vector<std::string>& written);

// The managed writer writes motion channels apart from the rest.
bool is_motion_channel(std::string_view name);

}  // namespace tzor::api::bundle
