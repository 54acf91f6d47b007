#pragma once
// The firmware library's downloads: URL parsing and resolution (libcurl's URL parser, from the
// HTTP module), the https rule checked at every redirect hop, and the fixed texts of a failed
// download. Each hop is one exchange of the desktop's HTTP client (platform/http_client.hpp)
// with a bounded body.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tzor::studio::firmware {

inline constexpr std::string_view kFirmwareUserAgent = "tzor-studio-device-firmware/0.1";
inline constexpr std::size_t kMaxFirmwareBody = 64u * 1024u * 1024u;
inline constexpr int kMaxRedirects = 10;

// An absolute URL in its normalised written form ("http://h" -> "http://h/"), or the parser's
// error text.
std::expected<std::string, std::string> parse_absolute_url(std::string_view text);
// `reference` resolved against `base` by the rules of URLs.
std::expected<std::string, std::string> resolve_url_reference(std::string_view base,
                                                              std::string_view reference);

enum class DownloadUrlRule { Https, PlainHttp, Refused };
// https always; plain http for a loopback host (127.0.0.0/8, ::1) or when `allow_http` is set;
// anything else is refused. A pure function of the URL and the setting.
DownloadUrlRule download_url_rule(std::string_view url, bool allow_http);

// Settings read at each request: TZOR_FIRMWARE_ALLOW_HTTP ("1") and TZOR_FIRMWARE_CA_FILE.
bool firmware_allow_http_setting();

// GET with redirects followed hop by hop (each passing the rule, at most 10), a 30 s limit and
// a body of at most 64 MiB. Errors read "failed downloading {url}: ...", "failed reading HTTP
// response {url}: ...", "firmware download URL must use https: {url}".
std::expected<std::string, std::string> curl_firmware_http_get(const std::string& url);

}  // namespace tzor::studio::firmware
