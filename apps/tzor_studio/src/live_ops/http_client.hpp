#pragma once
// One HTTP/1.1 exchange per call (libcurl), within a total time limit, for the desktop's own calls
// to local services (the timer routes of the studio's API). Plain http:// only.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace tzor::studio {

struct HttpRequest {
  std::string method;                     // "GET", "POST"
  std::string url;                        // http://host:port/path
  std::optional<std::string> json_body;   // sent with "Content-Type: application/json"
  std::chrono::milliseconds limit{5000};  // connecting, sending, the head and the body
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Where an exchange failed: before the answer's head (or while preparing it) or in its body.
enum class HttpStage { Build, BeforeHead, Body };

struct HttpFailure {
  HttpStage stage;
  std::string message;
  int status = 0;  // Body: the status of the head that did arrive
};

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request);

// "404 Not Found"; "599 <unknown status code>" for a code outside the table.
std::string http_status_text(int status);

}  // namespace tzor::studio
