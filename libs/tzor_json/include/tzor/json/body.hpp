#pragma once
// Decoding of HTTP request bodies into documents, with the plain-text answers a refused body
// gets. Pure functions over the header value and the bytes: the HTTP layer sends the answer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/json/typed.hpp"

namespace tzor::json {

inline constexpr std::size_t kMaxBodyBytes = 2097152;

// A refused body: the status and the text/plain; charset=utf-8 answer.
struct BodyRejection {
  int status = 400;
  std::string text;
};

// Printable (visible ASCII, space, tab) and a media type application/json or
// application/<anything>+json, parameters allowed.
bool is_json_content_type(std::string_view value);

BodyRejection unsupported_content_type();                   // 415
BodyRejection body_too_large();                             // 413
BodyRejection body_read_failure(std::string_view cause);    // 400
BodyRejection body_decode_failure(const ReadError& error);  // 400 syntax, 422 data

// Content type, then length, then the document (trailing text after it is not looked at).
template <class T>
std::expected<T, BodyRejection> decode_body(std::optional<std::string_view> content_type,
                                            std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type))
    return std::unexpected(unsupported_content_type());
  if (body.size() > kMaxBodyBytes) return std::unexpected(body_too_large());
  auto r = read<T>(body, {.allow_trailing = true, .paths = true});
  if (!r) return std::unexpected(body_decode_failure(r.error()));
  return std::move(*r);
}

}  // namespace tzor::json
