/*
 * Turns a session's decoded records into an open bundle folder of tick files, channel files,
 * metadata documents and a cache state, built in a staging folder and then published.
 * write_open_bundle runs the steps in a fixed order over one PlainRun, in which a step leaves what
 * later ones read. The records are walked twice, first for ticks and counts, then for values; the
 * counts of the first walk fix where the threads of the second one write. A WorkerError from a
 * step ends the run, and a recording without samples or without a required channel gives
 * NothingWritten.
 */
#include "tzor/api/bundle/plain_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/event_entries.hpp"
#include "tzor/api/bundle/metadata.hpp"
#include "tzor/api/bundle/publish.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/bundle/validation.hpp"
#include "tzor/api/bundle/writers.hpp"
#include "tzor/api/decode/expected_families.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/progress.hpp"

#include "plain_channels.hpp"
#include "plain_columns.hpp"
#include "plain_sample_file.hpp"
#include "plain_scan.hpp"

namespace tzor::api::bundle {

namespace fs = std::filesystem;
using adapter_core::Sample;
using namespace std::string_view_literals;

namespace {

// A key given twice keeps its last value. The members are copied, since an initializer_list gives
// const access.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v.as_object().insert_or_assign(k, m);
  return v;
}

json::Value texts(const auto& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(std::string_view(s)));
  return a;
}

using Step = std::expected<void, WorkerError>;

// The last group has the index kNoTickFile. Its samples are counted and walked like the others,
// but it has no candidate channels and so no files.
constexpr std::size_t kGroups = kTickFiles.size() + 1;  // one per tick file, then the rest
// One block is 16384 × 4 = 65536 bytes, held per candidate channel in a stretch that has samples
// of the group.
constexpr std::size_t kBlock = 16384;                   // samples per channel a thread holds

// What one plain export carries from step to step.
struct PlainRun {
  PlainRun(const PlainBundleInputs& inputs, FileOps& file_ops) : in(inputs), ops(file_ops) {}
  // Both members are references, so the inputs and the file operations must outlive the run. live
  // and staging are initialised from in, which therefore has to stay declared above them.
  const PlainBundleInputs& in;
  FileOps& ops;
  // Stretch c covers the records from stretch_edge[c] up to but not including stretch_edge[c + 1].
  // Both walks use these edges, which keeps sample_tick_file in step with the records.
  std::array<std::size_t, kStretches + 1> stretch_edge{};
  std::array<StretchScan, kStretches> scans;
  MetadataDocuments docs;
  const json::Value* file_header = nullptr;
  // Pointers into in.records, in record order.
  std::vector<const adapter_core::Marker*> markers;
  std::array<std::vector<std::int32_t>, kTickFiles.size()> tick_lists;
  // Views, not copies: the family texts must stay alive until plain_output has looked them up.
  std::set<std::string_view> families;
  std::size_t sample_count = 0;
  // The two folders share a parent, so publishing can put one in the place of the other by
  // renaming.
  const fs::path live = in.session_folder / "pelxon_open";
  const fs::path staging = in.session_folder / "pelxon_open.staging";
  std::optional<format_kvd::HybridPelxonCacheState> previous;
  std::map<std::string, std::vector<std::int32_t>, std::less<>> ticks;
  // Per tick file every channel it can have, its records and the channel files.
  std::array<std::vector<decode::BundleChannelDescriptor>, kGroups> candidates;
  // Samples per group, summed over the stretches. A group with 0 has no entries in files.
  std::array<std::size_t, kGroups> group_records{};
  std::array<std::vector<SampleFileAt>, kGroups> files;
  std::set<std::string, std::less<>> keys;  // the sample keys seen
  // Shares its indexes with candidates and files: present[g][i], candidates[g][i] and files[g][i]
  // concern the same channel.
  std::array<std::vector<bool>, kGroups> present;
  std::vector<decode::BundleChannelDescriptor> descriptors;
  std::set<std::string_view> added;  // names among the descriptors
  std::vector<std::string> derived_names;
  // The tick file names the descriptors ask for, with or without samples; written_ticks is the
  // part of them that has an entry in ticks.
  std::set<std::string> tick_set;
  std::vector<std::string> artifacts;
  std::vector<std::string> written_ticks;
  std::vector<std::string> channel_names;
  // Expected files that were not found in staging. They are reported in the output, and being
  // listed here does not itself end the run.
  std::vector<std::string> missing;
  BundleValidationCounts counts;
  format_kvd::HybridPelxonCacheState state;
  fs::path published;
};

