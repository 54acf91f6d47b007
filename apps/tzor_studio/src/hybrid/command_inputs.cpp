/*
 * Ties the members of the hybrid input records to their JSON keys, so that read_command_input can
 * turn a parsed `input` argument into a typed record. Each table is a function-local static, built
 * on the first call and handed out by reference from then on. The order of the fields counts as
 * well as their names, since an input may come as a plain array of values.
 */
#include "hybrid/command_inputs.hpp"

namespace tzor::studio::hybrid {

// The unnamed parameter carries no value that is used; its type alone picks this overload.
const json::Words<FamilyHint>& json_words(FamilyHint) {
  static const json::Words<FamilyHint> w{{"wrist", FamilyHint::wrist}, {"core", FamilyHint::core}};
  return w;
}

// The way back from json_words, used for the worker's --family argument. A value other than wrist
// gives "core", so a third family needs its own case here.
std::string_view family_hint_word(FamilyHint f) {
  return f == FamilyHint::wrist ? "wrist" : "core";
}

const json::Doc<HybridPreprocessInput>& HybridPreprocessInput::json_doc() {
  using namespace tzor::json;
  using T = HybridPreprocessInput;
  // merge_used is read from the input, but hybrid_preprocess sets it to false before the run.
  static const Doc<T> d(
      "HybridPreprocessInput",
      {
          field<&T::session_data_path>("session_data_path"),
          field<&T::resolved_source_paths>("resolved_source_paths").defaulted(),
          field<&T::merge_used>("merge_used").defaulted(),
          field<&T::session_sidecar_json>("session_sidecar_json"),
          field<&T::output_dir>("output_dir"),
          field<&T::device_family_hint>("device_family_hint"),
          field<&T::feature_profiles>("feature_profiles"),
          field<&T::force>("force"),
          field<&T::emit_pelxon_open_bundle>("emit_pelxon_open_bundle").defaulted(),
          field<&T::processing_mode>("processing_mode").defaulted(),
      });
  return d;
}

const json::Doc<HybridBatchRunInput>& HybridBatchRunInput::json_doc() {
  using namespace tzor::json;
  using T = HybridBatchRunInput;
  // An empty concurrency reaches the worker as 1, through batch_worker_args.
  static const Doc<T> d("HybridBatchRunInput",
                        {
                            field<&T::session_paths>("session_paths"),
                            field<&T::directory>("directory"),
                            field<&T::recursive>("recursive"),
                            field<&T::output_dir>("output_dir"),
                            field<&T::device_family_hint>("device_family_hint"),
                            field<&T::feature_profiles>("feature_profiles"),
                            field<&T::force>("force"),
                            field<&T::concurrency>("concurrency"),
                            field<&T::continue_on_error>("continue_on_error"),
                            field<&T::processing_mode>("processing_mode").defaulted(),
                        });
  return d;
}

const json::Doc<HybridExportBundleInput>& HybridExportBundleInput::json_doc() {
  using namespace tzor::json;
  using T = HybridExportBundleInput;
  // An absent and an empty artifact_set lead to the same worker call, one without --artifact.
  static const Doc<T> d("HybridExportBundleInput", {
                                                       field<&T::session_id>("session_id"),
                                                       field<&T::artifact_set>("artifact_set"),
                                                   });
  return d;
}

const json::Doc<HybridSessionManifestInput>& HybridSessionManifestInput::json_doc() {
  using namespace tzor::json;
  using T = HybridSessionManifestInput;
  static const Doc<T> d("HybridSessionManifestInput", {field<&T::session_id>("session_id")});
  return d;
}

}  // namespace tzor::studio::hybrid
