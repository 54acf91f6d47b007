/*
 * Checks the diagnostic records as JSON values: the masking of secrets in command line arguments,
 * the startup banner, and the health snapshot. The banner is built from the environment, the clock
 * and the running process, so its test fixes the first two and checks the rest loosely. The
 * snapshot reports on the current log store, which must therefore be initialised first.
 */
#include "logging/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <tzor/base/clock.hpp>

#include "logging/central_log_store.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

using json::Value;
using V = std::vector<std::string>;

TEST(Diagnostics, SanitiseArgs) {
  struct Case {
    V in, want;
  };
  // A secret flag masks either its inline value or the next argument, and its own spelling is
  // kept. In the second case --auth=a is masked in place and b is still masked for --secret. Case
  // does not matter, but the whole name must match, so --tokens is left alone. One, two or four
  // leading dashes count as a flag, while three or none do not.
  const Case cases[] = {
      {{"prog", "--token", "v", "--PassWord=x", "-v"},
       {"prog", "--token", "<redacted>", "--PassWord=<redacted>", "-v"}},
      {{"p", "--secret", "--auth=a", "b"}, {"p", "--secret", "--auth=<redacted>", "<redacted>"}},
      {{"p", "--tokens", "v"}, {"p", "--tokens", "v"}},
      {{"p", "---token", "v"}, {"p", "---token", "v"}},
      {{"p", "----token", "v"}, {"p", "----token", "<redacted>"}},
      {{"p", "-api-key", "v"}, {"p", "-api-key", "<redacted>"}},
      {{"p", "-", "x"}, {"p", "-", "x"}},
      {{"p", "token", "v"}, {"p", "token", "v"}},
      {{"p", "--dsn=a=b", "--cert", "c", "d"},
       {"p", "--dsn=<redacted>", "--cert", "<redacted>", "d"}},
      {{"p", "x=1"}, {"p", "x=1"}},
  };
  // The label is the second argument, so each case needs at least two.
  for (const auto& c : cases) EXPECT_EQ(sanitise_args(c.in), c.want) << c.in[1];
}

// The environment changes made here last for the rest of the process, not just for this test.
TEST(Diagnostics, BannerShape) {
  ::setenv("HOSTNAME", "bench-7", 1);
  ::setenv("USER", "op", 1);
  ::setenv("TZ", "UTC", 1);
  ::unsetenv("LANG");
  ::unsetenv("NATIVEC_VERSION");
  base::FakeClock clock(42);
  base::ScopedClock scoped(clock);
  auto b = diagnostics_startup_banner("/logs/x");
  // The comparison covers the complete key list in iteration order, so a field added to the banner
  // must be added here too.
  std::vector<std::string> keys;
  for (const auto& [k, _] : b.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (V{"build", "host", "kernel", "kind", "log_root", "process", "runtime",
                     "sanitised_env", "ts_ms"}));
  EXPECT_EQ(*b.find("build"), Value::object({{"build_timestamp", "unknown"},
                                             {"git_sha", "dev"},
                                             {"name", "tzor-studio-app"},
                                             {"version", "0.1.0"}}));
  EXPECT_EQ(b.find("host")->find("hostname")->as_string(), "bench-7");
  EXPECT_EQ(b.find("host")->find("username")->as_string(), "op");
  EXPECT_GE(b.find("host")->find("available_parallelism")->as_unsigned(), 1u);
  EXPECT_EQ(b.find("kernel")->find("family")->as_string(), "unix");
  EXPECT_EQ(b.find("kernel")->find("os")->as_string(), "linux");
  EXPECT_FALSE(b.find("kernel")->find("kernel")->as_string().empty());
  EXPECT_EQ(b.find("log_root")->as_string(), "/logs/x");
  EXPECT_EQ(b.find("runtime")->find("nativec_version")->as_string(), "unknown");
  EXPECT_EQ(b.find("sanitised_env")->find("TZ")->as_string(), "UTC");
  // A variable that is not set is left out entirely, whereas nativec_version above falls back to
  // "unknown".
  EXPECT_EQ(b.find("sanitised_env")->find("LANG"), nullptr);
  EXPECT_EQ(b.find("ts_ms")->as_unsigned(), 42u);
  const auto& args = b.find("process")->find("args")->as_array();
  ASSERT_FALSE(args.empty());
  // The path differs from machine to machine, so the check only rules out the error text that
  // would stand in its place.
  EXPECT_EQ(b.find("process")->find("exe")->as_string().find("<current_exe error"),
            std::string::npos);
  EXPECT_EQ(b.find("process")->find("pid")->as_unsigned(), static_cast<std::uint64_t>(::getpid()));
}

TEST(Diagnostics, HealthSnapshot) {
  testing::TempDir tmp;
  ASSERT_TRUE(init_log_store(tmp.path));
  // Together with the banner that init writes to diagnostics, this makes exactly the two
  // categories expected in queue_depth.
  ASSERT_TRUE(write_log_line(*log_store(), LogCategory::Api, Value(1)));
  auto h = diagnostics_health_snapshot();
  std::vector<std::string> keys;
  for (const auto& [k, _] : h.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (V{"bytes_written", "fds", "kind", "last_write_error", "memory", "queue_depth",
                     "ts_ms"}));
  EXPECT_EQ(h.find("kind")->as_string(), "diagnostics.health");
  EXPECT_TRUE(h.find("last_write_error")->is_null());
  std::vector<std::string> cats;
  for (const auto& [k, _] : h.find("queue_depth")->as_object()) cats.push_back(k);
  EXPECT_EQ(cats, (V{"api", "diagnostics"})) << "a category never written is absent";
  EXPECT_GT(h.find("memory")->find("rss_bytes")->as_unsigned(), 0u);
  // Resident pages are part of the address space, so the virtual size can never be the smaller
  // one. Exact sizes vary from run to run.
  EXPECT_GE(h.find("memory")->find("virtual_bytes")->as_unsigned(),
            h.find("memory")->find("rss_bytes")->as_unsigned());
  EXPECT_GT(h.find("fds")->find("count")->as_unsigned(), 2u);
}

}  // namespace
}  // namespace tzor::studio
