// One real-window check per process: the GTK/WebKitGTK shell on the packaged pages under Xvfb.
// Usage: studio_smoke <case>; LOCALAPPDATA points at a scratch folder for data and logs.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "app.hpp"
#include "live_ops/bootstrap.hpp"
#include "logging/central_log_store.hpp"
#include "logging/crash_log.hpp"
#include "shell/shell_linux.hpp"
#include "shell/window_driver.hpp"
#include "tzor/base/process.hpp"

// Last: the X headers define macros (Bool, None, Status) that clash with names above.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

using namespace tzor::studio;

namespace {

// State of the one case this process runs. Failed checks collect in failures and finish() turns
// the list into the exit status, so a case can go on after a failed check and report several at
// once. The shell is only borrowed: main owns it and sets the pointer before the case starts.
struct Smoke {
  Shell* shell = nullptr;
  std::vector<std::string> failures;
  int steps_left = 0;
  std::string case_name;
};

// Global because the time-out and resize callbacks are lambdas without captures, as GLib's C
// interface needs them, and reach the shell and the failure list this way.
Smoke g;

// Records and prints the result but does not stop the case; the caller decides whether going on
// makes sense. The flush after each line keeps the results so far in the log even if the process
// is ended abruptly later.
void check(bool ok, const std::string& what) {
  if (!ok) g.failures.push_back(what);
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
}

// Asks the shell to exit with 0 or 1 and then returns to its caller, so nothing that depends on
// the window should follow it. A path through a case has to end here or in closing the main window
// through the window manager; otherwise the time-out in main ends the run.
void finish() {
  g.shell->exit(g.failures.empty() ? 0 : 1);
}

// Scripts in the windows' pages; one that fails, or a page that never loads, fails the case.
window_driver::Pages g_pages{nullptr, [](const std::string& what) {
                               check(false, what);
                               finish();
                             }};

// The body is treated as the inside of an async function: the scripts passed here use await, and
// what they return arrives in next as a JSON value. Steps that need the result belong inside next,
// not after the call, which is why the cases are written as nested continuations.
void eval(const std::string& label, const std::string& body,
          std::function<void(const tzor::json::Value&)> next) {
  g_pages.eval(label, body, std::move(next));
}

// Waits until the packaged page has loaded, then continues; bounded to 20 s.
void when_loaded(const std::string& label, std::function<void()> next) {
  g_pages.when_loaded(label, std::move(next));
}

// Turns each comparison into one of text: a string comes back as it is, another value as its JSON
// text, so the number 1440 reads "1440", true reads "true" and null reads "null". A key the object
// does not have gives "<missing>", which is how callers see that a script returned no error field.
std::string str(const tzor::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (m == nullptr) return "<missing>";
  return m->is_string() ? m->as_string() : tzor::json::to_string(*m);
}

// The server's half of the WebSocket handshake: Base64 of the SHA-1 of the client's key followed
// by the protocol's fixed GUID. The 20 digest bytes encode to 28 characters, so the 64-byte buffer
// has room for them and for the terminating NUL, which EVP_EncodeBlock writes but does not count
// in n.
std::string websocket_accept(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// A loopback peer for the page: plain HTTP answers "pong" with CORS allowed; a WebSocket
// upgrade is accepted and greeted with one text frame "hi".
int start_loopback_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port. getsockname below writes the chosen number back
  // into addr, and it is returned in host byte order for the script's URLs.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // One detached thread serves the connections one after another, eight at most. The web platform
  // case uses two of them, one for its fetch and one for its WebSocket, and the thread ends with
  // the process.
  std::thread([fd] {
    for (int served = 0; served < 8; ++served) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      auto n = ::read(c, buf, sizeof buf);
      std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      auto at = req.find("Sec-WebSocket-Key: ");
      if (at != std::string::npos) {
        auto end = req.find("\r\n", at);
        // 19 is the length of "Sec-WebSocket-Key: ", so the key is what lies between that header
        // name and the end of its line.
        std::string key = req.substr(at + 19, end - at - 19);
        std::string hs =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            websocket_accept(key) + "\r\n\r\n";
        // A complete server frame without a mask: 0x81 marks a final text frame, 0x02 is the
        // payload length, and the two letters are the payload.
        const char frame[] = {'\x81', '\x02', 'h', 'i'};
        [[maybe_unused]] auto w1 = ::write(c, hs.data(), hs.size());
        [[maybe_unused]] auto w2 = ::write(c, frame, sizeof frame);
        [[maybe_unused]] auto r = ::read(c, buf, sizeof buf);  // the page's close
        ::close(c);
        continue;
      }
      // Content-Length matches the four letters of "pong". The page has another origin than this
      // server, so without the Access-Control-Allow-Origin header the script could not read the
      // answer.
      std::string resp =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: 4\r\nConnection: close\r\n\r\npong";
      [[maybe_unused]] auto w = ::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// Reads the main window's opening size, then asks GTK for 600x400 and expects 1200x760, the
// minimum at which the shrinking has to stop. Both sizes are measured inside the page, so they are
// those of the web view and do not include a title bar or frame.
void case_geometry() {
  when_loaded("main", [] {
    eval("main", "return {w: window.innerWidth, h: window.innerHeight};", [](const auto& v) {
      check(str(v, "w") == "1440" && str(v, "h") == "900",
            "main window opens at 1440x900 (got " + str(v, "w") + "x" + str(v, "h") + ")");
      auto* win = static_cast<GtkWindow*>(gtk_window_of(*g.shell, "main"));
      gtk_window_resize(win, 600, 400);
      // The window manager carries the resize out some time after the request, so the page is
      // measured again after 1.5 s. G_SOURCE_REMOVE at the end makes the timer fire once instead
      // of repeating.
      g_timeout_add(
          1500,
          [](gpointer) -> gboolean {
            eval(
                "main", "return {w: window.innerWidth, h: window.innerHeight};", [](const auto& s) {
                  check(
                      str(s, "w") == "1200" && str(s, "h") == "760",
                      "cannot shrink below 1200x760 (got " + str(s, "w") + "x" + str(s, "h") + ")");
                  finish();
                });
            return G_SOURCE_REMOVE;
          },
          nullptr);
    });
  });
}

// Checks how packaged pages are served and that they start. The script waits up to 15 s for the
// shell to mount and then gathers all values in one object; the judging is left to the
// continuation, so one wrong value does not hide the others.
void case_loading_card() {
  when_loaded("main", [] {
    // The loading card is looked for in a copy of index.html fetched as text, because the running
    // page may have replaced its own card by the time this script gets its turn.
    eval("main", R"JS(
      const card = await (await fetch('./index.html')).text();
      const deadline = Date.now() + 15000;
      while (!document.querySelector('[data-testid=studio-shell]') && Date.now() < deadline)
        await new Promise(r => setTimeout(r, 50));
      const missing = await fetch('./assets/not-there-000.js');
      const docs = await fetch('./docs');
      return {
        card: card.includes('id="boot-status-text">Preparing Studio<') && card.includes('Loading the frontend shell.'),
        shell: !!document.querySelector('[data-testid=studio-shell]'),
        platform: document.documentElement.dataset.platform || '',
        missingType: (missing.headers.get('content-type') || '') + ' ' + missing.status + ' ' + (await missing.text()).slice(0, 15),
        docsHasRoot: (await docs.text()).includes('<title>TZO Studio — API Docs</title>'),
        title: document.title,
      };
    )JS",
         [](const auto& v) {
           check(str(v, "card") == "true", "index.html carries the loading card");
           check(str(v, "shell") == "true", "the module scripts ran and mounted the shell");
           check(str(v, "platform") == "linux", "data-platform is linux");
           // A path that names no asset is answered with a page. Only the start of the value is
           // compared, as a charset may follow the type; the status and the first 15 characters of
           // the body are appended for the failure message.
           check(str(v, "missingType").starts_with("text/html"),
                 "a missing module answers as HTML: " + str(v, "missingType"));
           check(str(v, "docsHasRoot") == "true", "/docs answers docs.html");
           check(str(v, "title") == "TZO Studio", "page title");
           finish();
         });
  });
}

// Takes the bridge between page and program in both directions: four commands from the page, then
// one event back to it. The two calls that must fail are caught inside the script, so their error
// texts return as ordinary fields instead of failing the script.
void case_bridge_round_trip() {
  when_loaded("main", [] {
    eval(
        "main", R"JS(
      const config = await window.__tzorBridge.invoke('app_get_runtime_config', {});
      let unknown = '';
      try { await window.__tzorBridge.invoke('engine_star', {}); } catch (e) { unknown = e.message; }
      let argError = '';
      try { await window.__tzorBridge.invoke('presenter_log_stage', {detail: 'x'}); } catch (e) { argError = e.message; }
      const crash = await window.__tzorBridge.invoke('app_log_frontend_crash',
          {kind: 'window_error', message: 'smoke\nline', windowLabel: 'main'});
      await window.__tzorBridge.listen('smoke/ping', e => { window.__smokePing = e.payload; });
      return {config, unknown, crash, argError};
    )JS",
        [](const auto& v) {
          // The handler reports the launcher mode from the environment (TZOR_LAUNCHER_MODE), so
          // the run has to be started with that variable set to smoke-mode.
          check(str(v, "config") == R"({"launcherMode":"smoke-mode"})",
                "command answer: " + str(v, "config"));
          check(str(v, "unknown") == "Command engine_star not found",
                "unknown command: " + str(v, "unknown"));
          check(str(v, "argError") ==
                    "invalid args `stage` for command `presenter_log_stage`: command "
                    "presenter_log_stage missing required key stage",
                "argument error text: " + str(v, "argError"));
          check(str(v, "crash") == "null", "app_log_frontend_crash answers null");
          // Reads the crash log back from the disk, since a null answer does not prove that a line
          // was written. The line break in the message must show up as a backslash and an n, which
          // keeps one crash on one line; href, source and stack were not sent and take their
          // placeholders.
          auto log = frontend_crash_log_path(startup_crash_log_path());
          std::ifstream in(log);
          std::stringstream s;
          s << in.rdbuf();
          check(s.str().find(" kind=window_error window_label=main href=<unknown> source=<unknown> "
                             "message=\"smoke\\nline\" stack=<none>\n") != std::string::npos,
                "frontend-crash.log line at " + log.string());
          // Emitted from another thread, as runtime tasks do.
          std::thread([] { g.shell->emit("smoke/ping", R"({"n":7})"); }).join();
          // The listener registered by the first script stores the payload in window.__smokePing.
          // This script polls for it for up to 5 s, because the event may reach the page after the
          // script has started. If none comes it returns null, and the comparison below fails.
          eval("main", R"JS(
        const deadline = Date.now() + 5000;
        while (window.__smokePing === undefined && Date.now() < deadline)
          await new Promise(r => setTimeout(r, 20));
        return window.__smokePing ?? null;
      )JS",
               [](const auto& p) {
                 check(tzor::json::to_string(p) == R"({"n":7})", "back-end event reaches the page");
                 finish();
               });
        });
  });
}

// Calls one platform operation the main window is refused and one it is granted. The refusal is
// checked by its error text and also by the window still being 1440 wide, which would reveal an
// operation that reported an error and resized the window all the same.
void case_refused_operation() {
  when_loaded("main", [] {
    eval("main", R"JS(
      let refused = '';
      try { await window.__tzorBridge.invoke('platform:window.set_size', {width: 10, height: 10}); }
      catch (e) { refused = e.message; }
      const granted = await window.__tzorBridge.invoke('platform:event.listen', {event: 'x'});
      return {refused, granted, w: window.innerWidth};
    )JS",
         [](const auto& v) {
           check(str(v, "refused") == "platform:window.set_size not allowed on window main",
                 "resize refused: " + str(v, "refused"));
           check(str(v, "granted") == "null", "listen granted");
           check(str(v, "w") == "1440", "window unchanged");
           finish();
         });
  });
}

