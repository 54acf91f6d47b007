#pragma once
// The dense 1 ms TicksA grid and the channels laid onto it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode_session.hpp"
#include "tzor/api/export_bundle/channels.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::export_bundle {

struct TickGapSkips {
  std::uint64_t back_steps = 0;  // samples skipped because their tick went back
};

// 48 hours at 1 ms: no tick value may make the grid larger than this.
inline constexpr std::size_t kMaxGridSamples = 172'800'000;

// Lays samples onto consecutive ticks from ticks[0] on. Sample k belongs to tick k; the last
// pair is never placed and slot 0 is dropped once a second slot exists, so the grid and every
// channel lose the same first millisecond. Fails, before allocating, when a step would take the
// result past kMaxGridSamples.
std::expected<std::vector<std::int32_t>, WorkerError> fill_tick_gaps(
    std::span<const std::int32_t> samples, std::span<const std::int32_t> ticks,
    bool require_consecutive, TickGapSkips* skips = nullptr);

// fill_tick_gaps(TicksA, TicksA, on); logs one warning when samples were skipped stepping back.
std::expected<std::vector<std::int32_t>, WorkerError> build_ticks_a_grid(
    const DecodedSession& session, TickGapSkips* skips = nullptr);

// Each TicksA channel with samples resampled onto the grid (an empty result keeps the old
// samples); every other channel copied, borrowed samples staying borrowed.
std::expected<std::vector<BundleChannel>, WorkerError> resample_ticks_a_channels(
    const std::vector<BundleChannel>& channels, const DecodedSession& session);

using TickArrayMap = std::map<std::string, std::vector<std::int32_t>, std::less<>>;

// The tick files the channels name, TicksA as the grid and the others as copies; empty arrays
// are left out. `ticks_a_grid`: the session's grid when the caller has already laid it.
std::expected<TickArrayMap, WorkerError> align_channels_to_ticks(
    const std::vector<BundleChannel>& channels, const DecodedSession& session,
    const std::vector<std::int32_t>* ticks_a_grid = nullptr);

}  // namespace tzor::api::export_bundle

namespace tzor::api::export_bundle {

// The sample records (Sample of any family) of a record list whose family runs on tick_file;
// nothing for a name that is not six characters.
std::vector<const adapter_core::Sample*> channels_on_tick_file(
    const std::vector<adapter_core::DecodedEvent>& records, std::string_view tick_file);

// A float as a bundle sample: NaN and infinities 0, else rounded half away from zero and
// saturated to 32 bits.
std::int32_t float_to_sample(double v);

// The first value name present in each record's map gives its value (records with none are
// skipped): NaN and infinities 0, else rounded half away from zero and saturated to 32 bits.
std::vector<std::int32_t> collect_channel_values(
    std::span<const adapter_core::Sample* const> records,
    std::span<const std::string_view> value_names);

// sqrt(x² + y² + z²) per index, rounded half away and saturated; as long as the shortest input.
std::vector<std::int32_t> accel_vector_magnitude(std::span<const std::int32_t> x,
                                                 std::span<const std::int32_t> y,
                                                 std::span<const std::int32_t> z);

}  // namespace tzor::api::export_bundle
