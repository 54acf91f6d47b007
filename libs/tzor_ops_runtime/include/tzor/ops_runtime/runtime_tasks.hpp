#pragma once
// The five long-running tasks of the live runtime: the UDP ingest listener, the live ECG
// listener (when enabled), the processor on its own thread, and the internal and external API
// servers. Each logs its own failure once and is not restarted; the others carry on.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tzor/base/event_sink.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/processor.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime {

inline constexpr const char* kLiveOpsLogTarget = "tzor_studio::live_ops";

// What one API server has done so far: the address it listens on once bound, and its error once
// it stopped serving. Shared with whoever reports the servers (the engine record).
class ApiListenerRecord {
 public:
  void set_listening(std::string addr) {
    std::lock_guard lk(m_);
    bound_ = std::move(addr);
  }
  void set_error(std::string error) {
    std::lock_guard lk(m_);
    error_ = std::move(error);
  }
  std::optional<std::string> bound() const {
    std::lock_guard lk(m_);
    return bound_;
  }
  std::optional<std::string> error() const {
    std::lock_guard lk(m_);
    return error_;
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> bound_;
  std::optional<std::string> error_;
};

struct RuntimeTaskInputs {
  std::shared_ptr<base::EventSink> app_handle;  // none when headless without events
  std::string store_path;
  SharedRuntimeState runtime;
  api::TextBroadcast status_tx{1024};
  api::TextBroadcast recording_tx{64};
  std::string udp_bind;
  std::string live_ecg_bind;
  bool live_ecg_enabled = true;
  std::string api_bind;
  std::string external_api_bind;
  // Where both listeners send gateway command lines; the caller's setting (the studio reads it
  // once from the environment), never a default of its own.
  GatewaySendSettings gateway_send;
  // The pages besides the studio's own that may use the API; the caller's setting, like the
  // gateway destinations.
  api::AllowedOrigins allowed_origins;
  // The program's packed pages, which both listeners serve when no web UI folder is found.
  api::PackedPages packed_pages;
  // Filled by the API server tasks when given.
  std::shared_ptr<ApiListenerRecord> internal_listener;
  std::shared_ptr<ApiListenerRecord> external_listener;
};

// Raises this process's open-file soft limit to its hard limit; the limit now in force (0 when
// it cannot be read). The runtime's start does it once.
std::uint64_t raise_open_file_limit();

// Hooks for tests and benchmarks; none changes what the tasks do.
struct RuntimeTaskHooks {
  std::function<void(std::uint16_t port)> on_udp_bound;
  std::function<void(std::uint16_t port)> on_live_ecg_bound;
  // An API server is bound (called before its listener record says so), or has ended without.
  std::function<void(bool external, std::uint16_t port)> on_api_listening;
  std::function<void(bool external)> on_api_failed;
  // Called with the AppState each API task assembled, before it serves.
  std::function<void(const api::AppState&)> on_app_state;
  std::shared_ptr<ProcessorStats> processor_stats;
};

// The running tasks. Nothing waits for them while the program runs; stop() (or the destructor)
// ends the listeners and servers, lets the processor drain what is queued, and joins.
class RuntimeTasks {
 public:
  RuntimeTasks(const RuntimeTasks&) = delete;
  RuntimeTasks& operator=(const RuntimeTasks&) = delete;
  ~RuntimeTasks();
  void stop();

  struct Impl;

 private:
  friend std::unique_ptr<RuntimeTasks> spawn_runtime_tasks(RuntimeTaskInputs, RuntimeTaskHooks);
  RuntimeTasks();
  std::unique_ptr<Impl> impl_;
};

// Creates the ingest channel and spawns the tasks in their order; returns once all are spawned.
std::unique_ptr<RuntimeTasks> spawn_runtime_tasks(RuntimeTaskInputs inputs,
                                                  RuntimeTaskHooks hooks = {});

}  // namespace tzor::ops_runtime
