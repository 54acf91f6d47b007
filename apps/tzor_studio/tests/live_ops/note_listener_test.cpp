/*
 * Checks how control commands in JSON become marker requests: which are dropped, what label,
 * device and marker id the others get, and how many are sent at once. The fixture swaps the
 * listener's spawn and send functions, so most tests run a command to its end on the calling
 * thread and then look at the recorded requests. One test puts real threads behind spawn to reach
 * the limit of 64 permits. The last two enter through a fake shell's event and through a real HTTP
 * server on loopback, which hands its events to that shell.
 */
#include "live_ops/note_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>

#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/state.hpp>

#include "platform/http_client.hpp"
#include "shell/shell_fake.hpp"
#include "test_support.hpp"

namespace tzor::studio {
namespace {

using base::log::CaptureSink;
using base::log::Level;

// Records every request; tasks run at once on the listener's thread.
struct Notes : ::testing::Test {
  LiveOpsState ops;
  // Shared by all jobs through a raw pointer in deps, so it has to outlive each of them.
  FifoSemaphore permits{64};
  // Guards sent; the test of the sending limit also uses it for its counters.
  std::mutex m;
  std::vector<MarkerRequest> sent;
  NoteListenerDeps deps;

  void SetUp() override {
    deps.permits = &permits;
    // Running the job inline means that sent is complete when on_control_command returns, so the
    // tests need no waiting.
    deps.spawn = [](std::function<void()> job) { job(); };
    deps.send = [this](const MarkerRequest& r,
                       const LiveOpsState&) -> std::expected<void, std::string> {
      std::lock_guard lk(m);
      sent.push_back(r);
      return {};
    };
  }
};

TEST_F(Notes, FiltersAndLabels) {
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string name;
    std::string payload;
    // The expected label after trimming and cutting.
    std::optional<std::string> label;  // none: nothing is sent
  };
  // The command is matched without regard to case or outer blanks, but the board's source name
  // only in its exact case. The device must be a JSON integer from 0 to 65535, so 7.0 and "7" are
  // refused. The note field is chosen before it is trimmed: a blank note drops the command
  // although text holds "y". Labels are cut to 32 characters, not bytes: 34 two-byte characters
  // become 32, which is 64 bytes, and no character is split.
  const Case cases[] = {
      {"mixed case command, blanks around the note",
       R"({"command":"Participant_Note","device_id":7,"value":{"note":"  felt dizzy  "}})",
       "felt dizzy"},
      {"blanks around the command", R"({"command":" note ","device_id":7,"value":{"text":"y"}})",
       "y"},
      {"note.text", R"({"command":"note","device_id":7,"value":{"note":{"text":"ok"}}})", "ok"},
      {"participant_note", R"({"command":"note","device_id":7,"value":{"participant_note":"x"}})",
       "x"},
      {"a blank note is chosen first",
       R"({"command":"note","device_id":7,"value":{"note":"   ","text":"y"}})", std::nullopt},
      {"the board itself",
       R"({"command":"note","source":"client:studio-control-board","device_id":7,"value":{"text":"y"}})",
       std::nullopt},
      {"the board's name in other case",
       R"({"command":"note","source":"Client:Studio-Control-Board","device_id":7,"value":{"text":"y"}})",
       "y"},
      {"device 65535", R"({"command":"note","device_id":65535,"value":{"text":"y"}})", "y"},
      {"device 0", R"({"command":"note","device_id":0,"value":{"text":"y"}})", "y"},
      {"device 65536", R"({"command":"note","device_id":65536,"value":{"text":"y"}})",
       std::nullopt},
      {"device -1", R"({"command":"note","device_id":-1,"value":{"text":"y"}})", std::nullopt},
      {"device 7.0", R"({"command":"note","device_id":7.0,"value":{"text":"y"}})", std::nullopt},
      {"device as text", R"({"command":"note","device_id":"7","value":{"text":"y"}})",
       std::nullopt},
      {"no device", R"({"command":"note","value":{"text":"y"}})", std::nullopt},
      {"another command", R"({"command":"presenter_note","device_id":7,"value":{"text":"y"}})",
       std::nullopt},
      {"not JSON", "", std::nullopt},
      {"40 characters",
       R"({"command":"note","device_id":7,"value":{"text":"0123456789012345678901234567890123456789"}})",
       "01234567890123456789012345678901"},
      {"multi-byte characters cut whole",
       R"({"command":"note","device_id":7,"value":{"text":")" + repeat("\xC3\xA9", 34) + R"("}})",
       repeat("\xC3\xA9", 32)},
  };
  for (const auto& c : cases) {
    // The vector is shared by all rows, so each starts from an empty one.
    sent.clear();
    CaptureSink cap;
    on_control_command(c.payload, ops, deps);
    const std::optional<std::string>& want = c.label;
    if (!want) {
      EXPECT_TRUE(sent.empty()) << c.name;
      EXPECT_TRUE(cap.records().empty()) << c.name << ": dropped without a trace";
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].label, *want) << c.name;
    }
  }
}