void case_web_platform() {
  int port = start_loopback_server();
  when_loaded("main", [port] {
    // The script is made of three raw strings with the port number between them, so the joins lie
    // in the middle of the two URLs. The worker computes 21 * 2 itself, and the 42 expected below
    // therefore proves that its code ran.
    eval("main",
         R"JS(
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
      const hex = Array.from(new Uint8Array(digest)).map(b => b.toString(16).padStart(2, '0')).join('');
      const workerUrl = URL.createObjectURL(new Blob(['postMessage(21 * 2)'], {type: 'text/javascript'}));
      const fromWorker = await new Promise(r => { const w = new Worker(workerUrl); w.onmessage = e => r(e.data); });
      const pong = await (await fetch('http://127.0.0.1:)JS" +
             std::to_string(port) + R"JS(/health')).text();
      const ws = await new Promise(r => {
        const s = new WebSocket('ws://127.0.0.1:)JS" +
             std::to_string(port) + R"JS(/v1/stream');
        s.onmessage = e => { r(e.data); s.close(); };
        s.onerror = () => r('websocket error');
      });
      return {secure: isSecureContext, hex, uuid: crypto.randomUUID().length, fromWorker, pong, ws};
    )JS",
         [](const auto& v) {
           check(str(v, "secure") == "true", "packaged pages are a secure context");
           // The digest of the three bytes "abc", a customary test vector for SHA-256.
           check(
               str(v, "hex") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
               "crypto.subtle.digest");
           // A UUID in text form has 36 characters: 32 hexadecimal digits and four hyphens.
           check(str(v, "uuid") == "36", "crypto.randomUUID");
           check(str(v, "fromWorker") == "42", "workers run");
           check(str(v, "pong") == "pong", "fetch to 127.0.0.1 with CORS");
           check(str(v, "ws") == "hi", "WebSocket to 127.0.0.1: " + str(v, "ws"));
           finish();
         });
  });
}

// First half of a pair that runs as two processes on the same profile: this one stores a key and
// storage_read looks for it after the restart. It also checks that the write raises a storage
// event in another window. A second window is needed for that, because a browser does not send the
// event to the window that made the change.
void case_storage_write() {
  WindowSpec presenter{
      "presenter", "presenter.html", "TZOR Presenter", {1600, 960}, Size{1100, 720}, true, true};
  check(g.shell->create_window(presenter).has_value(), "presenter window created");
  when_loaded("main", [] {
    when_loaded("presenter", [] {
      // Only the key under test counts: the main page writes its own keys (preferences, the
      // ingress log) whenever it likes, and their events reach this window too.
      eval("presenter",
           "window.__seen = null; window.addEventListener('storage', e => { if (e.key === "
           "'tzor-smoke') window.__seen = e.key + '=' + e.newValue; }); return true;",
           [](const auto&) {
             // The write comes after the listener's script has returned; done earlier, the event
             // could pass before the presenter listens. Reading the key back in the same script
             // tells a failed write apart from a lost event.
             eval("main",
                  "localStorage.setItem('tzor-smoke', 'kept-across-restart'); return "
                  "localStorage.getItem('tzor-smoke');",
                  [](const auto& v) {
                    // The whole answer is compared as JSON text here, so a string carries its
                    // quotation marks.
                    check(tzor::json::to_string(v) == "\"kept-across-restart\"", "written");
                    eval("presenter", R"JS(
                      const deadline = Date.now() + 5000;
                      while (window.__seen === null && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
                      return window.__seen;
                    )JS",
                         [](const auto& s) {
                           check(tzor::json::to_string(s) == "\"tzor-smoke=kept-across-restart\"",
                                 "storage event reaches the other window");
                           finish();
                         });
                  });
           });
    });
  });
}

// Needs the profile that storage_write left behind. On a fresh one getItem gives null, and the
// check fails with that null in its text.
void case_storage_read() {
  when_loaded("main", [] {
    eval("main", "return localStorage.getItem('tzor-smoke');", [](const auto& v) {
      check(tzor::json::to_string(v) == "\"kept-across-restart\"",
            "local storage survived the restart: " + tzor::json::to_string(v));
      finish();
    });
  });
}

using window_driver::later;

// What an outside X client reports about a window.
std::string x_tool(const std::vector<std::string>& argv) {
  // A program that cannot be run, or that ends with a non-zero code, gives an empty text. A check
  // that looks for something in the output then fails in the ordinary way, and the case goes on.
  auto r = tzor::base::run_program(argv, std::chrono::seconds(10));
  return r && r->exit_code == 0 ? r->out : std::string();
}

// The X window id in decimal, a form the tools accept after -id and -window. It is empty while the
// shell has no window under this label, and also while GTK has not realized it, since a widget has
// no GdkWindow before that.
std::string xid_of(const char* label) {
  auto* win = static_cast<GtkWidget*>(gtk_window_of(*g.shell, label));
  if (win == nullptr || gtk_widget_get_window(win) == nullptr) return "";
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(win)));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A close request through the window manager, as a user's click on the title bar's close.
bool wm_close(const char* title) {
  // With -F wmctrl matches the full title exactly, so a window whose title merely contains the
  // text is left alone. -c sends a close request, which the program handles as it does a user's.
  // True means that the request went out, not that the window has gone, so callers wait for the
  // effect afterwards.
  auto r = tzor::base::run_program({"wmctrl", "-F", "-c", title}, std::chrono::seconds(10));
  return r && r->exit_code == 0;
}

// Polls `done` every 50 ms on the GUI thread, then continues; a check fails after 20 s.
void wait_for(std::function<bool()> done, std::string what, std::function<void()> next,
              int tries = 400) {
  // The condition is tested before the first pause, so one that already holds costs no time. 400
  // tries with 50 ms between them make up the 20 s; a condition that starts a program such as
  // xprop adds that program's time to each try.
  if (done()) {
    check(true, what);
    return next();
  }
  // Giving up ends the whole case, and next is not run, because the steps in it rely on the
  // condition.
  if (tries <= 0) {
    check(false, what);
    return finish();
  }
  // The delayed call gets copies of the arguments, since this frame has returned by the time it
  // runs.
  later(50, [=] { wait_for(done, what, next, tries - 1); });
}

// A screenshot of the window: its size and whether the page painted more than one colour. Kept
// beside the test's log when a check failed.
void check_screenshot(const std::string& xid, const char* label, const std::string& size) {
  // The file name follows from the label and lands in the working directory; cases that tidy up
  // after a pass remove it by the same name, so a change here has to be made there too. identify
  // prints the size as, for example, "1280 800" and with %k the number of different colours, which
  // is 1 for a page that painted nothing.
  const std::string shot = std::string("smoke-secondary-") + label + ".png";
  x_tool({"import", "-window", xid, shot});
  const std::string dims = x_tool({"identify", "-format", "%w %h", shot});
  const std::string colours = x_tool({"identify", "-format", "%k", shot});
  check(dims == size, std::string(label) + " screenshot is " + size + " (got " + dims + ")");
  check(!colours.empty() && colours != "1",
        std::string(label) + " page painted (" + colours + " colours)");
}

// Polls screenshots until the window has `size` and shows more than one colour: under load a
// window reaches its size, and its page paints, well after the request; a fixed pause is either
// wasted time or too short. The checks that follow judge the last screenshot.
void when_painted(const std::string& xid, const std::string& size, std::function<void()> next,
                  int tries = 80) {
  // The polling has a file of its own, so that it does not overwrite a screenshot that is kept as
  // evidence. Running out of tries is no failure here: next runs in any case, and the check that
  // follows decides. With 80 tries 250 ms apart the pauses alone come to 20 s.
  const std::string shot = "smoke-secondary-poll.png";
  x_tool({"import", "-window", xid, shot});
  const std::string dims = x_tool({"identify", "-format", "%w %h", shot});
  const std::string colours = x_tool({"identify", "-format", "%k", shot});
  if ((dims == size && !colours.empty() && colours != "1") || tries <= 0) return next();
  later(250, [=] { when_painted(xid, size, next, tries - 1); });
}

// Opens the timer and the presenter from the main page and looks at them as another X client does:
// titles, sizes, minimum sizes, full screen and closing. When all passes, the case does not call
// finish(); it closes the main window through the window manager, and the exit status is then the
// one the program's own shut-down gives.
void case_secondary_windows() {
  when_loaded("main", [] {
    eval("main", R"JS(
      const timer = await window.__tzorBridge.invoke('timer_window_open', {});
      const presenter = await window.__tzorBridge.invoke('presenter_window_open', {});
      return {timer, presenter};
    )JS",
         [](const auto& v) {
           check(str(v, "timer") == R"({"created":true})", "timer opens: " + str(v, "timer"));
           check(str(v, "presenter") == R"({"created":true})",
                 "presenter opens: " + str(v, "presenter"));
           // The commands may answer before the windows are mapped and titled, so the X properties
           // are read after a pause of 2.5 s.
           later(2500, [] {
             const std::string t = xid_of("timer"), p = xid_of("presenter");
             check(!t.empty() && !p.empty(), "both windows exist");
             check(has(x_tool({"xprop", "-id", t, "WM_NAME"}), "\"TZOR Timer\""), "timer title");
             check(has(x_tool({"xprop", "-id", p, "WM_NAME"}), "\"TZOR Presenter\""),
                   "presenter title");
             const std::string ti = x_tool({"xwininfo", "-id", t});
             check(has(ti, "Width: 1280") && has(ti, "Height: 800"), "timer is 1280x800");
             const std::string pi = x_tool({"xwininfo", "-id", p});
             check(has(pi, "Width: 1600") && has(pi, "Height: 960"), "presenter is 1600x960");
             // WM_NORMAL_HINTS holds the size limits a program gives the window manager. Reading
             // them checks the minimum directly, without the resize attempt that the geometry case
             // makes on the main window.
             check(has(x_tool({"xprop", "-id", t, "WM_NORMAL_HINTS"}), "minimum size: 800 by 600"),
                   "timer minimum 800x600");
             check(has(x_tool({"xprop", "-id", p, "WM_NORMAL_HINTS"}), "minimum size: 1100 by 720"),
                   "presenter minimum 1100x720");
             when_painted(t, "1280 800", [t, p] {
               check_screenshot(t, "timer", "1280 800");
               eval("main",
                    "return await window.__tzorBridge.invoke('presenter_window_set_fullscreen', "
                    "{fullscreen: true});",
                    [p](const auto& f) {
                      check(str(f, "fullscreen") == "true", "presenter full screen answer");
                      // The command's answer tells what was requested; _NET_WM_STATE tells what
                      // the window manager made of it. The second follows after a delay, so it is
                      // polled.
                      wait_for(
                          [p] {
                            return has(x_tool({"xprop", "-id", p, "_NET_WM_STATE"}),
                                       "_NET_WM_STATE_FULLSCREEN");
                          },
                          "presenter is full screen",
                          [p] {
                            // 1920x1200 is the size of the whole screen, so the X server the test
                            // runs under has to be set up with exactly that.
                            when_painted(p, "1920 1200", [p] {
                              check_screenshot(p, "presenter", "1920 1200");
                              // The window manager's close: the timer is hidden at once and
                              // destroyed shortly after.
                              check(wm_close("TZOR Timer"), "wmctrl closes the timer");
                              wait_for(
                                  [] {
                                    // No window counts as hidden too: it may already have been
                                    // destroyed when this poll comes round.
                                    auto* w =
                                        static_cast<GtkWidget*>(gtk_window_of(*g.shell, "timer"));
                                    return w == nullptr || !gtk_widget_get_visible(w);
                                  },
                                  "timer hidden after its close",
                                  [] {
                                    wait_for([] { return !g.shell->has_window("timer"); },
                                             "timer destroyed after its close",
                                             [] {
                                               // With a failure the screenshots stay and finish()
                                               // gives status 1. Otherwise they are removed before
                                               // the main window is closed, because the program may
                                               // be ending from that request on.
                                               if (!g.failures.empty()) return finish();
                                               for (const char* l : {"timer", "presenter", "poll"})
                                                 std::remove(
                                                     (std::string("smoke-secondary-") + l + ".png")
                                                         .c_str());
                                               // Closing main ends the program with 0 through the
                                               // shut-down.
                                               if (!wm_close("TZOR Studio")) {
                                                 check(false, "wmctrl closes the main window");
                                                 finish();
                                               }
                                             });
                                  });
                            });
                          });
                    });
             });
           });
         });
  });
}

