/*
 * Turns asynchronous commands into calls that return. DeviceCommands registers them on a
 * dispatcher; call sends a message and waits on a promise that the answer callback fulfils, and
 * the helpers then read back what the run left in the events, the timeline and the activity log.
 * The commands reach the fixture through callbacks that capture its address, so it must stay where
 * it was built until their work is done.
 */
#pragma once
// The device and gateway commands behind a real dispatcher, with a four-thread command pool,
// a recording event sink and a recording activity logger; the fake gateway on a loopback
// address of each test's own (127.22.1.N, so parallel tests never share a port).
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <tzor/base/event_sink.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>
#include <tzor/ops_runtime/activity_logger.hpp>
#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>

#include "devices/gateway_commands.hpp"
#include "devices/network_commands.hpp"
#include "devices/time_commands.hpp"
#include "recording_activity.hpp"
#include "test_support.hpp"

namespace tzor::studio::testing {

// 127.22.1.n: each test names its own n.
inline std::string gateway_address(int n) {
  return "127.22.1." + std::to_string(n);
}

// A false ok also covers the two texts made by call itself, "not handled" and "no answer".
// Equality includes elapsed, so compare ok and payload separately when the time does not matter.
struct Reply {
  bool ok = false;
  std::string payload;
  std::chrono::milliseconds elapsed{0};
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct DeviceCommands {
  TempDir dir;
  LiveOpsState ops;
  base::RecordingEventSink events;
  std::shared_ptr<RecordingActivityLogger> activity = std::make_shared<RecordingActivityLogger>();
  boost::asio::thread_pool pool{4};
  // Jobs given to the dispatcher run at once on the calling thread; the pool reaches commands only
  // through env.
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  GatewayPowerSecrets secrets;

  // With wire_pool false, env.pool keeps its default, which lets a test run the commands without
  // an executor.
  explicit DeviceCommands(bool wire_pool = true) {
    ops.store_path = (dir.path / "ops.sqlite").string();
    ops.runtime = ops_runtime::make_shared_runtime_state({}, ops.store_path);
    // Each logger the factory hands out is this one shared object, so the fixture can read what
    // was recorded.
    ops_runtime::install_activity_logger_factory([a = activity] { return a; });
    LiveCommandEnv env;
    env.events = [this] { return static_cast<base::EventSink*>(&events); };
    env.state = [this] { return std::optional<LiveOpsState>(ops); };
    if (wire_pool) env.pool = pool.get_executor();
    GatewayPowerEnv power;
    // Read at the time of the request, so a test can still change secrets after construction.
    power.secrets = [this] { return secrets; };
    register_gateway_commands(dispatcher, env, power);
    register_time_commands(dispatcher, env);
    register_network_commands(dispatcher, env);
  }
  ~DeviceCommands() {
    // Pool jobs may use ops and events, so they must finish before the members are destroyed.
    pool.join();
    ops_runtime::install_activity_logger_factory({});
  }

  // Invokes and waits (bounded) for the answer.
  Reply call(const std::string& name, const std::string& args = "{}") {
    auto parsed = json::parse(args);
    // Shared with the callback, so an answer arriving after the wait has given up still has a
    // promise to fulfil.
    auto done = std::make_shared<std::promise<Reply>>();
    auto future = done->get_future();
    const auto start = std::chrono::steady_clock::now();
    CommandMessage m;
    m.name = name;
    // Text that does not parse is sent as an empty object and not reported, so a typing error in a
    // test looks like missing arguments.
    m.args = parsed ? *parsed : json::Value::object();
    m.answer = std::make_unique<Answer>([done, start](bool ok, std::string payload) {
      done->set_value({ok, std::move(payload),
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)});
    });
    if (!dispatcher.invoke_handler(m)) return {false, "not handled"};
    if (future.wait_for(std::chrono::seconds(45)) != std::future_status::ready)
      return {false, "no answer"};
    return future.get();
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> n;
    for (auto& e : events.events()) n.push_back(e.name);
    return n;
  }
  // "level|kind|message" of every timeline entry.
  std::vector<std::string> timeline() const {
    std::vector<std::string> out;
    auto state = ops.runtime->read();
    for (const auto& e : state->timeline) out.push_back(e.level + "|" + e.kind + "|" + e.message);
    return out;
  }
  // The activity lines with their ts_ms taken out.
  std::vector<std::string> activity_without_time() const {
    std::vector<std::string> out;
    for (const auto& line : activity->lines()) {
      auto v = json::parse(line);
      // A line that is not valid JSON is dropped, so the result can be shorter than the log.
      if (!v) continue;
      v->as_object().erase("ts_ms");
      out.push_back(json::to_string(*v));
    }
    return out;
  }
};

}  // namespace tzor::studio::testing
