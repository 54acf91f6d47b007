#pragma once
// The documents the device and gateway commands exchange with the web UI and the studio's own
// API: the time-setting requests and answers, the local network patch, and the direct-link ping
// and speed-test records. Each record keeps its declared member order when written; reals in the
// shortest form that reads back the same.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tzor/json/typed.hpp>
#include <tzor/json/value.hpp>

namespace tzor::studio {

// Time setting.

// The argument `request` of device_time_set, and the body posted to the device time route
// (every key present, absent optional values as null).
struct DeviceTimeSetRequest {
  std::int64_t epoch = 0;
  std::optional<std::int64_t> epoch_ms;
  std::int32_t tz_offset_minutes = 0;
  std::optional<bool> confirm;
  std::optional<std::string> idempotency_key;
  static const json::Doc<DeviceTimeSetRequest>& json_doc();
};

// The argument `request` of gateway_time_set, and the body posted to the gateway time route.
struct GatewayTimeSetRequest {
  std::int64_t epoch = 0;
  std::int32_t tz_offset_minutes = 0;
  bool confirm = false;
  static const json::Doc<GatewayTimeSetRequest>& json_doc();
};

// The device time route's answer, rewritten with exactly these 20 members.
struct DeviceTimeSetResponse {
  bool ok = false;
  std::string command;
  std::uint16_t device_id = 0;
  std::int64_t epoch = 0;
  std::optional<std::int64_t> epoch_ms;
  std::int32_t tz_offset_minutes = 0;
  std::int32_t tz_offset_15min = 0;
  std::string trust_tier;
  bool confirm = false;
  std::optional<std::string> idempotency_key;
  bool idempotent_replay = false;
  std::optional<std::string> bridge_mode;
  std::optional<std::string> command_text;
  std::string transport;
  std::optional<std::int32_t> frame_len_bytes;
  std::optional<std::int32_t> payload_len_bytes;
  std::vector<json::Value> warnings;
  std::optional<json::Value> client;
  std::optional<std::string> source;
  std::int64_t ts_ms = 0;
  static const json::Doc<DeviceTimeSetResponse>& json_doc();
};

// The gateway time route's answer, rewritten with exactly these 9 members.
struct GatewayTimeSetResponse {
  bool ok = false;
  std::string command;
  std::uint32_t gateway_id = 0;
  std::int64_t epoch = 0;
  std::int32_t tz_offset_minutes = 0;
  std::string trust_tier;
  std::string source;
  std::vector<json::Value> warnings;
  std::int64_t ts_ms = 0;
  static const json::Doc<GatewayTimeSetResponse>& json_doc();
};

// The answer readers: strict text (one document, nothing after it, a key given twice refused),
// nesting deeper than 127 levels refused, unknown members ignored.
std::expected<DeviceTimeSetResponse, std::string> read_device_time_set_response(
    std::string_view body);
std::expected<GatewayTimeSetResponse, std::string> read_gateway_time_set_response(
    std::string_view body);

// Local network configuration.

// The argument `patch` of set_local_network_config; null or absent leaves the name.
struct LocalNetworkConfigPatch {
  std::optional<std::string> api_hostname;
  static const json::Doc<LocalNetworkConfigPatch>& json_doc();
};

// Direct link: ping and speed test.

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