// One walk over the records for what needs no values: each sample's tick file, the ticks, the
// families, the first and last times, the markers and the file header. The records are cut into
// kStretches stretches of equal length, each walked on its own thread.
void scan_records(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  auto& stretch_edge = run.stretch_edge;
  auto& scans = run.scans;
  auto& docs = run.docs;
  auto& file_header = run.file_header;
  auto& markers = run.markers;
  auto& tick_lists = run.tick_lists;
  auto& families = run.families;
  auto& sample_count = run.sample_count;
  // The remainder is spread over the first stretches, one record each: 10 records give the edges
  // 0, 3, 6, 8 and 10. With fewer than four records the later stretches are empty.
  for (std::size_t c = 0; c <= kStretches; ++c)
    stretch_edge[c] =
        in.records.size() / kStretches * c + std::min(c, in.records.size() % kStretches);
  run_stretches([&](std::size_t c) {
    scan_stretch(
        std::span(in.records).subspan(stretch_edge[c], stretch_edge[c + 1] - stretch_edge[c]),
        scans[c]);
  });
  {
    bool first_seen = false;
    std::array<std::size_t, kTickFiles.size()> tick_total{};
    // Merging in stretch order restores record order. Markers are appended, the first header found
    // stays, start_us comes from the first stretch that has a time, and end_us is overwritten up
    // to the last such stretch.
    for (const StretchScan& scan : scans) {
      sample_count += scan.sample_tick_file.size();
      for (std::size_t t = 0; t < kTickFiles.size(); ++t) tick_total[t] += scan.ticks[t].size();
      for (const auto& f : scan.families) families.insert(f.first);
      markers.insert(markers.end(), scan.markers.begin(), scan.markers.end());
      if (!file_header) file_header = scan.file_header;
      if (scan.first_time && !first_seen) docs.start_us = *scan.first_time;
      if (scan.first_time) first_seen = true;
      if (scan.last_time) docs.end_us = *scan.last_time;
    }
    for (std::size_t t = 0; t < kTickFiles.size(); ++t) {
      // Reserving the total lets the list be allocated once. Swapping with an empty vector gives
      // back a part's memory as soon as it is copied, whereas clear would keep the capacity.
      tick_lists[t].reserve(tick_total[t]);
      for (StretchScan& scan : scans) {
        tick_lists[t].insert(tick_lists[t].end(), scan.ticks[t].begin(), scan.ticks[t].end());
        std::vector<std::int32_t>().swap(scan.ticks[t]);
      }
    }
  }
}

// The previous state is read while the live folder is still in place; publish later needs it to
// tell which live files belong to the bundle.
Step prepare_staging(PlainRun& run) {
  run.previous = format_kvd::read_cache_state(run.live / format_kvd::kCacheStateFileName);
  return bundle::recreate_staging_dir(run.staging);
}

// Ticks per tick file.
void materialize_ticks(PlainRun& run) {
  auto& tick_lists = run.tick_lists;
  auto& families = run.families;
  auto& ticks = run.ticks;
  const auto started = progress_stage_start();
  emit_progress("pelxon_bundle_tick_materialization", "start",
                object({{"sample_streams", texts(families)}}));
  // A tick file without samples gets no entry, so finding a name in ticks later means there is
  // something to write. The lists are moved, so tick_lists must not be read after this.
  for (std::size_t i = 0; i < kTickFiles.size(); ++i)
    if (!tick_lists[i].empty()) ticks.emplace(std::string(kTickFiles[i]), std::move(tick_lists[i]));
  {
    std::vector<std::string_view> names;
    for (const auto& [k, v] : ticks) names.push_back(k);
    emit_progress(
        "pelxon_bundle_tick_materialization", "finish",
        object({{"tick_file_count", json::Value(static_cast<std::uint64_t>(ticks.size()))},
                {"tick_files", texts(names)}}),
        started);
  }
}

