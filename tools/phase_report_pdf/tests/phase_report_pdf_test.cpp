// Drives phase_report_pdf as a developer does: a store in, a PDF or one error line out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "pdf_check.hpp"
#include "phase_report_fixtures.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/process.hpp"

namespace {

using namespace phase_report_fixtures;

// status stays -1 when the run gives no exit code; the tests expect 0, 1 or 2, so such a run fails
// them.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ToolRun run(const std::vector<std::string>& args, const fs::path&) {
  std::vector<std::string> argv = {PHASE_REPORT_PDF};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolRun r;
  const auto done = tzor::base::run_program(argv, std::chrono::seconds(60));
  if (!done || !done->exit_code) return r;
  r.status = *done->exit_code;
  r.out = done->out;
  r.err = done->err;
  return r;
}

// Gives each test a filled store and an output path in a temporary folder. dir_ must be declared
// first, because store_ and out_ are initialised from its path.
class PhaseReportTool : public ::testing::Test {
 protected:
  void SetUp() override { fill_store(store_, two_buckets()); }
  TempFolder dir_{"phase_report_tool"};
  std::string store_ = (dir_.path() / "ops.sqlite").string();
  std::string out_ = (dir_.path() / "report.pdf").string();
};

TEST_F(PhaseReportTool, WritesTheReportWithTheFixedClock) {
  // --device=3 uses the joined form and the other options the two-argument form, so one run covers
  // both ways main reads a value.
  const auto r = run({"--store", store_, "--session", "12", "--device=3", "--out", out_, "--now-ms",
                      std::to_string(kNowMs)},
                     dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string bytes = read_file(out_);
  std::string error;
  const auto parsed = pdf_check::parse(bytes, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->title, "Session 12 / Device 3");
  EXPECT_EQ(parsed->pages.size(), 2u);
  // The same bytes as the library gives for the same report and clock.
  const auto want = tzor::ops_runtime::phase_report::render_phase_report_pdf(two_bucket_report());
  ASSERT_TRUE(want);
  EXPECT_EQ(bytes, std::string(want->begin(), want->end()));
  EXPECT_NE(r.err.find("phase_report.export"), std::string::npos) << r.err;
  // The log stamp follows --now-ms as well, since main installs the fixed clock before it sets up
  // logging.
  EXPECT_NE(r.err.find("2024-05-01T14:03:59.999Z"), std::string::npos) << r.err;
}

// main takes the argument after an option as its value without looking at it, so -0 reaches the
// export instead of being refused as an unknown option. With no --now-ms the real clock applies,
// and only the page count is checked.
TEST_F(PhaseReportTool, ValuesMayStartWithDashes) {
  // "-0" is session 0, which has no buckets: a one-page report.
  auto r = run({"--store", store_, "--session", "-0", "--device", "3", "--out", out_}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string error;
  const auto parsed = pdf_check::parse(read_file(out_), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->pages.size(), 1u);
}

TEST_F(PhaseReportTool, FailuresPrintOnlyTheirText) {
  struct Case {
    std::vector<std::string> ids;
    std::string out;
  };
  // --session=--5 is split at its first =, which leaves --5 as the value. The session rows fail as
  // numbers, while +7 is refused because the filename pattern does not allow a +.
  const Case cases[] = {
      {{"--session=--5", "--device", "3"}, "session_id --5 is not an i64\n"},
      {{"--session", "abc", "--device", "3"}, "session_id abc is not an i64\n"},
      {{"--session", "12", "--device", "+7"},
       "PDF filename failed validation [A-Za-z0-9_-]{1,64}: +7\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--store", store_, "--out", out_};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    const auto r = run(args, dir_.path());
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    // main opens the output only after the export succeeds, so a failed job must not leave even an
    // empty file.
    EXPECT_FALSE(fs::exists(out_));
  }
  // The folder "none" is never created, so the store cannot be opened. The expected text comes
  // from open_store itself and so follows any change to that message.
  const auto bad_store = run({"--store", (dir_.path() / "none" / "x.sqlite").string(), "--session",
                              "1", "--device", "1", "--out", out_},
                             dir_.path());
  EXPECT_EQ(bad_store.status, 1);
  EXPECT_EQ(
      bad_store.out,
      tzor::ops_store::open_store((dir_.path() / "none" / "x.sqlite").string()).error().message +
          "\n");
}

TEST_F(PhaseReportTool, UsageErrorsExitTwo) {
  // In order: no --out, an unknown option, an option without its value, a --now-ms that is not a
  // number, and a repeated option. main returns 2 for each before the export starts, so standard
  // output stays empty.
  const std::vector<std::vector<std::string>> cases = {
      {"--store", store_, "--session", "1", "--device", "1"},
      {"--store", store_, "--session", "1", "--device", "1", "--out", out_, "--colour"},
      {"--store", store_, "--session", "1", "--device", "1", "--out"},
      {"--store", store_, "--session", "1", "--device", "1", "--out", out_, "--now-ms", "soon"},
      {"--store", store_, "--session", "1", "--session", "2", "--device", "1", "--out", out_},
  };
  for (const auto& args : cases) {
    const auto r = run(args, dir_.path());
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("phase_report_pdf: ")) << r.err;
  }
}

}  // namespace
