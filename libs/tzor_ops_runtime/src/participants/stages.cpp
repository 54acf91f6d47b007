/*
 * Maps stage wording and automated commands onto the canonical stages by linear search over two
 * constant tables. Incoming text is first brought to one spelling and matched against the wording
 * table; the second table pairs each canonical stage with one command and is read in both
 * directions. No function keeps state, so they can be called in any order. Unknown input comes
 * back as an error, an empty optional or an empty string, depending on the function.
 */
#include "participants/stages.hpp"

#include <utility>

#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::participants {
namespace {

// Keys are compared whole with text that is already lowered and has "_" for "-", so a key with a
// capital or a hyphen would never match.
constexpr std::pair<std::string_view, std::string_view> kWording[] = {
    {"prep", "preparation"},
    {"none", "preparation"},
    {"clear", "preparation"},
    {"prepare", "preparation"},
    {"preparation", "preparation"},
    {"queue", "anticipation"},
    {"queued", "anticipation"},
    {"acclimate", "anticipation"},
    {"anticipate", "anticipation"},
    {"acclimation", "anticipation"},
    {"anticipation", "anticipation"},
    {"main", "active"},
    {"stage", "active"},
    {"active", "active"},
    {"main_stage", "active"},
    {"performing", "active"},
    {"recover", "recovery"},
    {"recovery", "recovery"},
    {"move_recovery", "recovery"},
    {"cooldown", "cooldown"},
    {"cool_down", "cooldown"},
    {"done", "offboarding"},
    {"offboard", "offboarding"},
    {"complete", "offboarding"},
    {"finished", "offboarding"},
    {"offboarding", "offboarding"},
    {"move_offboarding", "offboarding"},
    {"offboarding_stage", "offboarding"},
};

// Each stage appears once, which makes the lookup from stage to command unambiguous.
constexpr std::pair<std::string_view, std::string_view> kStageCommand[] = {
    {"preparation", "clear_stage"}, {"anticipation", "start_anticipation"},
    {"active", "move_active"},      {"recovery", "move_recovery"},
    {"cooldown", "move_cooldown"},  {"offboarding", "move_offboarding"},
};

}  // namespace

std::expected<std::string, std::string> normalize_token(std::string_view text) {
  std::string word = base::lower_ascii(base::trim(text));
  for (char& c : word)
    if (c == '-') c = '_';
  for (const auto& [w, stage] : kWording)
    if (w == word) return std::string(stage);
  return std::unexpected("invalid stage '" + std::string(text) +
                         "', expected preparation, anticipation, active, recovery, cooldown, "
                         "or offboarding");
}

std::optional<std::uint8_t> parse_stage(std::string_view text) {
  const std::uint8_t rank = stage_rank(text);
  // A rank past the end of the name list means no match; ranks below it are valid indexes.
  if (rank >= kStageNames.size()) return std::nullopt;
  return rank;
}

std::string stage_for_automated_command(std::optional<std::string> given,
                                        std::string_view command) {
  if (given) return std::move(*given);
  // A second command for a stage that already has its table row. It is handled here so that
  // "anticipation" still maps back to "start_anticipation" alone.
  if (command == "start_acclimation") return "anticipation";
  for (const auto& [stage, cmd] : kStageCommand)
    if (cmd == command) return std::string(stage);
  return {};
}

std::optional<std::string_view> command_for_stage(std::string_view canonical_stage) {
  // The returned view points at a string literal in the table, so it stays valid after the call.
  for (const auto& [stage, cmd] : kStageCommand)
    if (stage == canonical_stage) return cmd;
  return std::nullopt;
}

}  // namespace tzor::ops_runtime::participants
