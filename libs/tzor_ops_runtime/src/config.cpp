/*
 * Fills a RuntimeConfig from named environment values, through a look-up function that can stand
 * in for the real environment. Text fields keep their defaults unless a value is found, while
 * switches count as on when unset.
 */
#include "tzor/ops_runtime/config.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime {

namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), v) != words.end();
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// An unknown word turns this switch off: "maybe" gives false here but true in lenient_switch.
bool strict_switch(const std::optional<std::string>& value) {
  if (!value) return true;
  return one_of(base::lower_ascii(*value), {"1", "y", "on", "yes", "true"});
}

// Only the listed words turn it off; letter case does not matter, but spaces are not trimmed.
bool lenient_switch(const std::optional<std::string>& value) {
  if (!value) return true;
  return !one_of(base::lower_ascii(*value), {"", "0", "n", "no", "off", "false"});
}

RuntimeConfig runtime_config_from_env() {
  return runtime_config_from_env(process_env);
}

RuntimeConfig runtime_config_from_env(const EnvLookup& lookup) {
  // A value that is not valid UTF-8 counts as unset.
  const auto read = [&](std::string_view name) -> std::optional<std::string> {
    auto v = lookup(name);
    if (v && !base::is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
  // A value that is set but empty still replaces the default.
  const auto text = [&](std::string_view name, std::string& field) {
    if (auto v = read(name)) field = std::move(*v);
  };
  RuntimeConfig c;
  text("TZOR_UDP_BIND", c.udp_bind);
  text("TZOR_LIVE_ECG_BIND", c.live_ecg_bind);
  c.live_ecg_enabled = strict_switch(read("TZOR_LIVE_ECG_ENABLE"));
  text("TZOR_API_BIND", c.api_bind);
  // The bind address and the one displayed start out equal, both from the same variable.
  text("TZOR_API_BIND", c.api_display_bind);
  text("TZOR_EXTERNAL_API_BIND", c.external_api_bind);
  text("TZOR_EXTERNAL_API_BIND", c.external_api_display_bind);
  c.api_hostname = read("TZOR_API_HOSTNAME");
  text("TZOR_SPA_DIST_PATH", c.spa_dist_path);
  c.questionnaire_status_enabled = lenient_switch(read("TZOR_QUESTIONNAIRE_STATUS_ENABLED"));
  c.discovery_bonjour_enabled = lenient_switch(read("TZOR_DISCOVERY_BONJOUR"));
  c.discovery_udp_probe_enabled = lenient_switch(read("TZOR_DISCOVERY_UDP_PROBE"));
  return c;
}

}  // namespace tzor::ops_runtime
