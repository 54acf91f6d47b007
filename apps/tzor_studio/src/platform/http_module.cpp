// The HTTP module: libcurl behind the table of platform/http_module.hpp. Built with hidden
// symbols, so nothing here is bound to a name of the program, and libcurl reaches the process
// only when the program opens this file.
#include "platform/http_module.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace tzor::studio {
namespace {

// State of one transfer, shared by the two callbacks through their user pointer and read after
// curl_easy_perform returns.
struct Exchange {
  std::string body;
  std::optional<std::size_t> max_body;
  bool too_large = false;
  bool head_complete = false;  // the blank line after the last header has arrived
};

// Collects the body piece by piece. Returning anything but the length given makes libcurl abort
// with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  // Tested before appending, so the stored body never exceeds the limit. With max_body 10 and 8
  // bytes held, 2 more fit, while 4 more make 12 and stop the transfer.
  if (ex->max_body && ex->body.size() + len > *ex->max_body) {
    ex->too_large = true;
    return 0;  // stops the transfer
  }
  ex->body.append(data, len);
  return len;
}

// libcurl passes one complete header line per call, so whole lines can be compared.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::string_view line(data, size * count);
  // A 1xx interim answer is followed by the real one's head.
  auto* ex = static_cast<Exchange*>(user);
  // For "HTTP/1.1 100", blank line, "HTTP/1.1 200" the flag goes true, then false again until the
  // second head ends. A break between the two therefore counts as BeforeHead.
  if (line.starts_with("HTTP/")) ex->head_complete = false;
  if (line == "\r\n" || line == "\n") ex->head_complete = true;
  return size * count;
}

// Lets unique_ptr release the handle on every return path of exchange().
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The scheme was checked by the program before it opened the module.
std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request) {
  // Global setup has to happen once, before the first easy handle, and exchanges may start on
  // several threads.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpFailure{HttpStage::Build, "curl_easy_init failed"});
  CURL* c = easy.get();

  Exchange ex;
  ex.max_body = request.max_body;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* raw = nullptr;
  // The body's type is said only when there is one; curl would otherwise label an empty POST
  // as a form.
  raw = curl_slist_append(raw,
                          request.json_body ? "Content-Type: application/json" : "Content-Type:");
  // A name without a value removes the header. Otherwise libcurl may announce a larger POST with
  // "Expect: 100-continue" and wait for the server's go-ahead.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // libcurl enforces the scheme rule here as well, independently of the program's prefix test.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_https ? "http,https" : "http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // "*" matches every host, so proxy settings from the environment are ignored too.
  if (!request.via_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (request.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  // Covers the whole transfer, connecting included. libcurl reads 0 as no limit, so a zero limit
  // does not mean an immediate timeout.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.json_body ? *request.json_body : std::string();
    // The size must be set before COPYPOSTFIELDS, which uses it to decide how much to copy; a body
    // holding a zero byte would otherwise be cut short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The copying variant is needed because body ends with this block, before the transfer runs.
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CUSTOMREQUEST changes only the method's name; without NOBODY libcurl would wait for a body
    // that a HEAD answer does not carry.
    if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  long status_line = 0;
  // Read on failure as well: it stays 0 when no status line arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_line);
  if (rc != CURLE_OK) {
    std::string message = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
    // If the connection drops inside the headers of a 200 answer, the stage is BeforeHead, status
    // is 0 and status_line is 200. If it drops after the blank line, the stage is Body and both
    // are 200.
    HttpFailure f{ex.head_complete ? HttpStage::Body : HttpStage::BeforeHead, std::move(message),
                  ex.head_complete ? static_cast<int>(status_line) : 0};
    f.status_line = static_cast<int>(status_line);
    f.too_large = ex.too_large;
    return std::unexpected(std::move(f));
  }
  HttpResponse r{static_cast<int>(status_line), std::move(ex.body), std::nullopt};
  char* location = nullptr;
  // The string belongs to the easy handle, so it is copied before the handle is freed. A 3xx
  // answer without a Location leaves redirect_url unset.
  if (status_line >= 300 && status_line < 400 &&
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    r.redirect_url = std::string(location);
  return r;
}

// libcurl's URL parser, as the firmware downloads have always used it.
struct UrlHandle {
  // Null when memory runs out; callers test h before using the handle.
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  // A copy would free the same handle twice.
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  // Returns one part as an owned string and frees libcurl's allocation, or gives libcurl's error
  // text.
  std::expected<std::string, std::string> get(CURLUPart part) const {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(h, part, &out, 0);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::expected<std::string, std::string> url_normalised(std::string_view text) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  // The flags of 0 leave scheme guessing off, so text without a scheme is refused.
  const CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, std::string(text).c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return u.get(CURLUPART_URL);
}

std::expected<std::string, std::string> url_resolved(std::string_view base,
                                                     std::string_view reference) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, std::string(base).c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u.h, CURLUPART_URL, std::string(reference).c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return u.get(CURLUPART_URL);
}

std::expected<HttpUrlParts, std::string> url_parts(std::string_view url) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  HttpUrlParts parts;
  parts.scheme = std::move(*scheme);
  // Unlike a missing scheme, a missing host is no error; the field just stays unset.
  if (auto host = u.get(CURLUPART_HOST)) parts.host = std::move(*host);
  return parts;
}

// The values follow the field order of HttpModuleTable. The sizes are those this module was
// compiled with, which the program compares with its own.
constexpr HttpModuleTable kTable{kHttpModuleAbi,      sizeof(HttpRequest),  sizeof(HttpResponse),
                                 sizeof(HttpFailure), sizeof(HttpUrlParts), exchange,
                                 url_normalised,      url_resolved,         url_parts};

}  // namespace
}  // namespace tzor::studio

// The one name the module exports.
extern "C" __attribute__((visibility("default"))) const tzor::studio::HttpModuleTable*
tzor_studio_http_module() {
  return &tzor::studio::kTable;
}
