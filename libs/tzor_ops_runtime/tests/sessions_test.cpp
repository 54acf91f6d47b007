// The session's changes that write the store: start, stop and events, each stored before the
// live state takes it, and none holding the state's lock while the store makes it wait.
#include "tzor/ops_runtime/sessions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "api_test_support.hpp"
#include "processor/apply.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/ops_runtime/snapshot.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Gives each test its own store file, a runtime state and a clock that moves only when told to, so
// timestamps can be compared exactly.
class Sessions : public ::testing::Test {
 protected:
  // Opens the store once and lets the connection go, so a store that cannot be opened shows up
  // here rather than inside a test.
  Sessions() {
    auto conn = ops_store::open_store(path);
    EXPECT_TRUE(conn.has_value()) << conn.error().message;
  }

  // Renders a query's rows as text, with columns joined by "|" and each row closed by ";", as in
  // "1|lab A|1700000000000|NULL|running;". It uses a connection of its own, so it sees only what
  // has been committed.
  std::string stored(const std::string& sql) {
    auto conn = ops_store::open_store(path);
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    std::string out;
    // step() yields true while there is a row, and false ends the loop.
    while (stmt && *stmt->step()) {
      for (int c = 0; c < stmt->column_count(); ++c) {
        if (c) out += "|";
        switch (stmt->column_type(c)) {
          case ops_store::ColumnType::Null:
            out += "NULL";
            break;
          case ops_store::ColumnType::Integer:
            out += std::to_string(*stmt->column_i64(c));
            break;
          default:
            out += *stmt->column_text(c);
        }
      }
      out += ";";
    }
    return out;
  }

  // Builds a plain operator note. The participant is not asked for by default; a test sets
  // with_participant itself.
  SessionEventInput event(std::string label, std::optional<std::int64_t> device = std::nullopt) {
    SessionEventInput in;
    in.kind = "note";
    in.label = std::move(label);
    in.source = "desk";
    in.device_id = device;
    in.value = json::Value::object({{"n", json::Value(1)}});
    in.timeline_kind = "operator_event";
    // Reads in.label, because label was moved from above.
    in.timeline_message = "note '" + in.label + "' recorded";
    return in;
  }

  base::FakeClock clock{1'700'000'000'000};
  // Puts the fake clock in place for the fixture's lifetime, so it must be declared after the
  // clock it refers to.
  base::ScopedClock scoped{clock};
  api::testing::TempFolder folder;
  // Built from folder and used by runtime, so these three members must stay in this order.
  std::string path = (folder.path() / "tzor_studio_ops.sqlite").string();
  SharedRuntimeState runtime = make_shared_runtime_state({}, path);
};

TEST_F(Sessions, StartAndStopStoreTheRowTheLiveSessionThenTakes) {
  auto started = start_session(runtime, path, "lab A");
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // The live session must equal the returned row in every compared field, including the id the
  // store gave it.
  EXPECT_EQ(runtime->read()->session, *started);
  EXPECT_EQ(started->status, "running");
  EXPECT_EQ(started->started_at_ms, 1'700'000'000'000);
  EXPECT_EQ(stored("SELECT id, name, started_at, ended_at, status FROM sessions"),
            "1|lab A|1700000000000|NULL|running;");
  // Moves the fake time by 5000 ms, which must show up as ended_at 1700000005000 while started_at
  // stays as it was.
  clock.advance(5000);
  auto stopped = stop_session(runtime, path);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(runtime->read()->session, *stopped);
  EXPECT_EQ(stored("SELECT id, name, started_at, ended_at, status FROM sessions"),
            "1|lab A|1700000000000|1700000005000|stopped;");
}

// The operator's session goes on when its row cannot be stored: the refusal is answered, the live
// session changes all the same.
TEST_F(Sessions, ARefusedRowIsAnsweredAndTheLiveSessionStillChanges) {
  {
    auto conn = ops_store::open_store(path);
    // The trigger aborts every insert into sessions, so the store opens normally and the failure
    // comes at the write step, with the trigger's text in the message.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER no_rows BEFORE INSERT ON sessions BEGIN "
                           "SELECT RAISE(ABORT, 'sessions are closed'); END")
                    .has_value());
  }
  const SessionState before = runtime->read()->session;
  auto started = start_session(runtime, path, "lab B");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().step, SessionStoreError::Step::write);
  EXPECT_NE(started.error().message.find("sessions are closed"), std::string::npos);
  EXPECT_EQ(runtime->read()->session.status, "running");
  EXPECT_EQ(runtime->read()->session.name, "lab B");
  EXPECT_NE(runtime->read()->session, before);

  // A directory is passed as the store path. SQLite cannot open it as a database, so this fails at
  // the open step, before any row is tried, and the live session must stop all the same.
  auto nowhere = stop_session(runtime, folder.path().string());
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().step, SessionStoreError::Step::open);
  EXPECT_EQ(runtime->read()->session.status, "stopped");
}

