#include "tzor/ops_runtime/processor.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "processor/apply.hpp"
#include "processor/persist.hpp"
#include "tzor/base/channel.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {

namespace store = ops_store;

namespace {

void note_depth(ProcessorStats* stats, std::size_t depth) {
  if (!stats) return;
  std::size_t peak = stats->peak_queue_depth.load(std::memory_order_relaxed);
  while (depth > peak && !stats->peak_queue_depth.compare_exchange_weak(peak, depth)) {
  }
}

// A committed batch on its way to the notifier thread.
struct Committed {
  std::vector<detail::Outcome> outcomes;
  std::uint64_t rows_not_stored = 0;
};

// Sends each committed outcome's change reason and events, in message order, on a thread of its
// own: rendering the live ECG texts there keeps the loop on applying and writing. A message
// counts as processed once its notices are out.
void notify(base::Receiver<Committed>& batches, const ProcessorArgs& args) {
  ProcessorStats* stats = args.stats.get();
  while (auto batch = batches.recv()) {
    for (auto& out : batch->outcomes) {
      detail::render_notices(out);
      if (out.change_reason) args.status_tx.send(std::move(*out.change_reason));
      if (args.app_handle)
        for (const auto& e : out.events) args.app_handle->emit(e.name, e.payload);
    }
    if (stats) {
      stats->rows_not_stored.fetch_add(batch->rows_not_stored, std::memory_order_relaxed);
      stats->batch_sizes[batch->outcomes.size()].fetch_add(1, std::memory_order_relaxed);
      stats->processed.fetch_add(batch->outcomes.size(), std::memory_order_relaxed);
    }
  }
}

}  // namespace

// One commit per message capped the loop at SQLite's commit rate; a batch pays one for all the
// messages that were already waiting. Every message is applied (lock taken and released per
// message) before BEGIN, so the transaction never waits for the state lock: the desktop's
// session commands hold that lock while they write the store.
std::expected<void, ops_store::StoreError> run_processor(ProcessorArgs args) {
  auto conn = store::open_store(args.store_path);
  if (!conn) return std::unexpected(conn.error());
  auto writer = store::LiveWriter::prepare(*conn);
  if (!writer) return std::unexpected(writer.error());
  ProcessorStats* stats = args.stats.get();
  detail::Trackers trackers;
  std::vector<detail::Outcome> outcomes;
  // Taken from the channel, not yet applied: the channel is read in runs, each one lock and at
  // most one wake-up of a listener waiting for room, instead of both per message.
  std::deque<IngestMessage> taken;
  // A few batches in flight at most: a slow subscriber holds the loop back rather than memory.
  auto notices = base::make_channel<Committed>(4);
  struct Notifier {
    base::Sender<Committed>& tx;
    std::thread thread;
    ~Notifier() {  // every notice sent before the loop returns
      tx.reset();
      thread.join();
    }
  } notifier{notices.sender, std::thread([&args, rx = std::move(notices.receiver)]() mutable {
               notify(rx, args);
             })};
  auto take = [&](std::size_t max) {
    const std::size_t queued = args.receiver.try_recv_many(taken, max);
    note_depth(stats, queued);
    return queued != 0;
  };

  for (;;) {
    if (taken.empty()) {
      auto first = args.receiver.recv();
      if (!first) break;
      taken.push_back(std::move(*first));
      note_depth(stats, args.receiver.size() + 1);
    }
    outcomes.clear();
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      if (taken.empty() && !take(std::min(detail::kTakeRun, detail::kBatchCap - outcomes.size())))
        break;
      IngestMessage m = std::move(taken.front());
      taken.pop_front();
      if (const auto* p = std::get_if<ops_protocol::ingest::Packet>(&m))
        detail::log_packet_diag(*p);
      const bool last = detail::ends_batch(m);
      {
        auto guard = args.runtime->write();
        outcomes.push_back(detail::apply_message(*guard, trackers, m));
      }
      if (last || outcomes.size() >= detail::kBatchCap ||
          std::chrono::steady_clock::now() - started >= detail::kBatchTimeCap)
        break;
    }

    const std::vector<detail::WriteReport> reports = detail::write_batch(*conn, *writer, outcomes);

    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i].marker_ack_entry && reports[i].marker_ack_stored) {
        auto guard = args.runtime->write();
        push_timeline_entry(*guard, "info", "marker_ack", *outcomes[i].marker_ack_entry);
      }
    }
    Committed done;
    for (const auto& r : reports) done.rows_not_stored += r.failures.size();
    done.outcomes = std::exchange(outcomes, {});
    (void)notices.sender.send(std::move(done));
  }
  return {};
}

}  // namespace tzor::ops_runtime
