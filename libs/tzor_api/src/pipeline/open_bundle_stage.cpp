/*
 * Wraps the writing of a PELXON open bundle in progress lines and supplies the default stages of a
 * new pipeline state. report_open_bundle_stage runs a writer inside two nested stages, an outer
 * one named by the caller and "pelxon_open_bundle", and passes the writer's answer back unchanged.
 * The defaults use the same wrapper around a writer that makes nothing, so a run reports its
 * stages even then.
 */
#include "tzor/api/pipeline/open_bundle_stage.hpp"

#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/progress.hpp"

namespace tzor::api::pipeline {

namespace {

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v.as_object().insert_or_assign(k, m);
  return v;
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(s));
  return a;
}

json::Value count(std::size_t n) {
  return json::Value(static_cast<std::uint64_t>(n));
}

}  // namespace

// Lines come strictly nested: outer start, inner start, inner end, outer end. The outer clock is
// started first, so its time includes the inner stage.
OpenBundleStageResult report_open_bundle_stage(
    std::string_view outer_stage, const json::Value& start_detail,
    const std::filesystem::path& session_root,
    const std::function<OpenBundleStageResult()>& writer) {
  const auto outer_started = progress_stage_start();
  emit_progress(outer_stage, "start", start_detail);
  const auto inner_started = progress_stage_start();
  emit_progress("pelxon_open_bundle", "start",
                object({{"session_root", json::Value(path_display_string(session_root))}}));
  OpenBundleStageResult r = writer();
  if (!r) {
    // Both stages fail with the same error, the inner one first.
    const auto d = object({{"error", json::Value(error_to_string(r.error()))}});
    emit_progress("pelxon_open_bundle", "fail", d, inner_started);
    emit_progress(outer_stage, "fail", d, outer_started);
    return r;
  }
  // A null pointer here means that the writer succeeded but wrote nothing, which is handled below
  // as a finish and not as a failure.
  if (const auto* out = std::get_if<OpenBundleOutput>(&*r)) {
    const json::Value dir(path_display_string(out->pelxon_open_dir));
    emit_progress(
        "pelxon_open_bundle", "finish",
        object(
            {{"cache_state_path", json::Value(path_display_string(out->cache_state_path))},
             {"generated_channel_count", count(out->channel_names.size())},
             {"generated_derived_count", count(out->derived_channel_names.size())},
             {"generated_legacy_artifact_count", count(out->artifacts.size())},
             {"missing_expected_channel_families", texts(out->missing_expected_channel_families)},
             {"missing_expected_legacy_artifacts", texts(out->missing_expected_legacy_artifacts)},
             {"pelxon_open_dir", dir},
             {"tick_file_count", json::Value(static_cast<std::uint64_t>(out->tick_file_count))}}),
        inner_started);
    emit_progress(outer_stage, "finish",
                  object({{"completed", json::Value(true)},
                          {"generated_legacy_artifact_count", count(out->artifacts.size())},
                          {"pelxon_open_dir", dir}}),
                  outer_started);
    return r;
  }
  // The keys are the same as for a written bundle, with null for each value, so a reader of the
  // lines meets one shape in both cases. "completed" set to false in the outer line tells them
  // apart.
  const json::Value null;
  emit_progress("pelxon_open_bundle", "finish",
                object({{"cache_state_path", null},
                        {"generated_channel_count", null},
                        {"generated_derived_count", null},
                        {"generated_legacy_artifact_count", null},
                        {"missing_expected_channel_families", null},
                        {"missing_expected_legacy_artifacts", null},
                        {"pelxon_open_dir", null},
                        {"tick_file_count", null}}),
                inner_started);
  emit_progress(outer_stage, "finish",
                object({{"completed", json::Value(false)},
                        {"generated_legacy_artifact_count", null},
                        {"pelxon_open_dir", null}}),
                outer_started);
  return r;
}

// These stages succeed with NothingWritten, which bundle_answer in the preprocess run turns into a
// refusal. With them in place a cache hit can still be answered, but a miss cannot complete. The
// writer is captured by copy because the lambdas outlive this call.
OpenBundleStages stand_in_open_bundle_stages() {
  const auto nothing = [] { return OpenBundleStageResult(NothingWritten{}); };
  return OpenBundleStages{
      [nothing](std::string_view outer, const json::Value& detail,
                const OpenBundleStageContext& ctx, const decode::DecodedSession&) {
        return report_open_bundle_stage(outer, detail, ctx.session_paths.root, nothing);
      },
      [nothing](std::string_view outer, const json::Value& detail,
                const OpenBundleStageContext& ctx, const decode::DecodedEventSession&) {
        return report_open_bundle_stage(outer, detail, ctx.session_paths.root, nothing);
      }};
}

// The state starts with the default stages; a caller that wants bundles written has to replace
// open_bundle_stages before running sessions.
std::shared_ptr<PipelineState> create_api_state(std::filesystem::path store_root,
                                                std::string_view app_name) {
  auto s = std::make_shared<PipelineState>();
  s->store_root = std::move(store_root);
  s->app_name = std::string(app_name);
  s->open_bundle_stages = stand_in_open_bundle_stages();
  return s;
}

}  // namespace tzor::api::pipeline
