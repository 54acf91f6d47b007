/*
 * Performs firmware downloads over HTTP while holding every hop of a redirect chain to the same
 * scheme rule. The URL helpers hand parsing to the HTTP module, and the rule works on those parsed
 * parts. The download loop checks the current address, makes one bounded request, and then fails,
 * moves on to the redirect target or returns the body.
 */
#include "firmware/firmware_http.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "firmware/firmware_source.hpp"
#include "logging/studio_log.hpp"
#include "platform/http_client.hpp"

namespace tzor::studio::firmware {
namespace {

bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  return http_url_normalised(text);
}

std::expected<std::string, std::string> resolve_url_reference(std::string_view base,
                                                              std::string_view reference) {
  return http_url_resolved(base, reference);
}

DownloadUrlRule download_url_rule(std::string_view url, bool allow_http) {
  // A URL that cannot be parsed is refused, as is any scheme other than http and https.
  auto parts = http_url_parts(url);
  if (!parts) return DownloadUrlRule::Refused;
  if (parts->scheme == "https") return DownloadUrlRule::Https;
  if (parts->scheme != "http") return DownloadUrlRule::Refused;
  if (allow_http) return DownloadUrlRule::PlainHttp;
  return parts->host && is_loopback_host(*parts->host) ? DownloadUrlRule::PlainHttp
                                                       : DownloadUrlRule::Refused;
}

bool firmware_allow_http_setting() {
  const char* v = std::getenv("TZOR_FIRMWARE_ALLOW_HTTP");
  return v && std::string_view(v) == "1";
}

std::expected<std::string, std::string> curl_firmware_http_get(const std::string& url) {
  const std::string shown = redact_url_credentials(url);
  // Without the HTTP module every URL would read as refused.
  if (auto why = unavailable_http_client())
    return std::unexpected("failed creating HTTP client: " + *why);
  // current moves along the chain, while shown keeps the redacted starting URL for most error
  // texts.
  std::string current = url;
  // Redirects are followed here, one hop at a time, so that every hop passes the https rule.
  for (int hop = 0;; ++hop) {
    const bool allow_http = firmware_allow_http_setting();
    switch (download_url_rule(current, allow_http)) {
      case DownloadUrlRule::Refused:
        return std::unexpected("firmware download URL must use https: " +
                               redact_url_credentials(current));
      case DownloadUrlRule::PlainHttp:
        log_warn("tzor_studio::firmware",
                 "firmware download over plain http: " + redact_url_credentials(current));
        break;
      case DownloadUrlRule::Https:
        break;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = current;
    request.limit = std::chrono::seconds(30);
    request.allow_https = true;
    request.via_proxy = true;
    request.user_agent = std::string(kFirmwareUserAgent);
    // An empty variable is treated like an unset one.
    if (const char* ca = std::getenv("TZOR_FIRMWARE_CA_FILE"); ca && *ca) request.ca_file = ca;
    request.max_body = kMaxFirmwareBody;
    auto r = http_request(request);
    if (!r) {
      if (r.error().too_large)
        return std::unexpected("failed reading HTTP response " + shown + ": body exceeds " +
                               std::to_string(kMaxFirmwareBody) + " bytes");
      if (r.error().stage == HttpStage::Build)
        return std::unexpected("failed creating HTTP client: " + r.error().message);
      const std::string e = redact_url_credentials(r.error().message);
      // A nonzero status line means the server had begun to answer, so the failure is reported as
      // one of reading, not of downloading.
      if (r.error().status_line != 0)
        return std::unexpected("failed reading HTTP response " + shown + ": " + e);
      return std::unexpected("failed downloading " + shown + ": " + e);
    }
    if (r->redirect_url) {
      // Hops count from 0: the redirect received at hop 9 is the tenth and is followed, while one
      // at hop 10 ends the download. That allows at most 11 requests.
      if (hop + 1 > kMaxRedirects)
        return std::unexpected("failed downloading " + shown + ": too many redirects");
      current = *r->redirect_url;
      continue;
    }
    if (r->status < 200 || r->status > 299)
      return std::unexpected("failed downloading " + shown + ": HTTP " +
                             http_status_text(r->status));
    return std::move(r->body);
  }
}

}  // namespace tzor::studio::firmware
