/*
 * Turns one session's raw files into a summary, an open bundle, a manifest and an archive, or
 * answers from the cache. run_hybrid_preprocess prepares the request, locks the session folder and
 * calls run_preprocess, which on a miss picks one of two roads. Both decode, stage the summary,
 * collect digests in MissFacts and call a bundle stage from the state. They meet in bundle_answer,
 * which publishes the summary before finish_miss writes the manifest. The streaming road can hand
 * over to the single-file road, which then starts from the beginning.
 */
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/pipeline/hashing.hpp"
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/pipeline/result_cache.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/api/run_log.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;
using format_kvd::HybridPreprocessResult;
using format_kvd::HybridProcessingMode;
using format_kvd::HybridSessionManifest;

namespace {

json::Value error_detail(const WorkerError& e) {
  return json::Value::object({{"error", json::Value(error_to_string(e))}});
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(s));
  return a;
}

std::vector<fs::path> as_paths(const std::vector<std::string>& list) {
  return {list.begin(), list.end()};
}

std::optional<fs::path> optional_path(const std::optional<std::string>& p) {
  if (!p) return std::nullopt;
  return fs::path(*p);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto d = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The framer's counters appear under the summary's own keys: invalid goes out as "parse_errors"
// and skipped_bytes as "resync_steps".
json::Value summary_value(const std::string& session_id, const decode::ValidationReport& validation,
                          const decode::FramerStats& stats,
                          const std::vector<std::string>& warnings) {
  json::Value parser = json::Value::object({{"packets_ok", json::Value(stats.packets)},
                                            {"crc_errors", json::Value(stats.crc_errors)},
                                            {"parse_errors", json::Value(stats.invalid)},
                                            {"resync_steps", json::Value(stats.skipped_bytes)},
                                            {"bytes_consumed", json::Value(stats.end_offset)}});
  return json::Value::object({{"parser_stats", std::move(parser)},
                              {"qc_report", validation.to_value()},
                              {"session_id", json::Value(session_id)},
                              {"source", json::Value("hybrid_preprocess")},
                              {"warnings", texts(warnings)}});
}

// A digest stage with its start line: "source_hash" over the sources, or "sidecar_hash".
std::expected<std::string, WorkerError> hash_stage(std::string_view stage,
                                                   const json::Value& start_detail,
                                                   const std::vector<fs::path>& files) {
  const auto started = progress_stage_start();
  emit_progress(stage, "start", start_detail);
  auto digest = sha256_files_hex(files);
  if (!digest) {
    emit_progress(stage, "fail", error_detail(digest.error()), started);
    return digest;
  }
  emit_progress(stage, "finish", json::Value::object({{"sha256", json::Value(*digest)}}), started);
  return digest;
}

// What a miss learns on its way to the manifest. The road fills in the digests and the decode
// stages, and finish_miss adds the bundle stages. The digests must be set before stage_context is
// called, which builds the cache identity from them.
struct MissFacts {
  std::string source_digest;
  std::optional<std::string> sidecar_digest;
  std::vector<std::string> completed_stages;
  std::vector<format_kvd::ProvenanceRecord> provenance;
};

std::string decode_detail(std::uint64_t samples, std::uint64_t markers, std::size_t qc) {
  return "samples=" + std::to_string(samples) + " markers=" + std::to_string(markers) +
         " qc=" + std::to_string(qc);
}

// Source digest "aa" with sidecar digest "bb" gives "aa:bb", and without a sidecar just "aa".
// Adding, removing or changing a sidecar therefore changes the identity even when the sources stay
// the same.
std::string cache_identity(const MissFacts& f) {
  return f.sidecar_digest ? f.source_digest + ":" + *f.sidecar_digest : f.source_digest;
}

// The values are passed by position. Version, identity and outer stage are three strings in a row,
// so swapping two of them would still compile.
OpenBundleStageContext stage_context(const PreprocessRequest& r, const MissFacts& f,
                                     std::string_view outer) {
  return OpenBundleStageContext{r.session_paths,
                                r.input,
                                r.session_id,
                                r.processing_mode,
                                std::string(format_kvd::kPipelineVersion),
                                cache_identity(f),
                                std::string(outer),
                                r.archive};
}

json::Value outer_start_detail(const PreprocessRequest& r) {
  return json::Value::object(
      {{"processing_mode", format_kvd::processing_mode_to_value(r.processing_mode)},
       {"session_id", json::Value(r.session_id)}});
}

// After the bundle stage gave an outcome: the manifest and result of the miss, then the
// "manifest_write" stage.
std::expected<HybridPreprocessResult, WorkerError> finish_miss(
    const PreprocessRequest& r, const std::optional<HybridSessionManifest>& stored, MissFacts f,
    std::string_view outer, const OpenBundleOutput& out,
    std::chrono::steady_clock::time_point bundle_started) {
  // The outer stage is listed before the inner one, after the "decode" and "qc" that the road has
  // already entered.
  f.completed_stages.push_back(std::string(outer));
  f.completed_stages.push_back("pelxon_open_bundle");
  const std::string open_dir = path_display_string(out.pelxon_open_dir);
  f.provenance.push_back({std::string(outer), "completed", now_unix_s(), open_dir});
  // Measured from just before the bundle stage, so decoding and hashing are not included, while
  // moving the summary into place is.
  const std::uint64_t raw_ms = elapsed_ms(bundle_started);
  std::optional<std::uint64_t> legacy_ms;
  if (r.legacy_or_full) legacy_ms = elapsed_ms(bundle_started);

  const std::string manifest_text = path_display_string(r.manifest_path);
  const std::string summary_text = path_display_string(r.session_paths.summary_json);
  const std::string state_text = path_display_string(out.cache_state_path);
  // Counts above 4294967295 stay at that value instead of wrapping round to a small number.
  const auto count = [](std::size_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
  };

  HybridSessionManifest m;
  m.session_id = r.session_id;
  m.source_raw_path = r.source_stat.path;
  m.resolved_source_paths = r.source_paths;
  m.merge_used = r.merge_used;
  m.source_raw_size_bytes = r.source_stat.size;
  m.source_raw_modified_unix_s = r.source_stat.modified;
  m.source_raw_sha256 = f.source_digest;
  m.sidecar_path = r.sidecar_path;
  if (r.sidecar_stat) {
    m.sidecar_size_bytes = r.sidecar_stat->size;
    m.sidecar_modified_unix_s = r.sidecar_stat->modified;
  }
  m.sidecar_sha256 = f.sidecar_digest;
  m.pipeline_version = std::string(format_kvd::kPipelineVersion);
  m.processing_mode = r.processing_mode;
  m.completed_stages = f.completed_stages;
  m.pelxon_open_ready = cache_state_is_ready(out.cache_state);
  m.canonical_store_ready = false;
  m.feature_profiles = r.feature_profiles;
  // The archive is not among these artifacts, because the export that finishes it runs only after
  // this manifest has been written.
  m.artifacts = {{"hybrid_manifest.json", manifest_text},
                 {"summary.json", summary_text},
                 {"pelxon_open_dir", open_dir},
                 {"tzor_hybrid_cache_state.json", state_text}};
  m.qc_summary_path = summary_text;
  m.pelxon_open_dir = open_dir;
  m.pelxon_cache_state_path = state_text;
  m.pelxon_cache_state = out.cache_state;
  m.generated_pelxon_channels = out.channel_names;
  m.generated_derived_channels = out.derived_channel_names;
  m.generated_legacy_artifacts = out.artifacts;
  m.missing_expected_channel_families = out.missing_expected_channel_families;
  m.missing_expected_legacy_artifacts = out.missing_expected_legacy_artifacts;
  m.pelxon_bundle_channel_count = count(out.channel_names.size());
  m.pelxon_bundle_tick_file_count = out.tick_file_count;
  m.legacy_artifact_count = count(out.artifacts.size());
  m.raw_parity_elapsed_ms = raw_ms;
  m.legacy_parity_elapsed_ms = legacy_ms;
  m.cache_status = r.force ? "forced_refresh" : "miss";
  const std::uint64_t now = now_unix_s();
  // A rerun over a stored manifest keeps the first creation time and renews only the update time.
  // Without a stored manifest both are the same reading of the clock.
  m.created_at_unix_s = stored ? stored->created_at_unix_s : now;
  m.updated_at_unix_s = now;
  m.provenance = f.provenance;
  // Has to follow the artifact paths, since it works from the manifest as filled so far. The
  // summary is already in its final place by then.
  m.artifact_size_bytes = recorded_artifact_sizes(m);

  // The result a later cache hit reads back from this manifest, but for how it was served.
  HybridPreprocessResult res = result_from_manifest(m, r.manifest_path);
  res.cache_status = m.cache_status;

  const json::Value detail = json::Value::object(
      {{"manifest_path", json::Value(manifest_text)}, {"session_id", json::Value(m.session_id)}});
  // The manifest is written last, after bundle and summary are in place. If this write fails the
  // caller gets the error and not the result built above.
  if (auto w = write_session_manifest(detail, r.manifest_path, m, r.session_paths.audit_log); !w)
    return std::unexpected(std::move(w.error()));
  return res;
}

// The run's summary goes with its bundle: written beside its place first and moved there once
// the bundle is published, so a failed rerun leaves the published bundle's summary as it was.
// A run that publishes no bundle leaves its summary only where no run has left one yet.
class StagedSummary {
 public:
  explicit StagedSummary(fs::path place) : place_(std::move(place)), staged_(place_) {
    // Appended to the file name, so "summary.json" is staged as "summary.json.staging" in the same
    // folder, and publishing is a rename within that folder.
    staged_ += ".staging";
  }
  // A copy would make two objects answer for one staged file, and both destructors would try to
  // move or remove it.
  StagedSummary(const StagedSummary&) = delete;
  StagedSummary& operator=(const StagedSummary&) = delete;
  ~StagedSummary() {
    if (!written_) return;
    struct ::stat st {};
    // lstat also sees a link whose target is gone, so anything bearing the name counts as a
    // summary already left there. Failures are ignored, as a destructor has no way to report them.
    if (::lstat(place_.c_str(), &st) == 0)
      (void)system_file_ops().remove_file(staged_);
    else
      (void)system_file_ops().rename(staged_, place_);
  }

  std::expected<void, WorkerError> write(const json::Value& summary) {
    if (auto w = write_json_value(staged_, summary); !w) return w;
    // Set only after a complete write, so after a failed one the destructor leaves the files
    // alone.
    written_ = true;
    return {};
  }
  std::expected<void, WorkerError> publish() {
    // Cleared before the rename because publish settles the staged file itself in both outcomes,
    // by moving it or by removing it. The destructor must not do so a second time.
    written_ = false;
    if (auto ec = system_file_ops().rename(staged_, place_)) {
      (void)system_file_ops().remove_file(staged_);
      return std::unexpected(WorkerError::os(ctx::writing(place_), ec));
    }
    return {};
  }

 private:
  // The order of these two matters: members are initialised as declared, and staged_ is copied
  // from place_.
  fs::path place_, staged_;
  bool written_ = false;
};

// Settles the three answers of a bundle stage. An error is passed on, NothingWritten becomes the
// refusal text given by the road, and only a written bundle goes on to the manifest. In the first
// two cases the summary stays unpublished and its destructor decides what happens to it.
std::expected<HybridPreprocessResult, WorkerError> bundle_answer(
    const PreprocessRequest& r, const std::optional<HybridSessionManifest>& stored, MissFacts facts,
    std::string_view outer, OpenBundleStageResult answer, std::string_view refusal,
    std::chrono::steady_clock::time_point started, StagedSummary& summary) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (std::holds_alternative<NothingWritten>(*answer))
    return std::unexpected(WorkerError::plain(std::string(refusal)));
  // Must come before finish_miss, which records the summary's path and the artifact sizes in the
  // manifest.
  if (auto p = summary.publish(); !p) return std::unexpected(std::move(p.error()));
  return finish_miss(r, stored, std::move(facts), outer, std::get<OpenBundleOutput>(*answer),
                     started);
}