// One walk over the records' values fills every channel a tick file can have; the sample keys
// seen on the way then name the channels the bundle has.
void materialize_channels(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& staging = run.staging;
  const auto& stretch_edge = run.stretch_edge;
  auto& scans = run.scans;
  auto& candidates = run.candidates;
  auto& group_records = run.group_records;
  auto& files = run.files;
  auto& keys = run.keys;
  auto& present = run.present;
  auto& descriptors = run.descriptors;
  auto& added = run.added;
  const auto& sample_count = run.sample_count;
  const auto started = progress_stage_start();
  emit_progress("pelxon_bundle_channel_materialization", "start",
                object({{"sample_count", json::Value(static_cast<std::uint64_t>(sample_count))}}));
  // Per tick file every channel it can have. Each reading thread fills a block per channel
  // and writes every full block at its place in the channel's file, so the files grow while
  // the records are read and no channel is held whole. A channel that turns out to be absent
  // has its file removed.
  std::array<std::vector<const decode::BundleChannelDescriptor*>, kGroups> candidate_refs;
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (g < kTickFiles.size()) candidates[g] = candidate_channels(kTickFiles[g]);
    // These pointers lead into candidates, which must keep its elements in place for as long as
    // the columns use them.
    for (const auto& d : candidates[g]) candidate_refs[g].push_back(&d);
    for (std::size_t c = 0; c < kStretches; ++c) group_records[g] += scans[c].count[g];
    // Without samples no files are opened: files[g] stays empty although candidates[g] may have
    // entries. keep_channel_files therefore tests group_records before it indexes files.
    if (group_records[g] == 0) continue;
    files[g] = std::vector<SampleFileAt>(candidates[g].size());
    for (std::size_t i = 0; i < candidates[g].size(); ++i)
      files[g][i].open(staging / (std::string(candidates[g][i].name) + ".bin"));
  }
  std::vector<ChannelColumns> columns;
  columns.reserve(kStretches * kGroups);
  std::array<std::array<std::size_t, kGroups>, kStretches> offsets{};
  std::vector<std::vector<std::int32_t>> blocks(kStretches * kGroups);
  {
    std::array<std::size_t, kGroups> offset{};
    for (std::size_t c = 0; c < kStretches; ++c)
      for (std::size_t g = 0; g < kGroups; ++g) {
        auto& block = blocks[c * kGroups + g];
        // The block holds its channels one after another, kBlock values each, so channel 2 starts
        // at value 32768. The columns are given pointers into it, which a resize before the last
        // drain would break. A stretch without samples of the group needs no room and gets an
        // empty block.
        block.resize(candidates[g].size() * (scans[c].count[g] > 0 ? kBlock : 0));
        std::vector<std::int32_t*> starts;
        for (std::size_t i = 0; i < candidates[g].size(); ++i)
          starts.push_back(block.data() + i * (scans[c].count[g] > 0 ? kBlock : 0));
        columns.emplace_back(candidate_refs[g], starts, offset[g]);
        offsets[c][g] = offset[g];
        // The offset is the number of samples the group has in earlier stretches. With counts of
        // 100, 50, 70 and 30 the stretches write from positions 0, 100, 150 and 220, so their
        // ranges in a channel file do not overlap.
        offset[g] += scans[c].count[g];
      }
  }
  run_stretches([&](std::size_t c) {
    std::array<std::vector<std::size_t>, kGroups> position;
    for (std::size_t g = 0; g < kGroups; ++g)
      position[g].assign(candidates[g].size(), offsets[c][g]);
    // A thread works on its own row of columns, blocks and positions. The files are shared, but
    // each stretch writes to its own range of them, so no lock is taken here.
    ChannelColumns* mine = &columns[c * kGroups];
    auto drain = [&](std::size_t g) {
      mine[g].drain([&](std::size_t i, std::span<std::int32_t> samples) {
        files[g][i].write_at(position[g][i], samples);
        // Advancing by the number of values handed over makes the next drain continue where this
        // one ended.
        position[g][i] += samples.size();
      });
    };
    std::size_t k = 0;
    const std::vector<std::uint8_t>& tick_file_of = scans[c].sample_tick_file;
    for (std::size_t i = stretch_edge[c]; i < stretch_edge[c + 1]; ++i)
      if (const auto* s = std::get_if<Sample>(&in.records[i])) {
        // k counts samples, not records, because the first walk noted an index for samples alone.
        // The records sample, marker, sample read entries 0 and 1.
        const std::uint8_t g = tick_file_of[k++];
        mine[g].add(s->values);
        // A full block has to be emptied before the next add, which would find no room. 40000
        // samples of one group give two drains of 16384 here and leave 7232 for the drain after
        // the loop.
        if (mine[g].since_drain() == kBlock) drain(g);
      }
    for (std::size_t g = 0; g < kGroups; ++g) drain(g);
    // Indexes and blocks are freed when this stretch ends, without waiting for the slowest one.
    // From here on the columns can still give keys, alive and slope, but must not be drained, as
    // their blocks are gone.
    std::vector<std::uint8_t>().swap(scans[c].sample_tick_file);
    for (std::size_t g = 0; g < kGroups; ++g)
      std::vector<std::int32_t>().swap(blocks[c * kGroups + g]);
  });
  blocks.clear();
  // The keys are stored as owned strings because the columns are cleared before the keys are used.
  // The set joins the stretches, drops duplicates and sorts.
  for (const auto& c : columns) c.for_each_key([&](std::string_view k) { keys.emplace(k); });
  // A channel is present when every stretch could feed it.
  for (std::size_t g = 0; g < kGroups; ++g) {
    // Starts as true for a group with samples. One stretch whose column is not alive is enough to
    // turn it false, even if the other stretches wrote their parts.
    present[g].assign(candidates[g].size(), group_records[g] > 0);
    for (std::size_t i = 0; i < candidates[g].size(); ++i) {
      std::vector<SlopeEdges> stretches;
      for (std::size_t c = 0; c < kStretches; ++c) {
        const ChannelColumns& col = columns[c * kGroups + g];
        if (!col.alive(i)) present[g][i] = false;
        stretches.push_back(col.slope(i));
      }
      // close_derivative gets the slope edges of the stretches in order together with the group's
      // sample count, and writes single values at their places in the file. It needs the results
      // of the joined threads and must run before keep_channel_files finishes the file.
      if (present[g][i] && candidates[g][i].derivation == decode::ChannelDerivation::Derivative)
        close_derivative(
            [&](std::size_t at, std::int32_t v) {
              files[g][i].write_at(at, std::span<std::int32_t>(&v, 1));
            },
            stretches, group_records[g]);
    }
  }
  columns.clear();

  // Descriptors from the sample keys in byte order; the first key per channel wins.
  for (std::string_view k : keys)
    if (auto d = plain_channel_for_key(k); d && added.insert(d->name).second)
      descriptors.push_back(*d);
  {
    std::set<std::string_view> tfs;
    for (const auto& d : descriptors) tfs.insert(d.tick_file);
    emit_progress(
        "pelxon_bundle_channel_materialization", "finish",
        object({{"channel_spec_count", json::Value(static_cast<std::uint64_t>(descriptors.size()))},
                {"tick_files", texts(tfs)}}),
        started);
  }
}

