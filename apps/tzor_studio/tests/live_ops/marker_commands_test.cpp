/*
 * Sends markers to a fake gateway on a loopback address and checks the reply, the request the
 * gateway saw, the stored rows and the notices. A send validates its arguments, stores the marker
 * as pending, sends the request and waits for the gateway's admission; only then does it write the
 * timeline, the events and the activity line. Completion comes later, from a device
 * acknowledgement in the store, and the history command turns old unacknowledged markers into
 * timeouts. The later tests check which threads a waiting send may occupy.
 */
#include "live_ops/marker_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <tzor/base/clock.hpp>
#include <tzor/fake_gateway/encode.hpp>
#include <tzor/fake_gateway/marker_side.hpp>
#include <tzor/ops_protocol/datagram.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/ingest.hpp>
#include <tzor/ops_runtime/processor.hpp>
#include <tzor/ops_store/markers.hpp>

#include "live_ops/live_commands_support.hpp"

namespace tzor::studio {
namespace {

using fake_gateway::MarkerAnswer;
using fake_gateway::MarkerGateway;
using testing::LiveCommands;
using testing::Reply;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// The label goes into the JSON unescaped, so a caller can pass JSON escapes in it. `extra` is
// pasted before the closing brace and must start with a comma. Two device ids are given on
// purpose: single mode uses the first.
std::string send_args(std::uint32_t id, const std::string& label = "Stim start",
                      const std::string& extra = "") {
  return R"({"targetMode":"single","deviceIds":[7,9],"markerCode":12,"label":")" + label +
         R"(","markerId":)" + std::to_string(id) + extra + "}";
}

TEST(MarkerLabel, Normalisation) {
  // Characters outside printable ASCII are dropped, the ends are trimmed and the rest is cut to
  // 32. Removing the check mark leaves the spaces on both sides of it, hence the double space. The
  // 40 letters keep 26 lower-case and 6 upper-case ones. A label of tabs and an emoji ends up
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"  Stim \xE2\x9C\x93 start  ", "Stim  start"},
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxyzABCDEF"},
      {"\t\t\xF0\x9F\x98\x80", ""},
      {"a\nb", "ab"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_marker_label(in), out) << in;
}

TEST(MarkerSend, AdmittedMarkerIsExactEverywhere) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  MarkerGateway gw("127.0.0.21");
  ASSERT_TRUE(gw.ok());
  LiveCommands c;
  // Points the send at the fake gateway's address; the port 14620 comes from the code under test.
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.21";
  auto r = c.call("send_marker", send_args(42, R"(  Stim \u2713 start  )", R"(,"groupId":3)"));
  ASSERT_TRUE(r.first) << r.second;
  // The opening {"gateway_addr":" is 17 characters long, so the address starts at index 17 and
  // runs to the next quote. It is cut out here and put back into the expected reply below.
  const std::string reply_addr = r.second.substr(17, r.second.find('"', 17) - 17);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(reply_addr.rfind("127.0.0.21:14620", 0), 0u);
  EXPECT_EQ(r.second,
            R"({"gateway_addr":")" + reply_addr +
                R"(","gateway_target":"127.0.0.21:14620","id_source":"logical-stable",)"
                R"("label":"Stim  start","marker_id":42,"status":"sent","target_count":1})");
  // Of the ids 7 and 9 only 7 is sent. The group id appears both at the top level and inside the
  // target, and the label is already normalised.
  EXPECT_EQ(gw.requests(),
            std::vector<std::string>{
                R"({"device_id":7,"group_id":3,"label":"Stim  start","marker_code":12,)"
                R"("marker_id":42,"sent_by":"desktop","target":{"device_id":7,"group_id":3,)"
                R"("mode":"single"},"target_mode":"single"})"});
  auto timeline = c.ops.runtime->read()->timeline;
  ASSERT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline.back().kind, "marker_sent");
  EXPECT_EQ(timeline.back().message,
            "marker 42 code=12 label='Stim  start' target_mode=single targets=1 via "
            "127.0.0.21:14620 reply=127.0.0.21:14620");
  EXPECT_EQ(c.event_names(), (std::vector<std::string>{"alerts/raised", "devices/updated"}));
  // The marker id is a string in the activity line but a number in the reply and the request.
  EXPECT_EQ(
      c.activity->lines(),
      std::vector<std::string>{
          R"({"action":"marker_sent","code":12,"device_id":7,"marker_id":"42","ts_ms":1700000000000})"});
  // The row says pending although the reply said sent: admission by the gateway is not delivery to
  // the device.
  EXPECT_EQ(c.rows("SELECT * FROM marker_event"),
            std::vector<std::string>{
                "42|1|1700000000000|1700000000000|single|1|12|Stim  start|desktop|pending"});
  // gw_id is 0 and both ack fields are null until a device acknowledges the marker.
  EXPECT_EQ(
      c.call("get_marker_delivery", R"({"markerId":42})"),
      Reply(true,
            R"([{"marker_id":42,"device_id":7,"gw_id":0,"first_sent_ms":1700000000000,)"
            R"("last_sent_ms":1700000000000,"retry_count":0,"ack_ms":null,"ack_status":null}])"));

  // A repeat of the same logical marker, then another label under the same id.
  clock.advance(100);
  // This repeat leaves out the group id of the first send and is still taken as the same logical
  // marker, so the existing delivery gets retry_count 1. A different label under id 42 is refused.
  EXPECT_TRUE(c.call("send_marker", send_args(42, "Stim  start")).first);
  auto deliveries = c.call("get_marker_delivery", R"({"markerId":42})").second;
  EXPECT_NE(deliveries.find(R"("retry_count":1)"), std::string::npos);
  EXPECT_EQ(c.call("send_marker", send_args(42, "Other")),
            Reply(false, "marker_id 42 already belongs to a different logical marker"));
}

