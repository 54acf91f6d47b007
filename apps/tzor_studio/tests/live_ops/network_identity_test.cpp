#include "live_ops/network_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <tzor/base/log.hpp>

#include "devices/direct_link.hpp"
#include "live_ops/bootstrap.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

namespace fs = std::filesystem;
using base::log::CaptureSink;
using base::log::Level;

TEST(DisplayBind, Choice) {
  // The usb0 address lies in 192.168.7.x, the direct-link subnet. The rows expect it never to be
  // shown, even when usb0 carries the default route.
  const std::vector<Candidate> lan_and_link = {{"eth0", "10.0.0.5"}, {"usb0", "192.168.7.2"}};
  struct Case {
    const char* name;
    const char* bind;
    std::vector<Candidate> candidates;
    // Interface of the default route; with nullopt the candidates are ranked by their addresses
    // alone.
    std::optional<std::string> ifname;
    const char* want;
  };
  const Case cases[] = {
      {"default interface only on the link", "0.0.0.0:18080", lan_and_link, "usb0",
       "10.0.0.5:18080"},
      {"loopback bind unchanged", "127.0.0.1:8787", lan_and_link, "eth0", "127.0.0.1:8787"},
      {"no candidate", "0.0.0.0:18080", {}, std::nullopt, "127.0.0.1:18080"},
      {"default interface first",
       "0.0.0.0:1",
       {{"wlan0", "192.168.1.9"}, {"eth0", "172.16.0.3"}},
       "eth0",
       "172.16.0.3:1"},
      {"private before public",
       "0.0.0.0:1",
       {{"eth0", "8.8.4.4"}, {"eth1", "172.31.255.1"}},
       std::nullopt,
       "172.31.255.1:1"},
      {"public when nothing private",
       "0.0.0.0:1",
       {{"usb0", "192.168.7.2"}, {"eth0", "8.8.4.4"}},
       std::nullopt,
       "8.8.4.4:1"},
      {"172.32 is not private",
       "0.0.0.0:1",
       {{"eth0", "172.32.0.1"}, {"eth1", "10.1.1.1"}},
       std::nullopt,
       "10.1.1.1:1"},
      {"only the link subnet", "0.0.0.0:7", {{"usb0", "192.168.7.2"}}, std::nullopt, "127.0.0.1:7"},
      {"link bind resolved", "192.168.7.20:9000", lan_and_link, std::nullopt, "10.0.0.5:9000"},
      {"bracketed IPv6 wildcard", "[::]:18080", lan_and_link, std::nullopt, "10.0.0.5:18080"},
      {"host name unchanged", "localhost:18080", lan_and_link, std::nullopt, "localhost:18080"},
      {"no port unchanged", "0.0.0.0", lan_and_link, std::nullopt, "0.0.0.0"},
      {"bad port unchanged", "0.0.0.0:70000", lan_and_link, std::nullopt, "0.0.0.0:70000"},
      {"plus sign accepted outside an address", "[0.0.0.0]:+5", lan_and_link, std::nullopt,
       "10.0.0.5:5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_display_bind(c.bind, c.candidates, c.ifname), c.want) << c.name;
}

TEST(DisplayBind, IpOutputIsAllOrNothing) {
  // Unknown keys, nested values, a null addr_info and entries lacking ifname or local must all be
  // accepted, so that extra fields in the output do not cost the whole answer.
  auto ok = read_ip_addr_output(
      R"( [{"ifindex":1,"ifname":"lo","addr_info":[{"family":"inet","local":"127.0.0.1"}]},
           {"ifname":"eth0","flags":["UP"],"addr_info":[{"family":"inet","local":"10.0.0.5","x":{"y":[1]}},
                                                        {"family":"inet6","local":"fe80::1"},
                                                        {"family":"inet"}]},
           {"addr_info":null},{"addr_info":[{"local":"10.9.9.9","family":"inet"}]}] )");
  ASSERT_TRUE(ok) << ok.error();
  // Loopback, inet6 and the entry without a local address are left out here, not in the reader. An
  // address without an interface name stays, with an empty name.
  EXPECT_EQ(ip_addr_candidates(*ok),
            (std::vector<Candidate>{{"eth0", "10.0.0.5"}, {"", "10.9.9.9"}}));
  // An empty list is a good answer with no candidates, unlike empty text, which is an error below.
  EXPECT_TRUE(read_ip_addr_output("[]"));
  // A repeated known key, a wrong type or text after the array rejects the whole output; no
  // partial list is returned.
  for (const char* bad :
       {"", "{}", R"([{"ifname":"a","ifname":"b"}])", R"([{"ifname":1}])", R"([{"addr_info":{}}])",
        R"([{"addr_info":[{"local":"a","local":"b"}]}])", "[] x"})
    EXPECT_FALSE(read_ip_addr_output(bad)) << bad;
}

TEST(DisplayBind, DefaultInterface) {
  // Leading blanks and a carriage return before the newline must not end up in the name.
  EXPECT_EQ(default_interface("  default via 10.0.0.1 dev eth0 proto dhcp\r\n"), "eth0");
  // The first line has a dev but is not a default route, and the second is a default route without
  // a dev, so the search has to go on to the third.
  EXPECT_EQ(default_interface("10.0.0.0/8 dev x\ndefault via 1.2.3.4\ndefault dev wlan0\n"),
            "wlan0");
  EXPECT_EQ(default_interface("default via 1.2.3.4 dev"), std::nullopt);
  EXPECT_EQ(default_interface(""), std::nullopt);
}

// Both programs run on every call; the probe's address counts only when `ip` is missing.
TEST(DisplayBind, ResolutionRunsAndFallsBack) {
  std::vector<std::string> runs;
  std::mutex runs_lock;  // the two programs of a call run at once
  bool ip_works = true;
  NetworkProbe p;
  p.probe_target = "127.0.0.1:9";
  // Stands in for the process runner and may be entered from two threads at once, hence the lock
  // around the shared vector. The other captured values are only read during a call.
  p.run = [&](const std::vector<std::string>& argv,
              std::chrono::milliseconds limit) -> std::expected<base::ProgramResult, std::string> {
    // Each program gets the same five-second limit.
    EXPECT_EQ(limit, std::chrono::seconds(5));
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    {
      std::lock_guard lk(runs_lock);
      runs.push_back(line);
    }
    // The error of a program that could not be started; it makes the resolver turn to the probe
    // target.
    if (!ip_works) return std::unexpected(std::string("No such file or directory"));
    base::ProgramResult r;
    r.exit_code = 0;
    // The second argument tells the calls apart: -j asks for the address list, otherwise it is the
    // route query.
    r.out = argv[1] == "-j"
                ? R"([{"ifname":"eth0","addr_info":[{"family":"inet","local":"10.2.3.4"}]}])"
                : "default via 10.2.3.1 dev eth0\n";
    return r;
  };
  // Each call runs both, in either order.
  const std::vector<std::string> both = {"ip -j -4 addr show up", "ip route show default"};
  // A loopback bind needs no candidates, yet both programs are still expected to run.
  EXPECT_EQ(resolve_display_bind("127.0.0.1:8787", p), "127.0.0.1:8787");
  // Arrival order is not fixed, so the lines are sorted; the expected list is already in sorted
  // order. Reading without the lock relies on both programs having finished when the call returns.
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, both);
  runs.clear();
  EXPECT_EQ(resolve_display_bind("0.0.0.0:18080", p), "10.2.3.4:18080");
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, both);
  ip_works = false;
  // The loopback probe target gives a loopback local address, which is never a candidate.
  EXPECT_EQ(resolve_display_bind("0.0.0.0:18080", p), "127.0.0.1:18080");
}

