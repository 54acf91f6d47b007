#pragma once
// The live runtime's configuration: bind addresses, switches and the thresholds of the state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tzor::ops_runtime {

struct RuntimeConfig {
  std::string api_bind = "127.0.0.1:8787";
  std::string api_display_bind = "127.0.0.1:8787";
  std::string external_api_bind = "0.0.0.0:18080";
  std::string external_api_display_bind = "0.0.0.0:18080";
  std::optional<std::string> api_hostname;
  std::string udp_bind = "0.0.0.0:14550";
  std::string live_ecg_bind = "0.0.0.0:14551";
  bool live_ecg_enabled = true;
  bool debug_ignore_quality_gate = false;
  std::string spa_dist_path = "apps/tzor_studio/ui/dist";
  std::uint8_t min_quality = 60;
  std::uint64_t active_age_ms = 3000;
  std::uint64_t idle_age_ms = 3000;
  std::uint64_t stale_age_ms = 120000;
  std::uint64_t seq_restart_gap_ms = 10000;
  std::optional<std::string> logo_path;
  std::optional<std::string> core_icon_path;
  bool questionnaire_status_enabled = true;
  bool discovery_bonjour_enabled = true;
  bool discovery_udp_probe_enabled = true;
  double score_tau = 4.0;
  std::uint64_t score_max_points = 3600;

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The raw bytes of an environment variable, or nullopt when it is not defined.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment once; never fails (every variable has its default).
RuntimeConfig runtime_config_from_env();
// The same over any source of variables (tests, or a captured environment).
RuntimeConfig runtime_config_from_env(const EnvLookup& lookup);

// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// Switch rules over a variable's value (nullopt = unset or not valid UTF-8).
// Strict: true only for 1, y, on, yes, true (ASCII case-insensitive); unset is true.
bool strict_switch(const std::optional<std::string>& value);
// Lenient: false only for empty, 0, n, no, off, false (ASCII case-insensitive); unset is true.
bool lenient_switch(const std::optional<std::string>& value);

}  // namespace tzor::ops_runtime
