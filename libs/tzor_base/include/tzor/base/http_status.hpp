#pragma once
// The program's one table of HTTP reason phrases (those of RFC 9110, with 429), for every text
// that shows a status: "404 Not Found".
#include <string>
#include <string_view>

namespace tzor::base {

// The standard phrase of `code`, or "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(int code);
// The code in decimal, a blank, and its phrase: "502 Bad Gateway", "599 <unknown status code>".
std::string http_status_text(int code);

}  // namespace tzor::base
