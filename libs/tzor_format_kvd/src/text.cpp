/*
 * Turns raw bytes into text, and a NUL-terminated payload into trimmed text or JSON.
 */
#include "tzor/format_kvd/text.hpp"

#include <cstring>

#include "tzor/base/unicode.hpp"
#include "tzor/format_kvd/json_text.hpp"

namespace tzor::format_kvd {

namespace {

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return base::lossy_utf8(as_chars(bytes));
}

std::string cstr_payload_to_string(std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer, which `memchr` must not get.
  if (bytes.empty()) return {};
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
  // Without a NUL the whole span counts; the bytes `A B 0 C` give "AB".
  const std::size_t n = nul ? static_cast<std::size_t>(nul - bytes.data()) : bytes.size();
  const std::string text = utf8_lossy(bytes.first(n));
  return std::string(base::trim(text));
}

// Any parse failure becomes an empty optional and its message is dropped.
std::optional<json::Value> parse_json_cstr(std::span<const std::uint8_t> bytes) {
  auto v = parse_json_text(cstr_payload_to_string(bytes));
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace tzor::format_kvd
