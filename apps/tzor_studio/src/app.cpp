/*
 * Assembles the studio process, runs its shell and takes everything down again in a fixed order.
 * run_studio prepares the start-up state and the application context, picks a headless or desktop
 * shell, and fills a Dispatcher with commands before the shell can deliver any. The live runtime
 * starts later, from the setup hook that the shell calls inside run(). In headless mode a signal
 * handler writes to a pipe, and a waiting thread turns that byte into a shutdown of the shell.
 * Many callbacks hold plain pointers or references to objects on run_studio's stack, so the order
 * of declarations and of the final stops matters.
 */
#include "app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tzor/base/blocking_pool.hpp>
#include <tzor/base/hash.hpp>

#include "devices/direct_link_commands.hpp"
#include "devices/gateway_commands.hpp"
#include "devices/network_commands.hpp"
#include "devices/serial_monitor.hpp"
#include "devices/time_commands.hpp"
#include "firmware/firmware_commands.hpp"
#include "hybrid/hybrid_commands.hpp"
#include "live_ops/audit_commands.hpp"
#include "live_ops/bootstrap.hpp"
#include "live_ops/engine_commands.hpp"
#include "live_ops/export_commands.hpp"
#include "live_ops/live_session_commands.hpp"
#include "live_ops/marker_commands.hpp"
#include "live_ops/mock_commands.hpp"
#include "live_ops/note_listener.hpp"
#include "live_ops/session_event_commands.hpp"
#include "live_ops/timer_commands.hpp"
#include "live_ops/transport_commands.hpp"
#include "logging/activity_log.hpp"
#include "logging/central_log_store.hpp"
#include "logging/crash_log.hpp"
#include "logging/log_commands.hpp"
#include "logging/panic_hook.hpp"
#include "shell/dialog_commands.hpp"
#include "shell/shell_commands.hpp"
#include "shell/shell_headless.hpp"
#include "study/study_commands.hpp"
#include "windows/secondary_windows.hpp"