// The timer window's coordinator page on the packaged pages: the frame and board, the intake
// questionnaire read from the packaged questionnaire file, the timer view without the API, and
// Escape hiding the window through its command.
void case_coordinator_window() {
  // Four nested steps: main opens the timer window, the script walks through its views, the
  // screenshot is judged, and Escape must hide the window. The window is addressed by its label
  // "timer", although the screenshot is filed under "coordinator".
  when_loaded("main", [] {
    eval("main", "return await window.__tzorBridge.invoke('timer_window_open', {});",
         [](const auto& opened) {
           check(str(opened, "created") == "true", "timer opens: " + tzor::json::to_string(opened));
           when_loaded("timer", [] {
             // wait() answers false after 15 s instead of throwing, so a view that does not appear
             // becomes one false field and the script still visits the views after it. Views are
             // changed through location.hash, which leaves the page loaded.
             eval("timer", R"JS(
      const wait = async (f) => {
        const deadline = Date.now() + 15000;
        while (!f() && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
        return !!f();
      };
      const text = () => document.body.innerText;
      const frame = await wait(() => text().includes('Operations Console') && location.hash === '#/participants');
      location.hash = '#/questionnaire/7/q0';
      const intake = await wait(() => text().includes('Intake — new participant') && text().includes('Question 1 of 6'));
      location.hash = '#/timer';
      const timer = await wait(() => text().includes('TZO Studio · Anticipation Timer') && text().includes('Start 2:00'));
      const digits = document.querySelector('[data-testid=timer-digits]')?.textContent ?? '';
      return {frame, intake, timer, digits, root: !!document.getElementById('coordinator-root')};
    )JS",
                  [](const auto& v) {
                    check(str(v, "root") == "true", "the page mounts into coordinator-root");
                    check(str(v, "frame") == "true", "the frame opens on the participants board");
                    check(str(v, "intake") == "true",
                          "the intake questionnaire reads the packaged file");
                    // The dash is what the digits show while no timer has been started; a time in
                    // its place would mean that one is running.
                    check(str(v, "timer") == "true" && str(v, "digits") == "\u2014",
                          "the timer waits to start without the API (digits " + str(v, "digits") +
                              ")");
                    const std::string t = xid_of("timer");
                    when_painted(t, "1280 800", [t] {
                      check_screenshot(t, "coordinator", "1280 800");
                      // The key event is created inside the page, so this step tests the page's
                      // own handling of Escape and does not depend on which window has the
                      // keyboard focus.
                      eval("timer",
                           "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
                           "bubbles: true})); return true;",
                           [](const auto&) {
                             wait_for(
                                 [] {
                                   auto* w =
                                       static_cast<GtkWidget*>(gtk_window_of(*g.shell, "timer"));
                                   return w == nullptr || !gtk_widget_get_visible(w);
                                 },
                                 "Escape hides the timer window",
                                 [] {
                                   // The screenshots go only when no check has failed up to here,
                                   // including those made long before the last step.
                                   if (g.failures.empty())
                                     for (const char* l : {"coordinator", "poll"})
                                       std::remove(
                                           (std::string("smoke-secondary-") + l + ".png").c_str());
                                   finish();
                                 });
                           });
                    });
                  });
           });
         });
  });
}

// What a user does in the dialog titled `title`, from outside the program: types `path` and
// Enter, or presses Escape when there is no path. Runs on its own thread while the command waits
// for the dialog; the outcome is a failure text, empty when every step worked.
struct DialogHand {
  // Guards done and failure, which the helper thread writes and the waiting side reads.
  std::mutex m;
  std::condition_variable cv;
  // Set under the lock together with failure, and after it, so whoever sees true also sees the
  // final text.
  bool done = false;
  std::string failure;
};

// Starts the helper and returns at once, so the caller can go on to the command that opens the
// dialog. The result is held by a shared pointer, because the detached thread may outlive a caller
// that has given up waiting.
std::shared_ptr<DialogHand> answer_dialog(const std::string& title,
                                          std::optional<std::string> path) {
  auto hand = std::make_shared<DialogHand>();
  std::thread([hand, title, path] {
    // Gives no value when the program could not be run or ended with a non-zero code, and its
    // output otherwise. The distinction matters for key presses, which print nothing when they
    // work.
    auto run = [](std::vector<std::string> argv) {
      auto r = tzor::base::run_program(argv, std::chrono::seconds(30));
      return r && r->exit_code == 0 ? std::optional<std::string>(r->out) : std::nullopt;
    };
    // Reports the outcome in either direction, since an empty text means success. Each way out of
    // the thread passes through it once, as its last act; a path that skipped it would leave the
    // waiting side to its time-out.
    auto fail = [&](std::string text) {
      std::lock_guard lock(hand->m);
      hand->failure = std::move(text);
      hand->done = true;
      hand->cv.notify_all();
    };
    // A search fails outright when a window it reads goes away meanwhile (BadWindow), as
    // windows do while the dialog maps: it is tried again until the time runs out.
    std::optional<std::string> found;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      // xdotool takes the name as a regular expression. The anchors keep a longer title that
      // contains this one from matching; a title with characters that are special in such
      // expressions would need escaping first.
      found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
      if (found && !found->empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!found || found->empty()) return fail("no dialog window titled " + title);
    // The search prints one id per line, and the first is used.
    const std::string id = found->substr(0, found->find('\n'));
    (void)run({"xdotool", "windowactivate", "--sync", id});
    // The chooser takes keys once it has drawn and has the focus.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (path) {
      // Ctrl+L opens the chooser's location entry; the path goes there once it has drawn.
      if (!run({"xdotool", "key", "--clearmodifiers", "ctrl+l"}))
        return fail("xdotool ctrl+l failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      // The keys are sent 40 ms apart, and the pause after them lets the entry take in the whole
      // path before Return accepts it.
      if (!run({"xdotool", "type", "--delay", "40", *path})) return fail("xdotool type failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      if (!run({"xdotool", "key", "Return"})) return fail("xdotool key Return failed");
    } else if (!run({"xdotool", "key", "Escape"})) {
      return fail("xdotool key Escape failed");
    }
    fail("");
  }).detach();
  return hand;
}

// The helper's outcome; the dialog may answer before the helper's last key press returns.
std::string hand_failure(const std::shared_ptr<DialogHand>& hand) {
  // Runs after the command has answered, when the dialog has been dealt with, so blocking here
  // does not hold the dialog up. The predicate makes the wait return at once when the helper has
  // already finished, and it covers spurious wake-ups.
  std::unique_lock lock(hand->m);
  if (!hand->cv.wait_for(lock, std::chrono::seconds(30), [&] { return hand->done; }))
    return "the dialog helper did not finish";
  return hand->failure;
}

// One dialog command through the real bridge, answered from outside; `expected` is the JSON
// text of the command's answer.
void dialog_step(const std::string& invoke, const std::string& title,
                 std::optional<std::string> typed, const std::string& expected,
                 std::function<void()> next) {
  // The helper has to start first: the command does not answer until somebody deals with its
  // dialog, and the continuation below runs after that answer.
  auto hand = answer_dialog(title, typed);
  // invoke is pasted in as the argument list of the call: the quoted command name, a comma and the
  // argument object.
  eval("main", "return await window.__tzorBridge.invoke(" + invoke + ");",
       [=](const tzor::json::Value& v) {
         const std::string failure = hand_failure(hand);
         check(failure.empty(), title + ": " + (failure.empty() ? "answered" : failure));
         const std::string got = tzor::json::to_string(v);
         check(got == expected, title + " answers " + expected + " (got " + got + ")");
         next();
       });
}

// Picks a folder, then a file, then cancels a third dialog, each step started from the one before
// so that two dialogs are never open together. A chosen path must come back as a JSON string and a
// cancelled dialog as null. The folder's name contains a space, so the path has to survive typing
// and quoting whole.
void case_dialogs() {
  namespace fs = std::filesystem;
  // HOME must be set, because a path cannot be built from a null pointer. The case creates a
  // folder and a file below it, so a scratch folder is the right value.
  const fs::path home = std::getenv("HOME");
  const fs::path folder = home / "picked" / "session folder";
  const fs::path file = home / "picked" / "worker-build";
  fs::create_directories(folder);
  std::ofstream(file) << "#!/bin/sh\n";
  // A JSON string is also a valid JavaScript literal, so the same text serves in the script's
  // arguments and as the expected answer.
  const auto quoted = [](const fs::path& p) {
    return tzor::json::to_string(tzor::json::Value(p.string()));
  };
  when_loaded("main", [=] {
    // A folder to start in: without one the chooser opens on its recent files, where a typed
    // folder cannot be chosen.
    dialog_step("'dialog_pick_folder', {title: 'Smoke Folder', directory: " + quoted(home) + "}",
                "Smoke Folder", folder.string(), quoted(folder), [=] {
                  // The file to pick has no extension although the filter lists exe: a path typed
                  // in full has to be accepted all the same.
                  dialog_step(
                      "'dialog_pick_file', {title: 'Smoke File', directory: " + quoted(home) +
                          ", filters: [{name: 'Executable', extensions: ['exe']}]}",
                      "Smoke File", file.string(), quoted(file), [=] {
                        // Without a path the helper presses Escape. This is the last step, so
                        // finish itself is its continuation.
                        dialog_step("'dialog_pick_folder', {title: 'Smoke Cancel', directory: " +
                                        quoted(home) + "}",
                                    "Smoke Cancel", std::nullopt, "null", finish);
                      });
                });
  });
}

// The shell's start as a user meets it: shown, past its start-up, the overlay gone. Answers
// the phase and the theme as the page shows them.
const char* const kShellStarted = R"JS(
  const until = async (f) => {
    const deadline = Date.now() + 30000;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const shell = await until(() => document.querySelector('[data-testid=studio-shell]'));
  const phase = shell ? await until(() => ['ready', 'degraded'].includes(shell.dataset.bootPhase) && shell.dataset.bootPhase) : null;
  const overlayGone = await until(() => !document.querySelector('[data-testid=boot-overlay]'));
  return {
    shell: !!shell, phase: phase || '<none>', overlayGone,
    dark: document.documentElement.classList.contains('dark'),
    scheme: document.documentElement.style.colorScheme || '<unset>',
  };
)JS";

// Opens the drawer on its "Workspace UI" section; answers the Dark Mode switch's state, after
// turning it on when `turn_on`.
std::string dark_mode_switch(bool turn_on) {
  // turn_on becomes a literal true or false in the script. The click happens only when the switch
  // is off, so the call does not turn it off again, and with false the script just reads. Before
  // it returns it waits for the stored preference to agree with the switch; a case that closes the
  // program next might otherwise close it ahead of the write.
  return std::string(R"JS(
  const until = async (f) => {
    const deadline = Date.now() + 10000;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const button = (root, re) => [...root.querySelectorAll('button')].find(b => re.test(b.textContent.trim()));
  button(document, /^Settings$/)?.click();
  const drawer = await until(() => document.querySelector('[data-testid=settings-drawer]'));
  if (!drawer) return {error: 'no settings drawer'};
  const general = !!drawer.querySelector('[data-testid=settings-general]');
  button(drawer, /^Workspace UI/)?.click();
  const toggle = await until(() => drawer.querySelector('input[role=switch][aria-label="Dark Mode"]'));
  if (!toggle) return {error: 'no Dark Mode switch'};
  const before = toggle.checked;
  if ()JS") +
         (turn_on ? "true" : "false") + R"JS( && !before) toggle.click();
  const stored = await until(() => {
    try { return JSON.parse(localStorage.getItem('tzor-studio-preferences')).state.darkModeEnabled === toggle.checked; }
    catch { return false; }
  });
  return {general, before, after: toggle.checked, stored: !!stored,
          dark: document.documentElement.classList.contains('dark')};
)JS";
}

// The lines a finished start must not have logged: the page reports a start-up that fell back.
void check_no_degraded_start(const tzor::base::log::CaptureSink& log) {
  // This check gives the next one its meaning: if the setup had not run, or had logged somewhere
  // else, the absence of the degraded line would prove nothing.
  check(log.contains_text("live ops store at "), "the program's setup ran");
  check(!log.contains_text("Studio bootstrap completed in degraded mode"),
        "no degraded start-up logged");
}

// Points at the capture sink that main keeps on its stack, and is set before the shell runs, so
// cases may use it from their first step. The sink records from Info upwards.
tzor::base::log::CaptureSink* g_program_log = nullptr;

// The first start on a clean profile: the default theme, then Dark Mode turned on in the
// drawer; the program ends through its main window's close, as a user ends it.
void case_shell_write() {
  when_loaded("main", [] {
    // The script allows up to 30 s for each thing it waits for and does not throw when the time is
    // up. A start that hangs therefore shows as a wrong phase or a remaining overlay in the checks
    // below.
    eval("main", kShellStarted, [](const auto& v) {
      check(str(v, "shell") == "true", "the shell shows");
      check(str(v, "phase") == "ready", "start-up ends ready (got " + str(v, "phase") + ")");
      check(str(v, "overlayGone") == "true", "the start-up overlay leaves");
      check(str(v, "dark") == "false", "a clean profile starts light");
      eval("main", dark_mode_switch(true), [](const auto& d) {
        // The script returns an object with nothing but an error when it finds no drawer or no
        // switch. On a good run the key does not exist, and str() gives "<missing>" for it. The
        // same convention serves the longer scripts further down.
        const std::string error = str(d, "error");
        check(error == "<missing>",
              "the drawer shows its Dark Mode switch" + (error == "<missing>" ? "" : ": " + error));
        check(str(d, "general") == "true", "the drawer opens on General");
        check(str(d, "before") == "false" && str(d, "after") == "true", "Dark Mode turned on");
        check(str(d, "stored") == "true", "the preference is stored");
        check(str(d, "dark") == "true", "the page turns dark");
        check_no_degraded_start(*g_program_log);
        // After a failure the status has to be 1, which the ordinary close would not give, so
        // finish() ends the run. The window manager's close is used only when all checks passed.
        if (!g.failures.empty()) return finish();
        if (!wm_close("TZOR Studio")) {
          check(false, "wmctrl closes the main window");
          finish();
        }
      });
    });
  });
}

// The next start of the program on that profile: dark from the start, the switch still on.
void case_shell_read() {
  when_loaded("main", [] {
    eval("main", kShellStarted, [](const auto& v) {
      check(str(v, "shell") == "true", "the shell shows again");
      check(str(v, "phase") == "ready", "start-up ends ready (got " + str(v, "phase") + ")");
      check(str(v, "overlayGone") == "true", "the start-up overlay leaves");
      // The class and the inline colour scheme are set separately in the page, so both are
      // compared.
      check(str(v, "dark") == "true" && str(v, "scheme") == "dark",
            "Dark Mode survived the restart (dark " + str(v, "dark") + ", colour scheme " +
                str(v, "scheme") + ")");
      // With false the switch is left alone; what counts is the state it had before.
      eval("main", dark_mode_switch(false), [](const auto& d) {
        check(str(d, "before") == "true", "the drawer's Dark Mode switch is still on");
        check_no_degraded_start(*g_program_log);
        finish();
      });
    });
  });
}

// The main road of the live tools in the real window, with live operations running and the
// fake gateway feeding the UDP bind (two gateways, six devices): Diagnostics reads the runtime
// snapshot, the Dashboard the engine record without a link.
const char* const kLiveTools = R"JS(
  const until = async (f, ms) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 100));
    return v;
  };
  const tab = (name) => [...document.querySelectorAll('[role=tab]')].find(t => t.textContent.trim() === name);
  const text = (el) => (el ? el.textContent : '');
  tab('Diagnostics')?.click();
  const tool = await until(() => document.querySelector('[data-testid=tool-diagnostics]'), 15000);
  if (!tool) return {error: 'the Diagnostics tool did not open'};
  const shown = await until(() => {
    const rows = tool.querySelectorAll('[data-testid=gateway-row]').length;
    const devices = text(tool.querySelector('[data-testid=devices-shown]'));
    return rows === 2 && devices === '6 of 6 devices shown' ? {rows, devices} : null;
  }, 30000);
  const diagnostics = {
    desktop: text(tool).includes('Desktop runtime'),
    rows: tool.querySelectorAll('[data-testid=gateway-row]').length,
    devices: text(tool.querySelector('[data-testid=devices-shown]')),
    reached: !!shown,
  };
  tab('Dashboard')?.click();
  const board = await until(() => document.querySelector('[data-testid=tool-dashboard]'), 15000);
  if (!board) return {error: 'the Dashboard did not open', ...diagnostics};
  await until(() => text(board).includes('Running, but not fully connected'), 15000);
  const start = [...board.querySelectorAll('button')].find(b => b.textContent.trim() === 'Start Engine');
  return {
    ...diagnostics,
    readiness: text(board.querySelector('[data-testid=dashboard-badges]')),
    startDisabled: start ? start.disabled : null,
  };
)JS";

