/*
 * Feeds ingest messages through the processor loop against a temporary SQLite store and compares
 * what comes out with exact expectations. A fixture queues messages on a channel, closes the
 * sender so the loop can end, and then reads the results from four places: the shared runtime
 * state, the database rows, the broadcast reasons and the recorded events. Runs within one test
 * share that state, store and event sink, while a new loop starts with its own stream tracking. A
 * derived fixture adds processor statistics to check batched transactions, and a few plain tests
 * compare the live ECG JSON text directly without a loop.
 */
#include "tzor/ops_runtime/processor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tzor/base/clock.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/sqlite.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {
namespace {

namespace fs = std::filesystem;
namespace msg = ops_protocol::ingest;
using base::EmittedEvent;
using base::log::Level;

// Base time in milliseconds. The fake clock is frozen here and message timestamps are written as
// offsets from it, so ages, gaps and serialized times in the expectations are exact.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Builds a summary that raises no quality anomaly and, with the default flags, leaves the device
// in online_acquiring. The parameters are what the tests vary: duplicate detection depends on
// device, sequence, time and gateway, and status depends on flags.
msg::Packet packet(std::uint16_t device, std::uint16_t seq, std::int64_t ts, std::uint8_t gw = 1,
                   std::uint8_t flags = 0x0d) {
  ops_protocol::DevicePacket p;
  p.source = "127.0.0.1:40000";
  p.ts_ms = ts;
  p.device_id = device;
  p.seq = seq;
  p.gw_id = gw;
  p.protocol_version = 4;
  p.hr_bpm = 70;
  p.rr_ms = 850;
  p.score = 80;
  p.quality = 90;
  p.motion = 5;
  p.motion_activity = 5;
  p.flags = flags;
  p.battery = 77;
  return msg::Packet{p, 27};
}

// Builds one ECG frame with constant samples. For a stream without gaps the caller must raise seq
// by 1 and first by n, for example (1, 0), (2, 16), (3, 32) with the default 16 samples.
msg::LiveEcg ecg(std::uint32_t seq, std::uint32_t first, std::int64_t ts, std::uint8_t n = 16,
                 std::uint8_t gw = 3) {
  ops_protocol::LiveEcgFrame f;
  f.source = "127.0.0.1:40001";
  f.host_rx_ms = ts;
  f.gw_id = gw;
  f.rssi = -60;
  f.gateway_rx_ms = 1234;
  f.device_id = 9;
  f.stream_id = 0;
  f.sample_rate_hz = 500;
  f.frame_seq = seq;
  f.first_sample_index = first;
  // At 500 Hz a sample lasts 2 ms, so sample index 16 gives tick 32.
  f.tick_ms = first * 2;
  f.version = 1;
  f.sample_count = n;
  f.samples.assign(n, 5);
  return msg::LiveEcg{f, 20u + 2u * n};
}

// Holds everything a run reads or writes. The event sink and the status broadcast live as long as
// the fixture object, while SetUp replaces the directory, the runtime state and the receiver.
class ProcessorTest : public ::testing::Test {
 protected:
  // Table-driven tests also call this by hand after TearDown to give each case an empty store and
  // state. Subscribing here, before any run, lets the receiver see the reasons from the first
  // message on.
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes running at the same time out of each other's
    // databases.
    dir_ = fs::temp_directory_path() / ("tzor_processor_test_" + std::to_string(rd()));
    fs::create_directories(dir_);
    db_ = (dir_ / "ops.sqlite").string();
    runtime_ = make_shared_runtime_state(RuntimeConfig{}, db_);
    reasons_.emplace(status_.subscribe());
  }
  void TearDown() override {
    // The error_code overload reports a failed removal instead of throwing, so cleanup cannot fail
    // a test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Queues the whole list first and then runs the loop on the calling thread. Nothing reads while
  // the list is being sent, so it must fit in the channel; longer runs feed it from a second
  // thread. Calling this twice keeps state, rows and events from the first call but starts a new
  // loop.
  std::expected<void, ops_store::StoreError> run(std::vector<IngestMessage> messages) {
    auto ch = make_ingest_channel();
    for (auto& m : messages) ch.sender.send(std::move(m));
    // Closing the sender is what lets the loop finish once the queue is drained. Without it
    // run_processor would keep waiting for more messages.
    ch.sender.reset();
    return run_processor(
        ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, nullptr});
  }

  // Drains the receiver, so a second call returns only what was broadcast since the first. It
  // needs a live receiver and cannot be used after reasons_ has been reset.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    // The limit guarantees an end even if the receiver kept returning values; it is well above the
    // 1024 entries the broadcast is created with.
    for (int i = 0; i < 5000; ++i) {
      auto r = reasons_->try_recv();
      if (!r) break;
      out.push_back(*r);
    }
    return out;
  }

  // Names accumulate over the runs of a test, because the sink is never cleared between them.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) out.push_back(e.name);
    return out;
  }

  // Reads through a new connection, so it sees committed rows and nothing that is still inside a
  // transaction of the processor. The query must return a row whose first column is an integer, as
  // a COUNT(*) does.
  std::int64_t scalar(const std::string& sql) {
    auto conn = ops_store::Connection::open(db_);
    EXPECT_TRUE(conn.has_value());
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return *st->column_i64(0);
  }

  // Goes through open_store rather than a plain open because the triggers need their tables to
  // exist before the processor has run for the first time.
  void exec(const std::string& sql) {
    auto conn = ops_store::open_store(db_);
    ASSERT_TRUE(conn.has_value());
    auto r = conn->exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  // Copies the state while the read guard is held and releases the guard on return, so a test can
  // inspect the copy without holding the lock.
  RuntimeState state() {
    auto g = runtime_->read();
    return *g;
  }

  std::vector<TimelineEntry> entries(std::string_view kind) {
    std::vector<TimelineEntry> out;
    for (const auto& e : state().timeline)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  // Flattens the timeline to "level/kind: message" in timeline order, so one comparison checks
  // severity, kind, text and sequence together.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : state().timeline) out.push_back(e.level + "/" + e.kind + ": " + e.message);
    return out;
  }

  // Must be declared before scoped_, which refers to it: members are destroyed in reverse order,
  // so the scoped override goes away before the clock does.
  base::FakeClock clock_{kT0};
  base::ScopedClock scoped_{clock_};
  fs::path dir_;
  std::string db_;
  SharedRuntimeState runtime_;
  std::shared_ptr<base::RecordingEventSink> sink_ = std::make_shared<base::RecordingEventSink>();
  api::TextBroadcast status_{1024};
  // Optional so that SetUp can replace the subscription and a test can drop it to run without a
  // subscriber.
  std::optional<base::BroadcastReceiver<std::string>> reasons_;
};

