/*
 * Tests the file activity logger and the participant file writer on real files in a temporary
 * folder. The logger writes each recorded event to a category file, and it keeps a map from device
 * to wearer that decides which participant folder also gets a session line. The log store is
 * global to the process: the fixture opens a new one for each test under a fake clock, and the
 * tests that need no store run in a child process. Category files must be flushed before they are
 * read.
 */
#include "logging/activity_log.hpp"

#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>
#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>

#include "logging/participant_files.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
namespace act = ops_runtime::activity;
using json::Value;
using ops_runtime::ActivityEvent;
using testing::read_file;
using testing::read_lines;
using testing::TempDir;

// This is 2024-03-05T09:07:02.045Z, the ts_iso value expected in the category lines.
constexpr std::int64_t kNow = 1709629622045;

// Member order matters here: scoped refers to clock, so clock is built before it and destroyed
// after it, and tmp outlives both.
struct LogFixture : ::testing::Test {
  TempDir tmp;
  base::FakeClock clock{kNow};
  base::ScopedClock scoped{clock};
  fs::path root;
  void SetUp() override {
    root = tmp.path / "logs";
    ASSERT_TRUE(init_log_store(root));
  }
  // Flushes every open store, not just the current one, so the lines of a store that has since
  // been replaced can be read as well.
  std::vector<std::string> category(const char* name, const fs::path& at) {
    flush_all_log_stores();
    std::vector<std::string> out;
    for (auto& l : read_lines(at / (std::string(name) + ".jsonl"))) out.push_back(l);
    return out;
  }
  std::vector<std::string> category(const char* name) { return category(name, root); }
  fs::path participant(const std::string& folder) { return root / "participants" / folder; }
};

// The event's own ts_ms is 10, far from the fake clock, so a golden line shows which of the two
// times a field carries.
ActivityEvent assigned(std::uint16_t device, std::optional<std::string> id,
                       std::optional<std::string> uid = std::nullopt) {
  act::WearerAssigned e;
  e.device_id = device;
  e.wearer_id = std::move(id);
  e.participant_uid = std::move(uid);
  e.wearer_name = "Ann";
  e.source = "api";
  e.ts_ms = 10;
  return {e};
}

// A marker names only a device. It can reach a participant's session file only through the wearer
// the logger remembers for that device.
ActivityEvent marker(std::uint16_t device) {
  return {act::MarkerSent{device, 4901, "m-1", 20}};
}

TEST_F(LogFixture, CategoryAndSessionLinesGolden) {
  FileActivityLogger logger(log_store());
  auto a = assigned(7, "  P-1 ", "u-1");
  // The float is widened to double before printing, so 1.2f appears as 1.2000000476837158 in the
  // golden text.
  std::get<act::WearerAssigned>(a.kind).electrode_distance_cm = 1.2f;
  logger.record(a);
  logger.record(marker(7));
  const std::string iso = R"("ts_iso":"2024-03-05T09:07:02.045Z","ts_unix_ms":1709629622045})";
  // The inner event keeps its own time and the untrimmed wearer id. Only the envelope around it
  // carries the clock time, and keys are sorted at both levels.
  EXPECT_EQ(category("participant"),
            std::vector<std::string>{
                R"({"category":"participant","event":{"action":"wearer_assigned","device_id":7,)"
                R"("electrode_distance_cm":1.2000000476837158,"metadata":null,)"
                R"("participant_uid":"u-1","profile_image_url":null,"queue_position":null,)"
                R"("source":"api","ts_ms":10,"wearer_id":"  P-1 ","wearer_name":"Ann"},)" +
                iso});
  EXPECT_EQ(category("api"), std::vector<std::string>{
                                 R"({"category":"api","event":{"action":"marker_sent","code":4901,)"
                                 R"("device_id":7,"marker_id":"m-1","ts_ms":20},)" +
                                 iso});
  // The folder name and the outer participant_id are trimmed to P-1, while the event inside still
  // has its spaces. The second line takes both participant fields from the earlier assignment,
  // since the marker carries neither.
  EXPECT_EQ(read_file(participant("P-1") / "session.jsonl"),
            R"({"device_id":7,"event":{"action":"wearer_assigned","device_id":7,)"
            R"("electrode_distance_cm":1.2000000476837158,"metadata":null,)"
            R"("participant_uid":"u-1","profile_image_url":null,"queue_position":null,)"
            R"("source":"api","ts_ms":10,"wearer_id":"  P-1 ","wearer_name":"Ann"},)"
            R"("participant_id":"P-1","participant_uid":"u-1","ts_ms":1709629622045})"
            "\n"
            R"({"device_id":7,"event":{"action":"marker_sent","code":4901,"device_id":7,)"
            R"("marker_id":"m-1","ts_ms":20},"participant_id":"P-1","participant_uid":"u-1",)"
            R"("ts_ms":1709629622045})"
            "\n");
}

