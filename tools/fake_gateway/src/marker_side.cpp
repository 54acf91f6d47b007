/*
 * Answers marker requests on one loopback UDP port. The constructor binds the socket and starts a
 * single thread, which stores each request and then sends what the scenario returns, or a plain
 * "sent" answer when there is no scenario. Stored requests are shared with callers under a mutex,
 * and the destructor ends the thread before it closes the socket.
 */
#include "tzor/fake_gateway/marker_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tzor/json/read.hpp>

#include "loopback_udp.hpp"

namespace tzor::fake_gateway {
namespace {

using detail::bind_udp;
using detail::is_loopback;
using detail::loopback_endpoint;

}  // namespace

// A request with marker_id 7 gives {"marker_id":7,"status":"sent"}; text that does not parse, or
// an id that is not an unsigned number, gives no reply.
std::optional<std::string> admitted_reply(const std::string& request) {
  auto v = json::parse(request);
  if (!v) return std::nullopt;
  const json::Value* id = v->find("marker_id");
  if (id == nullptr || id->kind() != json::Kind::Unsigned) return std::nullopt;
  return R"({"marker_id":)" + std::to_string(id->as_unsigned()) + R"(,"status":"sent"})";
}

MarkerGateway::MarkerGateway(std::string address, Scenario scenario, std::uint16_t port)
    : address_(std::move(address)), scenario_(std::move(scenario)) {
  if (auto a = loopback_endpoint(address_, port)) fd_ = bind_udp(*a, true);
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

MarkerGateway::~MarkerGateway() {
  stop_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // The join comes before the close, so the thread cannot poll a descriptor number that the system
  // has already given to something else. If shutdown does not wake the poll, its 100 ms timeout
  // does.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> MarkerGateway::requests() const {
  std::lock_guard g(m_);
  return requests_;
}

void MarkerGateway::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready == 0) continue;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) return;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    // from is zeroed on each turn, so port 0 after an empty read means no sender was filled in; an
    // empty datagram from a real sender goes on as a request.
    if (n == 0 && from.sin_port == 0) return;  // shut down
    std::string request(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard g(m_);
      requests_.push_back(request);
    }
    MarkerAnswer answer;
    if (scenario_)
      answer = scenario_(request);
    else
      answer.bytes = admitted_reply(request);
    if (!answer.bytes || !is_loopback(from.sin_addr)) continue;
    int out = fd_;
    int own = -1;
    if (answer.from_address) {
      // Port 0 lets the system choose one, so the reply comes from a different socket than the one
      // the request was sent to.
      const auto other = loopback_endpoint(*answer.from_address, 0);
      if (!other || (own = bind_udp(*other)) < 0) continue;
      out = own;
    }
    (void)::sendto(out, answer.bytes->data(), answer.bytes->size(), 0,
                   reinterpret_cast<sockaddr*>(&from), sizeof from);
    if (own >= 0) ::close(own);
  }
}

}  // namespace tzor::fake_gateway
