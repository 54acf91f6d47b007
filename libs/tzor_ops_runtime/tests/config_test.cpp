/*
 * Checks how a RuntimeConfig is built from environment variables. Most tests hand
 * runtime_config_from_env a lookup function backed by a map, so they neither read nor change the
 * real environment; the last one goes through the process environment itself. Expected values
 * start from a default RuntimeConfig, which makes the defaults test the base for the table that
 * follows it. The two rules for reading on/off values are also tested directly, apart from any
 * variable.
 */
#include "tzor/ops_runtime/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace tzor::ops_runtime {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// An absent name gives nullopt while a variable set to "" gives an empty string, a difference
// several cases rely on. The map's std::less<> lets find() take the string_view without building a
// string first.
RuntimeConfig from(const Env& env) {
  return runtime_config_from_env([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(RuntimeConfigFromEnv, DefaultsWithNothingSet) {
  const RuntimeConfig c = from({});
  EXPECT_EQ(c.udp_bind, "0.0.0.0:14550");
  EXPECT_EQ(c.live_ecg_bind, "0.0.0.0:14551");
  EXPECT_EQ(c.api_bind, "127.0.0.1:8787");
  EXPECT_EQ(c.api_display_bind, "127.0.0.1:8787");
  EXPECT_EQ(c.external_api_bind, "0.0.0.0:18080");
  EXPECT_EQ(c.external_api_display_bind, "0.0.0.0:18080");
  EXPECT_EQ(c.api_hostname, std::nullopt);
  EXPECT_EQ(c.spa_dist_path, "apps/tzor_studio/ui/dist");
  EXPECT_TRUE(c.live_ecg_enabled);
  EXPECT_TRUE(c.questionnaire_status_enabled);
  EXPECT_TRUE(c.discovery_bonjour_enabled);
  EXPECT_TRUE(c.discovery_udp_probe_enabled);
  EXPECT_FALSE(c.debug_ignore_quality_gate);
  EXPECT_EQ(c.min_quality, 60);
  EXPECT_EQ(c.active_age_ms, 3000u);
  EXPECT_EQ(c.idle_age_ms, 3000u);
  EXPECT_EQ(c.stale_age_ms, 120000u);
  EXPECT_EQ(c.seq_restart_gap_ms, 10000u);
  EXPECT_EQ(c.score_tau, 4.0);
  EXPECT_EQ(c.score_max_points, 3600u);
  EXPECT_EQ(c.logo_path, std::nullopt);
  EXPECT_EQ(c.core_icon_path, std::nullopt);
  // Ties the defaults used by the parser to the member defaults of the struct, and covers fields
  // not listed above.
  EXPECT_EQ(c, RuntimeConfig{});
}

TEST(RuntimeConfigFromEnv, TableOfEnvironments) {
  struct Case {
    const char* name;
    Env env;
    std::function<void(RuntimeConfig&)> expect;
  };
  // Each lambda states just what differs from the defaults, so an empty one means the variable had
  // no effect. The byte \xff cannot occur in UTF-8, and \xc3 begins a two-byte character that is
  // missing its second byte; both leave the setting as if it were unset.
  const Case cases[] = {
      {"api bind sets both",
       {{"TZOR_API_BIND", "0.0.0.0:9000"}},
       [](RuntimeConfig& c) { c.api_bind = c.api_display_bind = "0.0.0.0:9000"; }},
      {"external bind sets both",
       {{"TZOR_EXTERNAL_API_BIND", "[::]:1"}},
       [](RuntimeConfig& c) { c.external_api_bind = c.external_api_display_bind = "[::]:1"; }},
      {"texts untrimmed, malformed accepted",
       {{"TZOR_UDP_BIND", " not an address "},
        {"TZOR_LIVE_ECG_BIND", "127.0.0.1:1"},
        {"TZOR_SPA_DIST_PATH", "/srv/ui"}},
       [](RuntimeConfig& c) {
         c.udp_bind = " not an address ", c.live_ecg_bind = "127.0.0.1:1";
         c.spa_dist_path = "/srv/ui";
       }},
      {"empty text is kept", {{"TZOR_UDP_BIND", ""}}, [](RuntimeConfig& c) { c.udp_bind = ""; }},
      {"empty host name is present",
       {{"TZOR_API_HOSTNAME", ""}},
       [](RuntimeConfig& c) { c.api_hostname = ""; }},
      {"host name",
       {{"TZOR_API_HOSTNAME", "studio.local"}},
       [](RuntimeConfig& c) { c.api_hostname = "studio.local"; }},
      {"non-UTF-8 text is unset",
       {{"TZOR_UDP_BIND", "0.0.0.0:\xff"}, {"TZOR_API_HOSTNAME", "\xc3"}},
       [](RuntimeConfig&) {}},
      {"strict YES", {{"TZOR_LIVE_ECG_ENABLE", "YES"}}, [](RuntimeConfig&) {}},
      {"strict enabled",
       {{"TZOR_LIVE_ECG_ENABLE", "enabled"}},
       [](RuntimeConfig& c) { c.live_ecg_enabled = false; }},
      {"strict empty",
       {{"TZOR_LIVE_ECG_ENABLE", ""}},
       [](RuntimeConfig& c) { c.live_ecg_enabled = false; }},
      {"strict non-UTF-8 is unset", {{"TZOR_LIVE_ECG_ENABLE", "\xff"}}, [](RuntimeConfig&) {}},
      {"lenient OFF",
       {{"TZOR_DISCOVERY_BONJOUR", "OFF"}},
       [](RuntimeConfig& c) { c.discovery_bonjour_enabled = false; }},
      {"lenient disabled", {{"TZOR_DISCOVERY_BONJOUR", "disabled"}}, [](RuntimeConfig&) {}},
      {"lenient empty and No",
       {{"TZOR_DISCOVERY_UDP_PROBE", ""}, {"TZOR_QUESTIONNAIRE_STATUS_ENABLED", "No"}},
       [](RuntimeConfig& c) {
         c.discovery_udp_probe_enabled = false, c.questionnaire_status_enabled = false;
       }},
  };
  for (const auto& k : cases) {
    // Comparing the whole struct also catches a variable that changes a field it should not touch.
    RuntimeConfig expected;
    k.expect(expected);
    EXPECT_EQ(from(k.env), expected) << k.name;
  }
}

TEST(SwitchRules, StrictAndLenient) {
  struct Case {
    std::optional<std::string> value;
    bool strict, lenient;
  };
  // Both rules turn unset into true and the empty string into false, and ignore case. They part on
  // unknown text: "enabled" or "2" is off under the strict rule and on under the lenient one.
  // Nothing is trimmed, so " true" counts as unknown text.
  const Case cases[] = {
      {std::nullopt, true, true}, {"", false, false},     {"1", true, true},
      {"y", true, true},          {"On", true, true},     {"yEs", true, true},
      {"TRUE", true, true},       {"0", false, false},    {"n", false, false},
      {"NO", false, false},       {"off", false, false},  {"False", false, false},
      {"enabled", false, true},   {"2", false, true},     {"t", false, true},
      {" true", false, true},     {"true ", false, true}, {" ", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strict_switch(c.value), c.strict) << c.value.value_or("<unset>");
    EXPECT_EQ(lenient_switch(c.value), c.lenient) << c.value.value_or("<unset>");
  }
}

// The lookup records each name and reports it as unset. The two API bind variables are expected
// twice in a row, which fits their setting both a bind and a display address.
TEST(RuntimeConfigFromEnv, ReadsTheVariablesInOrder) {
  std::vector<std::string> names;
  runtime_config_from_env([&](std::string_view n) -> std::optional<std::string> {
    // Copies the name, since the view need not stay valid after the lookup returns.
    names.emplace_back(n);
    return std::nullopt;
  });
  const std::vector<std::string> expected = {
      "TZOR_UDP_BIND",          "TZOR_LIVE_ECG_BIND",
      "TZOR_LIVE_ECG_ENABLE",   "TZOR_API_BIND",
      "TZOR_API_BIND",          "TZOR_EXTERNAL_API_BIND",
      "TZOR_EXTERNAL_API_BIND", "TZOR_API_HOSTNAME",
      "TZOR_SPA_DIST_PATH",     "TZOR_QUESTIONNAIRE_STATUS_ENABLED",
      "TZOR_DISCOVERY_BONJOUR", "TZOR_DISCOVERY_UDP_PROBE"};
  EXPECT_EQ(names, expected);
}

TEST(RuntimeConfigFromEnv, ProcessEnvironment) {
  ::setenv("TZOR_API_BIND", "127.0.0.1:1234", 1);
  ::setenv("TZOR_LIVE_ECG_ENABLE", "off", 1);
  // The variables are removed right after this read and before the checks, so they do not carry
  // over into tests that run later in the same process.
  const RuntimeConfig c = runtime_config_from_env();
  ::unsetenv("TZOR_API_BIND");
  ::unsetenv("TZOR_LIVE_ECG_ENABLE");
  EXPECT_EQ(c.api_bind, "127.0.0.1:1234");
  EXPECT_EQ(c.api_display_bind, "127.0.0.1:1234");
  EXPECT_FALSE(c.live_ecg_enabled);
}

}  // namespace
}  // namespace tzor::ops_runtime
