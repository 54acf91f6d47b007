#pragma once
// A dispatcher with the live-operations commands over a real store in a temporary folder, a
// recording event sink and a recording activity logger.
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <tzor/base/event_sink.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_store/store.hpp>

#include "live_ops/audit_commands.hpp"
#include "live_ops/export_commands.hpp"
#include "live_ops/live_session_commands.hpp"
#include "live_ops/marker_commands.hpp"
#include "live_ops/mock_commands.hpp"
#include "live_ops/session_event_commands.hpp"
#include "live_ops/transport_commands.hpp"
#include "recording_activity.hpp"
#include "test_support.hpp"

namespace tzor::studio::testing {

// Each row of a query on the store at `path` as its columns joined by '|', NULL written as
// "NULL"; "<no store>" when it does not open, "<error> …" when the query does not prepare.
inline std::vector<std::string> store_rows(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<no store>"};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out.push_back(std::string("<error> ") + sqlite3_errmsg(db));
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += '|';
        const auto* t = sqlite3_column_text(st, c);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

using Reply = std::pair<bool, std::string>;

struct LiveCommands {
  TempDir dir;
  LiveOpsState ops;
  base::RecordingEventSink events;
  std::shared_ptr<RecordingActivityLogger> activity = std::make_shared<RecordingActivityLogger>();
  std::filesystem::path startup_log = dir.path / "startup-crash.log";
  Dispatcher dispatcher;
  Dialogs* dialogs = nullptr;
  // The fake known folders: none unless a test sets them.
  KnownFolderResolver known = [](KnownFolder) { return std::optional<std::filesystem::path>(); };

  // The command pool's executor, where the bodies that wait run their coroutines; none when a
  // test leaves it unwired.
  std::unique_ptr<boost::asio::thread_pool> pool;

  // Jobs run on the calling thread unless another runner is given; coroutines on a pool of
  // `pool_threads` threads (0: no pool).
  explicit LiveCommands(ops_runtime::RuntimeConfig config = {}, TaskRunner runner = {},
                        std::size_t pool_threads = 2)
      : dispatcher(runner ? std::move(runner) : [](std::function<void()> job) { job(); }) {
    if (pool_threads > 0) pool = std::make_unique<boost::asio::thread_pool>(pool_threads);
    ops.store_path = (dir.path / "ops.sqlite").string();
    ops.runtime = ops_runtime::make_shared_runtime_state(config, ops.store_path);
    ops_runtime::install_activity_logger_factory([a = activity] { return a; });
    LiveCommandEnv env;
    env.events = [this] { return static_cast<base::EventSink*>(&events); };
    env.state = [this] { return std::optional<LiveOpsState>(ops); };
    env.startup_log = [this] { return startup_log; };
    if (pool) env.pool = pool->get_executor();
    register_live_session_commands(dispatcher, env);
    register_marker_commands(dispatcher, env);
    env.known_folder = [this](KnownFolder f) { return known(f); };
    register_session_event_commands(dispatcher, env);
    register_export_commands(dispatcher, env);
    env.dialogs = [this] { return dialogs; };
    register_audit_commands(dispatcher, env);
    register_transport_commands(dispatcher, env);
    register_mock_commands(dispatcher, env);
  }
  ~LiveCommands() {
    if (pool) pool->join();
    ops_runtime::install_activity_logger_factory({});
  }

  // Invokes and waits for the answer, which a coroutine may give later on the pool.
  Reply call(const std::string& name, const std::string& args = "{}") {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    if (!start(name, args, [answered](bool ok, std::string p) { answered->set_value({ok, p}); }))
      return {false, "not handled"};
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return {false, "no answer"};
    return reply.get();
  }
  // Invokes without waiting for the answer.
  bool start(const std::string& name, const std::string& args, Answer::Deliver deliver) {
    auto parsed = json::parse(args);
    CommandMessage m;
    m.name = name;
    m.args = parsed ? *parsed : json::Value::object();
    m.answer = std::make_unique<Answer>(std::move(deliver));
    return dispatcher.invoke_handler(m);
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> n;
    for (auto& e : events.events()) n.push_back(e.name);
    return n;
  }
  std::vector<std::string> rows(const std::string& sql) const {
    return store_rows(ops.store_path, sql);
  }
};

}  // namespace tzor::studio::testing
