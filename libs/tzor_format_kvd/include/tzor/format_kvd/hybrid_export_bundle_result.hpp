#pragma once
// The result document of hybrid-export-bundle, printed by an outside worker.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/json/typed.hpp"

namespace tzor::format_kvd {

struct HybridExportBundleResult {
  std::string session_id;
  std::optional<std::string> manifest_path;
  std::map<std::string, std::string> artifacts;

  static const json::Doc<HybridExportBundleResult>& json_doc();
  // The worker's whole standard output: one document, white space around it allowed.
  static std::expected<HybridExportBundleResult, json::ReadError> deserialize(
      std::string_view text);

  friend bool operator==(const HybridExportBundleResult&,
                         const HybridExportBundleResult&) = default;
};

}  // namespace tzor::format_kvd