TEST_F(Notes, OneNoteOneRequest) {
  on_control_command(
      R"({"command":"note","device_id":7,"ts_ms":5,"value":{"note":{"note_id":42,"text":"hello"}}})",
      ops, deps);
  ASSERT_EQ(sent.size(), 1u);
  // The marker id comes from note_id 42, not from ts_ms 5. The code is spelled out as a number, so
  // a change to the constant used in the API test fails here.
  const MarkerRequest want{"single",
                           {7},
                           4901,
                           "hello",
                           "runtime_participant_note_marker",
                           std::nullopt,
                           note_marker_id(42, 7)};
  EXPECT_EQ(sent[0], want);

  // A repeated note retries the same marker; without a note id the event's time names it.
  on_control_command(
      R"({"command":"note","device_id":7,"ts_ms":5,"value":{"note":{"note_id":42,"text":"hello"}}})",
      ops, deps);
  // There is no note_id here, so ts_ms 99 takes its place in the marker id.
  on_control_command(R"({"command":"note","device_id":7,"ts_ms":99,"value":{"text":"x"}})", ops,
                     deps);
  // The repeated note is sent again, not dropped; only its equal marker id shows that it is the
  // same note.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].marker_id, sent[0].marker_id);
  EXPECT_EQ(sent[2].marker_id, note_marker_id(99, 7));
}

TEST(NoteMarkerId, NonZeroAndPerDevice) {
  EXPECT_NE(note_marker_id(42, 7), 0u);
  EXPECT_NE(note_marker_id(42, 7), note_marker_id(42, 8));
  EXPECT_NE(note_marker_id(42, 7), note_marker_id(43, 7));
  // Negative note ids are accepted, and equal input must give an equal id, as retries depend on
  // it.
  EXPECT_EQ(note_marker_id(-1, 0), note_marker_id(-1, 0));
}

TEST(NoteMarkerSender, ChecksBeforeAnythingIsStoredOrSent) {
  // No target mode: refused by the first check, before the state or the store is touched.
  EXPECT_EQ(send_marker_to_gateway(MarkerRequest{}, LiveOpsState{}),
            (std::expected<void, std::string>(
                std::unexpected(std::string("target_mode must be one of: single|group|all")))));
}

// Of 65 notes at once 64 send; the 65th sends once one of them is done. A failed send is a
// warning and frees its permit.
TEST_F(Notes, AtMost64SendAtOnce) {
  std::condition_variable cv;
  int in_flight = 0, max_in_flight = 0, done = 0;
  bool open_gate = false;
  std::vector<std::thread> threads;
  // Replaces the inline spawn: with it the first send would block this thread at the gate and the
  // loop would never go on.
  deps.spawn = [&](std::function<void()> job) { threads.emplace_back(std::move(job)); };
  // Holds its permit until the gate opens. Waiting on the condition variable releases m, so the
  // other senders can get in and be counted.
  deps.send = [&](const MarkerRequest&, const LiveOpsState&) -> std::expected<void, std::string> {
    std::unique_lock lk(m);
    ++in_flight;
    max_in_flight = std::max(max_in_flight, in_flight);
    cv.notify_all();
    cv.wait(lk, [&] { return open_gate; });
    --in_flight;
    ++done;
    return std::unexpected(std::string("gateway silent"));
  };
  CaptureSink cap;
  // All 65 calls must return while the gate is shut, so the wait for a permit has to happen inside
  // the spawned job and not in on_control_command.
  for (int i = 0; i < 65; ++i)
    on_control_command(R"({"command":"note","device_id":3,"value":{"text":"n"}})", ops, deps);
  {
    std::unique_lock lk(m);
    // The time limit turns too few senders into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return in_flight == 64; }));
    // Give the 65th every chance to slip past the limit.
    cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return in_flight > 64; });
    EXPECT_EQ(in_flight, 64);
    // Set under m, so no sender can test the flag and then miss the wake-up. The 65th may come
    // later; it finds the gate open and does not wait.
    open_gate = true;
  }
  cv.notify_all();
  // After the joins no other thread touches the counters, so they are read without the lock. If a
  // failed send kept its permit, the 65th job would never finish and its join would hang.
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 65) << "the 65th sent once a permit came free";
  EXPECT_EQ(max_in_flight, 64);
  EXPECT_EQ(cap.count(Level::Warn,
                      "runtime participant note marker send failed for command note device 3: "
                      "gateway silent"),
            65u);
}

