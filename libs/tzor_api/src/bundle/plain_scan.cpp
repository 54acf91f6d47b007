/*
 * Walks a span of records once and notes, without reading sample values, the tick file and tick of
 * its samples, the markers, the file header and the time range. run_stretches supplies the
 * threads, and a caller gives scan_stretch one part of the records and one StretchScan per thread,
 * then merges the results in stretch order. The results point into the records, which must
 * therefore outlive them.
 */
#include "plain_scan.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "plain_columns.hpp"
#include "tzor/api/bundle/catalogue.hpp"

namespace tzor::api::bundle {

using adapter_core::Sample;

// An exception that leaves a std::thread ends the process, so guarded stores it in the slot of its
// own stretch, which needs no lock. The threads use body and failed by reference, hence the join
// before a rethrow.
void run_stretches(const std::function<void(std::size_t)>& body) {
  std::array<std::exception_ptr, kStretches> failed;
  std::array<std::thread, kStretches> threads;
  auto guarded = [&](std::size_t c) {
    try {
      body(c);
    } catch (...) {
      failed[c] = std::current_exception();
    }
  };
  for (std::size_t c = 1; c < kStretches; ++c) {
    try {
      threads[c] = std::thread(guarded, c);
    } catch (const std::system_error&) {
      guarded(c);
    }
  }
  guarded(0);
  for (auto& t : threads)
    if (t.joinable()) t.join();
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

// An unknown name gives the end position, 5, which equals kNoTickFile.
std::size_t tick_file_index_of(std::string_view tick_file) {
  return static_cast<std::size_t>(std::find(kTickFiles.begin(), kTickFiles.end(), tick_file) -
                                  kTickFiles.begin());
}

namespace {

std::uint8_t tick_file_index(std::string_view family) {
  const auto tf = decode::tick_file_for_source(family);
  if (!tf) return kNoTickFile;
  return static_cast<std::uint8_t>(tick_file_index_of(*tf));
}

}  // namespace

void scan_stretch(std::span<const adapter_core::DecodedEvent> records, StretchScan& out) {
  std::string_view last_family;
  std::uint8_t last_index = kNoTickFile;
  for (const auto& r : records) {
    std::optional<std::int64_t> t;
    if (const auto* s = std::get_if<Sample>(&r)) {
      // Neighbouring samples of one family skip the lookup. The empty check forces it for the
      // first sample, whose family might otherwise match the initial empty last_family and never
      // reach families.
      if (out.sample_tick_file.empty() || !same_text(s->family, last_family)) {
        last_family = s->family;
        const auto known = std::find_if(out.families.begin(), out.families.end(),
                                        [&](const auto& f) { return f.first == last_family; });
        if (known != out.families.end()) {
          last_index = known->second;
        } else {
          last_index = tick_file_index(last_family);
          out.families.emplace_back(last_family, last_index);
        }
      }
      out.sample_tick_file.push_back(last_index);
      ++out.count[last_index];
      // count has a sixth slot for kNoTickFile but ticks has five, so the index is tested first. A
      // tick of 3000000000 is stored as 2147483647.
      if (last_index != kNoTickFile)
        out.ticks[last_index].push_back(static_cast<std::int32_t>(std::min<std::uint64_t>(
            s->tick, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))));
      t = s->time_us;
    } else if (const auto* m = std::get_if<adapter_core::Marker>(&r)) {
      out.markers.push_back(m);
      t = m->time_us;
    } else if (const auto* a = std::get_if<adapter_core::ClockAnchor>(&r)) {
      t = a->time_us;
    } else if (const auto* h = std::get_if<adapter_core::Metadata>(&r)) {
      // The first header found stays. Metadata sets no t, so it does not affect the time range.
      if (!out.file_header && h->name == "file_header" && h->value.is_object())
        out.file_header = &h->value;
    }
    if (!t) continue;
    if (!out.first_time) out.first_time = t;
    out.last_time = t;
  }
}

}  // namespace tzor::api::bundle
