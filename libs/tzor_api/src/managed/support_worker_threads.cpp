/*
 * Runs two support steps side by side while the beats they may need are still awaited. Both share
 * one set of inputs, whose beats come from a promise, so the beats must be handed over before the
 * join. A throw inside a step comes back as a WorkerError.
 */
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "tzor/api/managed/managed_writer.hpp"
#include "tzor/api/run_log.hpp"

namespace tzor::api::managed {

namespace fs = std::filesystem;
namespace am = managed;

namespace {

template <class T>
using Result = std::expected<T, WorkerError>;

}  // namespace

// One support worker on a thread of its own; when no thread can be had, it runs on the joining
// thread at its join, by which time the beats it may wait for are there.
template <class T>
class SupportWorkers::Worker {
 public:
  Worker(std::function<Result<T>()> body, std::string panic_text, bool refused)
      : body_(std::move(body)), panic_(std::move(panic_text)) {
    if (refused) return;
    try {
      // Read on the constructing thread, so the new thread can open its scope on the same run log.
      const std::optional<fs::path> log = current_run_log();
      thread_ = std::thread([this, log] {
        const RunLogScope scope(log);
        run();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the worker runs at its join.
    }
  }
  // Call once: a second call finds no joinable thread and runs the body again.
  Result<T> join() {
    if (thread_.joinable())
      thread_.join();
    else
      run();
    return std::move(*result_);
  }
  ~Worker() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    try {
      result_.emplace(body_());
    } catch (...) {
      // An exception leaving a thread's function would terminate the process.
      result_.emplace(std::unexpected(WorkerError::plain(panic_)));
    }
  }
  std::function<Result<T>()> body_;
  std::string panic_;
  std::optional<Result<T>> result_;
  std::thread thread_;
};

// The bodies reach in_ through this and hold steps by reference, so this object must stay in place
// and steps must outlive both workers.
SupportWorkers::SupportWorkers(const am::support::SupportInputs& in,
                               const am::ManagedAnalysisSteps& steps,
                               const std::function<bool(int)>& refuse_thread)
    : in_{in.ticks,   in.channels, am::support::AwaitedBeats(beats_.get_future().share()),
          in.staging, in.session,  in.files_final} {
  icg_ = std::make_unique<Worker<am::support::IcgRespSupportOutcome>>(
      [this, &steps] { return steps.icg_resp_support_worker(in_); },
      "icg/resp support worker thread panicked", refuse_thread && refuse_thread(0));
  motion_ = std::make_unique<Worker<am::support::MotionSupportOutput>>(
      [this, &steps] {
        auto out = steps.motion_support_worker(in_);
        if (out && in_.files_final) in_.files_final(out->written);
        return out;
      },
      "motion support worker thread panicked", refuse_thread && refuse_thread(1));
}

void SupportWorkers::hand_beats(std::span<const am::ManagedEcgBeat> beats) {
  // Setting a promise twice throws, so later beats are ignored.
  if (handed_) return;
  handed_ = true;
  beats_.set_value(beats);
}

std::expected<SupportOutcomes, WorkerError> SupportWorkers::join() {
  // Both are joined before either error is read; if both fail, the first worker's error is
  // returned.
  auto a = icg_->join();
  auto b = motion_->join();
  if (!a) return std::unexpected(std::move(a.error()));
  if (!b) return std::unexpected(std::move(b.error()));
  return SupportOutcomes{std::move(*a), std::move(*b)};
}

SupportWorkers::~SupportWorkers() {
  // Members are destroyed after this body and their destructors join, so a step still waiting for
  // beats must be released first.
  if (!handed_) {
    handed_ = true;
    beats_.set_value(std::nullopt);
  }
}

std::expected<SupportOutcomes, WorkerError> run_support_workers(
    const am::support::SupportInputs& in, const am::ManagedAnalysisSteps& steps,
    const std::function<bool(int)>& refuse_thread) {
  SupportWorkers workers(in, steps, refuse_thread);
  // Missing beats reach the workers as an empty span, not as no value.
  workers.hand_beats(in.beats.wait().value_or(std::span<const am::ManagedEcgBeat>{}));
  return workers.join();
}

}  // namespace tzor::api::managed
