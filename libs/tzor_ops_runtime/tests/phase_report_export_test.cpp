// The export job: identifier checks, step order, the exact texts of every failure and the log
// lines of every outcome.
#include <gtest/gtest.h>

#include <thread>

#include "pdf_check.hpp"
#include "phase_report/text.hpp"
#include "phase_report_fixtures.hpp"
#include "phase_report_recording.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"

namespace {

using namespace tzor::ops_runtime::phase_report;
using namespace phase_report_fixtures;
namespace log = tzor::base::log;

// Runs the export of a participant's PDF against a store in a temporary folder and pins both of
// its outcomes: the bytes or refusal text it returns, and the log records it leaves behind. The
// tables also fix the order of the steps: an id that breaks the character rule is refused for that
// and not for its number, and the store is opened before the ids are parsed as signed 64-bit
// integers. Where log lines matter, a capture sink is put up just before the call, so setup stays
// out of the records. A fixed clock makes the bytes repeatable.
constexpr std::string_view kCmd = "tzor-studio-app::live_ops::commands";
constexpr std::string_view kKind = "tzor_ops_runtime::phase_report::PhaseReportError";

// One line as a test states it: level, target, message, then "name=value" per field with
// strings quoted, so types show.
std::string line_of(const log::Record& r) {
  // The brackets are written even around an empty message, which is why the job's own lines
  // contain a bare "[]".
  std::string s = std::string(log::level_name(r.level)) + " " + r.target + " [" + r.message + "]";
  for (const auto& f : r.fields) s += " " + f.name + "=" + f.value.display();
  return s;
}

// Turns the whole capture into text in the order logged, so comparing the vectors catches missing,
// extra and swapped lines at once.
std::vector<std::string> lines(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.records()) out.push_back(line_of(r));
  return out;
}

// Builds the one line the job logs for a failure. The kind is the same for each variant of the
// error, so only first_64 tells them apart, and callers pass text that is already cut.
std::string error_line(std::string_view first_64) {
  return "ERROR " + std::string(kCmd) + " [] event=\"phase_report.error\" kind=\"" +
         std::string(kKind) + "\" first_64=\"" + std::string(first_64) + "\"";
}

// Members are destroyed in reverse order, so the declaration order matters: scope_ goes before the
// clock it refers to, and the folder holding the store goes last. The clock stands at kNowMs, the
// same default that report_of uses, which lets a job's output be compared with a report built
// without a store.
class ExportJob : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = (dir_.path() / "ops.sqlite").string();
    fill_store(store_, two_buckets());
  }
  TempFolder dir_;
  std::string store_;
  tzor::base::FakeClock clock_{kNowMs};
  tzor::base::ScopedClock scope_{clock_};
};

TEST(ValidatePdfFilename, IdentifierRule) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The length limit is tested on both sides, 64 accepted and 65 refused. "abc" passes because
  // this rule looks only at characters; whether the id is a number is settled later, in the
  // export. The last row gives its length explicitly, since a plain literal would end at the NUL
  // and leave the valid id "1".
  const Case cases[] = {
      {"12", true},
      {"-7", true},
      {"007", true},
      {"abc", true},
      {"a_B-9", true},
      {std::string(64, 'x'), true},
      {"", false},
      {"+7", false},
      {"12.5", false},
      {"\xC3\xA9", false},
      {std::string(65, 'x'), false},
      {"1 2", false},
      {"a/b", false},
      {std::string("1\0", 2), false},
  };
  log::CaptureSink sink;
  for (const auto& c : cases) {
    const auto r = validate_pdf_filename(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error(), PhaseReportError::invalid_filename(c.text)) << c.text;
    }
  }
  // The check itself logs nothing, neither for accepted nor for refused ids. Logging a refusal
  // belongs to log_phase_report_error.
  EXPECT_TRUE(sink.records().empty());
}