std::expected<void, WorkerError> write_summary(StagedSummary& staged, const PreprocessRequest& r,
                                               const decode::ValidationReport& validation,
                                               const decode::FramerStats& stats,
                                               const std::vector<std::string>& warnings) {
  return staged.write(summary_value(r.session_id, validation, stats, warnings));
}

// Decodes the sources in one go, then reads them a second time for their digest. It serves the
// research and full modes as well as sessions that the streaming road hands over.
std::expected<HybridPreprocessResult, WorkerError> single_file_road(
    const PipelineState& state, const PreprocessRequest& r,
    const std::optional<HybridSessionManifest>& stored) {
  const auto& in = r.input;
  // Every part of a merged session, as one stream, so that the bundle and summary cover what
  // the digest and the manifest cover.
  // The research and full modes end at the summary, which needs the records' report and counts
  // alone: their records are checked as they are decoded and not kept.
  const decode::RecordUse use =
      r.research_or_full ? decode::RecordUse::check_only : decode::RecordUse::keep;
  auto decoded =
      r.source_paths.size() == 1
          ? decode::decode_session_file(r.source_paths.front(), optional_path(r.sidecar_path),
                                        in.device_family_hint, use)
          : decode::decode_session_files(as_paths(r.source_paths), in.session_data_path,
                                         optional_path(r.sidecar_path), in.device_family_hint, use);
  if (!decoded) return std::unexpected(decode::from_decode_error(decoded.error()));
  // However the road ends, the record list goes back to this thread for its next session.
  struct RecycleEvents {
    // The guard is declared after decoded and so is destroyed before it, while the event list
    // still exists. It moves the list out, so nothing destroyed later may rely on the events.
    decode::DecodedEventSession& s;
    ~RecycleEvents() { decode::recycle_event_list(std::move(s.events)); }
  } recycle{*decoded};
  const decode::DecodedEventSession& s = *decoded;
  StagedSummary summary(r.session_paths.summary_json);
  if (auto w = write_summary(summary, r, s.validation, s.parser_stats, s.warnings); !w)
    return std::unexpected(std::move(w.error()));
  // These modes end with an error even when decoding went well. The staged summary is their only
  // output, and its destructor puts it in place if no summary is there yet.
  if (r.research_or_full)
    return std::unexpected(WorkerError::plain(std::string(kFullWorkerRefusal)));

  MissFacts f;
  f.completed_stages = {"decode", "qc"};
  std::uint64_t samples = 0, markers = 0;
  // An event that is neither a sample nor a marker is not counted. Five samples, two markers and
  // no QC events are recorded as "samples=5 markers=2 qc=0".
  for (const auto& e : s.events) {
    if (std::holds_alternative<adapter_core::Sample>(e)) ++samples;
    if (std::holds_alternative<adapter_core::Marker>(e)) ++markers;
  }
  f.provenance.push_back(
      {"decode", "completed", now_unix_s(), decode_detail(samples, markers, s.qc_events.size())});
  auto source = hash_stage(
      "source_hash", json::Value::object({{"session_path", json::Value(in.session_data_path)}}),
      as_paths(r.source_paths));
  if (!source) return std::unexpected(std::move(source.error()));
  f.source_digest = *source;
  if (r.sidecar_path) {
    auto side = run_sidecar_hash_stage(
        json::Value::object({{"sidecar_path", json::Value(*r.sidecar_path)}}), *r.sidecar_path);
    if (!side) return std::unexpected(std::move(side.error()));
    f.sidecar_digest = *side;
  }
  // Taken after the hashing, so the time recorded for the bundle does not include reading the
  // sources.
  const auto started = std::chrono::steady_clock::now();
  const std::string_view outer = r.legacy_or_full ? "legacy_parity" : "raw_parity";
  auto answer =
      state.open_bundle_stages.plain(outer, outer_start_detail(r), stage_context(r, f, outer), s);
  return bundle_answer(r, stored, std::move(f), outer, std::move(answer), kNoPlainChannelsRefusal,
                       started, summary);
}

