#include "devices/gateway_command_privacy.hpp"

#include <array>
#include <optional>

#include <tzor/base/unicode.hpp>

namespace tzor::studio {
namespace {

// Tried in this order; every key ends in "=", so at most one can match.
constexpr std::array<std::string_view, 8> kPrivacyFields = {
    "STUDY_IDS",  "STUDY_CONTEXT", "STUDYLEADER_UNLOCK", "SUBJECT_ID", "STUDY_ID",
    "SESSION_ID", "COMMENT",       "E_DISTANCE"};

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_nibble(hex[i]);
    const int lo = hex_nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The field whose key "!{NAME}=" starts the payload text, letter case ignored.
std::optional<std::string_view> privacy_field(std::string_view payload_hex) {
  auto bytes = decode_hex(payload_hex);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  std::string upper = std::move(*bytes);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view name : kPrivacyFields) {
    const std::string key = "!" + std::string(name) + "=";
    if (upper.starts_with(key)) return name;
  }
  return std::nullopt;
}

}  // namespace

std::string redact_gateway_command_line(std::string_view line) {
  const std::string_view t = base::trim(line);
  const auto tokens = base::split_white_space(t);
  if (tokens.size() != 6 || tokens[0] != "GWCORE1" || tokens[1] != "SEND" ||
      (tokens[2] != "ALL" && tokens[2] != "GROUP" && tokens[2] != "SINGLE"))
    return std::string(t);
  const auto field = privacy_field(tokens[5]);
  if (!field) return std::string(t);
  std::string out;
  for (std::size_t i = 0; i < 5; ++i) {
    out += tokens[i];
    out += ' ';
  }
  out += '<';
  out += *field;
  out += "_REDACTED>";
  return out;
}

}  // namespace tzor::studio