// Fake `ip` and `hostname` first on PATH, run through the real process runner, and the
// bootstrap's lines.
TEST(DisplayBind, BootstrapLinesWithFakePrograms) {
  testing::TempDir tmp;
  const fs::path bin = tmp.path / "bin";
  fs::create_directories(bin);
  // The temporary stream is closed at the end of its statement, so the script is fully written
  // before it is made executable and run.
  auto script = [&](const char* name, const std::string& body) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    ::chmod((bin / name).c_str(), 0755);
  };
  script("ip",
         "if [ \"$1\" = -j ]; then echo '[{\"ifname\":\"usb0\",\"addr_info\":[{\"family\":\"inet\","
         "\"local\":\"192.168.7.2\"}]},{\"ifname\":\"eth0\",\"addr_info\":[{\"family\":\"inet\","
         "\"local\":\"192.168.50.7\"}]}]'; else echo 'default via 192.168.7.1 dev usb0'; fi\n");
  script("hostname", "printf '  lab-pc \\n'\n");
  // The fake directory goes in front and the old PATH stays behind it, so other programs can still
  // be found.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("TZOR_API_HOSTNAME");
  ::setenv("TZOR_API_BIND", "192.168.7.20:8787", 1);
  ::setenv("TZOR_EXTERNAL_API_BIND", "0.0.0.0:18080", 1);

  // run is left at its default here, which is what sends the calls to the scripts.
  NetworkProbe p;
  p.probe_target = "127.0.0.1:9";
  EXPECT_EQ(system_host_name(p), "lab-pc");
  // Must exist before the bootstrap runs, or the lines checked below would not be recorded.
  CaptureSink cap;
  auto b = bootstrap_live_ops(tmp.path / "appdata", p);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->api_display_bind, "192.168.50.7:8787");
  EXPECT_EQ(b->external_api_display_bind, "192.168.50.7:18080");
  EXPECT_EQ(b->api_hostname, "lab-pc");
  // A bind set explicitly to a link address is a warning, while resolving a wildcard is only
  // information.
  EXPECT_TRUE(cap.contains(Level::Warn,
                           "internal api bind 192.168.7.20:8787 targets the gateway direct-link "
                           "subnet; using non-gateway display bind 192.168.50.7:8787 instead"));
  EXPECT_TRUE(cap.contains(Level::Info,
                           "external api bind 0.0.0.0:18080 resolved to non-gateway display bind "
                           "192.168.50.7:18080"));
  EXPECT_TRUE(cap.contains(Level::Info, "api hostname for external apps: lab-pc"));
  // The display bind must also reach the shared runtime config, not just the returned struct.
  EXPECT_EQ(b->ops_state.runtime->read()->config.api_display_bind, "192.168.50.7:8787");

  // A set but empty name is used as it is: `hostname` is not asked.
  ::setenv("TZOR_API_HOSTNAME", "", 1);
  script("hostname", "echo should-not-run; exit 1\n");
  // A second sink holds only the lines of the second run, so those of the first cannot satisfy the
  // check.
  CaptureSink cap2;
  auto b2 = bootstrap_live_ops(tmp.path / "appdata", p);
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->api_hostname, "");
  EXPECT_TRUE(cap2.contains(Level::Info, "api hostname for external apps: "));
}

