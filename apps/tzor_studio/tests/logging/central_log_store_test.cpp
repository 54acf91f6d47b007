/*
 * Exercises the process-wide log store from outside: a case points it at a temp folder with
 * init_log_store, takes the current handle from log_store, writes lines, and compares the JSONL
 * files and counters with what it expects. Writes pass through a buffer, so a case that reads
 * files back flushes first, unless the buffering itself is under test. The current store is global
 * state that outlives a test, which is why cases call init with a folder of their own. Failures
 * are provoked with real file system obstacles such as /dev/full or a file where a folder must go.
 */
#include "logging/central_log_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include <tzor/base/clock.hpp>
#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>

#include "test_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using json::Value;
using testing::read_file;
using testing::read_lines;
using testing::TempDir;

// Every case that needs a process without a store runs in a fresh copy of the test program.
struct FreshProcess : ::testing::Test {
  // The threadsafe style runs the program again for the child, which then executes only this test.
  // A plain fork would copy the parent's memory, including a store that an earlier case had
  // installed.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Polls for the work of background threads: up to 400 checks with 10 ms between them, so it gives
// up after about four seconds, yet returns as soon as pred holds.
template <class Pred>
bool wait_until(Pred pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check, because the loop ends with a sleep during which the condition may have come
  // true.
  return pred();
}

// Linux lists every thread of the process as a folder under /proc/self/task and keeps its name in
// comm. The kernel cuts names to 15 characters, so the name passed in must already be cut the same
// way.
std::size_t count_threads_named(std::string_view name) {
  std::size_t n = 0;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string comm = read_file(t.path() / "comm");
    // The kernel ends comm with a line feed, which would make the exact comparison fail.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

TEST(CentralLogStore, Timestamps) {
  struct Case {
    std::int64_t ms;
    const char* iso;
  };
  // Times before 1970 clamp to the epoch, so -5 reads like 0. The others probe the calendar:
  // three-digit milliseconds with leading zeros (045), the leap day of 2000, a century year that
  // has one, and the last millisecond before 2100.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {1709629622045, "2024-03-05T09:07:02.045Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp_iso(c.ms), c.iso) << c.ms;
}

TEST(CentralLogStore, LineSortsTheEventAtEveryDepth) {
  // The raw string hands the parser the escapes themselves. It decodes them, and the writer then
  // emits é as plain UTF-8 but escapes the line feed again, so a record never spans two physical
  // lines.
  auto event = json::parse(R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":"\u00e9\n"}})");
  ASSERT_TRUE(event);
  EXPECT_EQ(log_line_text(LogCategory::Api, *event, 1709629622045),
            R"({"category":"api","event":{"a":{"c":"é\n","y":[{"b":2,"q":1}]},"z":1},)"
            R"("ts_iso":"2024-03-05T09:07:02.045Z","ts_unix_ms":1709629622045})");
  // A negative time is clamped in both fields, so ts_iso and ts_unix_ms cannot disagree. A null
  // event is still written out as null.
  EXPECT_EQ(log_line_text(LogCategory::Error, Value(), -3),
            R"({"category":"error","event":null,"ts_iso":"1970-01-01T00:00:00.000Z",)"
            R"("ts_unix_ms":0})");
}

TEST(CentralLogStore, CategoryNamesAreExact) {
  struct Case {
    const char* name;
    std::optional<LogCategory> want;
  };
  // Names match byte for byte: other case or a trailing space is refused. "debug" is refused too,
  // although the store keeps a debug.jsonl file.
  const Case cases[] = {
      {"activity", LogCategory::Activity},
      {"command", LogCategory::Command},
      {"error", LogCategory::Error},
      {"participant", LogCategory::Participant},
      {"questionnaire", LogCategory::Questionnaire},
      {"api", LogCategory::Api},
      {"diagnostics", LogCategory::Diagnostics},
      {"Activity", std::nullopt},
      {"debug", std::nullopt},
      {"", std::nullopt},
      {"api ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_log_category(c.name), c.want) << c.name;
}

TEST_F(FreshProcess, NoStoreBeforeInit) {
  // The statement runs in the child, whose memory the parent cannot see, so the answer travels
  // back as the exit code: 0 means there was no store.
  EXPECT_EXIT(std::exit(log_store() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

TEST(CentralLogStore, InitLaysOutTheFolderAndWritesTheBannerFirst) {
  TempDir tmp;
  // Two levels below the temp folder, so init has to create a missing parent as well as the root.
  const fs::path root = tmp.path / "a" / "logs";
  ASSERT_TRUE(init_log_store(root));
  auto store = log_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->root(), root);
  // The files exist right after init, before a line has been written to most of them.
  for (const char* f : {"activity", "command", "error", "participant", "questionnaire", "api",
                        "diagnostics", "debug"})
    EXPECT_TRUE(fs::is_regular_file(root / (std::string(f) + ".jsonl"))) << f;
  EXPECT_TRUE(fs::is_directory(root / "participants"));
  EXPECT_TRUE(fs::is_directory(root / "sessions"));
  ASSERT_TRUE(flush_log_store(*store));
  auto lines = read_lines(root / "diagnostics.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  auto banner = json::parse(lines[0]);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->find("category")->as_string(), "diagnostics");
  EXPECT_EQ(banner->find("event")->find("kind")->as_string(), "diagnostics.startup");
  EXPECT_EQ(banner->find("event")->find("log_root")->as_string(), root.string());
  EXPECT_EQ(read_file(root / "debug.jsonl"), "");
  // The startup banner is counted as an ordinary diagnostics line, and categories without a line
  // have no entry, hence the exact one-element map.
  EXPECT_EQ(category_line_counts(*store), (CategoryCounters{{"diagnostics", 1}}));
}

TEST(CentralLogStore, BufferedLinesCountersAndLongLines) {
  TempDir tmp;
  // With time standing still the complete text of each line can be predicted, including the one
  // recomputed below with log_line_text.
  base::FakeClock clock(1709629622045);
  base::ScopedClock scoped(clock);
  ASSERT_TRUE(init_log_store(tmp.path));
  auto store = log_store();
  ASSERT_TRUE(write_log_line(*store, LogCategory::Activity, Value::object({{"n", 1}})));
  const std::string first =
      R"({"category":"activity","event":{"n":1},"ts_iso":"2024-03-05T09:07:02.045Z",)"
      R"("ts_unix_ms":1709629622045})";
  EXPECT_EQ(read_file(tmp.path / "activity.jsonl"), "") << "a short line waits in the buffer";

  // A line longer than the buffer writes the buffer out first, then goes straight to the
  // file; only its line feed waits.
  const std::string big(2000, 'x');
  ASSERT_TRUE(write_log_line(*store, LogCategory::Activity, Value(big)));
  const std::string second = log_line_text(LogCategory::Activity, Value(big), 1709629622045);
  EXPECT_EQ(read_file(tmp.path / "activity.jsonl"), first + "\n" + second);
  ASSERT_TRUE(flush_log_store(*store));
  EXPECT_EQ(read_file(tmp.path / "activity.jsonl"), first + "\n" + second + "\n");

  auto bytes = category_bytes(*store);
  // The counter includes the line feed of each line. Here first is 102 bytes and second 2097,
  // which makes 103 + 2098 = 2201.
  EXPECT_EQ(bytes.at("activity"), first.size() + 1 + second.size() + 1);
  EXPECT_EQ(category_line_counts(*store).at("activity"), 2u);
  EXPECT_FALSE(bytes.contains("command")) << "a category never written has no entry";
  EXPECT_FALSE(last_write_error(*store));
}

TEST(CentralLogStore, FailedAppendIsKeptAndNotCounted) {
  TempDir tmp;
  fs::create_directories(tmp.path);
  // /dev/full opens normally but fails each write with ENOSPC. The link must be in place before
  // init, which then opens it as the category's file.
  fs::create_symlink("/dev/full", tmp.path / "api.jsonl");
  base::FakeClock clock(5000);
  base::ScopedClock scoped(clock);
  ASSERT_TRUE(init_log_store(tmp.path));
  auto store = log_store();
  // The 1500 characters push the line past the buffer and straight to the file, so this call
  // itself sees the error. A short line would be buffered and succeed here.
  auto r = write_log_line(*store, LogCategory::Api, Value(std::string(1500, 'y')));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device");
  EXPECT_EQ(last_write_error(*store), (LastWriteError{5000, "api", "No space left on device"}));
  EXPECT_FALSE(category_bytes(*store).contains("api"));
  // Moving the clock makes the two writes distinguishable: a success that touched the record could
  // not leave 5000 in it.
  clock.set(6000);
  ASSERT_TRUE(write_log_line(*store, LogCategory::Command, Value(1)));
  EXPECT_EQ(last_write_error(*store)->ts_ms, 5000) << "a later success does not clear it";
  // The keys keep the order of the record, unlike log lines, whose keys are sorted.
  EXPECT_EQ(last_write_error_json(*last_write_error(*store)),
            R"({"ts_ms":5000,"category":"api","error":"No space left on device"})");
}

// Concurrent writers get their own line's result, whoever appends it: lines to a failing file
// fail and are not counted, lines to a good file succeed, each in its writer's order.
TEST(CentralLogStore, ConcurrentWritersGetTheirOwnResults) {
  TempDir tmp;
  fs::create_directories(tmp.path);
  fs::create_symlink("/dev/full", tmp.path / "api.jsonl");
  ASSERT_TRUE(init_log_store(tmp.path));
  auto store = log_store();
  constexpr int kThreads = 8, kLines = 200;
  // Each thread changes only its own element, so no lock is needed. The vector is read after the
  // joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Even threads write to the full device and odd ones to a good file, so both kinds of result
      // are produced at the same time.
      const bool failing = t % 2 == 0;
      for (int i = 0; i < kLines; ++i) {
        // A failing line is long enough to go straight to its file.
        auto r = failing ? write_log_line(*store, LogCategory::Api, Value(std::string(1500, 'y')))
                         : write_log_line(*store, LogCategory::Command,
                                          Value::object({{"t", t}, {"i", i}}));
        // Counts a mismatch in either direction: a failing line reported as written, or a good
        // line reported as failed.
        if (r.has_value() == failing) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(category_line_counts(*store).at("command"), std::uint64_t{kThreads / 2 * kLines});
  EXPECT_FALSE(category_line_counts(*store).contains("api"));
  EXPECT_EQ(last_write_error(*store)->category, "api");
  ASSERT_TRUE(flush_log_store(*store));
  // next[t] is the i expected from writer t's next line. Comparing and then incrementing catches a
  // lost, repeated or reordered line, while lines of different writers may mix freely.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : read_lines(tmp.path / "command.jsonl")) {
    auto v = json::parse(l);
    ASSERT_TRUE(v) << l;
    const int t = static_cast<int>(v->find("event")->find("t")->as_unsigned());
    EXPECT_EQ(static_cast<int>(v->find("event")->find("i")->as_unsigned()), next[t]++);
  }
  // The loop above cannot notice lines missing at the end of a writer's sequence, so the final
  // count must be 200. Only odd threads wrote to this file.
  for (int t = 1; t < kThreads; t += 2) EXPECT_EQ(next[t], kLines) << t;
}

TEST(CentralLogStore, FailedInitLeavesThePreviousStore) {
  TempDir tmp;
  ASSERT_TRUE(init_log_store(tmp.path / "good"));
  auto before = log_store();
  std::ofstream(tmp.path / "file") << "x";
  fs::create_directories(tmp.path / "p");
  // A regular file with the name of a folder that init must create. In the same way, the folder
  // named activity.jsonl below cannot be opened as a file.
  std::ofstream(tmp.path / "p" / "participants") << "x";
  fs::create_directories(tmp.path / "q" / "activity.jsonl");
  // Only the start of the message is compared where the rest is the operating system's error text.
  struct Case {
    fs::path root;
    std::string prefix;
  };
  const Case cases[] = {
      {tmp.path / "file",
       "init central log store: create root " + (tmp.path / "file").string() + ": "},
      {tmp.path / "file" / "sub", "init central log store: create root "},
      {tmp.path / "p", "init central log store: create participants: "},
      {tmp.path / "q", "init central log store: Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = init_log_store(c.root);
    ASSERT_FALSE(r) << c.root;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    // Init must install the new store only once everything has succeeded; the handle is still the
    // same one, not merely a store with the same root.
    EXPECT_EQ(log_store(), before);
  }
}

TEST(CentralLogStore, SameRootTwiceContinuesTheFilesWithFreshCounters) {
  TempDir tmp;
  ASSERT_TRUE(init_log_store(tmp.path));
  ASSERT_TRUE(write_log_line(*log_store(), LogCategory::Command, Value("one")));
  ASSERT_TRUE(init_log_store(tmp.path));
  ASSERT_TRUE(write_log_line(*log_store(), LogCategory::Command, Value("two")));
  // The file holds two command lines by now, but the counters belong to the store object, and the
  // second init made a new one.
  EXPECT_EQ(category_line_counts(*log_store()).at("command"), 1u);
  // Reaches beyond the current store, and the order checked below shows that the replaced store's
  // line came before the new one's.
  flush_all_log_stores();
  auto lines = read_lines(tmp.path / "command.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"one\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"two\""), std::string::npos);
}

// Regression: a store retired by a folder change was never flushed again, so lines of loggers
// made before the change were lost, and every change started two more threads.
TEST(CentralLogStore, FolderChangesLoseNoLineAndStartNoThreads) {
  TempDir tmp;
  // Short intervals let the background work show up well within the time that wait_until allows.
  configure_log_threads({std::chrono::milliseconds(20), std::chrono::milliseconds(50)});
  // Holding the handles keeps the replaced stores alive. A store that nobody holds drops out of
  // the registry, as checked further down.
  std::vector<LogStoreHandle> kept;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(init_log_store(tmp.path / std::to_string(i)));
    kept.push_back(log_store());
  }
  EXPECT_EQ(running_log_threads(), 2);
  EXPECT_EQ(count_threads_named("log-writer-flus"), 1u);
  EXPECT_EQ(count_threads_named("log-diag-health"), 1u);
  // Goes to a store that has been replaced three times. Nothing here flushes it by hand, so only
  // the background thread can bring the line to disk.
  ASSERT_TRUE(write_log_line(*kept[0], LogCategory::Activity, Value("late")));
  EXPECT_TRUE(wait_until([&] {
    return read_file(tmp.path / "0" / "activity.jsonl").find("late") != std::string::npos;
  })) << "the flush thread reaches a retired store still in use";
  EXPECT_EQ(live_log_stores().size(), 4u);
  kept.erase(kept.begin(), kept.begin() + 3);
  EXPECT_EQ(live_log_stores().size(), 1u) << "a store nobody holds is gone from the registry";

  // Health snapshots go to the current store only.
  EXPECT_TRUE(wait_until([&] {
    return read_file(tmp.path / "3" / "diagnostics.jsonl").find("diagnostics.health") !=
           std::string::npos;
  }));
  // Checked after a snapshot has appeared in the current store, which proves that the health
  // thread has run; otherwise the absence here would say nothing.
  EXPECT_EQ(read_file(tmp.path / "2" / "diagnostics.jsonl").find("diagnostics.health"),
            std::string::npos);
  stop_log_threads();
  EXPECT_EQ(running_log_threads(), 0);
}

TEST(CentralLogStore, ConcurrentWritersNeverInterleave) {
  TempDir tmp;
  ASSERT_TRUE(init_log_store(tmp.path));
  auto store = log_store();
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The padding grows with the thread number from 0 to 280 characters, so lines of unequal
      // length compete. A torn or mixed line would fail to parse or upset the total of 8 * 300 =
      // 2400.
      for (int i = 0; i < kLines; ++i)
        (void)write_log_line(
            *store, LogCategory::Participant,
            Value::object({{"t", t}, {"i", i}, {"pad", std::string(t * 40, 'p')}}));
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(flush_log_store(*store));
  auto lines = read_lines(tmp.path / "participant.jsonl");
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    auto v = json::parse(l);
    ASSERT_TRUE(v) << l;
    const auto* ev = v->find("event");
    const int t = static_cast<int>(ev->find("t")->as_unsigned());
    EXPECT_EQ(static_cast<int>(ev->find("i")->as_unsigned()), next[t]++) << "per-thread order";
  }
}

}  // namespace
}  // namespace tzor::studio
