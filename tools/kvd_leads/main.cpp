// kvd_leads: decodes one core session, lays its ECG leads onto the dense TicksA grid, prepares
// them on their threads and chooses the authoritative lead, as the managed bundle writer does;
// prints {"grid", "dt_ms", "duration_s", "leads", "selected_lead"} as one compact JSON line.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tzor;
using api::decode::BundleChannel;
using api::decode::BundleChannelDescriptor;
using api::decode::ChannelDerivation;

// Decodes a core recording, builds ECG, V2ecg and their difference V3ecg as channels, brings them
// onto a common tick grid and runs lead preparation and selection on them. main does this in a
// fixed order: grid, resampling, alignment, then detection, since each stage uses the channels as
// the one before left them. The result is written as one JSON line, and with --out the grid, the
// channels and the filtered leads also go to binary files. Warnings and errors go to stderr, so
// stdout carries nothing but the document.
constexpr const char* kUsage = "usage: kvd_leads FILE... [--out DIR]\n";
constexpr double kLeadSlope = 4.7683723096270114e-05;
constexpr std::array<std::string_view, 1> kEcgSources{"ECG"};
constexpr std::array<std::string_view, 1> kV2Sources{"V2ecg"};
constexpr std::array<std::string_view, 4> kV3Sources{"ECG", "unused", "V2ecg", "unused"};

// Drops records below Warn and sends the rest to stderr, where they cannot mix with the JSON on
// stdout.
class StderrWarnings final : public base::log::Sink {
 public:
  void write(const base::log::Record& r) override {
    if (r.level < base::log::Level::Warn) return;
    std::fprintf(stderr, "warning: %s\n", r.message.c_str());
  }
};

// The name and the sources come in as views, not copies. The callers pass string literals and the
// namespace-scope arrays above, which last for the whole run; a local array would not be a fit
// source.
BundleChannelDescriptor lead_descriptor(std::string_view name,
                                        std::span<const std::string_view> sources,
                                        ChannelDerivation derivation) {
  BundleChannelDescriptor d;
  d.name = name;
  d.source_names = sources;
  d.unit = "V";
  d.tick_file = "TicksA";
  d.slope = kLeadSlope;
  d.derivation = derivation;
  return d;
}

