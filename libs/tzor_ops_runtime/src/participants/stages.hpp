#pragma once
// The stage vocabulary of the API: free wording to one of the six canonical stages, the exact
// canonical names, and the stage an automated command moves to.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tzor::ops_runtime::participants {

// Trimmed, ASCII-lowered, "-" read as "_", then looked up in the wording table ("main",
// "cool-down", "Done", ...). The error is the refusal text quoting the input as sent.
std::expected<std::string, std::string> normalize_token(std::string_view text);

// The stage's position (0 preparation .. 5 offboarding) for an exact canonical name only.
std::optional<std::uint8_t> parse_stage(std::string_view text);

// The given stage when there is one (even empty), else the command's target; "" for others.
std::string stage_for_automated_command(std::optional<std::string> given, std::string_view command);

// The automated command that moves a device to a canonical stage ("move_active", ...).
std::optional<std::string_view> command_for_stage(std::string_view canonical_stage);

}  // namespace tzor::ops_runtime::participants
