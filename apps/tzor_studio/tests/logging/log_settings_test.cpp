/*
 * Follows the log folder setting from its default through the settings file to the commands the
 * frontend calls. Changing the folder checks it, switches the log store, saves the file and sends
 * an event, in an order that decides what a failure leaves behind. The first fixture supplies a
 * private home, a private app data folder and a recording event sink; the second adds a dispatcher
 * and calls commands by name. The store is global to the process, so the cases that expect none
 * need a process in which no earlier test has created one.
 */
#include "logging/log_settings.hpp"

#include <gtest/gtest.h>

#include <tzor/json/read.hpp>

#include "logging/central_log_store.hpp"
#include "logging/log_commands.hpp"
#include "shell/shell_commands.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Nothing is created on disk for the settings in SetUp, so each test starts without a settings
// file. Both folders lie inside the temp folder and keep the user's real ones out of play.
struct SettingsFixture : ::testing::Test {
  TempDir tmp;
  LogSettingsEnv env;
  base::RecordingEventSink sink;
  void SetUp() override {
    env.app_data_dir = tmp.path / "appdata";
    env.home = (tmp.path / "home").string();
  }
  fs::path settings_file() const { return *env.app_data_dir / "log_settings.json"; }
  std::string default_folder() const {
    return (tmp.path / "home" / "TZORStudioPresenterLogs").string();
  }
  // The stream is a temporary that closes at the end of its statement, so the text is complete on
  // disk before a test loads it.
  void write_settings(const std::string& text) {
    fs::create_directories(*env.app_data_dir);
    std::ofstream(settings_file()) << text;
  }
};