TEST(LogPhaseReportError, CutsToSixtyFourCharactersAndLogsIt) {
  struct Case {
    const char* name;
    PhaseReportError error;
    std::string text;
  };
  // The cut applies to the whole text, prefix included. The filename prefix takes 52 characters,
  // leaving 12 of the id; the store prefix takes 23, leaving 41; the render prefix takes 31,
  // leaving 33. In the second row ten letters and two accented ones fill the 12 places, so the
  // result is 64 characters but 66 bytes, and no character is split.
  const Case cases[] = {
      {"12 characters of a rejected id", PhaseReportError::invalid_filename(std::string(20, 'q')),
       "PDF filename failed validation [A-Za-z0-9_-]{1,64}: " + std::string(12, 'q')},
      {"characters, not bytes",
       PhaseReportError::invalid_filename(std::string(10, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9"),
       "PDF filename failed validation [A-Za-z0-9_-]{1,64}: " + std::string(10, 'a') +
           "\xC3\xA9\xC3\xA9"},
      {"41 of a store text", PhaseReportError::store({{}, std::string(50, 's')}),
       "phase report DB error: " + std::string(41, 's')},
      {"33 of a render message", PhaseReportError::pdf(std::string(40, 'm')),
       "phase report PDF render error: " + std::string(33, 'm')},
      {"short stays whole", PhaseReportError::pdf("save_to_bytes: x"),
       "phase report PDF render error: save_to_bytes: x"},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    // The returned text and the logged first_64 must be the same cut string, so both are compared
    // with c.text.
    EXPECT_EQ(log_phase_report_error(c.error), c.text) << c.name;
    EXPECT_EQ(lines(sink), std::vector<std::string>{error_line(c.text)}) << c.name;
  }
}

// Follows a successful run through its three records: the report is computed, the job notes it,
// the export reports its size. The indexes used further down rely on this order.
TEST_F(ExportJob, SuccessReturnsTheReportAndWritesThreeLines) {
  log::CaptureSink sink;
  auto bytes = export_participant_pdf_blocking(store_, "12", "3");
  ASSERT_TRUE(bytes) << bytes.error();
  std::string error;
  const auto parsed = pdf_check::parse(std::string(bytes->begin(), bytes->end()), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->title, "Session 12 / Device 3");
  EXPECT_EQ(parsed->pages.size(), 2u);
  // byte_size is taken from the returned vector, so the line must give the size of exactly what
  // the caller receives.
  EXPECT_EQ(lines(sink),
            (std::vector<std::string>{
                "INFO phase_report.compute [phase_report.compute] session_id=12 device_id=3 "
                "stage_count=2",
                "INFO " + std::string(kCmd) +
                    " [] event=\"phase_report.compute\" session_id=\"12\" device_id=\"3\" rows=2",
                "INFO phase_report.export [phase_report.export] session_id=12 device_id=3 "
                "byte_size=" +
                    std::to_string(bytes->size()),
            }));
  // The field types: integers for the report's lines, texts for the job's.
  const auto records = sink.records();
  // display() output alone is not enough here: the job's ids are quoted texts, while the report's
  // ids are integers, and the counts are unsigned. Field 0 of the job's line is the event, so its
  // session id is field 1 and rows is field 3.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(records[0].fields[0].value.storage()));
  EXPECT_TRUE(std::holds_alternative<std::string>(records[1].fields[1].value.storage()));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(records[1].fields[3].value.storage()));
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(records[2].fields[2].value.storage()));
  // Equality with a rendering of the in-memory report holds only because the fixture's clock and
  // two_bucket_report share kNowMs. Changing one of them alone breaks this line.
  EXPECT_EQ(*bytes, *render_phase_report_pdf(two_bucket_report()));
}