// The feed must already be running, or start soon: the script waits up to 30 s for two gateway
// rows and six devices before it reads the page. Those numbers belong to the fake gateway's
// settings and have to change together with them.
void case_live_tools() {
  when_loaded("main", [] {
    eval("main", kShellStarted, [](const auto& v) {
      check(str(v, "phase") == "ready", "start-up ends ready (got " + str(v, "phase") + ")");
      eval("main", kLiveTools, [](const auto& t) {
        const std::string error = str(t, "error");
        check(error == "<missing>", "the tools open" + (error == "<missing>" ? "" : ": " + error));
        check(str(t, "desktop") == "true", "Diagnostics shows Desktop runtime");
        check(str(t, "rows") == "2", "two gateway rows (got " + str(t, "rows") + ")");
        check(str(t, "devices") == "6 of 6 devices shown",
              "six devices (got " + str(t, "devices") + ")");
        // Only the beginning is compared, because the element may hold further badges after the
        // readiness text.
        check(str(t, "readiness").starts_with("Running, but not fully connected"),
              "the Dashboard's readiness: " + str(t, "readiness"));
        check(str(t, "startDisabled") == "true", "Start Engine is disabled");
        finish();
      });
    });
  });
}

// The offline road as a user takes it: the workbench finds the recording on a mounted card,
// processes it through the real worker, and a page download lands in the Downloads folder.
const char* const kIntakeRun = R"JS(
  const until = async (f, ms = 30000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const button = (root, re) => [...root.querySelectorAll('button')].find(b => re.test(b.textContent.trim()) || re.test(b.getAttribute('aria-label') || ''));
  const tile = (label) => document.querySelector(`[role=group][aria-label="${label}"]`);
  const value = (label) => tile(label)?.querySelectorAll('p')[1]?.textContent ?? '<none>';
  const shell = await until(() => document.querySelector('[data-testid=studio-shell]'));
  if (!shell) return {error: 'no shell'};
  await until(() => !document.querySelector('[data-testid=boot-overlay]'));
  button(document, /^Add tool$/)?.click();
  const entry = await until(() => document.querySelector('[data-testid=selector-hybrid]'));
  if (!entry) return {error: 'no selector entry for the workbench'};
  button(entry, /^(Open Tool|Activate Tool)$/)?.click();
  const tool = await until(() => document.querySelector('[data-testid=tool-hybrid]'));
  if (!tool) return {error: 'the workbench did not open'};
  await until(() => value('kvd detected') === '1', 15000);
  const cards = value('Mounted cards'), detected = value('kvd detected'), selected = value('Selected');
  button(tool, /^Open Intake Lab$/)?.click();
  const drive = await until(() => document.querySelector('[role=group][aria-label="Drive CARD"]'));
  const checked = [...tool.querySelectorAll('input[type=checkbox][aria-label=Select]')].filter(c => c.checked).length;
  button(tool, /^Process Selected$/)?.click();
  const row = await until(() => tool.querySelector('table[aria-label="Batch results"] tbody tr'), 90000);
  if (!row) return {error: 'no batch row', cards, detected, selected};
  const cells = [...row.querySelectorAll('td')];
  const archive = cells[8]?.querySelectorAll('p')[1]?.textContent ?? '<none>';
  const stored = () => { try { return JSON.parse(localStorage.getItem('tzor.hybridWorkbench.recentResults.v1')).length; } catch { return -1; } };
  await until(() => stored() > 0, 5000);
  const history = `${stored()}/${tool.querySelectorAll('li[aria-label^="History "]').length}`;
  return {cards, detected, selected, drive: !!drive, checked, state: cells[1]?.textContent ?? '<none>',
          session: cells[0]?.textContent ?? '<none>', archive, history};
)JS";

// The HRV Lab's "Export", pressed twice; the text "Copy JSON" hands the clipboard is kept to
// compare the saved files with.
const char* const kTwoDownloads = R"JS(
  const until = async (f, ms = 15000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const button = (root, re) => [...root.querySelectorAll('button')].find(b => re.test(b.textContent.trim()) || re.test(b.getAttribute('aria-label') || ''));
  button(document, /^Add tool$/)?.click();
  const entry = await until(() => document.querySelector('[data-testid=selector-hrvLab]'));
  if (!entry) return {error: 'no selector entry for the HRV Lab'};
  button(entry, /^(Open Tool|Activate Tool)$/)?.click();
  const tool = await until(() => document.querySelector('[data-testid=tool-hrvLab]') && button(document.querySelector('[data-testid=tool-hrvLab]'), /^Export$/) ? document.querySelector('[data-testid=tool-hrvLab]') : null);
  if (!tool) return {error: 'the HRV Lab did not open'};
  let copied = null;
  navigator.clipboard.writeText = async (t) => { copied = t; };
  button(tool, /^Copy JSON$/).click();
  await until(() => copied !== null, 5000);
  for (let i = 0; i < 2; i += 1) {
    button(tool, /^Export$/).click();
    await new Promise(r => setTimeout(r, 500));
  }
  const said = () => [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.textContent.trim()).filter(t => t.startsWith('Saved to '));
  await until(() => said().length >= 2, 10000);
  return {text: copied ?? '', toasts: said().sort().join('|')};
)JS";

// Reads the bytes unchanged, so two files compare exactly. A file that cannot be opened gives an
// empty text, which then fails a comparison with real content.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void case_offline_tools() {
  // Both folders are set by whoever starts the test: the card the page is to find mounted, and the
  // folder its downloads are saved in.
  const char* card_env = std::getenv("TZOR_SMOKE_CARD");
  const char* downloads_env = std::getenv("TZOR_SMOKE_DOWNLOADS");
  if (card_env == nullptr || downloads_env == nullptr) {
    check(false, "TZOR_SMOKE_CARD and TZOR_SMOKE_DOWNLOADS are set");
    return finish();
  }
  const std::filesystem::path card = card_env, downloads = downloads_env;
  when_loaded("main", [=] {
    eval("main", kIntakeRun, [=](const auto& v) {
      const std::string error = str(v, "error");
      check(error == "<missing>",
            "the intake batch ran" + (error == "<missing>" ? "" : ": " + error));
      check(str(v, "cards") == "1", "Mounted cards reads 1 (got " + str(v, "cards") + ")");
      check(str(v, "detected") == "1", "kvd detected reads 1 (got " + str(v, "detected") + ")");
      check(str(v, "drive") == "true", "Intake Lab shows the CARD tile");
      check(str(v, "checked") == "1", "the recording is selected (got " + str(v, "checked") + ")");
      const std::string state = str(v, "state");
      // "failed" is accepted as well, because this check is about the cell showing what the worker
      // reported. Whether an archive was written is checked next, on the disk.
      check(state == "openable" || state == "openable_with_enrichment" || state == "failed",
            "the row's State is the worker's operator status (got " + state + ")");
      // With an error code file_size does not throw; it returns the largest possible value
      // instead. An absent archive therefore fails this check and the comparison with the cell
      // after it, and the case goes on.
      std::error_code ec;
      const auto archive = card / "core-min" / "core-min.tzodatai";
      const auto size = std::filesystem::file_size(archive, ec);
      check(!ec, "the worker wrote " + archive.string());
      check(str(v, "archive") == "ready - " + std::to_string(size) + " bytes",
            "the .tzodatai cell reads its size on disk (got " + str(v, "archive") + ")");
      check(str(v, "history") == "1/1",
            "the history holds and shows one entry (stored/shown " + str(v, "history") + ")");
      eval("main", kTwoDownloads, [=](const auto& r) {
        const std::string opened = str(r, "error");
        check(opened == "<missing>",
              "the HRV Lab exported" + (opened == "<missing>" ? "" : ": " + opened));
        const std::string body = str(r, "text");
        // Guards the comparisons below: were the copied text empty, two empty files would match
        // it.
        check(body.find("\"analysisWindowSeconds\"") != std::string::npos,
              "Copy JSON gave the settings record");
        const auto first = downloads / "tzor-hrv-research-config.json";
        const auto second = downloads / "tzor-hrv-research-config (2).json";
        wait_for(
            [=] {
              // Compares the content and not just the name, since a file can exist before it has
              // been written completely. The error code keeps a failed look-up from throwing out
              // of the poll.
              std::error_code e;
              return std::filesystem::exists(second, e) && read_text(second) == body;
            },
            "both downloads saved",
            [=] {
              check(read_text(first) == body, "the first download holds the page's text");
              check(read_text(second) == body, "the second is saved beside it, not over it");
              std::vector<std::string> both{"Saved to " + first.string(),
                                            "Saved to " + second.string()};
              // The script sorts its toast texts before joining them, so the expected pair is
              // sorted too and the order in which the toasts appeared does not matter. The second
              // file comes first here, as the space in "config (2).json" sorts before the dot in
              // "config.json".
              std::sort(both.begin(), both.end());
              check(str(r, "toasts") == both[0] + "|" + both[1],
                    "the page says where both went (got " + str(r, "toasts") + ")");
              finish();
            });
      });
    });
  });
}

