#include <gtest/gtest.h>

#include <set>

#include <tzor/json/read.hpp>

#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"

namespace tzor::studio {
namespace {

struct Answered {
  bool done = false;
  bool ok = false;
  std::string payload;
};

CommandMessage message(std::string name, std::string args_json, Answered& out) {
  CommandMessage m;
  m.name = std::move(name);
  m.args = *json::parse(args_json);
  m.answer = std::make_unique<Answer>([&out](bool ok, std::string p) {
    out = {true, ok, std::move(p)};
  });
  return m;
}

// Registers a body for every synchronous command that echoes the arguments it was given.
Dispatcher echoing_dispatcher(std::vector<std::function<void()>>* tasks = nullptr) {
  Dispatcher d(
      [tasks](std::function<void()> job) {
        if (tasks) tasks->push_back(std::move(job));
      },
      std::make_shared<SidecarState>());
  for (const auto& c : command_table()) {
    if (c.kind == CommandKind::Sync) {
      d.register_sync(c.name, [&c](const SyncArgs& a) {
        json::Value out = json::Value::object();
        for (const auto& spec : c.args)
          if (const auto* v = a.find(spec.key); v && !spec.key.empty()) out[spec.key] = *v;
        return std::expected<json::Value, std::string>(out);
      });
    } else {
      d.register_async(c.name, [](CommandMessage m) { m.answer->ok(json::Value("task ran")); });
    }
  }
  return d;
}

TEST(CommandTable, HoldsOneHundredUniqueNamesFortySync) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    sync += c.kind == CommandKind::Sync;
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(sync, 40);
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto d = echoing_dispatcher();
  struct Case {
    const char* name;
    bool handled;
  } cases[] = {
      {"app_get_runtime_config", true},
      {"App_get_runtime_config", false},
      {"app_get_runtime_config ", false},
      {"app_get_runtime_confi", false},
      {"engine_star", false},
      {"run_worker_export_bundle", false},
      {"run_worker_session_manifest", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Answered a;
    auto m = message(c.name, "{}", a);
    EXPECT_EQ(d.invoke_handler(m), c.handled) << c.name;
    if (!c.handled) {
      EXPECT_FALSE(a.done) << "an unknown name is left to the shell to answer";
      EXPECT_TRUE(m.answer);
    }
  }
  EXPECT_EQ(command_not_found_text("engine_star"), "Command engine_star not found");
}

TEST(Dispatcher, UnregisteredCommandIsNotHandled) {
  Dispatcher d([](std::function<void()>) {});
  Answered a;
  auto m = message("engine_start", "{}", a);
  EXPECT_FALSE(d.invoke_handler(m));
  EXPECT_FALSE(d.register_sync("engine_start", {})) << "an async name cannot take a sync body";
  EXPECT_FALSE(d.register_async("not_a_command", {}));
}

TEST(Dispatcher, ArgumentErrorsHaveTheExactTexts) {
  auto d = echoing_dispatcher();
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* payload;
  } cases[] = {
      {"serial_monitor_get_lines_since", R"({"afterSeq":1})", false,
       "invalid args `maxLines` for command `serial_monitor_get_lines_since`: command "
       "serial_monitor_get_lines_since missing required key maxLines"},
      {"hybrid_export_bundle", R"({})", false,
       "invalid args `outputDir` for command `hybrid_export_bundle`: command hybrid_export_bundle "
       "missing required key outputDir"},
      {"hybrid_export_bundle", R"({"workerPath":null,"outputDir":"/o","input":{"a":1}})", true,
       R"({"input":{"a":1},"outputDir":"/o"})"},
      {"hybrid_export_bundle", R"({"outputDir":"/o","input":"x"})", false,
       "invalid args `input` for command `hybrid_export_bundle`: invalid type: string \"x\", "
       "expected struct HybridExportBundleInput"},
      {"log_write_participant_file", R"({"deviceId":65535,"kind":"k","body":null})", true,
       R"({"body":null,"deviceId":65535,"kind":"k"})"},
      {"log_write_participant_file", R"({"deviceId":65536,"kind":"k","body":1})", false,
       "invalid args `deviceId` for command `log_write_participant_file`: invalid value: integer "
       "`65536`, expected u16"},
      {"log_write_participant_file", R"({"deviceId":-1})", false,
       "invalid args `deviceId` for command `log_write_participant_file`: invalid value: integer "
       "`-1`, expected u16"},
      {"log_write_participant_file", R"({"deviceId":7.5})", false,
       "invalid args `deviceId` for command `log_write_participant_file`: invalid type: floating "
       "point `7.5`, expected u16"},
      {"log_write_participant_file", R"({"device_id":7,"kind":"k","body":1})", false,
       "invalid args `deviceId` for command `log_write_participant_file`: command "
       "log_write_participant_file missing required key deviceId"},
      {"log_record_event", R"({"kind":"k","event":null,"extra":true})", true,
       R"({"event":null,"kind":"k"})"},
      {"log_record_event", R"({"kind":"k"})", false,
       "invalid args `event` for command `log_record_event`: command log_record_event missing "
       "required key event"},
      {"serial_monitor_open", R"({"portName":"/dev/ttyUSB0","baudRate":null})", true,
       R"({"portName":"/dev/ttyUSB0"})"},
      {"serial_monitor_open", R"({"portName":"p","baudRate":4294967296})", false,
       "invalid args `baudRate` for command `serial_monitor_open`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"serial_monitor_send_line", R"({"line":null})", false,
       "invalid args `line` for command `serial_monitor_send_line`: invalid type: null, expected "
       "a string"},
      {"log_settings_tail", R"({"kind":"error","n":true})", false,
       "invalid args `n` for command `log_settings_tail`: invalid type: boolean `true`, expected "
       "u64"},
      {"firmware_export_core_to_folder", R"({"request":["a",1]})", true, R"({"request":["a",1]})"},
      {"firmware_export_core_to_folder", R"({"request":{"x":1}})", true, R"({"request":{"x":1}})"},
      {"dialog_pick_file", R"({"filters":[["Recordings",["kvd"]],{"name":"All","extensions":[]}]})",
       true,
       R"({"filters":[{"extensions":["kvd"],"name":"Recordings"},{"extensions":[],"name":"All"}]})"},
      {"dialog_pick_file", R"({"filters":{}})", false,
       "invalid args `filters` for command `dialog_pick_file`: invalid type: map, expected a "
       "sequence"},
  };
  for (const auto& c : cases) {
    Answered a;
    auto m = message(c.command, c.args, a);
    ASSERT_TRUE(d.invoke_handler(m)) << c.command;
    ASSERT_TRUE(a.done) << c.command;
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.payload, c.payload) << c.command << " " << c.args;
  }
}

