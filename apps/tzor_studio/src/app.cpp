#include "app.hpp"

#include <csignal>
#include <cstdio>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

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

void register_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher, default_shell_command_deps());
}

WindowEventHandler make_window_event_handler(Shell& shell) {
  return [&shell](std::string_view label, WindowEvent& event) {
    if (label != "main") return;
    if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed)
      shell.exit(0);
  };
}

namespace {

int wait_for_stop_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace

int run_studio(const RunOptions& options, AssetStore assets, const ShellFactory& make_shell) {
  if (options.headless) {
    // Block the stop signals before any thread starts so that every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
