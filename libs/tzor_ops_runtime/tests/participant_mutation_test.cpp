// What every participant change shares: the revision-checked row write on the pool and the
// gateway a device was last heard through.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api_test_support.hpp"
#include "participants/change.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using testing::ServerFixture;
namespace asio = boost::asio;

// Runs the coroutine to its end on a private io_context, so tests can call it like a plain
// function. The text apply_test is the caller name that must turn up in the error messages.
std::expected<void, ParticipantError> persist(const AppState& state,
                                              std::vector<ops_store::ParticipantRowWrite> rows) {
  asio::io_context io;
  auto fut = asio::co_spawn(
      io, participants::persist_participant_table(std::move(rows), state, "apply_test"),
      asio::use_future);
  io.run();
  return fut.get();
}

// The expected argument is the updated_ms the stored row must still have, and nullopt is used for
// a row that does not exist yet. With 100 stored, expecting 99 is a conflict, while expecting 100
// passes and moves the row on to the new updated_ms.
ops_store::ParticipantRowWrite patch(std::uint16_t device, std::int64_t updated_ms,
                                     std::optional<std::int64_t> expected, std::string stage) {
  ops_store::ParticipantRowPatch p;
  p.device_id = device;
  p.updated_ms = updated_ms;
  p.stage = std::move(stage);
  return {p, expected};
}

// Opens its own connection and reads the store file, so the checks see what was really saved.
// EXPECT is used because ASSERT cannot appear in a function that returns a value.
std::vector<ops_store::ParticipantRow> stored(const ServerFixture& s) {
  auto conn = ops_store::open_store(s.store_path().string());
  EXPECT_TRUE(conn.has_value());
  auto rows = ops_store::load_participants(*conn);
  EXPECT_TRUE(rows.has_value());
  return rows ? *rows : std::vector<ops_store::ParticipantRow>{};
}

TEST(PersistParticipantTable, WritesEveryRowOrNoneAndNamesTheCaller) {
  ServerFixture s;
  ASSERT_TRUE(persist(s.state, {patch(3, 100, std::nullopt, "preparation")}).has_value());
  auto rows = stored(s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].updated_ms, 100);

  // Device 4 is new and fine, device 3 is stale: neither is written.
  auto conflict =
      persist(s.state, {patch(4, 200, std::nullopt, "preparation"), patch(3, 200, 99, "main")});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message,
            "apply_test participant persistence failed: participant 3 revision conflict: "
            "expected Some(99), found Some(100)");
  EXPECT_EQ(conflict.error().code, ParticipantErrc::failed);
  EXPECT_EQ(conflict.error().reason, "internal_error_persist_participants");
  rows = stored(s);
  // Device 4 came first in the list, so a write that kept rows as it went along would leave two
  // here.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stage, "preparation");

  // Expecting 100 still works because the refused call did not change the revision.
  ASSERT_TRUE(persist(s.state, {patch(3, 201, 100, "main")}).has_value());
  EXPECT_EQ(stored(s).at(0).stage, "main");
}

TEST(PersistParticipantTable, AStoreThatCannotOpenIsAPersistenceFailure) {
  ServerFixture s;
  AppState broken = s.state;
  // The path now names a folder, which cannot be opened as a store file. Only the copy of the
  // state is changed.
  broken.store_path = s.folder();
  auto r = persist(broken, {patch(1, 1, std::nullopt, "")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ParticipantErrc::failed);
  EXPECT_EQ(r.error().reason, "internal_error_persist_participants");
  EXPECT_TRUE(r.error().message.starts_with("apply_test participant persistence failed: "))
      << r.error().message;
}

TEST(ResolveDeviceGatewayAddr, GivesTheIpv4AddressOfTheLastGateway) {
  struct Case {
    const char* source;
    std::optional<std::string> want;
  };
  // The port is optional but must lie between 0 and 65535 when a colon is present. Surrounding
  // blanks are trimmed, the no-break space included. Host names, incomplete addresses and every
  // IPv6 form, even one that maps an IPv4 address, give none.
  const Case cases[] = {
      {"192.168.1.20:14550", "192.168.1.20"},
      {" \t10.0.0.5\u00a0 ", "10.0.0.5"},
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1:0", "127.0.0.1"},
      {"127.0.0.1:65535", "127.0.0.1"},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"[::1]:14550", std::nullopt},
      {"::1", std::nullopt},
      {"::ffff:127.0.0.1", std::nullopt},
      {"127.0.0", std::nullopt},
      {"gateway.local:14550", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  RuntimeState state({}, "");
  // The lookup goes from device 7 to its last gateway, 2, and from there to that gateway's source
  // address.
  state.device_entry(7, 0).gw_last = 2;
  for (const auto& c : cases) {
    // A fresh gateway for each case, so nothing carries over from the one before.
    state.gateways[2] = GatewayState::make(2, 0);
    state.gateways[2].last_source_addr = c.source;
    EXPECT_EQ(resolve_device_gateway_addr(state, 7), c.want) << "'" << c.source << "'";
  }
}

TEST(ResolveDeviceGatewayAddr, UnknownDeviceOrGatewayGivesNone) {
  RuntimeState state({}, "");
  state.gateways[1] = GatewayState::make(1, 0);
  state.gateways[1].last_source_addr = "127.0.0.1:1";
  EXPECT_EQ(resolve_device_gateway_addr(state, 9), std::nullopt);
  // The device is known now, but gateway 4 is not. The result stays empty although gateway 1 has a
  // usable address, so there is no fallback to another gateway.
  state.device_entry(9, 0).gw_last = 4;
  EXPECT_EQ(resolve_device_gateway_addr(state, 9), std::nullopt);
  state.devices[9].gw_last = 1;
  EXPECT_EQ(resolve_device_gateway_addr(state, 9), "127.0.0.1");
}

}  // namespace
}  // namespace tzor::ops_runtime::api
