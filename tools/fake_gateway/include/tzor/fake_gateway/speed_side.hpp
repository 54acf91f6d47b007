#pragma once
// The gateway's speed-test side: on UDP 14630 of a given loopback address it answers each
// "GWSPEED2 STREAM {stream_id} {duration_ms} {packet_size_bytes}" line with "GWS2" data
// datagrams of the requested size spread over the requested time, then an end datagram with its
// counts, all to the requesting socket. A scenario drops every k-th packet, stops early, leaves
// the end out or reports other counts, mixes in malformed datagrams, sends valid-looking ones
// from another address, or stays silent.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tzor::fake_gateway {

inline constexpr std::uint16_t kSpeedTestPort = 14630;  // the command port

// The wire forms: a data datagram of `size` bytes (at least 16), and the 32-byte end datagram.
std::string speed_data_datagram(std::uint64_t stream_id, std::size_t size);
std::string speed_end_datagram(std::uint64_t stream_id, std::uint32_t packets,
                               std::uint32_t duration_ms, std::uint32_t bytes);

struct SpeedScenario {
  std::uint32_t packets = 200;   // data datagrams per stream, before drops
  std::uint32_t drop_every = 0;  // 0: none dropped; k: every k-th is not sent (but counted)
  std::optional<std::uint32_t> stop_after;  // an early stop: no data after this many
  bool send_end = true;
  std::optional<std::uint32_t> reported_packets;  // the end's count instead of `packets`
  std::optional<std::uint32_t> reported_ms;       // the end's duration instead of the request's
  bool malformed_mix = false;  // short, foreign-id and wrong-byte-5 datagrams between the data
  std::optional<std::string> foreign_address;  // valid data sent from this address as well
  bool silent = false;
};

// Answers one request line on `fd` to `to` (a sockaddr_in) by the scenario: the piece a
// listener that shares the command port with other lines calls for "GWSPEED2 STREAM" lines.
// Returns at once for any other line. `stop`, when given, ends a stream early.
void stream_speed_test(int fd, const void* to, unsigned to_len, const std::string& line,
                       const SpeedScenario& scenario, const std::atomic<bool>* stop = nullptr);

struct SpeedRequest {
  std::string line;
  std::chrono::steady_clock::time_point at;
};

class SpeedGateway {
 public:
  explicit SpeedGateway(std::string address, SpeedScenario scenario = {},
                        std::uint16_t port = kSpeedTestPort);
  ~SpeedGateway();
  SpeedGateway(const SpeedGateway&) = delete;
  SpeedGateway& operator=(const SpeedGateway&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::vector<SpeedRequest> requests() const;
  void set_scenario(SpeedScenario scenario);
  // The i-th request from now on streams by scenarios[i] (the last one for every later one).
  void set_scenarios(std::vector<SpeedScenario> scenarios);

 private:
  void run();
  std::string address_;
  int fd_ = -1;
  mutable std::mutex m_;
  std::vector<SpeedScenario> scenarios_;
  std::size_t streamed_ = 0;
  std::vector<SpeedRequest> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tzor::fake_gateway
