/*
 * Drives device_time_set and gateway_time_set through DeviceCommands, mostly against a scripted
 * HTTP server on loopback and once against the live external API with a fake gateway behind it.
 * The commands find their target through ops.external_listener, so a test publishes an address
 * there before it calls. What comes back in r is either the answer rebuilt in a fixed key order or
 * an error text, and both are compared as text. The last test checks on its own how a bound
 * address becomes a base URL.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tzor/fake_gateway/listen_side.hpp>

#include "devices/devices_support.hpp"
#include "scripted_http.hpp"

#include <tzor/test_support/loopback.hpp>

namespace tzor::studio {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using ScriptedHttp = ScriptedHttpServer;

// Content-Length is counted from the body, so a reply built here is complete. The cases about
// cut-off replies write their raw text by hand instead, because they need a length that the body
// does not reach.
std::string http(const std::string& status_line, const std::string& body) {
  return "HTTP/1.1 " + status_line +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Differs from kDeviceResult on purpose of comparison: ts_ms comes first, `extra` is a key the
// result does not have, and fields such as epoch_ms and warnings are absent.
const std::string kDeviceAnswer =
    R"({"ts_ms":1700000000123,"ok":true,"command":"time_set","device_id":7,"epoch":1700000000,)"
    R"("tz_offset_minutes":60,"tz_offset_15min":4,"trust_tier":"manual","confirm":false,)"
    R"("idempotent_replay":false,"transport":"gateway_udp","extra":{"deep":[1,2]},"client":null})";
// The answer after rewriting: keys in declared order, `extra` dropped, absent optional fields
// written as null. An absent `warnings` becomes an empty list, not null.
const std::string kDeviceResult =
    R"({"ok":true,"command":"time_set","device_id":7,"epoch":1700000000,"epoch_ms":null,)"
    R"("tz_offset_minutes":60,"tz_offset_15min":4,"trust_tier":"manual","confirm":false,)"
    R"("idempotency_key":null,"idempotent_replay":false,"bridge_mode":null,"command_text":null,)"
    R"("transport":"gateway_udp","frame_len_bytes":null,"payload_len_bytes":null,"warnings":[],)"
    R"("client":null,"source":null,"ts_ms":1700000000123})";
// Leaves out epoch_ms, confirm and idempotency_key, which this command accepts; they reach the
// wire as null.
const std::string kDeviceArgs =
    R"({"deviceId":7,"request":{"epoch":1700000000,"tz_offset_minutes":60}})";

TEST(DeviceTimeSet, BodyAndAnswerRewritten) {
  DeviceCommands c;
  ScriptedHttp server({http("200 OK", kDeviceAnswer)});
  c.ops.external_listener->set_listening("0.0.0.0:" + std::to_string(server.port()));
  const auto r = c.call("device_time_set", kDeviceArgs);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, kDeviceResult);
  const auto req = server.requests();
  // Stops the test before req[0] is read from an empty list, and shows that one call makes one
  // request.
  ASSERT_EQ(req.size(), 1u);
  EXPECT_TRUE(req[0].starts_with("POST /v1/devices/7/time HTTP/1.1\r\n")) << req[0];
  EXPECT_NE(req[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(req[0].ends_with(
      R"({"epoch":1700000000,"epoch_ms":null,"tz_offset_minutes":60,"confirm":null,"idempotency_key":null})"))
      << req[0];
}

// The status decides the text. A 200 whose body cannot be read gives the parse error, while
// another status gives code, reason, device id and body. The reason is looked up from the code and
// not taken from the reply: `599 Whatever` is reported as `<unknown status code>`.
TEST(DeviceTimeSet, FailureTexts) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"200 without ts_ms",
       http("200 OK", R"({"ok":true,"command":"c","device_id":7,"epoch":1,"tz_offset_minutes":0,)"
                      R"("tz_offset_15min":0,"trust_tier":"t","confirm":true,"idempotent_replay":)"
                      R"(false,"transport":"x"})"),
       "failed to parse device_time_set response: missing field `ts_ms` at line 1 column "},
      {"200 that is not JSON", http("200 OK", "ok"), "failed to parse device_time_set response: "},
      {"400 with the route's body",
       http("400 Bad Request", R"({"ok":false,"error":"bad","message":"tz"})"),
       R"(device_time_set returned 400 Bad Request for device 7: {"ok":false,"error":"bad","message":"tz"})"},
      {"502", http("502 Bad Gateway", "down"),
       "device_time_set returned 502 Bad Gateway for device 7: down"},
      {"599", http("599 Whatever", ""),
       "device_time_set returned 599 <unknown status code> for device 7: "},
      {"a head without its body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\"",
       "failed to parse device_time_set response: "},
      {"an error head without its body",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 50\r\n\r\n{",
       "device_time_set returned 503 Service Unavailable for device 7: "},
  };
  DeviceCommands c;
  for (const auto& k : cases) {
    // A new server with a single reply serves each case, while the DeviceCommands object is
    // reused. The address must therefore be published again each time, or the call would go to the
    // port of the previous case.
    ScriptedHttp server({k.reply});
    c.ops.external_listener->set_listening("127.0.0.1:" + std::to_string(server.port()));
    const auto r = c.call("device_time_set", kDeviceArgs);
    EXPECT_FALSE(r.ok) << k.name;
    // Two endings mark a prefix. `column ` leaves the column number open, and `: ` leaves open the
    // parser's words or whatever part of a cut-off body was received.
    if (k.error.ends_with(": ") || k.error.ends_with("column "))
      EXPECT_TRUE(r.payload.starts_with(k.error)) << k.name << ": " << r.payload;
    else
      EXPECT_EQ(r.payload, k.error) << k.name;
  }
}

TEST(DeviceTimeSet, WithoutAListener) {
  DeviceCommands c;
  auto r = c.call("device_time_set", kDeviceArgs);
  EXPECT_EQ(r.payload,
            "device_time_set HTTP request failed for device 7: the external API server is not "
            "listening");
  // Now there is an address, but the test starts no server on that port. The failure comes from
  // the connection itself, so its wording after the prefix is left open.
  c.ops.external_listener->set_listening("127.0.0.1:" +
                                         std::to_string(tzor::test_support::free_port()));
  r = c.call("device_time_set", kDeviceArgs);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.payload.starts_with("device_time_set HTTP request failed for device 7: "))
      << r.payload;
}

TEST(GatewayTimeSet, BodyAnswerAndRefusals) {
  DeviceCommands c;
  // The replies are used in order: the first call gets the 200 and the second the 422. The id
  // 4000000000 is above the signed 32-bit limit of 2147483647 but fits in u32, so it must stay
  // unsigned in the path and in the answer.
  ScriptedHttp server(
      {http("200 OK", R"({"ok":true,"command":"gw_time","gateway_id":4000000000,"epoch":5,)"
                      R"("tz_offset_minutes":-30,"trust_tier":"manual","source":"desktop",)"
                      R"("ts_ms":9,"devices":[1]})"),
       http("422 Unprocessable Entity", "no")});
  c.ops.external_listener->set_listening("127.0.0.1:" + std::to_string(server.port()));
  const std::string args =
      R"({"gatewayId":4000000000,"request":{"epoch":5,"tz_offset_minutes":-30,"confirm":true}})";
  auto r = c.call("gateway_time_set", args);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(
      r.payload,
      R"({"ok":true,"command":"gw_time","gateway_id":4000000000,"epoch":5,)"
      R"("tz_offset_minutes":-30,"trust_tier":"manual","source":"desktop","warnings":[],"ts_ms":9})");
  r = c.call("gateway_time_set", args);
  // The server wrote `Unprocessable Entity`, yet the error says `Unprocessable Content`, since the
  // reason is derived from the code 422.
  EXPECT_EQ(r.payload,
            "gateway_time_set returned 422 Unprocessable Content for gateway 4000000000: no");
  const auto req = server.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_TRUE(req[0].starts_with("POST /v1/gateways/4000000000/time HTTP/1.1\r\n"));
  EXPECT_TRUE(req[0].ends_with(R"({"epoch":5,"tz_offset_minutes":-30,"confirm":true})"));

  // Refused before anything is sent.
  r = c.call("gateway_time_set", R"({"gatewayId":1,"request":{"epoch":5,"tz_offset_minutes":0}})");
  // confirm is required for a gateway, whereas device_time_set takes its absence and sends null.
  EXPECT_EQ(r.payload,
            "invalid args `request` for command `gateway_time_set`: missing field `confirm`");
  r = c.call(
      "gateway_time_set",
      R"({"gatewayId":4294967296,"request":{"epoch":5,"tz_offset_minutes":0,"confirm":true}})");
  // 4294967296 is 2^32, one more than the largest u32.
  EXPECT_EQ(r.payload,
            "invalid args `gatewayId` for command `gateway_time_set`: invalid value: integer "
            "`4294967296`, expected u32");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DeviceTimeSet, ThroughTheRealRouteToTheGateway) {
  // The live runtime's external API on a port of its own choosing; the route sends the time
  // line to the fake gateway that the broadcast setting points at.
  DeviceCommands c;
  fake_gateway::ListeningGateway::Options o;
  o.address = gateway_address(70);
  o.power_port = 0;
  fake_gateway::ListeningGateway gw(o);
  ASSERT_TRUE(gw.ok());
  // Must be set before gateway_send is assigned to the task inputs below, as the runtime works
  // from the settings it is given there.
  c.ops.gateway_send.broadcast_address = o.address;
  ops_runtime::RuntimeTaskInputs in;
  in.gateway_send = c.ops.gateway_send;
  in.store_path = c.ops.store_path;
  in.runtime = c.ops.runtime;
  // Port 0 lets the system choose a free port, so the test cannot collide with a running instance.
  // The real port is learned from the listener.
  in.udp_bind = in.live_ecg_bind = in.api_bind = "127.0.0.1:0";
  in.external_api_bind = "0.0.0.0:0";
  in.live_ecg_enabled = false;
  // The runtime and the command share these listener objects: the address published by the API
  // task is the one the command reads.
  in.internal_listener = c.ops.internal_listener;
  in.external_listener = c.ops.external_listener;
  auto tasks = ops_runtime::spawn_runtime_tasks(std::move(in));
  // Binding happens in the spawned tasks, so the test polls for at most 300 x 10 ms, about 3 s,
  // before it gives up.
  for (int i = 0; i < 300 && !c.ops.external_listener->bound(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(c.ops.external_listener->bound());
  EXPECT_TRUE(c.ops.external_listener->bound()->starts_with("0.0.0.0:"));

  const auto r = c.call(
      "device_time_set",
      R"({"deviceId":7,"request":{"epoch":1700000000,"tz_offset_minutes":60,"confirm":true}})");
  // Stopped ahead of the ASSERT lines below, which leave the test at once when they fail.
  tasks->stop();
  ASSERT_TRUE(r.ok) << r.payload;
  auto v = json::parse(r.payload);
  ASSERT_TRUE(v);
  // The parsed tree is sorted; the text keeps the declared order, checked by its prefix.
  EXPECT_TRUE(r.payload.starts_with(R"({"ok":true,"command":)")) << r.payload;
  // The same 20 keys as in kDeviceResult, counting those that are null.
  EXPECT_EQ(v->as_object().size(), 20u);
  EXPECT_EQ(v->find("device_id")->as_unsigned(), 7u);
  EXPECT_EQ(v->find("epoch")->as_unsigned(), 1700000000u);
  // The offset in quarter hours: 60 minutes / 15 = 4.
  EXPECT_EQ(v->find("tz_offset_15min")->as_unsigned(), 4u);
  // The datagram travels apart from the HTTP answer, so its arrival is waited for before the lines
  // are counted.
  ASSERT_TRUE(gw.wait_for_commands(1, 2s));
  const auto lines = gw.command_datagrams();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].bytes.starts_with("GWCORE1 SEND SINGLE 7 0 ")) << lines[0].bytes;
}

TEST(TimeSetting, ExternalListenerAddress) {
  struct Case {
    const char* bound;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"0.0.0.0:18080", "http://127.0.0.1:18080"},
      {"127.0.0.7:18099", "http://127.0.0.1:18099"},
      {"192.168.7.20:18080", "http://192.168.7.20:18080"},
      {"[::]:18081", "http://[::1]:18081"},
      {"[::1]:18082", "http://[::1]:18082"},
      {"[fe80::1]:9", "http://[fe80::1]:9"},
      {"nonsense", std::nullopt},
  };
  for (const auto& k : cases) {
    LiveOpsState ops;
    ops.external_listener->set_listening(k.bound);
    EXPECT_EQ(external_api_base_url(ops), k.base) << k.bound;
  }
  // A state on which set_listening was never called has no URL either.
  EXPECT_EQ(external_api_base_url(LiveOpsState{}), std::nullopt);
}

}  // namespace
}  // namespace tzor::studio
