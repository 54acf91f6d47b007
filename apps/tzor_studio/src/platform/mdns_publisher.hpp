#pragma once
// The multicast DNS publisher the studio announces itself with: one service record, published
// in the steps the discovery thread logs one by one, then a blocking wait on the daemon's
// events. The Linux layer speaks to avahi-daemon (mdns_publisher_linux.cpp, the mDNS module);
// tests use the scripted one in mdns_publisher_fake.hpp.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tzor::studio {

struct MdnsServiceRecord {
  std::string instance;  // the instance name
  std::string type;      // "_tzor-studio._tcp"; the domain is local.
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in wire order
};

class MdnsPublisher {
 public:
  virtual ~MdnsPublisher() = default;
  // The connection to the daemon.
  virtual std::expected<void, std::string> init() = 0;
  // The record, refused when the implementation refuses a name or an entry. No host name and
  // no addresses are given: the daemon fills in the host's.
  virtual std::expected<void, std::string> build(const MdnsServiceRecord& record) = 0;
  // The daemon's error events (failures, name collisions) go to `on_error`.
  virtual std::expected<void, std::string> subscribe(
      std::function<void(const std::string&)> on_error) = 0;
  virtual std::expected<void, std::string> register_record() = 0;
  // Blocks until the event stream closes.
  virtual void run() = 0;
};

// The avahi publisher from the mDNS module (libtzor_studio_mdns.so beside the program), opened
// by the first call: a start with mDNS switched off loads no avahi or D-Bus library. Without
// the module the publisher's init() fails with the loader's text.
std::unique_ptr<MdnsPublisher> make_linux_mdns_publisher();

// Raised whenever MdnsPublisher or its records change shape: a module of another build answers
// nullptr rather than be called.
inline constexpr int kMdnsModuleAbi = 1;

}  // namespace tzor::studio

// The module's entry point (plain C name); the caller owns the publisher.
extern "C" tzor::studio::MdnsPublisher* tzor_studio_mdns_publisher(int abi);