TEST(MarkerSend, RefusalsStoreAndSendNothing) {
  MarkerGateway gw("127.0.0.22");
  LiveCommands c;
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.22";
  // The mode is case-sensitive, and "group" is a known mode that this command refuses with a text
  // of its own. Absent, null and empty device lists are treated alike, as are an absent marker id
  // and 0.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"targetMode":"Single","deviceIds":[7],"markerCode":1,"label":"a","markerId":1})",
       "target_mode must be one of: single|group|all"},
      {R"({"targetMode":"group","deviceIds":[7],"markerCode":1,"label":"a","markerId":1})",
       "reliable marker delivery requires target_mode=single"},
      {R"({"targetMode":"single","deviceIds":[7],"markerCode":1,"label":"\t","markerId":1})",
       "label is empty after normalization"},
      {R"({"targetMode":"single","markerCode":1,"label":"a","markerId":1})",
       "single target requires one device id"},
      {R"({"targetMode":"single","deviceIds":null,"markerCode":1,"label":"a","markerId":1})",
       "single target requires one device id"},
      {R"({"targetMode":"single","deviceIds":[],"markerCode":1,"label":"a","markerId":1})",
       "single target requires one device id"},
      {R"({"targetMode":"single","deviceIds":[7],"markerCode":1,"label":"a"})",
       "reliable marker delivery requires a non-zero marker_id"},
      {R"({"targetMode":"single","deviceIds":[7],"markerCode":1,"label":"a","markerId":0})",
       "reliable marker delivery requires a non-zero marker_id"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(c.call("send_marker", args), Reply(false, text));
  // The store file is created on first use, so its absence shows that validation ends before the
  // store is opened.
  EXPECT_FALSE(std::filesystem::exists(c.ops.store_path));
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_TRUE(c.events.events().empty());
}

