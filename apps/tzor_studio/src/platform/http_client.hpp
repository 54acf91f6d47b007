#pragma once
// The desktop's one HTTP client (libcurl, in the HTTP module opened on first use, see
// platform/http_module.hpp): one HTTP/1.1 exchange per call, within a total time limit. Local
// services (the studio's own API) take the defaults: plain http, never a proxy. Downloads (the
// firmware library) ask for https, their own agent and CA file and a bounded body, and follow
// redirects themselves, one exchange per hop.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tzor/base/http_status.hpp>

namespace tzor::studio {

struct HttpRequest {
  std::string method;                     // "GET", "POST"
  std::string url;                        // http://host:port/path
  std::optional<std::string> json_body;   // sent with "Content-Type: application/json"
  std::chrono::milliseconds limit{5000};  // connecting, sending, the head and the body
  bool allow_https = false;               // else an https:// URL is refused before sending
  bool via_proxy = false;                 // local services are reached directly
  std::optional<std::string> user_agent;
  std::optional<std::string> ca_file;   // trusted certificates, beside the system's
  std::optional<std::size_t> max_body;  // a longer body ends the exchange: HttpFailure::too_large
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::optional<std::string> redirect_url;  // a 3xx answer's Location, resolved; never followed
};

// Where an exchange failed: before the answer's head (or while preparing it) or in its body.
enum class HttpStage { Build, BeforeHead, Body };

struct HttpFailure {
  HttpStage stage;
  std::string message;
  int status = 0;          // Body: the status of the head that did arrive
  int status_line = 0;     // the status of an answer's first line, even when its head broke off
  bool too_large = false;  // the body passed `max_body`
};

// A module that cannot be opened fails the exchange at HttpStage::Build with
// unavailable_http_client()'s text.
std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request);

// Why HTTP cannot be used in this process ("the HTTP module could not be loaded: ..."), or
// nothing. The first call opens the module; the answer never changes afterwards.
std::optional<std::string> unavailable_http_client();

// libcurl's URL parser, from the same module; its error text, or the module's, on failure.
struct HttpUrlParts {
  std::string scheme;
  std::optional<std::string> host;  // none when the URL has no host part
};
// An absolute URL in its normalised written form.
std::expected<std::string, std::string> http_url_normalised(std::string_view text);
// `reference` resolved against `base`.
std::expected<std::string, std::string> http_url_resolved(std::string_view base,
                                                          std::string_view reference);
std::expected<HttpUrlParts, std::string> http_url_parts(std::string_view url);

// A status as texts show it ("404 Not Found") is `base::http_status_text`.
using base::http_status_text;

}  // namespace tzor::studio