// One packet from an unknown device must create both the device and the gateway, write one
// timeline entry and one reason, and emit its four events in this exact order.
TEST_F(ProcessorTest, FirstPacketCreatesDeviceGatewayRowsAndNotifiesInOrder) {
  ASSERT_TRUE(run({packet(7, 1, kT0)}));
  const RuntimeState s = state();
  const DeviceState& d = s.devices.at(7);
  EXPECT_EQ(d.status, "online_acquiring");
  EXPECT_EQ(d.quality_fail_count, 0u);
  EXPECT_EQ(d.hr_source, "CH4");
  EXPECT_EQ(d.last_seq_raw, 1);
  EXPECT_EQ(s.gateways.at(1).packets_rx, 1u);
  EXPECT_EQ(s.gateways.at(1).last_source_addr, "127.0.0.1:40000");
  EXPECT_EQ(messages(), (std::vector<std::string>{"info/state: device 7 online"}));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"packet"}));
  EXPECT_EQ(sink_->events(), (std::vector<EmittedEvent>{{"packets/ingested", "null"},
                                                        {"devices/updated", "null"},
                                                        {"gateways/updated", "null"},
                                                        {"score/updated", "null"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_state WHERE device_id=7"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM gateway_state WHERE gw_id=1"), 1);
}

TEST_F(ProcessorTest, NoStatusSubscriberChangesNothingElse) {
  // Dropping the only receiver leaves broadcasts without a listener. The run must still succeed
  // and emit the same events: four for the packet and one alert for the parse error.
  reasons_.reset();
  ASSERT_TRUE(run({packet(7, 1, kT0), msg::ParseError{"127.0.0.1:1", 2}}));
  EXPECT_EQ(state().devices.size(), 1u);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"packets/ingested", "devices/updated", "gateways/updated",
                                      "score/updated", "alerts/raised"}));
}

TEST_F(ProcessorTest, DuplicatesAreCountedRefreshedButNotInserted) {
  auto dup = packet(7, 1, kT0 + 500);
  // A different payload value does not make the packet new: with the same device and sequence it
  // still counts as a duplicate.
  dup.packet.rr_ms = 999;
  auto cross = packet(7, 1, kT0 + 900, 2);
  ASSERT_TRUE(run({packet(7, 1, kT0), dup, cross}));
  const RuntimeState s = state();
  const DeviceState& d = s.devices.at(7);
  // A duplicate is not stored, yet it still proves the device is alive: last_seen_ms and gw_last
  // follow the latest copy, and the drop is counted on the gateway that delivered that copy.
  EXPECT_EQ(d.duplicate_count, 2u);
  EXPECT_EQ(d.last_seen_ms, kT0 + 900);
  EXPECT_EQ(d.gw_last, 2);
  EXPECT_EQ(s.gateways.at(1).dropped_dup, 1u);
  EXPECT_EQ(s.gateways.at(2).dropped_dup, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "info/state: device 7 online",
                            "warn/dup: device 7 duplicate dropped reason=same_gw_same_seq",
                            "warn/dup: device 7 duplicate dropped reason=cross_gw_same_seq",
                        }));
  // Duplicates notify too, so three packets give three reasons and three score events although
  // only one row exists.
  EXPECT_EQ(reasons().size(), 3u);
  EXPECT_EQ(sink_->payloads("score/updated").size(), 3u);
}

// Sequence numbers are compared modulo 65536. From 65535 to 0 the distance is 1, so 0 is the next
// number; from 100 to 40000 it is 39900, more than half of 65536, so 40000 counts as earlier. An
// earlier number is dropped as a duplicate until more than 10000 ms have passed, after which it is
// taken as a restart and opens a new epoch.
TEST_F(ProcessorTest, SequenceRollbackRestartAndWrap) {
  struct Case {
    const char* name;
    std::uint16_t first, second;
    std::int64_t gap_ms;
    bool earlier;  // counted as a rollback
    bool duplicate;
    std::uint32_t epoch;
    // Expected last timeline entry, or null when the second packet must add none.
    const char* entry;
  };
  const Case cases[] = {
      {"rollback within gap", 9, 5, 2000, true, true, 0,
       "warn/dup: device 7 duplicate dropped reason=seq_rollback"},
      {"exactly the gap", 9, 5, 10000, true, true, 0,
       "warn/dup: device 7 duplicate dropped reason=seq_rollback"},
      {"past the gap", 9, 5, 10001, true, false, 1,
       "warn/state: device 7 seq restart inferred (epoch 1)"},
      {"the wrap is the next number", 65535, 0, 1000, false, false, 0, nullptr},
      {"more than half the numbers ahead is earlier", 100, 40000, 1000, true, true, 0,
       "warn/dup: device 7 duplicate dropped reason=seq_rollback"},
      {"in order", 9, 10, 1000, false, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the case from an empty store and state. Otherwise device 7 would carry its last
    // sequence, epoch and counters over from the case before.
    TearDown();
    SetUp();
    ASSERT_TRUE(run({packet(7, c.first, kT0), packet(7, c.second, kT0 + c.gap_ms)}));
    const DeviceState d = state().devices.at(7);
    EXPECT_EQ(d.seq_rollbacks, c.earlier ? 1u : 0u);
    EXPECT_EQ(d.epoch, c.epoch);
    EXPECT_EQ(d.duplicate_count, c.duplicate ? 1u : 0u);
    // A dropped packet must not move the reference number: after 9 then 5 within the gap it stays
    // 9, and after a restart it becomes 5.
    EXPECT_EQ(d.last_seq_raw, c.duplicate ? c.first : c.second);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), c.duplicate ? 1 : 2);
    // The first packet leaves the "online" entry in either case, so a case without an expected
    // entry must end with exactly one message.
    const auto m = messages();
    if (c.entry)
      EXPECT_EQ(m.back(), c.entry);
    else
      EXPECT_EQ(m.size(), 1u);
  }
}

// Regression: after its number wrapped past 65535, every summary of a device that kept sending
// was dropped as a rollback, since the duplicates kept it from ever looking silent.
TEST_F(ProcessorTest, ADeviceKeepsBeingStoredPastItsSequenceWrapAndRestartsAfterASilence) {
  constexpr int kSummaries = 70'000;  // four a second for almost five hours: past the wrap
  constexpr std::int64_t kPeriod = 250;
  const std::int64_t last = kT0 + (kSummaries - 1) * kPeriod;
  // The cast wraps: 69999 modulo 65536 is 4463, the number the relayed copies repeat.
  const auto last_seq = static_cast<std::uint16_t>(kSummaries - 1);
  std::vector<IngestMessage> ms;
  for (int k = 0; k < kSummaries; ++k)
    ms.push_back(packet(7, static_cast<std::uint16_t>(k), kT0 + k * kPeriod));
  // Then the device restarts and begins again at 1, while a relay still hands on copies of its
  // last packet for 15 s: the device is heard all along, but nothing of it counted for 15 s.
  for (int k = 1; k <= 15; ++k) ms.push_back(packet(7, last_seq, last + k * 1000, 2));
  // From 4463 to 1 the distance modulo 65536 is 61074, so this number counts as earlier. It is
  // accepted as a restart because 15000 ms have passed since the last packet that counted,
  // although the relayed copies kept refreshing the device until this very moment.
  ms.push_back(packet(7, 1, last + 15'000));
  auto ch = make_ingest_channel();  // more than the channel holds: fed beside the loop
  std::thread feeder([&] {
    for (auto& m : ms) ch.sender.send(std::move(m));
    ch.sender.reset();
  });
  const auto ran =
      run_processor(ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, nullptr});
  // Joined before any ASSERT, because an early return would destroy a joinable thread and
  // terminate the process.
  feeder.join();
  ASSERT_TRUE(ran);
  // The 70000 summaries plus the one after the restart. The 15 relayed copies carry gateway 2, so
  // the next query shows that none of them was stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), kSummaries + 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets WHERE gw_id = 2"), 0);
  const DeviceState d = state().devices.at(7);
  EXPECT_EQ(d.duplicate_count, 15u);
  EXPECT_EQ(d.seq_rollbacks, 1u);
  EXPECT_EQ(d.epoch, 1u);
  EXPECT_EQ(d.last_seq_raw, 1);
  EXPECT_EQ(d.last_restart_ms, last + 15'000);
  EXPECT_EQ(messages().back(), "warn/state: device 7 seq restart inferred (epoch 1)");
}

// Pins the order of two separate status decisions made for a single duplicate message.
TEST_F(ProcessorTest, DuplicateWithNewFinalizingBitGivesTwoStatusEntries) {
  // The duplicate sets status from its own flags; the sweep then uses the stored flags.
  ASSERT_TRUE(run({packet(7, 1, kT0, 1, 0x0d), packet(7, 1, kT0 + 100, 1, 0x0d | 0x20)}));
  // The duplicate carries 0x2d, whose extra 0x20 bit gives online_finalizing. The stored flags are
  // still 0x0d because a duplicate does not replace them, so the sweep moves the status back and
  // logs that change as a warning.
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "info/state: device 7 online",
                            "warn/dup: device 7 duplicate dropped reason=same_gw_same_seq",
                            "info/state: device 7 status online_acquiring -> online_finalizing",
                            "warn/state: device 7 status online_finalizing -> online_acquiring",
                        }));
}

