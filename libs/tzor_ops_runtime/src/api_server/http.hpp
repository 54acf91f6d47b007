#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The request and answer as the router, middleware and handlers see them (no Beast types here,
// so most of the API compiles without Beast headers).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime::api {

using Headers = std::vector<std::pair<std::string, std::string>>;  // lower-case names, in order

enum class BodySize {
  known,      // the length was given and the whole body was read
  unbounded,  // chunked: no upper bound was known before reading
  too_large,  // longer than the body limit; not read
};

inline constexpr std::size_t kBodyLimit = 2'097'152;

struct Request {
  std::string method;
  std::string target;
  std::string path;   // without the query; "/" when empty
  std::string query;  // without "?"
  Headers headers;
  std::string body;
  BodySize body_size = BodySize::known;
  int http_version = 11;  // 10 or 11

  // First value of a header (names compared in lower case), or nullptr.
  const std::string* header(std::string_view name) const;
  // Last value.
  const std::string* last_header(std::string_view name) const;
};

enum class UpgradeTo { none, status_stream, recording_stream };

struct Response {
  std::uint16_t status = 200;
  UpgradeTo upgrade = UpgradeTo::none;  // 101: the connection becomes that stream
  Headers headers;
  std::string body;
  // A body shared with a cache, sent without copying; used instead of `body` when set.
  std::shared_ptr<const std::string> shared_body;
  bool close = false;  // close the connection after this answer

  std::string_view body_view() const { return shared_body ? std::string_view(*shared_body) : body; }

  void set_header(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

inline constexpr std::string_view kTarget = "tzor_ops_runtime::api_server";
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json";

Response text_response(std::uint16_t status, std::string body);
Response json_response(std::uint16_t status, const json::Value& body);
// A JSON body already written (typed records in declared order).
Response raw_json_response(std::uint16_t status, std::string body);
// {"error": code, "message": text, "ok": false}
Response api_error_body(std::uint16_t status, std::string_view code, std::string_view message);

using PathParams = std::vector<std::pair<std::string, std::string>>;  // raw segments

using Handler =
    std::function<boost::asio::awaitable<Response>(const AppState&, Request&, const PathParams&)>;

// Bytes of a header value are readable when each is a tab or within 32..126.
bool readable_header_value(std::string_view v);

// The request id: the trimmed first x-request-id value, when readable and not blank.
std::optional<std::string> request_id_header(const Request& req);

// The completion of a detached task of the API: what it threw is logged, never lost.
void log_task_exception(std::string_view task, std::exception_ptr e);

// Emits a back-end event through the application handle off the request path; failures dropped.
void emit_backend_event(const AppState& state, std::string name, std::string payload);

}  // namespace tzor::ops_runtime::api
