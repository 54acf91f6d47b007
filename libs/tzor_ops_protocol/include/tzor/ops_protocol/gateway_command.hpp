#pragma once
// The text lines of the gateway's command port, one line a datagram: the core family reaches
// the devices behind the gateway ("GWCORE1 SEND SINGLE {device} 0 {payload in hex}"), the config
// family sets the gateway itself. Building a line, the family check before one is sent, and the
// reading of a send line's words (what the logged form's redaction decides by) live here once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::ops_protocol {

inline constexpr std::string_view kCoreCommandFamily = "GWCORE1";
inline constexpr std::string_view kConfigCommandFamily = "GWCFG1";

// The line that hands one payload to one device: the payload's bytes in upper-case hex.
std::string single_device_command_line(std::uint16_t device_id, std::string_view payload);

// Whether the line begins with the family's word and a space (as given: no trimming).
bool is_core_command_line(std::string_view line) noexcept;
bool is_config_command_line(std::string_view line) noexcept;

// The words of a line: runs of Unicode white space separate them, none is empty.
std::vector<std::string_view> command_line_words(std::string_view line);

// A core send line of exactly six words: the family, "SEND", the scope ("ALL", "GROUP" or
// "SINGLE"), its target, the option word and the payload as written (not checked as hex).
struct CoreSendLine {
  std::string_view scope;
  std::string_view target;
  std::string_view option;
  std::string_view payload_hex;
  friend bool operator==(const CoreSendLine&, const CoreSendLine&) = default;
};
std::optional<CoreSendLine> read_core_send_line(std::string_view line);

// The bytes of a payload written in hex digits of either case; none for an odd count or any
// other character.
std::optional<std::string> command_payload_bytes(std::string_view payload_hex);

// The device a line names as its fourth word ("+"? digits, at most 65535); 0 when it names none.
std::uint16_t command_line_device_id(std::string_view line);

}  // namespace tzor::ops_protocol
