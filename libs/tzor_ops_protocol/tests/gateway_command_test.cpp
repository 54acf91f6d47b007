// The gateway command port's lines: built, recognised by family and read back word by word.
#include "tzor/ops_protocol/gateway_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tzor::ops_protocol {
namespace {

// Each line is built, then read back to the same device and payload. The payload with a zero byte
// is given an explicit length, since a plain literal would end at that byte.
TEST(GatewayCommandLine, SingleDeviceLinesCarryThePayloadInUpperCaseHex) {
  struct Case {
    std::uint16_t device;
    std::string payload;
    std::string_view line;
  } cases[] = {
      {12, "r", "GWCORE1 SEND SINGLE 12 0 72"},
      {65535, "s", "GWCORE1 SEND SINGLE 65535 0 73"},
      {3, "!STATT_STATUS_V2\n", "GWCORE1 SEND SINGLE 3 0 2153544154545F5354415455535F56320A"},
      {7, "1700000000000U", "GWCORE1 SEND SINGLE 7 0 3137303030303030303030303055"},
      {0, std::string("\x00\xff\xab", 3), "GWCORE1 SEND SINGLE 0 0 00FFAB"},
      {1, "", "GWCORE1 SEND SINGLE 1 0 "},
  };
  for (const auto& c : cases) {
    const std::string line = single_device_command_line(c.device, c.payload);
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(is_core_command_line(line)) << line;
    EXPECT_EQ(command_line_device_id(line), c.device) << line;
    auto send = read_core_send_line(line);
    // An empty payload leaves the line ending in a blank with no sixth word. It still counts as a
    // core command and still yields its device id, yet it cannot be read back as a send line.
    if (c.payload.empty()) {
      EXPECT_EQ(send, std::nullopt) << "five words are no send line";
      continue;
    }
    ASSERT_TRUE(send) << line;
    EXPECT_EQ(command_payload_bytes(send->payload_hex), c.payload) << line;
  }
}

// The check before a line is sent: the family word and one space, as given.
TEST(GatewayCommandLine, FamilyNeedsItsWordAndASpace) {
  // The match is exact: a tab, a longer word, lower case or a leading blank fails, while the word
  // and its space pass with nothing after them.
  struct Case {
    std::string_view line;
    bool core, config;
  } cases[] = {
      {"GWCORE1 SEND SINGLE 1 0 72", true, false},
      {"GWCORE1 PING", true, false},
      {"GWCORE1 ", true, false},
      {"GWCORE1", false, false},
      {"GWCORE1\tPING", false, false},
      {"GWCORE12 PING", false, false},
      {"gwcore1 PING", false, false},
      {" GWCORE1 PING", false, false},
      {"GWCFG1 SET espnow_rate_ms 20", false, true},
      {"GWCFG1", false, false},
      {"PING", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_core_command_line(c.line), c.core) << c.line;
    EXPECT_EQ(is_config_command_line(c.line), c.config) << c.line;
  }
}

// The reader splits words and checks their number, the family, SEND and the scope. It leaves the
// rest as text: "zz" comes back as the payload although it is not hex. Runs of blanks and tabs
// part words here, unlike in the stricter family check.
TEST(GatewayCommandLine, SendLinesAreSixWordsWithAKnownScope) {
  struct Case {
    std::string_view line;
    std::optional<CoreSendLine> send;
  } cases[] = {
      {"GWCORE1 SEND SINGLE 12 0 2153", CoreSendLine{"SINGLE", "12", "0", "2153"}},
      {"  GWCORE1\tSEND  GROUP 3 1 ab  ", CoreSendLine{"GROUP", "3", "1", "ab"}},
      {"GWCORE1 SEND ALL * 0 zz", CoreSendLine{"ALL", "*", "0", "zz"}},
      {"GWCORE1 SEND SOME 12 0 2153", std::nullopt},
      {"GWCORE1 send SINGLE 12 0 2153", std::nullopt},
      {"GWCFG1 SEND SINGLE 12 0 2153", std::nullopt},
      {"GWCORE1 SEND SINGLE 12 0", std::nullopt},
      {"GWCORE1 SEND SINGLE 12 0 2153 extra", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_core_send_line(c.line), c.send) << c.line;
  // Words part at any Unicode white space, as the rest of the system trims.
  const std::vector<std::string_view> words = {"a", "b", "c"};
  // Blanks at either end and runs of blanks yield no empty words.
  EXPECT_EQ(command_line_words("  a\t b\u00a0c \u3000"), words);
}

// Empty hex is a valid empty payload, not a failure. An odd number of digits or a single bad digit
// refuses the whole text, with no partial bytes.
TEST(GatewayCommandLine, PayloadBytesFromHexOfEitherCase) {
  struct Case {
    std::string_view hex;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"72", "r"},
      {"2173756A", "!suj"},
      {"2173756a", "!suj"},
      {"00ff", std::string("\x00\xff", 2)},
      {"7", std::nullopt},
      {"7g", std::nullopt},
      {"x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_payload_bytes(c.hex), c.bytes) << c.hex;
}

// Zero stands for "no usable id", so callers cannot tell it from a line that names device 0. A
// plus sign and leading zeros are accepted; a negative number, 65536 or an absent word gives 0.
// Nothing need follow the id.
TEST(GatewayCommandLine, DeviceIdOfTheFourthWord) {
  struct Case {
    const char* line;
    std::uint16_t id;
  } cases[] = {
      {"GWCORE1 SEND SINGLE +7 X", 7},      {"GWCORE1 SEND SINGLE -7 X", 0},
      {"GWCORE1 SEND SINGLE 65535", 65535}, {"GWCORE1 SEND SINGLE 65536", 0},
      {"GWCORE1 SEND SINGLE 00012", 12},    {"GWCORE1 SEND SINGLE", 0},
      {"  GWCORE1\tSEND  SINGLE   9  ", 9}, {"GWCORE1 SEND SINGLE +", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_device_id(c.line), c.id) << c.line;
}

}  // namespace
}  // namespace tzor::ops_protocol
