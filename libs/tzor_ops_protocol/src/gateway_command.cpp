/*
 * Builds a send command for one device and takes such command lines apart again. A send line has
 * six words: family, SEND, target, id, one further word and the payload in hex. The readers share
 * command_line_words, and malformed input comes back as an empty optional or 0.
 */
#include "tzor/ops_protocol/gateway_command.hpp"

#include "tzor/base/hash.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/text.hpp"

namespace tzor::ops_protocol {
namespace {

// The space after the family is required, so a longer word that merely begins with the family does
// not match, nor does the bare family.
bool starts_with_word(std::string_view line, std::string_view family) noexcept {
  return line.size() > family.size() && line.starts_with(family) && line[family.size()] == ' ';
}

}  // namespace

std::string single_device_command_line(std::uint16_t device_id, std::string_view payload) {
  std::string line(kCoreCommandFamily);
  line += " SEND SINGLE ";
  line += std::to_string(device_id);
  line += " 0 ";
  line += base::hex_upper(payload);
  return line;
}

bool is_core_command_line(std::string_view line) noexcept {
  return starts_with_word(line, kCoreCommandFamily);
}

bool is_config_command_line(std::string_view line) noexcept {
  return starts_with_word(line, kConfigCommandFamily);
}

std::vector<std::string_view> command_line_words(std::string_view line) {
  return base::split_white_space(line);
}

std::optional<CoreSendLine> read_core_send_line(std::string_view line) {
  const auto words = command_line_words(line);
  // Exactly six words are accepted, so a line whose payload is empty is refused.
  if (words.size() != 6 || words[0] != kCoreCommandFamily || words[1] != "SEND") return {};
  if (words[2] != "ALL" && words[2] != "GROUP" && words[2] != "SINGLE") return {};
  return CoreSendLine{words[2], words[3], words[4], words[5]};
}

std::optional<std::string> command_payload_bytes(std::string_view payload_hex) {
  if (payload_hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(payload_hex.size() / 2);
  for (std::size_t i = 0; i < payload_hex.size(); i += 2) {
    const int hi = json::hex_digit_value(payload_hex[i]);
    const int lo = json::hex_digit_value(payload_hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "A5" gives 10 * 16 + 5 = 165, one byte.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// 0 stands for no usable id; "+17" reads as 17.
std::uint16_t command_line_device_id(std::string_view line) {
  const auto words = command_line_words(line);
  if (words.size() < 4) return 0;
  std::string_view t = words[3];
  if (t == "+" || t == "-") return 0;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps v far below overflow however long the word is.
    if (v > 65535) return 0;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace tzor::ops_protocol
