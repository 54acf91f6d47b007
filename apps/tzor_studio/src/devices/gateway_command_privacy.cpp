#include "devices/gateway_command_privacy.hpp"

#include <array>
#include <optional>

#include <tzor/base/text.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/ops_protocol/gateway_command.hpp>

namespace tzor::studio {
namespace {

// Tried in this order; every key ends in "=", so at most one can match.
constexpr std::array<std::string_view, 8> kPrivacyFields = {
    "STUDY_IDS",  "STUDY_CONTEXT", "STUDYLEADER_UNLOCK", "SUBJECT_ID", "STUDY_ID",
    "SESSION_ID", "COMMENT",       "E_DISTANCE"};

// The field whose key "!{NAME}=" starts the payload text, letter case ignored.
std::optional<std::string_view> privacy_field(std::string_view payload_hex) {
  auto bytes = ops_protocol::command_payload_bytes(payload_hex);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string upper = base::upper_ascii(*bytes);
  for (std::string_view name : kPrivacyFields) {
    const std::string key = "!" + std::string(name) + "=";
    if (upper.starts_with(key)) return name;
  }
  return std::nullopt;
}

}  // namespace

std::string redact_gateway_command_line(std::string_view line) {
  const std::string_view t = base::trim(line);
  const auto send = ops_protocol::read_core_send_line(t);
  if (!send) return std::string(t);
  const auto field = privacy_field(send->payload_hex);
  if (!field) return std::string(t);
  std::string out(ops_protocol::kCoreCommandFamily);
  for (std::string_view word :
       {std::string_view("SEND"), send->scope, send->target, send->option}) {
    out += ' ';
    out += word;
  }
  out += " <";
  out += *field;
  out += "_REDACTED>";
  return out;
}

}  // namespace tzor::studio