TEST(FifoSemaphore, ServesWaitersInArrivalOrder) {
  FifoSemaphore s(1);
  // Takes the only permit, so that all three threads have to queue.
  s.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value, because the loop changes it while the thread runs.
    waiters.emplace_back([&, i] {
      s.acquire();
      {
        std::lock_guard lk(m);
        // Recorded while the permit is held; with a single permit the order of these entries is
        // the order of service.
        order.push_back(i);
      }
      s.release();
    });
    // Each waiter queues before the next starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Starts the chain: thread 0 gets the permit, and its release lets in thread 1, then thread 2.
  s.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// The listener is registered on the shell's event path: an emitted control event reaches it.
TEST_F(Notes, ShellEventsReachTheListener) {
  FakeShell shell;
  register_note_listener(shell, ops, deps);
  shell.emit("ingress/control-command",
             R"({"command":"participant_note","device_id":9,"value":{"text":"via the shell"}})");
  // Checked straight after emit, so the event has to be delivered and handled before emit returns.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].devices, (std::vector<std::uint16_t>{9}));
}

// The whole desktop road: a participant note posted to the studio's API, the control event the
// API emits on the shell, the listener, and the marker request for the note's device.
TEST_F(Notes, ANoteThroughTheApiBecomesItsDevicesMarker) {
  testing::TempDir dir;
  const auto store = dir.path / "tzor_studio_ops.sqlite";
  // The same shell goes to the listener and to the API state; with two separate shells the emitted
  // event would never reach the listener.
  auto shell = std::make_shared<FakeShell>();
  register_note_listener(*shell, ops, deps);
  auto runtime = ops_runtime::make_shared_runtime_state({}, store.string());
  auto state =
      ops_runtime::api::AppState::create(runtime, store, ops_runtime::api::TextBroadcast(1024),
                                         ops_runtime::api::TextBroadcast(64), shell, false);
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and the server's callback passes the number back
  // through this promise.
  std::promise<std::uint16_t> bound;
  ops_runtime::api::ServeOptions options;
  options.on_listening = [&](std::string, std::uint16_t port) { bound.set_value(port); };
  boost::asio::co_spawn(io, ops_runtime::api::serve_api(state, "127.0.0.1:0", options),
                        boost::asio::detached);
  // The server needs its own thread, because the HTTP requests below block this one until they are
  // answered.
  std::thread loop([&] { io.run(); });
  auto port = bound.get_future();
  ASSERT_EQ(port.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const std::string base = "http://127.0.0.1:" + std::to_string(port.get());
  auto post = [&](const std::string& path, const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = base + path;
    request.json_body = body;
    return http_request(request);
  };

  auto r = post("/v1/control/devices/7/notes", R"({"text":"  felt dizzy ","source":"tablet"})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200) << r->body;
  auto answer = json::parse(r->body);
  ASSERT_TRUE(answer.has_value()) << r->body;
  const json::Value* note = (*answer)["state"].find("note");
  ASSERT_NE(note, nullptr) << r->body;
  // The note id is assigned on the server side, so the expected marker id can only be worked out
  // from the answer.
  const auto note_id = static_cast<std::int64_t>(note->find("note_id")->as_unsigned());
  {
    // The request is recorded on the server's side of the exchange, hence the lock. Nothing waits
    // here, so the marker must have been sent before the answer came back.
    std::lock_guard lk(m);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (MarkerRequest{"single",
                                      {7},
                                      kParticipantNoteMarkerCode,
                                      "felt dizzy",
                                      "runtime_participant_note_marker",
                                      std::nullopt,
                                      note_marker_id(note_id, 7)}));
  }
  // A presenter note has no device: no marker.
  auto presenter = post("/v1/control/notes", R"({"text":"break"})");
  ASSERT_TRUE(presenter.has_value());
  EXPECT_EQ(presenter->status, 200);
  {
    std::lock_guard lk(m);
    EXPECT_EQ(sent.size(), 1u);
  }
  // Makes run return although the server is still listening. The join then has to come before io
  // and the promise are destroyed, as the loop thread uses them.
  io.stop();
  loop.join();
}

}  // namespace
}  // namespace tzor::studio
