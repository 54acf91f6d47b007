#pragma once

#include <cstdint>
#include <string_view>

#include "tzor/json/typed.hpp"

namespace tzor::format_kvd {

enum class HybridProcessingMode : std::uint8_t { open_ready, legacy_parity, research_bundle, full };

// The document words, compared byte for byte: no case folding, no hyphenated form.
const json::Words<HybridProcessingMode>& json_words(HybridProcessingMode);

std::string_view processing_mode_word(HybridProcessingMode m);
json::Value processing_mode_to_value(HybridProcessingMode m);

}  // namespace tzor::format_kvd
