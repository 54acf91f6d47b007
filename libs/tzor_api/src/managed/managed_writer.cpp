#include "tzor/api/managed/managed_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/event_entries.hpp"
#include "tzor/api/bundle/metadata.hpp"
#include "tzor/api/bundle/publish.hpp"
#include "tzor/api/bundle/session_clock.hpp"
#include "tzor/api/bundle/shared_routines.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/bundle/validation.hpp"
#include "tzor/api/bundle/writers.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/managed/artifact_writer.hpp"
#include "tzor/api/managed/parity_report.hpp"
#include "tzor/api/run_log.hpp"
#include "tzor/api/timing_report.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/typed.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
namespace am = managed;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string>& icg_support_files() {
  static const std::vector<std::string> v{"DZRESP.bin",   "FILTDZ.bin",   "TicksARed.bin",
                                          "FILTDZDT.bin", "FILTSCL.dbin", "FILTP_sc.dbin",
                                          "FILTT_sc.dbin"};
  return v;
}

const std::vector<std::string>& motion_support_files() {
  static const std::vector<std::string> v{"Altitude.dbin",
                                          "AVX.dbin",
                                          "AVY.dbin",
                                          "AVZ.dbin",
                                          "MADs.json",
                                          "MADxyz.json",
                                          "FILTAccelVectorMag.bin",
                                          "MotilityIntensity.dbin",
                                          "StepSet.json"};
  return v;
}

// The groups of four are formed longest file first (list order among equal lengths), so that
// no group waits on one long file beside short ones; the names come back in list order. The
// artifact list is sorted before it is used, so only the time changes.
std::expected<std::vector<std::string>, WorkerError> write_channel_bins_longest_first(
    const fs::path& folder, std::span<const decode::BundleChannel> channels) {
  std::vector<std::size_t> order(channels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return channels[a].samples().size() > channels[b].samples().size();
  });
  std::vector<decode::BundleChannel> sorted;
  sorted.reserve(channels.size());
  for (std::size_t i : order)
    sorted.push_back(
        decode::BundleChannel{channels[i].samples(), channels[i].descriptor, channels[i].derived});
  auto names = bundle::write_channel_bins(folder, sorted);
  if (!names) return names;
  std::vector<std::string> in_list_order(channels.size());
  for (std::size_t k = 0; k < order.size(); ++k) in_list_order[order[k]] = std::move((*names)[k]);
  return in_list_order;
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

