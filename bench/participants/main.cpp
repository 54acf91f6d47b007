// bench_participants [requests_per_client] [store_dir]: three participant loads over loopback
// HTTP with 16 keep-alive clients (one device each) against the studio's listener on a store on
// disk, and beside each the store calls one request makes, replayed directly in a tight loop
// (README.md lists them). Prints requests/s, p50 and p99 of both and the ratio.
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tzor/base/event_sink.hpp"
#include "tzor/base/id.hpp"
#include "tzor/base/log.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/ops_store/study.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace tzor;
using json::Value;

namespace {

// Both the HTTP side and the direct replay run on this many threads, and the per-client vectors
// below are sized by it.
constexpr int kClients = 16;

// The steady clock has no meaningful zero, so these values are good for differences and not as
// timestamps.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double rps = 0, p50_ms = 0, p99_ms = 0;
};

// Percentiles are read straight from the sorted list. For 16 x 200 = 3200 calls, p50 is entry 1600
// and p99 entry 3168; with a wall time of 2 s the rate is 1600 per second. No samples give all
// zeros, which print guards against when it divides.
Figures figures(std::vector<std::int64_t> lat_ns, std::int64_t wall_ns) {
  std::sort(lat_ns.begin(), lat_ns.end());
  Figures f;
  if (lat_ns.empty()) return f;
  f.rps = static_cast<double>(lat_ns.size()) * 1e9 / static_cast<double>(wall_ns);
  f.p50_ms = static_cast<double>(lat_ns[lat_ns.size() / 2]) / 1e6;
  f.p99_ms = static_cast<double>(lat_ns[lat_ns.size() * 99 / 100]) / 1e6;
  return f;
}

// Runs `one(client, i)` n times on each of 16 threads; every call is one timed request.
Figures drive(int n, const std::function<bool(int, int)>& one) {
  // The outer vector has its full size before the threads start, and each thread appends to its
  // own entry, so no lock is needed. The entries are read after the joins.
  std::vector<std::vector<std::int64_t>> lat(kClients);
  std::atomic<int> failed{0};
  std::int64_t start = now_ns();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < n; ++i) {
        std::int64_t t0 = now_ns();
        // A failed call is counted and reported, but its latency stays in the samples and it still
        // counts towards the rate.
        if (!one(c, i)) ++failed;
        lat[c].push_back(now_ns() - t0);
      }
    });
  for (auto& t : threads) t.join();
  std::int64_t wall = now_ns() - start;
  if (failed) std::cerr << failed << " requests failed\n";
  std::vector<std::int64_t> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return figures(std::move(all), wall);
}

