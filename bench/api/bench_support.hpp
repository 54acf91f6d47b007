/*
 * Starts the API listener inside the calling process and measures a port over loopback HTTP. A
 * driver fills the runtime state, builds an AppState from it and hands that to Studio, whose
 * constructor returns once the port is known. That port then goes to fetch for a single body or to
 * wrk for load figures. Both take just a port, so they measure another local server, such as
 * nginx, in the same way.
 */
#pragma once
// What the API load drivers share: the studio's listener in this process on four single-threaded
// loops (as nginx runs four workers), with 100 live devices, and wrk against a port.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/test_support/loopback.hpp"

namespace tzor::bench_api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using test_support::free_port;

// Runs the command through the shell and returns what it printed, or nothing if it can't be
// started. The exit status isn't passed on, so callers judge by the text.
inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// p99 stays text with wrk's own unit, such as "1.25ms". An rps of 0 means no rate was found.
struct WrkResult {
  double rps = 0;
  std::string p99;
};

// `header` ("Origin: ...") is sent with every request when given.
inline WrkResult wrk(std::uint16_t port, const std::string& path, int seconds,
                     const std::string& header = {}) {
  // The header stands in single quotes for the shell, so it must not contain one. Joining stderr
  // to the output keeps wrk's error messages for the print below.
  auto out = run_capture("wrk -t4 -c64 -d" + std::to_string(seconds) + "s --latency " +
                         (header.empty() ? std::string() : "-H '" + header + "' ") +
                         "http://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
  WrkResult r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    r.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+[a-z]+))"))) r.p99 = m[1];
  if (r.rps == 0) std::cerr << out;
  return r;
}

// Opens a new connection for each call and blocks until the answer is read. A failed connect or
// read throws, which callers can use to poll; the status code isn't looked at.
inline std::string fetch(std::uint16_t port, const std::string& path) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, path, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(s, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res);
  return res.body();
}

// 100 devices in the live state, as the request-rate figures have always been taken.
inline void add_bench_devices(const ops_runtime::SharedRuntimeState& runtime) {
  // Holds the write access for the whole loop, so no reader sees a half-filled list.
  auto g = runtime->write();
  for (std::uint16_t id = 1; id <= 100; ++id) {
    auto& d = g->device_entry(id, 1000);
    // Every third device is idle: 33 of the 100.
    d.status = id % 3 ? "online_acquiring" : "online_idle";
    // Runs from 60 to 99: id 39 gives 99 and id 40 gives 60 again.
    d.hr_bpm = static_cast<std::uint8_t>(60 + id % 40);
    d.alias = "Device " + std::to_string(id);
  }
}

// The listener on 127.0.0.1 port 0 with four connection loops; runs until the process ends.
class Studio {
 public:
  explicit Studio(ops_runtime::api::AppState state, ops_runtime::api::ServeOptions opts = {})
      : io_(1), guard_(asio::make_work_guard(io_)) {
    // Local, though the callback refers to it: the constructor waits for its value before
    // returning.
    std::promise<std::uint16_t> port_p;
    opts.on_listening = [&](std::string, std::uint16_t p) { port_p.set_value(p); };
    for (int i = 0; i < 4; ++i) {
      loops_.push_back(std::make_unique<asio::io_context>(1));
      // Without the guard, run() would return at once, as the loop has no work yet.
      loop_guards_.push_back(asio::make_work_guard(*loops_.back()));
      opts.connection_executors.push_back(loops_.back()->get_executor());
      // Captures the context's own address, which stays put when the vector grows.
      threads_.emplace_back([l = loops_.back().get()] { l->run(); });
    }
    // `opts` must be complete by now, with the callback and all four executors.
    asio::co_spawn(io_, ops_runtime::api::serve_api(std::move(state), "127.0.0.1:0", opts),
                   asio::detached);
    threads_.emplace_back([this] { io_.run(); });
    port_ = port_p.get_future().get();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_guards_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace tzor::bench_api