TEST(MarkerSend, ReplyFaults) {
  struct Case {
    const char* name;
    MarkerAnswer answer;
    std::string text;
  };
  // The part in brackets is the last receive failure. An empty datagram is reported with the same
  // opening words but with nothing between the brackets.
  const std::string timed_out =
      "gateway marker request timed out waiting for admission reply (127.0.0.23:14620: timed "
      "out waiting for marker_id)";
  // The first member of an answer is the datagram, where nullopt means silence and an empty string
  // means an empty datagram; the second is the address it is sent from. The reply's marker_id must
  // be a number and equal to the one requested, and a missing status is reported as unknown. A
  // correct reply from another address is ignored, so that wait runs out.
  const Case cases[] = {
      {"rejected",
       {R"({"marker_id":42,"status":"rejected"})", {}},
       "gateway marker request failed: rejected"},
      {"no status", {R"({"marker_id":42})", {}}, "gateway marker request failed: unknown"},
      {"string id",
       {R"({"marker_id":"42","status":"sent"})", {}},
       "gateway marker response did not include a valid marker_id"},
      {"other id",
       {R"({"marker_id":43,"status":"sent"})", {}},
       "gateway marker_id mismatch: requested 42, received 43"},
      {"empty datagram",
       {std::string(), {}},
       "gateway marker request timed out waiting for admission reply ()"},
      {"not json",
       {"sent", {}},
       "gateway marker response was not valid JSON: invalid literal at line 1 column 1"},
      {"silence", {std::nullopt, {}}, timed_out},
      {"forged from another host",
       {R"({"marker_id":42,"status":"sent"})", "127.0.0.24"},
       timed_out},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // All cases use one address, so the gateway lives inside the loop body and gives the address
    // up before the next case binds it.
    MarkerGateway gw("127.0.0.23", [&k](const std::string&) { return k.answer; });
    ASSERT_TRUE(gw.ok());
    LiveCommands c;
    c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.23";
    // The rows are stored before the request goes out, so every fault in the table leaves a
    // pending marker behind.
    auto r = c.call("send_marker", send_args(42));
    // What follows the prefix is the parser's wording, so this case compares the prefix alone.
    if (std::string_view(k.name) == "not json") {
      EXPECT_EQ(r.second.rfind("gateway marker response was not valid JSON: ", 0), 0u) << r.second;
    } else {
      EXPECT_EQ(r, Reply(false, k.text));
    }
    // The rows stay pending; nothing else is noted.
    EXPECT_EQ(c.rows("SELECT status FROM marker_event"), std::vector<std::string>{"pending"});
    EXPECT_TRUE(c.ops.runtime->read()->timeline.empty());
    EXPECT_TRUE(c.events.events().empty());
    EXPECT_TRUE(c.activity->lines().empty());
  }
  // A reply longer than the 256-byte buffer is cut, and so is no JSON.
  MarkerGateway gw("127.0.0.23", [](const std::string&) {
    return MarkerAnswer{
        R"({"marker_id":42,"status":"sent","pad":")" + std::string(300, 'x') + "\"}", {}};
  });
  LiveCommands c;
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.23";
  EXPECT_EQ(c.call("send_marker", send_args(42))
                .second.rfind("gateway marker response was not valid JSON: ", 0),
            0u);
}

TEST(MarkerHistory, PendingThenTimeoutUnlessAcknowledged) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  MarkerGateway gw("127.0.0.25");
  LiveCommands c;
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.25";
  ASSERT_TRUE(c.call("send_marker", send_args(42)).first);
  ASSERT_TRUE(c.call("send_marker", send_args(43, "acked")).first);
  {
    // Writes the acknowledgement of marker 43 by device 7 straight into the store, through a
    // connection that ends with this block.
    auto conn = ops_store::open_store(c.ops.store_path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(ops_store::note_marker_delivery_ack(*conn, 43, 7, 2, kT0 + 500, 1));
  }
  // Asks for a fresh history each time, so the status is the one for the clock's current time. A
  // marker that is not listed gives a text that matches no status.
  auto status_of = [&c](std::int64_t id) {
    auto h = c.call("get_marker_history");
    auto v = json::parse(h.second);
    for (const auto& m : v->as_array())
      if (m.find("marker_id")->as_unsigned() == static_cast<std::uint64_t>(id))
        return m.find("status")->as_string();
    return std::string("<missing>");
  };
  // Unacknowledged, marker 42 is still pending at 9 s and timed out at 11 s, so the limit lies
  // between the two. Marker 43 stays complete whatever its age.
  clock.set(kT0 + 9000);
  EXPECT_EQ(status_of(42), "pending");
  EXPECT_EQ(status_of(43), "complete");
  clock.set(kT0 + 11000);
  EXPECT_EQ(status_of(42), "timeout");
  EXPECT_EQ(status_of(43), "complete");
  // The markers were stored under session 1, so session 5 has none. That and an unknown marker id
  // give an empty list, not an error.
  EXPECT_EQ(c.call("get_marker_history", R"({"sessionId":5})"), Reply(true, "[]"));
  EXPECT_EQ(c.call("get_marker_delivery", R"({"markerId":99})"), Reply(true, "[]"));
  EXPECT_EQ(c.call("get_marker_delivery", R"({"markerId":1.5})"),
            Reply(false,
                  "invalid args `markerId` for command `get_marker_delivery`: invalid type: "
                  "floating point `1.5`, expected i64"));
  EXPECT_EQ(c.call("get_marker_delivery", R"({"markerId":"7"})"),
            Reply(false,
                  "invalid args `markerId` for command `get_marker_delivery`: invalid type: "
                  "string \"7\", expected i64"));
  // First sent 20 s ago, sent again now: the age counts from the first send.
  clock.set(kT0 + 20000);
  // A timed-out marker may be sent again under its id, and the send itself succeeds.
  ASSERT_TRUE(c.call("send_marker", send_args(42)).first);
  EXPECT_EQ(status_of(42), "timeout");
}

