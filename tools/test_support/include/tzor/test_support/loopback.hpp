#pragma once
// Loopback ports for tests and benchmarks that start a program on its own ports.
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tzor::test_support {

// A port of 127.0.0.1 of `type` (SOCK_STREAM or SOCK_DGRAM) that was free a moment ago: the
// kernel's pick for port 0, closed again before it returns, so the program started next can
// bind it.
std::uint16_t free_port(int type = SOCK_STREAM);

// "127.0.0.1:{port}"
std::string loopback_addr(std::uint16_t port);

}  // namespace tzor::test_support
