#pragma once
// The direct-link speed test: one "GWSPEED2 STREAM" request per trial to the gateway's command
// port, the "GWS2" stream it answers counted on a socket of the trial's own, a quick trial and
// (without a fixed packet size) a confirm trial of the best setup. Written as coroutines on the
// command pool: every receive races a 25 ms timer and the pauses are timer waits, so no pool
// thread is held while the stream is awaited.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "devices/device_documents.hpp"
#include "dispatch/command_records.hpp"

namespace tzor::studio {

inline constexpr std::size_t kSpeedTestBuffer = 1600;

// What one trial counted, before the measures are worked out.
struct SpeedTestCounts {
  std::uint64_t received_packets = 0;
  std::uint64_t received_bytes = 0;
  // From the first to the last accepted data packet; zero with fewer than two.
  std::chrono::steady_clock::duration data_window{};
  std::chrono::steady_clock::duration elapsed{};  // since the request was sent
  bool end_seen = false;
  std::uint32_t gateway_packets = 0;
  std::uint32_t gateway_ms = 0;
  std::uint32_t gateway_bytes = 0;
};

// The trial's measures from its counts.
SpeedTestTrial speed_test_measures(const std::string& setup_label, std::uint64_t packet_size,
                                   const SpeedTestCounts& counts);

// Index of the best trial: stable and fastest, else usable and fastest, else fastest; on equal
// speed the later one.
std::size_t best_speed_test_trial(const std::vector<SpeedTestTrial>& trials);

// "{label}: {dl:.2} Mbps, loss {loss:.1}%, stable" (or ", not stable")
std::string speed_test_trial_summary(const SpeedTestTrial& t);

// One trial against gateway:port. Only datagrams from the gateway's address count.
boost::asio::awaitable<std::expected<SpeedTestTrial, std::string>> run_gateway_speed_test(
    std::string gateway_ipv4, std::uint16_t port, std::uint64_t packet_size,
    std::uint64_t duration_ms, std::string setup_label);

using SpeedTestRequest = cmd::SpeedTestGatewayDirectLink;

// The whole command after the gateway is known: trials, progress, the network-test record.
boost::asio::awaitable<std::expected<GatewaySpeedTestResult, std::string>> run_speed_test_command(
    SpeedTestRequest request, std::string gateway_ipv4, std::uint16_t port,
    std::function<void(const SpeedTestProgress&)> progress);

}  // namespace tzor::studio
