/*
 * Follows a command message through the Dispatcher: the name is looked up, the JSON arguments are
 * read into a typed record, the body runs and one answer goes back through m.answer. Many tests
 * use a dispatcher whose bodies echo their record, so the payload shows what was decoded. The
 * asynchronous tests supply their own runner to control when a job runs. An unhandled message
 * keeps its answer for the caller, while a handled one is answered even when its arguments are
 * refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include <boost/asio/thread_pool.hpp>

#include <tzor/json/read.hpp>

#include "devices/serial_monitor.hpp"
#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"
#include "dispatch/dispatcher.hpp"
#include "firmware/firmware_documents.hpp"
#include "hybrid/command_inputs.hpp"
#include "shell/dialog_commands.hpp"

namespace tzor::studio {
namespace {

// `done` tells an answer with ok false apart from no answer yet.
struct Answered {
  bool done = false;
  bool ok = false;
  std::string payload;
};

// The callback keeps a reference to `out`, and an Answer destroyed unanswered still calls it.
// `out` must therefore outlive the message, which the tests ensure by declaring it first.
CommandMessage message(std::string name, std::string args_json, Answered& out) {
  CommandMessage m;
  m.name = std::move(name);
  // args_json has to be valid JSON, since the parse result is dereferenced without a check.
  m.args = *json::parse(args_json);
  m.answer = std::make_unique<Answer>([&out](bool ok, std::string p) {
    out = {true, ok, std::move(p)};
  });
  return m;
}

// The value of one argument as the body received it.
template <class M>
json::Value value_of(const M& v) {
  // The first matching shape decides. An optional is unwrapped and sent through value_of again, so
  // an optional list ends up in the list branch and an empty optional becomes null.
  if constexpr (requires { v.has_value(); }) {
    return v ? value_of(*v) : json::Value();
  } else if constexpr (requires { v.items(); }) {
    json::Value out = json::Value::array();
    for (const auto& item : v.items()) out.push_back(json::to_value(item));
    // Types with a `value` member are wrappers; dereferencing one gives the inner record that
    // to_value can write.
    return out;
  } else if constexpr (requires { v.value; }) {
    return json::to_value(*v);
  } else if constexpr (std::is_same_v<M, std::vector<std::uint16_t>>) {
    json::Value out = json::Value::array();
    for (auto n : v) out.push_back(json::Value(static_cast<unsigned long long>(n)));
    // bool counts as an integral type in C++, so it is excluded here; otherwise true would be
    // echoed as 1. Other integers are widened to 64 bits with their signedness kept.
    return out;
  } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
    if constexpr (std::is_signed_v<M>)
      return json::Value(static_cast<long long>(v));
    else
      return json::Value(static_cast<unsigned long long>(v));
  } else {
    return json::Value(v);
  }
}

// Every argument the frame read into the record, by key; absent optional ones left out.
template <class Args>
json::Value echo(const Args& a) {
  json::Value out = json::Value::object();
  auto one = [&](const auto& f) {
    // Entries of fields() without a key and a Type are skipped. The shared state is one:
    // serial_monitor_open reads it, yet its echo shows just portName.
    if constexpr (requires {
                    f.key;
                    typename std::decay_t<decltype(f)>::Type;
                  }) {
      json::Value v = value_of(a.*std::decay_t<decltype(f)>::member);
      // A null is dropped for optional fields alone. `baudRate: null` vanishes from the echo, but
      // `body: null` stays, because there null is a value the caller sent.
      if (!v.is_null() || !detail::IsOptional<typename std::decay_t<decltype(f)>::Type>::value)
        out[f.key] = std::move(v);
    }
  };
  // Unpacks the tuple of fields and visits them in declared order.
  std::apply([&](const auto&... f) { (one(f), ...); }, Args::fields());
  return out;
}

template <class Args>
void echo_sync(Dispatcher& d) {
  // ASSERT needs a void function and returns from this helper only, so after a refused
  // registration the failure is recorded and echoing_dispatcher goes on with the next command.
  ASSERT_TRUE(d.register_sync<Args>([](const Args& a) {
    return std::expected<json::Value, std::string>(echo(a));
  })) << Args::kName;
}

// A dispatcher whose synchronous commands answer the arguments their bodies were given.
Dispatcher echoing_dispatcher(bool with_state = true) {
  // The runner throws jobs away, which is enough because synchronous bodies alone are registered
  // here. Without with_state the shared state is a null pointer.
  Dispatcher d([](std::function<void()>) {},
               with_state ? std::make_shared<SidecarState>() : nullptr);
  echo_sync<cmd::AppGetRuntimeConfig>(d);
  echo_sync<cmd::LogSettingsBytes>(d);
  echo_sync<cmd::SerialMonitorOpen>(d);
  echo_sync<cmd::SerialMonitorClose>(d);
  echo_sync<cmd::SerialMonitorSendLine>(d);
  echo_sync<cmd::SerialMonitorGetLinesSince>(d);
  echo_sync<cmd::HybridExportBundle>(d);
  echo_sync<cmd::LogWriteParticipantFile>(d);
  echo_sync<cmd::LogRecordEvent>(d);
  echo_sync<cmd::LogSettingsTail>(d);
  echo_sync<cmd::FirmwareExportCoreToFolder>(d);
  echo_sync<cmd::DialogPickFile>(d);
  echo_sync<cmd::OpenTzodataiInPelxon>(d);
  return d;
}

TEST(CommandTable, HoldsOneHundredUniqueNamesFortySync) {
  std::set<std::string_view> names;
  int sync = 0;
  // insert reports false for a name already present, so a duplicate is named in the failure. The
  // comparison with Sync adds 1 or 0. Adding or removing a command, or changing its kind, means
  // updating the totals below.
  for (const auto& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    sync += c.kind == CommandKind::Sync;
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(sync, 40);
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto d = echoing_dispatcher();
  // Names off by case, by a trailing space or by a missing last letter must all fail: there is no
  // folding, trimming or prefix match.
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
      // The answer is still in the message, so the caller can reply with command_not_found_text.
      EXPECT_TRUE(m.answer);
    }
  }
  EXPECT_EQ(command_not_found_text("engine_star"), "Command engine_star not found");
}

// register_sync and register_async return false when the kind, the name or the argument record
// does not fit the command, and the tests here take each of these in turn.
TEST(Dispatcher, UnregisteredCommandIsNotHandled) {
  Dispatcher d([](std::function<void()>) {});
  Answered a;
  auto m = message("engine_start", "{}", a);
  EXPECT_FALSE(d.invoke_handler(m));
  auto sync_body = [](const NoArgs&) { return std::expected<json::Value, std::string>(); };
  auto async_body = [](CommandMessage, cmd::StartSession) {};
  EXPECT_FALSE(d.register_sync<cmd::EngineStop>(sync_body)) << "an async name takes no sync body";
  EXPECT_FALSE(d.register_async<Named<"not_a_command">>([](CommandMessage) {}));
  using StopSessionReadingANameOf = Named<"stop_session", cmd::StartSession>;
  EXPECT_FALSE(d.register_async<StopSessionReadingANameOf>(async_body))
      << "a body of another command's arguments is refused";
  EXPECT_FALSE(d.register_async<Named<"start_session">>([](CommandMessage) {}))
      << "a command with arguments takes no body that skips them";
  // The same body was refused above under stop_session and is accepted under its own name. The
  // refused attempt at start_session just before does not block the name.
  EXPECT_TRUE(d.register_async<cmd::StartSession>(async_body));
}

// Arguments are read in declared order and the first failure ends the reading: `{"deviceId":-1}`
// is refused for deviceId although kind is missing too. A missing argument is a `missing required
// key`, while a gap inside a record is a `missing field`. Unknown keys are ignored.
TEST(Dispatcher, ArgumentErrorsHaveTheExactTexts) {
  auto d = echoing_dispatcher();
  // The rows sit on the limits: 65535 fits u16 and 65536 does not, and 4294967296 is one past u32.
  // A record may also come as an array read by position, so `["a","/t",true]` fills artifactId,
  // targetFolder and overwrite. For `event`, null is accepted but absence is refused.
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
      {"hybrid_export_bundle", R"({"workerPath":null,"outputDir":"/o","input":{"session_id":"s"}})",
       true, R"({"input":{"artifact_set":null,"session_id":"s"},"outputDir":"/o"})"},
      {"hybrid_export_bundle", R"({"workerPath":null,"outputDir":"/o","input":{"a":1}})", false,
       "invalid args `input` for command `hybrid_export_bundle`: missing field `session_id`"},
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
      {"firmware_export_core_to_folder", R"({"request":["a","/t",true]})", true,
       R"({"request":{"artifactId":"a","overwrite":true,"targetFolder":"/t"}})"},
      {"firmware_export_core_to_folder", R"({"request":["a",1]})", false,
       "invalid args `request` for command `firmware_export_core_to_folder`: invalid type: integer "
       "`1`, expected a string"},
      {"firmware_export_core_to_folder", R"({"request":{"x":1}})", false,
       "invalid args `request` for command `firmware_export_core_to_folder`: missing field "
       "`artifactId`"},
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
    // Handled means the name was found. A refused argument still returns true here and shows up as
    // an error answer.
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
    // The parsed `{}` stays in args; the presence of bytes is what makes a keyed read fail, with a
    // text of its own instead of the missing-key one. The length is passed explicitly, so the
    // payload is exactly two bytes.
    m.bytes = std::string("\x01\x02", 2);
    ASSERT_TRUE(d.invoke_handler(m));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.payload, c.payload);
  }
}

TEST(Dispatcher, AsyncCommandIsHandledBeforeItsArgumentsAreRead) {
  std::vector<std::function<void()>> tasks;
  // Jobs are stored instead of run, which lets the test look at the moment between accepting the
  // command and reading its arguments.
  Dispatcher d([&tasks](std::function<void()> job) { tasks.push_back(std::move(job)); });
  bool ran = false;
  d.register_async<cmd::TimerStart>([&ran](CommandMessage m, cmd::TimerStart) {
    ran = true;
    m.answer->ok(json::Value());
  });
  Answered a;
  auto m = message("timer_start", R"({"durationMs":"soon"})", a);
  // True although durationMs is no number: nothing has been decoded yet.
  EXPECT_TRUE(d.invoke_handler(m));
  EXPECT_FALSE(a.done);
  ASSERT_EQ(tasks.size(), 1u);
  // Running the job by hand does the decoding, and the refusal is answered from inside it.
  tasks[0]();
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(ran) << "a refused argument never reaches the body";
  EXPECT_EQ(a.payload,
            "invalid args `durationMs` for command `timer_start`: invalid type: string \"soon\", "
            "expected u64");
}

// The state is read in its place among the arguments: before portName, so `{}` is refused for
// the state and not for the missing key.
TEST(Dispatcher, MissingSharedStateIsAnErrorNotACrash) {
  auto d = echoing_dispatcher(false);
  for (const char* command : {"serial_monitor_close", "serial_monitor_open"}) {
    Answered a;
    auto m = message(command, "{}", a);
    EXPECT_TRUE(d.invoke_handler(m));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, std::string("invalid args `state` for command `") + command +
                             "`: state SidecarState is not registered");
  }
}

// The frame hands the live-ops state and the pool: a refused argument comes first, then a
// missing state, then a missing pool; the body is reached only with all three.
TEST(Dispatcher, LiveAndPooledFormsRefuseInOrderAndAnswerFromTheCoroutine) {
  // One pool with a single thread serves all cases and is joined after the last one.
  boost::asio::thread_pool pool(1);
  struct Case {
    const char* args;
    bool with_state, with_pool, ok;
    std::string payload;
  };
  // The first row lacks state and pool as well and still gets the argument error, which shows that
  // decoding comes first. The next two rows lack one thing each.
  const std::vector<Case> cases = {
      {R"({"durationMs":"soon"})", false, false, false,
       "invalid args `durationMs` for command `timer_start`: invalid type: string \"soon\", "
       "expected u64"},
      {R"({"durationMs":5})", false, true, false, live_state_missing_text("timer_start")},
      {R"({"durationMs":5})", true, false, false, pool_missing_text("timer_start")},
      {R"({"durationMs":5})", true, true, true, R"({"ms":5,"store":"s.sqlite"})"},
  };
  for (const auto& c : cases) {
    // Runs each job inside invoke_handler, so no second runner has to be driven.
    Dispatcher d([](std::function<void()> job) { job(); });
    LiveCommandEnv env;
    // Called by the frame when it needs the state; nullopt stands for a state that is not there.
    // The captured row lives in `cases`, which outlasts the dispatcher.
    env.state = [&c]() -> std::optional<LiveOpsState> {
      if (!c.with_state) return std::nullopt;
      LiveOpsState s;
      s.store_path = "s.sqlite";
      return s;
    };
    if (c.with_pool) env.pool = pool.get_executor();
    ASSERT_TRUE(d.register_live_pooled<cmd::TimerStart>(
        env,
        [](cmd::TimerStart a,
           LiveOpsState ops) -> boost::asio::awaitable<std::expected<std::string, std::string>> {
          // Both parameters are taken by value, so the coroutine frame owns them while it runs on
          // the pool. The result is ready JSON text and is answered as it stands: 5 gives
          // `"ms":5`.
          co_return R"({"ms":)" + std::to_string(a.duration_ms.value_or(0)) + R"(,"store":")" +
              ops.store_path + R"("})";
        }));
    // The answer can come from the pool thread, so it crosses over through a promise. set_value
    // throws on a second call, so the callback must run once.
    std::promise<Answered> answered;
    CommandMessage m;
    m.name = "timer_start";
    m.args = *json::parse(c.args);
    m.answer = std::make_unique<Answer>([&answered](bool ok, std::string p) {
      answered.set_value({true, ok, std::move(p)});
    });
    EXPECT_TRUE(d.invoke_handler(m));
    auto done = answered.get_future();
    // Bounded, so that a lost answer fails the test instead of hanging it.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.args;
    const Answered a = done.get();
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.payload, c.payload) << c.args;
  }
  pool.join();
}

// An Answer calls its callback once at most. The inner block ends a's life unanswered, and its
// destructor then reports failure with kDroppedAnswerText.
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
  // One call from the dropped answer plus one from b.ok. The later b.error is ignored, or the
  // count would be 3.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tzor::studio
