/*
 * Answers speed test requests over loopback UDP with a paced stream of datagrams, shaped by a
 * scenario that can drop, corrupt, cut short or silence it. A worker thread polls the socket,
 * records each non-empty datagram with its arrival time, picks a scenario and streams the answer
 * on that same thread before it reads again. The request list, the scenario list and the count of
 * stream requests are shared with calling threads under one mutex, while an atomic stop flag ends
 * both the poll loop and a running stream. The streaming function itself needs no gateway object,
 * just a descriptor and a destination.
 */
#include "tzor/fake_gateway/speed_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "loopback_udp.hpp"

namespace tzor::fake_gateway {
namespace {

using detail::bind_udp;
using detail::is_loopback;
using detail::loopback_endpoint;

void put_le(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  // Lowest byte first: 0x0102 in four bytes is stored as 02 01 00 00. The string must already
  // reach to at + bytes, since indexing does not grow it.
  for (int i = 0; i < bytes; ++i)
    s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string header(std::uint8_t kind, std::uint64_t stream_id, std::size_t size) {
  std::string d(std::max<std::size_t>(size, 16), '\0');
  std::memcpy(d.data(), "GWS2", 4);
  d[4] = static_cast<char>(kind);
  d[5] = 0x20;
  put_le(d, 8, stream_id, 8);
  return d;
}

}  // namespace

std::string speed_data_datagram(std::uint64_t stream_id, std::size_t size) {
  return header(1, stream_id, size);
}

std::string speed_end_datagram(std::uint64_t stream_id, std::uint32_t packets,
                               std::uint32_t duration_ms, std::uint32_t bytes) {
  std::string d = header(2, stream_id, 32);
  put_le(d, 16, packets, 4);
  put_le(d, 20, duration_ms, 4);
  put_le(d, 24, bytes, 4);
  return d;
}

SpeedGateway::SpeedGateway(std::string address, SpeedScenario scenario, std::uint16_t port)
    : address_(std::move(address)), scenarios_{std::move(scenario)} {
  if (auto a = loopback_endpoint(address_, port)) fd_ = bind_udp(*a, true);
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

SpeedGateway::~SpeedGateway() {
  // The flag goes up before the join so that the loop can end, and the descriptor is closed after
  // the join so that the thread never polls a closed or reused number.
  stop_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<SpeedRequest> SpeedGateway::requests() const {
  std::lock_guard g(m_);
  return requests_;
}

void SpeedGateway::set_scenario(SpeedScenario scenario) {
  set_scenarios({std::move(scenario)});
}

void SpeedGateway::set_scenarios(std::vector<SpeedScenario> scenarios) {
  std::lock_guard g(m_);
  // An empty list becomes one default scenario, which keeps size() - 1 in run from wrapping below
  // zero.
  if (scenarios.empty()) scenarios.emplace_back();
  scenarios_ = std::move(scenarios);
  streamed_ = 0;
}

void SpeedGateway::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready == 0) continue;
    if ((p.revents & POLLIN) == 0) return;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) {
      if (stop_) return;
      continue;
    }
    std::string line(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard g(m_);
      requests_.push_back({line, std::chrono::steady_clock::now()});
    }
    SpeedScenario sc;
    {
      std::lock_guard g(m_);
      // The last scenario repeats: with two of them, successive stream requests use index 0, 1, 1
      // and so on. Other lines do not advance the count.
      sc = scenarios_[std::min(streamed_, scenarios_.size() - 1)];
      if (line.starts_with("GWSPEED2 STREAM ")) ++streamed_;
    }
    if (is_loopback(from.sin_addr)) stream_speed_test(fd_, &from, sizeof from, line, sc, &stop_);
  }
}

void stream_speed_test(int fd, const void* to_ptr, unsigned to_len, const std::string& line,
                       const SpeedScenario& sc, const std::atomic<bool>* stop) {
  if (!line.starts_with("GWSPEED2 STREAM ")) return;
  std::istringstream in(line.substr(16));
  std::uint64_t id = 0, duration_ms = 0, size = 0;
  if (!(in >> id >> duration_ms >> size)) return;
  if (sc.silent) return;
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  const auto* to = static_cast<const sockaddr*>(to_ptr);
  int foreign = -1;
  if (sc.foreign_address) {
    if (const auto other = loopback_endpoint(*sc.foreign_address, 0)) foreign = bind_udp(*other);
  }
  const auto send = [&](int fd, const std::string& d) {
    (void)::sendto(fd, d.data(), d.size(), 0, to, to_len);
  };
  const std::string data = speed_data_datagram(id, size);
  const auto start = std::chrono::steady_clock::now();
  // 1000 ms over 4 packets gives 250 ms, so sends fall due at 0, 250, 500 and 750 ms. Measuring
  // from the start keeps delays from adding up.
  const auto spacing =
      std::chrono::microseconds(duration_ms * 1000) / std::max<std::uint32_t>(sc.packets, 1);
  std::uint32_t sent_bytes = 0;
  for (std::uint32_t i = 1; i <= sc.packets && !stopped(); ++i) {
    if (sc.stop_after && i > *sc.stop_after) break;
    std::this_thread::sleep_until(start + spacing * (i - 1));
    // Counted before the drop check: with 10 packets and drop_every 3, packets 3, 6 and 9 are
    // withheld, yet by default the end datagram reports 10 packets and the bytes of all 10.
    sent_bytes += static_cast<std::uint32_t>(data.size());
    if (sc.malformed_mix) {
      send(fd, data.substr(0, 31));                 // too short
      send(fd, speed_data_datagram(id + 1, size));  // another stream
      std::string wrong = data;
      wrong[5] = 0x21;
      send(fd, wrong);  // byte 5 not a blank
      std::string other = data;
      std::memcpy(other.data(), "GWS3", 4);
      send(fd, other);  // another magic
    }
    if (foreign >= 0) send(foreign, data);
    if (sc.drop_every != 0 && i % sc.drop_every == 0) continue;
    send(fd, data);
  }
  if (sc.send_end) {
    const auto ms = static_cast<std::uint32_t>(sc.reported_ms ? *sc.reported_ms : duration_ms);
    send(fd, speed_end_datagram(id, sc.reported_packets.value_or(sc.packets), ms, sent_bytes));
  }
  if (foreign >= 0) ::close(foreign);
}

}  // namespace tzor::fake_gateway