TEST_F(LogFixture, DeviceMapFollowsWearerEvents) {
  FileActivityLogger logger(log_store());
  logger.record(assigned(3, "P-2"));  // no uid: the id stands in
  logger.record({act::ParticipantStageAdvanced{3, "u", "a", "b", "api", 1}});
  logger.record({act::NoteAdded{std::nullopt, 4, "api", 2}});
  // The session line has to be written before the map entry is dropped, or the clearing event
  // would have no folder to go to. The stage switch that follows finds no wearer.
  logger.record({act::WearerCleared{3, std::nullopt, std::nullopt, std::nullopt, "api", 3}});
  logger.record({act::StageSwitch{3, "a", "b", "api", 4}});
  // The file is read without a flush, so session lines must be on disk by the time record returns.
  auto lines = read_lines(participant("P-2") / "session.jsonl");
  ASSERT_EQ(lines.size(), 2u) << "stage advance, device-less note and post-clear switch skip it";
  EXPECT_NE(lines[0].find(R"("participant_uid":"P-2")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("action":"wearer_cleared")"), std::string::npos)
      << "the clearing event lands with the former wearer";

  logger.record(assigned(4, "P-3"));
  // The id is blank once trimmed, which acts like a clear: neither this event nor the marker after
  // it reaches P-3.
  logger.record(assigned(4, "   "));
  logger.record(marker(4));
  EXPECT_EQ(read_lines(participant("P-3") / "session.jsonl").size(), 1u)
      << "a blank wearer removes the entry";

  // The wearer map belongs to the logger object, not to the store that both loggers use.
  FileActivityLogger other(log_store());
  logger.record(assigned(5, "P-4"));
  other.record(marker(5));
  EXPECT_EQ(read_lines(participant("P-4") / "session.jsonl").size(), 1u)
      << "loggers share no wearers";
  // The two lines are the markers for devices 4 and 5, neither of which gave a session line.
  EXPECT_EQ(category("api").size(), 2u) << "category lines are written either way";
}

// Regression: an id with a NUL named a parent folder once the system cut it there.
TEST_F(LogFixture, IdsThatAreNotOneFolderNameWriteNoSessionLine) {
  FileActivityLogger logger(log_store());
  // The explicit length of 4 keeps the NUL and the x after it. Without it the string would end at
  // the NUL and merely repeat the entry before.
  const std::string ids[] = {"a/b", "a\\b", "c:d", ".", "..", std::string("..\0x", 4)};
  std::uint16_t device = 10;
  for (const auto& id : ids) {
    logger.record(assigned(device, id));
    logger.record(marker(device));
    ++device;
  }
  std::vector<std::string> entries;
  // The iterator throws if the folder is absent, so participants itself must exist and be empty.
  for (const auto& e : fs::recursive_directory_iterator(root / "participants"))
    entries.push_back(e.path().string());
  // The streamed text is evaluated only when the check fails, so front is not called on an empty
  // vector.
  EXPECT_TRUE(entries.empty()) << entries.front();
  // An id of .. taken as a folder would lead from participants up to root, so the search above
  // would miss a file written there.
  EXPECT_FALSE(fs::exists(root / "session.jsonl"));
  EXPECT_FALSE(fs::exists(tmp.path / "session.jsonl"));
}

TEST_F(LogFixture, QuestionnaireFiles) {
  FileActivityLogger logger(log_store());
  logger.record(assigned(8, "P-8"));
  auto q = [](std::uint16_t device, std::int64_t id) {
    act::Questionnaire e;
    e.device_id = device;
    e.submission_id = id;
    e.keys = {"q1"};
    e.source = "api";
    e.ts_ms = 5;
    e.answers = Value::object({{"q1", 3}});
    return ActivityEvent{e};
  };
  // Device 8 has a wearer, so the answers go to the P-8 folder under the submission id. Device 9
  // has none, so its number names the folder, and submission id 0 is replaced by unpersisted and
  // the clock time.
  logger.record(q(8, 42));
  logger.record(q(9, 0));
  EXPECT_EQ(read_file(participant("P-8") / "questionnaire_42.json"), "{\n  \"q1\": 3\n}");
  EXPECT_TRUE(fs::exists(participant("9") /
                         ("questionnaire_unpersisted_" + std::to_string(kNow) + ".json")));
  auto lines = category("questionnaire");
  ASSERT_EQ(lines.size(), 2u);
  // The answers stay in the questionnaire file; the category line only records that it was
  // submitted.
  EXPECT_EQ(lines[0].find("answers"), std::string::npos);
  EXPECT_EQ(lines[0].find("participant_uid"), std::string::npos) << "left out when absent";
}

