/*
 * Checks the mapping from free-form stage wording and automated command names to the six canonical
 * stage names. normalize_token is the lenient entry point, parse_stage the strict one that turns a
 * canonical name into its position, and the command helpers translate between commands and stages.
 */
#include "participants/stages.hpp"

#include <gtest/gtest.h>

namespace tzor::ops_runtime::participants {
namespace {

TEST(NormalizeToken, WordingTable) {
  struct Case {
    const char* input;
    const char* stage;
  };
  // Letter case and outer whitespace, tabs and newlines included, don't matter, and both hyphen
  // and underscore spellings are accepted.
  const Case cases[] = {
      {"prep", "preparation"},
      {" Clear ", "preparation"},
      {"NONE", "preparation"},
      {"queued", "anticipation"},
      {"Acclimate", "anticipation"},
      {"main", "active"},
      {"Main-Stage", "active"},
      {"performing", "active"},
      {"Active ", "active"},
      {"move-recovery", "recovery"},
      {"cool-down", "cooldown"},
      {"COOLDOWN", "cooldown"},
      {"Done", "offboarding"},
      {"offboarding_stage", "offboarding"},
      {"\t finished\n", "offboarding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = normalize_token(c.input);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.stage);
  }
}

TEST(NormalizeToken, RefusalQuotesTheInputAsSent) {
  // Inner spaces don't act as separators, and cut-off or run-together words don't match. The error
  // repeats the input with its original case and outer spaces, so the message can't be built from
  // the trimmed text.
  for (const char* input : {"", " Main Stage ", "cool down", "activ", "mainstage"}) {
    SCOPED_TRACE(input);
    auto r = normalize_token(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("invalid stage '") + input +
                             "', expected preparation, anticipation, active, recovery, cooldown, "
                             "or offboarding");
  }
}

TEST(ParseStage, OnlyExactCanonicalNames) {
  EXPECT_EQ(parse_stage("preparation"), 0);
  EXPECT_EQ(parse_stage("anticipation"), 1);
  EXPECT_EQ(parse_stage("active"), 2);
  EXPECT_EQ(parse_stage("offboarding"), 5);
  // normalize_token accepts these three spellings and parse_stage doesn't, so free-form input has
  // to be normalized first.
  EXPECT_EQ(parse_stage("Active"), std::nullopt);
  EXPECT_EQ(parse_stage("active "), std::nullopt);
  EXPECT_EQ(parse_stage("main"), std::nullopt);
}

TEST(StageForAutomatedCommand, GivenStageWinsElseCommandTarget) {
  EXPECT_EQ(stage_for_automated_command(std::string(""), "move_active"), "");
  // A supplied stage is returned without a check against the canonical names, and the command is
  // then ignored.
  EXPECT_EQ(stage_for_automated_command(std::string("x"), "move_active"), "x");
  EXPECT_EQ(stage_for_automated_command(std::nullopt, "start_acclimation"), "anticipation");
  EXPECT_EQ(stage_for_automated_command(std::nullopt, "start_anticipation"), "anticipation");
  EXPECT_EQ(stage_for_automated_command(std::nullopt, "clear_stage"), "preparation");
  EXPECT_EQ(stage_for_automated_command(std::nullopt, "move_offboarding"), "offboarding");
  EXPECT_EQ(stage_for_automated_command(std::nullopt, "activate_main"), "");
  EXPECT_EQ(command_for_stage("cooldown"), "move_cooldown");
  EXPECT_EQ(command_for_stage("main"), std::nullopt);
}

}  // namespace
}  // namespace tzor::ops_runtime::participants
