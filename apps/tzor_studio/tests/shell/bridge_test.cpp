/*
 * Checks the bridge between the web pages and the program in two layers. The first tests call its
 * pure functions with tables of inputs: which origins may speak, which addresses stay in the view,
 * how downloads are named, what script a page receives and how bytes are decoded. The later ones
 * post messages through a fake shell joined to a real dispatcher and compare the exact answers,
 * then follow events out to pages and to listeners in the program. The last test answers from
 * another thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app.hpp"
#include "dispatch/command_records.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell_fake.hpp"

namespace tzor::studio {
namespace {

// The development server's address. It counts as an own origin only when the dev_build argument is
// true.
constexpr const char* kDev = "http://127.0.0.1:5173/";

TEST(BridgeOrigin, OnlyThePackagedOriginSpeaks) {
  struct Case {
    const char* uri;
    bool dev_build;
    bool allowed;
  } cases[] = {
      {"tzor://localhost/index.html", false, true},
      {"TZOR://LOCALHOST/presenter.html?mode=x#y", false, true},
      {"tzor://localhost", false, true},
      {"tzor://localhost.evil.example/index.html", false, false},
      {"tzor://localhost@evil.example/index.html", false, false},
      {"tzor://evil/index.html", false, false},
      {"http://127.0.0.1:5173/index.html", false, false},
      {"http://127.0.0.1:5173/index.html", true, true},
      {"http://127.0.0.1:51730/index.html", true, false},
      {"https://example.org/", true, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge_origin_allowed(c.uri, c.dev_build, kDev), c.allowed) << c.uri;
}

// Staying in the view is a different question from speaking to the bridge: about:blank may be
// shown here, yet the test above refuses its calls. A loopback address with another port counts as
// foreign.
TEST(BridgeNavigation, ForeignAddressesLeaveTheView) {
  struct Case {
    const char* uri;
    bool stays;
  } cases[] = {
      {"tzor://localhost/docs.html", true}, {"about:blank", true},
      {"https://example.org/help", false},  {"http://127.0.0.1:8787/docs", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation_stays_in_view(c.uri, false, kDev), c.stays) << c.uri;
}

// A blob address carries its creator's origin after "blob:", and that origin is held to the same
// whole match, so "localhostx" and "user@localhost" are refused. The development origin again
// depends on dev_build.
TEST(BridgeNavigation, OnlyTheOwnOriginsBlobsBecomeDownloads) {
  struct Case {
    const char* uri;
    bool dev_build;
    bool download;
  } cases[] = {
      {"blob:tzor://localhost/6f1e0c2a-1b7d-4c55-9a4e-3c2d0b1a9e77", false, true},
      {"BLOB:TZOR://LOCALHOST/abc", false, true},
      {"blob:http://example.org/6f1e0c2a", false, false},
      {"blob:tzor://localhostx/6f1e0c2a", false, false},
      {"blob:tzor://user@localhost/6f1e0c2a", false, false},
      {"blob:", false, false},
      {"data:text/plain,x", false, false},
      {"tzor://localhost/index.html", false, false},
      {"blob:http://127.0.0.1:5173/6f1e0c2a", true, true},
      {"blob:http://127.0.0.1:5173/6f1e0c2a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_for_uri(c.uri, c.dev_build, kDev), c.download) << c.uri;
    // The view itself never navigates to a blob: or data: address.
    if (std::string_view(c.uri).starts_with("blob:") ||
        std::string_view(c.uri).starts_with("data:")) {
      EXPECT_FALSE(navigation_stays_in_view(c.uri, c.dev_build, kDev)) << c.uri;
    }
  }
}

TEST(BridgeDownloads, NamesAreSafeAndNeverOverwrite) {
  auto dir =
      std::filesystem::temp_directory_path() / ("tzor-downloads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
  // Numbering starts at 2 and goes before the extension. With report.pdf present the answer is
  // "report (2).pdf", and once that exists too, "report (3).pdf".
  EXPECT_EQ(download_destination(dir, "report.pdf"), dir / "report.pdf");
  touch("report.pdf");
  EXPECT_EQ(download_destination(dir, "report.pdf"), dir / "report (2).pdf");
  touch("report (2).pdf");
  EXPECT_EQ(download_destination(dir, "report.pdf"), dir / "report (3).pdf");
  // Each slash or backslash becomes an underscore, so "../../etc/passwd" turns into the single
  // name ".._.._etc_passwd" and stays inside dir. The name ".." would mean the parent folder, so
  // it is replaced by "download".
  struct Case {
    const char* suggested;
    const char* saved;
  } cases[] = {
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b.json", "a_b.json"},
      {"", "download"},
      {"..", "download"},
      {".profile", ".profile"},
      {"tzor-hrv-research-config.json", "tzor-hrv-research-config.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_destination(dir, c.suggested), dir / c.saved) << c.suggested;
  touch(".profile");
  // A leading dot does not start an extension. The whole of ".profile" is the stem, so the number
  // goes at its end.
  EXPECT_EQ(download_destination(dir, ".profile"), dir / ".profile (2)");
  std::filesystem::remove_all(dir);
}

// Without a desktop download folder, downloads landed in the bare home folder.
TEST(BridgeDownloads, GoToTheDownloadFolderAndTellThePageWhere) {
  // The desktop's own folder wins when there is one. A null one falls back to "Downloads" under
  // home.
  struct Case {
    const char* desktop;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/home/u/Transfers", "/home/u", "/home/u/Transfers"},
      {nullptr, "/home/u", "/home/u/Downloads"},
      {"", "/home/u", "/home/u/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_folder(c.desktop, c.home), std::filesystem::path(c.folder))
        << (c.desktop ? c.desktop : "<none>");
  // The name is the last component of the path, so a page can show it without splitting the path
  // itself. The comparison covers the whole text, including the order of the keys.
  EXPECT_EQ(
      download_saved_payload("/home/u/Downloads/participant-summary_3_11 (2).pdf"),
      R"({"name":"participant-summary_3_11 (2).pdf","path":"/home/u/Downloads/participant-summary_3_11 (2).pdf"})");
  EXPECT_EQ(download_failed_payload("a.csv", "No space left on device"),
            R"({"error":"No space left on device","name":"a.csv"})");
}

TEST(BridgeScript, DefinesThePageGlobalWithTheLabel) {
  // The quote in the label shows that it is escaped before it goes into the script. Unescaped, it
  // would end the string literal early and break the script.
  auto s = bridge_script("pre\"senter");
  EXPECT_NE(s.find("var label = \"pre\\\"senter\";"), std::string::npos);
  EXPECT_NE(s.find("__tzorBridge"), std::string::npos);
  // The event name is quoted, but the payload is inserted as it stands, so it must already be
  // JSON. The leading test makes the script do nothing on a page where the bridge is not defined.
  EXPECT_EQ(
      dispatch_script("presenter/visibility", "true"),
      "window.__tzorBridge && window.__tzorBridge.__dispatch(\"presenter/visibility\", true);");
}

// "AQI=" holds the 6-bit values 0, 16 and 8, which join into the bytes 1 and 2. Missing padding is
// accepted, as "aGk" shows, but a character outside the alphabet or anything after the padding
// gives no value.
TEST(Base64, Decoding) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"AQI=", std::string("\x01\x02", 2)},
      {"aGVsbG8=", "hello"},
      {"aGk", "hi"},
      {"a$b", std::nullopt},
      {"aGk=x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    // Both branches need the same type, so a decoded value is wrapped in an optional and an error
    // becomes nullopt.
    EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, c.out) << c.in;
  }
}

// A fake shell wired to the real dispatcher, as the program wires the real shell.
struct Wired {
  AppContext ctx = generate_context(AssetStore{});
  FakeShell shell{&ctx};
  // Jobs run at once on the calling thread, so even an asynchronous command has answered by the
  // time invoke_handler() returns.
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }, std::make_shared<SidecarState>()};
  Wired() {
    register_commands(dispatcher);
    // Registered after the program's own commands, so get_snapshot answers with the caller's label
    // here. That shows the label of the posting window reaches the handler.
    dispatcher.register_async<cmd::GetSnapshot>([](CommandMessage m) {
      m.answer->ok(json::Value::object({{"window", json::Value(m.window_label)}}));
    });
    shell.set_command_handler([this](CommandMessage& m) { return dispatcher.invoke_handler(m); });
    EXPECT_TRUE(shell.run({}));
    // Two windows with different rights for the tests below: "timer" may use some platform
    // operations, while "fourth" is refused even event.listen.
    EXPECT_TRUE(shell.create_window(
        {"timer", "coordinator.html", "TZOR Timer", {1280, 800}, Size{800, 600}, true, false}));
    EXPECT_TRUE(shell.create_window({"fourth", "index.html", "x", {100, 100}, {}, true, true}));
  }
};

// The refusals differ by cause. An unknown command, a foreign origin, a window without the right
// and an operation this shell lacks each give their own text. The "fourth" window is denied
// platform operations but may still call ordinary commands, and "args" may be left out. An array
// is valid JSON but not a message.
TEST(BridgeRoundTrip, CommandsAndPlatformOperations) {
  Wired w;
  const std::string page = "tzor://localhost/index.html";
  struct Case {
    const char* label;
    std::string uri;
    const char* message;
    bool ok;
    std::string payload;
  } cases[] = {
      {"main", page, R"({"cmd":"profile_camera_list_linux","args":{}})", true, "[]"},
      {"main", page, R"({"cmd":"studio_shell_mounted"})", true, "null"},
      {"main", page, R"({"cmd":"get_snapshot","args":{}})", true, R"({"window":"main"})"},
      {"main", page, R"({"cmd":"engine_star","args":{}})", false, "Command engine_star not found"},
      {"main", page, R"({"cmd":"profile_camera_capture_linux","bytes":"AQI="})", false,
       "invalid args `devicePath` for command `profile_camera_capture_linux`: command "
       "profile_camera_capture_linux expected a value for key devicePath but the IPC call used "
       "a bytes payload"},
      {"main", "https://evil.example/", R"({"cmd":"studio_shell_mounted"})", false,
       "bridge call refused: https://evil.example is not the packaged origin"},
      {"main", page, R"({"cmd":"platform:event.listen","args":{"event":"x"}})", true, "null"},
      {"timer", page, R"({"cmd":"platform:window.inner_size","args":{}})", false,
       "platform:window.inner_size is not available in this shell"},
      {"timer", page, R"({"cmd":"platform:window.set_size","args":{}})", false,
       "platform:window.set_size not allowed on window timer"},
      {"fourth", page, R"({"cmd":"platform:event.listen","args":{"event":"x"}})", false,
       "platform:event.listen not allowed on window fourth"},
      {"fourth", page, R"({"cmd":"studio_shell_mounted"})", true, "null"},
      {"main", page, R"([1,2])", false, "malformed bridge message"},
  };
  for (const auto& c : cases) {
    auto [ok, payload] = w.shell.post_from_page(c.label, c.uri, c.message);
    EXPECT_EQ(ok, c.ok) << c.message;
    EXPECT_EQ(payload, c.payload) << c.message;
  }
}

TEST(BridgeEvents, ReachSubscribedViewsAndAppListeners) {
  Wired w;
  std::vector<std::string> heard;
  int id = w.shell.listen("ingress/control-command", [&](std::string_view n, const std::string& p) {
    heard.push_back(std::string(n) + "=" + p);
  });
  // The page has to subscribe first, since emit() runs a script only in views that listen for that
  // event.
  ASSERT_TRUE(w.shell
                  .post_from_page(
                      "timer", "tzor://localhost/coordinator.html",
                      R"({"cmd":"platform:event.listen","args":{"event":"presenter/visibility"}})")
                  .first);
  EXPECT_TRUE(w.shell.emit("presenter/visibility", "true"));
  EXPECT_TRUE(w.shell.emit("ingress/control-command", R"({"a":1})"));
  // The timer page gets one script although two events were emitted, because it subscribed to one
  // of them. The listener inside the program likewise hears only the name it asked for.
  EXPECT_EQ(w.shell.window("timer")->scripts,
            (std::vector<std::string>{dispatch_script("presenter/visibility", "true")}));
  EXPECT_TRUE(w.shell.window("main")->scripts.empty());
  EXPECT_EQ(heard, (std::vector<std::string>{R"(ingress/control-command={"a":1})"}));

  // After both have unsubscribed, two more events are emitted. The counts staying at 1 show that
  // neither side is still reached.
  w.shell.post_from_page(
      "timer", "tzor://localhost/coordinator.html",
      R"({"cmd":"platform:event.unlisten","args":{"event":"presenter/visibility"}})");
  w.shell.unlisten(id);
  w.shell.emit("presenter/visibility", "false");
  w.shell.emit("ingress/control-command", "{}");
  EXPECT_EQ(w.shell.window("timer")->scripts.size(), 1u);
  EXPECT_EQ(heard.size(), 1u);
}

TEST(ShellFake, RequestsFailuresAndMainWindowClose) {
  Wired w;
  // The handler is the program's own, so the closing behaviour checked below is the real one, with
  // only the windows faked.
  w.shell.set_window_event_handler(make_window_event_handler(w.shell));
  EXPECT_TRUE(w.shell.show("timer"));
  EXPECT_EQ(w.shell.is_visible("timer"), true);
  w.shell.fail(FakeOp::Focus, "focus refused");
  EXPECT_EQ(w.shell.focus("timer"), (ShellResult(std::unexpected(std::string("focus refused")))));
  EXPECT_EQ(w.shell.show("nosuch"),
            (ShellResult(std::unexpected(std::string("window not found")))));
  EXPECT_TRUE(w.shell.set_fullscreen("timer", true));
  EXPECT_EQ(w.shell.is_fullscreen("timer"), true);
  // The label is already in use by the window that Wired created, and a second window may not take
  // it.
  EXPECT_FALSE(w.shell.create_window({"timer", "coordinator.html", "", {1, 1}, {}, true, false}));
  EXPECT_FALSE(w.shell.exit_code());
  // A false result means the close was held back. The next check follows without a sleep, so the
  // fake has to have carried out the delayed destruction by then.
  EXPECT_FALSE(w.shell.request_close("timer")) << "a secondary window is hidden, not closed";
  EXPECT_FALSE(w.shell.has_window("timer")) << "and destroyed once the delay has passed";
  EXPECT_FALSE(w.shell.exit_code()) << "only the main window ends the program";
  EXPECT_TRUE(w.shell.request_close("main"));
  EXPECT_EQ(w.shell.exit_code(), 0);
}

}  // namespace
}  // namespace tzor::studio

namespace tzor::studio {
namespace {

// An asynchronous command answered later on a task thread still reaches the page's call.
TEST(BridgeRoundTrip, AsyncAnswerFromAnotherThread) {
  AppContext ctx = generate_context(AssetStore{});
  FakeShell shell(&ctx);
  std::vector<std::thread> threads;
  // Each job gets a thread of its own, kept in the list so that it can be joined. The list is
  // declared before the dispatcher whose runner refers to it.
  Dispatcher d([&threads](std::function<void()> job) { threads.emplace_back(std::move(job)); });
  // The message is taken by value, so the job owns the answer object and can use it after the
  // handler has returned.
  d.register_async<cmd::TimerGetState>([](CommandMessage m) {
    std::this_thread::yield();
    m.answer->ok(json::Value::object({{"is_running", json::Value(false)}}));
  });
  shell.set_command_handler([&d](CommandMessage& m) { return d.invoke_handler(m); });
  // The result is taken before the threads are joined, so post_from_page() itself has to wait for
  // the answer.
  auto [ok, payload] = shell.post_from_page("timer", "tzor://localhost/coordinator.html",
                                            R"({"cmd":"timer_get_state"})");
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(payload, R"({"is_running":false})");
}

}  // namespace
}  // namespace tzor::studio
