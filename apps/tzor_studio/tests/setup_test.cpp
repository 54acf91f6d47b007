/*
 * Runs the studio's whole start sequence, setup_app(), against a fake or headless shell and checks
 * what it leaves behind: the store, the log files, the two listeners and the discovery
 * announcement. The fixture points the environment at loopback ports and a temporary folder, and
 * its runtime records each discovery configuration instead of announcing it. Tests then talk to
 * the running listeners over plain sockets and compare the answers with the addresses the
 * listeners report. Failure cases check how far the start got before it stopped. The last test
 * needs no start and checks how a discovery configuration is derived from the runtime state.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>
#include <tzor/ops_runtime/snapshot.hpp>

#include "app.hpp"
#include "live_ops/bootstrap.hpp"
#include "live_ops/engine_commands.hpp"
#include "live_ops/timer_commands.hpp"
#include "logging/central_log_store.hpp"
#include "shell/shell_fake.hpp"
#include "shell/shell_headless.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using base::log::CaptureSink;
using base::log::Level;
using testing::read_file;
using testing::read_lines;
using testing::TempDir;

// Every case runs in a process of its own, so the environment and the process-wide store,
// state and runtime belong to it.
struct Setup : ::testing::Test {
  TempDir tmp;
  AppContext ctx = generate_context(AssetStore{});
  LogSettingsEnv log_env;
  // Declared before live, whose callback appends to it, so it is built first and destroyed last.
  std::vector<StudioDiscoveryConfig> announced;
  // The callback stands where discovery would be started. It keeps the configuration and returns a
  // default StudioDiscovery, so tests can inspect what would have been announced.
  LiveOpsRuntime live{[this](const StudioDiscoveryConfig& c) {
    announced.push_back(c);
    return StudioDiscovery();
  }};

  // Must run before setup_app(), since these variables decide where the listeners bind. Port 0
  // lets the kernel choose, so test processes running side by side do not compete for a fixed
  // port.
  void SetUp() override {
    for (const char* v : {"TZOR_API_BIND", "TZOR_EXTERNAL_API_BIND", "TZOR_UDP_BIND"})
      ::setenv(v, "127.0.0.1:0", 1);
    ::setenv("TZOR_LIVE_ECG_ENABLE", "0", 1);
    ::setenv("TZOR_DISCOVERY_UDP_PROBE", "0", 1);
    ::unsetenv("TZOR_DISCOVERY_BONJOUR");
    ::setenv("TZOR_API_HOSTNAME", "lab-studio", 1);
    ::setenv("TZOR_DISPLAY_PROBE_TARGET", "127.0.0.1:9", 1);
    // Both paths lie inside tmp, so the log settings and the log files stay out of the real home
    // folder. The appdata folder is the same one that options() gives the shell.
    log_env.home = (tmp.path / "home").string();
    log_env.app_data_dir = tmp.path / "appdata";
  }
  // Stops the runtime before the log threads, so that what it logs while stopping still finds them
  // running.
  void TearDown() override {
    live.stop();
    stop_log_threads();
  }
  ShellOptions options() {
    ShellOptions o;
    o.data_dir = tmp.path / "appdata";
    return o;
  }
};

// An HTTP GET of /health on a bound address; the status line.
std::string health_status(const std::string& addr) {
  const auto colon = addr.rfind(':');
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &a.sin_addr);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    char buf[256];
    // One read is enough here, because only the first line of the answer is compared. If the
    // connection or the read fails, out stays empty and so does the result, which then differs
    // from the expected status line.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out.substr(0, out.find("\r\n"));
}

std::uint16_t port_of(const std::string& addr) {
  return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// The body of GET {path} on an IPv4 address and port.
std::string http_get_body(const std::string& addr, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_of(addr));
  ::inet_pton(AF_INET, addr.substr(0, addr.rfind(':')).c_str(), &a.sin_addr);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    char buf[4096];
    // Reads until the peer closes, which the "Connection: close" header asks for. Without that
    // header a server may keep the connection open, and the loop would wait on it.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto body = out.find("\r\n\r\n");
  // The body starts 4 bytes after the blank line is found, past "\r\n\r\n". An answer without a
  // complete head gives an empty body, which the callers then see as a JSON parse failure.
  return body == std::string::npos ? std::string() : out.substr(body + 4);
}

// Polls up to 500 times with 10 ms between tries, so it gives up after about five seconds. The
// predicate is asked again at the end, so a condition met during the last sleep still counts, and
// it must be harmless to call repeatedly.
template <class Pred>
bool wait_until(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

TEST_F(Setup, CleanMachineStartsEverythingInOrder) {
  // Created before the start, so that it also catches the lines the bootstrap logs.
  CaptureSink cap(Level::Info);
  FakeShell shell(&ctx, options());
  ASSERT_TRUE(shell.run([&] { return setup_app(shell, ctx, log_env, live); }));

  auto ops = registered_live_ops_state();
  ASSERT_TRUE(ops);
  EXPECT_TRUE(fs::is_regular_file(tmp.path / "appdata" / "tzor_studio_ops.sqlite"));

  const fs::path logs = tmp.path / "home" / "TZORStudioPresenterLogs";
  for (const char* f : {"activity", "command", "error", "participant", "questionnaire", "api",
                        "diagnostics", "debug"})
    EXPECT_TRUE(fs::is_regular_file(logs / (std::string(f) + ".jsonl"))) << f;
  EXPECT_TRUE(fs::is_directory(logs / "participants"));
  EXPECT_TRUE(fs::is_directory(logs / "sessions"));
  // The flush comes before the read, so the startup entry is in the file by the time its first
  // line is examined.
  flush_all_log_stores();
  auto lines = read_lines(logs / "diagnostics.jsonl");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(R"("kind":"diagnostics.startup")"), std::string::npos);

  // Discovery announces the external API's port, the host name and the fresh session.
  ASSERT_TRUE(wait_until(
      [&] { return ops->internal_listener->bound() && ops->external_listener->bound(); }));
  // Checked after both listeners are bound, because the announced port is known only once the
  // external listener has one.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].display_name, "lab-studio");
  EXPECT_EQ(announced[0].session_id, "1");
  EXPECT_EQ(announced[0].api_version, "v1.1");
  EXPECT_EQ(announced[0].api_port, port_of(*ops->external_listener->bound()))
      << "the port the external listener was given for its bind to port 0";
  EXPECT_TRUE(announced[0].mdns_enabled);
  EXPECT_FALSE(announced[0].udp_probe_enabled);

  EXPECT_EQ(health_status(*ops->internal_listener->bound()), "HTTP/1.1 200 OK");
  EXPECT_EQ(health_status(*ops->external_listener->bound()), "HTTP/1.1 200 OK");

  // The bootstrap's lines come before the tasks'.
  std::size_t store_line = 0, listening_line = 0, i = 0;
  // Positions count from 1, so 0 can mean "not seen", and the first match of each message is kept.
  // If the store line is record 3 and the first listening line is record 7, the checks see 3 > 0
  // and 7 > 3.
  for (const auto& r : cap.records()) {
    ++i;
    if (r.message.starts_with("live ops store at") && store_line == 0) store_line = i;
    if (r.message.starts_with("api server listening on") && listening_line == 0) listening_line = i;
  }
  EXPECT_GT(store_line, 0u);
  EXPECT_GT(listening_line, store_line);
  EXPECT_TRUE(cap.contains(Level::Info, "api hostname for external apps: lab-studio"));

  const auto reqs = shell.requests();
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), "set_icon main"), reqs.end());

  // The API servers' activity loggers write into the store.
  ops_runtime::FileActivityLogger::new_arc()->record({ops_runtime::activity::SessionStart{"7", 1}});
  flush_all_log_stores();
  EXPECT_NE(read_file(logs / "activity.jsonl").find(R"("action":"session_start")"),
            std::string::npos);
}

// With its loopback port taken the studio listened on another, but its discovery document,
// snapshot, connection information and announcement named the taken one (and port 0 for a bind
// to port 0): pages that built their address from them could not reach the API.
TEST_F(Setup, EverythingReportsTheAddressesTheListenersAreBoundTo) {
  // Binds and listens on a port of its own and keeps it until the end of the test, so the studio's
  // internal listener cannot have it.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::setenv("TZOR_API_BIND", taken.c_str(), 1);
  // The bind variable set just above replaces the value from SetUp() and has to be in place before
  // setup_app() reads it.
  FakeShell shell(&ctx, options());
  ASSERT_TRUE(shell.run([&] { return setup_app(shell, ctx, log_env, live); }));
  auto ops = registered_live_ops_state();
  ASSERT_TRUE(ops);
  ASSERT_TRUE(wait_until(
      [&] { return ops->internal_listener->bound() && ops->external_listener->bound(); }));
  const std::string internal = *ops->internal_listener->bound();
  const std::string external = *ops->external_listener->bound();
  // Makes sure the fallback really happened. Were the two addresses equal, the comparisons below
  // could not tell the configured address from the bound one.
  ASSERT_NE(internal, taken);
  ASSERT_NE(port_of(external), 0);

  {
    // The braces end the life of the object that read() returned before the HTTP requests go out.
    // Inside them, the configured bind is compared with the taken address, while the snapshot has
    // to name the bound ones.
    auto state = ops->runtime->read();
    EXPECT_EQ(state->config.api_bind, taken) << "the configured text stays";
    const auto snap = state->snapshot();
    EXPECT_EQ(snap.api_bind, internal);
    EXPECT_EQ(snap.api_display_bind, internal);
    EXPECT_EQ(snap.external_api_bind, external);
  }
  // The same three addresses again, this time as a client receives them over HTTP from the
  // internal listener.
  auto doc = json::parse(http_get_body(internal, "/v1/control/discover"));
  ASSERT_TRUE(doc.has_value());
  const auto& bind = *doc->find("bind");
  EXPECT_EQ(bind.find("api_bind")->as_string(), internal);
  EXPECT_EQ(bind.find("api_display_bind")->as_string(), internal);
  EXPECT_EQ(bind.find("external_api_bind")->as_string(), external);
  // The API document the other listener hands out for the window's names it too.
  auto api_doc = json::parse(http_get_body(external, "/openapi.local.json"));
  ASSERT_TRUE(api_doc.has_value());
  EXPECT_EQ(api_doc->find("servers")->as_array().at(0).find("url")->as_string(),
            "http://" + internal);

  // What the window's pages are handed, and reach the API with.
  const auto info = engine_connection_info(*ops, {});
  EXPECT_EQ(info.addr, internal);
  EXPECT_EQ(info.healthUrl, "http://" + internal + "/health");
  EXPECT_EQ(health_status(info.addr), "HTTP/1.1 200 OK");
  EXPECT_EQ(local_api_base_url(*ops), "http://" + internal);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].api_port, port_of(external));
  ::close(holder);
}

// Only "presenter" and "timer" appear in the error, in the order they were created. The window
// labelled "other" does not block the start. The checks after it show that neither the store, the
// logs nor the data folder had been touched.
TEST_F(Setup, SecondaryWindowAtStartIsRefusedBeforeAnything) {
  FakeShell shell(&ctx, options());
  ASSERT_TRUE(shell.create_window({"presenter", "presenter.html", "", {1, 1}, {}, true, false}));
  ASSERT_TRUE(shell.create_window({"other", "x.html", "", {1, 1}, {}, true, false}));
  ASSERT_TRUE(shell.create_window({"timer", "coordinator.html", "", {1, 1}, {}, true, false}));
  auto r = setup_app(shell, ctx, log_env, live);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "secondary WebViews must not exist at startup: presenter, timer");
  EXPECT_FALSE(registered_live_ops_state());
  EXPECT_FALSE(log_store());
  EXPECT_FALSE(fs::exists(tmp.path / "appdata"));
}

TEST_F(Setup, UncreatableStoreEndsTheStart) {
  // A directory with the database's name cannot be opened as a database file, so the bootstrap
  // fails even though the data folder itself is usable.
  fs::create_directories(tmp.path / "appdata" / "tzor_studio_ops.sqlite");  // a folder in its way
  FakeShell shell(&ctx, options());
  auto r = shell.run([&] { return setup_app(shell, ctx, log_env, live); });
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(log_store()) << "nothing after the bootstrap ran";

  // A regular file as a parent makes creating the folder beneath it fail whatever the permissions
  // are, so this case also holds when the tests run as root.
  std::ofstream(tmp.path / "file") << "x";
  ShellOptions o;
  o.data_dir = tmp.path / "file" / "appdata";
  FakeShell blocked(&ctx, o);
  auto r2 = setup_app(blocked, ctx, log_env, live);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().starts_with("cannot create the application data folder")) << r2.error();
}

TEST_F(Setup, LogRootFromSettingsAndAnUnusableOne) {
  fs::create_directories(*log_env.app_data_dir);
  const fs::path chosen = tmp.path / "chosen";
  // Written before setup_app(), which reads the settings at start. Passing the path through
  // json::to_string() adds the quotes and escapes, so any character in the temporary path stays
  // valid JSON.
  std::ofstream(*log_env.app_data_dir / "log_settings.json")
      << R"({"centralLogLocation":"","root":)" << json::to_string(json::Value(chosen.string()))
      << R"(,"version":1,"autoCreatedDefault":false})";
  FakeShell shell(&ctx, options());
  ASSERT_TRUE(setup_app(shell, ctx, log_env, live));
  ASSERT_TRUE(log_store());
  EXPECT_EQ(log_store()->root(), chosen);
}

TEST_F(Setup, UnusableLogRootOnlyWarns) {
  fs::create_directories(*log_env.app_data_dir);
  std::ofstream(tmp.path / "a-file") << "x";
  // The parent of this root is a regular file, so the folder cannot be created. Unlike a failing
  // database, that leaves the start successful: there is no log store, one warning names the path,
  // and the live ops state is registered.
  const fs::path bad = tmp.path / "a-file" / "logs";
  std::ofstream(*log_env.app_data_dir / "log_settings.json")
      << R"({"centralLogLocation":)" << json::to_string(json::Value(bad.string()))
      << R"(,"root":"","version":1,"autoCreatedDefault":false})";
  CaptureSink cap(Level::Warn);
  FakeShell shell(&ctx, options());
  ASSERT_TRUE(setup_app(shell, ctx, log_env, live));
  EXPECT_FALSE(log_store());
  EXPECT_TRUE(cap.contains_text("failed to init log writer at " + bad.string() +
                                ": init central log store: create root "));
  EXPECT_TRUE(registered_live_ops_state()) << "the program still serves";
}

// Headless: the window-less handle refuses windows, yet app-wide listeners hear the events.
TEST_F(Setup, HeadlessHandle) {
  // Takes the data folder directly, as there is no window or application context to pass.
  HeadlessShell shell(tmp.path / "appdata");
  int heard = 0;
  shell.listen("ingress/control-command", [&](std::string_view, const std::string&) { ++heard; });
  EXPECT_EQ(shell.create_window({"timer", "coordinator.html", "", {1, 1}, {}, true, false}),
            (ShellResult(std::unexpected(std::string("no windows in headless mode")))));
  EXPECT_TRUE(shell.emit("ingress/control-command", "{}"));
  // Checked right after emit() without waiting, so the listener has to run before emit() returns.
  EXPECT_EQ(heard, 1);
  // run() blocks until exit() is called, so the call has to come from another thread. The code
  // given to exit() is what run() returns.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shell.exit(0);
  });
  auto r = shell.run([&] { return setup_app(shell, ctx, log_env, live); });
  stopper.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(log_store());
}

// The port is taken from the external bind only if that is a numeric address: "[::]:9001" gives
// 9001, while "localhost:9002" falls back to 18080 instead of 9002. A missing host name gives
// "tzo-studio".
TEST(DiscoveryConfig, AnnouncesTheReachablePort) {
  struct Case {
    const char* name;
    const char* external_bind;
    std::optional<std::string> hostname;
    std::uint16_t port;
    std::string display_name;
  };
  const Case cases[] = {
      {"defaults", "0.0.0.0:18080", std::nullopt, 18080, "tzo-studio"},
      {"another port", "0.0.0.0:9000", "lab", 9000, "lab"},
      {"bracketed IPv6", "[::]:9001", std::nullopt, 9001, "tzo-studio"},
      {"not an address", "not-an-address", std::nullopt, 18080, "tzo-studio"},
      {"a host name is not an address", "localhost:9002", std::nullopt, 18080, "tzo-studio"},
      {"empty host name stays", "0.0.0.0:18080", "", 18080, ""},
  };
  for (const auto& c : cases) {
    ops_runtime::RuntimeConfig config;
    config.external_api_bind = c.external_bind;
    config.api_hostname = c.hostname;
    config.discovery_bonjour_enabled = false;
    ops_runtime::RuntimeState state(config, "x.sqlite");
    // A negative id shows that the number is turned into text with its sign, as "-3".
    state.session.id = -3;
    const auto d = studio_discovery_config(state);
    EXPECT_EQ(d.api_port, c.port) << c.name;
    EXPECT_EQ(d.display_name, c.display_name) << c.name;
    EXPECT_EQ(d.session_id, "-3") << c.name;
    EXPECT_FALSE(d.mdns_enabled) << c.name;
    // Left at its default in the configuration, so it stays on although Bonjour was switched off:
    // the two switches are independent.
    EXPECT_TRUE(d.udp_probe_enabled) << c.name;
  }
}

}  // namespace
}  // namespace tzor::studio
