/*
 * Drives the window commands, the close-event handler and the deferred destroy against an
 * in-memory shell. Commands pass through a dispatcher that runs jobs inline, so the answer is
 * there when the call returns, while destroys wait in a queue until a test drains it. That gap
 * lets a test reopen a window between its hide and its destroy. Results are judged by the answers,
 * the shell's request list, the visibility payloads, the startup lines and the captured log
 * records. Tests clear these between steps, so the order of clearing, failing and calling matters.
 */
#include "windows/secondary_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>

#include "devices/serial_monitor.hpp"
#include "logging/central_log_store.hpp"
#include "shell/shell_fake.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

using base::log::CaptureSink;
using base::log::Level;
using R = std::pair<bool, std::string>;

// The in-memory shell, the window commands on a dispatcher that runs tasks at once, and the
// deferred destroys kept until the test runs them.
struct Windows : ::testing::Test {
  AppContext ctx = generate_context(AssetStore{});
  // Takes the address of ctx, so ctx must stay declared above it: members are built in this order
  // and destroyed in reverse.
  FakeShell shell{&ctx};
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  std::deque<std::function<void()>> pending;
  std::vector<std::string> startup;
  std::vector<std::string> visibility;  // payloads of presenter/visibility, in order
  // Debug level, because the "retaining reopened secondary window" records that tests look for are
  // logged at Debug.
  CaptureSink cap{Level::Debug};
  WindowDeps deps;

  void SetUp() override {
    deps.shell = &shell;
    // Queues the job instead of starting it, so a test can look at the state after a hide and
    // before the destroy.
    deps.spawn = [this](std::function<void()> job) { pending.push_back(std::move(job)); };
    deps.startup_log = [this](std::string_view l) { startup.emplace_back(l); };
    deps.destroy_delay = std::chrono::milliseconds(0);
    register_window_commands(dispatcher, deps);
    shell.listen("presenter/visibility",
                 [this](std::string_view, const std::string& p) { visibility.push_back(p); });
    ASSERT_TRUE(shell.run({}));
    // Startup itself makes requests; remembering how many lets reqs() leave them out and lets
    // tests compare whole lists.
    start_ = shell.requests().size();
  }

  // The requests since the shell started (its main window comes first).
  std::vector<std::string> reqs() const {
    auto all = shell.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(start_), all.end()};
  }
  std::size_t start_ = 0;

  // Sends one command and returns its success flag and payload. The answer callback writes to a
  // local by reference, which works because the dispatcher runs the job before invoke_handler
  // returns. A command that never answers shows up as "unanswered". The args must be valid JSON,
  // since the parse result is dereferenced directly.
  R call(const std::string& name, const std::string& args = "{}") {
    CommandMessage m;
    m.name = name;
    m.args = *json::parse(args);
    R out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    return out;
  }

  // Takes a job off the queue before running it, so a job may queue another, which then runs in
  // the same drain.
  void run_pending() {
    while (!pending.empty()) {
      auto job = std::move(pending.front());
      pending.pop_front();
      job();
    }
  }

  // An absent window counts as not visible, so a false result alone doesn't show that the window
  // still exists.
  bool visible(std::string_view label) {
    return shell.window(label) && shell.window(label)->visible;
  }
};

TEST_F(Windows, FirstOpenCreatesHiddenWithItsSettingsThenShows) {
  EXPECT_EQ(call("timer_window_open"), (R{true, R"({"created":true})"}));
  EXPECT_EQ(startup, (std::vector<std::string>{
                         "timer_window_open invoked", "timer window create begin",
                         "timer window create complete", "timer window shown successfully"}));
  const auto w = shell.window("timer");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.title, "TZOR Timer");
  EXPECT_EQ(w->spec.url, "coordinator.html");
  EXPECT_EQ(w->spec.size, (Size{1280, 800}));
  EXPECT_EQ(w->spec.min_size, (Size{800, 600}));
  // The spec keeps the settings used at creation, while the window's own flag tells its present
  // state; the two differ once it has been shown.
  EXPECT_FALSE(w->spec.visible) << "made hidden";
  EXPECT_TRUE(w->visible) << "then shown";
  EXPECT_EQ(reqs(), (std::vector<std::string>{"create timer", "show timer", "unminimize timer",
                                              "focus timer"}));

  startup.clear();
  EXPECT_EQ(call("presenter_window_open"), (R{true, R"({"created":true})"}));
  EXPECT_EQ(startup, (std::vector<std::string>{
                         "presenter_window_open invoked", "presenter window create begin",
                         "presenter window create complete", "presenter window resolved",
                         "presenter window shown successfully"}));
  EXPECT_EQ(shell.window("presenter")->spec.size, (Size{1600, 960}));
  EXPECT_EQ(shell.window("presenter")->spec.min_size, (Size{1100, 720}));
  // The timer was opened earlier in this test, so a single payload also shows that opening the
  // timer sends no presenter event.
  EXPECT_EQ(visibility, (std::vector<std::string>{"true"}));
  EXPECT_TRUE(cap.contains(Level::Info, "showing presenter window"));

  startup.clear();
  EXPECT_EQ(call("presenter_window_open"), (R{true, R"({"created":true})"}))
      << "an existing window is brought forward again";
  // The answer says created:true for an existing window too, so it can't tell a reuse from a new
  // window. The count of creation records can: it stays at 1 after two opens, while the visibility
  // event goes out both times.
  EXPECT_EQ(cap.count(Level::Info, "precreating presenter window"), 1u);
  EXPECT_EQ(visibility.size(), 2u);
}

