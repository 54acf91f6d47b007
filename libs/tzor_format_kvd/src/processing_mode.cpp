/*
 * Ties each processing mode to its word in one table, and gives the word as text or as a JSON
 * value.
 */
#include "tzor/format_kvd/processing_mode.hpp"

namespace tzor::format_kvd {

// The parameter is unnamed because only its type matters, to pick this overload; a new mode needs
// its row here.
const json::Words<HybridProcessingMode>& json_words(HybridProcessingMode) {
  using enum HybridProcessingMode;
  static const json::Words<HybridProcessingMode> w{{"open_ready", open_ready},
                                                   {"legacy_parity", legacy_parity},
                                                   {"research_bundle", research_bundle},
                                                   {"full", full}};
  return w;
}

std::string_view processing_mode_word(HybridProcessingMode m) {
  return json::Codec<HybridProcessingMode>::name(m);
}

json::Value processing_mode_to_value(HybridProcessingMode m) {
  return json::Value(processing_mode_word(m));
}

}  // namespace tzor::format_kvd