// The presenter window's main road: opened from the main page on mock data, its page mounts and
// shows the wearers' rows, F11 puts the window into full screen and Escape takes it out.
void case_presenter_window() {
  when_loaded("main", [] {
    // The preferences are stored before the window opens, so that the presenter page finds them
    // when it loads: mock transport and three devices, which the row count and the names below
    // depend on. Both windows share one local storage, hence the write can be made from main.
    eval("main", R"JS(
      localStorage.setItem('tzor-studio-preferences', JSON.stringify({version: 53, state: {
        presenterTransport: 'mock', presenterMockDeviceCount: 3, presenterMinimalMode: false,
        presenterPhaseModeEnabled: false}}));
      return await window.__tzorBridge.invoke('presenter_window_open', {});
    )JS",
         [](const auto& opened) {
           check(tzor::json::to_string(opened) == R"({"created":true})",
                 "presenter opens: " + tzor::json::to_string(opened));
           when_loaded("presenter", [] {
             // Polls for up to 20 s until three rows are there, then reads the rest in one go. A
             // tile counts only if it contains a heart-rate number, so "beating" needs exactly
             // three such tiles, each with the active class.
             eval("presenter", R"JS(
               const deadline = Date.now() + 20000;
               const rows = () => document.querySelectorAll('[data-testid=presenter-row]').length;
               while (rows() < 3 && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
               const tiles = [...document.querySelectorAll('.presenter-tile')].filter(t =>
                   t.querySelector('[data-testid=hr-number-value]'));
               return {
                 mounted: document.getElementById('root').getAttribute('data-presenter-mounted'),
                 rows: rows(),
                 names: [...document.querySelectorAll('[data-testid=wearer-name]')].map(n => n.textContent).join(','),
                 source: document.querySelector('[data-testid=source-label]')?.textContent ?? '',
                 beating: tiles.length === 3 && tiles.every(t => t.classList.contains('tzor-heartbeat-tile--active')),
                 bootCard: document.getElementById('root').textContent.includes('Presenter boot timeout'),
                 platform: document.documentElement.dataset.platform || '',
               };
             )JS",
                  [](const auto& v) {
                    check(str(v, "mounted") == "true", "presenter page mounted");
                    check(str(v, "rows") == "3", "three wearer rows: " + str(v, "rows"));
                    check(str(v, "names") == "Mock Device 1,Mock Device 2,Mock Device 3",
                          "rows in order: " + str(v, "names"));
                    check(str(v, "source") == "3 discovered via mock gateway",
                          "source line: " + str(v, "source"));
                    check(str(v, "beating") == "true", "every heart tile beats");
                    check(str(v, "bootCard") == "false", "no boot time-out card");
                    check(str(v, "platform") == "linux", "data-platform is linux");
                    const std::string p = xid_of("presenter");
                    check(!p.empty(), "presenter window exists");
                    // The keys as a user presses them in the focused window.
                    x_tool({"xdotool", "windowactivate", "--sync", p, "key", "F11"});
                    // The key press only starts the change, and the window manager sets the state
                    // later, so xprop is asked again and again until the state appears.
                    wait_for(
                        [p] {
                          return has(x_tool({"xprop", "-id", p, "_NET_WM_STATE"}),
                                     "_NET_WM_STATE_FULLSCREEN");
                        },
                        "F11 puts the presenter into full screen",
                        [p] {
                          when_painted(p, "1920 1200", [p] {
                            check_screenshot(p, "presenter", "1920 1200");
                            x_tool({"xdotool", "windowactivate", "--sync", p, "key", "Escape"});
                            wait_for(
                                [p] {
                                  return !has(x_tool({"xprop", "-id", p, "_NET_WM_STATE"}),
                                              "_NET_WM_STATE_FULLSCREEN");
                                },
                                "Escape leaves full screen",
                                [] {
                                  // The page reports its stages with presenter_log_stage, which
                                  // logs "presenter_stage stage=" and, when there is a detail,
                                  // "detail=" after it. Finding the line proves that the report
                                  // went from the page into the program's log.
                                  check(g_program_log->contains_text(
                                            "presenter_stage stage=presenter-screen-mounted "
                                            "detail=transport=mock"),
                                        "the screen logged its mount stage");
                                  if (g.failures.empty())
                                    std::remove("smoke-secondary-presenter.png");
                                  finish();
                                });
                          });
                        });
                  });
           });
         });
  });
}

// The provisioning row of P001 on device 101 as the back end stored it, read with the sqlite3
// program from whichever database under the scratch profile holds the table.
void check_study_row() {
  const char* root = std::getenv("LOCALAPPDATA");
  std::string row;
  std::error_code ec;
  if (root != nullptr) {
    // The error_code forms keep a folder that disappears or cannot be read from throwing; an error
    // ends the walk, and the check below then reports that no row was found.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension().string();
      if (!it->is_regular_file(ec) || (ext != ".db" && ext != ".sqlite" && ext != ".sqlite3"))
        continue;
      // A database without this table makes sqlite3 end with an error, and one without the row
      // prints nothing; both are passed over and the walk goes on. coalesce is needed because
      // joining a NULL with || makes the whole result NULL, which would print as an empty line.
      // The read-only mode keeps the query from changing the running program's data.
      auto r = tzor::base::run_program(
          {"sqlite3", "-readonly", it->path().string(),
           "SELECT provisioning_status || '|' || expected_fingerprint || '|' || protocol || '|' || "
           "coalesce(controller_id, 'NULL') || '|' || coalesce(last_request_id, 'NULL') FROM "
           "study_device_provisioning WHERE device_id = 101 AND participant_id = 'P001';"},
          std::chrono::seconds(10));
      if (r && r->exit_code == 0 && !r->out.empty()) {
        row = r->out;
        break;
      }
    }
  }
  while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
  // The parts follow the order of the SELECT: status, fingerprint, protocol, controller and last
  // request id. The last must be NULL, which coalesce spells out as text.
  check(row == "verified|00555f86|v2|mock:gateway-1|NULL",
        "the provisioning row holds the device's proof (got " + (row.empty() ? "none" : row) + ")");
}

// The study information's main road in rehearsal with the real back end: the Gateway Fleet tool
// switched to its rehearsal gateway, study defaults saved on the Study Info tab, a wearer posted
// to the local API as the timer window posts it, then "Send & verify" on the participant board.
// The back end's provisioning row must then hold the device's proof.
const char* const kStudyRoad = R"JS(
  const until = async (f, ms = 20000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const tool = await until(() => document.querySelector('[data-testid=tool-firmware]'));
  if (!tool) return {error: 'the Gateway Fleet tool did not mount'};
  const byText = (root, sel, text) => [...root.querySelectorAll(sel)].find(e => e.textContent.trim() === text);
  const setInput = (el, v) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
    el.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const ethernet = await until(() => tool.querySelector('button[aria-label="Transport Ethernet"]'));
  if (!ethernet) return {error: 'no transport button'};
  ethernet.click();
  if (!await until(() => byText(tool, '[role=tab]', 'Rehearsal'))) return {error: 'no rehearsal'};
  byText(tool, '[role=tab]', 'Study Info').click();
  const panel = await until(() => tool.querySelector('[data-testid=study-info-panel]'));
  if (!panel) return {error: 'no Study Info panel'};
  const field = (label) => [...panel.querySelectorAll('label')].find(l => l.textContent.startsWith(label))?.querySelector('input');
  setInput(field('Default Study'), 'S1');
  setInput(field('Default Session'), '1');
  // The board's own send is the one under test: the automatic send stays off.
  const auto = field('Send automatically when ready');
  if (auto?.checked) auto.click();
  await new Promise(r => setTimeout(r, 100));
  byText(panel, 'button', 'Save defaults').click();
  if (!await until(() => panel.textContent.includes('Saved Study Info defaults.'))) return {error: 'defaults not saved: ' + panel.textContent.slice(0, 300)};
  // The API's own address (the configured bind may name port 0).
  const engine = await window.__tzorBridge.invoke('engine_get_connection_info', {});
  // The rehearsal's devices reach the back end through the tool's mock push, once a second.
  await until(() => false, 2500);
  let posted;
  try {
    posted = await fetch(`http://${engine.addr}/v1/control/devices/101/wearer`, {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({participant_id: 'P001', wearer_name: 'Ann', study_info: {comment: '', electrode_distance: '200'}}),
    });
  } catch (e) {
    return {error: `wearer post to ${engine.addr} failed: ${e}`};
  }
  if (!posted.ok) return {error: `wearer post answered ${posted.status}: ${await posted.text()}`};
  byText(tool, '[role=tab]', 'Participants').click();
  const card = await until(() => tool.querySelector('article[aria-label="Participant P001"]'));
  if (!card) return {error: 'no card for P001'};
  const send = await until(() => { const b = byText(card, 'button', 'Send & verify'); return b && !b.disabled && b; });
  if (!send) return {error: 'Send & verify not enabled: ' + card.textContent};
  send.click();
  const board = tool.querySelector('[data-testid=participant-board]');
  const banner = await until(() => board.textContent.includes('Verified study info on device 101.'), 30000);
  const list = await window.__tzorBridge.invoke('participants_action', {input: {op: 'list'}});
  const p001 = (Array.isArray(list) ? list : []).find(p => p.participant_id === 'P001');
  return {
    banner: !!banner,
    board: banner ? '' : board.textContent.slice(0, 400),
    readiness: p001?.study_info_readiness?.provisioning_status ?? '<none>',
  };
)JS";

// Start-up ends ready, then the Gateway Fleet tool is opened in the workspace, as a stored layout
// brings it back; `next` runs once the page has loaded again.
void with_gateway_fleet_open(std::function<void()> next) {
  when_loaded("main", [next = std::move(next)] {
    eval("main", kShellStarted, [next](const auto& started) {
      check(str(started, "phase") == "ready",
            "start-up ends ready (got " + str(started, "phase") + ")");
      // This loads the page anew, so whatever a script had put on window before is gone; callers
      // have to do their work in next.
      g_pages.open_gateway_fleet(next);
    });
  });
}

// Compares three views of the same result: the banner on the board, the readiness the participants
// command lists, and the stored row. The row is read last, after the page has shown that the
// verification came through.
void case_study_send() {
  with_gateway_fleet_open([] {
    eval("main", kStudyRoad, [](const auto& v) {
      const std::string error = str(v, "error");
      check(error == "<missing>",
            "the study road runs" + (error == "<missing>" ? "" : ": " + error));
      // The script fills "board" with the beginning of the board's text only if the banner did not
      // appear, so the message shows what stood there instead.
      check(str(v, "banner") == "true",
            "the board shows the verification" +
                (str(v, "board").empty() ? "" : ": " + str(v, "board")));
      check(str(v, "readiness") == "verified",
            "the roster's readiness reads verified (got " + str(v, "readiness") + ")");
      check_study_row();
      finish();
    });
  });
}