TEST_F(Windows, FailureRows) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    // The one shell operation that fails with "boom" during the command.
    FakeOp fail;
    bool pre_create;  // the window exists before the command
    R want;
    // An empty text skips the check here; it doesn't claim that nothing was logged.
    const char* log;  // a record that must be there ("" for none)
  };
  // Failures to create, to hide, or to read or set full screen refuse the command, as does a
  // failed show when opening or showing a window. Failed focus, unminimize and emit calls still
  // answer success, and so does a failed show after full screen was set: "toggle show" gives
  // {"fullscreen":true}. A failed create answers with the bare "boom" and puts the context in the
  // log, while a failed show carries the context in the answer too.
  const Case cases[] = {
      {"presenter create",
       "presenter_window_open",
       "{}",
       FakeOp::Create,
       false,
       {false, "boom"},
       "failed to open presenter window: boom"},
      {"presenter show",
       "presenter_window_open",
       "{}",
       FakeOp::Show,
       false,
       {false, "failed to show presenter window: boom"},
       "failed to show presenter window: boom"},
      {"presenter emit",
       "presenter_window_open",
       "{}",
       FakeOp::Emit,
       false,
       {true, R"({"created":true})"},
       "failed to resume presenter runtime after show: "},
      {"presenter unminimize",
       "presenter_window_open",
       "{}",
       FakeOp::Unminimize,
       false,
       {true, R"({"created":true})"},
       "failed to unminimize presenter window: boom"},
      {"presenter focus",
       "presenter_window_open",
       "{}",
       FakeOp::Focus,
       false,
       {true, R"({"created":true})"},
       "failed to focus presenter window: boom"},
      {"timer create",
       "timer_window_open",
       "{}",
       FakeOp::Create,
       false,
       {false, "boom"},
       "failed to open timer window: boom"},
      {"timer show",
       "timer_window_open",
       "{}",
       FakeOp::Show,
       false,
       {false, "failed to show timer window: boom"},
       "failed to show timer window: boom"},
      {"timer focus",
       "timer_window_open",
       "{}",
       FakeOp::Focus,
       false,
       {true, R"({"created":true})"},
       "failed to focus timer window: boom"},
      {"show create", "timer_window_show", "{}", FakeOp::Create, false, {false, "boom"}, ""},
      {"show show",
       "timer_window_show",
       "{}",
       FakeOp::Show,
       false,
       {false, "failed to show timer window: boom"},
       ""},
      {"show focus", "timer_window_show", "{}", FakeOp::Focus, false, {true, "null"}, ""},
      {"hide hide",
       "timer_window_hide",
       "{}",
       FakeOp::Hide,
       true,
       {false, "failed to hide timer window: boom"},
       ""},
      {"toggle read",
       "presenter_window_toggle_fullscreen",
       "{}",
       FakeOp::IsFullscreen,
       false,
       {false, "failed to read presenter fullscreen state: boom"},
       ""},
      {"toggle set",
       "presenter_window_toggle_fullscreen",
       "{}",
       FakeOp::SetFullscreen,
       false,
       {false, "failed to toggle presenter fullscreen: boom"},
       ""},
      {"toggle show",
       "presenter_window_toggle_fullscreen",
       "{}",
       FakeOp::Show,
       false,
       {true, R"({"fullscreen":true})"},
       ""},
      {"set presenter",
       "presenter_window_set_fullscreen",
       R"({"fullscreen":true})",
       FakeOp::SetFullscreen,
       false,
       {false, "failed to set presenter fullscreen: boom"},
       ""},
      {"set presenter emit",
       "presenter_window_set_fullscreen",
       R"({"fullscreen":true})",
       FakeOp::Emit,
       false,
       {true, R"({"fullscreen":true})"},
       ""},
      {"set timer",
       "timer_window_set_fullscreen",
       R"({"fullscreen":true})",
       FakeOp::SetFullscreen,
       false,
       {false, "failed to set timer fullscreen: boom"},
       ""},
      {"set timer show",
       "timer_window_set_fullscreen",
       R"({"fullscreen":true})",
       FakeOp::Show,
       false,
       {true, R"({"fullscreen":true})"},
       ""},
  };
  for (const auto& c : cases) {
    // A new shell and dispatcher for each row keep windows and injected failures from reaching the
    // next one.
    FakeShell fresh{&ctx};
    ASSERT_TRUE(fresh.run({}));
    // The copy keeps the fixture's hooks, so destroys still land in the shared pending queue; only
    // the shell differs. The visibility listener sits on the fixture's shell and hears nothing
    // from these rows.
    WindowDeps d = deps;
    d.shell = &fresh;
    Dispatcher disp{[](std::function<void()> job) { job(); }};
    register_window_commands(disp, d);
    if (c.pre_create) {
      // Makes the timer window whatever the row's command is, so pre_create suits timer rows only.
      ASSERT_TRUE(fresh.create_window(timer_window_spec()));
    }
    // Set after startup and the optional creation, so that the failure hits the command under test
    // and not its preparation.
    fresh.fail(c.fail, "boom");
    // Several rows expect similar text, so a record left by an earlier row could otherwise satisfy
    // this one.
    cap.clear();
    pending.clear();
    CommandMessage m;
    m.name = c.command;
    m.args = *json::parse(c.args);
    R out{false, "unanswered"};
    m.answer = std::make_unique<Answer>([&](bool ok, std::string p) { out = {ok, p}; });
    ASSERT_TRUE(disp.invoke_handler(m));
    EXPECT_EQ(out, c.want) << c.name;
    if (*c.log) {
      EXPECT_TRUE(cap.contains_text(c.log)) << c.name;
    }
    if (std::string_view(c.command) == "timer_window_hide") {
      EXPECT_TRUE(pending.empty()) << c.name << ": a refused hide starts no destroy";
    }
  }
}

