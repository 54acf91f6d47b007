#pragma once
// The study and participant commands over a real store in a temporary folder: a real runtime
// state, a recording event sink and activity logger, a fixed clock and random source, and the
// command pool's executor on two threads of its own.
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <tzor/base/clock.hpp>
#include <tzor/base/random_source.hpp>
#include <tzor/ops_store/store.hpp>

#include "live_ops/live_commands_support.hpp"
#include "study/study_commands.hpp"

namespace tzor::studio::testing {

// Hands out the given bytes again and again.
class FixedRandomSource final : public base::RandomSource {
 public:
  explicit FixedRandomSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<std::uint8_t> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[i % bytes_.size()];
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::int64_t kNow = 1700000000000;

struct StudyCommands {
  TempDir dir;
  LiveOpsState ops;
  base::RecordingEventSink events;
  std::shared_ptr<RecordingActivityLogger> activity = std::make_shared<RecordingActivityLogger>();
  base::FakeClock clock{kNow};
  base::ScopedClock clock_scope{clock};
  FixedRandomSource random{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  base::ScopedRandomSource random_scope{random};
  boost::asio::thread_pool pool{2};
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  StudyCommandDeps deps;

  // `adjust` changes the dependencies before the commands are registered.
  explicit StudyCommands(std::function<void(StudyCommandDeps&)> adjust = {}) {
    ops.store_path = (dir.path / "ops.sqlite").string();
    ops.runtime = ops_runtime::make_shared_runtime_state({}, ops.store_path);
    deps.live.events = [this] { return static_cast<base::EventSink*>(&events); };
    deps.live.state = [this] { return std::optional<LiveOpsState>(ops); };
    deps.live.pool = pool.get_executor();
    deps.activity_logger = [a = activity] {
      return std::static_pointer_cast<ops_runtime::api::ActivityLogger>(a);
    };
    if (adjust) adjust(deps);
    register_study_commands(dispatcher, deps);
  }
  ~StudyCommands() { pool.join(); }

  // Waits for the answer, which a coroutine command gives from the pool.
  Reply call(const std::string& name, const std::string& args = "{}") {
    auto done = std::make_shared<std::promise<Reply>>();
    auto fut = done->get_future();
    auto parsed = json::parse(args);
    CommandMessage m;
    m.name = name;
    m.args = parsed ? *parsed : json::Value::object();
    m.answer = std::make_unique<Answer>([done](bool ok, std::string p) {
      done->set_value({ok, std::move(p)});
    });
    if (!dispatcher.invoke_handler(m)) return {false, "not handled"};
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return {false, "no answer"};
    return fut.get();
  }

  ops_store::Connection store() const {
    auto c = ops_store::open_store(ops.store_path);
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }
  void exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(ops.store_path.c_str(), &db);
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "?";
      sqlite3_free(err);
      sqlite3_close(db);
      throw std::runtime_error(text);
    }
    sqlite3_close(db);
  }
  std::vector<std::string> rows(const std::string& sql) const {
    return store_rows(ops.store_path, sql);
  }
};

}  // namespace tzor::studio::testing