// All rows pass the character rule, so each refusal here comes from the number parsing. Both ends
// of the 64-bit range are accepted and the values one beyond are refused. The accepted ids without
// stored rows still give a report, of one page instead of two.
TEST_F(ExportJob, IdentifiersAreParsedAsSignedIntegers) {
  struct Case {
    std::string session, device;
    std::size_t pages;     // 0: refused
    std::string expected;  // the refusal
  };
  const std::string twenty(20, '9');
  const Case cases[] = {
      {"012", "0003", 2, ""},  // leading zeros count for nothing: the fixture's 12 / 3
      {"-9223372036854775808", "3", 1, ""},
      {"9223372036854775807", "-0", 1, ""},
      {"00000000000000000000012", "3", 2, ""},
      {"9223372036854775808", "3", 0, "session_id 9223372036854775808 is not an i64"},
      {"-9223372036854775809", "3", 0, "session_id -9223372036854775809 is not an i64"},
      {twenty, "3", 0, "session_id " + twenty + " is not an i64"},
      {"--5", "3", 0, "session_id --5 is not an i64"},
      {"5-", "3", 0, "session_id 5- is not an i64"},
      {"-", "3", 0, "session_id - is not an i64"},
      {"abc", "3", 0, "session_id abc is not an i64"},
      {"12", "abc", 0, "device_id abc is not an i64"},
      {"abc", "def", 0, "session_id abc is not an i64"},
      {std::string(64, 'z'), "3", 0, "session_id " + std::string(64, 'z') + " is not an i64"},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    const auto r = export_participant_pdf_blocking(store_, c.session, c.device);
    if (c.pages == 0) {
      ASSERT_FALSE(r) << c.session;
      EXPECT_EQ(r.error(), c.expected);
      // A refused number leaves no record at all, unlike a failed character check, which logs an
      // error line.
      EXPECT_TRUE(sink.records().empty()) << c.session;
      continue;
    }
    ASSERT_TRUE(r) << c.session << " " << r.error();
    std::string error;
    const auto parsed = pdf_check::parse(std::string(r->begin(), r->end()), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->pages.size(), c.pages) << c.session;
    // The job's line keeps the texts as received.
    const auto records = sink.records();
    // Must stop here on a wrong count, since the next line indexes into the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].fields[1].value, log::FieldValue(c.session));
  }
  // These refusals are not cut to 64 characters: 11 for "session_id ", 64 for the longest id the
  // character rule lets through and 14 for the ending make 89.
  EXPECT_EQ(std::string_view("session_id " + std::string(64, 'z') + " is not an i64").size(), 89u);
}

TEST_F(ExportJob, FailuresAnswerTheirTextAndLines) {
  // The missing parent folder is what makes opening fail; a missing file alone would not. The
  // expected text is taken from open_store itself, so the test does not depend on the wording of
  // the store's message.
  const std::string bad_dir = (dir_.path() / "no_such_folder" / "ops.sqlite").string();
  const auto open_error = tzor::ops_store::open_store(bad_dir);
  ASSERT_FALSE(open_error);
  const std::string prefix = "PDF filename failed validation [A-Za-z0-9_-]{1,64}: ";
  struct Case {
    const char* name;
    std::string store, session, device;
    std::string text;
    bool logs_error_line;
  };
  const Case cases[] = {
      {"session breaks the rule", "", "12.5", "3", prefix + "12.5", true},
      {"empty session", "", "", "3", prefix, true},
      {"device with a plus", "", "12", "+7", prefix + "+7", true},
      {"both bad: the session's text", "", "a.b", "c.d", prefix + "a.b", true},
      {"long id cut inside it", "", std::string(70, 'k'), "3", prefix + std::string(12, 'k'), true},
      // The store is opened before the ids are parsed, so "abc" meets the store's error.
      {"store cannot be opened", bad_dir, "abc", "3", open_error.error().message, false},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    // A row that names no store uses the filled one from the fixture.
    const auto r =
        export_participant_pdf_blocking(c.store.empty() ? store_ : c.store, c.session, c.device);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    // An open failure returns its message without a log line, so the expected list for that row is
    // empty, and an unexpected record would fail the comparison.
    const auto want = c.logs_error_line ? std::vector<std::string>{error_line(c.text)}
                                        : std::vector<std::string>{};
    EXPECT_EQ(lines(sink), want) << c.name;
  }
}

