#pragma once
// The direct-link ping and speed-test records as the web UI reads them, members in declared
// order; reals in the shortest form that reads back the same.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzor::studio {

struct GatewayPingResult {
  bool success = false;
  std::string gateway_ipv4;
  std::string summary;
};

struct SpeedTestTrial {
  std::string setup_label;
  bool stable = false;
  std::uint64_t duration_ms = 0;
  std::uint64_t packet_size_bytes = 0;
  std::uint64_t sent_packets = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t lost_packets = 0;
  double loss_percent = 0;
  double download_mbps = 0;
  double gateway_send_mbps = 0;
};

struct SpeedTestProgress {
  std::string stage;  // running, stable, unstable, confirming, complete
  std::string setup_label;
  std::uint64_t current_index = 0;
  std::uint64_t total = 0;
  std::uint64_t packet_size_bytes = 0;
  std::string summary;
  std::optional<SpeedTestTrial> trial;
};

struct GatewaySpeedTestResult {
  bool success = false;
  std::string gateway_ipv4;
  std::uint64_t duration_ms = 0;
  std::uint64_t packet_size_bytes = 0;
  std::uint64_t sent_packets = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t lost_packets = 0;
  double loss_percent = 0;
  double upload_mbps = 0;
  double download_mbps = 0;
  double roundtrip_mbps = 0;
  double rtt_min_ms = 0;
  double rtt_avg_ms = 0;
  double rtt_max_ms = 0;
  std::string best_setup_label;
  std::uint64_t recommended_packet_size_bytes = 0;
  bool stable = false;
  std::vector<SpeedTestTrial> trials;
  std::string summary;
};

std::string to_json(const GatewayPingResult& r);
std::string to_json(const SpeedTestTrial& t);
std::string to_json(const SpeedTestProgress& p);
std::string to_json(const GatewaySpeedTestResult& r);

}  // namespace tzor::studio
