#pragma once
// The inputs of the worker's three commands. The worker fills them from its command line; the
// desktop builds the same records from its user interface and passes their values as options.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tzor/format_kvd/device_family.hpp"
#include "tzor/format_kvd/processing_mode.hpp"

namespace tzor::format_kvd {

struct HybridPreprocessInput {
  std::string session_data_path;
  std::vector<std::string> resolved_source_paths;
  bool merge_used = false;
  std::optional<std::string> session_sidecar_json;  // the sidecar's path, not its content
  bool emit_pelxon_open_bundle = false;
  std::string output_dir;
  std::optional<DeviceFamily> device_family_hint;
  std::vector<std::string> feature_profiles;
  bool force = false;
  HybridProcessingMode processing_mode = HybridProcessingMode::legacy_parity;
  friend bool operator==(const HybridPreprocessInput&, const HybridPreprocessInput&) = default;
};

struct HybridBatchRunInput {
  std::vector<std::string> session_paths;
  std::optional<std::string> directory;
  bool recursive = false;
  std::string output_dir;
  std::optional<DeviceFamily> device_family_hint;
  std::vector<std::string> feature_profiles;
  bool force = false;
  std::optional<std::uint32_t> concurrency;
  bool continue_on_error = true;
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  friend bool operator==(const HybridBatchRunInput&, const HybridBatchRunInput&) = default;
};

struct HybridSessionManifestInput {
  std::string session_id;
  friend bool operator==(const HybridSessionManifestInput&,
                         const HybridSessionManifestInput&) = default;
};

}  // namespace tzor::format_kvd
