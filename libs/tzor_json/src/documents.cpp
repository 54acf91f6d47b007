#include "tzor/json/hybrid_export_bundle_result.hpp"
#include "tzor/json/timer_start_input.hpp"

namespace tzor::json {

const Doc<TimerStartInput>& TimerStartInput::json_doc() {
  using T = TimerStartInput;
  static const Doc<T> d("TimerStartInput", {
                                               field<&T::duration_ms>("duration_ms").left_off(),
                                           });
  return d;
}

std::expected<TimerStartInput, ReadError> TimerStartInput::deserialize(std::string_view body) {
  return read<TimerStartInput>(body);
}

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
