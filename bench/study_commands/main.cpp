// bench_study_commands [runs] [store_dir] [loads]: three loads of the study commands, run
// in-process through the dispatcher (the command pool's executor on four threads) on a store on
// disk:
//   (a) participants_action "list" over 2,000 roster participants, all with study info, 1,000
//       of them assigned, each of those with a provisioning row;
//   (b) list_past_participants limit 500 over 500 device rows, each with 3 stopped sessions of
//       6 stage buckets;
//   (c) begin_study_provisioning then persist_study_provisioning_proof with its attempt id.
// The floor of each: a fresh sqlite3_open_v2 with the store's settings, exactly the statements
// one run of the command issued (captured once through SQLite's statement trace, bound values
// expanded), prepared and stepped, then the answer's bytes written once. Prints commands/s, p50
// and p99 of both, the ratio of the rates and the command's p99 over the floor's mean.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <tzor/base/clock.hpp>
#include <tzor/base/log.hpp>
#include <tzor/json/read.hpp>
#include <tzor/ops_runtime/state.hpp>
#include <tzor/ops_store/buckets.hpp>
#include <tzor/ops_store/live.hpp>
#include <tzor/ops_store/participants.hpp>
#include <tzor/ops_store/roster.hpp>
#include <tzor/ops_store/store.hpp>
#include <tzor/ops_store/study.hpp>

#include "study/study_commands.hpp"

namespace fs = std::filesystem;
using namespace tzor;
using Clock = std::chrono::steady_clock;

namespace {

// ---- statement capture ------------------------------------------------------------------

std::atomic<bool> g_capturing{false};
std::mutex g_captured_lock;
std::vector<std::string> g_captured;

int on_trace(unsigned, void*, void* p, void*) {
  if (!g_capturing.load(std::memory_order_relaxed)) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  char* sql = sqlite3_expanded_sql(stmt);
  if (sql) {
    std::lock_guard g(g_captured_lock);
    g_captured.emplace_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

// Every connection traces its statements, recorded only while capturing: the commands keep
// their connections for reuse, so the captured run's connection was opened before it.
int trace_new_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_trace, nullptr);
  return SQLITE_OK;
}

// ---- the command under test -------------------------------------------------------------

struct Bench {
  fs::path dir;
  studio::LiveOpsState ops;
  boost::asio::thread_pool pool{4};
  studio::Dispatcher dispatcher{[](std::function<void()> job) { job(); }};

  explicit Bench(fs::path d) : dir(std::move(d)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ops.store_path = (dir / "ops.sqlite").string();
    ops.runtime = ops_runtime::make_shared_runtime_state({}, ops.store_path);
    studio::StudyCommandDeps deps;
    deps.live.state = [this] { return std::optional<studio::LiveOpsState>(ops); };
    deps.live.pool = pool.get_executor();
    deps.activity_logger = [] { return std::shared_ptr<ops_runtime::api::ActivityLogger>(); };
    studio::register_study_commands(dispatcher, deps);
  }
  ~Bench() { pool.join(); }

  std::pair<bool, std::string> call(const std::string& name, const std::string& args) {
    std::promise<std::pair<bool, std::string>> done;
    auto fut = done.get_future();
    studio::CommandMessage m;
    m.name = name;
    m.args = *json::parse(args);
    m.answer = std::make_unique<studio::Answer>([&done](bool ok, std::string p) {
      done.set_value({ok, std::move(p)});
    });
    if (!dispatcher.invoke_handler(m)) return {false, "not handled"};
    return fut.get();
  }
};

ops_store::Connection open(const Bench& b) {
  auto c = ops_store::open_store(b.ops.store_path);
  if (!c) {
    std::fprintf(stderr, "store: %s\n", c.error().message.c_str());
    std::exit(1);
  }
  return std::move(*c);
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "seeding failed: %s\n", what);
    std::exit(1);
  }
}

void seed_roster(const Bench& b) {
  auto conn = open(b);
  must(bool(conn.exec("BEGIN")), "begin");
  must(bool(ops_store::save_study_defaults(
           conn, ops_store::StudyDefaults{"PILOT", "1", 10, 10, "studio", true})),
       "defaults");
  for (int i = 0; i < 2000; ++i) {
    ops_store::ParticipantRecord p;
    p.participant_id = "P-" + std::to_string(i);
    p.participant_uid = "uid-" + std::to_string(i);
    p.display_name = "Participant " + std::to_string(i);
    p.created_ms = i;
    p.updated_ms = i;
    if (i < 1000) p.assigned_device_id = static_cast<std::uint16_t>(i + 1);
    p.assignment_revision = i;
    must(bool(ops_store::upsert_participant_record(conn, p)), "record");
    must(bool(ops_store::upsert_participant_study_info(
             conn, p.participant_id,
             ops_store::ParticipantStudyInfoRow{"comment", "12", i, "studio", i})),
         "study info");
    if (p.assigned_device_id) {
      ops_store::StudyDeviceProvisioning row;
      row.device_id = *p.assigned_device_id;
      row.participant_id = p.participant_id;
      row.provisioning_status = ops_store::StudyInfoProvisioningStatus::Verified;
      row.data_complete = true;
      row.current_session = "1";
      row.protocol = "v2";
      row.attempted_at_ms = 1;
      must(bool(ops_store::upsert_study_device_provisioning(conn, row)), "provisioning");
    }
  }
  must(bool(conn.exec("COMMIT")), "commit");
}

