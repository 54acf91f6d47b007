#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

class OriginCheck;

// The route table of one listener with its fallback, wrapped in the request log and CORS layers.
class Router {
 public:
  // Without an origin check, requests are served whatever their Origin.
  explicit Router(AppState state, std::shared_ptr<OriginCheck> origins = nullptr);

  // The whole chain: CORS (with the Origin check), request log, matching, handler or fallback.
  boost::asio::awaitable<Response> handle(Request& req) const;

  const AppState& state() const { return state_; }

  struct Route {
    std::string path;                   // as registered, ":name" for a path parameter
    std::vector<std::string> segments;  // ":name" matches one segment
    Handler get;
    Handler post;
  };

  // The table every listener serves, in registration order; the OpenAPI document is generated
  // from it.
  static std::vector<Route> route_table();

 private:
  boost::asio::awaitable<Response> route(Request& req) const;
  boost::asio::awaitable<Response> request_log(Request& req) const;

  AppState state_;
  std::shared_ptr<OriginCheck> origins_;
  std::vector<Route> routes_;
};

// The four CORS headers, allowing `origin` ("*" unless a page's own origin is named).
void apply_cors_headers(Headers& headers, std::string_view origin = "*");
json::Value headers_to_json(const Headers& headers, std::string_view prefix);

struct BodyPreview {
  std::string text;
  bool truncated = false;
};
inline constexpr std::size_t kPreviewLimit = 16'384;
BodyPreview capture_body_preview(std::string_view body, bool size_known);

// The route handlers, one per table entry (defined beside their routes).
boost::asio::awaitable<Response> handle_health(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_session_current(const AppState&, Request&,
                                                        const PathParams&);
boost::asio::awaitable<Response> handle_session_events_list(const AppState&, Request&,
                                                            const PathParams&);
boost::asio::awaitable<Response> handle_post_markers(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_post_events(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_post_audience(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_post_speech(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_devices(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_gateways(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_score_current(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_control_status(const AppState&, Request&,
                                                       const PathParams&);
boost::asio::awaitable<Response> handle_discover(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_export_session(const AppState&, Request&,
                                                       const PathParams&);
boost::asio::awaitable<Response> handle_status_stream(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_recording_stream(const AppState&, Request&,
                                                         const PathParams&);
boost::asio::awaitable<Response> handle_participants_get(const AppState&, Request&,
                                                         const PathParams&);
boost::asio::awaitable<Response> handle_timer_start(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_timer_stop(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_timer_state(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> spa_fallback(const AppState&, Request&);
// /openapi.json with this listener's own address as the server, /openapi.local.json with the
// internal listener's (openapi.cpp).
boost::asio::awaitable<Response> handle_openapi(const AppState&, Request&, const PathParams&);
boost::asio::awaitable<Response> handle_openapi_local(const AppState&, Request&, const PathParams&);

}  // namespace tzor::ops_runtime::api
