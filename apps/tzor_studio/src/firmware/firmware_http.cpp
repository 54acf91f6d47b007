#include "firmware/firmware_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "firmware/firmware_source.hpp"
#include "live_ops/http_client.hpp"
#include "studio_log.hpp"

namespace tzor::studio::firmware {
namespace {

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  std::expected<std::string, std::string> get(CURLUPart part) const {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(h, part, &out, 0);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

struct Body {
  std::string bytes;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const std::size_t len = size * n;
  if (b->bytes.size() + len > kMaxFirmwareBody) {
    b->too_large = true;
    return 0;  // stops the transfer
  }
  b->bytes.append(data, len);
  return len;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, std::string(text).c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return u.get(CURLUPART_URL);
}

std::expected<std::string, std::string> resolve_url_reference(std::string_view base,
                                                              std::string_view reference) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, std::string(base).c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(u.h, CURLUPART_URL, std::string(reference).c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return u.get(CURLUPART_URL);
}

DownloadUrlRule download_url_rule(std::string_view url, bool allow_http) {
  UrlHandle u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return DownloadUrlRule::Refused;
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme) return DownloadUrlRule::Refused;
  if (*scheme == "https") return DownloadUrlRule::Https;
  if (*scheme != "http") return DownloadUrlRule::Refused;
  if (allow_http) return DownloadUrlRule::PlainHttp;
  auto host = u.get(CURLUPART_HOST);
  return host && is_loopback_host(*host) ? DownloadUrlRule::PlainHttp : DownloadUrlRule::Refused;
}

bool firmware_allow_http_setting() {
  const char* v = std::getenv("TZOR_FIRMWARE_ALLOW_HTTP");
  return v && std::string_view(v) == "1";
}

std::expected<std::string, std::string> curl_firmware_http_get(const std::string& url) {
  static CurlGlobal global;
  const std::string shown = redact_url_credentials(url);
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
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
      return std::unexpected(std::string("failed creating HTTP client: curl_easy_init failed"));
    CURL* c = easy.get();
    Body body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kFirmwareUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (const char* ca = std::getenv("TZOR_FIRMWARE_CA_FILE"); ca && *ca)
      curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (body.too_large)
      return std::unexpected("failed reading HTTP response " + shown + ": body exceeds " +
                             std::to_string(kMaxFirmwareBody) + " bytes");
    if (rc != CURLE_OK) {
      const std::string e = redact_url_credentials(errbuf[0] ? errbuf : curl_easy_strerror(rc));
      if (status != 0) return std::unexpected("failed reading HTTP response " + shown + ": " + e);
      return std::unexpected("failed downloading " + shown + ": " + e);
    }
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (location) {
        if (hop + 1 > kMaxRedirects)
          return std::unexpected("failed downloading " + shown + ": too many redirects");
        current = location;
        continue;
      }
    }
    if (status < 200 || status > 299)
      return std::unexpected("failed downloading " + shown + ": HTTP " +
                             http_status_text(static_cast<int>(status)));
    return std::move(body.bytes);
  }
}

}  // namespace tzor::studio::firmware