void seed_past(const Bench& b) {
  auto conn = open(b);
  must(bool(conn.exec("BEGIN")), "begin");
  const char* stages[] = {"preparation", "anticipation", "active",
                          "recovery",    "cooldown",     "offboarding"};
  for (std::int64_t s = 1; s <= 3; ++s)
    must(bool(ops_store::upsert_session(conn,
                                        ops_store::SessionRow{s, "s", 1, s * 100, "stopped", ""})),
         "session");
  for (std::uint16_t d = 1; d <= 500; ++d) {
    ops_store::ParticipantRowPatch p;
    p.device_id = d;
    p.stage = "active";
    p.wearer_name = "W" + std::to_string(d);
    p.participant_uid = "u" + std::to_string(d);
    p.assigned_ms = d;
    p.updated_ms = (d * 7919) % 1000;
    must(bool(ops_store::upsert_participant_row(conn, p)), "row");
    for (std::int64_t s = 1; s <= 3; ++s)
      for (const char* stage : stages)
        must(bool(ops_store::upsert_phase_score_bucket(conn, s, d, stage, 10, 700.5, 8000.25, 3.5,
                                                       0, 0, 0)),
             "bucket");
  }
  must(bool(conn.exec("COMMIT")), "commit");
}

void seed_provisioning(const Bench& b) {
  auto conn = open(b);
  must(bool(ops_store::save_study_defaults(
           conn, ops_store::StudyDefaults{"PILOT", "1", 10, 10, "studio", true})),
       "defaults");
  ops_store::ParticipantRecord p;
  p.participant_id = "P-01";
  p.participant_uid = "u1";
  p.display_name = "Ann";
  p.assigned_device_id = 7;
  must(bool(ops_store::upsert_participant_record(conn, p)), "record");
  must(bool(ops_store::upsert_participant_study_info(
           conn, "P-01", ops_store::ParticipantStudyInfoRow{std::nullopt, "12", 1, "studio", 1})),
       "study info");
}

// ---- the floor --------------------------------------------------------------------------

std::string g_sink;

// close_as_command: the connection's close leaves the checkpoint to others, as the provisioning
// commands never pay one (their connections go back to the store's reuse list); a stricter floor.
void floor_run(const std::string& path, const std::vector<std::string>& statements,
               const std::string& answer, bool close_as_command = false) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_extended_result_codes(db, 1);
  if (close_as_command) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  for (const auto& sql : statements) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  g_sink.assign(answer);
}

// The store's file with everything in it (the log checkpointed first), under another name.
std::string copy_store(const std::string& from, const fs::path& to) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(from.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to.string();
}

struct Stats {
  double per_s = 0, p50_ms = 0, p99_ms = 0, mean_ms = 0;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double total = 0;
  for (double v : ms) total += v;
  Stats s;
  s.mean_ms = total / static_cast<double>(ms.size());
  s.per_s = 1000.0 / s.mean_ms;
  s.p50_ms = ms[ms.size() / 2];
  s.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return s;
}

// The command and its floors take turns (the order rotating every run), so a burst of disk
// writes from the rest of the machine falls on both alike instead of on whichever ran then.
std::vector<std::vector<double>> time_turns(int runs,
                                            const std::vector<std::function<void()>>& fs) {
  std::vector<std::vector<double>> out(fs.size());
  for (auto& v : out) v.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i)
    for (std::size_t k = 0; k < fs.size(); ++k) {
      const std::size_t which = (k + static_cast<std::size_t>(i)) % fs.size();
      const auto t0 = Clock::now();
      fs[which]();
      out[which].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  return out;
}

void report(const char* name, const Stats& cmd, const Stats& floor, double goal) {
  const double ratio = cmd.per_s / floor.per_s;
  std::printf(
      "%-34s cmd %8.1f/s p50 %7.3f ms p99 %7.3f ms | floor %8.1f/s p50 %7.3f ms p99 %7.3f ms | "
      "ratio %.2f (goal %.1f) | cmd p99 / floor mean %.2f (goal < 3)\n",
      name, cmd.per_s, cmd.p50_ms, cmd.p99_ms, floor.per_s, floor.p50_ms, floor.p99_ms, ratio, goal,
      cmd.p99_ms / floor.mean_ms);
}

