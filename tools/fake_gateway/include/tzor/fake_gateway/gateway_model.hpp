#pragma once
// What one gateway answers and what its devices report, shared by its command port, its marker
// port and the summaries it forwards (each on a thread of its own, hence the lock).
//
// Command lines (one datagram each) are answered with JSON replies, keys in byte order:
// - "GWCORE1 SEND {SINGLE|GROUP|ALL} {device} {group} {payload hex}": per device reached, a
//   "gateway_core_command_status" with phase "submitted" (status "sent"), then "ack" (status
//   "accepted", `source_device_id`), then "result" (status "ok", `source_device_id`, message
//   "core command result from device {d}: ok ({the device's reply})"), each with the gateway's
//   `request_id`, `target_mode`, `target_device_id`, `target_group_id` and `command_len`; a
//   device the gateway does not reach answers "timeout" (status "error") after "submitted"; a
//   line it cannot read gets one status of phase "local" (status "error").
// - "GWCFG1 {SET|CLEAR|GET} {setting} [value]": a "gateway_config_ack" (SET, CLEAR) or
//   "gateway_config_status" (GET) with the lower-case `setting` ("selected_devices",
//   "backhaul_mode", "espnow_rate_ms"), its `value`, `status` and `message`; the selection also
//   carries `selected_count`, the backhaul mode `supported_modes`. A rate change is acknowledged,
//   then confirmed by a status once the devices took it.
// Marker requests ({"device_id":..,"marker_id":..,...}) are admitted with
// {"marker_id":..,"status":"sent"} and acknowledged by the device in its next summary.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/fake_gateway/device_model.hpp"

namespace tzor::fake_gateway {

struct GatewayModelOptions {
  // The devices behind the gateway; empty: every device a command names is reached (a
  // gateway answering for devices the test does not stream).
  std::vector<std::uint16_t> devices;
  // The devices are recording when the gateway starts (a stream that began before the studio).
  bool recording = false;
  std::uint8_t gw_id = 1;
  // Milliseconds on a monotonic clock; the steady clock unless a test sets it.
  std::function<std::int64_t()> clock;
};

class GatewayModel {
 public:
  explicit GatewayModel(GatewayModelOptions options = {});

  // The replies to one command line, in the order the gateway sends them.
  std::vector<std::string> answer_line(std::string_view line);
  // The admission reply to one marker request; none when the request names no marker id.
  std::optional<std::string> answer_marker(std::string_view request);

  // What the device's next summary carries.
  struct Summary {
    std::uint8_t flags = 0;
    std::uint32_t finalize_seq = 0;
    std::uint32_t marker_ack_id = 0;
    std::uint8_t marker_ack_status = 0;
  };
  Summary next_summary(std::uint16_t device_id);
  // The status flags the device reports right now: its summaries and its live ECG frames carry
  // the same word, which the pages read a device's recording state from.
  std::uint8_t status_flags(std::uint16_t device_id);

  Recording recording(std::uint16_t device_id);
  std::string selected_devices() const;

 private:
  DeviceModel* reach(std::uint16_t device_id);  // under the lock
  std::vector<std::string> core_line(std::string_view line, std::int64_t now);
  std::vector<std::string> config_line(std::string_view line);
  std::int64_t now() const;

  GatewayModelOptions options_;
  mutable std::mutex m_;
  std::map<std::uint16_t, DeviceModel> devices_;
  std::uint32_t next_request_id_ = 1;
  std::vector<std::uint16_t> selection_;
  std::string backhaul_ = "ethernet";
  std::optional<std::string> espnow_rate_ms_;
};

}  // namespace tzor::fake_gateway