// One blocking connection for use by one thread at a time. The calls are synchronous, so the
// private io_context never has to be run.
class Client {
 public:
  explicit Client(std::uint16_t port) : sock_(io_) {
    sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // Returns true for status 200 alone. A broken connection is not a false result: these Beast
  // overloads throw on error.
  bool post(const std::string& target, std::string body) {
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = std::move(body);
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    req.prepare_payload();
    http::write(sock_, req);
    http::response<http::string_body> res;
    http::read(sock_, buf_, res);
    return res.result_int() == 200;
  }

 private:
  // Declared before the socket because members are built in this order and the socket is
  // constructed from it.
  asio::io_context io_;
  tcp::socket sock_;
  // Kept between calls because a read may take in more bytes than the response it parses; the next
  // read must start with those.
  beast::flat_buffer buf_;
};

// The text depends on i, so successive requests carry different answers: for i = 7 the first entry
// is item0 with "answer 7-0" and the last item59 with "answer 7-59".
std::string answers_2kb(int i) {
  std::string body = R"({"pss10":{)";
  for (int k = 0; k < 60; ++k) {
    if (k) body += ',';
    body += "\"item" + std::to_string(k) + "\":\"answer " + std::to_string(i) + "-" +
            std::to_string(k) + "\"";
  }
  return body + "}}";
}

// The last figure sets the API's p99 against the mean time one replay thread spends per request.
// At 3200 store requests/s that mean is 1000 x 16 / 3200 = 5 ms, so a p99 of 20 ms prints as 4.0.
void print(const char* load, const Figures& api, const Figures& ref) {
  std::printf(
      "%-28s api %8.0f req/s p50 %7.3f ms p99 %7.3f ms | store %8.0f req/s p50 %7.3f ms "
      "p99 %7.3f ms | ratio %.2f, api p99 / store time per request %.1f\n",
      load, api.rps, api.p50_ms, api.p99_ms, ref.rps, ref.p50_ms, ref.p99_ms,
      ref.rps > 0 ? api.rps / ref.rps : 0.0,
      ref.rps > 0 ? api.p99_ms / (1000.0 * kClients / ref.rps) : 0.0);
}

// Turns a failed open into an exception. The replays open a connection for each group of calls, so
// the cost of opening is part of their time.
ops_store::Connection open(const std::string& path) {
  auto c = ops_store::open_store(path);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

// Writes one event in a transaction of its own. The caller picks the id and must keep it distinct,
// since this is an upsert.
void session_event(const std::string& path, std::int64_t id, std::uint16_t device,
                   const Value& value) {
  auto conn = open(path);
  auto tx = ops_store::Transaction::begin(conn);
  (void)ops_store::upsert_session_event(conn, id, 1, id / 1000, "control.x", "bench", device,
                                        "Bench", value, std::nullopt);
  (void)tx->commit();
}

void read_study_views(const std::string& path) {
  auto conn = open(path);
  (void)ops_store::load_study_defaults(conn);
  (void)ops_store::list_participant_study_info(conn);
  (void)ops_store::list_participant_records(conn);
}

}  // namespace

int main(int argc, char** argv) {
  // The count is per client, so the default of 200 makes 3200 timed calls for each load and side.
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  // The current directory by default: a disk, not the tmpfs of /tmp.
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "bench_participants_data";
  // The folder is deleted here and again at the end, so a given store_dir must not hold anything
  // to keep.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Each side has its own database file, so the replay doesn't meet the rows or locks of the
  // server.
  const std::string api_store = (dir / "api.sqlite").string();
  const std::string ref_store = (dir / "ref.sqlite").string();
  base::log::set_filter(*base::log::parse_filter("off"));

  ops_runtime::RuntimeConfig config;
  config.spa_dist_path = "";
  auto runtime = ops_runtime::make_shared_runtime_state(config, api_store);
  auto state =
      ops_runtime::api::AppState::create(runtime, api_store, ops_runtime::api::TextBroadcast(1024),
                                         ops_runtime::api::TextBroadcast(64), nullptr, false);
  asio::io_context io;
  std::promise<std::uint16_t> port_promise;
  ops_runtime::api::ServeOptions opts;
  // Has to be set before the server is started. Port 0 lets the system choose a free port, and
  // this callback is how the number gets out; a promise takes a value once.
  opts.on_listening = [&](std::string, std::uint16_t p) { port_promise.set_value(p); };
  asio::co_spawn(io, ops_runtime::api::serve_api(state, "127.0.0.1:0", opts), asio::detached);
  // The threads start after the co_spawn, because run() returns at once when the context has no
  // work.
  std::vector<std::thread> loop;
  for (int i = 0; i < 4; ++i) loop.emplace_back([&] { io.run(); });
  // Blocks until the server listens, so no client connects too early.
  const std::uint16_t port = port_promise.get_future().get();
  (void)open(ref_store);

  std::vector<std::unique_ptr<Client>> clients;
  // All connections are made before the first timed call. They are held by pointer because a
  // Client contains an io_context, which can't be moved.
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<Client>(port));
  // Clients 0 to 15 get devices 1 to 16; load (b) adds 100 and uses 101 to 116, so the two loads
  // don't share a device.
  auto device = [](int c) { return static_cast<std::uint16_t>(c + 1); };