// The derived channels whose sources are present.
void derive_channels(PlainRun& run) {
  auto& added = run.added;
  auto& derived_names = run.derived_names;
  auto& descriptors = run.descriptors;
  // Entering the name in added as well lets a later condition see a channel that was derived
  // earlier.
  auto derive = [&](bool when, const decode::BundleChannelDescriptor& d) {
    if (!when) return;
    added.insert(d.name);
    derived_names.emplace_back(d.name);
    descriptors.push_back(d);
  };
  const auto derived = derived_channels();
  // The indexes depend on the order in which derived_channels() lists its entries, so both must
  // change together. The conditions look at names among the descriptors, not at files; whether a
  // derived channel has a file to keep is settled in keep_channel_files.
  derive(added.contains("ECG") && added.contains("V2ecg"), derived[0]);
  derive(added.contains("Z0"), derived[1]);
  derive(added.contains("DZ"), derived[2]);
  derive(added.contains("MXR") && added.contains("MYR") && added.contains("MZR"), derived[3]);
}

Step write_tick_files(PlainRun& run) {
  const auto& descriptors = run.descriptors;
  const auto& ticks = run.ticks;
  const auto& staging = run.staging;
  auto& tick_set = run.tick_set;
  auto& artifacts = run.artifacts;
  auto& written_ticks = run.written_ticks;
  for (const auto& d : descriptors) tick_set.emplace(d.tick_file);
  // Only the tick names whose files exist are expected and validated; a stray name without
  // samples (a motion key on no motion record) must not lose the bundle.
  for (const std::string& t : tick_set)
    if (ticks.contains(t)) written_ticks.push_back(t);
  // The names are handed over in groups, the last of which may be shorter, hence the min. An error
  // ends the loop, so later groups are not started and no tick file is listed in artifacts.
  for (std::size_t at = 0; at < written_ticks.size(); at += kWriterGroupSize) {
    const auto group = std::span<const std::string>(written_ticks)
                           .subspan(at, std::min(kWriterGroupSize, written_ticks.size() - at));
    if (auto r = tick_writer_threads(ticks, group, staging); !r)
      return std::unexpected(std::move(r.error()));
  }
  for (const std::string& t : written_ticks) artifacts.push_back(t + ".bin");
  return {};
}