TEST_F(ProcessorTest, QualityEntriesAtOneHundredAndTwoHundred) {
  std::vector<IngestMessage> ms;
  for (int i = 0; i < 250; ++i) {
    // Distinct rising sequence numbers keep the packets from being dropped as duplicates, so each
    // one reaches the quality check.
    auto p = packet(7, static_cast<std::uint16_t>(i + 1), kT0 + i * 10);
    p.packet.battery = 150;
    ms.push_back(p);
  }
  ASSERT_TRUE(run(std::move(ms)));
  std::vector<std::string> got;
  for (const auto& e : entries("quality")) got.push_back(e.level + ": " + e.message);
  // Timeline entries are thinned to the first anomaly and the multiples of one hundred, while the
  // counter itself goes on to 250. Logging each bad packet would flood the timeline.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "warn: device 7 quality anomalies=battery_out_of_range count=1",
                     "warn: device 7 quality anomalies=battery_out_of_range count=100",
                     "warn: device 7 quality anomalies=battery_out_of_range count=200",
                 }));
  EXPECT_EQ(state().devices.at(7).quality_fail_count, 250u);
}

TEST_F(ProcessorTest, HeldHeartRateAgesUntilValidAgain) {
  // Builds a summary without a heart rate value and with flags 0x11, which makes the processor age
  // the previous reading instead of taking a new one.
  auto held = [](std::uint16_t seq, std::int64_t ts) {
    auto p = packet(7, seq, ts, 1, 0x10 | 0x01);
    p.packet.hr_bpm.reset();
    return p;
  };
  ASSERT_TRUE(run({packet(7, 1, kT0), held(2, kT0 + 400), held(3, kT0 + 800)}));
  // Age runs from the last valid reading at kT0, not from the previous held packet, so the third
  // packet gives 800 and not 400.
  EXPECT_EQ(state().devices.at(7).hr_age_ms, 800u);
  EXPECT_FALSE(state().devices.at(7).hr_bpm.has_value());
  // A second run on the same runtime state: the new loop goes on from the held device, and one
  // valid reading sets the age back to zero.
  ASSERT_TRUE(run({packet(7, 4, kT0 + 1200)}));
  EXPECT_EQ(state().devices.at(7).hr_age_ms, 0u);
}

// The offline limit follows the period a device reports. With 60000 ms, an age of 170000 ms is
// still online and 180001 ms is offline. The fake clock stays at kT0 throughout, so the sweep must
// take its time from the messages, here those of device 2.
TEST_F(ProcessorTest, StaleSweepHonoursTheSummaryPeriod) {
  ops_protocol::ProtocolStatusFrame ps;
  ps.ts_ms = kT0;
  ps.device_id = 1;
  ps.current_summary_period_ms = 60000;
  ASSERT_TRUE(run({packet(1, 1, kT0), msg::ProtocolStatus{ps}, packet(2, 1, kT0 + 170000),
                   packet(2, 2, kT0 + 180001)}));
  const RuntimeState s = state();
  EXPECT_EQ(s.devices.at(1).status, "offline");
  EXPECT_TRUE(s.devices.at(1).stale);
  const auto st = entries("state");
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back().level, "warn");
  EXPECT_EQ(st.back().message, "device 1 status online_acquiring -> offline");
  // Device 1 was only 170 s old at the third packet: no sweep entry then.
  EXPECT_EQ(std::count_if(
                st.begin(), st.end(),
                [](const auto& e) { return e.message.find("-> offline") != std::string::npos; }),
            1);
}

TEST_F(ProcessorTest, MarkerAcknowledgementCompletesStoredMarker) {
  {
    // The inner scope closes this connection before the processor opens its own on the same file.
    auto conn = ops_store::open_store(db_);
    ASSERT_TRUE(conn);
    ops_store::MarkerEvent m;
    m.marker_id = 42;
    m.session_id = 1;
    m.created_ms = kT0;
    m.issued_ms = kT0;
    m.target_mode = "all";
    // With a single target, one acknowledgement is enough to complete the marker.
    m.target_count = 1;
    m.marker_code = 3;
    m.label = "stim";
    m.sent_by = "test";
    m.status = "pending";
    ASSERT_TRUE(ops_store::insert_marker_event(*conn, m));
  }
  auto acked = packet(7, 2, kT0 + 100);
  acked.packet.marker_ack_id = 42;
  acked.packet.marker_ack_status = 1;
  // Two incomplete acknowledgements follow: one with marker id 0 and one with an id but no status.
  // Neither may produce a delivery row or a timeline entry, though both packets are otherwise
  // ordinary.
  auto zero_id = packet(7, 3, kT0 + 200);
  zero_id.packet.marker_ack_id = 0;
  zero_id.packet.marker_ack_status = 1;
  auto no_status = packet(7, 4, kT0 + 300);
  no_status.packet.marker_ack_id = 43;
  ASSERT_TRUE(run({packet(7, 1, kT0), acked, zero_id, no_status}));
  EXPECT_EQ(entries("marker_ack").size(), 1u);
  EXPECT_EQ(entries("marker_ack").at(0).message, "marker 42 ack from device 7 status=1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM marker_delivery"), 1);
  // The acknowledgement time is the timestamp of the packet that carried it, not the time of the
  // clock, which still reads kT0.
  EXPECT_EQ(scalar("SELECT ack_ms FROM marker_delivery WHERE marker_id=42"), kT0 + 100);
  // SQLite evaluates the comparison to 1 or 0, which lets the integer-only helper check a text
  // column.
  EXPECT_EQ(scalar("SELECT status='complete' FROM marker_event WHERE marker_id=42"), 1);
}

