#include "app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "commands/log_commands.hpp"
#include "commands/shell_commands.hpp"
#include "live_ops/bootstrap.hpp"
#include "panic_hook.hpp"

namespace tzor::studio {

std::expected<RunOptions, std::string> parse_run_options(const std::vector<std::string>& args) {
  RunOptions o;
  for (const auto& a : args) {
    if (a == "--headless")
      o.headless = true;
    else
      return std::unexpected("unknown argument: " + a);
  }
  return o;
}

void register_commands(Dispatcher& dispatcher, base::EventSink* events) {
  register_shell_commands(dispatcher, default_shell_command_deps());
  LogCommandDeps log_deps;
  log_deps.events = [events] { return events; };
  register_log_commands(dispatcher, std::move(log_deps));
}

WindowEventHandler make_window_event_handler(Shell& shell) {
  return [&shell](std::string_view label, WindowEvent& event) {
    if (label != "main") return;
    if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed)
      shell.exit(0);
  };
}

namespace {

int g_stop_pipe[2] = {-1, -1};
std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int sig) {
  g_stop_signal.store(sig);
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &b, 1);
}

// A handler rather than a blocked mask: libraries start threads before main (the web engine's
// script runtime does), and a stop signal delivered to one of those would end the process at
// once instead of stopping it cleanly.
bool install_stop_handler() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

int wait_for_stop_signal() {
  char b = 0;
  while (::read(g_stop_pipe[0], &b, 1) < 0 && errno == EINTR) {
  }
  return g_stop_signal.load();
}

}  // namespace

int run_studio(const RunOptions& options, AssetStore assets, const ShellFactory& make_shell) {
  if (options.headless && !install_stop_handler()) {
    std::fprintf(stderr, "cannot install the stop signal handler\n");
    return 1;
  }
  StartupState st = run_startup_sequence(startup_env_from_process());
  auto context = build_context_on_thread(assets, st.startup_log);
  if (!context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 context.error().c_str());
    return 101;
  }

  boost::asio::thread_pool tasks(4);
  Dispatcher dispatcher(
      [&tasks](std::function<void()> job) { boost::asio::post(tasks, std::move(job)); },
      st.sidecar);
  register_commands(dispatcher);

  if (options.headless) {
    log_info("tzor_studio", "starting headless: no display, no windows");
    base::NullEventSink sink;
    LiveOpsBootstrapInput input{application_data_dir(context->config.identifier), &sink, true};
    if (auto r = bootstrap_live_ops(input); !r) {
      log_error("tzor_studio", "live ops bootstrap failed: " + r.error());
      return 1;
    }
    int sig = wait_for_stop_signal();
    log_info("tzor_studio", sig == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
    stop_live_ops();
    tasks.join();
    return 0;
  }

  std::unique_ptr<Shell> shell = make_shell(*context);
  if (!shell) {
    std::fprintf(stderr, "this build has no desktop shell; start it with --headless\n");
    return 1;
  }
  shell->set_command_handler(
      [&dispatcher](CommandMessage& m) { return dispatcher.invoke_handler(m); });
  shell->set_window_event_handler(make_window_event_handler(*shell));
  Shell* sh = shell.get();
  const AppContext* ctx = &*context;
  auto result = shell->run([sh, ctx]() -> ShellResult {
    LiveOpsBootstrapInput input{sh->app_data_dir(), sh, false};
    if (auto r = bootstrap_live_ops(input); !r) return std::unexpected(r.error());
    if (auto r = sh->set_icon("main", ctx->default_icon); !r)
      log_warn("tzor_studio", "failed to set the main window icon: " + r.error());
    return {};
  });
  // The runtime emits through the shell: stop it while the shell still exists.
  stop_live_ops();
  if (!result) {
    append_startup_log(st.startup_log,
                       "fatal error in the desktop shell runtime: " + result.error());
    log_error("tzor_studio", "fatal error in the desktop shell runtime: " + result.error());
    panic("failed to run TZOR Studio desktop app: " + result.error());
  }
  tasks.join();
  return *result;
}

}  // namespace tzor::studio