// The device's acknowledgement as the gateway forwards it: a summary envelope carrying the
// marker id and status, decoded and applied by the real processor.
TEST(MarkerHistory, AnAcknowledgementThroughTheProcessorCompletesTheMarker) {
  base::FakeClock clock(kT0);
  base::ScopedClock scoped(clock);
  MarkerGateway gw("127.0.0.27");
  LiveCommands c;
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.27";
  ASSERT_TRUE(c.call("send_marker", send_args(42)).first);
  // Device 7 and marker 42 must match the send above, because the acknowledgement finds its
  // delivery row through them.
  fake_gateway::Summary s;
  s.device_id = 7;
  s.marker_ack_id = 42;
  s.marker_ack_status = 1;
  // The 2 is the gateway id that turns up as gw_id in the delivery at the end.
  const auto frame = fake_gateway::envelope_v3(s, 2, -40, 1000, 90);
  auto decoded = ops_protocol::decode_datagram(frame, "127.0.0.27:14550", ops_runtime::now_ms());
  ASSERT_EQ(decoded.road, ops_protocol::DatagramRoad::Summary);
  auto ch = ops_runtime::make_ingest_channel();
  ch.sender.send(std::move(decoded.message));
  // Closes the channel. The processor runs on this thread, and with the sender gone it returns
  // after the one queued message and does not wait for more.
  ch.sender.reset();
  // Takes the harness's own runtime and store path, so the acknowledgement lands in the rows the
  // send has written.
  ASSERT_TRUE(ops_runtime::run_processor(ops_runtime::ProcessorArgs{
      nullptr, c.ops.runtime, std::move(ch.receiver), c.ops.store_path, c.ops.status_tx, nullptr}));
  clock.advance(11000);  // past the sweep's age: an acknowledged marker is never swept
  auto history = c.call("get_marker_history");
  EXPECT_NE(history.second.find(R"("status":"complete")"), std::string::npos) << history.second;
  auto delivery = c.call("get_marker_delivery", R"({"markerId":42})").second;
  // The acknowledgement replaces the initial gateway id 0 with that of the gateway that forwarded
  // it.
  EXPECT_NE(delivery.find(R"("gw_id":2,)"), std::string::npos) << delivery;
  EXPECT_NE(delivery.find(R"("ack_status":1})"), std::string::npos) << delivery;
}

TEST(MarkerSend, ASilentGatewayDelaysNoOtherCommand) {
  // A default answer holds no datagram, so the gateway stays silent and the send waits until it
  // times out.
  MarkerGateway gw("127.0.0.26", [](const std::string&) { return MarkerAnswer{}; });
  std::vector<std::thread> jobs;
  std::mutex jobs_m;
  {
    // Gives every job a thread of its own. The lock is needed because the vector is shared with
    // whichever thread starts a job.
    LiveCommands c({}, [&](std::function<void()> job) {
      std::lock_guard g(jobs_m);
      jobs.emplace_back(std::move(job));
    });
    c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.26";
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> order;
    // Builds an answer callback that appends its label under the lock. It keeps the label by value
    // but the rest by reference, so `order`, `m` and `cv` must outlive the answers.
    auto note = [&](std::string what) {
      return [&, what](bool, std::string) {
        std::lock_guard g(m);
        order.push_back(what);
        cv.notify_all();
      };
    };
    ASSERT_TRUE(c.start("send_marker", send_args(42), note("marker")));
    // Gives the send time to reach its wait before the snapshot is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(c.start("get_snapshot", "{}", note("snapshot")));
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return order.size() == 2; }));
    // The snapshot was started second and answered first, so it did not queue behind the waiting
    // send.
    EXPECT_EQ(order, (std::vector<std::string>{"snapshot", "marker"}));
    // Unlocked before the joins, since a callback that still needs this mutex would otherwise keep
    // its thread from ending.
    lk.unlock();
    std::lock_guard g(jobs_m);
    // All job threads have to end before the harness and the objects their callbacks refer to
    // leave scope.
    for (auto& t : jobs) t.join();
  }
}

}  // namespace
}  // namespace tzor::studio

