#include "live_ops/bootstrap.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/config.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>
#include <tzor/ops_runtime/state_load.hpp>

#include "logging/studio_log.hpp"

namespace tzor::studio {

namespace {

constexpr const char* kTarget = "tzor_studio::live_ops";

// The port of an IP socket address ("1.2.3.4:80", "[::1]:80"), or none.
std::optional<std::uint16_t> socket_address_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 host must be bracketed
  }
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(host), ec);
  if (ec || port.empty() || port.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

namespace {

// The line of an advertised address when it differs from its bind.
void log_advertised(const char* which, const std::string& bind, const std::string& resolved) {
  if (resolved != bind) {
    if (bind.starts_with("192.168.7."))
      log_warn(kTarget, std::string(which) + " api bind " + bind +
                            " targets the gateway direct-link subnet; using non-gateway display "
                            "bind " +
                            resolved + " instead");
    else
      log_info(kTarget, std::string(which) + " api bind " + bind +
                            " resolved to non-gateway display bind " + resolved);
  }
}

// Work for another thread, done on the caller's when no thread can be had.
template <class F>
auto in_parallel(F f) {
  return std::async(std::launch::async | std::launch::deferred, std::move(f));
}

}  // namespace

std::expected<LiveOpsBootstrap, std::string> bootstrap_live_ops(
    const std::filesystem::path& app_data_dir, const NetworkProbe& probe) {
  ops_runtime::RuntimeConfig config = ops_runtime::runtime_config_from_env();
  // The two resolutions and `hostname` only read the system, so their five programs run at
  // once rather than one after another; the results and their lines keep their order. The
  // store's reading logs nothing and needs none of their results, so it runs beside them.
  const std::string store_path = ops_runtime::store_path_in(app_data_dir);
  auto stored = in_parallel([&app_data_dir, &store_path] {
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir, ec);
    return ec ? std::make_pair(ec, ops_runtime::StoredStartState{})
              : std::make_pair(ec, ops_runtime::read_stored_start_state(store_path));
  });
  auto external = in_parallel(
      [&bind = config.external_api_bind, &probe] { return resolve_display_bind(bind, probe); });
  // A set name, even an empty one, is used as it is; else the system's.
  std::optional<std::future<std::optional<std::string>>> host_name;
  if (!config.api_hostname) host_name = in_parallel([&probe] { return system_host_name(probe); });
  config.api_display_bind = resolve_display_bind(config.api_bind, probe);
  log_advertised("internal", config.api_bind, config.api_display_bind);
  config.external_api_display_bind = external.get();
  log_advertised("external", config.external_api_bind, config.external_api_display_bind);
  if (host_name) config.api_hostname = host_name->get();
  if (config.api_hostname)
    log_info(kTarget, "api hostname for external apps: " + *config.api_hostname);

  LiveOpsBootstrap b;
  b.udp_bind = config.udp_bind;
  b.api_bind = config.api_bind;
  b.api_display_bind = config.api_display_bind;
  b.external_api_bind = config.external_api_bind;
  b.external_api_display_bind = config.external_api_display_bind;
  b.live_ecg_bind = config.live_ecg_bind;
  b.api_hostname = config.api_hostname;
  b.live_ecg_enabled = config.live_ecg_enabled;
  b.allowed_origins = ops_runtime::api::allowed_origins_from_env();

  auto [ec, read] = stored.get();
  if (ec)
    return std::unexpected("cannot create the application data folder " + app_data_dir.string() +
                           ": " + ec.message());
  b.ops_state.store_path = store_path;
  b.ops_state.gateway_send = ops_runtime::gateway_send_settings_from_env();
  auto runtime =
      ops_runtime::runtime_state_from_store(std::move(read), store_path, std::move(config));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  b.ops_state.runtime = std::move(*runtime);
  log_info(kTarget, "live ops store at " + b.ops_state.store_path);
  return b;
}

