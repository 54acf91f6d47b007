/*
 * Turns the three timer commands into HTTP requests against the studio's own API. Each handler
 * hands a method, path and optional body to timer_http_request, which builds the URL from the
 * runtime state, and the shared answer lambda passes on either the JSON or the error text.
 */
#include "live_ops/timer_commands.hpp"

#include <tzor/json/read.hpp>

#include "dispatch/args.hpp"
#include "dispatch/command_records.hpp"
#include "platform/http_client.hpp"

namespace tzor::studio {

std::string local_api_base_url(const LiveOpsState& ops) {
  std::string addr;
  {
    // The address is copied out within this block, so the read lock is gone before the request,
    // which may take seconds, begins.
    auto state = ops.runtime->read();
    addr = ops_runtime::reported_api_binds(*state).api_display_bind;
  }
  return addr.empty() ? std::string("http://127.0.0.1:18080") : "http://" + addr;
}

std::expected<std::string, std::string> timer_http_request(const LiveOpsState& ops,
                                                           const std::string& method,
                                                           const std::string& path,
                                                           const std::optional<std::string>& body) {
  const std::string url = local_api_base_url(ops) + path;
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.json_body = body;
  request.limit = std::chrono::seconds(5);
  auto r = http_request(request);
  if (!r) {
    switch (r.error().stage) {
      case HttpStage::Build:
        return std::unexpected("failed to build HTTP client: " + r.error().message);
      case HttpStage::BeforeHead:
        return std::unexpected("timer HTTP request to " + url + " failed: " + r.error().message);
      case HttpStage::Body:
        return std::unexpected("failed to read timer HTTP body: " + r.error().message);
    }
  }
  // Any 2xx passes. Other statuses, a 404 say, become an error text that carries the response
  // body.
  if (r->status < 200 || r->status > 299)
    return std::unexpected("timer HTTP " + method + " " + url + " returned " +
                           http_status_text(r->status) + ": " + r->body);
  // Parsed only as a check; the parsed value is dropped.
  if (auto v = json::parse(r->body); !v)
    return std::unexpected("invalid timer HTTP JSON: " + v.error().text());
  // The route's own text, so its member order reaches the page.
  return std::move(r->body);
}

void register_timer_commands(Dispatcher& dispatcher) {
  const LiveCommandEnv env;
  // Captures nothing, so each handler keeps its own copy after this function has returned.
  auto answer = [](CommandMessage& m, const std::expected<std::string, std::string>& r) {
    if (r)
      m.answer->ok_json(*r);
    else
      m.answer->error(r.error());
  };
  dispatcher.register_live<cmd::TimerStart>(
      env, [answer](CommandMessage m, cmd::TimerStart a, LiveOpsState ops) {
        // Without duration_ms the body is {"duration_ms":300000}, five minutes; a given 90000 is
        // sent as it is, with no range check here.
        const std::string body =
            R"({"duration_ms":)" + std::to_string(a.duration_ms.value_or(300000)) + "}";
        answer(m, timer_http_request(ops, "POST", "/v1/timer/start", body));
      });
  dispatcher.register_live<cmd::TimerStop>(env, [answer](CommandMessage m, LiveOpsState ops) {
    // The {} is an empty optional, meaning no body, not an empty JSON object.
    answer(m, timer_http_request(ops, "POST", "/v1/timer/stop", {}));
  });
  dispatcher.register_live<cmd::TimerGetState>(env, [answer](CommandMessage m, LiveOpsState ops) {
    answer(m, timer_http_request(ops, "GET", "/v1/timer/state", {}));
  });
}

}  // namespace tzor::studio
