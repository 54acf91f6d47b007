#pragma once
// The sockets of the fake gateway's sides: each binds to and answers IPv4 loopback only, so no
// test or benchmark can make it send anywhere else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tzor::fake_gateway::detail {

inline bool is_loopback(const in_addr& a) {
  return (ntohl(a.s_addr) >> 24) == 127;
}

// The address as an endpoint, when it is an IPv4 loopback address.
inline std::optional<sockaddr_in> loopback_endpoint(const std::string& address,
                                                    std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || !is_loopback(a.sin_addr))
    return std::nullopt;
  return a;
}

// A datagram socket bound to `a`, or -1. `reuse_address` lets a side bind the port again at
// once after the previous one in the same test closed it.
inline int bind_udp(const sockaddr_in& a, bool reuse_address = false) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tzor::fake_gateway::detail
