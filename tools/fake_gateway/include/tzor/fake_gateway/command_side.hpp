#pragma once
// The gateway's command port: receives "GWCORE1 SEND SINGLE" lines on 127.0.0.1, logs each with
// its monotonic arrival time, and answers each as its scenario says, to the line's sender.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tzor::fake_gateway {

struct SingleCommand {
  std::uint16_t device_id = 0;
  std::string payload;  // the decoded payload bytes ("r", "s", "!STATT_STATUS_V2\n", ...)
};

// "GWCORE1 SEND SINGLE {id} 0 {upper-case hex}"; none for any other text.
std::optional<SingleCommand> decode_single_command(std::string_view line);

struct ReceivedLine {
  std::string line;
  std::int64_t steady_ns = 0;
  std::optional<SingleCommand> command;
  std::uint16_t from_port = 0;  // the sender's port on 127.0.0.1, for replies sent later
};

// A "gateway_core_command_status" object; empty texts and absent numbers are left out.
struct CommandStatusReply {
  std::optional<std::uint32_t> request_id{};
  std::optional<std::int64_t> target_device_id{};
  std::string status{};
  std::string phase{};
  std::string result{};
  std::string message{};
  std::size_t pad_to_bytes = 0;  // pads with a "pad" member until the datagram is this long
};
std::string encode_command_status(const CommandStatusReply& reply);

class CommandGateway {
 public:
  // Datagrams to send back to the line's sender, chosen per line; none means silence.
  using Scenario = std::function<std::vector<std::string>(const ReceivedLine&)>;

  explicit CommandGateway(Scenario scenario = {});
  ~CommandGateway();
  CommandGateway(const CommandGateway&) = delete;
  CommandGateway& operator=(const CommandGateway&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<ReceivedLine> lines() const;
  // Waits (bounded) until at least n lines arrived.
  bool wait_for_lines(std::size_t n, std::chrono::milliseconds limit) const;
  // One JSON object: {"lines":[{"line":..,"t_ms":.. since the first},...]}.
  std::string report() const;

 private:
  void run();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Scenario scenario_;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<ReceivedLine> lines_;
  std::thread thread_;
};

}  // namespace tzor::fake_gateway