// Keeps the channel files of the descriptors; true when one of them is ECG, Z0 or SCL.
std::expected<bool, WorkerError> keep_channel_files(PlainRun& run) {
  const auto& descriptors = run.descriptors;
  const auto& candidates = run.candidates;
  const auto& group_records = run.group_records;
  const auto& present = run.present;
  auto& files = run.files;
  auto& docs = run.docs;
  auto& channel_names = run.channel_names;
  auto& artifacts = run.artifacts;
  // The channel files in descriptor order; every other file the reading threads opened goes.
  std::vector<const decode::BundleChannelDescriptor*> written;
  std::vector<SampleFileAt*> written_files;
  for (const auto& d : descriptors) {
    const std::size_t g = tick_file_index_of(d.tick_file);
    // files[g] is empty for a group without samples, and an unknown tick file gives kNoTickFile,
    // so this test protects the indexing below.
    if (g == kNoTickFile || !group_records[g]) continue;
    const auto& names = candidates[g];
    const auto at =
        std::find_if(names.begin(), names.end(), [&](const auto& c) { return c.name == d.name; });
    if (at == names.end()) continue;
    const auto i = static_cast<std::size_t>(at - names.begin());
    // kept() is true when an earlier descriptor has already claimed the file; skipping it here
    // lists the channel once.
    if (!present[g][i] || files[g][i].kept()) continue;
    files[g][i].keep();
    // These pointers lead into descriptors and files, neither of which changes size before the
    // function returns.
    written.push_back(&d);
    written_files.push_back(&files[g][i]);
  }
  // The keep calls must come before this loop, since finish treats kept files and the rest
  // differently. The results of the kept files are read once the loop is through.
  for (auto& group : files)
    for (SampleFileAt& f : group)
      if (auto r = f.finish(); !r) return std::unexpected(std::move(r.error()));
  for (const SampleFileAt* f : written_files)
    if (auto r = f->result(); !r) return std::unexpected(std::move(r.error()));
  bool compatible = false;
  for (const decode::BundleChannelDescriptor* d : written) {
    // Looks at written channels, so a descriptor named ECG whose file was not kept does not count.
    if (d->name == "ECG" || d->name == "Z0" || d->name == "SCL") compatible = true;
    docs.channels.push_back(channel_entry(*d));
    channel_names.emplace_back(d->name);
    artifacts.push_back(std::string(d->name) + ".bin");
  }
  return compatible;
}

