// Direct-link detection on fixture probe output, the ping through a stub `ping` first on PATH
// (and once the real one on 127.0.0.1), and the network-test record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <tzor/ops_runtime/api_server.hpp>

#include "devices/direct_link.hpp"
#include "devices/direct_link_commands.hpp"
#include "devices/link_support.hpp"
#include "logging/central_log_store.hpp"
#include "platform/adapter_probe_fake.hpp"

namespace tzor::studio {
namespace {

using testing::ActivityScope;
using testing::call;
using testing::TempDir;
namespace fs = std::filesystem;

// The table feeds raw probe text to the chooser and names the host address it must pick. Bad input
// of any kind in the table gives no adapter, not an error.
TEST(DirectLinkProbe, ChoosesTheFirstAdapterOnTheGatewayNetwork) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> host;  // the chosen host address, none for no adapter
  };
  // prefix and extra are pasted in as raw JSON, so a case can pass a quoted, fractional or
  // negative prefix. The interface name is fixed at eth1, which the loop relies on.
  const auto r = [](std::string host, std::string prefix = "24", std::string extra = "") {
    return R"({"interface_name":"eth1","host_ipv4":")" + host + R"(","prefix_len":)" + prefix +
           extra + "}";
  };
  const std::vector<Case> cases = {
      {"one object", r("192.168.7.23", "24", R"(,"has_carrier":true)"), "192.168.7.23"},
      {"the gateway's own address is passed over",
       "[" + r("192.168.7.1") + "," + r("192.168.7.5") + "]", "192.168.7.5"},
      {"the first match wins", "[" + r("192.168.7.5") + "," + r("192.168.7.9") + "]",
       "192.168.7.5"},
      {"192.168.70.5 is another network", r("192.168.70.5"), std::nullopt},
      {"prefix 16", r("192.168.7.5", "16"), std::nullopt},
      {"no carrier", r("192.168.7.5", "24", R"(,"has_carrier":false)"), std::nullopt},
      {"has_carrier of another type counts as true", r("192.168.7.5", "24", R"(,"has_carrier":0)"),
       "192.168.7.5"},
      {"a text prefix is skipped, the next record chosen",
       "[" + r("192.168.7.5", "\"24\"") + "," + r("192.168.7.6") + "]", "192.168.7.6"},
      {"a fractional prefix is skipped", r("192.168.7.5", "24.0"), std::nullopt},
      {"a negative prefix is skipped", r("192.168.7.5", "-24"), std::nullopt},
      {"no interface name", R"({"host_ipv4":"192.168.7.5","prefix_len":24})", std::nullopt},
      {"nothing printed", "", std::nullopt},
      {"not JSON", "Get-NetIPConfiguration: not found", std::nullopt},
      {"a number", "42", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = choose_direct_link_adapter(c.output, "192.168.7.1");
    // This has to be an ASSERT: once both sides agree, a present adapter guarantees that c.host
    // can be dereferenced below.
    ASSERT_EQ(a.has_value(), c.host.has_value());
    if (a) {
      EXPECT_EQ(a->host_ipv4, *c.host);
      EXPECT_EQ(a->interface_name, "eth1");
      EXPECT_EQ(a->gateway_ipv4, "192.168.7.1");
    }
  }
  // A probe that fails outright looks to the caller like a probe that found nothing.
  EXPECT_FALSE(detect_direct_link_adapter(fixture_adapter_probe(std::unexpected("no probe")),
                                          "192.168.7.1"));
  // The whole text is compared, so the key names and their order are fixed too.
  EXPECT_EQ(to_json(*choose_direct_link_adapter(r("192.168.7.23"), "192.168.7.1")),
            R"({"interface_name":"eth1","host_ipv4":"192.168.7.23","gateway_ipv4":"192.168.7.1"})");
}

TEST(DirectLinkProbe, TheLinuxProbeSpeaksTheRecordForm) {
  // This reads the machine's real interfaces, so the checks keep to the record form and to the
  // loopback entry.
  auto out = probe_adapters_linux();
  ASSERT_TRUE(out) << out.error();
  if (out->empty()) GTEST_SKIP() << "no IPv4 interface is up here";
  auto v = json::parse(*out);
  ASSERT_TRUE(v) << *out;
  // The probe may print a lone object or an array, and both forms have to parse.
  const json::Value& first = v->is_array() ? v->as_array().front() : *v;
  EXPECT_TRUE(parse_adapter_record(first)) << *out;
  bool loopback = false;
  // A lone object is wrapped in a one-element array so that one loop serves both forms. The
  // conditional yields a temporary array, which the range-for keeps alive until the loop ends.
  for (const auto& r : v->is_array() ? v->as_array() : json::Array{*v})
    if (auto rec = parse_adapter_record(r); rec && rec->host_ipv4 == "127.0.0.1")
      loopback = rec->prefix_len == 8;
  EXPECT_TRUE(loopback) << "lo reports 127.0.0.1/8: " << *out;
}

// A `ping` stand-in first on PATH: records its arguments, prints and exits as told.
struct StubPing {
  TempDir dir;
  // Initialised before the constructor body changes PATH, so it holds the value the destructor
  // must put back.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // out and err land between single quotes in the shell script, so they must not contain one.
  // printf's %b expands backslash escapes, which is why the cases write \\n: C++ leaves \n in the
  // script and the shell turns it into a line break.
  StubPing(const std::string& out, const std::string& err, int code) {
    const fs::path script = dir.path / "ping";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // and no longer open for writing when it is executed.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << (dir.path / "args").string()
                          << "'\nprintf '%b' '" << out << "'\nprintf '%b' '" << err
                          << "' >&2\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  }
  ~StubPing() { ::setenv("PATH", old_path.c_str(), 1); }
  // The args file is created when the stub runs, and echo ends it with a newline even without
  // arguments. An empty text therefore means ping was never started.
  std::string args() const { return testing::read_file(dir.path / "args"); }
};

TEST(DirectLinkPing, SummaryRulesThroughTheStub) {
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    bool success;
    std::string summary;
  };
  // On success the summary is the trimmed line containing "time=", or a fixed text without one;
  // "time<1ms" lacks the equals sign and gets the fixed text. On failure it is the trimmed
  // standard error, then the trimmed standard output, then "Ping failed".
  const std::vector<Case> cases = {
      {"the reply line whole",
       "PING 192.168.7.1 56(84) bytes of data.\\r\\n64 bytes from 192.168.7.1: icmp_seq=1 "
       "time=1ms\\r\\n\\r\\n--- statistics ---\\n",
       "", 0, true, "64 bytes from 192.168.7.1: icmp_seq=1 time=1ms"},
      {"time= alone counts", "Reply from 192.168.7.1: time=1ms TTL=64\\n", "", 0, true,
       "Reply from 192.168.7.1: time=1ms TTL=64"},
      {"time<1ms is no reply line", "Reply from 192.168.7.1: time<1ms TTL=64\\n", "", 0, true,
       "Ping succeeded"},
      {"failure with nothing printed", "", "", 1, false, "Ping failed"},
      {"failure: standard error first", "  some output \\n",
       " ping: connect: Network is "
       "unreachable \\n",
       2, false, "ping: connect: Network is unreachable"},
      {"failure: else standard output", "\\n  From 192.168.7.20 Destination Host Unreachable\\n",
       "", 1, false, "From 192.168.7.20 Destination Host Unreachable"},
  };
  LiveCommandEnv env;
  // No adapter is reported and no live state is set, yet the ping still goes to 192.168.7.1.
  env.adapter_probe = fixture_adapter_probe(std::string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityScope activity;
    StubPing stub(c.out, c.err, c.code);
    // The executor runs the job inline on the calling thread, so no worker thread is involved.
    Dispatcher d([](std::function<void()> job) { job(); });
    register_direct_link_commands(d, env);
    auto a = call(d, "ping_gateway_direct_link");
    // A ping that exits non-zero is still a successful command; the failure travels in the
    // payload's success field.
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, to_json(GatewayPingResult{c.success, "192.168.7.1", c.summary}));
    EXPECT_EQ(stub.args(), "-c 1 -W 1 192.168.7.1\n");
    ASSERT_EQ(activity.log->lines().size(), 1u);
    // The comparison stops at ts_ms because the time that follows differs from run to run.
    EXPECT_TRUE(activity.log->lines()[0].starts_with(
        R"({"action":"gateway_cmd","command":"ping","gw_id":"192.168.7.1","ts_ms":)"))
        << activity.log->lines()[0];
  }
}

