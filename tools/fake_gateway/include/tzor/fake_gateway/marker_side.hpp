#pragma once
// The gateway's marker port: receives marker requests (one JSON object per datagram) on UDP
// 14620 of a given IPv4 address, records each payload byte for byte, and answers as its
// scenario says: {"marker_id":<id>,"status":"sent"} by default, or any other bytes, silence, or
// an answer sent from another local address.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tzor::fake_gateway {

inline constexpr std::uint16_t kMarkerPort = 14620;

struct MarkerAnswer {
  std::optional<std::string> bytes;         // none: stay silent
  std::optional<std::string> from_address;  // another address to send the answer from
};

// {"marker_id":<the request's marker_id>,"status":"sent"}, or none when the request names none.
std::optional<std::string> admitted_reply(const std::string& request);

class MarkerGateway {
 public:
  using Scenario = std::function<MarkerAnswer(const std::string& request)>;

  // Binds `address`:port (loopback only); the default scenario admits every marker.
  explicit MarkerGateway(std::string address, Scenario scenario = {},
                         std::uint16_t port = kMarkerPort);
  ~MarkerGateway();
  MarkerGateway(const MarkerGateway&) = delete;
  MarkerGateway& operator=(const MarkerGateway&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::vector<std::string> requests() const;

 private:
  void run();
  std::string address_;
  int fd_ = -1;
  Scenario scenario_;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tzor::fake_gateway
