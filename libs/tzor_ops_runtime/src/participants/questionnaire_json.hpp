#pragma once
// The JSON work of a questionnaire update: multiple-choice expansion, the questionnaire id,
// merging new answers into the gathered ones, the progress entry, and the status word.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tzor/json/value.hpp"

namespace tzor::ops_runtime::participants {

// Each answer the mapping names becomes one 1/0 field per option (see the mapping's options).
json::Value merge_json_maps(json::Value document, const json::Value& mapping);
// The request's id (trimmed) or the single top-level key of the answers; none when neither.
std::expected<std::optional<std::string>, std::string> validate_questionnaire_id(
    const std::optional<std::string>& id, const json::Value& document);
// Objects merge one level deep (deeper levels replaced whole); anything else replaces.
json::Value merge_json_object(json::Value stored, json::Value incoming);
json::Value questionnaire_progress_json(json::Value progress, const std::string& id,
                                        const std::string& status, std::int64_t now_ms);
// "in_progress" or "completed", or the refusal text.
std::expected<std::string, std::string> normalize_questionnaire_status(
    const std::optional<std::string>& status);
// The electrode distance a top-level "q3" text gives: a decimal number in (0, 300].
std::optional<float> electrode_distance_hint(const json::Value& payload);

}  // namespace tzor::ops_runtime::participants