// The Gateway Fleet's main road in the windowed studio, in two halves. First the rehearsal: "Mock"
// switches the transport, the back end then lists the three rehearsal devices, a raw "!FEATURES;"
// reaches a terminal status, and "Ethernet" ends the mock state again.
const char* const kFleetRehearsal = R"JS(
  const until = async (f, ms = 20000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = await f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const tool = await until(() => document.querySelector('[data-testid=tool-firmware]'));
  if (!tool) return {error: 'the Gateway Fleet tool did not mount'};
  const byText = (root, sel, text) => [...root.querySelectorAll(sel)].find(e => e.textContent.trim() === text);
  const setValue = (el, v) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));
  };
  const engine = await window.__tzorBridge.invoke('engine_get_connection_info', {});
  const listed = async () => {
    const j = await (await fetch(`http://${engine.addr}/v1/devices`)).json();
    return (Array.isArray(j) ? j : (j.devices ?? [])).map(d => `${d.device_id}:${d.transport}`).sort();
  };
  const toMock = await until(() => tool.querySelector('button[aria-label="Transport Ethernet"]'));
  if (!toMock) return {error: 'no transport button'};
  toMock.click();
  if (!await until(() => byText(tool, '[role=tab]', 'Rehearsal'))) return {error: 'no Rehearsal tab'};
  // The rehearsal's devices reach the back end through the tool's push, once a second.
  const mockDevices = (await until(async () => { const l = await listed(); return l.length >= 3 && l; })) || await listed();

  byText(tool, '[role=tab]', 'Settings').click();
  const nav = await until(() => tool.querySelector('nav[aria-label="Settings sections"]'));
  if (!nav) return {error: 'no settings sections'};
  byText(nav, 'button', 'Commands').click();
  const device = await until(() => { const s = tool.querySelector('select[aria-label=Device]'); return s && [...s.options].some(o => o.value === '101') && s; });
  if (!device) return {error: 'the console offers no device 101'};
  setValue(device, '101');
  const raw = tool.querySelector('input[aria-label="Raw command"], textarea[aria-label="Raw command"]');
  setValue(raw, '!FEATURES;');
  await new Promise(r => setTimeout(r, 50));
  byText(tool, 'button', 'Send Raw').click();
  await new Promise(r => setTimeout(r, 500));
  byText(nav, 'button', 'Status').click();
  const status = await until(() => tool.textContent.includes('phase result'), 10000);

  const toEthernet = tool.querySelector('button[aria-label="Transport Mock"]');
  if (!toEthernet) return {error: 'no way back to Ethernet'};
  toEthernet.click();
  const emptied = await until(async () => (await listed()).length === 0, 10000);
  return {mock: mockDevices.join(','), status: !!status, after: emptied ? '' : (await listed()).join(',')};
)JS";

// Then the show on a real gateway stream: device 7 of fake_gateway gets the wearer "Ann" on the
// stage board and "Start Anticipation"; the local API's control status then has it in anticipation.
const char* const kFleetShow = R"JS(
  const until = async (f, ms = 20000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = await f()) && Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
    return v;
  };
  const tool = document.querySelector('[data-testid=tool-firmware]');
  const byText = (root, sel, text) => [...root.querySelectorAll(sel)].find(e => e.textContent.trim() === text);
  byText(tool, '[role=tab]', 'Control').click();
  const name = await until(() => tool.querySelector('input[aria-label="Participant name for device 7"]'));
  if (!name) return {error: 'device 7 has no card on the stage board: ' + tool.textContent.slice(0, 300)};
  name.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(name, 'Ann');
  name.dispatchEvent(new Event('input', {bubbles: true}));
  name.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
  name.blur();
  const card = () => [...tool.querySelectorAll('[aria-label]')].find(e => e.getAttribute('aria-label').endsWith('· Device 7') && byText(e, 'button', 'Start Anticipation'));
  const start = await until(card);
  if (!start) return {error: 'no Start Anticipation for device 7: ' + tool.textContent.slice(0, 300)};
  byText(start, 'button', 'Start Anticipation').click();
  const engine = await window.__tzorBridge.invoke('engine_get_connection_info', {});
  // The stage of device 7 wherever the status lists its participants.
  const stageOf = (v) => {
    if (Array.isArray(v)) { for (const x of v) { const s = stageOf(x); if (s) return s; } return null; }
    if (v && typeof v === 'object') {
      if ((v.device_id === 7 || v.deviceId === 7) && typeof (v.stage ?? v.phase_status) === 'string') return v.stage ?? v.phase_status;
      for (const x of Object.values(v)) { const s = stageOf(x); if (s) return s; }
    }
    return null;
  };
  let stage = null;
  await until(async () => {
    stage = stageOf(await (await fetch(`http://${engine.addr}/v1/control/status`, {cache: 'no-store'})).json());
    return stage === 'anticipation';
  }, 15000);
  const note = tool.querySelector('[role=alert]')?.textContent ?? '';
  return {stage: stage ?? '<none>', note};
)JS";

// Runs the rehearsal on the mock gateway first, then starts fake_gateway with a single device,
// number 7, and runs the stage board on its stream. main sets TZOR_UDP_BIND before the shell
// starts; the feeder's path comes from whoever starts the test.
void case_gateway_fleet() {
  const char* feeder = std::getenv("TZOR_SMOKE_FAKE_GATEWAY");
  const char* udp = std::getenv("TZOR_UDP_BIND");
  if (feeder == nullptr || udp == nullptr) {
    check(false, "TZOR_SMOKE_FAKE_GATEWAY and TZOR_UDP_BIND are set");
    return finish();
  }
  // Copies are kept, because the continuations run much later and a pointer from getenv may not
  // survive a change of the environment.
  const std::string feeder_path = feeder;
  const std::string target = udp;
  with_gateway_fleet_open([=] {
    eval("main", kFleetRehearsal, [=](const auto& v) {
      const std::string error = str(v, "error");
      check(error == "<missing>",
            "the rehearsal road runs" + (error == "<missing>" ? "" : ": " + error));
      // Each entry is a device id and its transport, and the script sorts them as text, so the
      // expected list has one fixed order.
      check(str(v, "mock") == "101:mock,204:mock,307:mock",
            "the back end lists the three rehearsal devices (got " + str(v, "mock") + ")");
      check(str(v, "status") == "true", "\"!FEATURES;\" reaches a phase result in Status");
      check(str(v, "after").empty(), "Ethernet ends the mock state (left " + str(v, "after") + ")");
      // The second half needs the mock state to be over: with rehearsal devices left, the stage
      // board would not show the real stream alone. So the case ends here if something went wrong,
      // before a child process exists.
      if (!g.failures.empty()) return finish();
      // A real gateway stream for device 7, ended when the case ends.
      auto child =
          tzor::base::spawn_piped({feeder_path, "--target", target, "--first-device", "7",
                                   "--devices", "1", "--no-live-ecg", "--duration-ms", "90000"});
      check(child.has_value(),
            "fake_gateway starts" + (child ? std::string() : ": " + child.error()));
      if (!child) return finish();
      // From here on the pid is all that is needed; the output is not read, so both pipe ends are
      // closed. The child is ended in the next continuation, and if that is not reached, its own
      // --duration-ms stops the stream after 90 s.
      const int pid = child->pid;
      ::close(child->out_fd);
      ::close(child->err_fd);
      // The child is stopped and waited for before the results are judged, so it is reaped
      // whatever the checks say.
      eval("main", kFleetShow, [pid](const auto& w) {
        ::kill(pid, SIGTERM);
        (void)tzor::base::wait_child(pid);
        const std::string err = str(w, "error");
        check(err == "<missing>", "the show road runs" + (err == "<missing>" ? "" : ": " + err));
        check(str(w, "stage") == "anticipation",
              "the control status has device 7 in anticipation (got " + str(w, "stage") + "; " +
                  str(w, "note") + ")");
        finish();
      });
    });
  });
}

// The study road, walked as a new operator walks it in the real window, against the fake gateway
// with five devices answering as a gateway does. Each station is a step the operator takes on the
// page (study_road.js); after it the store and the datagrams the gateway received are checked.
// The road stops at the first station the page does not let the operator take
// (TZOR_SMOKE_ROAD_CONTINUE=1 walks on, to see every station).
// What the road's gateway received, as it echoes it into a file: one JSON line per datagram,
// {"bytes":..,"port":..}, read afresh at each check.
struct RoadGateway {
  // Path of the file the gateway writes to; this side only reads it.
  std::string log;
  // The bytes of every datagram received on `port` ("command", "marker", "power").
  std::vector<std::string> received(std::string_view port) const {
    // A line that does not parse, such as a last line the gateway is still writing, is left out
    // and can be picked up on the next read. A file that cannot be opened gives an empty list, so
    // checks that look for a datagram simply do not find it.
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      auto v = tzor::json::parse(line);
      if (v && v->find("port") != nullptr && str(*v, "port") == port)
        out.push_back(str(*v, "bytes"));
    }
    return out;
  }
};

// One step of the road: a script call that acts for the operator, then a check of what it left in
// the store, at the gateway or on the page.
struct RoadStation {
  std::string name;
  // Placed directly after "window.__road." in the script, for example assign({device: 1, name:
  // 'Ann'}).
  std::string call;  // the station's function and its argument object
  // Checks what the station left; calls `next` when done (it may wait for the store first).
  std::function<void(const tzor::json::Value&, std::function<void()> next)> check;
};

// Shared by all stations. case_study_road fills it before the first one runs; after that it is
// only read, apart from the two starting values for the time measurement, which the first station
// sets.
struct Road {
  std::string js;
  std::string js_dir;
  std::string ui;
  std::string card;
  std::string downloads;
  RoadGateway gateway;
  std::vector<RoadStation> stations;
  std::chrono::steady_clock::time_point first_click;
  long long first_cpu_ms = 0;
  bool walk_on = false;
};
Road g_road;

// One query on the studio's store, through the sqlite3 program: its rows, one per line.
std::string store_rows(const std::string& sql) {
  // The path is searched once and then kept for the rest of the process. While the database does
  // not exist yet, each call searches again, so a query made too early does no lasting harm.
  static std::string db;
  if (db.empty()) {
    std::error_code ec;
    if (const char* root = std::getenv("LOCALAPPDATA"))
      for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "tzor_studio_ops.sqlite") db = it->path().string();
  }
  // Failures come back as a text in angle brackets instead of an empty one. No expected value
  // looks like that, so the comparison fails and its message shows the reason.
  if (db.empty()) return "<no store>";
  auto r = tzor::base::run_program({"sqlite3", "-readonly", db, sql}, std::chrono::seconds(10));
  if (!r || r->exit_code != 0) return "<query failed: " + sql + ">";
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool has_line(const std::vector<std::string>& lines, std::string_view wanted) {
  for (const auto& l : lines)
    if (l == wanted) return true;
  return false;
}

// The phase changes of a device as "from>to", in the order they were stored.
std::string phase_changes(int device) {
  // The subquery puts the rows in order before group_concat joins them. After two moves device 1
  // reads "preparation>anticipation anticipation>active"; a device without changes gives an empty
  // text.
  return store_rows(
      "SELECT group_concat(json_extract(value_json, '$.from') || '>' || "
      "json_extract(value_json, '$.to'), ' ') FROM (SELECT value_json FROM session_event WHERE "
      "kind = 'phase_change' AND device_id = " +
      std::to_string(device) + " ORDER BY event_id)");
}

// Declared ahead because it and road_station_done call each other.
void run_road_station(std::size_t i);

// The program's own CPU time so far (every thread of this process: the studio's runtime, API
// and shell; the web view's processes are not the studio's).
long long own_cpu_ms() {
  // Adds user and system time, each cut to whole milliseconds: 1 s and 250999 microseconds count
  // as 1250. RUSAGE_SELF leaves out child processes, so the sqlite3 and node programs that the
  // checks start are not charged to the studio.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The link between two stations: prints the wall and CPU time since the first one, then stops the
// road or starts the next station. Stations are numbered from 0 in the code and from 1 in the
// output.
void road_station_done(std::size_t i) {
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - g_road.first_click)
                        .count();
  std::printf("road: after station %zu wall_ms=%lld cpu_ms=%lld\n", i + 1,
              static_cast<long long>(wall), own_cpu_ms() - g_road.first_cpu_ms);
  std::fflush(stdout);
  // failures covers the whole run, not just this station. A check that failed before the road
  // began, such as the one for the listening gateway, therefore also stops the road here, after
  // the first station.
  if (!g_road.walk_on && !g.failures.empty()) {
    check(false, "the road stops at station \"" + g_road.stations[i].name + "\"");
    return finish();
  }
  run_road_station(i + 1);
}