TEST(DirectLinkPing, TheRealPingOnLoopback) {
  auto r = ping_gateway("127.0.0.1");
  if (!r && r.error().find("No such file") != std::string::npos)
    GTEST_SKIP() << "no ping program here: " << r.error();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  // The prefix ends after the sequence number, since the rest of the line varies with the machine.
  EXPECT_TRUE(r->summary.starts_with("64 bytes from 127.0.0.1: icmp_seq=1 ")) << r->summary;
}

TEST(DirectLinkPing, AProgramThatCannotStartFailsAndLogsNothing) {
  ActivityScope activity;
  // Copied into a string because the later setenv may invalidate the pointer getenv returned.
  const std::string old = std::getenv("PATH");
  TempDir empty;
  ::setenv("PATH", empty.path.c_str(), 1);
  auto r = ping_gateway("192.168.7.1");
  ::setenv("PATH", old.c_str(), 1);
  // PATH is already restored here, as a failing ASSERT leaves the test at once and would carry the
  // empty directory into later tests.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to run ping: ")) << r.error();
  EXPECT_TRUE(activity.log->lines().empty());
}

// A target that was not an IPv4 address once reached ping as it was, an option included.
TEST(DirectLinkPing, OnlyAnIpv4AddressReachesPing) {
  for (const char* target : {"-f", "--help", "gateway.example", "192.168.7.1 -f", "::1", ""}) {
    ActivityScope activity;
    StubPing stub("", "", 0);
    auto r = ping_gateway(target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), std::string("invalid ping target: ") + target);
    EXPECT_EQ(stub.args(), "") << target;
    EXPECT_TRUE(activity.log->lines().empty());
  }
}