// First and last ticks, the header and events, and the eight metadata documents.
Step write_metadata(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& ticks = run.ticks;
  const auto& staging = run.staging;
  const auto& markers = run.markers;
  const auto* file_header = run.file_header;
  auto& docs = run.docs;
  auto& artifacts = run.artifacts;
  bool any_list = false;
  for (const auto& [name, list] : ticks) {
    if (list.empty()) continue;
    // Takes the two ends of a list without searching it, which relies on ticks rising in record
    // order. Lists running from 5 to 90 and from 3 to 80 give first 3 and last 90. any_list lets
    // the first list set both values, whatever the documents held before.
    if (!any_list || list.front() < docs.first_tick) docs.first_tick = list.front();
    if (!any_list || list.back() > docs.last_tick) docs.last_tick = list.back();
    any_list = true;
  }
  if (!any_list) docs.last_tick = docs.first_tick;
  // The header takes the number of channels, so keep_channel_files must have filled docs.channels
  // by now.
  docs.header =
      build_header_document(file_header, in.session_path, docs.channels.size(), docs.start_us);
  docs.events = bundle::build_events_json_from_markers(markers, docs.start_us);
  if (auto r = write_metadata_documents(staging, docs); !r) return std::unexpected(r.error());
  for (std::string_view n : kMetadataDocumentNames) artifacts.emplace_back(n);
  // unique removes neighbouring duplicates only, so the list has to be sorted first.
  std::sort(artifacts.begin(), artifacts.end());
  artifacts.erase(std::unique(artifacts.begin(), artifacts.end()), artifacts.end());
  return {};
}

Step validate(PlainRun& run) {
  const auto& staging = run.staging;
  const auto& channel_names = run.channel_names;
  const auto& written_ticks = run.written_ticks;
  auto& missing = run.missing;
  FileOps& ops = run.ops;
  // Runs before validate_bundle, so the missing names are collected whatever validation then
  // decides.
  for (std::string& n : expected_bundle_artifacts(channel_names, written_ticks, false))
    if (!ops.exists(staging / n)) missing.push_back(std::move(n));
  auto validated = validate_bundle(staging, channel_names, written_ticks, false);
  if (!validated) return std::unexpected(std::move(validated.error()));
  run.counts = *validated;
  return {};
}

Step write_cache_state(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& staging = run.staging;
  const auto& previous = run.previous;
  const auto& channel_names = run.channel_names;
  const auto& derived_names = run.derived_names;
  const auto& artifacts = run.artifacts;
  CacheStateInputs cache = cache_state_identity(in);
  cache.previous = previous;
  cache.channel_names = channel_names;
  cache.derived_channel_names = derived_names;
  cache.owned_files = artifacts;
  // The counts come from validate, which must therefore have run before this step.
  cache.counts = run.counts;
  run.state = build_managed_cache_state(cache);
  if (auto r = write_document_file(staging / format_kvd::kCacheStateFileName,
                                   cache_state_to_json(run.state));
      !r)
    return std::unexpected(std::move(r.error()));
  return {};
}

// The returned path can be a fallback beside live, so the output builds its paths from
// run.published and not from run.live.
Step publish(PlainRun& run) {
  auto published = publish_bundle(run.live, run.staging, run.previous, run.ops);
  if (!published) return std::unexpected(std::move(published.error()));
  run.published = std::move(*published);
  return {};
}