// The bootstrap's programs run at once; its lines still come in the order of its steps, each
// with its own result, however the programs finish.
TEST(DisplayBind, BootstrapLinesKeepTheirOrderWhenTheProgramsRunTogether) {
  testing::TempDir tmp;
  ::unsetenv("TZOR_API_HOSTNAME");
  ::setenv("TZOR_API_BIND", "192.168.7.20:8787", 1);
  ::setenv("TZOR_EXTERNAL_API_BIND", "0.0.0.0:18080", 1);
  NetworkProbe p;
  p.probe_target = "127.0.0.1:9";
  // The host name is ready at once and the addresses 30 ms later, the reverse of the expected log
  // order. Lines logged as each program finished would put the host name first.
  p.run = [](const std::vector<std::string>& argv,
             std::chrono::milliseconds) -> std::expected<base::ProgramResult, std::string> {
    base::ProgramResult r;
    r.exit_code = 0;
    if (argv[0] == "hostname") {
      r.out = "lab-pc\n";  // done long before the addresses
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      r.out = argv[1] == "-j"
                  ? R"([{"ifname":"eth0","addr_info":[{"family":"inet","local":"10.2.3.4"}]}])"
                  : "default via 10.2.3.1 dev eth0\n";
    }
    return r;
  };
  CaptureSink cap;
  auto b = bootstrap_live_ops(tmp.path / "appdata", p);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->api_display_bind, "10.2.3.4:8787");
  EXPECT_EQ(b->external_api_display_bind, "10.2.3.4:18080");
  std::vector<std::string> lines;
  // Filtering by log target keeps lines from other components from shifting the indexes used
  // below.
  for (const auto& r : cap.records())
    if (r.target == "tzor_studio::live_ops") lines.push_back(r.message);
  // Stops the test before it could index past the end of the vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "internal api bind 192.168.7.20:8787 targets the gateway direct-link subnet; using "
            "non-gateway display bind 10.2.3.4:8787 instead");
  EXPECT_EQ(lines[1],
            "external api bind 0.0.0.0:18080 resolved to non-gateway display bind "
            "10.2.3.4:18080");
  EXPECT_EQ(lines[2], "api hostname for external apps: lab-pc");
}

