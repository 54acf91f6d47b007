#include "tzor/ops_runtime/runtime_tasks.hpp"

#include <sys/resource.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <thread>
#include <vector>

#include "api_server/http.hpp"
#include "api_thread.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/ingest.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {

namespace asio = boost::asio;

namespace {

void plain_run(asio::io_context& io) {
  io.run();
}

// One context with its threads, kept busy until stopped.
struct Context {
  explicit Context(int threads, void (*run)(asio::io_context&) = plain_run)
      : work(asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) pool.emplace_back([this, run] { run(io); });
  }
  void stop_and_join() {
    work.reset();
    io.stop();
    for (auto& t : pool)
      if (t.joinable()) t.join();
    pool.clear();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
};

void log_failure(std::string_view line, const std::string& message) {
  base::log::error(kLiveOpsLogTarget, std::string(line) + message);
}

asio::awaitable<void> udp_listener_task(std::string bind, IngestSender tx, ListenerOptions o) {
  auto r = co_await run_udp_listener(std::move(bind), std::move(tx), std::move(o));
  if (!r) log_failure("udp listener failed: ", r.error().message);
}

asio::awaitable<void> live_ecg_listener_task(std::string bind, IngestSender tx, ListenerOptions o) {
  auto r = co_await run_live_ecg_listener(std::move(bind), std::move(tx), std::move(o));
  if (!r) log_failure("live ecg udp listener failed: ", r.error().message);
}

asio::awaitable<void> api_server_task(RuntimeTaskInputs in, bool external, RuntimeTaskHooks hooks) {
  api::AppState state = api::AppState::create(in.runtime, in.store_path, in.status_tx,
                                              in.recording_tx, in.app_handle, external);
  state.activity_logger = FileActivityLogger::new_arc();
  state.gateway_send = in.gateway_send;
  state.allowed_origins = in.allowed_origins;
  state.packed_pages = in.packed_pages;
  if (hooks.on_app_state) hooks.on_app_state(state);
  api::ServeOptions options;
  auto record = external ? in.external_listener : in.internal_listener;
  auto on_listening = hooks.on_api_listening;
  bool bound = false;
  options.on_listening = [on_listening, external, record, &bound](std::string addr,
                                                                  std::uint16_t port) {
    bound = true;
    if (on_listening) on_listening(external, port);
    if (record) record->set_listening(std::move(addr));
  };
  std::string bind = external ? in.external_api_bind : in.api_bind;
  auto r = co_await api::serve_api(std::move(state), std::move(bind), std::move(options));
  if (!r) {
    if (!bound && hooks.on_api_failed) hooks.on_api_failed(external);
    if (record) record->set_error(r.error().message);
    log_failure(external ? "external api server failed: " : "internal api server failed: ",
                r.error().message);
  }
}

}  // namespace

void run_api_thread(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      base::log::error(api::kTarget, std::string("api thread caught an exception: ") + e.what());
    } catch (...) {
      base::log::error(api::kTarget, "api thread caught an exception: unknown");
    }
  }
}

std::uint64_t raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

struct RuntimeTasks::Impl {
  RuntimeTaskInputs inputs;
  // A listener blocks its thread while the channel is full, so each has a context of its own.
  std::unique_ptr<Context> udp;
  std::unique_ptr<Context> live_ecg;
  std::unique_ptr<Context> api;
  std::thread processor;
  bool stopped = false;
};

RuntimeTasks::RuntimeTasks() : impl_(std::make_unique<Impl>()) {}

RuntimeTasks::~RuntimeTasks() {
  stop();
}

void RuntimeTasks::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  // Listeners first: dropping their contexts drops the senders, so the processor drains what is
  // queued and ends.
  for (auto* c : {&impl_->udp, &impl_->live_ecg}) {
    if (*c) {
      (*c)->stop_and_join();
      c->reset();
    }
  }
  if (impl_->processor.joinable()) impl_->processor.join();
  // The API context goes too: its stream sessions' wake-ups still registered in the broadcast
  // channels find it shut down and resume nothing.
  if (impl_->api) {
    impl_->api->stop_and_join();
    impl_->api.reset();
  }
  // The request paths keep their store connections for reuse; closed here, after the
  // processor's, the last close still checkpoints the write-ahead log into the file and removes
  // it, so a stopped program leaves the whole store in its one file.
  ops_store::close_reused_stores();
}

std::unique_ptr<RuntimeTasks> spawn_runtime_tasks(RuntimeTaskInputs inputs,
                                                  RuntimeTaskHooks hooks) {
  // Every connection is a descriptor: the listeners may use all the system allows this process.
  static std::once_flag raised;
  std::call_once(raised, [] { (void)raise_open_file_limit(); });
  std::unique_ptr<RuntimeTasks> tasks(new RuntimeTasks());
  auto& impl = *tasks->impl_;
  impl.inputs = std::move(inputs);
  const RuntimeTaskInputs& in = impl.inputs;

  auto channel = make_ingest_channel();

  impl.udp = std::make_unique<Context>(1);
  asio::co_spawn(
      impl.udp->io,
      udp_listener_task(in.udp_bind, channel.sender, ListenerOptions{hooks.on_udp_bound}),
      asio::detached);
  if (in.live_ecg_enabled) {
    impl.live_ecg = std::make_unique<Context>(1);
    asio::co_spawn(impl.live_ecg->io,
                   live_ecg_listener_task(in.live_ecg_bind, channel.sender,
                                          ListenerOptions{hooks.on_live_ecg_bound}),
                   asio::detached);
  }

  ProcessorArgs pargs{in.app_handle, in.runtime,   std::move(channel.receiver),
                      in.store_path, in.status_tx, hooks.processor_stats};
  impl.processor = std::thread([args = std::move(pargs)]() mutable {
    if (auto r = run_processor(std::move(args)); !r)
      log_failure("processor failed: ", r.error().message);
  });

  impl.api = std::make_unique<Context>(2, run_api_thread);
  asio::co_spawn(impl.api->io, api_server_task(in, false, hooks), asio::detached);
  asio::co_spawn(impl.api->io, api_server_task(in, true, hooks), asio::detached);
  // The channel closes once every listener has ended.
  channel.sender.reset();
  return tasks;
}

}  // namespace tzor::ops_runtime
