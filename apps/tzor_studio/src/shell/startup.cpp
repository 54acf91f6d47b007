/*
 * Brings the process up in a fixed order and builds the application context on a thread with a
 * stack size of its own. run_startup_sequence settles the log path first, because the panic hook
 * and every later start-up line write to it, and returns it so that build_context_on_thread can be
 * given the same path. Process access goes through the callbacks in StartupEnv.
 */
#include "shell/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "logging/panic_hook.hpp"

namespace tzor::studio {
namespace fs = std::filesystem;

StartupEnv startup_env_from_process() {
  StartupEnv env;
  env.exe_path = []() -> std::optional<fs::path> {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  };
  env.change_dir = [](const fs::path& dir) {
    std::error_code ec;
    fs::current_path(dir, ec);
    return ec;
  };
  if (const char* v = std::getenv("NO_COLOR")) env.no_color = v;
  if (const char* v = std::getenv("NATIVE_LOG")) env.log_filter = v;
  return env;
}

StartupState run_startup_sequence(const StartupEnv& env) {
  StartupState st;
  st.startup_log = startup_crash_log_path(env.crash_log);
  if (env.install_panic_hook) install_panic_hook(st.startup_log);
  auto log = [&](std::string_view m) { append_startup_log(st.startup_log, m, env.clock); };
  log("startup begin");
  log(kBuildMarker);
  // Both callbacks may be empty: without exe_path the directory step is skipped, and without
  // change_dir the step counts as a success. A failed change is only logged, and start-up goes on.
  if (auto exe = env.exe_path ? env.exe_path() : std::nullopt) {
    log("startup exe=" + exe->string());
    if (exe->has_parent_path()) {
      fs::path dir = exe->parent_path();
      std::error_code ec = env.change_dir ? env.change_dir(dir) : std::error_code{};
      if (!ec)
        log("startup cwd=" + dir.string());
      else
        log("failed setting startup cwd to " + dir.string() + ": " + ec.message());
    }
  }
  init_log(log_setup_from_env(env.no_color ? env.no_color->c_str() : nullptr,
                              env.log_filter ? env.log_filter->c_str() : nullptr));
  log("tracing initialized");
  st.sidecar = std::make_shared<SidecarState>();
  log("sidecar state initialized");
  return st;
}

namespace {

// Lives on the stack of build_context_on_thread, which joins the thread before reading it, so the
// raw pointer stays valid and no lock is needed.
struct ContextJob {
  std::function<AppContext(AssetStore)> builder;
  AssetStore assets;
  fs::path startup_log;
  std::optional<AppContext> result;
  std::string error;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Linux allows thread names of at most 15 characters; this one has 11.
  pthread_setname_np(pthread_self(), "gen-context");
  // An exception leaving the thread's start routine would terminate the process, so it becomes
  // text here and an empty result marks the failure.
  try {
    job->result = job->builder(std::move(job->assets));
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown panic payload";
  }
  if (!job->result) {
    append_startup_log(job->startup_log, panic_entry_message(job->error, "generate_context:0:0",
                                                             capture_backtrace()));
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_context_on_thread(
    AssetStore assets, const fs::path& startup_log, std::function<AppContext(AssetStore)> builder) {
  ContextJob job{std::move(builder), assets, startup_log, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(job.error);
  return std::move(*job.result);
}

}  // namespace tzor::studio