namespace {

using Step = std::expected<void, WorkerError>;

// What one managed export carries from step to step.
struct ManagedRun {
  ManagedRun(const ManagedBundleInputs& inputs, const am::ManagedAnalysisSteps& analysis_steps,
             FileOps& file_ops)
      : in(inputs), steps(analysis_steps), ops(file_ops) {}
  const ManagedBundleInputs& in;
  const am::ManagedAnalysisSteps& steps;
  FileOps& ops;
  const Clock::time_point total_start = Clock::now();
  std::vector<RawParityTimingEntry> timings;
  std::vector<std::string> artifacts;
  const fs::path live = in.session_folder / "pelxon_open";
  const fs::path staging = in.session_folder / "pelxon_open.staging";
  std::optional<format_kvd::HybridPelxonCacheState> previous;
  bool previous_approval = false;
  std::vector<decode::BundleChannel> channels;
  decode::TickArrayMap tick_map;
  std::vector<std::string> tick_names;
  bundle::MetadataDocuments docs;
  std::vector<std::string> channel_names, derived_names;
  ecg::ChannelMap channel_map;
  double duration_s = 0;
  ecg::LeadMap leads;
  std::vector<ecg::EcgLeadCandidate> candidates;
  std::vector<ecg::ManagedEcgBeat> beats;
  SupportOutcomes support;
  bundle::ManagedArtifactsOutcome outcome;
  std::vector<std::string> missing;
  bundle::BundleValidationCounts counts;
  format_kvd::HybridPelxonCacheState state;
  fs::path published;
  std::uint64_t publish_ms = 0;
};

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

Step prepare_staging(ManagedRun& run) {
  run.previous = format_kvd::read_cache_state(run.live / format_kvd::kCacheStateFileName);
  run.previous_approval = read_previous_parity_approval(run.live);
  const auto started = Clock::now();
  if (auto r = bundle::recreate_staging_dir(run.staging); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(run.timings, "prepare_staging_dir", started);
  return {};
}

Step materialize_channels(ManagedRun& run) {
  const auto started = Clock::now();
  std::vector<std::int32_t> grid;
  auto materialized = materialize_direct_channels(run.in.session, &grid);
  if (!materialized) return std::unexpected(std::move(materialized.error()));
  run.channels = std::move(*materialized);
  bundle::push_stage_timing(run.timings, "materialize_direct_channels", started);

  auto tick_map = decode::align_channels_to_ticks(run.channels, run.in.session, &grid);
  if (!tick_map) return std::unexpected(std::move(tick_map.error()));
  run.tick_map = std::move(*tick_map);
  std::set<std::string> set;
  for (const auto& ch : run.channels) set.emplace(ch.descriptor.tick_file);
  run.tick_names.assign(set.begin(), set.end());
  return {};
}

Step write_tick_files(ManagedRun& run) {
  const auto started = Clock::now();
  for (std::size_t first = 0; first < run.tick_names.size(); first += bundle::kWriterGroupSize) {
    const std::size_t n = std::min(bundle::kWriterGroupSize, run.tick_names.size() - first);
    auto names = bundle::tick_writer_threads(
        run.tick_map, std::span<const std::string>(run.tick_names).subspan(first, n), run.staging);
    if (!names) return std::unexpected(std::move(names.error()));
    run.artifacts.insert(run.artifacts.end(), names->begin(), names->end());
  }
  bundle::push_stage_timing(run.timings, "write_tick_files", started);
  return {};
}

Step write_channel_files(ManagedRun& run) {
  // Views of the records: the files are written from the list's own samples.
  std::vector<decode::BundleChannel> core, motion;
  for (const auto& ch : run.channels)
    (bundle::is_motion_channel(ch.descriptor.name) ? motion : core)
        .push_back(decode::BundleChannel{ch.samples(), ch.descriptor, ch.derived});
  for (auto* group : {&core, &motion}) {
    const auto started = Clock::now();
    auto names = write_channel_bins_longest_first(run.staging, *group);
    if (!names) return std::unexpected(std::move(names.error()));
    run.artifacts.insert(run.artifacts.end(), names->begin(), names->end());
    bundle::push_stage_timing(
        run.timings, group == &core ? "write_channel_bins.core" : "write_channel_bins.motion",
        started);
  }
  return {};
}

// The channels whose tick array matches them, with their entries; false when none of Z0, ECG
// and SCL is among them (the bundle is not written). The map borrows the list's samples: the
// list is kept, unchanged, for the rest of the run.
bool map_channels(ManagedRun& run) {
  for (const auto& ch : run.channels) {
    const auto t = run.tick_map.find(ch.descriptor.tick_file);
    if (t == run.tick_map.end() || t->second.empty() || t->second.size() != ch.samples().size())
      continue;
    const std::string name(ch.descriptor.name);
    if (ch.derived) run.derived_names.push_back(name);
    run.docs.channels.push_back(bundle::channel_entry(ch.descriptor));
    run.channel_names.push_back(name);
    run.channel_map.insert_or_assign(
        name, decode::BundleChannel{ch.samples(), ch.descriptor, ch.derived});
  }
  const auto& m = run.channel_map;
  return m.contains("Z0") || m.contains("ECG") || m.contains("SCL");
}

// The lead workers on a thread of their own from the moment the channel map and the session
// times are there, while the tick, channel and metadata files are written; joined (and timed in
// the report's place) where the support workers need the beats. Without a thread they run at
// the join.
class LeadsBeside {
 public:
  explicit LeadsBeside(ManagedRun& run) : run_(run) {
    try {
      const std::optional<fs::path> log = current_run_log();
      thread_ = std::jthread([this, log] {
        const RunLogScope scope(log);
        work();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the leads run at the join.
    }
  }
  void join() {
    if (thread_.joinable())
      thread_.join();
    else if (!ran_)
      work();
    bundle::push_stage_timing(run_.timings, "managed.ecg_leads.prepare_and_detect",
                              Clock::now() - took_);
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  void work() {
    ran_ = true;
    const auto started = Clock::now();
    try {
      run_.leads = ecg::prepare_and_detect_leads(run_.channel_map, run_.tick_map, run_.duration_s);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    took_ = Clock::now() - started;
  }
  ManagedRun& run_;
  bool ran_ = false;
  Clock::duration took_{};
  std::exception_ptr thrown_;
  std::jthread thread_;
};

void session_times(ManagedRun& run) {
  bundle::MetadataDocuments& docs = run.docs;
  const decode::DecodedSession& session = run.in.session;
  bool any = false;
  for (std::string_view n : {"TicksA", "TicksB", "TicksD", "TicksG", "TicksM"}) {
    const auto t = run.tick_map.find(n);
    if (t == run.tick_map.end() || t->second.empty()) continue;
    if (!any || t->second.front() < docs.first_tick) docs.first_tick = t->second.front();
    if (!any || t->second.back() > docs.last_tick) docs.last_tick = t->second.back();
    any = true;
  }
  if (!any) docs.last_tick = docs.first_tick;
  const auto& anchors = session.channels.clock_anchors;
  const auto first_tick = static_cast<std::int32_t>(docs.first_tick);
  const auto last_tick = static_cast<std::int32_t>(docs.last_tick);
  docs.start_us =
      bundle::session_start_us(anchors, first_tick, run.in.session_path, run.in.session_id);
  docs.end_us = bundle::resolve_session_tick_time_us(anchors, first_tick, last_tick, docs.start_us,
                                                     fs::path(std::string(run.in.session_path)),
                                                     run.in.session_id);
  {
    std::optional<json::Value> header;
    if (session.channels.file_header) header = json::Value(*session.channels.file_header);
    docs.header = bundle::build_header_document(header ? &*header : nullptr, run.in.session_path,
                                                run.channel_names.size(), docs.start_us);
  }
  docs.events = bundle::build_events_json(session.channels.marker_records, session, docs.start_us);
  if (docs.end_us > docs.start_us)
    run.duration_s = static_cast<double>(docs.end_us - docs.start_us) / 1'000'000.0;
  else
    run.duration_s =
        static_cast<double>(std::max(saturating_sub(last_tick, first_tick), 0)) / 1000.0;
}

// The eight metadata documents in three timed groups.
Step write_metadata(ManagedRun& run) {
  const bundle::MetadataDocuments& docs = run.docs;
  auto& timings = run.timings;
  const auto metadata_start = Clock::now();
  auto write = [&](std::string_view name, const json::Value& v) {
    return bundle::write_document_file(run.staging / name, json::to_string(v));
  };
  const json::Value empty = json::Value::array();
  auto started = Clock::now();
  for (auto r : {write("header.json", docs.header),
                 write("channels.json", json::Value(json::Array(docs.channels))),
                 write("events.json", json::Value(json::Array(docs.events)))})
    if (!r) return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "write_metadata_json.header_channels_events", started);
  started = Clock::now();
  for (std::string_view n : {"statics.json", "settings.json", "others.json"})
    if (auto r = write(n, empty); !r) return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "write_metadata_json.static_payloads", started);
  started = Clock::now();
  if (auto r = write("starts.json", bundle::starts_document(docs.first_tick, docs.start_us)); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = write("summaries.json", bundle::summaries_document(docs.last_tick, docs.end_us)); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(timings, "write_metadata_json.starts_summaries", started);
  bundle::push_stage_timing(timings, "write_metadata_json", metadata_start);
  return {};
}

// Support files of stand-in workers are not asked for.
bundle::BundleValidationOptions validation_options(const ManagedRun& run) {
  bundle::BundleValidationOptions options;
  // A bundle without primary beats has no "beats.json" to ask for.
  options.expected.primary_beats = !run.beats.empty();
  // A real motion worker writes StepSet.json only after a step and Altitude.dbin only with the
  // axes: a seated session, or pressure without motion, still publishes.
  if (run.steps.motion_support_real) {
    options.expected.stepset = run.support.motion.summary.stepset_written;
    options.expected.altitude = run.support.motion.summary.altitude_written;
  }
  if (!run.steps.icg_resp_support_real)
    options.presence_exempt.insert(options.presence_exempt.end(), icg_support_files().begin(),
                                   icg_support_files().end());
  if (!run.steps.motion_support_real)
    options.presence_exempt.insert(options.presence_exempt.end(), motion_support_files().begin(),
                                   motion_support_files().end());
  return options;
}

// The archive is told which files are final and which are still to come.
void feed_archive(ManagedRun& run, std::vector<std::string> final,
                  std::vector<std::string> pending) {
  if (run.in.archive)
    run.in.archive->files_final(run.staging, std::move(final), std::move(pending));
}

// What the support workers may still write, told to the archive before they start (more than
// they will write at most: a name that never comes only holds the archive back until the next
// feed) and narrowed as the workers call their files final.
class EarlyArchiveFeed {
 public:
  EarlyArchiveFeed(ManagedRun& run, std::vector<std::string> pending)
      : run_(run), pending_(std::move(pending)) {}
  void written(const std::vector<std::string>& names) {
    const std::lock_guard lock(m_);
    std::erase_if(pending_, [&](const std::string& p) {
      return std::find(names.begin(), names.end(), p) != names.end();
    });
    run_.in.archive->files_final(run_.staging, names, pending_);
  }

 private:
  ManagedRun& run_;
  std::mutex m_;
  std::vector<std::string> pending_;
};

// Once the channel, tick and metadata files are written: those are final, and everything the
// bundle may still hold is to come.
std::unique_ptr<EarlyArchiveFeed> feed_archive_early(ManagedRun& run) {
  if (!run.in.archive) return nullptr;
  std::vector<std::string> final = run.artifacts;
  final.insert(final.end(), std::begin(bundle::kMetadataDocumentNames),
               std::end(bundle::kMetadataDocumentNames));
  const std::set<std::string> done(final.begin(), final.end());
  bundle::BundleValidationOptions options = validation_options(run);
  options.expected.stepset = options.expected.altitude = true;
  std::vector<std::string> pending{std::string(format_kvd::kCacheStateFileName),
                                   std::string(kTimingReportFileName)};
  for (std::string& n :
       bundle::expected_bundle_artifacts(run.channel_names, run.tick_names, true, options.expected))
    if (!done.contains(n)) pending.push_back(std::move(n));
  for (const auto* list : {&icg_support_files(), &motion_support_files()})
    for (const std::string& n : *list)
      if (!done.contains(n) && std::find(pending.begin(), pending.end(), n) == pending.end())
        pending.push_back(n);
  feed_archive(run, std::move(final), pending);
  return std::make_unique<EarlyArchiveFeed>(run, std::move(pending));
}

// Still to come once the support workers are done: what validation asks for that is not written
// yet, and the two documents written last.
std::vector<std::string> pending_after_support(const ManagedRun& run,
                                               const std::vector<std::string>& final) {
  const std::set<std::string> done(final.begin(), final.end());
  const bundle::BundleValidationOptions options = validation_options(run);
  const std::set<std::string> exempt(options.presence_exempt.begin(),
                                     options.presence_exempt.end());
  std::vector<std::string> pending{std::string(format_kvd::kCacheStateFileName),
                                   std::string(kTimingReportFileName)};
  for (std::string& n :
       bundle::expected_bundle_artifacts(run.channel_names, run.tick_names, true, options.expected))
    if (!done.contains(n) && !exempt.contains(n)) pending.push_back(std::move(n));
  return pending;
}

// The authoritative lead's beats handed to the support workers, which started beside the lead
// workers; the filtered lead files while the impedance worker goes on; both workers joined.
Step write_support_artifacts(ManagedRun& run, SupportWorkers& workers) {
  const auto support_start = Clock::now();
  run.candidates = ecg::collect_sorted_lead_candidates(run.leads);
  if (const auto i = ecg::select_authoritative_ecg_lead(run.candidates);
      i && *i < run.candidates.size())
    run.beats = run.candidates[*i].beats;
  workers.hand_beats(run.beats);
  {
    // The three lead files at once; names in lead order, the first error in lead order.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLeads{
        {{"ECG", "FILTECG"}, {"V2ecg", "FILTV2ecg"}, {"V3ecg", "FILTV3ecg"}}};
    auto names = bundle::run_writer_groups(
        kLeads.size(),
        [&](std::size_t i) -> std::expected<std::string, WorkerError> {
          std::vector<std::string> one;
          if (auto r = bundle::write_filtered_lead_bin(run.staging, run.leads, kLeads[i].first,
                                                       kLeads[i].second, one);
              !r)
            return std::unexpected(std::move(r.error()));
          return one.empty() ? std::string() : one.front();
        },
        "filtered lead writer thread panicked");
    if (!names) return std::unexpected(std::move(names.error()));
    for (auto& n : *names)
      if (!n.empty()) run.artifacts.push_back(std::move(n));
  }
  bundle::push_stage_timing(run.timings, "managed.support.filtered_ecg_bins", support_start);
  auto support = workers.join();
  if (!support) return std::unexpected(std::move(support.error()));
  run.support = std::move(*support);
  for (const auto* o : {&run.support.icg_resp.written, &run.support.motion.written})
    run.artifacts.insert(run.artifacts.end(), o->begin(), o->end());
  for (const auto* t : {&run.support.icg_resp.timings, &run.support.motion.timings})
    run.timings.insert(run.timings.end(), t->begin(), t->end());
  const auto& motion_derived = run.support.motion.summary.derived_channel_names;
  run.derived_names.insert(run.derived_names.end(), motion_derived.begin(), motion_derived.end());
  sort_unique(run.derived_names);
  bundle::push_stage_timing(run.timings, "write_support_artifacts", support_start);
  if (run.in.archive) {
    std::vector<std::string> final = run.artifacts;
    final.insert(final.end(), std::begin(bundle::kMetadataDocumentNames),
                 std::end(bundle::kMetadataDocumentNames));
    std::vector<std::string> pending = pending_after_support(run, final);
    feed_archive(run, std::move(final), std::move(pending));
  }
  return {};
}

Step write_parity_artifacts(ManagedRun& run) {
  const auto started = Clock::now();
  auto outcome = managed::write_managed_artifacts(
      run.staging,
      am::ManagedAnalysisInputs{run.in.session, run.channel_map, run.leads, run.candidates,
                                run.beats, run.support.icg_resp.candidate,
                                run.support.motion.summary, run.in.session_path, run.in.session_id,
                                run.previous_approval, &run.tick_map},
      run.steps, run.artifacts, true);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  run.outcome = std::move(*outcome);
  bundle::push_stage_timing(run.timings, "write_managed_parity_artifacts", started);
  run.timings.insert(run.timings.end(), run.outcome.stage_timings.begin(),
                     run.outcome.stage_timings.end());
  for (std::string_view n : bundle::kMetadataDocumentNames) run.artifacts.emplace_back(n);
  sort_unique(run.artifacts);
  feed_archive(run, run.artifacts,
               {std::string(format_kvd::kCacheStateFileName), std::string(kTimingReportFileName)});
  return {};
}

Step validate(ManagedRun& run) {
  const auto started = Clock::now();
  const bundle::BundleValidationOptions options = validation_options(run);
  for (std::string& n :
       bundle::expected_bundle_artifacts(run.channel_names, run.tick_names, true, options.expected))
    if (!run.ops.exists(run.staging / n)) run.missing.push_back(std::move(n));
  auto counts =
      bundle::validate_bundle(run.staging, run.channel_names, run.tick_names, true, options);
  if (!counts) return std::unexpected(std::move(counts.error()));
  run.counts = *counts;
  bundle::push_stage_timing(run.timings, "validate_bundle", started);
  return {};
}

Step write_cache_state(ManagedRun& run) {
  const auto started = Clock::now();
  bundle::CacheStateInputs cache = bundle::cache_state_identity(run.in);
  cache.previous = run.previous;
  cache.channel_names = run.channel_names;
  cache.derived_channel_names = run.derived_names;
  cache.owned_files = run.artifacts;
  cache.managed = run.outcome;
  cache.counts = run.counts;
  run.state = bundle::build_managed_cache_state(cache);
  if (auto r = bundle::write_document_file(run.staging / format_kvd::kCacheStateFileName,
                                           bundle::cache_state_to_json(run.state));
      !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(run.timings, "write_cache_state", started);
  feed_archive(run, {std::string(format_kvd::kCacheStateFileName)},
               {std::string(kTimingReportFileName)});
  return {};
}

Step write_staged_timing_report(ManagedRun& run) {
  const auto started = Clock::now();
  RawParityTimingReport report{std::string(run.in.session_id), run.in.session.sample_count,
                               run.timings, elapsed_ms(run.total_start)};
  if (auto r = write_raw_parity_timing_json(run.staging, report, run.artifacts); !r)
    return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(run.timings, "write_timing_report", started);
  return {};
}

Step publish(ManagedRun& run) {
  const auto started = Clock::now();
  if (auto sized = bundle::check_staged_size(run.staging, run.in.session.parser_stats.end_offset);
      !sized)
    return std::unexpected(std::move(sized.error()));
  // The archive copies from the staging folder meanwhile: it holds off while the folder moves.
  if (run.in.archive) run.in.archive->moving();
  auto published = bundle::publish_bundle(run.live, run.staging, run.previous, run.ops);
  if (!published) return std::unexpected(std::move(published.error()));
  run.published = std::move(*published);
  if (run.in.archive) run.in.archive->moved(run.published);
  run.publish_ms = bundle::push_stage_timing(run.timings, "publish_bundle", started);
  return {};
}

Step write_final_timing_report(ManagedRun& run) {
  const std::uint64_t total_ms = elapsed_ms(run.total_start);
  RawParityTimingReport report{std::string(run.in.session_id), run.in.session.sample_count,
                               run.timings, total_ms};
  std::vector<std::string> ignored;
  if (auto r = write_raw_parity_timing_json(run.published, report, ignored); !r)
    return std::unexpected(std::move(r.error()));
  base::log::info("tzor_api", "raw_parity timing: session_id=" + std::string(run.in.session_id) +
                                  " total_ms=" + std::to_string(total_ms) +
                                  " publish_ms=" + std::to_string(run.publish_ms) +
                                  " stages=" + json::write(run.timings));
  return {};
}

pipeline::OpenBundleOutput managed_output(ManagedRun& run) {
  pipeline::OpenBundleOutput out;
  out.cache_state = std::move(run.state);
  out.pelxon_open_dir = run.published;
  out.cache_state_path = run.published / format_kvd::kCacheStateFileName;
  out.channel_names = std::move(run.channel_names);
  out.derived_channel_names = std::move(run.derived_names);
  out.artifacts = std::move(run.artifacts);
  out.missing_expected_channel_families = bundle::missing_channel_family_notes(run.in.session);
  out.missing_expected_legacy_artifacts = std::move(run.missing);
  out.tick_file_count = static_cast<std::uint32_t>(run.tick_names.size());
  return out;
}

}  // namespace

pipeline::OpenBundleStageResult write_managed_open_bundle(const ManagedBundleInputs& in,
                                                          const am::ManagedAnalysisSteps& steps,
                                                          FileOps& ops) {
  if (in.session.sample_count == 0) return pipeline::NothingWritten{};
  ManagedRun run(in, steps, ops);
  // 1. What the live bundle carries over, and an empty staging folder.
  if (auto r = prepare_staging(run); !r) return std::unexpected(std::move(r.error()));
  // 2. The channels in their fixed order on the dense grid, and the tick arrays.
  if (auto r = materialize_channels(run); !r) return std::unexpected(std::move(r.error()));
  // 5-6. The channel map and, with it, clock ticks and session times from the tick map; the ECG
  // leads start beside the files (their timing, and the map's, stay in the report's order).
  const auto mapped_at = Clock::now();
  const bool mapped = map_channels(run);
  const auto map_took = Clock::now() - mapped_at;
  std::optional<LeadsBeside> leads;
  if (mapped) {
    session_times(run);
    leads.emplace(run);
  }
  // 3. The tick files, in groups of four.
  if (auto r = write_tick_files(run); !r) return std::unexpected(std::move(r.error()));
  // 4. The channel files, core channels first, then motion.
  if (auto r = write_channel_files(run); !r) return std::unexpected(std::move(r.error()));
  bundle::push_stage_timing(run.timings, "write_channel_bins", Clock::now() - map_took);
  // Nothing is written without Z0, ECG or SCL.
  if (!mapped) return pipeline::NothingWritten{};
  // 7. The eight metadata documents, and the four constant placeholders of step 10, so that the
  // archive is not held back by them until the analyses have run.
  if (auto r = write_metadata(run); !r) return std::unexpected(std::move(r.error()));
  if (auto r = managed::write_constant_placeholders(run.staging, run.artifacts); !r)
    return std::unexpected(std::move(r.error()));
  // 8. The ECG leads, prepared and detected, the support workers started beside them.
  const auto early = feed_archive_early(run);
  SupportWorkers workers(
      am::support::SupportInputs{
          run.tick_map,
          run.channel_map,
          {},
          run.staging,
          run.in.session,
          early ? [&early](const std::vector<std::string>& names) { early->written(names); }
                : std::function<void(const std::vector<std::string>&)>{}},
      steps);
  leads->join();
  // 9. The authoritative lead, the filtered lead files and the support workers' outcomes.
  if (auto r = write_support_artifacts(run, workers); !r)
    return std::unexpected(std::move(r.error()));
  // 10. The managed parity artifacts; the artifact list, sorted.
  if (auto r = write_parity_artifacts(run); !r) return std::unexpected(std::move(r.error()));
  // 11. Validation of the staged bundle.
  if (auto r = validate(run); !r) return std::unexpected(std::move(r.error()));
  // 12. The cache state.
  if (auto r = write_cache_state(run); !r) return std::unexpected(std::move(r.error()));
  // 13. The staged timing report.
  if (auto r = write_staged_timing_report(run); !r) return std::unexpected(std::move(r.error()));
  // 14. Publishing over the live bundle.
  if (auto r = publish(run); !r) return std::unexpected(std::move(r.error()));
  // 15. The final timing report in the published folder.
  if (auto r = write_final_timing_report(run); !r) return std::unexpected(std::move(r.error()));
  return managed_output(run);
}

pipeline::OpenBundleStageResult run_managed_open_bundle_stage(
    std::string_view outer_stage, const json::Value& start_detail,
    const pipeline::OpenBundleStageContext& ctx, const decode::DecodedSession& session,
    const am::ManagedAnalysisSteps& steps) {
  const std::string ready = std::string(outer_stage) + "_ready";
  return pipeline::report_open_bundle_stage(outer_stage, start_detail, ctx.session_paths.root, [&] {
    return write_managed_open_bundle(
        ManagedBundleInputs{ctx.session_paths.root, session, ctx.input.session_data_path,
                            ctx.session_id, ctx.processing_mode, ctx.pipeline_version,
                            ctx.cache_identity, ready, ctx.archive},
        steps);
  });
}

pipeline::ManagedOpenBundleStage managed_open_bundle_stage(am::ManagedAnalysisSteps steps) {
  return [steps = std::move(steps)](std::string_view outer, const json::Value& detail,
                                    const pipeline::OpenBundleStageContext& ctx,
                                    const decode::DecodedSession& session) {
    return run_managed_open_bundle_stage(outer, detail, ctx, session, steps);
  };
}

}  // namespace tzor::api::managed
