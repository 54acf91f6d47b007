#pragma once
// The `input` records of the four hybrid commands, as the web UI sends them: snake_case keys or
// an array of the values in field order. They exist only on the desktop; their absent-key
// defaults are the UI's, not the worker's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/format_kvd/processing_mode.hpp>
#include <tzor/json/typed.hpp>

namespace tzor::studio::hybrid {

using format_kvd::HybridProcessingMode;

enum class FamilyHint : std::uint8_t { wrist, core };
const json::Words<FamilyHint>& json_words(FamilyHint);
std::string_view family_hint_word(FamilyHint f);

struct HybridPreprocessInput {
  std::string session_data_path;
  std::vector<std::string> resolved_source_paths;
  bool merge_used = false;
  std::optional<std::string> session_sidecar_json;
  std::string output_dir;
  std::optional<FamilyHint> device_family_hint;
  std::vector<std::string> feature_profiles;
  bool force = false;
  bool emit_pelxon_open_bundle = false;
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  static const json::Doc<HybridPreprocessInput>& json_doc();
};

struct HybridBatchRunInput {
  std::vector<std::string> session_paths;
  std::optional<std::string> directory;
  bool recursive = false;
  std::string output_dir;
  std::optional<FamilyHint> device_family_hint;
  std::vector<std::string> feature_profiles;
  bool force = false;
  std::optional<std::uint32_t> concurrency;
  bool continue_on_error = false;
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  static const json::Doc<HybridBatchRunInput>& json_doc();
};

struct HybridExportBundleInput {
  std::string session_id;
  std::optional<std::vector<std::string>> artifact_set;
  static const json::Doc<HybridExportBundleInput>& json_doc();
};

struct HybridSessionManifestInput {
  std::string session_id;
  static const json::Doc<HybridSessionManifestInput>& json_doc();
};

// Reads the parsed `input` argument; the full argument error text of `command` on failure
// ("invalid args `input` for command `{command}`: {reason}").
template <class T>
std::expected<T, std::string> read_command_input(std::string_view command, const json::Value& v) {
  auto r = json::read_value<T>(v);
  if (!r) return std::unexpected(json::invalid_argument_text(command, "input", r.error().text()));
  return std::move(*r);
}

}  // namespace tzor::studio::hybrid