// A failed insert costs only its own row. State counters, other tables and events for the same
// message must come out as if the write had worked.
TEST_F(ProcessorTest, FailedWritesAreLoggedAndTheRestGoesOn) {
  exec(
      "CREATE TRIGGER fail_packets BEFORE INSERT ON packets BEGIN SELECT RAISE(FAIL, 'boom'); END;"
      "CREATE TRIGGER fail_gaps BEFORE INSERT ON live_ecg_gaps BEGIN SELECT RAISE(FAIL, 'gap "
      "boom'); END;");
  base::log::CaptureSink logs(Level::Warn);
  // The jump from frame 1 to frame 3 is what causes the single attempt to write a gap row. Both
  // frames are still stored, and the gateway's gap counter rises to 1 although the row is refused.
  ASSERT_TRUE(run({packet(7, 1, kT0), ecg(1, 0, kT0), ecg(3, 32, kT0 + 10)}));
  EXPECT_EQ(logs.count(Level::Warn, "insert_packet failed: boom"), 1u);
  // A gap row that cannot be written leaves a trace instead of silently skewing gap statistics.
  EXPECT_EQ(logs.count(Level::Warn, "insert_live_ecg_gap failed: gap boom"), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_state"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM live_ecg_frames"), 2);
  EXPECT_EQ(sink_->payloads("score/updated").size(), 1u);
  EXPECT_EQ(state().gateways.at(3).ecg_sequence_gap_total, 1u);
}

TEST_F(ProcessorTest, StoreThatCannotOpenEndsBeforeReadingAnything) {
  // The parent directory does not exist and SQLite does not create directories, so opening must
  // fail.
  db_ = (dir_ / "missing" / "ops.sqlite").string();
  auto ch = make_ingest_channel();
  // If the loop read this packet, device 7 would show up in the state. The sender stays open, so
  // the call can return only by giving up on the store, not by reaching the end of the input.
  ch.sender.send(packet(7, 1, kT0));
  auto r =
      run_processor(ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, nullptr});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_TRUE(state().devices.empty());
  EXPECT_TRUE(sink_->events().empty());
}

// Gateway status frames update the gateway and emit one event, but they broadcast no reason, write
// no timeline entry and do not count as received packets.
TEST_F(ProcessorTest, GatewayStatusHeartbeatPathAndNoChangeReason) {
  ops_protocol::GatewayStatusFrame g;
  g.gw_id = 4;
  g.ts_ms = kT0;
  g.relay_rx_total = 10;
  g.relay_last_forward_path = 2;
  auto g2 = g;
  g2.ts_ms = kT0 + 5000;
  g2.relay_last_forward_path = 7;
  g2.gateway_battery_pct = 55;
  ASSERT_TRUE(run({msg::GatewayStatus{g}}));
  // A heartbeat is the time between two status frames, so the first one has nothing to measure
  // from and reports 0. The second, sent 5000 ms later in a new run, is measured against the
  // stored gateway state.
  EXPECT_EQ(state().gateways.at(4).heartbeat_ms, 0u);
  EXPECT_EQ(state().gateways.at(4).relay_last_forward_path, "relay_espnow");
  ASSERT_TRUE(run({msg::GatewayStatus{g2}}));
  const GatewayState gw = state().gateways.at(4);
  EXPECT_EQ(gw.heartbeat_ms, 5000u);
  // Path code 2 is shown as relay_espnow, while 7 ends up as direct.
  EXPECT_EQ(gw.relay_last_forward_path, "direct");
  EXPECT_EQ(gw.gateway_battery_pct, 55);
  EXPECT_EQ(gw.packets_rx, 0u);
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"gateways/updated", "gateways/updated"}));
  EXPECT_EQ(scalar("SELECT relay_rx_total FROM gateway_state WHERE gw_id=4"), 10);
  EXPECT_TRUE(state().timeline.empty());
}

TEST_F(ProcessorTest, CommandStatusesAreCappedAndCarryTimeTrust) {
  std::vector<IngestMessage> ms;
  // One more than the list may hold, numbered so that the check can tell which entry was dropped.
  for (int i = 0; i < 129; ++i) {
    json::Value v = json::Value::object();
    v["kind"] = "gateway_core_command_status";
    v["n"] = i;
    ms.push_back(msg::GatewayCommandStatus{v});
  }
  ms.push_back(msg::GatewayConfigStatus{json::Value::object({{"kind", "gateway_config_ack"}})});
  ASSERT_TRUE(run(std::move(ms)));
  const RuntimeState s = state();
  // The cap removes the oldest entry: n=0 is gone and n=1 is now in front. The config status goes
  // to a list of its own and does not push a command status out.
  ASSERT_EQ(s.gateway_command_statuses.size(), 128u);
  EXPECT_EQ(json::to_string(s.gateway_command_statuses.front()),
            R"({"kind":"gateway_core_command_status","n":1})");
  EXPECT_EQ(s.gateway_config_statuses.size(), 1u);
  const auto r = reasons();
  EXPECT_EQ(r.front(), "gateway_command_status");
  EXPECT_EQ(r.back(), "gateway_config_status");
  // Dropping old entries does not suppress notifications: 129 command statuses and one config
  // status give 130 alerts.
  EXPECT_EQ(sink_->payloads("alerts/raised"), std::vector<std::string>(130, "null"));
}

TEST_F(ProcessorTest, ParseErrorsCountOnGatewayZero) {
  // A parse error carries no timestamp, so its arrival is taken from the clock. Moving the clock
  // by 77 ms makes that visible in last_seen_ms.
  clock_.set(kT0 + 77);
  ASSERT_TRUE(run({msg::ParseError{"127.0.0.1:5000", 3}, msg::ParseError{"127.0.0.1:5000", 0}}));
  const GatewayState g = state().gateways.at(0);
  EXPECT_EQ(g.parse_err, 2u);
  EXPECT_EQ(g.last_seen_ms, kT0 + 77);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"warn/parse: invalid packet from 127.0.0.1:5000 len=3",
                                      "warn/parse: invalid packet from 127.0.0.1:5000 len=0"}));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"parse_error", "parse_error"}));
  // This alert carries a JSON string, hence the inner quotes, whereas the command status alerts
  // carry null.
  EXPECT_EQ(sink_->payloads("alerts/raised"),
            (std::vector<std::string>{"\"parse_error\"", "\"parse_error\""}));
}

TEST_F(ProcessorTest, LiveEcgGapsLateFramesAndReorders) {
  // One frame to send, followed by the three values its emitted JSON must report.
  struct Step {
    std::uint32_t seq, first;
    std::uint32_t sequence_gap, sample_gap;
    bool reordered;
  };
  // Gaps are measured against the newest frame in order. Frame 5 after 3 skips one frame and 64 -
  // (32 + 16) = 16 samples. Late frame 4 does not move the reference, so frame 6 at sample 80 fits
  // right behind frame 5, which ended there. Frame 7 should start at 96, so 90 overlaps and counts
  // as reordered.
  const Step steps[] = {
      {1, 0, 0, 0, false},  {2, 16, 0, 0, false},
      {3, 32, 0, 0, false}, {5, 64, 1, 16, false},  // a frame missing
      {4, 48, 0, 0, true},                          // late
      {6, 80, 0, 0, false},                         // compared with frame 5, not 4
      {6, 80, 0, 0, true},                          // the same frame again
      {7, 90, 0, 0, true},                          // in order but overlapping
  };
  std::vector<IngestMessage> ms;
  for (std::size_t i = 0; i < std::size(steps); ++i)
    ms.push_back(ecg(steps[i].seq, steps[i].first, kT0 + static_cast<std::int64_t>(i)));
  ASSERT_TRUE(run(std::move(ms)));
  const auto frames = sink_->payloads("live_ecg/frame");
  ASSERT_EQ(frames.size(), std::size(steps));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    auto v = json::parse(frames[i]);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("sequence_gap")->as_unsigned(), steps[i].sequence_gap);
    EXPECT_EQ(v->find("sample_gap")->as_unsigned(), steps[i].sample_gap);
    EXPECT_EQ(v->find("reordered")->as_bool(), steps[i].reordered);
  }
  const GatewayState g = state().gateways.at(3);
  EXPECT_EQ(g.ecg_rx_total, 8u);
  EXPECT_EQ(g.ecg_sequence_gap_total, 1u);
  EXPECT_EQ(g.ecg_sample_gap_total, 16u);
  EXPECT_EQ(g.ecg_late_or_reordered_total, 3u);
  // Late and repeated frames are stored like the others. The gap table gets one row for the
  // missing frame and three for the reordered ones.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM live_ecg_frames"), 8);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM live_ecg_gaps"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM live_ecg_gaps WHERE reordered=1"), 3);
  EXPECT_EQ(scalar("SELECT gap_samples FROM live_ecg_gaps WHERE next_frame_seq=5"), 16);
  // The frames name device 9, yet ECG traffic alone must not create a device entry.
  EXPECT_TRUE(state().devices.empty());
}