TEST(DirectLinkCommands, DetectAnswersTheAdapterOrNull) {
  LiveCommandEnv none;
  none.adapter_probe = fixture_adapter_probe(std::string());
  Dispatcher d([](std::function<void()> job) { job(); });
  register_direct_link_commands(d, none);
  EXPECT_EQ(call(d, "detect_gateway_direct_link").payload, "null");
  LiveCommandEnv one;
  one.adapter_probe = fixture_adapter_probe(
      std::string(R"({"interface_name":"enp3s0","host_ipv4":"192.168.7.20","prefix_len":24})"));
  Dispatcher d1([](std::function<void()> job) { job(); });
  register_direct_link_commands(d1, one);
  EXPECT_EQ(
      call(d1, "detect_gateway_direct_link").payload,
      R"({"interface_name":"enp3s0","host_ipv4":"192.168.7.20","gateway_ipv4":"192.168.7.1"})")
      << "without the live state: the built-in direct-gateway address";
  LiveOpsState moved;
  moved.gateway_send.direct_gateway_ipv4 = "127.0.0.41";
  one.state = [moved] { return std::optional<LiveOpsState>(moved); };
  Dispatcher d2([](std::function<void()> job) { job(); });
  register_direct_link_commands(d2, one);
  EXPECT_EQ(call(d2, "detect_gateway_direct_link").payload,
            R"({"interface_name":"enp3s0","host_ipv4":"192.168.7.20","gateway_ipv4":"127.0.0.41"})")
      << "the gateway address is the state's direct-gateway setting";
}

TEST(NetworkTest, DetailsGoToTheActivityLogOnlyAsANonEmptyObject) {
  TempDir dir;
  ASSERT_TRUE(init_log_store(dir.path));
  ActivityScope activity;
  json::Value details = json::Value::object();
  details.as_object()["success"] = json::Value(false);
  log_network_test("ping", "192.168.7.1", details);
  log_network_test("ping", "192.168.7.1", json::Value::object());
  log_network_test("speed_test", "192.168.7.1", json::Value(5));
  // The file is read back right below, so pending records have to be written out first.
  ASSERT_TRUE(flush_log_store(*log_store()));
  // Each of the three calls adds an activity line, whatever its details are.
  EXPECT_EQ(activity.log->lines().size(), 3u);
  std::vector<std::string> events;
  for (const auto& line : testing::read_lines(dir.path / "activity.jsonl")) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    if (v->find("category")->as_string() == "activity")
      events.push_back(json::to_string(*v->find("event")));
  }
  ASSERT_FALSE(events.empty());
  // An event from either later call, for the empty object or the number 5, would come after this
  // one, so checking the last event excludes both. The count below then rules out a duplicate.
  EXPECT_EQ(events.back(), R"({"success":false})");
  EXPECT_EQ(std::count(events.begin(), events.end(), R"({"success":false})"), 1);
}

}  // namespace
}  // namespace tzor::studio
