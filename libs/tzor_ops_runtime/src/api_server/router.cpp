/*
 * Takes a parsed request through the origin check, CORS, logging and dispatch to a handler. handle
 * is the outer layer: it refuses foreign origins, answers preflights itself and puts CORS headers
 * on what comes back from request_log. That layer wraps route and emits one record per request
 * when an app handle exists. route walks the fixed table built in the constructor and hands
 * unmatched paths to the fallback. The file also holds the header lookups and response builders
 * that these layers and the handlers share.
 */
#include "api_server/router.hpp"

#include "api_server/control_routes.hpp"
#include "api_server/origin_check.hpp"
#include "tzor/ops_runtime/api_openapi.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

#include <chrono>

#include "tzor/base/clock.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_runtime::api {
namespace {

// One leading slash is dropped and empty segments are kept: "/v1/devices/" gives "v1", "devices"
// and "". A trailing slash therefore makes a different path from the one in the table, and "/"
// gives a single empty segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segs;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    segs.emplace_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

}  // namespace

// The comparison is exact, so callers must pass the name in lower case, as the parser stores it.
// The first of several equal fields wins, and the pointer is valid only while the header list
// stays unchanged.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// Runs through the whole list on purpose, so that the last of several equal fields wins.
const std::string* Request::last_header(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& [k, v] : headers)
    if (k == name) found = &v;
  return found;
}

// Replaces the first field of that name in place instead of adding a second. Names are compared
// exactly, so the case must match the one already stored.
void Response::set_header(std::string_view name, std::string value) {
  for (auto& [k, v] : headers)
    if (k == name) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

Response text_response(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", std::string(kTextPlain));
  r.body = std::move(body);
  return r;
}

Response raw_json_response(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", std::string(kJson));
  r.body = std::move(body);
  return r;
}

Response json_response(std::uint16_t status, const json::Value& body) {
  return raw_json_response(status, json::to_string(body));
}

// The message goes through the JSON writer, so quotes or control characters in it cannot break the
// body.
Response api_error_body(std::uint16_t status, std::string_view code, std::string_view message) {
  return json_response(status, json::Value::object({{"error", json::Value(code)},
                                                    {"message", json::Value(message)},
                                                    {"ok", json::Value(false)}}));
}

// Accepts tab and the characters 32 to 126. The loop variable is unsigned so that bytes from 128
// up compare as large values and are rejected instead of turning negative. An empty value is
// readable.
bool readable_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

// Gathers all the x-request-id fields, since the choice between several is made in
// request_id_from_values. The views point into the request's headers and are used only during this
// call.
std::optional<std::string> request_id_header(const Request& req) {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : req.headers)
    if (k == "x-request-id") values.push_back(v);
  return request_id_from_values(values);
}

void emit_backend_event(const AppState& state, std::string name, std::string payload) {
  // EventSink::emit never waits, so the answer is not held up by the web view.
  if (state.app_handle) (void)state.app_handle->emit(name, payload);
}

// Existing fields are overwritten rather than repeated, because browsers reject an answer with two
// allow-origin values.
void apply_cors_headers(Headers& headers, std::string_view origin) {
  auto set = [&](std::string_view name, std::string_view value) {
    for (auto& [k, v] : headers)
      if (k == name) {
        v = std::string(value);
        return;
      }
    headers.emplace_back(std::string(name), std::string(value));
  };
  set("access-control-allow-origin", origin);
  // An answer that names the page's origin differs by origin: caches must keep them apart.
  if (origin != "*") set("vary", "Origin");
  set("access-control-allow-methods", "GET, POST, OPTIONS");
  set("access-control-allow-headers",
      "content-type, accept, x-studio-api-version, x-studio-opts, x-request-id");
  set("access-control-max-age", "600");
}

// Builds the header object for the request log. "content-type" with prefix "req" becomes
// "req_content_type". Fields that map to the same member overwrite each other, so the last one
// remains.
json::Value headers_to_json(const Headers& headers, std::string_view prefix) {
  json::Value out = json::Value::object();
  for (const auto& [name, value] : headers) {
    std::string member = std::string(prefix) + "_" + name;
    for (auto& c : member)
      if (c == '-') c = '_';
    // An unreadable value is logged as empty text. This has to come before the masking, which
    // relies on one byte per character.
    std::string text = readable_header_value(value) ? value : std::string();
    // Credentials are masked before they reach the log: 8 characters or fewer become as many
    // asterisks, while the 9-character "abcdefghi" becomes "******...fghi". The limit keeps a
    // short secret from being shown by its own last four characters.
    if (name == "authorization" || name == "x-api-key") {
      auto n = base::char_count(text);
      if (n == 0) {
        text.clear();
      } else if (n <= 8) {
        text.assign(n, '*');
      } else {
        // Last four characters (the value is printable ASCII here, one byte each).
        text = "******..." + text.substr(text.size() - 4);
      }
    }
    out[member] = json::Value(std::move(text));
  }
  return out;
}