TEST_F(Windows, HideAndFullscreenStates) {
  // The steps of this test build on each other: the windows and events left by one call are the
  // starting state of the next.
  EXPECT_EQ(call("timer_window_hide"), (R{true, "null"}));
  EXPECT_TRUE(reqs().empty()) << "hiding an absent window creates nothing";

  // The string "true" is not taken for a boolean, and the arguments are checked before a window is
  // created.
  EXPECT_EQ(call("timer_window_set_fullscreen", R"({"fullscreen":"true"})"),
            (R{false,
               "invalid args `fullscreen` for command `timer_window_set_fullscreen`: invalid type: "
               "string \"true\", expected a boolean"}));
  EXPECT_TRUE(reqs().empty()) << "a bad argument touches no window";

  EXPECT_EQ(call("presenter_window_set_fullscreen", R"({"fullscreen":false})"),
            (R{true, R"({"fullscreen":false})"}));
  EXPECT_FALSE(visible("presenter"));
  // A queued destroy would remove a hidden presenter, so its survival after the drain shows that
  // creating it hidden scheduled none.
  run_pending();
  EXPECT_TRUE(shell.has_window("presenter")) << "made hidden this way, it stays alive";
  EXPECT_TRUE(visibility.empty());

  // The presenter exists, hidden and not in full screen, so this toggle turns full screen on,
  // shows it and sends "true". The next toggle turns it off and sends nothing, which leaves the
  // count at 1.
  EXPECT_EQ(call("presenter_window_toggle_fullscreen"), (R{true, R"({"fullscreen":true})"}));
  EXPECT_TRUE(visible("presenter"));
  EXPECT_EQ(visibility, (std::vector<std::string>{"true"}));
  EXPECT_EQ(call("presenter_window_toggle_fullscreen"), (R{true, R"({"fullscreen":false})"}));
  EXPECT_TRUE(visible("presenter")) << "leaving full screen neither hides nor shows";
  EXPECT_EQ(visibility.size(), 1u);

  EXPECT_EQ(call("timer_window_set_fullscreen", R"({"fullscreen":true})"),
            (R{true, R"({"fullscreen":true})"}));
  EXPECT_EQ(visibility.size(), 1u) << "the timer never emits the presenter's event";

  EXPECT_EQ(call("timer_window_hide"), (R{true, "null"}));
  EXPECT_EQ(pending.size(), 1u);
  // Reopened while its destroy is still queued. The job looks at visibility when it runs, not when
  // it was queued, so it keeps the window. The later hide with no reopen lets the destroy go
  // through.
  EXPECT_EQ(call("timer_window_open"), (R{true, R"({"created":true})"}));
  run_pending();
  EXPECT_TRUE(shell.has_window("timer"));
  EXPECT_TRUE(cap.contains(Level::Debug, "retaining reopened secondary window timer"));
  EXPECT_EQ(call("timer_window_hide"), (R{true, "null"}));
  run_pending();
  EXPECT_FALSE(shell.has_window("timer"));
  EXPECT_TRUE(cap.contains(Level::Info, "destroying hidden secondary window timer"));
}