TEST(DisplayBind, HostNameNeedsACleanRun) {
  struct Case {
    const char* name;
    // nullopt means the process ended without an exit code; its output must then be ignored even
    // if it looks usable.
    std::optional<int> code;
    std::string out;
    std::optional<std::string> want;
  };
  // A name counts only with exit code 0, valid UTF-8 and something left after trimming. The byte
  // 0xFF never occurs in UTF-8, so "h\xff" gives nullopt rather than a repaired name.
  const Case cases[] = {
      {"trimmed", 0, "host\n", "host"},
      {"blank", 0, " \n", std::nullopt},
      {"failed", 1, "host\n", std::nullopt},
      {"not UTF-8", 0, "h\xff", std::nullopt},
      {"killed", std::nullopt, "host", std::nullopt},
  };
  for (const auto& c : cases) {
    NetworkProbe p;
    p.run = [&](const std::vector<std::string>&, std::chrono::milliseconds) {
      base::ProgramResult r;
      r.exit_code = c.code;
      r.out = c.out;
      return std::expected<base::ProgramResult, std::string>(r);
    };
    EXPECT_EQ(system_host_name(p), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tzor::studio

namespace tzor::studio {
namespace {

TEST(DirectLinkCache, FiveSecondsAndNeverNone) {
  LiveOpsState ops;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  int detections = 0;
  std::optional<DirectLinkAdapter> next = DirectLinkAdapter{"usb0", "192.168.7.2", "192.168.7.1"};
  // Counts its calls and returns whatever next holds at that moment, so the test can change the
  // outcome between lookups.
  auto detect = [&] {
    ++detections;
    return next;
  };
  // Reads t by reference: adding to t moves the cache's clock without any sleeping.
  auto at = [&] { return t; };
  EXPECT_EQ(cached_direct_link_adapter(ops, detect, at), next);
  t += std::chrono::seconds(3);
  EXPECT_TRUE(cached_direct_link_adapter(ops, detect, at));
  EXPECT_EQ(detections, 1) << "3 s apart: one detection";
  // The age is compared in whole seconds: 3 s + 1.999 s = 4.999 s counts as 4, below the limit of
  // 5.
  t += std::chrono::milliseconds(1999);  // 4.999 s: still 4 whole seconds
  EXPECT_TRUE(cached_direct_link_adapter(ops, detect, at));
  EXPECT_EQ(detections, 1);
  t += std::chrono::seconds(1);
  // From here a detection finds nothing, so an adapter returned by the next call could only be the
  // old cached one.
  next.reset();
  EXPECT_FALSE(cached_direct_link_adapter(ops, detect, at));
  EXPECT_EQ(detections, 2) << "5 s apart: detected again";
  // The clock has not moved, yet detection runs again. An adapter plugged in a moment later is
  // therefore seen without waiting five seconds.
  EXPECT_FALSE(cached_direct_link_adapter(ops, detect, at));
  EXPECT_EQ(detections, 3) << "none is never cached";
  EXPECT_FALSE(cached_direct_link_adapter(ops)) << "this build finds none";
}

}  // namespace
}  // namespace tzor::studio