// All or nothing: a body over the limit, or one whose size was not known, gives empty text marked
// as truncated, not a cut-off beginning. Invalid UTF-8 is replaced so that the text can go into
// JSON.
BodyPreview capture_body_preview(std::string_view body, bool size_known) {
  if (!size_known || body.size() > kPreviewLimit) return {"", true};
  return {base::lossy_utf8(body), false};
}

Router::Router(AppState state, std::shared_ptr<OriginCheck> origins)
    : state_(std::move(state)), origins_(std::move(origins)), routes_(route_table()) {
  // The document is generated at start, not on the first request for it.
  (void)openapi_document("");
}

// Each row holds a GET and a POST handler, and nullptr marks a method the path does not serve.
// Rows are tried in order and the first matching path wins, so a literal path that a ":name"
// pattern also matches must stand before it.
std::vector<Router::Route> Router::route_table() {
  std::vector<Route> table;
  auto add = [&](std::string_view path, Handler get, Handler post) {
    // The pattern is split once here with the same function as incoming paths, so both sides treat
    // slashes alike.
    table.push_back(Route{std::string(path), split_path(path), std::move(get), std::move(post)});
  };
  add("/health", handle_health, nullptr);
  add("/v1/session/current", handle_session_current, nullptr);
  add("/v1/session/events", handle_session_events_list, handle_post_events);
  add("/v1/markers", nullptr, handle_post_markers);
  add("/v1/events", nullptr, handle_post_events);
  add("/v1/events/audience_count", nullptr, handle_post_audience);
  add("/v1/events/speech", nullptr, handle_post_speech);
  add("/v1/devices", handle_devices, nullptr);
  add("/v1/gateways", handle_gateways, nullptr);
  add("/v1/score/current", handle_score_current, nullptr);
  add("/v1/control/status", handle_control_status, nullptr);
  add("/v1/control/discover", handle_discover, nullptr);
  add("/v1/control/command", nullptr, route_control_command);
  add("/v1/control/wearers", nullptr, route_control_wearers);
  add("/v1/control/stages", nullptr, route_control_stages);
  add("/v1/control/questionnaires", nullptr, route_control_questionnaires);
  add("/v1/control/notes", nullptr, route_control_notes);
  add("/v1/control/devices/:id/wearer", nullptr, route_device_wearer);
  add("/v1/control/devices/:id/stage", nullptr, route_device_stage);
  add("/v1/control/devices/:id/questionnaire", nullptr, route_device_questionnaire);
  add("/v1/control/devices/:id/questionnaire_status", nullptr, route_device_questionnaire_status);
  add("/v1/control/devices/:id/notes", nullptr, route_device_notes);
  add("/v1/control/devices/:id/recording", nullptr, route_device_recording);
  add("/v1/devices/:id/time", nullptr, route_device_time);
  add("/v1/gateways/:gw_id/time", nullptr, route_gateway_time);
  add("/v1/export/session/:id", handle_export_session, nullptr);
  add("/v1/stream", handle_status_stream, nullptr);
  add("/v1/recording/stream", handle_recording_stream, nullptr);
  add("/v1/participants", handle_participants_get, route_participants_action);
  add("/v1/timer/start", nullptr, handle_timer_start);
  add("/v1/timer/stop", nullptr, handle_timer_stop);
  add("/v1/timer/state", handle_timer_state, nullptr);
  add("/openapi.json", handle_openapi, nullptr);
  add("/openapi.local.json", handle_openapi_local, nullptr);
  return table;
}

// Matches segment by segment, then picks the handler by method. A path that matches without a
// handler for the method ends in 405; later rows and the fallback are not tried.
boost::asio::awaitable<Response> Router::route(Request& req) const {
  auto segs = split_path(req.path);
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    PathParams params;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i) {
      const auto& pat = r.segments[i];
      // A ":name" segment takes any text except an empty one, so "/v1/devices//time" does not
      // match "/v1/devices/:id/time". The name is stored without its colon, and the value is
      // passed on as it appears in the path, with no decoding here.
      if (!pat.empty() && pat[0] == ':') {
        if (segs[i].empty())
          match = false;
        else
          params.emplace_back(pat.substr(1), segs[i]);
      } else if (pat != segs[i]) {
        match = false;
      }
    }
    if (!match) continue;
    const Handler* h = nullptr;
    if (req.method == "GET" && r.get) h = &r.get;
    if (req.method == "POST" && r.post) h = &r.post;
    if (!h) {
      Response resp = text_response(405, "Method Not Allowed");
      // The allow header lists the methods this row has handlers for, which tells the client what
      // would have worked.
      resp.set_header("allow", r.get && r.post ? "GET,POST" : r.get ? "GET" : "POST");
      co_return resp;
    }
    co_return co_await (*h)(state_, req, params);
  }
  co_return co_await spa_fallback(state_, req);
}

