#pragma once
// A gateway listening on one loopback address (127.0.0.N): its command port (14630 unless told
// otherwise) and its power port (14600). Every datagram is recorded byte for byte with its
// monotonic arrival time; command lines are answered as the script says (to the sender, from a
// second loopback address, or to the studio's ingest port); power datagrams are checked with the
// test's key and the shared prefix byte.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tzor/fake_gateway/gateway_model.hpp"

namespace tzor::fake_gateway {

inline constexpr std::uint16_t kCommandPort = 14630;

struct Datagram {
  std::string bytes{};
  std::int64_t steady_ns = 0;
  std::string from_address{};  // dotted IPv4
  std::uint16_t from_port = 0;
};

// One datagram the gateway sends back.
struct Outgoing {
  enum class To { Sender, Ingest };
  std::string bytes{};
  To to = To::Sender;
  std::optional<std::string> from_address{};  // another loopback address: a second gateway
  std::chrono::milliseconds delay{0};         // after the previous one
};

// A reply object of one of the three kinds, keys sorted; absent members are left out.
struct ReplyFields {
  std::string kind = "gateway_core_command_status";
  std::optional<std::string> phase{}, status{}, setting{};
  std::optional<long long> source_device_id{}, target_device_id{};
  std::optional<std::uint32_t> request_id{};
};
std::string encode_reply(const ReplyFields& fields);

// What the power port received, and what the gateway made of it.
struct PowerDatagram {
  Datagram datagram;
  bool binary = false;     // 25 bytes beginning "CG"
  bool tag_ok = false;     // binary: the tag verified with the key and the prefix byte
  std::uint8_t gw_id = 0;  // binary: byte 5; text: the parsed id
  bool word_ok = false;    // text: "GWCTL1 OFF {id} {word}" with the expected word
};

class ListeningGateway {
 public:
  using Script = std::function<std::vector<Outgoing>(const Datagram&)>;

  struct Options {
    std::string address;  // loopback only
    std::uint16_t command_port = kCommandPort;
    std::uint16_t power_port = 14600;          // 0: no power port
    std::optional<std::string> ingest_target;  // "127.0.0.1:PORT" for To::Ingest
    std::string control_key_hex;               // for the tag check
    std::string off_word;                      // for the legacy line check
    // Told of each datagram as it arrives ("command" or "power"), before it is answered.
    std::function<void(std::string_view port, const std::string& bytes)> on_datagram;
  };

  explicit ListeningGateway(Options options, Script script = {});
  ~ListeningGateway();
  ListeningGateway(const ListeningGateway&) = delete;
  ListeningGateway& operator=(const ListeningGateway&) = delete;

  // Both ports bound (a port in use or a non-loopback address leaves it false).
  bool ok() const { return ok_; }
  std::vector<Datagram> command_datagrams() const;
  std::vector<PowerDatagram> power_datagrams() const;
  bool wait_for_commands(std::size_t n, std::chrono::milliseconds limit) const;
  bool wait_for_power(std::size_t n, std::chrono::milliseconds limit) const;
  // Sends datagrams as the script would, outside any command (to prepare a test).
  void send(const std::vector<Outgoing>& out, const Datagram& to_sender = {});
  // {"commands":[{"bytes":..,"t_ms":..}],"power":[{"binary":..,"gw_id":..,"tag_ok":..,
  // "word_ok":..,"len":..}]}
  std::string report() const;

 private:
  void run();
  PowerDatagram judge_power(Datagram d) const;
  Options options_;
  Script script_;
  int command_fd_ = -1;
  int power_fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Datagram> commands_;
  std::vector<PowerDatagram> power_;
  std::thread thread_;
};

// The named scripts of the program; none for an unknown name. "status" and "config" answer as
// the gateway does (`GatewayModel`); "ingest" sends those answers to the studio's ingest port,
// "two-gateways" from the gateway's own address and then again from the next one up, "blank"
// after a blank datagram; "not-json", "oversized" (a reply larger than the studio's buffer) and
// "silent" answer as a broken gateway would. Without a model the gateway reaches every device
// a line names.
std::optional<ListeningGateway::Script> named_script(std::string_view name,
                                                     const std::string& own_address,
                                                     std::shared_ptr<GatewayModel> model = {});

}  // namespace tzor::fake_gateway