// Gets the source digest from the decoder instead of reading the files again. The sidecar is
// hashed first, so a sidecar that cannot be read ends the run before any decoding.
std::expected<HybridPreprocessResult, WorkerError> streaming_road(
    const PipelineState& state, const PreprocessRequest& r,
    const std::optional<HybridSessionManifest>& stored) {
  const auto& in = r.input;
  std::optional<std::string> sidecar_digest;
  if (r.sidecar_path) {
    auto side = run_sidecar_hash_stage(
        json::Value::object({{"sidecar_path", json::Value(*r.sidecar_path)}}), *r.sidecar_path);
    if (!side) return std::unexpected(std::move(side.error()));
    sidecar_digest = *side;
  }
  auto decoded = decode::decode_session_sources(
      r.session_id, as_paths(r.source_paths), in.session_data_path, optional_path(r.sidecar_path),
      in.device_family_hint, r.processing_mode != HybridProcessingMode::open_ready);
  if (!decoded) return std::unexpected(decode::from_decode_error(decoded.error()));
  // Nothing gathered so far is passed on. The other road decodes again and hashes the sidecar
  // again, so the "sidecar_hash" lines can appear twice in one run. No summary has been staged
  // yet, so the two roads do not compete for its file.
  if (std::holds_alternative<decode::FallBack>(*decoded)) return single_file_road(state, r, stored);
  const decode::DecodedSession& s = std::get<decode::DecodedSession>(*decoded);
  // The digest came out of the decoding, so no separate hashing was timed here and the line
  // carries no start time.
  emit_progress("source_hash", "finish",
                json::Value::object({{"sha256", json::Value(s.source_sha256)}}));
  StagedSummary summary(r.session_paths.summary_json);
  if (auto w = write_summary(summary, r, s.validation, s.parser_stats, s.warnings); !w)
    return std::unexpected(std::move(w.error()));
  MissFacts f;
  f.source_digest = s.source_sha256;
  f.sidecar_digest = sidecar_digest;
  f.completed_stages = {"decode", "qc"};
  f.provenance.push_back({"decode", "completed", now_unix_s(),
                          decode_detail(s.sample_count, s.marker_count, s.qc_events.size())});
  const auto started = std::chrono::steady_clock::now();
  const std::string_view outer = r.legacy_or_full ? "legacy_parity" : "raw_parity";
  auto answer =
      state.open_bundle_stages.managed(outer, outer_start_detail(r), stage_context(r, f, outer), s);
  return bundle_answer(r, stored, std::move(f), outer, std::move(answer), kNoCoreChannelsRefusal,
                       started, summary);
}

}  // namespace

