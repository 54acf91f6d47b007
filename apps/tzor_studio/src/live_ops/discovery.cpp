// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "live_ops/discovery.hpp"

#include <pthread.h>

#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tzor/base/process.hpp>

#include "logging/studio_log.hpp"

namespace tzor::studio {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr const char* kTarget = "studio.discovery";

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

std::optional<udp::endpoint> parse_endpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(text.substr(0, colon), ec);
  if (ec) return std::nullopt;
  unsigned port = 0;
  const std::string p = text.substr(colon + 1);
  if (p.empty() || p.size() > 5) return std::nullopt;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return udp::endpoint(addr, static_cast<std::uint16_t>(port));
}

std::string endpoint_text(const udp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

}  // namespace

std::string render_probe_reply(const StudioDiscoveryConfig& c) {
  std::string out = "TZOR-STUDIO {port} {session_id}\n";
  replace_all(out, "{port}", std::to_string(c.api_port));
  replace_all(out, "{session_id}", c.session_id);
  return out;
}

std::vector<std::pair<std::string, std::string>> discovery_txt_properties(
    const StudioDiscoveryConfig& c) {
  return {{"display_name", c.display_name},
          {"session_id", c.session_id},
          {"api_version", c.api_version}};
}

std::string discovery_instance_name(const StudioDiscoveryConfig& c) {
  return c.display_name.empty() ? std::string("tzo-studio") : c.display_name;
}

asio::awaitable<void> studio_probe_responder(std::shared_ptr<const StudioDiscoveryConfig> config,
                                             std::string bind_text) {
  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const auto bind = parse_endpoint(bind_text);
  if (!bind) {
    log_warn(kTarget, "studio.discovery: udp probe listener exited: invalid socket address syntax");
    co_return;
  }
  socket.open(bind->protocol(), ec);
  if (!ec) base::set_close_on_exec(socket.native_handle());  // never a started program's
  if (!ec) socket.bind(*bind, ec);
  if (ec) {
    log_warn(kTarget, "studio.discovery: udp probe listener exited: " + ec.message());
    co_return;
  }
  socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) log_warn(kTarget, "studio.discovery: set_broadcast failed (non-fatal): " + ec.message());
  log_info(kTarget, "studio.discovery: udp probe listener up on " + bind_text);
  const std::string reply = render_probe_reply(*config);
  std::array<char, 256> buf{};
  for (;;) {
    udp::endpoint peer;
    auto [rec, n] = co_await socket.async_receive_from(asio::buffer(buf), peer,
                                                       asio::as_tuple(asio::use_awaitable));
    if (rec == asio::error::operation_aborted) co_return;  // shut-down
    if (rec) {
      log_warn(kTarget, "studio.discovery: recv_from failed: " + rec.message());
      continue;
    }
    if (n != kStudioProbe.size() || std::string_view(buf.data(), n) != kStudioProbe) continue;
    auto [sec, sent] = co_await socket.async_send_to(asio::buffer(reply), peer,
                                                     asio::as_tuple(asio::use_awaitable));
    (void)sent;
    if (sec == asio::error::operation_aborted) co_return;
    if (sec)
      log_warn(kTarget,
               "studio.discovery: send_to " + endpoint_text(peer) + " failed: " + sec.message());
  }
}

void run_mdns_publisher(std::shared_ptr<const StudioDiscoveryConfig> config,
                        MdnsPublisher& publisher) {
  if (auto r = publisher.init(); !r) {
    log_warn(kTarget, "studio.discovery: mDNS daemon init failed: " + r.error());
    return;
  }
  MdnsServiceRecord record{discovery_instance_name(*config), std::string(kStudioServiceType),
                           config->api_port, discovery_txt_properties(*config)};
  if (auto r = publisher.build(record); !r) {
    log_warn(kTarget, "studio.discovery: building the mDNS service record failed: " + r.error());
    return;
  }
  if (auto r = publisher.subscribe([](const std::string& e) {
        log_warn(kTarget, "studio.discovery: mDNS daemon error: " + e);
      });
      !r) {
    log_warn(kTarget, "studio.discovery: mDNS monitor subscribe failed: " + r.error());
    return;
  }
  if (auto r = publisher.register_record(); !r) {
    log_warn(kTarget, "studio.discovery: mDNS register failed: " + r.error());
    return;
  }
  log_info(kTarget, "studio.discovery: mDNS publisher up (" + std::string(kStudioServiceType) +
                        " port=" + std::to_string(record.port) + " name=" + record.instance + ")");
  publisher.run();
}

// One thread for the responder.
struct StudioDiscovery::Runtime {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Runtime() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

StudioDiscovery::StudioDiscovery() = default;
StudioDiscovery::StudioDiscovery(StudioDiscovery&&) noexcept = default;
StudioDiscovery& StudioDiscovery::operator=(StudioDiscovery&&) noexcept = default;
StudioDiscovery::~StudioDiscovery() = default;

void StudioDiscovery::stop() {
  // The pending receive is dropped with its coroutine: no line is written.
  runtime_.reset();
}

StudioDiscovery start_studio_discovery(const StudioDiscoveryConfig& config,
                                       const DiscoveryDeps& deps) {
  StudioDiscovery started;
  auto shared = std::make_shared<const StudioDiscoveryConfig>(config);
  if (config.mdns_enabled) {
    try {
      std::thread t([shared, make = deps.publisher] {
        // Linux allows 15 bytes of thread name; the logs say the full one.
        pthread_setname_np(pthread_self(), "studio-mdns-pub");
        auto publisher = make ? make() : nullptr;
        if (publisher) run_mdns_publisher(shared, *publisher);
      });
      t.detach();
    } catch (const std::system_error& e) {
      log_error(kTarget, std::string("spawn studio-mdns-publisher thread: ") + e.what());
    }
  } else {
    log_info(kTarget, "studio.discovery: mDNS publisher disabled by config");
  }
  if (config.udp_probe_enabled) {
    started.runtime_ = std::make_unique<StudioDiscovery::Runtime>();
    asio::co_spawn(started.runtime_->io, studio_probe_responder(shared, deps.probe_bind),
                   asio::detached);
  } else {
    log_info(kTarget, "studio.discovery: udp probe listener disabled by config");
  }
  return started;
}

}  // namespace tzor::studio