TEST_F(Sessions, EventsAreStoredThenEnteredInTheTimelineByBothCallers) {
  {
    // The inner scope gives the write lock back before the event is recorded, since recording has
    // to change the state itself.
    auto g = runtime->write();
    g->session.id = 4;
    g->ingress_control.participants[7].participant_uid = "uid-7";
  }
  auto first = record_session_event(runtime, path, event("one", 7));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->session_id, 4);
  EXPECT_EQ(runtime->read()->timeline.back().message, "note 'one' recorded");

  // From a coroutine, with the device's participant; the same millisecond and texts as an
  // event already stored but another value takes the next free id of its block.
  asio::io_context io;
  auto in = event("one", 7);
  in.value = json::Value::object({{"n", json::Value(2)}});
  // The only difference in how the participant is treated: the first event has the same device but
  // stores NULL, while this one must store "uid-7".
  in.with_participant = true;
  in.timeline_kind = "external_event";
  in.timeline_message = "note 'one' from desk";
  auto fut = asio::co_spawn(io, record_session_event_async(runtime, path, std::move(in)),
                            asio::use_future);
  // Runs the coroutine to its end on this thread, so the future is ready when get() is called.
  io.run();
  auto second = fut.get();
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->event_id, first->event_id + 1);
  EXPECT_EQ(runtime->read()->timeline.back().kind, "external_event");
  // Ids are selected relative to the first event's, so the expected text holds whatever id the
  // store chose: 0 for the first and 1 for the second.
  EXPECT_EQ(stored("SELECT event_id - " + std::to_string(first->event_id) +
                   ", session_id, label, participant_uid FROM session_event ORDER BY event_id"),
            "0|4|one|NULL;1|4|one|uid-7;");
}

// A packet from device 9 whose time moves 1 ms with each sequence number, so every one is newer
// than the last.
detail::msg::Packet device_packet(std::uint16_t seq) {
  ops_protocol::DevicePacket p;
  p.source = "127.0.0.1:40000";
  p.ts_ms = 1'700'000'000'000 + seq;
  p.device_id = 9;
  p.seq = seq;
  p.gw_id = 1;
  p.protocol_version = 4;
  p.battery = 70;
  return detail::msg::Packet{p, 27};
}

// Another connection holds the store's write lock, so the session's row and the event's row wait
// for it. Meanwhile the state stays free: snapshots are read and a device's datagrams applied.
TEST_F(Sessions, AWriteWaitingForTheStoreHoldsNoLockOfTheState) {
  auto holder = ops_store::open_store(path);
  ASSERT_TRUE(holder.has_value());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write, and keeps it until the
  // ROLLBACK below.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").has_value());

  // Both calls need threads of their own, because they block until the holder lets go.
  auto started =
      std::async(std::launch::async, [this] { return start_session(runtime, path, "C"); });
  auto recorded = std::async(std::launch::async,
                             [this] { return record_session_event(runtime, path, event("e")); });

  detail::Trackers trackers;
  std::uint16_t applied = 0;
  const auto window_end = std::chrono::steady_clock::now() + 300ms;
  // The bound keeps the 16-bit counter from wrapping, so applied still equals the last sequence
  // number when it is compared after the loop.
  while (std::chrono::steady_clock::now() < window_end && applied < 60000) {
    // The name is still "default" because the live session changes only after its row is stored.
    // The read lock ends with this statement, before the write lock is taken below.
    EXPECT_EQ(runtime->read()->snapshot().session.name, "default");
    detail::IngestMessage m = device_packet(++applied);
    auto g = runtime->write();
    (void)detail::apply_message(*g, trackers, m);
  }
  // A zero wait only asks whether the call has finished. Both must still be pending, or the loop
  // would have proved nothing about a waiting write.
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout) << "the row did not wait";
  EXPECT_EQ(recorded.wait_for(0s), std::future_status::timeout) << "the row did not wait";
  EXPECT_EQ(runtime->read()->devices.at(9).last_seq, applied);

  // Frees the store, after which both writes go through and the futures can be collected.
  ASSERT_TRUE(holder->exec("ROLLBACK").has_value());
  auto s = started.get();
  ASSERT_TRUE(s.has_value()) << s.error().message;
  auto e = recorded.get();
  ASSERT_TRUE(e.has_value()) << e.error().message;
  EXPECT_EQ(runtime->read()->session.status, "running");
}

}  // namespace
}  // namespace tzor::ops_runtime
