#include <gtest/gtest.h>

#include <tzor/base/log.hpp>
#include <tzor/ops_runtime/snapshot.hpp>

#include "devices/devices_support.hpp"

namespace tzor::studio {
namespace {

using namespace testing;

std::optional<std::string> hostname_of(const Reply& r) {
  auto v = json::parse(r.payload);
  if (!v) return "<not JSON>";
  const json::Value* h = v->find("api_hostname");
  if (h == nullptr) return "<missing>";
  if (h->is_null()) return std::nullopt;
  return h->as_string();
}

std::string patch(const std::string& members) {
  return R"({"patch":{)" + members + "}}";
}

TEST(LocalNetworkConfig, NormalisedThroughTheCommand) {
  struct Case {
    const char* name;
    std::string members;
    std::optional<std::string> result;
  };
  const std::string letters64(64, 'a');
  const Case cases[] = {
      {"suffix", R"("apiHostname":"Lab-PC.local")", "lab-pc"},
      {"upper-case suffix between blanks", R"("apiHostname":"  studio.LOCAL \t")", "studio"},
      {"suffix twice", R"("apiHostname":"host.local.local")", "host"},
      {"upper then lower", R"("apiHostname":"host.LOCAL.local")", "host"},
      {"lower then upper", R"("apiHostname":"host.local.LOCAL")", "host-local"},
      {"a final dot", R"("apiHostname":"host.local.")", "host-local"},
      {"mixed-case suffix stays", R"("apiHostname":"host.Local")", "host-local"},
      {"address and port", R"("apiHostname":"192.168.7.20:18080")", "192-168-7-20"},
      {"path", R"("apiHostname":"studio/ui")", "studio"},
      {"slash, then colon", R"("apiHostname":"ws://studio:8787/")", "ws"},
      {"underscore and blank", R"("apiHostname":"my_studio 01")", "my-studio-01"},
      {"one dash per non-ASCII character", R"("apiHostname":"caf\u00e9 bar")", "caf--bar"},
      {"63 letters", R"("apiHostname":")" + std::string(63, 'B') + "\"", std::string(63, 'b')},
      {"64 letters clear", R"("apiHostname":")" + letters64 + "\"", std::nullopt},
      {"hyphens only clear", R"("apiHostname":"---")", std::nullopt},
  };
  DeviceCommands c;
  for (const auto& k : cases) {
    // Each case starts from a name, so a cleared one shows.
    {
      auto state = c.ops.runtime->write();
      state->config.api_hostname = "before";
    }
    const auto r = c.call("set_local_network_config", patch(k.members));
    ASSERT_TRUE(r.ok) << k.name << ": " << r.payload;
    EXPECT_EQ(hostname_of(r), k.result) << k.name;
    EXPECT_EQ(c.ops.runtime->read()->config.api_hostname, k.result) << k.name;
  }
  EXPECT_TRUE(c.event_names().empty());
  EXPECT_TRUE(c.timeline().empty());
}

TEST(LocalNetworkConfig, AnswersTheSnapshotAndLogsTheName) {
  DeviceCommands c;
  base::log::CaptureSink logs;
  auto r = c.call("set_local_network_config", patch(""));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(hostname_of(r), std::nullopt);
  EXPECT_EQ(logs.count(base::log::Level::Info, "api hostname updated: "), 0u);
  EXPECT_FALSE(logs.contains_text("api hostname updated"));

  r = c.call("set_local_network_config", patch(R"("apiHostname":"Lab-PC.local")"));
  ASSERT_TRUE(r.ok);
  {
    auto state = c.ops.runtime->read();
    auto snap = state->snapshot();
    // The answer is the snapshot as get_snapshot writes it (the clock aside).
    auto a = json::parse(r.payload), b = json::parse(ops_runtime::to_json(snap));
    ASSERT_TRUE(a && b);
    a->as_object().erase("presence_summary");
    b->as_object().erase("presence_summary");
    a->as_object().erase("timeline_summary");
    b->as_object().erase("timeline_summary");
    EXPECT_EQ(*a, *b);
  }
  r = c.call("set_local_network_config", patch(R"("apiHostname":null)"));
  EXPECT_EQ(hostname_of(r), "lab-pc") << "null leaves the name";
  r = c.call("set_local_network_config", patch(""));
  EXPECT_EQ(hostname_of(r), "lab-pc") << "absent leaves the name";
  r = c.call("set_local_network_config", patch(R"("apiHostname":"lab-pc")"));
  EXPECT_EQ(hostname_of(r), "lab-pc");
  EXPECT_EQ(logs.count(base::log::Level::Info, "api hostname updated: lab-pc"), 4u)
      << "also for a patch that changes nothing";
  for (const auto& rec : logs.records()) {
    if (rec.message.starts_with("api hostname updated")) {
      EXPECT_EQ(rec.target, "tzor_studio::live_ops::commands");
    }
  }

  r = c.call("set_local_network_config", patch(R"("apiHostname":5)"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(
      r.payload.starts_with("invalid args `patch` for command `set_local_network_config`: "))
      << r.payload;
  EXPECT_TRUE(c.event_names().empty());
}

}  // namespace
}  // namespace tzor::studio
