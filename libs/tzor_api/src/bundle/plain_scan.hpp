#pragma once
// The plain road's walk over the records for what needs no values, on kStretches threads.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle {

// The five tick files in byte order; a family without one goes to kNoTickFile.
constexpr std::array<std::string_view, 5> kTickFiles{"TicksA", "TicksB", "TicksD", "TicksG",
                                                     "TicksM"};
constexpr std::uint8_t kNoTickFile = kTickFiles.size();

// The records' values are read on this many threads, each over its own stretch of records.
constexpr std::size_t kStretches = 4;

// Runs body(0) … body(kStretches - 1) on threads of their own and joins them; a thread that
// cannot be started runs its stretch here. The first failure in stretch order is rethrown.
void run_stretches(const std::function<void(std::size_t)>& body);

std::size_t tick_file_index_of(std::string_view tick_file);

// What one stretch of records gives without reading any values.
struct StretchScan {
  std::vector<std::uint8_t> sample_tick_file;  // per sample, its tick file or kNoTickFile
  std::array<std::vector<std::int32_t>, kTickFiles.size()> ticks;
  std::array<std::size_t, kTickFiles.size() + 1> count{};  // samples per tick file
  std::vector<std::pair<std::string_view, std::uint8_t>> families;
  std::vector<const adapter_core::Marker*> markers;
  std::optional<std::int64_t> first_time, last_time;
  const json::Value* file_header = nullptr;
};

void scan_stretch(std::span<const adapter_core::DecodedEvent> records, StretchScan& out);

}  // namespace tzor::api::bundle