namespace tzor::studio {
namespace {

TEST(MarkerSend, WithoutTheCommandPoolItAnswersAtOnce) {
  MarkerGateway gw("127.0.0.28");
  // The third argument is the number of pool threads; 0 means there is no pool.
  LiveCommands c({}, {}, 0);
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.28";
  EXPECT_EQ(c.call("send_marker", send_args(42)), Reply(false, pool_missing_text("send_marker")));
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(c.ops.store_path));  // nothing was stored
  EXPECT_TRUE(c.events.events().empty());
}

// Two sends wait on a silent gateway while the pool has a single thread: a third send, admitted,
// still answers first, so neither wait holds that thread.
TEST(MarkerSend, WaitingSendsHoldNoPoolThread) {
  // Admits marker 3 only and stays silent for the others. The comma in the search text keeps ids
  // such as 30 from matching.
  MarkerGateway gw("127.0.0.29", [](const std::string& request) {
    MarkerAnswer a;
    if (request.find(R"("marker_id":3,)") != std::string::npos)
      a.bytes = fake_gateway::admitted_reply(request);
    return a;
  });
  LiveCommands c({}, {}, 1);
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.29";
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    return [&, what](bool ok, std::string) {
      std::lock_guard g(m);
      order.push_back(what + (ok ? " admitted" : " timed out"));
      cv.notify_all();
    };
  };
  // Both silent sends start before the third. If either held the only pool thread while waiting,
  // "3 admitted" could not come first.
  ASSERT_TRUE(c.start("send_marker", send_args(1), note("1")));
  ASSERT_TRUE(c.start("send_marker", send_args(2), note("2")));
  ASSERT_TRUE(c.start("send_marker", send_args(3), note("3")));
  std::unique_lock lk(m);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return order.size() == 3; }));
  EXPECT_EQ(order.front(), "3 admitted");
  // The two timeouts may arrive in either order, so they are counted and not compared by position.
  EXPECT_EQ(std::count(order.begin(), order.end(), "1 timed out") +
                std::count(order.begin(), order.end(), "2 timed out"),
            2);
}

}  // namespace
}  // namespace tzor::studio

namespace tzor::studio {
namespace {

// The participant-note road runs the same exchange on a loop of its own on the calling thread.
TEST(MarkerSend, TheNoteRoadSendsOnItsOwnThread) {
  MarkerGateway gw("127.0.0.30");
  LiveCommands c({}, {}, 0);  // no command pool at all
  c.ops.gateway_send.direct_gateway_ipv4 = "127.0.0.30";
  // Called directly and not through the dispatcher. It returns only when the exchange is over, so
  // the request, the row and the timeline entry can be checked at once.
  const auto sent =
      send_tracked_marker(MarkerSendArgs{"single", std::vector<std::uint16_t>{7}, std::nullopt,
                                         4901, "note", "runtime", 77, std::nullopt, std::nullopt},
                          c.ops, nullptr);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_NE(sent->find(R"("marker_id":77,"status":"sent")"), std::string::npos) << *sent;
  EXPECT_EQ(gw.requests().size(), 1u);
  EXPECT_EQ(c.rows("SELECT marker_id, status FROM marker_event"),
            std::vector<std::string>{"77|pending"});
  EXPECT_EQ(c.ops.runtime->read()->timeline.back().kind, "marker_sent");
}

}  // namespace
}  // namespace tzor::studio