// Wraps route with timing and one log event. The record is emitted after the handler has finished,
// so the latency covers the handler's whole run, and a handler that throws leaves no record.
boost::asio::awaitable<Response> Router::request_log(Request& req) const {
  // Headless: no record is emitted, so none is built.
  if (!state_.app_handle) co_return co_await route(req);
  auto started = std::chrono::steady_clock::now();
  const std::string* xff = req.header("x-forwarded-for");
  // The remote is taken from the forwarding header, which the sender can set to anything, so treat
  // it as information only. It is null when the header is absent or unreadable.
  json::Value remote = (xff && readable_header_value(*xff)) ? json::Value(*xff) : json::Value();
  auto header_text = [&](std::string_view name) {
    const std::string* v = req.header(name);
    return (v && readable_header_value(*v)) ? *v : std::string();
  };
  std::string req_content_type = header_text("content-type");
  std::string req_accept = header_text("accept");
  json::Value req_headers = headers_to_json(req.headers, "req");
  bool ws = req.path == "/v1/stream";
  // All request parts that need converting are captured before routing, because the handler gets
  // the request by non-const reference and may change or move from it.
  BodyPreview req_preview = capture_body_preview(req.body, req.body_size == BodySize::known);

  Response resp = co_await route(req);

  auto elapsed = std::chrono::steady_clock::now() - started;
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  auto resp_text = [&](std::string_view name) {
    const std::string* v = resp.header(name);
    return (v && readable_header_value(*v)) ? *v : std::string();
  };
  json::Value rec = json::Value::object();
  rec["kind"] = "ingress.request";
  // Decided by the path alone, so a plain GET of the stream path is logged as "ws" too.
  rec["transport"] = ws ? "ws" : "http";
  rec["scope"] = state_.external ? "external" : "internal";
  rec["method"] = req.method;
  rec["path"] = req.path;
  rec["query"] = req.query;
  rec["status"] = static_cast<unsigned>(resp.status);
  rec["latency_ms"] = static_cast<long long>(latency);
  rec["remote"] = std::move(remote);
  rec["event"] = "request";
  rec["req_content_type"] = req_content_type;
  rec["req_accept"] = req_accept;
  rec["resp_content_type"] = resp_text("content-type");
  rec["resp_content_length"] = resp_text("content-length");
  rec["req_headers"] = std::move(req_headers);
  rec["resp_headers"] = headers_to_json(resp.headers, "resp");
  rec["req_body"] = req_preview.text;
  rec["req_body_truncated"] = req_preview.truncated;
  // The response body is complete at this point, so its size counts as known and only the length
  // limit can truncate the preview.
  BodyPreview resp_preview = capture_body_preview(resp.body_view(), true);
  rec["resp_body"] = resp_preview.text;
  rec["resp_body_truncated"] = resp_preview.truncated;
  rec["ts_ms"] = static_cast<long long>(base::now_ms());
  // These members are always null here; they keep the record's set of keys the same for its
  // readers.
  rec["participant_id"] = nullptr;
  rec["participant_uid"] = nullptr;
  rec["device_id"] = nullptr;
  rec["transport_tag"] = nullptr;
  rec["phase_status"] = nullptr;
  emit_backend_event(state_, "ingress/request-log", json::to_string(rec));
  co_return resp;
}

boost::asio::awaitable<Response> Router::handle(Request& req) const {
  // A page of another site must not drive the studio from the operator's browser: with an
  // Origin, only the studio's own pages and the listed ones are served (preflights and
  // upgrades included); requests without one are served as ever.
  std::string allow = "*";
  // Without an origin checker, requests from any origin are served and the allowed origin stays
  // "*".
  if (origins_) {
    // Every Origin field is checked, not just the first, so a second one cannot slip past behind
    // an allowed one. The 403 returns without CORS headers and before request_log, so it is
    // neither readable to the foreign page nor recorded.
    for (const auto& [k, v] : req.headers)
      if (k == "origin" && !co_await origins_->allows(v, state_))
        co_return api_error_body(403, "forbidden_origin",
                                 "requests from this page's origin are not served");
    allow = origins_->cors_origin(req.header("origin"));
  }
  // Preflights are answered here for any path, known or not, and reach neither a handler nor the
  // log. This must follow the origin check, or a refused origin would be granted its preflight.
  if (req.method == "OPTIONS") {
    Response r;
    r.status = 204;
    apply_cors_headers(r.headers, allow);
    co_return r;
  }
  Response r = co_await request_log(req);
  // Applied after routing so that error answers such as 405 carry the headers as well; without
  // them the page could not read the error.
  apply_cors_headers(r.headers, allow);
  co_return r;
}

}  // namespace tzor::ops_runtime::api
