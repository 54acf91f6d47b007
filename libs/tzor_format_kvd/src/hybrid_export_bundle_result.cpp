/*
 * Lists the three JSON keys of an export bundle result and reads the struct from text through
 * `json::read`, whose error goes back to the caller unchanged. None of the three fields carries a
 * `defaulted` or `left_off` mark.
 */
#include "tzor/format_kvd/hybrid_export_bundle_result.hpp"

namespace tzor::format_kvd {

const json::Doc<HybridExportBundleResult>& HybridExportBundleResult::json_doc() {
  using T = HybridExportBundleResult;
  static const json::Doc<T> d("HybridExportBundleResult",
                              {
                                  json::field<&T::session_id>("session_id"),
                                  json::field<&T::manifest_path>("manifest_path"),
                                  json::field<&T::artifacts>("artifacts"),
                              });
  return d;
}

std::expected<HybridExportBundleResult, json::ReadError> HybridExportBundleResult::deserialize(
    std::string_view text) {
  return json::read<HybridExportBundleResult>(text);
}

}  // namespace tzor::format_kvd
