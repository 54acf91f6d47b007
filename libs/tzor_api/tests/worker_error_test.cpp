/*
 * Pins the texts a failing worker shows: an error is a message plus a list of causes, outermost
 * first. Errors start from a system code, a decode error or a JSON parse error, gain a context
 * line on the way up and end in error_report. The strings are compared whole, so a change of
 * wording, spacing or order fails here.
 */
#include "tzor/api/worker_error.hpp"

#include <gtest/gtest.h>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api {
namespace {

namespace fs = std::filesystem;

// One cause stands unnumbered, indented by four spaces; two or more are numbered from 0. Further
// lines of a numbered cause are indented by seven spaces, to line up with the text after "0: ".
TEST(WorkerErrorTest, ReportShowsNoneOneOrNumberedCauses) {
  struct Case {
    const char* name;
    WorkerError error;
    const char* report;
  };
  const Case cases[] = {
      {"no cause", WorkerError::plain("unsupported family: x"), "Error: unsupported family: x\n"},
      {"one cause", WorkerError{"reading /a/b.kvd", {"No such file or directory (os error 2)"}},
       "Error: reading /a/b.kvd\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"two causes",
       WorkerError{"hybrid_preprocess", {"writing /s/header.json", "No space left (os error 28)"}},
       "Error: hybrid_preprocess\n\nCaused by:\n    0: writing /s/header.json\n"
       "    1: No space left (os error 28)\n"},
      {"multi-line causes keep their indentation", WorkerError{"top", {"a\nb", "c\nd"}},
       "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n       d\n"},
      {"multi-line single cause", WorkerError{"top", {"a\nb"}},
       "Error: top\n\nCaused by:\n    a\n    b\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_report(c.error), c.report) << c.name;
    // The short form leaves the causes out, so a caller that shows only this string loses the
    // reason.
    EXPECT_EQ(error_to_string(c.error), c.error.message) << c.name;
  }
}

// The context is passed as a callable so that its text is built only on failure, which the counter
// staying at 0 proves. On failure the new text becomes the message, and the old message moves to
// the front of the causes, ahead of the system's own text.
TEST(WorkerErrorTest, ContextWrapsOutermostFirstAndOnlyOnFailure) {
  int formatted = 0;
  auto ok = with_context(std::expected<int, WorkerError>(5), [&] {
    ++formatted;
    return std::string("never");
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  EXPECT_EQ(formatted, 0);

  auto inner = WorkerError::os(ctx::writing_in(fs::path("/stage"), "header.json"),
                               std::error_code(ENOSPC, std::generic_category()));
  auto failed = with_context(std::expected<int, WorkerError>(std::unexpected(inner)),
                             [] { return std::string("hybrid_preprocess"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "hybrid_preprocess");
  EXPECT_EQ(failed.error().causes,
            (std::vector<std::string>{"writing /stage/header.json",
                                      "No space left on device (os error 28)"}));
}

// Paths appear without the quotes that streaming a filesystem path would add. A byte that is not
// valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, so the text stays valid. For the fallback
// text the first argument is the new place and the second the locked one.
TEST(WorkerErrorTest, ContextTextsShowPathsInDisplayForm) {
  const fs::path a("/x/a"), b("/x/b");
  const std::pair<std::string, std::string> cases[] = {
      {ctx::reading(a), "reading /x/a"},
      {ctx::reading_data_file(a), "reading data file /x/a"},
      {ctx::writing(a), "writing /x/a"},
      {ctx::writing_in(a, "raw_parity_timing.json"), "writing /x/a/raw_parity_timing.json"},
      {ctx::parsing(a), "parsing /x/a"},
      {ctx::creating(a), "creating /x/a"},
      {ctx::creating_parent(a), "creating parent /x/a"},
      {ctx::creating_session_dir(a), "creating session dir /x/a"},
      {ctx::creating_session_root(a), "creating session root /x/a"},
      {ctx::creating_audit_dir(a), "creating audit dir /x/a"},
      {ctx::copying(a, b), "copying /x/a -> /x/b"},
      {ctx::moving(a, b), "moving /x/a to /x/b"},
      {ctx::replacing(a), "replacing /x/a"},
      {ctx::moving_existing_bundle(a, b), "moving existing bundle /x/a -> /x/b"},
      {ctx::removing_stale_backup_dir(a), "removing stale backup dir /x/a"},
      {ctx::removing_previous_bundle_backup(a), "removing previous bundle backup /x/a"},
      {ctx::removing_stale_staging_dir(a), "removing stale staging dir /x/a"},
      {ctx::publishing_to_fallback(a, b),
       "publishing staged bundle to fallback /x/a after existing bundle remained locked at /x/b"},
      {ctx::starting_zip_entry("d/e.bin"), "starting zip entry d/e.bin"},
      {ctx::writing_zip_entry("d/e.bin"), "writing zip entry d/e.bin"},
      {ctx::reading(fs::path("/x/\xff.kvd")), "reading /x/\xEF\xBF\xBD.kvd"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Where the system's description is known, its error number is added: 2 on the cause of a failed
// open, 5 on the message itself for a failed read. A sidecar error stays a plain message without a
// number.
TEST(WorkerErrorTest, ForeignErrorsBecomeCauses) {
  const decode::DecodeError open{decode::DecodeErrc::source_open, "reading data file /r.kvd",
                                 "No such file or directory"};
  EXPECT_EQ(decode::from_decode_error(open),
            (WorkerError{"reading data file /r.kvd", {"No such file or directory (os error 2)"}}));
  const decode::DecodeError sidecar{decode::DecodeErrc::sidecar, "sidecar decode failed", ""};
  EXPECT_EQ(decode::from_decode_error(sidecar), WorkerError::plain("sidecar decode failed"));
  // A read failing in mid-file carries the description as its message.
  const decode::DecodeError mid{decode::DecodeErrc::source_read, "Input/output error", ""};
  EXPECT_EQ(decode::from_decode_error(mid), WorkerError::plain("Input/output error (os error 5)"));

  auto bad = json::parse("{\"a\":");
  ASSERT_FALSE(bad);
  // The parser's text becomes the only cause under the context. The input is five characters long
  // and ends where a value is due, hence column 5.
  EXPECT_EQ(from_parse_error(ctx::parsing("/m.json"), bad.error()),
            (WorkerError{"parsing /m.json", {"EOF while parsing a value at line 1 column 5"}}));
}

}  // namespace
}  // namespace tzor::api