// Keeps the first appearance of each name in the given order: " ecg", "", "ecg", "qc" becomes
// "ecg", "qc". The comparison is case-sensitive.
std::vector<std::string> clean_feature_profiles(const std::vector<std::string>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) {
    const std::string t(base::trim(p));
    if (t.empty()) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(t);
  }
  return out;
}

// Resolves all that the roads need to know: folders, source facts, sidecar and the flags derived
// from the mode. It already touches the disk, so a missing source or sidecar fails here, before
// the session lock is taken and before the run's start line.
std::expected<PreprocessRequest, WorkerError> prepare_preprocess_request(
    const PipelineState& state, format_kvd::HybridPreprocessInput input) {
  PreprocessRequest r;
  r.session_id = session_id_from_path(input.session_data_path);
  // An output directory of blanks counts as none and the state's store root is used. Trimming
  // serves only this test; a directory with text in it is used exactly as given.
  const bool has_text = !base::trim(input.output_dir).empty();
  const fs::path output_root = has_text ? fs::path(input.output_dir) : state.store_root;
  auto root = ensure_store_root(output_root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto paths = session_paths(*root, r.session_id);
  if (!paths) return std::unexpected(std::move(paths.error()));
  r.session_paths = std::move(*paths);
  r.manifest_path = manifest_path_of(r.session_paths.root);
  r.feature_profiles = clean_feature_profiles(input.feature_profiles);
  r.source_paths = input.resolved_source_paths.empty()
                       ? std::vector<std::string>{input.session_data_path}
                       : input.resolved_source_paths;
  // Path, size and time describe the session as a whole: the path is the one asked for, the size
  // is the sum of the parts and the time is that of the newest part.
  r.source_stat.path = input.session_data_path;
  for (const auto& p : r.source_paths) {
    auto st = pipeline::read_file_stat(p);
    if (!st) return std::unexpected(std::move(st.error()));
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The sum stops at the largest 64-bit value instead of wrapping. With 5 left to the limit and
    // a part of 10 bytes, 10 > 5 holds and the limit is taken.
    r.source_stat.size = st->size > max - r.source_stat.size ? max : r.source_stat.size + st->size;
    r.source_stat.modified = std::max(r.source_stat.modified, st->modified);
  }
  if (input.session_sidecar_json) {
    auto st = pipeline::read_file_stat(*input.session_sidecar_json);
    if (!st) return std::unexpected(std::move(st.error()));
    // Keeps the path as the caller wrote it in place of the display form that read_file_stat
    // returns.
    st->path = *input.session_sidecar_json;
    r.sidecar_stat = *st;
    r.sidecar_path = input.session_sidecar_json;
  }
  using M = HybridProcessingMode;
  const M mode = input.processing_mode;
  r.force = input.force;
  r.emit_pelxon_open_bundle = input.emit_pelxon_open_bundle;
  r.processing_mode = mode;
  r.merge_used = input.merge_used;
  // The modes overlap: full sets both flags below, legacy_parity only the legacy one,
  // research_bundle only the research one and open_ready neither. The bundle counts as needed in
  // every mode but research_bundle, which needs it only on request.
  r.open_bundle_needed = input.emit_pelxon_open_bundle || mode != M::research_bundle;
  r.research_or_full = mode == M::research_bundle || mode == M::full;
  r.legacy_or_full = mode == M::legacy_parity || mode == M::full;
  // Must stay last, since the lines above still read from input.
  r.input = std::move(input);
  return r;
}

std::expected<HybridPreprocessResult, WorkerError> run_preprocess(const PipelineState& state,
                                                                  const PreprocessRequest& r) {
  auto cached = cache_lookup(r);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (auto* hit = std::get_if<HybridPreprocessResult>(&*cached)) return std::move(*hit);
  // A reference into cached, which lives until the road has returned. It holds the earlier
  // manifest, if there is one, from which the creation time is kept.
  const auto& stored = std::get<CacheMiss>(*cached).stored;
  if (r.open_bundle_needed && !r.research_or_full) return streaming_road(state, r, stored);
  return single_file_road(state, r, stored);
}

std::expected<HybridPreprocessResult, WorkerError> run_hybrid_preprocess(
    const PipelineState& state, format_kvd::HybridPreprocessInput input) {
  const bool has_text = !base::trim(input.output_dir).empty();
  // Taken before input is moved into the request on the next line.
  const std::string output_text =
      has_text ? input.output_dir : path_display_string(state.store_root);
  auto request = prepare_preprocess_request(state, std::move(input));
  if (!request) return std::unexpected(std::move(request.error()));
  // The archive is written while the bundle is made; the export at the end finishes it.
  TzodataiStream archive(planned_tzodatai_path(request->input.session_data_path,
                                               request->session_paths.root, request->session_id),
                         request->session_paths.root);
  // The request only borrows the archive, a local of this call. stage_context passes the pointer
  // on to the bundle stage, which must not keep it beyond the run.
  request->archive = &archive;
  const PreprocessRequest& r = *request;
  // Comes before the lock and the audit log, so a refused folder gets neither.
  if (auto refused = refuse_session_links(r.session_paths); !refused)
    return std::unexpected(std::move(refused.error()));
  // One run at a time per session folder: a second run waits here, then finds the cache as the
  // first one left it.
  auto lock = SessionLock::acquire(r.session_paths.root);
  // The lock is a local and is held until this function returns, so the archive export at the end
  // is covered by it as well.
  if (!lock) return std::unexpected(std::move(lock.error()));
  // From here on the run's warnings go to its own audit log.
  const RunLogScope log_scope(r.session_paths.audit_log);
  // The clock starts once the lock is held, so time spent waiting for another run does not count
  // towards this stage.
  const auto started = progress_stage_start();
  emit_progress("hybrid_preprocess", "start",
                json::Value::object(
                    {{"emit_pelxon_open_bundle", json::Value(r.emit_pelxon_open_bundle)},
                     {"feature_profiles", texts(r.feature_profiles)},
                     {"file_size_bytes", json::Value(r.source_stat.size)},
                     {"force", json::Value(r.force)},
                     {"output_dir", json::Value(output_text)},
                     {"processing_mode", format_kvd::processing_mode_to_value(r.processing_mode)},
                     {"session_path", json::Value(r.input.session_data_path)}}));
  auto result = run_preprocess(state, r);
  if (!result) {
    emit_progress("hybrid_preprocess", "fail", error_detail(result.error()), started);
    return result;
  }
  emit_progress("hybrid_preprocess", "finish",
                json::Value::object({{"cache_status", json::Value(result->cache_status)},
                                     {"manifest_path", json::Value(result->manifest_path)},
                                     {"pelxon_open_dir", result->pelxon_open_dir
                                                             ? json::Value(*result->pelxon_open_dir)
                                                             : json::Value()},
                                     {"session_id", json::Value(result->session_id)}}),
                started);
  // Without an open bundle there is nothing to export, and the result goes back as it is.
  if (!result->pelxon_open_dir) return result;
  // Runs for cache hits as well as for fresh bundles. The finish line has already been sent, so an
  // error from the export reaches the caller only through the return value.
  return export_tzodatai(std::move(*result), {}, system_file_ops(), &archive);
}

}  // namespace tzor::api::pipeline