// Each frame is announced, but the gateway update is throttled: it goes out for the first frame,
// is held back at 100 ms and 200 ms, and goes out again at 300 ms.
TEST_F(ProcessorTest, LiveEcgGatewayRowThrottleAndChangeReason) {
  ASSERT_TRUE(
      run({ecg(1, 0, kT0), ecg(2, 16, kT0 + 100), ecg(3, 32, kT0 + 200), ecg(4, 48, kT0 + 300)}));
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"live_ecg/frame", "gateways/updated", "live_ecg/frame",
                                      "live_ecg/frame", "live_ecg/frame", "gateways/updated"}));
  const auto r = reasons();
  ASSERT_EQ(r.size(), 4u);
  // The reason is the whole frame as JSON rather than a short tag, and the event for the same
  // frame carries identical text.
  EXPECT_EQ(
      r[0],
      R"({"kind":"live_ecg","ts_ms":1700000000000,"gw_id":3,"rssi":-60,"gateway_rx_ms":1234,)"
      R"("device_id":9,"stream_id":0,"flags":0,"sample_rate_hz":500,"frame_seq":1,"tick_ms":0,)"
      R"("first_sample_index":0,"sample_count":16,"samples":[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],)"
      R"("alt_samples":null,"sequence_gap":0,"sample_gap":0,"reordered":false})");
  EXPECT_EQ(sink_->payloads("live_ecg/frame").at(0), r[0]);
  // The last frame passed the throttle, so the stored row includes the frames counted while
  // updates were held back.
  EXPECT_EQ(scalar("SELECT ecg_rx_total FROM gateway_state WHERE gw_id=3"), 4);
}

// Changing the session start while a loop is running must make it forget its ECG stream positions,
// so the next frame is treated as the first of a stream.
TEST_F(ProcessorTest, NewSessionStartMakesStreamsGapFree) {
  ASSERT_TRUE(run({ecg(1, 0, kT0)}));
  ASSERT_TRUE(run({ecg(5, 64, kT0 + 1)}));  // a new loop starts with an empty tracker
  {
    // The scope releases the write guard before the loop runs, since the loop needs the same
    // state.
    auto g = runtime_->write();
    g->session.started_at_ms = kT0;
  }
  // One run: the session change resets the tracker between the two frames.
  auto ch = make_ingest_channel();
  ch.sender.send(ecg(10, 160, kT0 + 2));
  std::thread t([&] {
    (void)run_processor(
        ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, nullptr});
  });
  // Waits up to 2.5 s for the third frame event in total, which is frame 10 of this run. If the
  // session changed before that frame was handled, both frames would fall into the same session
  // and the reset would not be exercised.
  for (int i = 0; i < 500 && sink_->payloads("live_ecg/frame").size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    auto g = runtime_->write();
    g->session.started_at_ms = kT0 + 1;
  }
  // With the tracker kept, this frame would report a sequence gap of 20 - 10 - 1 = 9 and a sample
  // gap of 999 - 176 = 823. Zeros therefore prove that the tracker was reset.
  ch.sender.send(ecg(20, 999, kT0 + 3));
  ch.sender.reset();
  t.join();
  const auto frames = sink_->payloads("live_ecg/frame");
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_NE(frames[3].find(R"("sequence_gap":0,"sample_gap":0,"reordered":false)"),
            std::string::npos);
}

TEST_F(ProcessorTest, LiveEcgParseErrorsTouchOnlyAnExistingGatewayZero) {
  // With no gateway 0 present, the error is logged and broadcast but creates no gateway and emits
  // no event.
  ASSERT_TRUE(run({msg::LiveEcgParseError{"127.0.0.1:6000", 11}}));
  EXPECT_TRUE(state().gateways.empty());
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "warn/live_ecg_parse: invalid live ecg frame from 127.0.0.1:6000 len=11"}));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"live_ecg_parse_error"}));
  EXPECT_TRUE(sink_->events().empty());
  ASSERT_TRUE(
      run({msg::ParseError{"127.0.0.1:6000", 1}, msg::LiveEcgParseError{"127.0.0.1:6000", 11}}));
  // The ordinary parse error creates gateway 0 first, so the ECG error after it has somewhere to
  // be counted. The earlier one was never counted, hence 1 and not 2.
  EXPECT_EQ(state().gateways.at(0).ecg_bad_len_total, 1u);
}

