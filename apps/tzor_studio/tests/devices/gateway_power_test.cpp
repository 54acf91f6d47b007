#include <gtest/gtest.h>
#include <sched.h>

#include <tzor/base/hash.hpp>
#include <tzor/base/log.hpp>
#include <tzor/fake_gateway/listen_side.hpp>

#include "devices/devices_support.hpp"

namespace tzor::studio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fg = fake_gateway;

// Test secrets only: the real ones live in the settings of a site, never in a repository.
constexpr const char* kTestKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
constexpr const char* kTestWord = "test_off_phrase";

// A gateway on its own address that the commands' broadcast setting points at.
std::unique_ptr<fg::ListeningGateway> power_gateway(DeviceCommands& c, int n) {
  fg::ListeningGateway::Options o;
  o.address = gateway_address(n);
  o.command_port = 14631;  // unused here; the power port is the one under test
  o.control_key_hex = kTestKey;
  o.off_word = kTestWord;
  auto g = std::make_unique<fg::ListeningGateway>(o);
  c.ops.gateway_send.broadcast_address = o.address;
  return g;
}

std::string hex_of(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

TEST(GatewayPowerOff, AuthenticatedDatagramAlone) {
  DeviceCommands c;
  c.secrets = {kTestKey, kTestWord};
  auto gw = power_gateway(c, 60);
  ASSERT_TRUE(gw->ok());
  base::log::CaptureSink logs;
  const auto before = ops_runtime::now_ms();
  const auto r = c.call("power_off_gateway", R"({"gwId":7})");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "null");
  ASSERT_TRUE(gw->wait_for_power(1, 2s));
  std::this_thread::sleep_for(150ms);
  const auto got = gw->power_datagrams();
  ASSERT_EQ(got.size(), 1u) << "nothing follows the datagram";
  const std::string& b = got[0].datagram.bytes;
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(hex_of(b.substr(0, 9)), "43 47 01 01 00 07 00 01 01 ");
  EXPECT_EQ(static_cast<std::uint8_t>(b[16]), 0x07);
  std::uint64_t t1 = 0;
  for (int i = 7; i >= 0; --i) t1 = (t1 << 8) | static_cast<std::uint8_t>(b[9 + i]);
  t1 ^= std::uint64_t{7} << 56;
  EXPECT_GE(static_cast<std::int64_t>(t1), before);
  EXPECT_LE(static_cast<std::int64_t>(t1), ops_runtime::now_ms());
  EXPECT_TRUE(got[0].binary);
  EXPECT_TRUE(got[0].tag_ok) << "verified by the gateway with its key and the prefix byte";
  EXPECT_EQ(c.timeline(),
            std::vector<std::string>{"warn|control|gateway 7 power-off command sent"});
  EXPECT_EQ(c.event_names(), (std::vector<std::string>{"gateways/updated", "alerts/raised"}));
  EXPECT_TRUE(c.activity->lines().empty());
  for (const auto& rec : logs.records()) {
    EXPECT_EQ(rec.message.find("00112233445566778899"), std::string::npos) << rec.message;
    EXPECT_EQ(rec.message.find(kTestWord), std::string::npos) << rec.message;
  }
}

TEST(GatewayPowerOff, TheDatagramIsAFunctionOfKeyIdAndTimes) {
  auto key = parse_auth_key_hex(kTestKey);
  ASSERT_TRUE(key);
  const auto a = power_off_datagram(255, 0x0000018D12345678LL, 0x0000018D12345679LL, *key);
  EXPECT_EQ(a, power_off_datagram(255, 0x0000018D12345678LL, 0x0000018D12345679LL, *key));
  EXPECT_EQ(a[16], 0xFF);
  EXPECT_EQ(a[17], 0x79);
  EXPECT_EQ(a[20], 0x12);
  // The tag recomputed the receiver's way: bytes 21-24 zeroed, the prefix byte in front.
  std::string message(1, static_cast<char>(ops_protocol::kPowerOffMacPrefix));
  message.append(reinterpret_cast<const char*>(a.data()), 21);
  message.append(4, '\0');
  const auto mac = base::hmac_sha256(
      std::string_view(reinterpret_cast<const char*>(key->data()), key->size()), message);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 21, a.end()),
            std::vector<std::uint8_t>(mac.begin(), mac.begin() + 4));
  EXPECT_EQ(power_off_line(255, kTestWord).size(), 30u);
}

TEST(GatewayPowerOff, KeyTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"64 digits", kTestKey, ""},
      {"plus signs read as digits", "+f+f+f+f+f+f+f+f+f+f+f+f+f+f+f+f", ""},
      {"63 digits", std::string(kTestKey).substr(0, 63), "invalid auth key hex length"},
      {"30 digits", std::string(kTestKey).substr(0, 30), "auth key too short"},
      {"unset", "", "auth key too short"},
      {"a g", "g" + std::string(kTestKey).substr(1), "invalid digit found in string"},
      {"two plus signs", "++" + std::string(kTestKey).substr(2), "invalid digit found in string"},
      {"a two-byte character", "\xC3\xA9" + std::string(kTestKey).substr(2),
       "invalid digit found in string"},
      {"a stray continuation byte",
       "\x80"
       "0" +
           std::string(kTestKey).substr(2),
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& k : cases) {
    auto r = parse_auth_key_hex(k.text);
    if (k.error.empty())
      EXPECT_TRUE(r) << k.name << ": " << (r ? "" : r.error());
    else
      EXPECT_EQ(r ? std::string("accepted") : r.error(), k.error) << k.name;
  }
  auto plus = parse_auth_key_hex("+f+f+f+f+f+f+f+f+f+f+f+f+f+f+f+f");
  ASSERT_TRUE(plus);
  EXPECT_EQ(*plus, std::vector<std::uint8_t>(16, 15));
}