StudioDiscoveryConfig studio_discovery_config(const ops_runtime::RuntimeState& state) {
  StudioDiscoveryConfig c;
  c.display_name = state.config.api_hostname.value_or("tzo-studio");
  c.session_id = std::to_string(state.session.id);
  c.api_version = "v1.1";
  // The internal API listens on loopback only; other machines reach the external one.
  c.api_port = socket_address_port(state.config.external_api_bind).value_or(18080);
  c.mdns_enabled = state.config.discovery_bonjour_enabled;
  c.udp_probe_enabled = state.config.discovery_udp_probe_enabled;
  return c;
}

LiveOpsRuntime::LiveOpsRuntime(DiscoveryStarter discovery)
    : discovery_starter_(std::move(discovery)) {}

LiveOpsRuntime::~LiveOpsRuntime() {
  stop();
}

void LiveOpsRuntime::start(std::shared_ptr<base::EventSink> app,
                           const LiveOpsBootstrap& bootstrap) {
  const LiveOpsState& ops = bootstrap.ops_state;
  // Nothing else runs yet, so waiting for the lock costs nothing and never announces a
  // made-up session with both services switched on.
  StudioDiscoveryConfig discovery;
  {
    auto state = ops.runtime->read();
    discovery = studio_discovery_config(*state);
  }

  ops_runtime::RuntimeTaskInputs in;
  in.app_handle = std::move(app);
  in.store_path = ops.store_path;
  in.runtime = ops.runtime;
  in.status_tx = ops.status_tx;
  in.recording_tx = ops.recording_tx;
  in.udp_bind = bootstrap.udp_bind;
  in.live_ecg_bind = bootstrap.live_ecg_bind;
  in.live_ecg_enabled = bootstrap.live_ecg_enabled;
  in.api_bind = bootstrap.api_bind;
  in.external_api_bind = bootstrap.external_api_bind;
  in.internal_listener = ops.internal_listener;
  in.external_listener = ops.external_listener;
  in.gateway_send = ops.gateway_send;
  in.allowed_origins = bootstrap.allowed_origins;
  in.packed_pages = bootstrap.packed_pages;

  std::unique_ptr<ops_runtime::RuntimeTasks> previous;
  StudioDiscovery previous_discovery;
  std::uint64_t start = 0;
  {
    std::lock_guard lk(lock_);
    previous = std::move(tasks_);
    previous_discovery = std::move(discovery_);
    start = ++starts_;
    stopped_ = false;
  }
  // Outside the lock: the previous servers may be waiting in announce for it.
  if (previous) previous->stop();
  previous_discovery.stop();

  // Other machines are told the port the external API listens on, which after a bind to port 0
  // (or a loopback fallback) is not the configured one.
  ops_runtime::RuntimeTaskHooks hooks;
  hooks.on_api_listening = [this, discovery, start](bool external, std::uint16_t port) {
    if (!external) return;
    StudioDiscoveryConfig bound = discovery;
    bound.api_port = port;
    announce(start, bound);
  };
  hooks.on_api_failed = [this, discovery, start](bool external) {
    if (external) announce(start, discovery);
  };
  auto tasks = ops_runtime::spawn_runtime_tasks(std::move(in), std::move(hooks));
  std::lock_guard lk(lock_);
  tasks_ = std::move(tasks);
}

void LiveOpsRuntime::announce(std::uint64_t start, const StudioDiscoveryConfig& config) {
  std::lock_guard lk(lock_);
  if (stopped_ || start != starts_) return;
  discovery_ = discovery_starter_ ? discovery_starter_(config) : StudioDiscovery();
}

void LiveOpsRuntime::stop() {
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks;
  StudioDiscovery discovery;
  {
    std::lock_guard lk(lock_);
    stopped_ = true;
    tasks = std::move(tasks_);
    discovery = std::move(discovery_);
  }
  if (tasks) tasks->stop();
  discovery.stop();
}

}  // namespace tzor::studio