TEST_F(ExportJob, FailingQueryLogsFailureThenErrorLine) {
  {
    auto conn = tzor::ops_store::open_store(store_);
    ASSERT_TRUE(conn);
    // Puts text where a number is expected in one of the two rows the job will read. Opening still
    // succeeds, so the failure comes from reading the data. The inner scope ends the connection's
    // life before the job opens the same file.
    ASSERT_TRUE(conn->exec("UPDATE phase_score_bucket SET sum_rr = 'abc' WHERE stage = 'active'"));
  }
  log::CaptureSink sink;
  const auto r = export_participant_pdf_blocking(store_, "12", "3");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().starts_with("phase report DB error: ")) << r.error();
  // The store's message may be shorter than the limit, so this is an upper bound, counted in
  // characters.
  EXPECT_LE(tzor::base::char_count(r.error()), 64u);
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  // Comparing 60 characters reaches four letters into the detail, up to "stor"; what follows is
  // left open. The second record is compared in full, using the text the job returned.
  EXPECT_EQ(line_of(records[0]).substr(0, 60),
            std::string("ERROR phase_report.error [phase_report failure] detail=\"store: phase "
                        "report DB error: ")
                .substr(0, 60));
  EXPECT_EQ(line_of(records[1]), error_line(r.error()));
}

// Counterpart of the case with no parent folder: here the folder exists, so the job succeeds with
// a one-page report, and its own line gives rows as 0.
TEST_F(ExportJob, MissingFileInAnExistingFolderIsAnEmptyStore) {
  log::CaptureSink sink;
  const auto r =
      export_participant_pdf_blocking((dir_.path() / "fresh.sqlite").string(), "12", "3");
  ASSERT_TRUE(r) << r.error();
  std::string error;
  const auto parsed = pdf_check::parse(std::string(r->begin(), r->end()), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->pages.size(), 1u);
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].fields[3].value, log::FieldValue(std::uint64_t{0}));
}

TEST(RenderSteps, EachFailingDocumentStepIsOnePdfError) {
  using phase_report_recording::RecordingDocument;
  struct Case {
    const char* name;
    phase_report_recording::Failures fail;
    std::string message;
    std::vector<std::string> steps;
  };
  const std::string doc = "document Session 12 / Device 3";
  // A failing step ends the run, so its name is the last in the list. The first page has no step
  // of its own: it comes with the document, and only page-2 is added after the fonts.
  const Case cases[] = {
      {"regular font", {true, false, false}, "add font: no such font", {doc, "regular font"}},
      {"bold font",
       {false, true, false},
       "add bold font: no such font",
       {doc, "regular font", "bold font"}},
      {"save",
       {false, false, true},
       "save_to_bytes: disk is a lie",
       {doc, "regular font", "bold font", "page page-2", "save"}},
  };
  for (const auto& c : cases) {
    // The recorder keeps its steps and failures in static members, so each row must start from a
    // reset before it sets its own failure. The reset after the loop keeps the last row's state
    // from reaching other tests.
    RecordingDocument::reset();
    RecordingDocument::fail = c.fail;
    log::CaptureSink sink;
    const auto r = render_phase_report(two_bucket_report(), &RecordingDocument::make);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), PhaseReportError::pdf(c.message)) << c.name;
    EXPECT_EQ(RecordingDocument::steps, c.steps) << c.name;
    const std::string display = "phase report PDF render error: " + c.message;
    // The "pdf: " label is added after the cut and does not count towards the 64 bytes. The
    // longest display here is 59 ASCII characters, so the byte cut and the later code point cut
    // both leave it whole.
    EXPECT_EQ(
        lines(sink),
        std::vector<std::string>{"ERROR phase_report.error [phase_report failure] detail=\"pdf: " +
                                 std::string(cut_utf8_bytes(display, 64)) + "\""})
        << c.name;
    // What the job hands the UI.
    EXPECT_EQ(log_phase_report_error(r.error()), std::string(cut_code_points(display, 64)));
  }
  RecordingDocument::reset();
}

TEST_F(ExportJob, ParallelJobsGiveTheLoneRunsBytes) {
  // Adds session 40 / device 9 beside the rows from SetUp.
  fill_store(store_, seven_buckets());
  const auto lone = export_participant_pdf_blocking(store_, "40", "9");
  // Checked before a thread exists: returning early with joinable threads would terminate the
  // process.
  ASSERT_TRUE(lone);
  // Sized up front and not resized while the threads run, so each job writes its own element
  // without a lock. The index is captured by value because the loop goes on changing it, and
  // results are read only after the joins.
  std::vector<std::expected<std::vector<std::uint8_t>, std::string>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back(
        [&, i] { results[i] = export_participant_pdf_blocking(store_, "40", "9"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *lone);
  }
}

}  // namespace