TEST_F(LogFixture, RosterLogAndSummaries) {
  FileActivityLogger logger(log_store());
  logger.record({act::ParticipantRostered{"created", " P-9 ", "u-9", "Bo", std::uint16_t{12},
                                          "registered", "desktop", 77}});
  // The roster line has the event's own time and no clock stamp, and it keeps the spaces around
  // the participant id.
  const std::string line = R"({"assigned_device_id":12,"display_name":"Bo","kind":"created",)"
                           R"("participant_id":" P-9 ","participant_uid":"u-9","source":"desktop",)"
                           R"("status":"registered","ts_ms":77})";
  EXPECT_EQ(read_file(root / "participants" / "roster.log"), line + "\n");
  auto participant_lines = category("participant");
  // One roster event gives two category lines, and the second wraps the same JSON that went to
  // roster.log.
  ASSERT_EQ(participant_lines.size(), 2u);
  EXPECT_NE(participant_lines[1].find(R"("event":)" + line), std::string::npos);
  // The summary describes the latest event, so kind, source and ts_ms become last_kind,
  // last_source and last_ts_ms. It is indented and has no final newline.
  const std::string summary =
      "{\n  \"assigned_device_id\": 12,\n  \"display_name\": \"Bo\",\n  \"last_kind\": "
      "\"created\",\n  \"last_source\": \"desktop\",\n  \"last_ts_ms\": 77,\n  "
      "\"participant_id\": \" P-9 \",\n  \"participant_uid\": \"u-9\",\n  \"status\": "
      "\"registered\"\n}";
  EXPECT_EQ(read_file(participant("P-9") / "participant.json"), summary);
  // The same summary is also stored under the assigned device number, next to the copy under the
  // trimmed id.
  EXPECT_EQ(read_file(participant("12") / "participant.json"), summary);

  // With no participant id and no device there is no folder to name, yet the roster line and both
  // category lines are still written.
  logger.record({act::ParticipantRostered{"deleted", "", std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, "api", 78}});
  EXPECT_EQ(read_lines(root / "participants" / "roster.log").size(), 2u);
  EXPECT_EQ(category("participant").size(), 4u);
}

TEST_F(LogFixture, BoundStoreAndCurrentStoreAfterAFolderChange) {
  FileActivityLogger logger(log_store());
  logger.record(assigned(1, "P-1"));
  const fs::path next = tmp.path / "next";
  // This replaces the global store while the logger keeps the one it was built with. The wearer
  // map survives the change, so the marker for device 1 still finds P-1.
  ASSERT_TRUE(init_log_store(next));
  logger.record(marker(1));
  logger.record({act::ParticipantRostered{"created", "P-1", std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, "api", 1}});
  EXPECT_EQ(category("api", root).size(), 1u) << "category lines stay with the logger's store";
  EXPECT_TRUE(category("api", next).empty());
  // The roster log stays with the logger's own store, like the category lines, while the
  // per-participant files go to the new folder.
  EXPECT_TRUE(fs::exists(root / "participants" / "roster.log"));
  EXPECT_TRUE(fs::exists(next / "participants" / "P-1" / "session.jsonl"))
      << "session lines follow the current store";
  EXPECT_TRUE(fs::exists(next / "participants" / "P-1" / "participant.json"));
}

TEST_F(LogFixture, NewArcAsksTheInstalledFactory) {
  install_file_activity_logger_factory();
  auto logger = ops_runtime::FileActivityLogger::new_arc();
  // new_arc is called on the ops_runtime class, so the cast shows that the installed factory
  // supplied the studio logger.
  EXPECT_NE(dynamic_cast<FileActivityLogger*>(logger.get()), nullptr);
  // The factory is global, so it is cleared here to keep it out of later tests.
  ops_runtime::install_activity_logger_factory({});
}

