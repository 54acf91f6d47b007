/*
 * Turns an HTTP status code into its reason phrase, or into code and phrase together, by a binary
 * search in a fixed table.
 */
#include "tzor/base/http_status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tzor::base {
namespace {

// Codes must stay in ascending order, or the search misses entries. The size must match the rows:
// too many rows do not compile, and too few leave zeroed entries at the end, which break the
// order.
constexpr std::array<std::pair<int, std::string_view>, 45> kPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
}};

}  // namespace

std::string_view http_reason_phrase(int code) {
  // Finds the first entry that is not below the code, so the code itself must still be compared:
  // 404 meets its own row, 306 lands on 307 and gets the unknown text, and 600 runs to the end.
  const auto it = std::lower_bound(kPhrases.begin(), kPhrases.end(), code,
                                   [](const auto& entry, int c) { return entry.first < c; });
  return it != kPhrases.end() && it->first == code ? it->second : "<unknown status code>";
}

std::string http_status_text(int code) {
  return std::to_string(code) + " " + std::string(http_reason_phrase(code));
}

}  // namespace tzor::base