// Moves the state and the lists out of run, so nothing may use them afterwards. tick_file_count is
// the size of tick_set and so includes names for which no tick file was written.
pipeline::OpenBundleOutput plain_output(PlainRun& run) {
  auto& channel_names = run.channel_names;
  auto& derived_names = run.derived_names;
  auto& artifacts = run.artifacts;
  auto& missing = run.missing;
  const auto& families = run.families;
  const auto& keys = run.keys;
  const auto& tick_set = run.tick_set;
  pipeline::OpenBundleOutput out;
  out.cache_state = std::move(run.state);
  out.pelxon_open_dir = run.published;
  out.cache_state_path = run.published / format_kvd::kCacheStateFileName;
  out.channel_names = std::move(channel_names);
  out.derived_channel_names = std::move(derived_names);
  out.artifacts = std::move(artifacts);
  out.missing_expected_channel_families = decode::missing_expected_channel_families(
      [&](std::string_view f) { return families.contains(f); },
      [&](std::string_view k) { return keys.contains(k); });
  out.missing_expected_legacy_artifacts = std::move(missing);
  out.tick_file_count = static_cast<std::uint32_t>(tick_set.size());
  return out;
}

}  // namespace

pipeline::OpenBundleStageResult write_open_bundle(const PlainBundleInputs& in, FileOps& ops) {
  PlainRun run(in, ops);
  // 1. The records' ticks, families, times, markers and header; nothing without samples.
  scan_records(run);
  // Staging is first touched in the next step, so a recording without samples leaves both folders
  // as they were.
  if (run.sample_count == 0) return pipeline::NothingWritten{};
  // 2. What the live bundle carries over, and an empty staging folder.
  if (auto r = prepare_staging(run); !r) return std::unexpected(std::move(r.error()));
  // 3. Ticks per tick file.
  materialize_ticks(run);
  // 4. The channels' values straight into their files, and the channels the keys name.
  materialize_channels(run);
  // 5. The derived channels.
  derive_channels(run);
  // 6. The tick files that have samples.
  if (auto r = write_tick_files(run); !r) return std::unexpected(std::move(r.error()));
  // 7. The channel files kept; nothing is published without ECG, Z0 or SCL.
  auto compatible = keep_channel_files(run);
  if (!compatible) return std::unexpected(std::move(compatible.error()));
  // Files have been staged by now, but the live folder has only been read.
  if (!*compatible) return pipeline::NothingWritten{};
  // 8. The metadata documents.
  if (auto r = write_metadata(run); !r) return std::unexpected(std::move(r.error()));
  // 9. Validation of the staged bundle.
  if (auto r = validate(run); !r) return std::unexpected(std::move(r.error()));
  // 10. The cache state.
  if (auto r = write_cache_state(run); !r) return std::unexpected(std::move(r.error()));
  // 11. Publishing over the live bundle.
  if (auto r = publish(run); !r) return std::unexpected(std::move(r.error()));
  return plain_output(run);
}

pipeline::OpenBundleStageResult run_open_bundle_stage(std::string_view outer_stage,
                                                      const json::Value& start_detail,
                                                      const pipeline::OpenBundleStageContext& ctx,
                                                      const decode::DecodedEventSession& decoded) {
  // An outer_stage of "x" gives "x_ready". The lambda captures this local by reference and so has
  // to run before the function returns.
  const std::string ready = std::string(outer_stage) + "_ready";
  return pipeline::report_open_bundle_stage(outer_stage, start_detail, ctx.session_paths.root, [&] {
    // The temporary inputs live until write_open_bundle has returned, which is long enough for the
    // reference PlainRun keeps.
    return write_open_bundle(PlainBundleInputs{
        ctx.session_paths.root, decoded.events, ctx.input.session_data_path, ctx.session_id,
        ctx.processing_mode, ctx.pipeline_version, ctx.cache_identity, ready});
  });
}

}  // namespace tzor::api::bundle