// Sends one device through the frame types that are not summaries, with timestamps rising by 1 ms,
// and checks that each updates only its own fields and gives its own reason.
TEST_F(ProcessorTest, DeviceFramesUpdateTheDeviceAndTimeline) {
  ops_protocol::ImuFrame imu;
  imu.ts_ms = kT0;
  imu.device_id = 5;
  imu.accel_x = 2048;
  imu.gyro_z = -2048;
  ops_protocol::ProtocolStatusFrame ps;
  ps.ts_ms = kT0 + 1;
  ps.device_id = 5;
  ps.status_flags = 0x1a;
  ps.summary_payload_version = 4;
  ps.current_summary_period_ms = 1000;
  ps.idle_summary_period_ms = 2000;
  ps.active_summary_period_ms = 500;
  ps.uptime_ms = 12345;
  ps.gateway_ntp_synced = true;
  ps.gateway_last_sync_ms = 99;
  ps.gateway_skew_ms = -15;
  ps.time_trust_state_code = 4;
  ps.time_last_source_code = 2;
  // The same status without the optional gateway time fields. It comes second to show that missing
  // values clear the stored ones instead of leaving the older readings in place.
  auto ps_bare = ps;
  ps_bare.ts_ms = kT0 + 2;
  ps_bare.gateway_ntp_synced.reset();
  ps_bare.gateway_last_sync_ms.reset();
  ps_bare.gateway_skew_ms.reset();
  ps_bare.time_trust_state_code = 5;
  ps_bare.time_last_source_code.reset();
  ops_protocol::CapabilityFrame cap;
  cap.ts_ms = kT0 + 3;
  cap.device_id = 5;
  cap.capability_flags = 0x2b;
  cap.ecg_rate_hz = 500;
  cap.ecg_aux = 2;
  cap.summary_payload_version = 4;
  ops_protocol::RespSummaryFrame resp;
  resp.ts_ms = kT0 + 4;
  resp.device_id = 5;
  resp.resp_rate_bpm = 14;
  resp.resp_source = 1;
  resp.resp_confidence = 80;
  resp.resp_signal_quality = 70;
  resp.resp_invalidation_reason = 3;
  resp.resp_age_ms = 250;
  ops_protocol::RespZFeatureFrame z;
  z.ts_ms = kT0 + 5;
  z.device_id = 5;
  z.resp_z_sample = -7;
  ASSERT_TRUE(run({msg::Imu{imu}, msg::ProtocolStatus{ps}, msg::ProtocolStatus{ps_bare},
                   msg::Capability{cap}, msg::RespSummary{resp}, msg::RespZFeature{z}}));
  const DeviceState d = state().devices.at(5);
  // Raw readings are scaled when stored: 2048 becomes 1.0 for acceleration, and -2048 becomes -125
  // for rotation.
  EXPECT_EQ(d.imu_accel_x, 1.0f);
  EXPECT_EQ(d.imu_gyro_z, -125.0f);
  EXPECT_EQ(d.time_trust_state, TimeTrustState::GatewayTrusted);
  EXPECT_FALSE(d.gateway_skew_ms.has_value());
  EXPECT_FALSE(d.gateway_ntp_synced.has_value());
  EXPECT_EQ(d.resp_z_sample, -7);
  EXPECT_EQ(d.last_seen_ms, kT0 + 5);
  // Without a summary packet, nothing has set a heart rate source yet.
  EXPECT_EQ(d.hr_source, "unknown");
  // Six frames give four entries: the motion and impedance frames write none. Absent optional
  // values print as n/a, flags are padded to four hex digits, and a respiration result that is not
  // valid is logged as a warning.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "info/protocol_status: device 5 protocol status flags=0x001a summary_v4 "
                "period=1000ms idle=2000ms "
                "active=500ms uptime_ms=12345 ntp_synced=true ntp_last_sync_ms=99 ntp_skew_ms=-15 "
                "trust_state=4 "
                "trust_src=2",
                "info/protocol_status: device 5 protocol status flags=0x001a summary_v4 "
                "period=1000ms idle=2000ms "
                "active=500ms uptime_ms=12345 ntp_synced=n/a ntp_last_sync_ms=n/a ntp_skew_ms=n/a "
                "trust_state=5 "
                "trust_src=n/a",
                "info/capability: device 5 capability flags=0x002b summary_v4 ecg=500Hz/2",
                "warn/resp: device 5 resp bpm=14 valid=false source=1 confidence=80 quality=70 "
                "reason=3 age_ms=250",
            }));
  EXPECT_EQ(reasons(), (std::vector<std::string>{"imu_frame", "protocol_status_frame",
                                                 "protocol_status_frame", "capability_frame",
                                                 "resp_summary_frame", "resp_z_feature_frame"}));
  EXPECT_EQ(sink_->payloads("devices/updated").size(), 6u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM resp_summary"), 1);
}

// Name frames share the device's sequence numbering with summaries and can introduce a device
// before any summary has arrived.
TEST_F(ProcessorTest, NameFramesCreateDevicesAndWriteBothRows) {
  ops_protocol::DeviceNameFrame n;
  n.ts_ms = kT0;
  n.device_id = 12;
  n.seq = 40;
  n.name = "Left";
  // A repeat of the same name and number 10 ms later must not log a second name update.
  auto again = n;
  again.ts_ms = kT0 + 10;
  ASSERT_TRUE(run({msg::DeviceName{n}, msg::DeviceName{again}, packet(12, 40, kT0 + 20)}));
  const DeviceState d = state().devices.at(12);
  EXPECT_EQ(d.alias, "Left");
  EXPECT_TRUE(d.sd_ok);
  EXPECT_EQ(d.duplicate_count, 1u);  // the summary repeats the name frame's sequence number
  // The frame leaves its gateway at the default while the summary comes from gateway 1, so the
  // drop is reported as cross-gateway. The duplicate still refreshes the device, which moves it
  // from online_idle to online_acquiring.
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "info/state: device 12 discovered from name frame",
                            "info/device_name: device 12 name updated to 'Left' (seq 40)",
                            "warn/dup: device 12 duplicate dropped reason=cross_gw_same_seq",
                            "info/state: device 12 status online_idle -> online_acquiring",
                        }));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_alias WHERE device_id=12"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_state WHERE device_id=12"), 1);
  EXPECT_EQ(reasons().front(), "device_name");
}

// A beat updates the beat interval and its confidence but must not derive a heart rate: rr_ms goes
// from 850 to 812 while hr_bpm stays at 70.
TEST_F(ProcessorTest, BeatEventReasonIsItsPayloadAndLeavesHeartRateAlone) {
  ops_protocol::BeatEventFrame b;
  b.ts_ms = kT0 + 5;
  b.device_id = 7;
  b.seq = 3;
  b.beat_sequence = 11;
  b.rr_ms = 812;
  b.confidence = 93;
  b.beat_tick_ms = 4000;
  ASSERT_TRUE(run({packet(7, 1, kT0), msg::BeatEvent{b}}));
  const DeviceState d = state().devices.at(7);
  EXPECT_EQ(d.rr_ms, 812);
  EXPECT_EQ(d.hr_confidence, 93);
  EXPECT_EQ(d.hr_bpm, 70);
  const std::string payload =
      R"({"beat_sequence":11,"beat_tick_ms":4000,"confidence":93,"device_id":7,"ecg_source":0,"flags":0,)"
      R"("kind":"beat_hr","rr_ms":812,"seq":3,"ts_ms":1700000000005})";
  // The same text serves as broadcast reason and as event payload, so both kinds of listener see
  // an identical beat. The general device update follows the beat event.
  EXPECT_EQ(reasons().back(), payload);
  EXPECT_EQ(sink_->payloads("presenter/beat"), std::vector<std::string>{payload});
  EXPECT_EQ(event_names().back(), "devices/updated");
}

// Checks which diagnostic lines are kept without knowing where the counter stood, since other
// tests in the same process may already have advanced it.
TEST_F(ProcessorTest, DiagnosticLinesFollowTheThinningRule) {
  base::log::CaptureSink logs(Level::Info);
  std::vector<IngestMessage> ms;
  for (int i = 0; i < 260; ++i) ms.push_back(packet(7, static_cast<std::uint16_t>(i + 1), kT0 + i));
  ASSERT_TRUE(run(std::move(ms)));
  std::vector<std::uint32_t> counts;
  for (const auto& r : logs.records()) {
    // Skips records of other log targets and other messages, which the capture also collects.
    if (r.target != kProcessorLogTarget || r.message.rfind("processor diag ", 0) != 0) continue;
    auto at = r.message.find("count=");
    // Moves past the six characters of "count="; stoul then stops at the first character that is
    // not a digit.
    counts.push_back(static_cast<std::uint32_t>(std::stoul(r.message.substr(at + 6))));
  }
  ASSERT_FALSE(counts.empty());
  // The counter is process-wide; find the start that explains what was logged (520 messages).
  bool explained = false;
  // Tries each start value that could put the first logged count inside the window of 520. The
  // check against i keeps the unsigned subtraction from wrapping below zero.
  for (std::uint32_t i = 1; i <= 520 && !explained && counts.front() >= i; ++i) {
    const std::uint32_t start = counts.front() - i;
    // Rebuilds the lines expected for this start. From 0 they are 1 to 12 and then 100 to 500 in
    // hundreds, 17 lines; from 500 they are only 600, 700, 800, 900 and 1000.
    std::vector<std::uint32_t> want;
    for (std::uint32_t c = start + 1; c <= start + 520; ++c)
      if (c < 13 || c % 100 == 0) want.push_back(c);
    explained = want == counts;
  }
  EXPECT_TRUE(explained) << "logged " << counts.size() << " lines";
}

