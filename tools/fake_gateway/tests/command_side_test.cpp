// The fake's command port reads the lines the studio builds: every single-device line of the
// protocol's grammar decodes back to its device and payload, and what is not one decodes to none.
#include "tzor/fake_gateway/command_side.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tzor/ops_protocol/gateway_command.hpp"

namespace tzor::fake_gateway {
namespace {

TEST(FakeCommandSide, ReadsTheStudiosSingleDeviceLines) {
  struct Case {
    std::uint16_t device;
    std::string payload;
  } cases[] = {
      {12, "r"},
      {65535, "s"},
      {3, "!STATT_STATUS_V2\n"},
      {7, "1700000000000U"},
      {0, std::string("\x00\xff", 2)},
  };
  for (const auto& c : cases) {
    const std::string line = ops_protocol::single_device_command_line(c.device, c.payload);
    auto cmd = decode_single_command(line);
    ASSERT_TRUE(cmd.has_value()) << line;
    EXPECT_EQ(cmd->device_id, c.device) << line;
    EXPECT_EQ(cmd->payload, c.payload) << line;
  }
  std::string cfg(ops_protocol::kConfigCommandFamily);
  for (const std::string& other : {cfg + " SET espnow_rate_ms 20", std::string("PING"),
                                   std::string(ops_protocol::kCoreCommandFamily) + " PING"})
    EXPECT_FALSE(decode_single_command(other).has_value()) << other;
}

}  // namespace
}  // namespace tzor::fake_gateway
