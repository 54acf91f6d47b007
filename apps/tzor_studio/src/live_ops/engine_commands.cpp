#include "live_ops/engine_commands.hpp"

#include "dispatch/command_records.hpp"

#include <unistd.h>

#include <system_error>

#include <tzor/base/clock.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/json/write.hpp>

namespace tzor::studio {
namespace {

template <class T>
void opt_member(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (!v) {
    w.null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(*v);
  } else {
    w.u64(*v);
  }
}

std::string display(const std::filesystem::path& p) {
  return base::lossy_utf8(p.string());
}

}  // namespace

std::string engine_connection_info_json(const EngineConnectionInfo& i) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status").string(i.status);
  w.key("running").boolean(i.running);
  w.key("addr").string(i.addr);
  w.key("healthUrl").string(i.healthUrl);
  w.key("wsUrl").string(i.wsUrl);
  opt_member(w, "token", i.token);
  opt_member(w, "pid", i.pid);
  opt_member(w, "storeRoot", i.storeRoot);
  opt_member(w, "logPath", i.logPath);
  opt_member(w, "binaryPath", i.binaryPath);
  opt_member(w, "lastError", i.lastError);
  opt_member(w, "startedAtUnixS", i.startedAtUnixS);
  w.end_object();
  return out;
}

EngineConnectionInfo engine_connection_info(const LiveOpsState& ops, const EngineInfoEnv& env) {
  auto state = ops.runtime->read();
  EngineConnectionInfo i;
  i.addr = ops_runtime::reported_api_binds(*state).api_display_bind;
  if (env.app_data_dir) i.storeRoot = display(*env.app_data_dir / "engine_store");
  i.logPath = display(env.startup_log);
  const std::int64_t ms = base::now_ms();
  if (ms >= 0) i.startedAtUnixS = static_cast<std::uint64_t>(ms / 1000);
  i.healthUrl = "http://" + i.addr + "/health";
  // The stream route of the API; there is no "/ws".
  i.wsUrl = "ws://" + i.addr + "/v1/stream";
  i.pid = static_cast<std::uint32_t>(::getpid());
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) i.binaryPath = display(exe);
  if (auto error = ops.internal_listener ? ops.internal_listener->error() : std::nullopt) {
    i.status = "stopped";
    i.running = false;
    i.lastError = std::move(*error);
  } else {
    i.status = "running";
    i.running = true;
  }
  return i;
}

void register_engine_commands(Dispatcher& dispatcher, EngineInfoEnv env,
                              const LiveCommandEnv& live) {
  auto info = [env](CommandMessage m, LiveOpsState ops) {
    m.answer->ok_json(engine_connection_info_json(engine_connection_info(ops, env)));
  };
  // `addr`, when the page sends it, changes nothing: the engine is this process.
  auto with_addr = [info](CommandMessage m, cmd::EngineStart, LiveOpsState ops) {
    info(std::move(m), std::move(ops));
  };
  dispatcher.register_live<cmd::EngineStart>(live, with_addr);
  dispatcher.register_live<cmd::EngineRestart>(live, with_addr);
  dispatcher.register_live<cmd::EngineStop>(live, info);
  dispatcher.register_live<cmd::EngineGetConnectionInfo>(live, info);
}

}  // namespace tzor::studio
