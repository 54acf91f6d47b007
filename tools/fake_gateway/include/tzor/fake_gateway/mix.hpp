#pragma once
// A realistic traffic mix for N devices behind their gateways, sent to loopback only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "tzor/fake_gateway/gateway_model.hpp"

namespace tzor::fake_gateway {

struct MixOptions {
  std::string target = "127.0.0.1:14550";      // summaries, beats, statuses
  std::string ecg_target = "127.0.0.1:14551";  // live ECG frames
  int devices = 5;
  int gateways = 0;  // 0: one gateway per ten devices
  std::int64_t duration_ms = 10000;
  std::uint16_t first_device_id = 1;
  bool live_ecg = true;
  // The gateway the devices are behind: their recording state, finalize counter and marker
  // acknowledgements come from it. None: every summary reports a recording device.
  std::shared_ptr<GatewayModel> model;
  // The loopback address the datagrams leave from (the gateway's own); empty: any.
  std::string source_address;
};

struct MixReport {
  std::uint64_t summary = 0;
  std::uint64_t live_ecg = 0;
  std::uint64_t beat = 0;
  std::uint64_t gateway_status = 0;
  std::uint64_t protocol_status = 0;
  std::uint64_t send_errors = 0;
  std::int64_t elapsed_ms = 0;
  std::uint64_t total() const {
    return summary + live_ecg + beat + gateway_status + protocol_status;
  }
};

// Called right after each summary datagram left, with the monotonic send time.
using SummarySent =
    std::function<void(std::uint16_t device_id, std::uint16_t seq, std::int64_t steady_ns)>;

// "host:port" with a numeric IPv4 loopback address (127.0.0.0/8) or [::1]; anything else is
// refused.
std::expected<void, std::string> check_loopback_target(const std::string& target);

// Sends for the duration, then returns what was sent. Refuses non-loopback targets.
std::expected<MixReport, std::string> run_mix(const MixOptions& options,
                                              const SummarySent& on_summary = {});

// {"devices":..,"duration_ms":..,"elapsed_ms":..,"gateways":..,"send_errors":..,"sent":{...}}
std::string report_json(const MixOptions& options, const MixReport& report);

}  // namespace tzor::fake_gateway