TEST_F(Windows, DeferredDestroyBranches) {
  // The rows follow the order of the checks: an absent window ends silently, an unreadable
  // visibility keeps it, a shown window is retained, an unknown label is refused, and then the
  // destroy is tried. "unknown shown" pins that order, because it is retained as reopened and not
  // refused as unknown.
  struct Case {
    const char* name;
    const char* label;
    bool exists, shown;
    std::optional<FakeOp> fail;
    Level level;
    const char* line;  // "" for silence
    // Whether the call itself removes the window. The "gone" row has false because there was
    // nothing to remove.
    bool destroyed;
  };
  const Case cases[] = {
      {"gone", "timer", false, false, std::nullopt, Level::Info, "", false},
      {"unreadable", "timer", true, false, FakeOp::IsVisible, Level::Warn,
       "failed to read hidden secondary window timer visibility before destroy: boom", false},
      {"unknown shown", "fourth", true, true, std::nullopt, Level::Debug,
       "retaining reopened secondary window fourth", false},
      {"unknown hidden", "fourth", true, false, std::nullopt, Level::Warn,
       "refusing to destroy unknown secondary window fourth", false},
      {"reopened", "presenter", true, true, std::nullopt, Level::Debug,
       "retaining reopened secondary window presenter", false},
      {"hidden", "presenter", true, false, std::nullopt, Level::Info,
       "destroying hidden secondary window presenter", true},
      {"destroy refused", "presenter", true, false, FakeOp::Destroy, Level::Warn,
       "failed to destroy hidden secondary window presenter: boom", false},
  };
  for (const auto& c : cases) {
    FakeShell fresh{&ctx};
    ASSERT_TRUE(fresh.run({}));
    if (c.exists) {
      WindowSpec spec{c.label, "x.html", "x", {10, 10}, {}, true, c.shown};
      ASSERT_TRUE(fresh.create_window(spec));
    }
    if (c.fail) fresh.fail(*c.fail, "boom");
    WindowDeps d = deps;
    d.shell = &fresh;
    // Cleared after the shell's start and the window's creation, so that the silent row judges the
    // records of the call alone.
    cap.clear();
    // Called directly and not through the queue, so the outcome can be checked on the next lines.
    deferred_destroy_secondary_window(d, c.label);
    if (*c.line)
      EXPECT_TRUE(cap.contains(c.level, c.line)) << c.name;
    else
      EXPECT_TRUE(cap.records().empty()) << c.name;
    // The window should remain if it existed and was not destroyed: "hidden" gives true && !true,
    // so absent, while "destroy refused" gives true && !false, so present.
    EXPECT_EQ(fresh.has_window(c.label), c.exists && !c.destroyed) << c.name;
    for (const auto& r : fresh.requests())
      EXPECT_NE(r, "exit 0") << c.name << ": a destroy raises no close";
  }
}