// Uses the limits of the signed and unsigned fields, and a second lead that must appear as an
// array rather than null. Fields left unset show up with their defaults, such as gw_id 0.
TEST(LiveEcgEventJson, DualLeadAndSignedValues) {
  LiveEcgFrameEvent e;
  e.ts_ms = -1;
  e.rssi = -128;
  e.gateway_rx_ms = 4294967295u;
  e.device_id = 65535;
  e.stream_id = 2;
  e.sample_rate_hz = 250;
  e.frame_seq = 7;
  e.sample_count = 2;
  e.samples = {-32768, 32767};
  e.alt_samples = std::vector<std::int16_t>{0, -1};
  e.reordered = true;
  EXPECT_EQ(
      serialize_live_ecg_frame(e),
      R"({"kind":"live_ecg","ts_ms":-1,"gw_id":0,"rssi":-128,"gateway_rx_ms":4294967295,"device_id":65535,)"
      R"("stream_id":2,"flags":0,"sample_rate_hz":250,"frame_seq":7,"tick_ms":0,"first_sample_index":0,)"
      R"("sample_count":2,"samples":[-32768,32767],"alt_samples":[0,-1],"sequence_gap":0,"sample_gap":0,)"
      R"("reordered":true})");
}

// The frame text is written by hand into a buffer sized beforehand; the general JSON writer is
// the reference for the cases that stress the size and the separators.
std::string frame_by_writer(const LiveEcgFrameEvent& e) {
  std::string out;
  json::Writer w(out);
  const auto samples = [&](const std::vector<std::int16_t>& v) {
    w.begin_array();
    for (auto s : v) w.i64(s);
    w.end_array();
  };
  // The order of the keys is part of the expectation, because the two texts are compared as
  // strings. A field added to the serializer has to be added here at the same place.
  w.begin_object();
  w.key("kind").string(e.kind);
  w.key("ts_ms").i64(e.ts_ms);
  w.key("gw_id").u64(e.gw_id);
  w.key("rssi").i64(e.rssi);
  w.key("gateway_rx_ms").u64(e.gateway_rx_ms);
  w.key("device_id").u64(e.device_id);
  w.key("stream_id").u64(e.stream_id);
  w.key("flags").u64(e.flags);
  w.key("sample_rate_hz").u64(e.sample_rate_hz);
  w.key("frame_seq").u64(e.frame_seq);
  w.key("tick_ms").u64(e.tick_ms);
  w.key("first_sample_index").u64(e.first_sample_index);
  w.key("sample_count").u64(e.sample_count);
  w.key("samples");
  samples(e.samples);
  w.key("alt_samples");
  // An absent second lead is written as null, while one that is present but empty is written as an
  // empty array.
  if (e.alt_samples)
    samples(*e.alt_samples);
  else
    w.null();
  w.key("sequence_gap").u64(e.sequence_gap);
  w.key("sample_gap").u64(e.sample_gap);
  w.key("reordered").boolean(e.reordered);
  w.end_object();
  return out;
}

TEST(LiveEcgEventJson, SameTextAsTheGeneralWriterAtTheEdges) {
  // Takes the longest text per field: the smallest 64-bit value needs 20 characters with its sign,
  // and -32768 needs 6 per sample, on two leads of 255 samples. A buffer estimate that is too
  // small would show up here first.
  LiveEcgFrameEvent widest;
  widest.ts_ms = std::numeric_limits<std::int64_t>::min();
  widest.gw_id = 255;
  widest.rssi = -128;
  widest.gateway_rx_ms = widest.frame_seq = widest.tick_ms = widest.first_sample_index =
      widest.sequence_gap = widest.sample_gap = 4294967295u;
  widest.device_id = widest.sample_rate_hz = 65535;
  widest.stream_id = widest.flags = widest.sample_count = 255;
  widest.samples.assign(255, -32768);
  widest.alt_samples = std::vector<std::int16_t>(255, -32768);
  LiveEcgFrameEvent empty_alt;
  empty_alt.alt_samples = std::vector<std::int16_t>{};
  LiveEcgFrameEvent odd_kind;
  // Contains a quote, a backslash, a newline and a control character, which must be escaped and
  // therefore take more room than the raw string.
  odd_kind.kind = "live\"ecg\\\n\x01";
  odd_kind.samples = {0, 1, -1, 32767};
  LiveEcgFrameEvent latest;
  latest.ts_ms = std::numeric_limits<std::int64_t>::max();
  latest.samples = {7};
  const std::vector<std::pair<const char*, LiveEcgFrameEvent>> cases = {
      {"defaults: no samples, no second lead", LiveEcgFrameEvent{}},
      {"every field at its widest, 255 samples on both leads", widest},
      {"second lead present but empty", empty_alt},
      {"kind that needs escapes", odd_kind},
      {"latest time, one sample", latest},
  };
  for (const auto& [name, e] : cases) {
    SCOPED_TRACE(name);
    const std::string text = serialize_live_ecg_frame(e);
    EXPECT_EQ(text, frame_by_writer(e));
    // Comparing the two texts alone would pass if both writers made the same mistake, so the
    // result must also parse as JSON.
    EXPECT_TRUE(json::parse(text).has_value());
  }
}

}  // namespace
}  // namespace tzor::ops_runtime

