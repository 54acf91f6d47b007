#include "devices/time_commands.hpp"

#include "dispatch/answer_on_pool.hpp"

#include <array>
#include <chrono>

#include <boost/asio/ip/address.hpp>
#include <tzor/base/blocking_pool.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"
#include "platform/http_client.hpp"

namespace tzor::studio {
namespace {

namespace asio = boost::asio;

constexpr auto kTimeSetLimit = std::chrono::seconds(10);

// What differs between the device and the gateway road.
struct TimeRoute {
  std::string command;  // the command's name
  std::string subject;  // "device 7"
  std::string path;     // "/v1/devices/7/time"
};

template <class Response>
asio::awaitable<std::expected<std::string, std::string>> post_time(
    TimeRoute route, std::string body, LiveOpsState ops,
    std::expected<Response, std::string> (*read)(std::string_view)) {
  const std::string request_failed = route.command + " HTTP request failed for " + route.subject;
  auto base_url = external_api_base_url(ops);
  if (!base_url)
    co_return std::unexpected(request_failed + ": the external API server is not listening");
  // A named job, not a temporary in the co_await operand.
  auto request = std::make_shared<HttpRequest>();
  request->method = "POST";
  request->url = *base_url + route.path;
  request->json_body = std::move(body);
  request->limit = kTimeSetLimit;
  auto job = [request] { return http_request(*request); };
  auto done = co_await base::default_blocking_pool().run(std::move(job));
  if (!done) co_return std::unexpected(request_failed + ": " + done.error().message);
  auto& r = *done;
  std::optional<int> status;
  std::string answer_body;
  bool body_read = true;
  if (r) {
    status = r->status;
    answer_body = std::move(r->body);
  } else if (r.error().stage == HttpStage::Build) {
    co_return std::unexpected("failed to build HTTP client: " + r.error().message);
  } else if (r.error().stage == HttpStage::BeforeHead) {
    co_return std::unexpected(request_failed + ": " + r.error().message);
  } else {
    status = r.error().status;
    body_read = false;
  }
  if (*status < 200 || *status > 299)
    co_return std::unexpected(route.command + " returned " + http_status_text(*status) + " for " +
                              route.subject + ": " + answer_body);
  const std::string parse_failed = "failed to parse " + route.command + " response: ";
  if (!body_read) co_return std::unexpected(parse_failed + r.error().message);
  auto decoded = read(answer_body);
  if (!decoded) co_return std::unexpected(parse_failed + decoded.error());
  co_return json::write(*decoded);
}

}  // namespace

std::optional<std::string> external_api_base_url(const LiveOpsState& ops) {
  if (!ops.external_listener) return std::nullopt;
  auto bound = ops.external_listener->bound();
  if (!bound) return std::nullopt;
  const auto colon = bound->rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = bound->substr(0, colon);
  const std::string port = bound->substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  if (ip.is_v4()) {
    const bool local = ip.is_unspecified() || ip.is_loopback();
    return "http://" + (local ? std::string("127.0.0.1") : ip.to_string()) + ":" + port;
  }
  const bool local = ip.is_unspecified() || ip.is_loopback();
  return "http://[" + (local ? std::string("::1") : ip.to_string()) + "]:" + port;
}

asio::awaitable<std::expected<std::string, std::string>> device_time_set(
    std::uint16_t device_id, DeviceTimeSetRequest request, LiveOpsState ops) {
  const std::string id = std::to_string(device_id);
  // Named arguments, no temporaries in the co_await operand (g++ 12 destroys those twice).
  TimeRoute route{std::string(cmd::DeviceTimeSet::kName), "device " + id,
                  "/v1/devices/" + id + "/time"};
  std::string body = json::write(request);
  auto call = post_time<DeviceTimeSetResponse>(std::move(route), std::move(body), std::move(ops),
                                               read_device_time_set_response);
  co_return co_await std::move(call);
}

asio::awaitable<std::expected<std::string, std::string>> gateway_time_set(
    std::uint32_t gateway_id, GatewayTimeSetRequest request, LiveOpsState ops) {
  const std::string id = std::to_string(gateway_id);
  TimeRoute route{std::string(cmd::GatewayTimeSet::kName), "gateway " + id,
                  "/v1/gateways/" + id + "/time"};
  std::string body = json::write(request);
  auto call = post_time<GatewayTimeSetResponse>(std::move(route), std::move(body), std::move(ops),
                                                read_gateway_time_set_response);
  co_return co_await std::move(call);
}

void register_time_commands(Dispatcher& d, const LiveCommandEnv& env) {
  d.register_live_pooled<cmd::DeviceTimeSet>(env, [](cmd::DeviceTimeSet a, LiveOpsState ops) {
    return device_time_set(a.device_id, *a.request, std::move(ops));
  });
  d.register_live_pooled<cmd::GatewayTimeSet>(env, [](cmd::GatewayTimeSet a, LiveOpsState ops) {
    return gateway_time_set(a.gateway_id, *a.request, std::move(ops));
  });
}

}  // namespace tzor::studio