TEST_F(Windows, CloseRequestsHideAndDestroyLater) {
  // This test closes secondary windows only, so it passes null where the main-close test passes
  // the shared state.
  shell.set_window_event_handler(make_window_event_handler(deps, nullptr));
  ASSERT_TRUE(call("presenter_window_open").first);
  // Drops the "true" sent by the open, leaving just what the close sends.
  visibility.clear();
  EXPECT_FALSE(shell.request_close("presenter")) << "the close is prevented";
  EXPECT_TRUE(cap.contains(Level::Info,
                           "intercepting presenter window close request before deferred destroy"));
  EXPECT_FALSE(visible("presenter"));
  EXPECT_EQ(visibility, (std::vector<std::string>{"false"}));
  EXPECT_EQ(pending.size(), 1u);
  run_pending();
  EXPECT_FALSE(shell.has_window("presenter"));

  ASSERT_TRUE(call("timer_window_open").first);
  // Set after the open, so the refusal meets the close request. The close is still prevented, and
  // the window stays both alive and shown.
  shell.fail(FakeOp::Hide, "boom");
  EXPECT_FALSE(shell.request_close("timer"));
  EXPECT_TRUE(cap.contains(Level::Warn, "failed to hide timer window during close request: boom"));
  EXPECT_TRUE(visible("timer")) << "a refused hide leaves the window shown";
  EXPECT_TRUE(pending.empty()) << "and starts no destroy";
  // Without this the next close would also fail to hide and would never queue its destroy.
  shell.clear_failure(FakeOp::Hide);

  // The first presenter was destroyed above, so this makes a new one. Emit is made to fail only
  // afterwards, so that the failure belongs to the close.
  ASSERT_TRUE(call("presenter_window_open").first);
  shell.fail(FakeOp::Emit, "boom");
  EXPECT_FALSE(shell.request_close("presenter"));
  EXPECT_TRUE(cap.contains_text("failed to suspend hidden presenter runtime: "));
  EXPECT_EQ(pending.size(), 1u) << "a refused event does not stop the destroy";
}

// Closing main stops the serial reader before anything else, destroys the secondary windows
// without an event, keeps the last log line and ends with 0; a second run changes nothing.
TEST_F(Windows, MainCloseShutsDown) {
  testing::TempDir tmp;
  ASSERT_TRUE(init_log_store(tmp.path));
  auto sidecar = std::make_shared<SidecarState>();
  // Both flags are written by the reader thread and read by the test thread, hence atomic.
  std::atomic<bool> reader_ended{false};
  std::atomic<bool> windows_at_reader_end{false};
  {
    SerialReaderHandle h;
    // Copies the stop pointer instead of referring to h, because h is moved into the shared state
    // while the thread is running.
    h.thread = std::thread([stop = h.stop, &reader_ended, &windows_at_reader_end, this] {
      while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Sampled once stop is seen and before the thread ends, so it is true only if both windows
      // still exist at that moment. Setting reader_ended last means that a true value there
      // implies the sample has been taken.
      windows_at_reader_end = shell.has_window("presenter") && shell.has_window("timer");
      reader_ended = true;
    });
    serial_shared(*sidecar).state->reader = std::move(h);
  }
  shell.set_window_event_handler(make_window_event_handler(deps, sidecar));
  ASSERT_TRUE(call("presenter_window_open").first);
  ASSERT_TRUE(call("timer_window_open").first);
  // Both windows are open and the presenter has sent "true"; clearing it lets the later check show
  // that shutdown sends no event.
  visibility.clear();
  ASSERT_TRUE(write_log_line(*log_store(), LogCategory::Activity, json::Value("last words")));

  EXPECT_TRUE(shell.request_close("main")) << "main's close is never prevented";
  // Read with no wait after the close request, so it holds only if the shutdown itself waited for
  // the reader to finish.
  EXPECT_TRUE(reader_ended);
  EXPECT_TRUE(windows_at_reader_end) << "the reader stops before the windows go";
  EXPECT_FALSE(serial_shared(*sidecar).state->reader);
  EXPECT_FALSE(shell.has_window("presenter"));
  EXPECT_FALSE(shell.has_window("timer"));
  EXPECT_TRUE(visibility.empty());
  EXPECT_EQ(shell.exit_code(), 0);
  const auto reqs = shell.requests();
  const auto p = std::find(reqs.begin(), reqs.end(), "destroy presenter");
  const auto t = std::find(reqs.begin(), reqs.end(), "destroy timer");
  // Both entries must be found before they are compared: with "destroy timer" absent, t would be
  // the end iterator and the order check would pass for nothing.
  ASSERT_TRUE(p != reqs.end() && t != reqs.end());
  EXPECT_LT(p, t) << "presenter first";
  // Read while the test is still running, so the line must already have reached the file by the
  // time the close request returned.
  EXPECT_NE(testing::read_file(tmp.path / "activity.jsonl").find("last words"), std::string::npos)
      << "the shut-down flushed the log";
}

}  // namespace
}  // namespace tzor::studio