// One captured run: the statements and the answer.
template <class F>
std::pair<std::vector<std::string>, std::string> capture(F f) {
  {
    std::lock_guard g(g_captured_lock);
    g_captured.clear();
  }
  g_capturing = true;
  std::string answer = f();
  g_capturing = false;
  std::lock_guard g(g_captured_lock);
  return {g_captured, answer};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "bench_study_store";
  // Which loads to run, e.g. "c" (default all three).
  const std::string loads = argc > 3 ? argv[3] : "abc";
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_new_connection));

  if (loads.find('a') != std::string::npos) {
    Bench b(root / "a");
    seed_roster(b);
    const std::string args = R"({"input":{"op":"list"}})";
    auto call = [&] {
      auto r = b.call("participants_action", args);
      if (!r.first) {
        std::fprintf(stderr, "(a): %s\n", r.second.c_str());
        std::exit(1);
      }
      return r.second;
    };
    call();  // warm: the captured run is one like those timed
    auto [sql, answer] = capture(call);
    auto t = time_turns(runs, {[&] { call(); }, [&] { floor_run(b.ops.store_path, sql, answer); }});
    auto cmd = stats(t[0]);
    auto floor = stats(t[1]);
    std::printf("(a) %zu statements, %zu answer bytes\n", sql.size(), answer.size());
    report("(a) participants_action list", cmd, floor, 0.5);
  }
  if (loads.find('b') != std::string::npos) {
    Bench b(root / "b");
    seed_past(b);
    const std::string args = R"({"limit":500})";
    auto call = [&] {
      auto r = b.call("list_past_participants", args);
      if (!r.first) {
        std::fprintf(stderr, "(b): %s\n", r.second.c_str());
        std::exit(1);
      }
      return r.second;
    };
    call();  // warm: the captured run is one like those timed
    auto [sql, answer] = capture(call);
    auto t = time_turns(runs, {[&] { call(); }, [&] { floor_run(b.ops.store_path, sql, answer); }});
    auto cmd = stats(t[0]);
    auto floor = stats(t[1]);
    std::printf("(b) %zu statements, %zu answer bytes\n", sql.size(), answer.size());
    report("(b) list_past_participants 500", cmd, floor, 0.5);
  }
  if (loads.find('c') != std::string::npos) {
    Bench b(root / "c");
    seed_provisioning(b);
    const std::string meta =
        R"("participantId":"P-01","deviceId":7,"metadata":["P-01","PILOT","1","","12"])";
    const std::string proof =
        R"(,"proof":{"expectedFingerprint":"644d663e","observedFingerprint":"644d663e",)"
        R"("currentSession":"1","protocol":"v2","controllerId":"c"},"attemptId":")";
    auto begin = [&] {
      auto r = b.call("begin_study_provisioning", "{" + meta + "}");
      if (!r.first) {
        std::fprintf(stderr, "(c) begin: %s\n", r.second.c_str());
        std::exit(1);
      }
      return r.second;
    };
    auto prove = [&](const std::string& begun) {
      auto attempt = json::parse(begun)->find("attemptId")->as_string();
      auto r = b.call("persist_study_provisioning_proof", "{" + meta + proof + attempt + "\"}");
      if (!r.first) {
        std::fprintf(stderr, "(c) proof: %s\n", r.second.c_str());
        std::exit(1);
      }
      return r.second;
    };
    // Each command opens its own connection, so the floor opens one per command too.
    // Warm: the first open of the store in this process runs the whole migration, the timed
    // ones do not (ops_store::reuse_store); the captured runs are like those timed.
    prove(begin());
    std::string begun;
    auto [begin_sql, begin_answer] = capture([&] { return begun = begin(); });
    auto [proof_sql, proof_answer] = capture([&] { return prove(begun); });
    // Each floor writes a copy of the store of its own: a floor connection that closes last
    // deletes the write-ahead log, and the next one to open (the command's, in turn) would
    // have to create and sync a new one.
    const std::string floor_path = copy_store(b.ops.store_path, b.dir / "floor.sqlite");
    const std::string strict_path = copy_store(b.ops.store_path, b.dir / "strict.sqlite");
    auto t = time_turns(runs, {[&] { prove(begin()); },
                               [&] {
                                 floor_run(floor_path, begin_sql, begin_answer);
                                 floor_run(floor_path, proof_sql, proof_answer);
                               },
                               [&] {
                                 floor_run(strict_path, begin_sql, begin_answer, true);
                                 floor_run(strict_path, proof_sql, proof_answer, true);
                               }});
    auto cmd = stats(t[0]);
    auto floor = stats(t[1]);
    auto strict = stats(t[2]);
    std::printf("(c) %zu + %zu statements, %zu + %zu answer bytes\n", begin_sql.size(),
                proof_sql.size(), begin_answer.size(), proof_answer.size());
    report("(c) begin + proof", cmd, floor, 0.3);
    report("(c) vs floor closing as the command", cmd, strict, 0.3);
  }
  fs::remove_all(root);
  return 0;
}
