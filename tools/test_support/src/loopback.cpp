/*
 * Finds a port by binding a socket to port 0 and asking getsockname which one the kernel assigned.
 */
#include "tzor/test_support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tzor::test_support {

std::uint16_t free_port(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // sin_port stays zero for the bind; getsockname then overwrites it in network byte order.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string loopback_addr(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace tzor::test_support