TEST(LogSettings, DefaultFolder) {
  struct Case {
    std::optional<std::string> home;
    std::optional<fs::path> app_data;
    fs::path want;
  };
  // An empty home and a home of "/" count as no home and give way to the app data folder. With
  // neither, the folder is relative to the working directory.
  const Case cases[] = {
      {"/home/u", "/data/app", "/home/u/TZORStudioPresenterLogs"},
      {"", "/data/app", "/data/app/TZORStudioPresenterLogs"},
      {"/", "/data/app", "/data/app/TZORStudioPresenterLogs"},
      {std::nullopt, "/data/app", "/data/app/TZORStudioPresenterLogs"},
      {std::nullopt, std::nullopt, "./TZORStudioPresenterLogs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_log_folder({c.app_data, c.home}), c.want) << c.home.value_or("<unset>");
}

TEST(LogSettings, FileAndCompactFormsKeepRecordOrder) {
  // The location holds a single backslash, which JSON doubles. Both forms keep the declared field
  // order, and the file form has no line feed at its end.
  LogSettings s{"C:\\logs", "/l", 1, false};
  EXPECT_EQ(log_settings_file_text(s),
            "{\n  \"centralLogLocation\": \"C:\\\\logs\",\n  \"root\": \"/l\",\n  \"version\": "
            "1,\n  \"autoCreatedDefault\": false\n}");
  EXPECT_EQ(
      json::write(s),
      R"({"centralLogLocation":"C:\\logs","root":"/l","version":1,"autoCreatedDefault":false})");
}

TEST_F(SettingsFixture, Loading) {
  const std::string d = default_folder();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    LogSettings want;
  };
  // A missing required key, a repeated key or broken JSON discards the whole file in favour of the
  // defaults: "only root" does not keep /r. Empty paths are repaired one by one instead: an empty
  // location takes the root, a missing root takes the location, and with both empty the default
  // folder is used while version 2 and the false flag survive. Unknown keys are ignored, and an
  // array is read by position.
  const Case cases[] = {
      {"no file", std::nullopt, {d, d, 1, true}},
      {"only root", R"({"root":"/r"})", {d, d, 1, true}},
      {"empty location",
       R"({"centralLogLocation":"","root":"/r","version":3,"autoCreatedDefault":false})",
       {"/r", "/r", 3, false}},
      {"both empty",
       R"({"centralLogLocation":"","root":"","version":2,"autoCreatedDefault":false})",
       {d, d, 2, false}},
      {"no root",
       R"({"centralLogLocation":"/c","version":1,"autoCreatedDefault":true,"x":1})",
       {"/c", "/c", 1, true}},
      {"array form", R"(["/a","/b",4,false])", {"/a", "/b", 4, false}},
      {"repeated key",
       R"({"centralLogLocation":"/c","centralLogLocation":"/d","version":1,"autoCreatedDefault":true})",
       {d, d, 1, true}},
      {"not json", "{", {d, d, 1, true}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(settings_file(), ec);
    if (c.file) write_settings(*c.file);
    EXPECT_EQ(load_log_settings(env), c.want) << c.name;
    // The file must exist exactly when the case supplied one, so defaults are returned without
    // being saved.
    EXPECT_EQ(fs::exists(settings_file()), c.file.has_value()) << "loading never writes";
  }
}

TEST_F(SettingsFixture, SetRootRefusals) {
  fs::create_directories(tmp.path / "f");
  std::ofstream(tmp.path / "file") << "x";
  // A folder with the name of the probe file makes the write test fail for every user. Removing
  // permissions would not stop a test run as root.
  fs::create_directories(tmp.path / "probe" / ".write_probe");
  fs::create_directories(tmp.path / "noinit");
  // This folder passes the checks for existence, type and writing, and fails only when the store
  // is created, where a file blocks the sessions folder.
  std::ofstream(tmp.path / "noinit" / "sessions") << "x";
  struct Case {
    fs::path path;
    std::string prefix;
  };
  const Case cases[] = {
      {tmp.path / "missing", "path does not exist: " + (tmp.path / "missing").string()},
      {tmp.path / "file", "path is not a directory: " + (tmp.path / "file").string()},
      {tmp.path / "probe", "cannot write to " + (tmp.path / "probe").string() + ": "},
      {tmp.path / "noinit", "init central log store: create sessions: "},
  };
  for (const auto& c : cases) {
    auto r = set_log_root(env, &sink, c.path.string());
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
  // After four refusals there is no store, no saved file and no event, so a refused folder leaves
  // no trace in the application.
  EXPECT_FALSE(log_store());
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(SettingsFixture, SetRootSwitchesSavesAndTells) {
  const fs::path dir = tmp.path / "chosen";
  fs::create_directories(dir);
  auto r = set_log_root(env, &sink, dir.string());
  ASSERT_TRUE(r) << r.error();
  const std::string p = dir.string();
  EXPECT_EQ(*r, (LogSettings{p, p, 1, false}));
  EXPECT_EQ(read_file(settings_file()), log_settings_file_text(*r));
  // Neither the temporary settings file nor the write probe may be left over after a success.
  EXPECT_FALSE(fs::exists(*env.app_data_dir / "log_settings.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".write_probe"));
  EXPECT_EQ(log_store()->root(), dir);
  // Exactly one event, carrying the compact form of the same settings that the call returned.
  EXPECT_EQ(sink.payloads("log://settings-changed"), std::vector<std::string>{json::write(*r)});

  // A failed save keeps the new store current and the old file.
  const auto before = read_file(settings_file());
  // Only the copy is damaged, so settings_file still names the intact file for the comparison at
  // the end.
  LogSettingsEnv broken = env;
  broken.app_data_dir = tmp.path / "file-appdata";
  // A regular file in the place of the app data folder makes the save fail. The store has already
  // been switched by then, so the call reports an error although the new folder is in use.
  std::ofstream(*broken.app_data_dir) << "x";
  const fs::path second = tmp.path / "second";
  fs::create_directories(second);
  auto f = set_log_root(broken, &sink, second.string());
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().starts_with("create app_data_dir: ")) << f.error();
  EXPECT_EQ(log_store()->root(), second);
  EXPECT_EQ(read_file(settings_file()), before);
}

// The dispatcher is given a function that drops what is posted to it. Commands work all the same
// because call runs the handler directly on the test's thread.
struct CommandFixture : SettingsFixture {
  Dispatcher dispatcher{[](std::function<void()>) {}};
  std::optional<std::string> picked;
  void SetUp() override {
    SettingsFixture::SetUp();
    LogCommandDeps deps;
    // The environment is read at the time of each command, so a test may change env after SetUp.
    deps.env = [this] { return env; };
    deps.events = [this] { return static_cast<base::EventSink*>(&sink); };
    // Stands in for the folder dialog; an empty picked plays a user who cancels.
    deps.pick_folder = [this](const std::string& title) {
      EXPECT_EQ(title, "Choose log output folder");
      return picked;
    };
    register_log_commands(dispatcher, deps);
    register_shell_commands(dispatcher, default_shell_command_deps());
  }
  // Runs one command and returns its success flag and JSON payload. The args must be valid JSON,
  // because the parse result is used unchecked, and the handler must answer before it returns;
  // otherwise the result stays "unanswered".
  std::pair<bool, std::string> call(std::string name, std::string args = "{}") {
    CommandMessage m;
    m.name = std::move(name);
    m.args = *json::parse(args);
    std::pair<bool, std::string> out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    return out;
  }
};
using R = std::pair<bool, std::string>;

TEST_F(CommandFixture, WithoutAStore) {
  // Converting the path to JSON adds the quotes and escapes it needs inside the expected text.
  const std::string d = json::to_string(json::Value(default_folder()));
  EXPECT_EQ(call("log_settings_get"), (R{true, R"({"centralLogLocation":)" + d + R"(,"root":)" + d +
                                                   R"(,"version":1,"autoCreatedDefault":true})"}));
  EXPECT_EQ(call("log_settings_tail", R"({"kind":"api","n":3})"),
            (R{false, "central log store not initialised"}));
  // The kind is checked before the store is looked up, so an unknown kind gets its own error even
  // without a store. debug has a file but is not a kind that can be read here.
  EXPECT_EQ(call("log_settings_tail", R"({"kind":"debug","n":3})"),
            (R{false, "unknown kind: debug"}));
  // Without a store the status queries succeed with empty results, so the frontend can call them
  // at any time.
  EXPECT_EQ(call("log_settings_bytes"), (R{true, "{}"}));
  EXPECT_EQ(call("log_settings_counts"), (R{true, "{}"}));
  EXPECT_EQ(call("log_settings_last_write_error"), (R{true, "null"}));
  // An event with a valid kind is dropped quietly when there is no store, while a misspelt kind is
  // still an error.
  EXPECT_EQ(call("log_record_event", R"({"kind":"api","event":1})"), (R{true, "null"}));
  EXPECT_EQ(call("log_record_event", R"({"kind":"Api","event":1})"),
            (R{false, "unknown kind: Api"}));
  EXPECT_EQ(call("log_settings_pick"), (R{false, "no folder selected"}));
  EXPECT_EQ(call("log_write_participant_file", R"({"deviceId":1,"kind":"notes","body":1})"),
            (R{false, "log store not initialized"}));
}

TEST_F(CommandFixture, WithAStore) {
  const fs::path dir = tmp.path / "logs";
  fs::create_directories(dir);
  auto set = call("log_settings_set_central_location",
                  R"({"path":)" + json::to_string(json::Value(dir.string())) + "}");
  ASSERT_TRUE(set.first) << set.second;
  // Both command names do the same work and give the same answer. This second call also replaces
  // the store, which affects the counts below.
  EXPECT_EQ(set, call("log_settings_set_root",
                      R"({"path":)" + json::to_string(json::Value(dir.string())) + "}"));
  EXPECT_EQ(call("log_record_event", R"({"kind":"command","event":{"b":1,"a":2}})"),
            (R{true, "null"}));
  // Tail reads the file rather than the store's buffer, so the flush below is needed before the
  // line shows up.
  EXPECT_EQ(call("log_settings_tail", R"({"kind":"command","n":5})"), (R{true, "[]"}))
      << "a buffered line is not seen yet";
  flush_all_log_stores();
  auto tail = call("log_settings_tail", R"({"kind":"command","n":5})");
  ASSERT_TRUE(tail.first);
  auto lines = json::parse(tail.second);
  ASSERT_EQ(lines->as_array().size(), 1u);
  EXPECT_NE(lines->as_array()[0].as_string().find(R"("event":{"a":2,"b":1})"), std::string::npos);
  EXPECT_EQ(call("log_settings_counts"), (R{true, R"({"command":1,"diagnostics":1})"}))
      << "the second folder change made a new store with fresh counters";

  // Written past the store, straight into its file, to get line contents that the store itself
  // would not produce.
  std::ofstream(dir / "api.jsonl", std::ios::app) << "one\r\ntwo\n\xff"
                                                  << "three\n";
  // Three lines are in the file and n is 2, so the last two come back, oldest first. The byte FF
  // is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, which keeps the answer valid JSON.
  EXPECT_EQ(call("log_settings_tail", R"({"kind":"api","n":2})"),
            (R{true, "[\"two\",\"\xEF\xBF\xBDthree\"]"}));
  EXPECT_EQ(call("log_settings_tail", R"({"kind":"api","n":0})"), (R{true, "[]"}));
  // The numeric device id becomes the folder name, the kind becomes the file name, and the answer
  // is the full path.
  EXPECT_EQ(call("log_write_participant_file", R"({"deviceId":12,"kind":"participant","body":{}})"),
            (R{true, json::to_string(json::Value(
                         (dir / "participants" / "12" / "participant.json").string()))}));

  const fs::path picked_dir = tmp.path / "picked";
  fs::create_directories(picked_dir);
  picked = picked_dir.string();
  // Picking a folder goes on to make it the current log root, just as setting it by path does.
  ASSERT_TRUE(call("log_settings_pick").first);
  EXPECT_EQ(log_store()->root(), picked_dir);
}

// The report has only a kind and a message, so the other fields are optional for the command. It
// goes through the shell command with its default dependencies, which lead to the current store.
TEST_F(CommandFixture, FrontendCrashReachesTheErrorCategory) {
  const fs::path dir = tmp.path / "logs";
  fs::create_directories(dir);
  ASSERT_TRUE(init_log_store(dir));
  ASSERT_TRUE(call("app_log_frontend_crash", R"({"kind":"error","message":"boom"})").first);
  flush_all_log_stores();
  auto text = read_file(dir / "error.jsonl");
  EXPECT_NE(text.find(R"("category":"error")"), std::string::npos);
  EXPECT_NE(text.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace tzor::studio