TEST(Dispatcher, BytesPayloadFailsEveryKeyedReadEvenOptional) {
  auto d = echoing_dispatcher();
  struct Case {
    const char* command;
    const char* payload;
    bool ok;
  } cases[] = {
      {"open_tzodatai_in_pelxon",
       "invalid args `path` for command `open_tzodatai_in_pelxon`: command open_tzodatai_in_pelxon "
       "expected a value for key path but the IPC call used a bytes payload",
       false},
      {"log_settings_bytes", "{}", true},  // reads no key, so the body runs
  };
  for (const auto& c : cases) {
    Answered a;
    auto m = message(c.command, "{}", a);
    m.bytes = std::string("\x01\x02", 2);
    ASSERT_TRUE(d.invoke_handler(m));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.payload, c.payload);
  }
}

TEST(Dispatcher, AsyncCommandIsHandledBeforeItsArgumentsAreRead) {
  std::vector<std::function<void()>> tasks;
  Dispatcher d([&tasks](std::function<void()> job) { tasks.push_back(std::move(job)); });
  d.register_async("timer_start", [](CommandMessage m) {
    auto ms = ArgReader(m).u64("durationMs");
    if (!ms) return m.answer->error(ms.error());
    m.answer->ok(json::Value(*ms));
  });
  Answered a;
  auto m = message("timer_start", R"({"durationMs":"soon"})", a);
  EXPECT_TRUE(d.invoke_handler(m));
  EXPECT_FALSE(a.done);
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload,
            "invalid args `durationMs` for command `timer_start`: invalid type: string \"soon\", "
            "expected u64");
}

TEST(Dispatcher, MissingSharedStateIsAnErrorNotACrash) {
  Dispatcher d([](std::function<void()>) {});
  d.register_sync("serial_monitor_close", [](const SyncArgs&) {
    return std::expected<json::Value, std::string>(json::Value("ran"));
  });
  Answered a;
  auto m = message("serial_monitor_close", "{}", a);
  EXPECT_TRUE(d.invoke_handler(m));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload,
            "invalid args `state` for command `serial_monitor_close`: state SidecarState is not "
            "registered");
}

TEST(Answer, DroppedUnansweredStillAnswersOnce) {
  int calls = 0;
  std::string text;
  {
    Answer a([&](bool ok, std::string p) {
      ++calls;
      EXPECT_FALSE(ok);
      text = p;
    });
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, kDroppedAnswerText);
  Answer b([&](bool, std::string) { ++calls; });
  b.ok(json::Value(1));
  b.error("again");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tzor::studio