namespace tzor::ops_runtime {
namespace {

// Messages queued before the loop starts share transactions; these pin what a batch keeps.
class GroupCommitTest : public ProcessorTest {
 protected:
  // Works like the base fixture's run but passes the statistics object, and queues the whole list
  // before the loop starts so that messages are waiting to be grouped.
  std::expected<void, ops_store::StoreError> run_with_stats(std::vector<IngestMessage> messages) {
    auto ch = make_ingest_channel();
    for (auto& m : messages) ch.sender.send(std::move(m));
    ch.sender.reset();
    return run_processor(
        ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, stats_});
  }
  // One first packet per device with distinct times, so none is a duplicate and each should give
  // one packet row and one device row.
  std::vector<IngestMessage> packets(int devices) {
    std::vector<IngestMessage> ms;
    for (int d = 1; d <= devices; ++d)
      ms.push_back(packet(static_cast<std::uint16_t>(d), 1, kT0 + d));
    return ms;
  }
  // Sums the histogram from index 2 upward, leaving out the first two buckets. Tests use it to
  // make sure that grouping really took place.
  std::uint64_t grouped_batches() const {
    std::uint64_t n = 0;
    for (std::size_t i = 2; i < stats_->batch_sizes.size(); ++i) n += stats_->batch_sizes[i];
    return n;
  }
  std::shared_ptr<ProcessorStats> stats_ = std::make_shared<ProcessorStats>();
};

TEST_F(GroupCommitTest, FailingStatementOfOneDeviceKeepsTheRestOfItsBatch) {
  struct Case {
    const char* name;
    const char* raise;  // how the trigger fails the statement
    // How many warnings about a failed group commit this case must produce.
    std::size_t batch_lines;
  };
  // ABORT (what a broken constraint does) and FAIL undo only the statement; ROLLBACK makes
  // SQLite give up the whole transaction, as a full disk or an I/O error does, which is then
  // written again one message at a time, where it fails that statement alone.
  const Case cases[] = {{"statement aborted", "ABORT", 0},
                        {"statement fails", "FAIL", 0},
                        {"transaction rolled back", "ROLLBACK", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Fresh counters for each case, because SetUp does not replace the statistics.
    stats_ = std::make_shared<ProcessorStats>();
    // The trigger refuses packet rows of device 7 alone, so the other 19 devices in the batch show
    // whether a failure spreads.
    exec(std::string("CREATE TRIGGER fail_seven BEFORE INSERT ON packets WHEN NEW.device_id=7 "
                     "BEGIN SELECT RAISE(") +
         c.raise + ", 'boom'); END;");
    base::log::CaptureSink logs(Level::Warn);
    ASSERT_TRUE(run_with_stats(packets(20)));
    EXPECT_GE(grouped_batches(), 1u);
    // One warning in all three cases. After a rollback the statement runs a second time on its
    // own, and the failure must still be logged just once.
    EXPECT_EQ(logs.count(Level::Warn, "insert_packet failed: boom"), 1u);
    std::size_t batch_lines = 0;
    for (const auto& r : logs.records())
      if (r.message.rfind("group commit of ", 0) == 0) {
        ++batch_lines;
        EXPECT_NE(r.message.find(" messages failed: boom; writing them one at a time"),
                  std::string::npos)
            << r.message;
      }
    EXPECT_EQ(batch_lines, c.batch_lines);
    // Only the packet row of device 7 is lost. Its device row is still written, which is why the
    // second table has 20 rows and the first 19.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), 19);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets WHERE device_id=7"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_state"), 20);
    EXPECT_EQ(stats_->rows_not_stored.load(), 1u);
    EXPECT_EQ(stats_->processed.load(), 20u);
    // Writing a batch again must not repeat its notifications: 20 messages still give exactly 20
    // reasons.
    EXPECT_EQ(reasons(), std::vector<std::string>(20, "packet"));
  }
}

// Reads the packets table from a second connection at every "packets/ingested".
class CountingSink final : public base::EventSink {
 public:
  explicit CountingSink(std::string db) : db_(std::move(db)) {}
  // Opens a new connection per event, so the count covers only rows that are already committed. A
  // failed read returns false without adding a count, and the test then finds fewer than 300
  // entries.
  bool emit(std::string_view name, const std::string&) override {
    if (name != "packets/ingested") return true;
    auto conn = ops_store::Connection::open(db_);
    if (!conn) return false;
    auto st = conn->prepare("SELECT COUNT(*) FROM packets");
    if (!st || !st->step().value_or(false)) return false;
    counts.push_back(st->column_i64(0).value_or(-1));
    return true;
  }
  std::vector<std::int64_t> counts;

 private:
  std::string db_;
};

TEST_F(GroupCommitTest, EventsOfABatchComeAfterItsRowsAreReadable) {
  auto counting = std::make_shared<CountingSink>(db_);
  {
    auto conn = ops_store::open_store(db_);  // the schema, before the reader's first look
    ASSERT_TRUE(conn);
  }
  sink_.reset();
  auto ch = make_ingest_channel();
  for (auto& m : packets(300)) ch.sender.send(std::move(m));
  ch.sender.reset();
  ASSERT_TRUE(run_processor(
      ProcessorArgs{counting, runtime_, std::move(ch.receiver), db_, status_, stats_}));
  EXPECT_GE(grouped_batches(), 1u);
  // Must hold before the loop below, which would otherwise pass on an empty list.
  ASSERT_EQ(counting->counts.size(), 300u);
  // When event k is sent, its own row and those before it must be readable. More may be there: if
  // 50 packets commit together, the first of their events already sees 50 rows, hence the lower
  // bound instead of equality.
  for (std::size_t k = 0; k < counting->counts.size(); ++k)
    ASSERT_GE(counting->counts[k], static_cast<std::int64_t>(k + 1)) << "event " << k;
}

// The store connection's checkpoints run on their own thread: over a run of several thousand
// WAL pages they happen, the WAL stays within its bound, and nothing written is missing.
TEST_F(GroupCommitTest, LongRunKeepsTheWalBoundedAndEveryRowReadable) {
  constexpr int kDevices = 200, kRounds = 800;  // several thousand WAL pages
  std::vector<IngestMessage> ms;
  // Rounds form the outer loop, so each device's numbers rise from 1 to 800 in order. With 1000 ms
  // per round and offsets of at most 200, timestamps rise over the whole list and nothing looks
  // like a rollback.
  for (int s = 1; s <= kRounds; ++s)
    for (int d = 1; d <= kDevices; ++d)
      ms.push_back(
          packet(static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(s), kT0 + s * 1000 + d));
  auto ch = make_ingest_channel();  // more than the channel holds: fed beside the loop
  std::thread feeder([&] {
    for (auto& m : ms) ch.sender.send(std::move(m));
    ch.sender.reset();
  });
  const auto ran =
      run_processor(ProcessorArgs{sink_, runtime_, std::move(ch.receiver), db_, status_, stats_});
  // The feeder has to end before the first ASSERT can leave the function, and before ms and ch,
  // which it uses by reference, are destroyed.
  feeder.join();
  ASSERT_TRUE(ran);
  const auto& wal = stats_->checkpoint;
  // How often the WAL starts over depends on the disk; the bound itself is the store's test.
  EXPECT_GE(wal.passes.load(), 1u);
  EXPECT_LT(wal.peak_wal_pages.load(), 1000 * (ops_store::kCheckpointBehindFactor + 1));
  EXPECT_EQ(wal.failures.load(), 0u);
  // 200 devices times 800 rounds make 160000 rows, while each device keeps a single state row that
  // is updated in place.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), kDevices * kRounds);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM device_state"), kDevices);
  EXPECT_FALSE(fs::exists(db_ + "-wal"));  // the processor's close ended the WAL as before
}

// Queues an acknowledgement between the first packets of two devices. Its timeline entry must stay
// between their online entries, even when the three messages are written as one batch.
TEST_F(GroupCommitTest, MarkerAcknowledgementEntryKeepsItsPlaceInTheTimeline) {
  {
    auto conn = ops_store::open_store(db_);
    ASSERT_TRUE(conn);
    ops_store::MarkerEvent m;
    m.marker_id = 42;
    m.session_id = 1;
    m.created_ms = kT0;
    m.issued_ms = kT0;
    m.target_mode = "all";
    m.target_count = 1;
    m.marker_code = 3;
    m.label = "stim";
    m.sent_by = "test";
    m.status = "pending";
    ASSERT_TRUE(ops_store::insert_marker_event(*conn, m));
  }
  auto acked = packet(7, 2, kT0 + 100);
  acked.packet.marker_ack_id = 42;
  acked.packet.marker_ack_status = 1;
  // Device 8 comes last on purpose: an acknowledgement entry added only after the rest of the
  // batch would land behind its online entry.
  ASSERT_TRUE(run_with_stats({packet(7, 1, kT0), acked, packet(8, 1, kT0 + 200)}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"info/state: device 7 online",
                                                  "info/marker_ack: marker 42 ack from device 7 "
                                                  "status=1",
                                                  "info/state: device 8 online"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM packets"), 3);
}

}  // namespace
}  // namespace tzor::ops_runtime