// An index one past the last station means that the road is complete, and the case ends. Otherwise
// the station's script runs in the main page, its error field is checked, and the station's own
// check takes over.
void run_road_station(std::size_t i) {
  if (i == g_road.stations.size()) return finish();
  const RoadStation& s = g_road.stations[i];
  std::printf("---- station %zu: %s\n", i + 1, s.name.c_str());
  std::fflush(stdout);
  // The whole of study_road.js goes in front of each call, so a station does not depend on the
  // page having kept window.__road from the one before.
  eval("main", g_road.js + "\nreturn await window.__road." + s.call + ";",
       [i](const tzor::json::Value& v) {
         // Looked up again by index, since the continuation captures nothing else; the list must
         // therefore stay unchanged while the road runs.
         const RoadStation& st = g_road.stations[i];
         const std::string error = str(v, "error");
         check(error == "<missing>", st.name + (error == "<missing>" ? "" : ": " + error));
         // A station without a check goes straight on. One that has a check must call the
         // continuation itself, which lets it wait for the store first; if it did not, the road
         // would stand still until the time-out.
         if (!st.check) return road_station_done(i);
         st.check(v, [i] { road_station_done(i); });
       });
}

// Polls `done` on the GUI thread every 250 ms for at most `seconds`, then runs `next` whatever
// came of it (the check after it judges).
void road_wait(std::function<bool()> done, int seconds, std::function<void()> next) {
  auto tick = std::make_shared<std::function<void(int)>>();
  *tick = [=](int left) {
    // The limit counts pauses, not elapsed time: 30 s become 120 pauses of 250 ms, and the time
    // that done itself takes comes on top. With sqlite3 started on every try the wait can last
    // noticeably longer.
    if (done() || left <= 0) return next();
    later(250, [=] { (*tick)(left - 1); });
  };
  (*tick)(seconds * 4);
}

// Lists the stations in the order of a study, and later ones build on what earlier ones left:
// defaults, wearers, assignments, a recording on device 1, its moves through the stages, the stop
// and the report. The expected phase changes add up from station to station, so moving, adding or
// dropping one means going through the texts after it.
std::vector<RoadStation> road_stations() {
  using tzor::json::Value;
  std::vector<RoadStation> st;
  auto add = [&](std::string name, std::string call,
                 std::function<void(const Value&, std::function<void()>)> c = {}) {
    st.push_back({std::move(name), std::move(call), std::move(c)});
  };
  add("the Gateway Fleet shows the gateway's five devices", "open_fleet({devices: 5})",
      [](const Value&, auto next) {
        // The clocks start once the five devices are on the page, so the times printed later leave
        // out the program's own start-up.
        g_road.first_click = std::chrono::steady_clock::now();
        g_road.first_cpu_ms = own_cpu_ms();
        next();
      });
  add("save study defaults", "save_defaults({study: 'S1', session: '1'})",
      [](const Value&, auto next) {
        const auto row =
            store_rows("SELECT default_study || '|' || default_session FROM study_defaults");
        check(row.find("S1|1") != std::string::npos,
              "the store holds the defaults (got " + row + ")");
        next();
      });
  // One index ties the lists together: k = 0 is Ann, P001, with distance 200 and, in the loop
  // after that, device 1; k = 1 is Bea, P002, with 210 and device 2; k = 2 is Cas, P003, with 220
  // and device 3.
  const std::pair<const char*, const char*> people[] = {
      {"P001", "Ann"}, {"P002", "Bea"}, {"P003", "Cas"}};
  const char* distances[] = {"200", "210", "220"};
  for (int k = 0; k < 3; ++k)
    add(std::string("register ") + people[k].first + " with an electrode distance",
        std::string("register({ppid: '") + people[k].first + "', name: '" + people[k].second +
            "', distance: '" + distances[k] + "'})",
        [ppid = std::string(people[k].first), distance = std::string(distances[k])](const Value&,
                                                                                    auto next) {
          // The left join keeps a participant without study info in the result, with "-" as the
          // distance. The message can then tell the two faults apart: nothing at all means no
          // record, and "Ann|-" means a record without its distance.
          const auto row = store_rows(
              "SELECT r.display_name || '|' || coalesce(i.electrode_distance, '-') FROM "
              "participant_record r "
              "LEFT JOIN participant_study_info i USING (participant_id) WHERE r.participant_id = "
              "'" +
              ppid + "'");
          check(!row.empty() && row.ends_with("|" + distance),
                "participant_record and its study info hold " + ppid + " (got " + row + ")");
          next();
        });
  for (int k = 0; k < 3; ++k)
    add(std::string("assign ") + people[k].second + " on the Control board",
        "assign({device: " + std::to_string(k + 1) + ", name: '" + people[k].second + "'})",
        [ppid = std::string(people[k].first), device = k + 1](const Value& v, auto next) {
          // The name typed on the board has to lead to the participant registered before, not to a
          // new wearer who happens to be called the same. The page's id and the stored assignment
          // are checked separately, because either could be right without the other.
          check(str(v, "wearer_id") == ppid, "the board's wearer is the rostered " + ppid +
                                                 " (got " + str(v, "wearer_id") + ")");
          const auto row = store_rows(
              "SELECT assigned_device_id FROM participant_record WHERE participant_id = '" + ppid +
              "'");
          check(row == std::to_string(device),
                ppid + " is rostered on device " + std::to_string(device) + " (got " + row + ")");
          next();
        });
  add("Start Anticipation for queue #1", "start_first_in_queue({device: 1})",
      [](const Value& v, auto next) {
        check(str(v, "top") == "1",
              "queue #1 is the top card of Preparation (got device " + str(v, "top") + ")");
        check(phase_changes(1) == "preparation>anticipation",
              "the store has device 1 leaving preparation (got " + phase_changes(1) + ")");
        next();
      });
  add("start recording on device 1", "record({device: 1, start: true})",
      [](const Value& v, auto next) {
        // 28 is the length of "GWCFG1 SET SELECTED_DEVICES ", so substr gives the device list.
        // Commas are put around it to find whole numbers: in "3,1" the search for ",1," succeeds,
        // while in "11,2" it does not.
        const auto lines = g_road.gateway.received("command");
        bool routed = false;
        for (const auto& l : lines)
          if (l.starts_with("GWCFG1 SET SELECTED_DEVICES ") &&
              ("," + l.substr(28) + ",").find(",1,") != std::string::npos)
            routed = true;
        check(routed, "the gateway was told to route device 1");
        // The last field is the character to send, in hexadecimal: 72 is the ASCII code of "r".
        // The stop further down has 73 for "s".
        check(has_line(lines, "GWCORE1 SEND SINGLE 1 0 72"),
              "the gateway received device 1's start (\"r\")");
        check(str(v, "board") == "confirmed",
              "the board confirms the recording (" + str(v, "alerts") + ")");
        next();
      });
  // After the stop, a marker that fell due as the recording ended may reach the device while it
  // finalizes: the device then acknowledges it as not recorded (6), which is an answer too.
  const auto markers_acknowledged = [](bool after_stop) {
    // Builds the check for two stations, one during the recording and one after its stop. The flag
    // changes a single thing: whether a marker that failed with status 6 is let through.
    return [after_stop](const Value&, std::function<void()> next) {
      // A marker is written a moment before its delivery row: one without a delivery yet is
      // still on its way, not another device's.
      const std::string unsettled =
          "SELECT count(*) FROM marker_event m WHERE NOT EXISTS (SELECT 1 FROM marker_delivery d "
          "WHERE d.marker_id = m.marker_id) OR EXISTS (SELECT 1 FROM marker_delivery d WHERE "
          "d.marker_id = m.marker_id AND d.device_id = 1 AND d.ack_ms IS NULL)";
      // Counts the markers of device 1 that did not end as complete. During the recording status 6
      // is a failure like the others; after the stop it is excused, but only together with the
      // status "failed".
      const std::string pending =
          "SELECT count(*) FROM marker_event m JOIN marker_delivery d USING (marker_id) WHERE "
          "d.device_id = 1 AND m.status != 'complete'" +
          std::string(after_stop ? " AND NOT (m.status = 'failed' AND d.ack_status = 6)" : "");
      // Waits until there is at least one marker and none is unsettled. Without the first
      // condition an empty table would pass as finished before the first marker was written.
      // sqlite3 prints a true expression as 1.
      road_wait(
          [=] {
            // One query, so a marker written between two of them is not missed.
            return store_rows("SELECT (SELECT count(*) FROM marker_event) > 0 AND (" + unsettled +
                              ") = 0") == "1";
          },
          30,
          [=] {
            const auto rows = store_rows(
                "SELECT marker_code || ':' || status FROM marker_event ORDER BY marker_id");
            // The list of markers must not be empty, since with no marker at all the pending count
            // would be 0 as well.
            const bool acknowledged = !rows.empty() && store_rows(pending) == "0";
            // What a failure needs to be read: the page's results, each delivery's times from
            // the marker's creation, what the packets acknowledged, and the program's warnings.
            std::string seen;
            // Gathered only after a failure, because it takes three more runs of sqlite3 and a
            // walk through the whole captured log.
            if (!acknowledged) {
              seen = "; the page's marker results: " +
                     store_rows(
                         "SELECT group_concat(s || ' x' || n, ', ') FROM (SELECT "
                         "json_extract(value_json, '$.responseStatus') || ' seeing ' || "
                         "json_extract(value_json, '$.connectionState') AS s, count(*) AS "
                         "n FROM session_event WHERE kind = 'marker_command_result' GROUP "
                         "BY s)") +
                     "; deliveries: " +
                     store_rows(
                         "SELECT group_concat(d.marker_id || ':' || "
                         "coalesce(d.ack_status, 'open') || ' sent ' || (d.first_sent_ms - "
                         "m.created_ms) || '/' || (d.last_sent_ms - m.created_ms) || ' "
                         "retries ' || d.retry_count || ' ack ' || coalesce(d.ack_ms - "
                         "m.created_ms, '-'), '; ') FROM marker_delivery d JOIN "
                         "marker_event m USING (marker_id) WHERE d.device_id = 1") +
                     "; acknowledgements in packets: " +
                     store_rows(
                         "SELECT group_concat(DISTINCT marker_ack_id) FROM packets WHERE "
                         "device_id = 1 AND marker_ack_id IS NOT NULL");
              for (const auto& r : g_program_log->records())
                if (r.level >= tzor::base::log::Level::Warn)
                  seen += "; program: " + tzor::base::log::format_line(r);
            }
            check(acknowledged, "every automatic marker of device 1 is acknowledged (markers: " +
                                    rows + seen + ")");
            // Looks at the markers of the whole session, not only at those since the last station.
            // Each code may therefore occur once from the start of the recording to its end, also
            // when this check runs the second time.
            const auto twice = store_rows(
                "SELECT group_concat(marker_code) FROM (SELECT marker_code FROM marker_event GROUP "
                "BY marker_code HAVING count(*) > 1)");
            check(twice.empty(), "each automatic marker went out once (twice: " + twice + ")");
            // One datagram on the marker port is expected per stored marker. A request sent twice
            // makes the first number larger, and a marker stored but not sent makes it smaller.
            const auto sent = g_road.gateway.received("marker").size();
            const auto stored = store_rows("SELECT count(*) FROM marker_event");
            check(std::to_string(sent) == stored, "the gateway received one request per marker (" +
                                                      std::to_string(sent) + " for " + stored +
                                                      ")");
            next();
          });
    };
  };
  add("the automatic markers go out and are acknowledged", "idle()", markers_acknowledged(false));
  // button is a regular expression for the button's text, and stage and confirmed are handed to
  // the page's script with it. changes is the full history of device 1 after the step: "Confirm
  // Main" repeats the one before it, because confirming a stage stores no new phase change. In the
  // cooldown pattern (?!Offboarding) keeps the offboarding button from matching.
  const struct {
    const char* name;
    const char* button;
    const char* stage;
    bool confirmed;
    const char* changes;
  } moves[] = {
      {"Release to the main stage", "^Release to ", "active", false,
       "preparation>anticipation anticipation>active"},
      {"Confirm Main", "^Confirm Main$", "active", true,
       "preparation>anticipation anticipation>active"},
      {"Move to Cooldown", "^Move to (?!Offboarding)", "cooldown", false,
       "preparation>anticipation anticipation>active active>cooldown"},
      {"Move to Offboarding", "^Move to Offboarding$", "offboarding", false,
       "preparation>anticipation anticipation>active active>cooldown cooldown>offboarding"},
  };
  for (const auto& m : moves)
    add(m.name,
        std::string("advance({device: 1, button: '") + m.button + "', stage: '" + m.stage +
            "', confirmed: " + (m.confirmed ? "true" : "false") + "})",
        [changes = std::string(m.changes)](const Value&, auto next) {
          // Comparing the whole history also catches a change stored twice or in the wrong order,
          // which a look at the latest one would not.
          check(phase_changes(1) == changes,
                "the store's phase changes read " + changes + " (got " + phase_changes(1) + ")");
          next();
        });
  add("stop recording on device 1", "record({device: 1, start: false})",
      [](const Value&, auto next) {
        check(has_line(g_road.gateway.received("command"), "GWCORE1 SEND SINGLE 1 0 73"),
              "the gateway received device 1's stop (\"s\")");
        const auto audit = store_rows(
            "SELECT count(*) FROM session_event WHERE kind = 'marker_storage_audit_required' AND "
            "device_id = 1");
        check(audit == "1", "the marker audit of the closed file is due (" + audit + ")");
        next();
      });
  // Runs the same check once more, now over the markers of the later stages too and with the
  // allowance for a marker that came as the file was being closed.
  add("the stage markers are acknowledged", "idle()", markers_acknowledged(true));
  add("the coordinator shows each participant in its column", "coordinator()",
      [](const Value& v, auto next) {
        // The coordinator page is opened by a separate node script at the address the page
        // reported for the engine, not in one of the studio's windows. The script is expected to
        // print an object whose "columns" maps each heading to a list of card texts.
        const std::string url = "http://" + str(v, "engine") + "/coordinator";
        auto r = tzor::base::run_program(
            {"node", g_road.js_dir + "/coordinator_board.cjs", url, g_road.ui, "Ann", "Bea", "Cas"},
            std::chrono::seconds(90));
        auto board = tzor::json::parse(r ? r->out : std::string());
        // If the output is not JSON, its raw text and error output go into the messages instead,
        // so a script that broke off explains itself.
        const std::string text =
            board ? tzor::json::to_string(*board) : (r ? r->out + r->err : r.error());
        // Gives the heading of the column that has a card starting with the name and a space; the
        // space keeps "Ann" from matching a card for "Anna". An empty result means that the name
        // was not found, and the checks below rule it out first, since two empty headings would
        // count as equal.
        const auto column_of = [&](const std::string& name) -> std::string {
          if (!board) return "";
          const auto* cols = board->find("columns");
          if (cols == nullptr || !cols->is_object()) return "";
          for (const auto& [heading, cards] : cols->as_object())
            for (const auto& c : cards.as_array())
              if (c.is_string() && c.as_string().starts_with(name + " ")) return heading;
          return "";
        };
        check(!column_of("Ann").empty() && column_of("Ann") != column_of("Bea"),
              "Ann (offboarding) has a column of her own (" + text + ")");
        check(!column_of("Bea").empty() && column_of("Bea") == column_of("Cas"),
              "Bea and Cas wait in one column (" + text + ")");
        next();
      });
  add("stop the session", "stop_session()", [](const Value&, auto next) {
    // The newest session is the one with the highest id, so the descending order with a limit of 1
    // picks it.
    const auto row = store_rows("SELECT status FROM sessions ORDER BY id DESC LIMIT 1");
    check(row == "stopped", "the store's session is stopped (got " + row + ")");
    next();
  });
  add("open Ann's report and export the PDF", "report({name: 'Ann'})",
      [](const Value& v, auto next) {
        const std::string shown = str(v, "text");
        for (const char* stage : {"Preparation", "Anticipation", "Cooldown"})
          check(shown.find(stage) != std::string::npos, std::string("the report shows ") + stage);
        // Sorted by stage name, so the text has one fixed form. One snapshot is expected for each
        // stage device 1 has left; offboarding, where it still is, does not appear.
        const auto buckets = store_rows(
            "SELECT group_concat(stage || ':' || count, ' ') FROM (SELECT stage, count FROM "
            "phase_score_bucket "
            "WHERE device_id = 1 ORDER BY stage)");
        check(buckets == "active:1 anticipation:1 cooldown:1 preparation:1",
              "a snapshot in each stage gone through (got " + buckets + ")");
        // The page saves the file some time after the export is pressed, and the file may be empty
        // at first, so the wait asks for a PDF that has content. The error code makes an
        // unreadable folder count as not there yet.
        road_wait(
            [] {
              std::error_code ec;
              for (const auto& e : std::filesystem::directory_iterator(g_road.downloads, ec))
                if (e.path().extension() == ".pdf" && e.file_size(ec) > 0) return true;
              return false;
            },
            30,
            [=] {
              std::string pdf;
              std::error_code ec;
              for (const auto& e : std::filesystem::directory_iterator(g_road.downloads, ec))
                if (e.path().extension() == ".pdf") pdf = read_text(e.path());
              // A PDF file begins with these characters. If no file was found the text is still
              // empty, and this check reports it.
              check(pdf.starts_with("%PDF-"), "the participant summary PDF is saved in Downloads");
              const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - g_road.first_click)
                                    .count();
              std::printf("road: first click to exported PDF wall_ms=%lld cpu_ms=%lld\n",
                          static_cast<long long>(wall), own_cpu_ms() - g_road.first_cpu_ms);
              next();
            });
      });
  add("process a recording with no worker path set", "offline()", [](const Value& v, auto next) {
    const std::string state = str(v, "state");
    // "failed" is not accepted here, unlike in the offline tools case: this station is about the
    // worker being found and doing its work without a path set for it.
    check(state == "openable" || state == "openable_with_enrichment",
          "the worker beside the program processed it (state " + state + ": " +
              str(v, "error_cell") + ")");
    std::error_code ec;
    check(std::filesystem::exists(
              std::filesystem::path(g_road.card) / "core-min" / "core-min.tzodatai", ec),
          "the archive is written beside the recording");
    next();
  });
  return st;
}

