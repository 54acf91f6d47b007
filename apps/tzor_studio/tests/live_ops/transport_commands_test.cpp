/*
 * Exercises the set_active_transport command: which devices and gateways survive a switch, which
 * events it emits, and which arguments it refuses. Each test seeds or reads the runtime state
 * behind LiveCommands and compares replies in full, error texts included. A successful call
 * changes the state, adds a timeline line and emits events, while a refused one must leave the
 * timeline and the event list empty.
 */
#include "live_ops/transport_commands.hpp"

#include <gtest/gtest.h>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

using testing::LiveCommands;
using testing::Reply;

constexpr std::int64_t kT0 = 1'700'000'000'000;

TEST(ActiveTransport, SwitchingAlwaysDrains) {
  LiveCommands c;
  {
    // The write handle lives only in this inner scope, so it is released before the command works
    // on the same state.
    auto s = c.ops.runtime->write();
    s->device_entry(1, kT0);
    s->device_entry(2, kT0).transport = ops_runtime::Transport::Mock;
    s->mock_device_ids.insert(2);
    s->gateways[9] = {};
    s->mock_gateway_ids.insert(9);
  }
  // Ethernet is already active, yet the drain still runs. Mock device 2 is removed from devices,
  // while its id stays in mock_device_ids and mock gateway 9 stays in gateways.
  EXPECT_EQ(c.call("set_active_transport", R"({"transport":"ethernet","drainOther":true})"),
            Reply(true, R"("ethernet")"));
  {
    auto s = c.ops.runtime->read();
    EXPECT_EQ(s->devices.size(), 1u);
    EXPECT_EQ(s->mock_device_ids.size(), 1u);
    EXPECT_EQ(s->gateways.count(9), 1u);
    EXPECT_EQ(s->timeline.back().message,
              "active transport ethernet -> ethernet (1 visible / 1 stored)");
  }
  // The expected payload is read from the state after the switch, so the emitted control state has
  // to match what the runtime now holds.
  const std::string control = ops_runtime::to_json(c.ops.runtime->read()->ingress_control);
  EXPECT_EQ(c.events.events(),
            (std::vector<base::EmittedEvent>{{"devices/updated", "null"},
                                             {"gateways/updated", "null"},
                                             {"ingress/control-state", control},
                                             {"score/updated", "null"},
                                             {"transport/active", R"("ethernet")"}}));
  // Device 1 belongs to Ethernet and is drained now. Device 2 went in the first switch and is not
  // brought back, so no device is left.
  EXPECT_EQ(c.call("set_active_transport", R"({"transport":"mock","drainOther":true})"),
            Reply(true, R"("mock")"));
  EXPECT_TRUE(c.ops.runtime->read()->devices.empty());
  EXPECT_EQ(c.ops.runtime->read()->transport, ops_runtime::Transport::Mock);
}

TEST(ActiveTransport, TheWordMayComeAsAOneMemberObject) {
  LiveCommands c;
  // The single key names the variant, and null stands for its empty payload.
  EXPECT_EQ(c.call("set_active_transport", R"({"transport":{"mock":null},"drainOther":true})"),
            Reply(true, R"("mock")"));
  EXPECT_EQ(c.ops.runtime->read()->transport, ops_runtime::Transport::Mock);
}

TEST(ActiveTransport, RefusalsChangeNothing) {
  LiveCommands c;
  // Matching is strict: Ethernet with a capital is unknown, 1 is not taken for true, an object
  // needs exactly one key, and that key's value must be null. A false drainOther is refused even
  // for the transport that is already active.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"transport":"ethernet","drainOther":false})",
       "apply_transport_change requires drain_other=true (caller=set_active_transport); hybrid "
       "transport mode is not supported"},
      {R"({"transport":"Ethernet","drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: unknown variant `Ethernet`, "
       "expected `ethernet` or `mock`"},
      {R"({"transport":"mock","drainOther":1})",
       "invalid args `drainOther` for command `set_active_transport`: invalid type: integer `1`, "
       "expected a boolean"},
      {R"({"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: command "
       "set_active_transport missing required key transport"},
      {R"({"transport":7,"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: invalid type: integer `7`, "
       "expected string or map"},
      {R"({"transport":{},"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: invalid value: map, "
       "expected map with a single key"},
      {R"({"transport":{"mock":null,"ethernet":null},"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: invalid value: map, "
       "expected map with a single key"},
      {R"({"transport":{"hybrid":null},"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: unknown variant `hybrid`, "
       "expected `ethernet` or `mock`"},
      {R"({"transport":{"mock":1},"drainOther":true})",
       "invalid args `transport` for command `set_active_transport`: invalid type: integer `1`, "
       "expected unit"},
  };
  // One harness serves all nine cases, so the two checks after the loop cover every refusal at
  // once.
  for (const auto& [args, text] : cases)
    EXPECT_EQ(c.call("set_active_transport", args), Reply(false, text));
  EXPECT_TRUE(c.events.events().empty());
  EXPECT_TRUE(c.ops.runtime->read()->timeline.empty());
}

}  // namespace
}  // namespace tzor::studio