  // (a) questionnaire updates of 2 KB for a worn device.
  for (int c = 0; c < kClients; ++c)
    clients[c]->post("/v1/control/wearers", R"({"device_id":)" + std::to_string(device(c)) +
                                                R"(,"participant_id":"Q)" + std::to_string(c) +
                                                R"(","wearer_name":"W","queue_position":1})");
  Figures qa = drive(n, [&](int c, int i) {
    return clients[c]->post("/v1/control/questionnaires",
                            R"({"device_id":)" + std::to_string(device(c)) +
                                R"(,"questionnaire_id":"pss10","questionnaire":)" + answers_2kb(i) +
                                "}");
  });
  // The last revision written for each client's row, with 0 for no row yet. Each thread touches
  // its own element.
  std::vector<std::int64_t> revision(kClients, 0);
  Figures qr = drive(n, [&](int c, int i) {
    ops_store::ParticipantRowPatch row;
    row.device_id = device(c);
    row.stage = "preparation";
    // A plain counter stands in for the time. The first call writes 1 and expects no earlier
    // value, the second writes 2 and expects 1.
    row.updated_ms = revision[c] + 1;
    Value answers = *json::parse(answers_2kb(i));
    row.questionnaire = answers;
    row.questionnaire_progress = Value::object();
    {
      auto conn = open(ref_store);
      std::vector<ops_store::ParticipantRowWrite> rows{
          {row, revision[c] ? std::optional<std::int64_t>(revision[c]) : std::nullopt}};
      if (!ops_store::persist_participants(conn, rows)) return false;
      // Moves on only after the write succeeded, so a failed call leaves the expected value as it
      // was.
      revision[c] = row.updated_ms;
    }
    {
      auto conn = open(ref_store);
      std::string pid = "Q" + std::to_string(c);
      if (!ops_store::insert_questionnaire_submission(
              conn, 1, device(c), i, "bench", std::string("W"), 1, 0, pid, std::nullopt,
              std::string("pss10"), std::string("in_progress"), std::nullopt, answers))
        return false;
      ops_store::ParticipantQuestionnaireState s{pid, std::nullopt, answers, Value::object(),
                                                 i + 1};
      (void)ops_store::upsert_participant_questionnaire_state(conn, s);
    }
    // Each client has a block of 2^32 ids: client 3 at i = 10 writes 3 x 4294967296 + 20. Loads
    // (b) and (c) start 1,000,000 and 2,000,000 into the block, which keeps the three apart for up
    // to 250,000 calls per client.
    session_event(ref_store, (static_cast<std::int64_t>(c) << 32) + i * 2, device(c), answers);
    return true;
  });
  print("(a) questionnaire 2 KB", qa, qr);

  // (b) wearer cycles: assign Pn, then clear.
  Figures wa = drive(n, [&](int c, int) {
    // One timed call is both requests, so the rate printed for this load is in cycles, as it is in
    // the replay. If the assignment fails, the clear is not sent.
    std::string d = std::to_string(device(c) + 100);
    return clients[c]->post("/v1/control/wearers",
                            R"({"device_id":)" + d + R"(,"participant_id":"P)" + std::to_string(c) +
                                R"(","wearer_name":"Pat"})") &&
           clients[c]->post("/v1/control/wearers", R"({"device_id":)" + d + "}");
  });
  std::vector<std::int64_t> wrev(kClients, 0);
  Figures wr = drive(n, [&](int c, int i) {
    const std::uint16_t d = static_cast<std::uint16_t>(device(c) + 100);
    const std::string pid = "P" + std::to_string(c);
    // Step 0 assigns and step 1 clears, and both advance the revision: cycle 0 writes 1 and then
    // 2, cycle 1 writes 3 and then 4.
    for (int step = 0; step < 2; ++step) {
      const bool assign = step == 0;
      if (assign) {
        auto conn = open(ref_store);
        (void)ops_store::load_participant_study_info(conn, pid);
        (void)ops_store::load_participant_questionnaire_state(conn, pid);
        auto raw = ops_store::open_store_without_schema(ref_store);
        (void)ops_store::find_participant_uid_texts(*raw, pid);
      }
      {
        auto conn = open(ref_store);
        std::int64_t next = wrev[c] + 1;
        std::vector<ops_store::ParticipantRowWrite> rows{
            {ops_store::ParticipantRowReset{d, next},
             wrev[c] ? std::optional<std::int64_t>(wrev[c]) : std::nullopt}};
        if (assign) {
          ops_store::ParticipantRowPatch p;
          p.device_id = d;
          p.updated_ms = next;
          p.wearer_id = pid;
          p.wearer_name = "Pat";
          // The reset and the patch are for the same device in one write, so they carry the same
          // new and the same expected value.
          rows.push_back({p, rows[0].expected_updated_ms});
        }
        if (!ops_store::persist_participants_with_study_info(conn, rows, pid, std::nullopt))
          return false;
        wrev[c] = next;
      }
      {
        auto conn = open(ref_store);
        auto records = ops_store::list_participant_records(conn);
        if (assign) (void)ops_store::find_participant_record_by_device(conn, d);
        ops_store::ParticipantRecord r;
        r.participant_id = pid;
        r.participant_uid = base::uuid_v4();
        r.display_name = "Pat";
        // The clear step writes the same participant with no device, which ends the assignment
        // made in step 0.
        r.assigned_device_id = assign ? std::optional<std::uint16_t>(d) : std::nullopt;
        r.created_ms = 1;
        r.updated_ms = i;
        if (!ops_store::replace_participant_record(conn, r)) return false;
      }
      if (assign) read_study_views(ref_store);
      session_event(ref_store, (static_cast<std::int64_t>(c) << 32) + 1'000'000 + i * 4 + step, d,
                    Value::object());
    }
    return true;
  });
  print("(b) wearer assign + clear", wa, wr);

  // (c) roster updates with 2,000 participants.
  {
    auto conn = open(api_store);
    auto ref = open(ref_store);
    // Both stores get the same records. The server's store is filled directly and not through
    // requests, so its live roster has to be brought up to date in the next block.
    for (int k = 0; k < 2000; ++k) {
      ops_store::ParticipantRecord r;
      r.participant_id = "R" + std::to_string(k);
      r.participant_uid = base::uuid_v4();
      r.display_name = "Roster " + std::to_string(k);
      (void)ops_store::upsert_participant_record(conn, r);
      (void)ops_store::upsert_participant_record(ref, r);
    }
  }
  {
    // The live roster as start-up would have loaded it.
    auto conn = open(api_store);
    auto records = ops_store::list_participant_records(conn);
    // Held to the end of this block, and so let go before the load sends its first request.
    auto g = runtime->write();
    for (const auto& r : *records)
      g->roster[r.participant_id] = ops_runtime::participant_from_record(r);
  }
  // Each client renames its own 100 participants: client 15 uses R1500 to R1599, within the 2000.
  // After 100 calls the ids repeat, but i keeps the name new: calls 5 and 105 of client 0 both
  // rename R5.
  Figures ra = drive(n, [&](int c, int i) {
    return clients[c]->post("/v1/participants", R"({"op":"update","participant_id":"R)" +
                                                    std::to_string(c * 100 + i % 100) +
                                                    R"(","display_name":"Renamed )" +
                                                    std::to_string(i) + "\"}");
  });
  Figures rr = drive(n, [&](int c, int i) {
    const std::string pid = "R" + std::to_string(c * 100 + i % 100);
    {
      auto conn = open(ref_store);
      (void)ops_store::load_participant_study_info(conn, pid);
    }
    {
      auto conn = open(ref_store);
      auto records = ops_store::list_participant_records(conn);
      if (!records) return false;
      // Looks through the full list for one id, so the cost of a request grows with the roster.
      // The loop variable is a copy that can be changed and written back.
      for (auto r : *records)
        if (r.participant_id == pid) {
          r.display_name = "Renamed " + std::to_string(i);
          if (!ops_store::upsert_participant_record(conn, r)) return false;
          break;
        }
    }
    session_event(ref_store, (static_cast<std::int64_t>(c) << 32) + 2'000'000 + i, 0,
                  Value::object());
    read_study_views(ref_store);
    return true;
  });
  print("(c) roster update, 2,000", ra, rr);

  // The connections close while the server's threads still run. Then stop() is needed, as the
  // listener would otherwise keep run() from returning, and the threads are joined before the
  // store's folder is removed.
  clients.clear();
  io.stop();
  for (auto& t : loop) t.join();
  fs::remove_all(dir);
  return 0;
}
