#include "tzor/base/process.hpp"

#include <gtest/gtest.h>

namespace tzor::base {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, CapturesBothOutputsAndTheExitCode) {
  auto r = run_program({"sh", "-c", "printf 'a b'; printf oops >&2; exit 3"}, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->err, "oops");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  auto r = run_program({"printf", "%s|", "$HOME", "a;b", "two words"}, 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "$HOME|a;b|two words|");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProgram, MissingProgramFailsToStart) {
  auto r = run_program({"tzor-no-such-program-anywhere"}, 5s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(RunProgram, KilledAtTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_program({"sleep", "10"}, 200ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->exit_code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto closed = run_program({"sh", "-c", "exec >&- 2>&-; sleep 10"}, 200ms);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->timed_out) << "closing its outputs does not escape the limit";
}

}  // namespace
}  // namespace tzor::base
