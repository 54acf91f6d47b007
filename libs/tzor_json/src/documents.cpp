#include "tzor/json/hybrid_export_bundle_result.hpp"

namespace tzor::json {

const Doc<HybridExportBundleResult>& HybridExportBundleResult::json_doc() {
  using T = HybridExportBundleResult;
  static const Doc<T> d("HybridExportBundleResult", {
                                                        field<&T::session_id>("session_id"),
                                                        field<&T::manifest_path>("manifest_path"),
                                                        field<&T::artifacts>("artifacts"),
                                                    });
  return d;
}

std::expected<HybridExportBundleResult, ReadError> HybridExportBundleResult::deserialize(
    std::string_view text) {
  return read<HybridExportBundleResult>(text);
}

}  // namespace tzor::json
