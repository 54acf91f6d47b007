// Mutated requests against a real listener, a bounded number of them. The connection frame (its
// parser, deadlines and refusals) is compiled into this binary with the address and
// undefined-behaviour sanitizers, so an over-read or overflow fails the run; every connection
// must end with a status line or a close within its deadline, and the listener must go on.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "api_test_support.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using namespace std::chrono_literals;

std::vector<std::string> seeds() {
  return {
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /v1/devices?x=1 HTTP/1.0\r\nHost: localhost:8787\r\nAccept: */*\r\n\r\n",
      "POST /v1/timer/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 20\r\n\r\n{\"duration_ms\":1000}",
      "POST /v1/events HTTP/1.1\r\nHost: [::1]:1\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/json\r\n\r\n5\r\n{\"kin\r\n11\r\nd\":\"note\",\"x\":[1]}\r\n0\r\n"
      "X-Trailer: t\r\n\r\n",
      "OPTIONS /v1/markers HTTP/1.1\r\nHost: 127.0.0.1\r\nAccess-Control-Request-Method: "
      "POST\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /v1/timer/state HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nConnection: close\r\n\r\n",
  };
}

const std::vector<std::string> kPieces = {
    "\r\n",
    "\r\n\r\n",
    ":",
    " ",
    "\t",
    std::string("\0", 1),
    "\x7f",
    "\xff",
    "HTTP/1.1",
    "HTTP/9.9",
    "Content-Length: 5\r\n",
    "Content-Length: -1\r\n",
    "Content-Length: 99999999999999999999\r\n",
    "Transfer-Encoding: chunked\r\n",
    "Transfer-Encoding: gzip, chunked\r\n",
    "Connection: close\r\n",
    "Connection: keep-alive, Upgrade\r\n",
    "Host: evil.example\r\n",
    "ffffffffffffffff\r\n",
    "0\r\n\r\n",
    ";ext=\"q\"",
    "%00",
    "/../../",
    "?a=%zz",
};

std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert a piece of the grammar
        s.insert(at, kPieces[pick(kPieces.size())]);
        break;
      case 2:  // delete a stretch
        s.erase(at, pick(16));
        break;
      case 3:  // repeat a stretch
        if (at < s.size()) {
          std::string part = s.substr(at, 1 + pick(32));
          std::size_t times = 1 + pick(s.size() < 200 ? 200 : 4);
          std::string rep;
          for (std::size_t t = 0; t < times; ++t) rep += part;
          s.insert(at, rep);
        }
        break;
      case 4:  // truncate
        s.resize(at);
        break;
      case 5:  // a long value or target
        s.insert(at, std::string(pick(3) == 0 ? 70'000 : 1 + pick(9'000), 'a'));
        break;
      default:  // random bytes
        for (std::size_t n = pick(12); n > 0; --n)
          s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)), static_cast<char>(pick(256)));
        break;
    }
  }
  return s;
}

TEST(ApiFrameFuzz, MutatedRequestsEndWithAStatusLineOrACloseAndTheServerGoesOn) {
  ServerFixture server;
  ConnectionLimits limits;
  limits.head = 200ms;
  limits.body = 200ms;
  limits.idle = 200ms;
  limits.write_stall = 200ms;
  ASSERT_NE(server.start("127.0.0.1:0", limits), 0);
  const auto base = seeds();
  constexpr int kClients = 8;
  constexpr int kRounds = 150;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937_64 rng(20260101 + c);
      for (int round = 0; round < kRounds && failures[c].empty(); ++round) {
        std::string req = mutate(base[rng() % base.size()], rng);
        // Sometimes in small pieces, as a slow or unlucky network delivers it.
        std::size_t piece = rng() % 4 == 0 ? 1 + rng() % 64 : 0;
        auto out = raw_exchange(server.port(), req, 5s, piece, 0ms);
        bool status_line = out.received.rfind("HTTP/1.", 0) == 0 && out.received.size() >= 12;
        if (!out.closed || (!out.received.empty() && !status_line))
          failures[c] = "client " + std::to_string(c) + " round " + std::to_string(round) +
                        (out.closed ? ": no status line" : ": not closed") +
                        "\nrequest: " + req.substr(0, 400) +
                        "\nreceived: " + out.received.substr(0, 200);
      }
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(server.request("GET", "/health").status, 200u);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