// Subtracts in 64 bits and then clamps, because the 32-bit difference could overflow. 2000000000
// minus -2000000000 is 4000000000 and comes back as 2147483647.
std::int32_t saturating_difference(std::int32_t a, std::int32_t b) {
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Over the five tick lists: anchored wall-clock span when positive, else the tick span.
double session_duration_s(const api::decode::DecodedSession& s) {
  const auto& c = s.channels;
  std::optional<std::int32_t> first, last;
  for (const auto* t : {&c.TicksA, &c.TicksB, &c.TicksD, &c.TicksG, &c.TicksM}) {
    // Empty lists have no front or back to read. If all five are empty, first stays unset and the
    // duration is 0.
    if (t->empty()) continue;
    first = first ? std::min(*first, t->front()) : t->front();
    last = last ? std::max(*last, t->back()) : t->back();
  }
  if (!first) return 0;
  if (!c.clock_anchors.empty()) {
    // Negative ticks are raised to 0 before the cast, since -5 would otherwise turn into a huge
    // unsigned value.
    auto tick = [](std::int32_t t) { return static_cast<std::uint64_t>(std::max(t, 0)); };
    const auto a = api::decode::tick_to_unix_us(tick(*first), c.clock_anchors);
    const auto b = api::decode::tick_to_unix_us(tick(*last), c.clock_anchors);
    // Used only when both ends convert and the span is positive, which also keeps the subtraction
    // from wrapping. Microseconds are divided by 1e6 to get seconds.
    if (a && b && *b > *a) return static_cast<double>(*b - *a) / 1e6;
  }
  // The fallback counts 1000 ticks as one second: ticks 100 to 103 give 0.003.
  if (*last > *first) return static_cast<double>(*last - *first) / 1000.0;
  return 0;
}

int fail(const api::WorkerError& e) {
  std::fputs(api::error_report(e).c_str(), stderr);
  return 1;
}

void append_optional(std::string& out, std::optional<double> v) {
  if (v)
    json::append_f64(out, *v);
  else
    out += "null";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  std::optional<fs::path> out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out") {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      out_dir = argv[++i];
    } else {
      // Every word other than --out counts as a recording, including one that starts with dashes.
      files.emplace_back(a);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Registered before decoding so that warnings from it are shown, and kept in a named local so
  // that the registration lasts through the later stages as well.
  base::log::SinkRegistration warnings(std::make_shared<StderrWarnings>());

  auto decoded = api::decode::decode_session_sources(
      files[0].stem().string(), files, files[0].string(), std::nullopt, std::nullopt, true);
  if (!decoded) return fail(api::decode::from_decode_error(decoded.error()));
  // The decoder can also return a non-core result. The rest of main needs the core channel lists,
  // so such a recording ends here with exit code 1.
  auto* session = std::get_if<api::decode::DecodedSession>(&*decoded);
  if (!session) {
    std::fputs("Error: not a core recording\n", stderr);
    return 1;
  }
  const auto& c = session->channels;
  // The difference exists only where both inputs have a sample: lengths 1000 and 998 give 998
  // values.
  std::vector<std::int32_t> v3(std::min(c.ECG.size(), c.V2ecg.size()));
  for (std::size_t k = 0; k < v3.size(); ++k) v3[k] = saturating_difference(c.ECG[k], c.V2ecg[k]);

  std::vector<BundleChannel> channels;
  // The first two channels borrow their samples from the decoded session, which must therefore
  // stay alive and unchanged while they are in use. V3ecg has no such backing, so its vector is
  // moved into the channel.
  channels.push_back({std::span<const std::int32_t>(c.ECG),
                      lead_descriptor("ECG", kEcgSources, ChannelDerivation::Direct), false});
  channels.push_back({std::span<const std::int32_t>(c.V2ecg),
                      lead_descriptor("V2ecg", kV2Sources, ChannelDerivation::Direct), false});
  channels.push_back(
      {std::move(v3), lead_descriptor("V3ecg", kV3Sources, ChannelDerivation::Difference), true});

  // Filled while the grid is built and reported later as back_steps and long_gaps.
  api::decode::TickGapSkips skips;
  auto grid = api::decode::build_ticks_a_grid(*session, &skips);
  if (!grid) return fail(grid.error());
  // With an empty grid there is nothing to resample onto, so the channels keep their recorded
  // samples and the grid ends print as null.
  if (!grid->empty()) {
    auto resampled = api::decode::resample_ticks_a_channels(channels, *session);
    if (!resampled) return fail(resampled.error());
    channels = std::move(*resampled);
  }
  // Must follow the resampling, because the ticks have to match the samples that the channels hold
  // now.
  auto ticks = api::decode::align_channels_to_ticks(channels, *session);
  if (!ticks) return fail(ticks.error());

  api::ecg::ChannelMap channel_map;
  // A channel without samples is left out here and is not handed to lead detection, though --out
  // still writes a file for it.
  for (const BundleChannel& ch : channels)
    if (!ch.samples().empty()) channel_map.emplace(std::string(ch.descriptor.name), ch);
  const double duration = session_duration_s(*session);
  const auto leads = api::ecg::prepare_and_detect_leads(channel_map, *ticks, duration);
  const auto candidates = api::ecg::collect_sorted_lead_candidates(leads);
  // The result is an optional index into candidates, not into leads, and has to be looked up in
  // that same sorted list.
  const auto selected = api::ecg::select_authoritative_ecg_lead(candidates);

  std::string doc = "{\"grid\":{\"length\":";
  json::append_u64(doc, grid->size());
  doc += ",\"first_tick\":";
  doc += grid->empty() ? "null" : std::to_string(grid->front());
  doc += ",\"last_tick\":";
  doc += grid->empty() ? "null" : std::to_string(grid->back());
  doc += ",\"back_steps\":";
  json::append_u64(doc, skips.back_steps);
  doc += ",\"long_gaps\":";
  json::append_u64(doc, skips.long_gaps);
  doc += "},\"dt_ms\":";
  append_optional(doc, api::decode::median_tick_interval(*grid));
  doc += ",\"duration_s\":";
  json::append_f64(doc, duration);
  doc += ",\"leads\":[";
  // Separates the entries: no comma goes before the first lead, so an empty set still gives a
  // valid "[]".
  bool first = true;
  for (const auto& [name, record] : leads) {
    if (!first) doc += ',';
    first = false;
    doc += "{\"name\":";
    json::append_escaped(doc, name);
    doc += ",\"samples\":";
    json::append_u64(doc, record.filtered.size());
    doc += ",\"diagnostics\":";
    record.diagnostics.append_json(doc);
    doc += ",\"beats\":";
    doc += api::ecg::beats_to_json(record.beats);
    doc += '}';
  }
  doc += "],\"selected_lead\":";
  // Null is printed when no lead was selected; the range test guards the lookup.
  if (selected && *selected < candidates.size())
    json::append_escaped(doc, candidates[*selected].lead_name);
  else
    doc += "null";
  doc += "}\n";

  // The files are written before the document is printed, so a failed write leaves stdout empty.
  // Files finished before the failure stay on disk.
  if (out_dir) {
    std::error_code ec;
    fs::create_directories(*out_dir, ec);
    auto check = [](std::expected<void, api::WorkerError> r) {
      // Ends the whole process with fail's exit code 1, because a return inside the lambda would
      // only leave the lambda.
      if (!r) std::exit(fail(r.error()));
    };
    check(api::bundle::write_i32_be_file(*out_dir / "TicksA.bin", *grid));
    for (const BundleChannel& ch : channels)
      check(api::bundle::write_i32_be_file(*out_dir / (std::string(ch.descriptor.name) + ".bin"),
                                           ch.samples()));
    // Filtered samples are stored as doubles under a prefixed name, for example FILTECG.dbin, next
    // to the 32-bit integer ECG.bin.
    for (const auto& [name, record] : leads)
      check(api::bundle::write_f64_be_file(*out_dir / ("FILT" + name + ".dbin"), record.filtered));
  }
  std::fputs(doc.c_str(), stdout);
  return 0;
}