namespace tzor::studio {

// Expects the arguments without the program name, which would itself be refused as unknown. The
// first unknown argument ends the parse: {"--headless", "-x"} gives the error "unknown argument:
// -x", and an empty list gives the default options.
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

// The small set, for a caller that has an event sink but no CommandEnv: shell and log commands
// only. The sink is kept as a plain pointer, so it must outlive the dispatcher's use of it.
void register_commands(Dispatcher& dispatcher, base::EventSink* events) {
  auto shell_deps = default_shell_command_deps();
  register_shell_commands(dispatcher, std::move(shell_deps));
  LogCommandDeps log_deps;
  log_deps.events = [events] { return events; };
  register_log_commands(dispatcher, std::move(log_deps));
}

namespace {

WindowDeps window_deps(Shell& shell, TaskRunner spawn, std::filesystem::path startup_log) {
  WindowDeps d;
  d.shell = &shell;
  // With no runner given, jobs run inline on the calling thread, and the caller waits for them.
  d.spawn = spawn ? std::move(spawn) : [](std::function<void()> job) { job(); };
  // An empty path leaves the callback unset instead of installing one that would append to a file
  // with no name.
  if (!startup_log.empty())
    d.startup_log = [path = std::move(startup_log)](std::string_view line) {
      append_startup_log(path, line);
    };
  return d;
}

SerialMonitorDeps serial_monitor_deps(Shell* shell) {
  SerialMonitorDeps d;
  d.ports = serial::linux_port_layer(serial::sysfs_root_from_env());
  // A null shell is accepted at registration; the error appears only when a command asks for the
  // folder.
  d.app_data_dir = [shell]() -> std::expected<std::filesystem::path, std::string> {
    if (shell == nullptr) return std::unexpected("no application handle");
    return shell->app_data_dir();
  };
  d.pool = [](std::function<void()> job) {
    (void)base::default_blocking_pool().submit(std::move(job));
  };
  return d;
}

}  // namespace

// Works with a partly filled environment: without a shell it stops halfway, after the commands
// that can do without one. The callbacks copy what they need out of env, which may be gone when
// they run, but the shell and dialogs behind the copied pointers must live as long as the commands
// can be called.
void register_commands(Dispatcher& dispatcher, const CommandEnv& env) {
  register_shell_commands(dispatcher, default_shell_command_deps());
  LogCommandDeps log_deps;
  log_deps.env = [e = env.log_env] { return e; };
  Shell* shell = env.shell;
  log_deps.events = [shell] { return static_cast<base::EventSink*>(shell); };
  // Without dialogs, pick_folder stays unset and the dialog commands are not registered at all.
  if (Dialogs* dialogs = env.dialogs) {
    log_deps.pick_folder = [dialogs](const std::string& title) -> std::optional<std::string> {
      DialogRequest r;
      r.folder = true;
      r.title = title;
      auto chosen = dialogs->pick(r);
      // A failed pick and a pick that returns no path look the same to the log commands: both
      // become nullopt.
      return chosen ? *chosen : std::nullopt;
    };
    register_dialog_commands(dispatcher, *dialogs);
  }
  register_log_commands(dispatcher, std::move(log_deps));
  hybrid::HybridCommandDeps hybrid_deps;
  if (env.sidecar) hybrid_deps.progress = env.sidecar->worker_progress.share();
  hybrid_deps.events = [shell]() -> base::EventSink* { return shell; };
  hybrid::register_hybrid_commands(dispatcher, std::move(hybrid_deps));
  register_firmware_commands(dispatcher, firmware::default_firmware_deps());
  register_serial_monitor_commands(dispatcher, serial_monitor_deps(shell));
  // The rest dereferences the shell, starting with window_deps.
  if (shell == nullptr) return;
  register_window_commands(dispatcher, window_deps(*shell, env.spawn, env.startup_log));
  register_timer_commands(dispatcher);
  LiveCommandEnv live_env;
  live_env.events = [shell] { return static_cast<base::EventSink*>(shell); };
  live_env.startup_log = [p = env.startup_log] { return p; };
  live_env.app_version = env.app_version;
  live_env.pool = env.pool;
  // The data folder is read once, here, so the engine commands keep the path the shell gives at
  // registration.
  register_engine_commands(dispatcher, EngineInfoEnv{shell->app_data_dir(), env.startup_log},
                           live_env);
  register_live_session_commands(dispatcher, live_env);
  register_marker_commands(dispatcher, live_env);
  register_session_event_commands(dispatcher, live_env);
  register_export_commands(dispatcher, live_env);
  // Set only now: the registrations above receive live_env with dialogs unset, while those below,
  // and the study commands through study_deps.live, receive it. Moving this line changes which
  // commands can reach the dialogs. The function may return null.
  live_env.dialogs = [dialogs = env.dialogs] { return dialogs; };
  register_audit_commands(dispatcher, live_env);
  register_transport_commands(dispatcher, live_env);
  register_mock_commands(dispatcher, live_env);
  register_gateway_commands(dispatcher, live_env);
  register_time_commands(dispatcher, live_env);
  register_network_commands(dispatcher, live_env);
  StudyCommandDeps study_deps;
  study_deps.live = live_env;
  register_study_commands(dispatcher, study_deps);
  register_direct_link_commands(dispatcher, live_env);
}

WindowEventHandler make_window_event_handler(Shell& shell, TaskRunner spawn,
                                             std::shared_ptr<SidecarState> sidecar) {
  return make_window_event_handler(window_deps(shell, std::move(spawn), {}), std::move(sidecar));
}

// A leftover secondary window, a failed libcrypto load or a failed bootstrap ends the start with
// an error; a log store that cannot be opened only gives a warning.
ShellResult setup_app(Shell& shell, const AppContext& context, const LogSettingsEnv& log_env,
                      LiveOpsRuntime& live) {
  // The presenter and timer windows are made on demand, never at start.
  std::vector<std::string> found;
  for (auto& label : shell.window_labels())
    if (label == "timer" || label == "presenter") found.push_back(label);
  if (!found.empty()) {
    std::string text = "secondary WebViews must not exist at startup: ";
    // With both windows found in that order, the text ends in "at startup: timer, presenter".
    for (std::size_t i = 0; i < found.size(); ++i) text += (i ? ", " : "") + found[i];
    return std::unexpected(text);
  }
  // libcrypto is otherwise opened by the first digest or id, which may be a request's: one that
  // comes when descriptors have run out would fail there. Opened beside the bootstrap, before the
  // listeners; without it the studio does not start.
  auto crypto = std::async(std::launch::async | std::launch::deferred, base::preload_crypto);
  // The bootstrap and its state, for the commands.
  auto bootstrap = bootstrap_live_ops(shell.app_data_dir());
  // The launch policy lets the load be deferred, in which case it runs here, inside get(). It is
  // checked before the bootstrap, so its error is the one reported when both fail.
  if (auto loaded = crypto.get(); !loaded) return std::unexpected(loaded.error());
  if (!bootstrap) return std::unexpected(bootstrap.error());
  // Must be set before live.start receives the bootstrap. The callback holds its own copy of the
  // store and does not depend on the context reference.
  bootstrap->packed_pages = [assets = context.assets](std::string_view key) {
    return assets.lookup(key);
  };
  register_live_ops_state(bootstrap->ops_state);
  // Participant notes from the API become device markers.
  register_note_listener(shell, bootstrap->ops_state);
  // The central log store, before the API servers make their activity loggers.
  install_file_activity_logger_factory();
  const LogSettings settings = load_log_settings(log_env);
  const std::string root =
      settings.centralLogLocation.empty() ? settings.root : settings.centralLogLocation;
  if (auto r = init_log_store(root); !r)
    log_warn("tzor_studio", "failed to init log writer at " + root + ": " + r.error());
  // The runtime; the shell outlives its tasks (the runtime stops before it goes).
  live.start(std::shared_ptr<base::EventSink>(&shell, [](base::EventSink*) {}), *bootstrap);
  // The icon is cosmetic: errors are ignored.
  if (shell.has_window("main") && !context.default_icon.rgba.empty())
    (void)shell.set_icon("main", context.default_icon);
  return {};
}

namespace {

// Read end first, write end second. Global because a signal handler receives nothing but the
// signal number.
int g_stop_pipe[2] = {-1, -1};
// 0 stands for a wake-up without a signal, used when the start failed.
std::atomic<int> g_stop_signal{0};

// Limited to what a signal handler may do: an atomic store and a write. The number is stored
// before the byte is written, so the thread the byte wakes finds it. If two signals come before
// the waiter reads, the later number wins.
extern "C" void on_stop_signal(int sig) {
  g_stop_signal.store(sig);
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &b, 1);
}

// A handler rather than a blocked mask: libraries start threads before main (the web engine's
// script runtime does), and a stop signal delivered to one of those would end the process at
// once instead of stopping it cleanly.
bool install_stop_handler() {
  // The pipe comes before the handlers, which would otherwise write to descriptor -1.
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// A signal that comes before this thread starts is not lost: its byte stays in the pipe and the
// first read returns at once. Only an interrupted read is repeated.
int wait_for_stop_signal() {
  char b = 0;
  while (::read(g_stop_pipe[0], &b, 1) < 0 && errno == EINTR) {
  }
  return g_stop_signal.load();
}

}  // namespace

namespace {

// Runs the setup hook, marking a failure with the text the start-up log must show.
std::function<ShellResult()> setup_hook(Shell& shell, const AppContext& context,
                                        LiveOpsRuntime& live, std::optional<std::string>& failure) {
  // Everything is captured by reference, so the hook may run only while run_studio's locals exist.
  // Setting failure lets run_studio tell a failed setup from a failed shell, since both come back
  // as an error from run().
  return [&shell, &context, &live, &failure]() -> ShellResult {
    auto r = setup_app(shell, context, log_settings_env_from_process(), live);
    if (!r) failure = "Failed to setup app: " + r.error();
    return r;
  };
}

}  // namespace

int run_studio(const RunOptions& options, AssetStore assets, const ShellFactory& make_shell,
               const DialogsFactory& make_dialogs) {
  // Installed before the start-up sequence, so a stop signal during a slow start is kept in the
  // pipe for the waiter.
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

  std::unique_ptr<Shell> shell;
  std::unique_ptr<Dialogs> dialogs;
  if (options.headless) {
    dialogs = std::make_unique<HeadlessDialogs>();
    log_info("tzor_studio", "starting headless: no display, no windows");
    shell = std::make_unique<HeadlessShell>(application_data_dir(context->config.identifier));
  } else {
    shell = make_shell(*context);
    if (!shell) {
      std::fprintf(stderr, "this build has no desktop shell; start it with --headless\n");
      return 1;
    }
    dialogs = make_dialogs ? make_dialogs() : std::make_unique<HeadlessDialogs>();
  }

  boost::asio::thread_pool tasks(4);
  // Posting returns at once and the job runs on one of the four threads. Copies of spawn refer to
  // this pool, so none may be called after it is destroyed.
  TaskRunner spawn = [&tasks](std::function<void()> job) {
    boost::asio::post(tasks, std::move(job));
  };
  Dispatcher dispatcher(spawn, st.sidecar);
  CommandEnv env;
  env.shell = shell.get();
  env.dialogs = dialogs.get();
  env.spawn = spawn;
  env.pool = tasks.get_executor();
  env.startup_log = st.startup_log;
  env.sidecar = st.sidecar;
  env.app_version = context->config.version;
  // The table is filled before the shell gets its handler, so the first message already finds its
  // command.
  register_commands(dispatcher, env);
  shell->set_command_handler(
      [&dispatcher](CommandMessage& m) { return dispatcher.invoke_handler(m); });
  shell->set_window_event_handler(make_window_event_handler(*shell, spawn, st.sidecar));

  std::thread signal_waiter;
  if (options.headless) {
    Shell* sh = shell.get();
    auto sidecar = st.sidecar;
    signal_waiter = std::thread([sh, sidecar, spawn] {
      const int sig = wait_for_stop_signal();
      if (sig == 0) return;  // the start failed: nothing to shut down
      log_info("tzor_studio", sig == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
      WindowDeps d;
      d.shell = sh;
      d.spawn = spawn;
      shut_down(d, sidecar.get());
    });
  }

  LiveOpsRuntime live;
  std::optional<std::string> setup_failure;
  auto result = shell->run(setup_hook(*shell, *context, live, setup_failure));
  if (options.headless && !result) {
    // The waiter blocks until a signal comes; wake it without one so it ends.
    on_stop_signal(0);
  }
  // Joined before the pool, because the waiter's shutdown is handed spawn and may still post jobs.
  if (signal_waiter.joinable()) signal_waiter.join();
  // The runtime emits through the shell: stop it while the shell still exists. Then the log
  // threads, and a last flush for what the tasks wrote while ending.
  live.stop();
  // Waits for jobs already queued instead of dropping them, so the shell and dispatcher they may
  // use must still exist here.
  tasks.join();
  stop_log_threads();
  flush_all_log_stores();
  if (!result) {
    // For a shell error "no display", the log gets "fatal error in the desktop shell runtime: no
    // display" and the panic "failed to run TZOR Studio desktop app: no display". A setup failure
    // uses the same text for both.
    const std::string text = setup_failure
                                 ? *setup_failure
                                 : "fatal error in the desktop shell runtime: " + result.error();
    append_startup_log(st.startup_log, text);
    log_error("tzor_studio", text);
    panic(setup_failure ? text : "failed to run TZOR Studio desktop app: " + result.error());
  }
  // Valid only when result holds a value, so the failure branch above must not return from panic.
  return *result;
}

}  // namespace tzor::studio