TEST(ActivityLogNoStore, NewArcGivesTheNullLoggerWithItsLine) {
  // The threadsafe style starts the test binary again for this test alone, so no store opened by
  // another test is present in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink must be in place before new_arc runs, because the warning is logged during that call.
  // Exit code 0 needs both the null logger and the warning.
  EXPECT_EXIT(
      {
        base::log::CaptureSink cap;
        install_file_activity_logger_factory();
        auto logger = ops_runtime::FileActivityLogger::new_arc();
        const bool null_logger =
            dynamic_cast<ops_runtime::NullFileActivityLogger*>(logger.get()) != nullptr;
        const bool line = cap.contains_text("every audit event is being dropped");
        std::exit(null_logger && line ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFixture, ParticipantFileKinds) {
  struct Case {
    std::string kind;
    std::string file;  // empty: refused
  };
  // Kinds match exactly, including case. Whatever follows questionnaire_ becomes part of the file
  // name, even when it is empty, but a slash or colon there is refused. The bare questionnaire
  // kind takes its suffix from the clock.
  const Case cases[] = {
      {"notes", "notes.jsonl"},
      {"markers", "markers.jsonl"},
      {"participant", "participant.json"},
      {"assignment_history", "assignment_history.jsonl"},
      {"questionnaire", "questionnaire_" + std::to_string(kNow) + ".json"},
      {"questionnaire_", "questionnaire_.json"},
      {"questionnaire_7", "questionnaire_7.json"},
      {"Notes", ""},
      {"note", ""},
      {"questionnaire_a/b", ""},
      {"questionnaire_a:b", ""},
  };
  for (const auto& c : cases) {
    auto r = write_participant_file(12, c.kind, Value("x"));
    if (c.file.empty()) {
      ASSERT_FALSE(r) << c.kind;
      EXPECT_EQ(r.error(), "unknown participant file kind: " + c.kind);
    } else {
      ASSERT_TRUE(r) << c.kind << ": " << r.error();
      // The returned string is the full path of the file written, inside a folder named after the
      // device number.
      EXPECT_EQ(*r, (participant("12") / c.file).string());
    }
  }
  EXPECT_TRUE(fs::is_directory(participant("12")));
}

TEST_F(LogFixture, ParticipantFileContent) {
  const Value obj = Value::object({{"b", Value::array()}, {"a", Value::object()}});
  ASSERT_TRUE(write_participant_file(3, "notes", obj));
  ASSERT_TRUE(write_participant_file(3, "notes", Value(5)));
  // A .jsonl kind appends. Each value is indented and ends with a newline, so one record can span
  // several lines. Keys are sorted, which puts a before b although obj was built the other way
  // round.
  EXPECT_EQ(read_file(participant("3") / "notes.jsonl"), "{\n  \"a\": {},\n  \"b\": []\n}\n5\n");
  ASSERT_TRUE(write_participant_file(3, "questionnaire_7", Value(1)));
  ASSERT_TRUE(write_participant_file(3, "questionnaire_7", obj));
  // A .json kind replaces the whole file, so nothing remains of the first value 1, and no newline
  // is added at the end.
  EXPECT_EQ(read_file(participant("3") / "questionnaire_7.json"),
            "{\n  \"a\": {},\n  \"b\": []\n}");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(participant("3")))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.jsonl", "questionnaire_7.json"}))
      << "no temporary file is left behind";
}

TEST_F(LogFixture, ParticipantFileErrors) {
  auto r = write_participant_file_by_participant_id("  ", "notes", Value(1));
  EXPECT_EQ(r.error(), "write_participant_file_by_participant_id: empty participant_id");
  // Trimming leaves this id as it is, but the NUL inside means it cannot be used as a folder name.
  r = write_participant_file_by_participant_id(std::string("..\0x", 4), "notes", Value(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("write_participant_file_by_participant_id: participant_id"));
  // Only the outer spaces go; the one inside P 1 stays in the folder name.
  r = write_participant_file_by_participant_id(" P 1 ", "notes", Value(1));
  EXPECT_EQ(*r, (participant("P 1") / "notes.jsonl").string()) << "trimmed";

  // The temporary stream is closed at the end of this statement, leaving a plain file where the
  // folder for device 40 should be created.
  std::ofstream(participant("") / "40") << "x";
  r = write_participant_file(40, "notes", Value(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("create participant dir " + participant("40").string() + ": "))
      << r.error();
  // A non-empty directory sits at the target path, so the folder step succeeds and the write of
  // participant.json fails.
  fs::create_directories(participant("41") / "participant.json" / "x");
  r = write_participant_file(41, "participant", Value(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("write " + (participant("41") / "participant.json").string() + ": "))
      << r.error();
  // Here the append target is a directory, so the failure comes from opening it and the message
  // ends with the system's own text.
  fs::create_directories(participant("42") / "notes.jsonl");
  r = write_participant_file(42, "notes", Value(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open " + (participant("42") / "notes.jsonl").string() + ": Is a directory");
}

TEST(ParticipantFilesNoStore, RefusedWithoutAStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without a store both writers refuse. The blank id still gets its own error, which shows that
  // the id is checked before the store is looked up.
  EXPECT_EXIT(
      {
        auto a = write_participant_file(1, "notes", Value(1));
        auto b = write_participant_file_by_participant_id(" ", "notes", Value(1));
        auto c = write_participant_file_by_participant_id("p", "notes", Value(1));
        std::exit(a.error() == "log store not initialized" &&
                          b.error() ==
                              "write_participant_file_by_participant_id: empty "
                              "participant_id" &&
                          c.error() == "log store not initialized"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tzor::studio
