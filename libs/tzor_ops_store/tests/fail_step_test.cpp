// Each step of a store write failing in turn, as a full disk or a lock held elsewhere would fail
// it: n = 0, 1, 2 ... until the write succeeds. A failure leaves every table as it was and its
// error names the step; the write that no step fails stores its rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_db.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/participants.hpp"

namespace tzor::ops_store::testing {
namespace {

// Fails step `fail_at` (counted from 0) and lets every other through.
class FailAt final : public StepFaults {
 public:
  explicit FailAt(std::size_t fail_at) : fail_at_(fail_at) {}
  std::optional<StoreError> before(std::string_view what) override {
    // The counter rises on each call, so exactly one step fails. With fail_at_ 2, calls 0 and 1
    // pass, call 2 fails and the later ones pass again, including any the write makes while it
    // cleans up.
    if (steps_++ != fail_at_) return std::nullopt;
    // Copied into a string, since the view is only known to be valid during this call.
    failed_ = std::string(what);
    return StoreError{StoreErrc::Database,
                      "injected failure at step " + std::to_string(fail_at_) + ": " + *failed_};
  }
  // Empty when the write ended before reaching step fail_at_, which is how the test learns that it
  // has tried them all.
  const std::optional<std::string>& failed() const { return failed_; }

 private:
  std::size_t fail_at_;
  std::size_t steps_ = 0;
  std::optional<std::string> failed_;
};

// Every row of every table, in a fixed order.
std::string dump(const Connection& conn) {
  std::string out;
  const std::string names =
      query_rows(conn,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name");
  std::size_t start = 0;
  while (start < names.size()) {
    // The last name has no newline after it, so find gives npos and min cuts that to the length.
    // For "a\nbc" the ends are 1 and 4.
    const std::size_t end = std::min(names.find('\n', start), names.size());
    const std::string table = names.substr(start, end - start);
    out += "[" + table + "]\n" + query_rows(conn, "SELECT * FROM \"" + table + "\"") + "\n";
    // After the last name this is one past the length, which ends the loop.
    start = end + 1;
  }
  return out;
}

PacketRow packet(std::uint16_t device, std::uint16_t seq) {
  PacketRow p;
  p.ts_ms = 1'700'000'000'000 + seq;
  p.gw_id = 2;
  p.device_id = device;
  p.seq = seq;
  p.battery = 80;
  p.flags = 0x05;
  return p;
}

// What the processor's writer thread does with a batch: one transaction, the reused statements.
std::expected<void, StoreError> live_batch(const Connection& conn) {
  // An early return below destroys tx without a commit. The test then expects no open transaction
  // and unchanged tables. The writer is declared later, so its statements go before the
  // transaction does.
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto writer = LiveWriter::prepare(conn);
  if (!writer) return std::unexpected(writer.error());
  // Both rounds write device 7, so the batch adds two packets but keeps a single device state row.
  for (std::uint16_t seq : {1, 2}) {
    if (auto w = writer->insert_packet(1, packet(7, seq), 27); !w) return w;
    DeviceStateRow d;
    d.device_id = 7;
    d.last_seq = seq;
    d.battery = 80;
    if (auto w = writer->upsert_device_state(1, d); !w) return w;
  }
  GatewayStateRow g;
  g.gw_id = 2;
  g.packets_rx = 2;
  if (auto w = writer->upsert_gateway_state(1, g); !w) return w;
  LiveEcgFrameRow f;
  f.host_rx_ms = 1'700'000'000'100;
  f.gw_id = 2;
  f.device_id = 7;
  f.sample_rate_hz = 500;
  f.frame_seq = 1;
  f.sample_count = 2;
  f.samples = {5, -5};
  if (auto w = writer->insert_live_ecg_frame(1, f, 40, f.host_rx_ms); !w) return w;
  return tx->commit();
}

// Both rows go in one call, so a failure while writing device 4 must also take back device 3.
std::expected<void, StoreError> participant_rows(const Connection& conn) {
  std::vector<ParticipantRowWrite> rows;
  for (std::uint16_t device : {3, 4}) {
    ParticipantRowPatch p;
    p.device_id = device;
    p.updated_ms = 100;
    p.stage = "active";
    p.wearer_id = "P" + std::to_string(device);
    rows.push_back({p, std::nullopt});
  }
  return persist_participants(conn, rows);
}

std::expected<void, StoreError> marker(const Connection& conn) {
  MarkerEvent m{4242, 1, 10, 10, "all", 2, 7, "stimulus", "desk", "queued"};
  return insert_marker_event(conn, m);
}

std::expected<void, StoreError> session_event(const Connection& conn) {
  SessionEvent e{5000, 1, 5, "note", "desk", 7, "hello", json::Value::object()};
  auto id = insert_session_event_in_free_slot(conn, e, std::string("uid-7"));
  // The chosen id is dropped, because the cases share a signature that reports only success or the
  // error.
  if (!id) return std::unexpected(id.error());
  return {};
}

TEST(StoreFailStep, EachFailureLeavesTheStoreAsItWasAndNamesItsStep) {
  struct Case {
    const char* name;
    std::function<std::expected<void, StoreError>(const Connection&)> write;
    const char* stored;  // a query that finds the write's rows once it succeeded
    // The live batch counts 2 packets and 1 frame, leaving out the state rows. The marker counts 1
    // event and 1 ledger row.
    std::int64_t rows;
  } cases[] = {
      {"live batch through the reused statements", live_batch,
       "SELECT (SELECT COUNT(*) FROM packets) + (SELECT COUNT(*) FROM live_ecg_frames)", 3},
      {"participant rows checked against their revisions", participant_rows,
       "SELECT COUNT(*) FROM participant", 2},
      {"marker and its ledger entry", marker,
       "SELECT (SELECT COUNT(*) FROM marker_event) + (SELECT COUNT(*) FROM marker_ledger)", 2},
      {"session event in a free slot", session_event, "SELECT COUNT(*) FROM session_event", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store. The connection is declared after the directory and so is
    // closed before the directory object goes.
    TempDir dir;
    auto conn = open_store(dir.file());
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    exec(*conn, "INSERT INTO sessions(id,name,status,notes) VALUES(1,'lab','running','')");
    // Taken after the session row is in, so that row belongs to the state each failed write must
    // restore.
    const std::string before = dump(*conn);
    bool succeeded = false;
    std::size_t n = 0;
    // A write with 5 steps fails for n = 0 to 4 and succeeds at n = 5. The break skips ++n, so n
    // ends as the number of steps. The limit of 2000 stops a write that never gets through, and
    // the check after the loop reports it.
    for (; n < 2000 && !succeeded; ++n) {
      auto plan = std::make_shared<FailAt>(n);
      conn->set_step_faults(plan);
      auto r = c.write(*conn);
      // Removed before the checks, which query through the same connection and must not count as
      // steps of the write.
      conn->set_step_faults(nullptr);
      if (!plan->failed()) {
        ASSERT_TRUE(r.has_value()) << "no step failed, yet: " << r.error().message;
        succeeded = true;
        break;
      }
      // An injected failure that the write swallowed would look like success to its caller.
      ASSERT_FALSE(r.has_value()) << "step " << n << " (" << *plan->failed() << ") failed unseen";
      EXPECT_NE(r.error().message.find(*plan->failed()), std::string::npos)
          << r.error().message << " does not name " << *plan->failed();
      EXPECT_FALSE(conn->in_transaction()) << "step " << n;
      // Stops at the first difference, since later rounds start from this store and compare with
      // the same dump.
      ASSERT_EQ(dump(*conn), before) << "step " << n << " (" << *plan->failed() << ")";
    }
    ASSERT_TRUE(succeeded);
    // Without this, a connection that never consulted the plan would succeed at n = 0 and the test
    // would pass having failed nothing.
    EXPECT_GT(n, 3u) << "the write has steps that can fail";
    EXPECT_EQ(query_int(*conn, c.stored), c.rows);
  }
}

}  // namespace
}  // namespace tzor::ops_store::testing