TEST(GatewayPowerOff, RefusalsSendNothingAndWriteNothing) {
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    GatewayPowerSecrets secrets;
    std::string error;
  };
  const Case cases[] = {
      {"gateway 0",
       "power_off_gateway",
       R"({"gwId":0})",
       {kTestKey, kTestWord},
       "invalid gateway id"},
      {"key of 63 digits",
       "power_off_gateway",
       R"({"gwId":7})",
       {std::string(kTestKey).substr(0, 63), kTestWord},
       "invalid auth key hex length"},
      {"key of 30 digits",
       "power_off_gateway",
       R"({"gwId":7})",
       {std::string(kTestKey).substr(0, 30), kTestWord},
       "auth key too short"},
      {"key with a g",
       "power_off_gateway",
       R"({"gwId":7})",
       {"g" + std::string(kTestKey).substr(1), kTestWord},
       "invalid digit found in string"},
      {"no key set", "power_off_gateway", R"({"gwId":7})", {"", kTestWord}, "auth key too short"},
      {"no word set",
       "power_off_gateway_legacy",
       R"({"gwId":7})",
       {kTestKey, ""},
       "gateway power-off word is not configured"},
      {"gateway 256",
       "power_off_gateway",
       R"({"gwId":256})",
       {kTestKey, kTestWord},
       "invalid args `gwId` for command `power_off_gateway`: invalid value: integer `256`, "
       "expected u8"},
  };
  DeviceCommands c;
  auto gw = power_gateway(c, 61);
  for (const auto& k : cases) {
    c.secrets = k.secrets;
    const auto r = c.call(k.command, k.args);
    EXPECT_FALSE(r.ok) << k.name;
    EXPECT_EQ(r.payload, k.error) << k.name;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gw->power_datagrams().empty());
  EXPECT_TRUE(c.timeline().empty());
  EXPECT_TRUE(c.event_names().empty());
  EXPECT_TRUE(c.activity->lines().empty());
}

TEST(GatewayPowerOff, LegacyLine) {
  DeviceCommands c;
  c.secrets = {"", kTestWord};  // the legacy form reads no key
  auto gw = power_gateway(c, 62);
  for (int id : {0, 7}) {
    const auto r = c.call("power_off_gateway_legacy", R"({"gwId":)" + std::to_string(id) + "}");
    ASSERT_TRUE(r.ok) << r.payload;
  }
  ASSERT_TRUE(gw->wait_for_power(2, 2s));
  const auto got = gw->power_datagrams();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].datagram.bytes, std::string("GWCTL1 OFF 0 ") + kTestWord);
  EXPECT_EQ(got[1].datagram.bytes, std::string("GWCTL1 OFF 7 ") + kTestWord);
  EXPECT_TRUE(got[0].word_ok && got[1].word_ok);
  EXPECT_EQ(c.timeline(),
            (std::vector<std::string>{"warn|control|gateway 0 legacy power-off command sent",
                                      "warn|control|gateway 7 legacy power-off command sent"}));
  EXPECT_EQ(c.event_names(), (std::vector<std::string>{"gateways/updated", "alerts/raised",
                                                       "gateways/updated", "alerts/raised"}));
  EXPECT_EQ(
      c.activity_without_time(),
      (std::vector<std::string>{R"({"action":"gateway_cmd","command":"power_off","gw_id":"0"})",
                                R"({"action":"gateway_cmd","command":"power_off","gw_id":"7"})"}));
}

TEST(GatewayPowerOff, NoRouteReturnsTheSystemTextAndWritesNothing) {
  // A private network namespace of this thread alone: no interface is up, so the limited
  // broadcast has no route and nothing can leave the machine.
  DeviceCommands c;
  c.secrets = {kTestKey, kTestWord};
  c.ops.gateway_send = ops_runtime::api::GatewaySendSettings{};  // 255.255.255.255
  bool isolated = false;
  std::expected<void, std::string> binary, legacy;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    isolated = true;
    binary = power_off_gateway(7, c.ops, &c.events, {[&] { return c.secrets; }});
    legacy = power_off_gateway_legacy(7, c.ops, &c.events, {[&] { return c.secrets; }});
  }).join();
  if (!isolated) GTEST_SKIP() << "no private network namespace for this user";
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), "Network is unreachable");
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(), "Network is unreachable");
  EXPECT_TRUE(c.timeline().empty());
  EXPECT_TRUE(c.event_names().empty());
  EXPECT_TRUE(c.activity->lines().empty());
}

}  // namespace
}  // namespace tzor::studio
