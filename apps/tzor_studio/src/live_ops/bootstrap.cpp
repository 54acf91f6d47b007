#include "live_ops/bootstrap.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include <tzor/ops_runtime/api_server.hpp>
#include <tzor/ops_runtime/config.hpp>
#include <tzor/ops_runtime/runtime_tasks.hpp>
#include <tzor/ops_runtime/state_load.hpp>

#include "studio_log.hpp"

namespace tzor::studio {

namespace {

constexpr const char* kTarget = "tzor_studio::live_ops";

// The one running runtime of the process. Destroyed at exit before the log facade (it is
// created after it), which stops the tasks if nobody did.
struct LiveOps {
  std::mutex m;
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks;
  ~LiveOps() {
    if (tasks) tasks->stop();
  }
};

LiveOps& live_ops() {
  static LiveOps instance;
  return instance;
}

}  // namespace

std::expected<void, std::string> bootstrap_live_ops(const LiveOpsBootstrapInput& input) {
  auto& lo = live_ops();
  std::lock_guard lk(lo.m);
  if (lo.tasks) return std::unexpected(std::string("live operations already started"));

  ops_runtime::RuntimeConfig config = ops_runtime::runtime_config_from_env();
  ops_runtime::api::set_gateway_send_settings(ops_runtime::api::gateway_send_settings_from_env());

  std::error_code ec;
  std::filesystem::create_directories(input.app_data_dir, ec);
  if (ec)
    return std::unexpected("cannot create the application data folder " +
                           input.app_data_dir.string() + ": " + ec.message());
  const std::string store_path = ops_runtime::store_path_in(input.app_data_dir);

  ops_runtime::RuntimeTaskInputs in;
  in.udp_bind = config.udp_bind;
  in.live_ecg_bind = config.live_ecg_bind;
  in.live_ecg_enabled = config.live_ecg_enabled;
  in.api_bind = config.api_bind;
  in.external_api_bind = config.external_api_bind;
  in.store_path = store_path;
  auto runtime = ops_runtime::load_runtime_state(store_path, std::move(config));
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  in.runtime = std::move(*runtime);
  if (input.headless || input.events == nullptr) {
    in.app_handle = std::make_shared<base::NullEventSink>();
  } else {
    // The shell outlives the tasks: stop_live_ops runs before it is torn down.
    in.app_handle = std::shared_ptr<base::EventSink>(input.events, [](base::EventSink*) {});
  }

  log_info(kTarget, "live ops store at " + store_path);
  lo.tasks = ops_runtime::spawn_runtime_tasks(std::move(in));
  return {};
}

void stop_live_ops() {
  auto& lo = live_ops();
  std::unique_ptr<ops_runtime::RuntimeTasks> tasks;
  {
    std::lock_guard lk(lo.m);
    tasks = std::move(lo.tasks);
  }
  if (tasks) tasks->stop();
}

}  // namespace tzor::studio