// Collects the settings into g_road, reads the road's script and starts the first station once the
// Gateway Fleet is open. All of that has to be in place before the stations run, because they take
// the paths, the script and the gateway's log from there.
void case_study_road() {
  const char* log = std::getenv("TZOR_SMOKE_GATEWAY_LOG");
  const char* here = std::getenv("TZOR_SMOKE_DIR");
  const char* ui = std::getenv("TZOR_SMOKE_UI");
  const char* card = std::getenv("TZOR_SMOKE_CARD");
  const char* downloads = std::getenv("TZOR_SMOKE_DOWNLOADS");
  if (!log || !here || !ui || !card || !downloads) {
    check(false, "the road's settings are set (run it through run_smoke.sh)");
    return finish();
  }
  g_road.js = read_text(std::filesystem::path(here) / "study_road.js");
  g_road.js_dir = here;
  g_road.ui = ui;
  g_road.card = card;
  g_road.downloads = downloads;
  g_road.gateway.log = log;
  g_road.walk_on = std::getenv("TZOR_SMOKE_ROAD_CONTINUE") != nullptr;
  // The gateway writes this line into its log when it is ready. Checking it first separates a
  // gateway that did not start from a studio that does not reach it.
  check(read_text(log).find("\"listening\":1") != std::string::npos, "the fake gateway listens");
  g_road.stations = road_stations();
  with_gateway_fleet_open([] { run_road_station(0); });
}

// Sets `variable` to "127.0.0.1:<port>" with a loopback port of the given socket type that the
// system reports free right now.
void bind_free_loopback_port(int type, const char* variable) {
  // Binds a probe socket to port 0, reads which number the system gave and closes the probe again,
  // so that the program can bind the port itself. Each step is tried only if the one before it
  // worked; otherwise the variable keeps the value it had.
  const int probe = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    ::setenv(variable, ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
  }
  if (probe >= 0) ::close(probe);
}

}  // namespace

// Picks the case by name, builds the shell on the packaged pages, sets a time limit and runs the
// case inside the shell's loop. The status is 0 when all checks passed, 1 after a failed check or
// when the shell could not run, 2 for wrong usage, and 77, a customary code for a skipped test,
// when the build has no pages.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: studio_smoke <case>\n");
    return 2;
  }
  std::string name = argv[1];
  // A new case needs an entry here. Its name also takes effect further down: it decides the time
  // limit, whether the whole program is started, for which the prefix "shell_" is enough, and
  // which ports are reserved.
  const std::pair<const char*, void (*)()> cases[] = {
      {"geometry", case_geometry},
      {"loading_card", case_loading_card},
      {"bridge_round_trip", case_bridge_round_trip},
      {"refused_operation", case_refused_operation},
      {"web_platform", case_web_platform},
      {"storage_write", case_storage_write},
      {"storage_read", case_storage_read},
      {"secondary_windows", case_secondary_windows},
      {"presenter_window", case_presenter_window},
      {"coordinator_window", case_coordinator_window},
      {"study_send", case_study_send},
      {"gateway_fleet", case_gateway_fleet},
      {"dialogs", case_dialogs},
      {"shell_write", case_shell_write},
      {"shell_read", case_shell_read},
      {"live_tools", case_live_tools},
      {"offline_tools", case_offline_tools},
      {"study_road", case_study_road},
  };
  void (*run_case)() = nullptr;
  for (const auto& [n, f] : cases)
    if (name == n) run_case = f;
  if (run_case == nullptr) {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  auto ctx = generate_context(AssetStore(packaged_asset_entries()));
  // Tested before a window is made: without the main page the cases would merely wait for a load
  // that does not come.
  if (ctx.assets.lookup("/index.html") == std::nullopt) {
    std::fprintf(stderr, "no packaged pages in this build; build the UI first\n");
    return 77;
  }
  auto shell = make_platform_shell(ctx, {});
  // Must be set before run(): the cases, the time-out and the scripts reach the shell through
  // these globals and not through an argument.
  g.shell = shell.get();
  g.case_name = name;
  g_pages.shell = shell.get();
  window_driver::CommandHost commands(*shell);
  // A hard cap so a stuck page never hangs the suite; the study road walks a whole study.
  g_timeout_add_seconds(
      name == "study_road" ? 600 : 120,
      [](gpointer) -> gboolean {
        // The time-out counts as a failed check, so finish() below gives status 1 even when the
        // other checks had passed.
        check(false,
              g.case_name == "study_road" ? "finished within 600 s" : "finished within 120 s");
        // What the screen showed, kept beside the log.
        x_tool({"import", "-window", "root", "smoke-timeout-" + g.case_name + ".png"});
        finish();
        // A modal dialog's own loop outlives the exit request: end the process outright then.
        std::thread([] {
          // Leaves the ordinary exit 10 s to go through. The wait needs its own thread, because
          // the GUI thread may be held in the dialog's loop. _Exit runs no destructors and need
          // not write out buffered output, hence the flush before it.
          std::this_thread::sleep_for(std::chrono::seconds(10));
          std::fflush(stdout);
          std::_Exit(1);
        }).detach();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // The shell cases start the program as it starts itself: the setup hook first.
  const bool full_start = name.starts_with("shell_") || name == "live_tools" ||
                          name == "study_send" || name == "gateway_fleet" || name == "study_road";
  // The study case posts to the local API, which then needs a port it can be reached on: a free
  // loopback port, taken from the system just before the program binds it. The fleet case feeds
  // the ingest port from fake_gateway, so it needs that port's number too.
  if (name == "study_send" || name == "gateway_fleet" || name == "study_road")
    bind_free_loopback_port(SOCK_STREAM, "TZOR_API_BIND");
  // Comes before the shell runs, since the setup inside run() starts the program that binds the
  // address and the case itself reads the variable for the feeder's target.
  if (name == "gateway_fleet") bind_free_loopback_port(SOCK_DGRAM, "TZOR_UDP_BIND");
  // In place before the run, so the lines of the setup are captured as well. It is declared ahead
  // of live and so destroyed after it, which lets it still take what live logs while it goes away.
  tzor::base::log::CaptureSink log(tzor::base::log::Level::Info);
  g_program_log = &log;
  LiveOpsRuntime live;
  auto rc = shell->run([&]() -> ShellResult {
    if (full_start) {
      // The setup has to succeed before the case starts; an error is returned to run() instead,
      // and the case is not begun.
      if (auto r = setup_app(*shell, ctx, log_settings_env_from_process(), live); !r) return r;
    }
    run_case();
    return {};
  });
  // The order matters: live operations stop first, then the running commands are waited for, and
  // the log threads and stores come last, so that lines logged during the shut-down still reach
  // the disk.
  if (full_start) live.stop();
  commands.join();
  if (full_start) {
    stop_log_threads();
    flush_all_log_stores();
  }
  if (!rc) {
    std::fprintf(stderr, "shell failed: %s\n", rc.error().c_str());
    return 1;
  }
  // The status passed to the shell's exit: the one from finish(), or the program's own when the
  // main window was closed.
  return *rc;
}
