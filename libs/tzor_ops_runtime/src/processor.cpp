#include "tzor/ops_runtime/processor.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "processor/apply.hpp"
#include "processor/persist.hpp"
#include "tzor/base/atomic_peak.hpp"
#include "tzor/base/channel.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_store/checkpointer.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {

namespace store = ops_store;

namespace {

void note_depth(ProcessorStats* stats, std::size_t depth) {
  if (!stats) return;
  base::raise_peak(stats->peak_queue_depth, depth);
}

// An applied batch on its way to the writer thread.
struct Applied {
  std::vector<detail::Outcome> outcomes;
  // Set once the batch's "marker_ack" timeline entries are in: the loop waits for it before it
  // applies the next message, so the timeline keeps the order of a loop that writes in turn.
  std::optional<std::promise<void>> entries_pushed;
};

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

// Writes each applied batch (one transaction), adds its "marker_ack" entries (after the commit,
// under the state lock again), then hands it to the notifier. The only thread on the store.
void write(base::Receiver<Applied>& batches, const store::Connection& conn,
           store::LiveWriter& writer, const ProcessorArgs& args,
           const base::Sender<Committed>& notices) {
  ProcessorStats* stats = args.stats.get();
  while (auto batch = batches.recv()) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<detail::WriteReport> reports =
        detail::write_batch(conn, writer, batch->outcomes);
    if (stats) {
      const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
      base::raise_peak(stats->longest_write_us, us);
    }
    for (std::size_t i = 0; i < batch->outcomes.size(); ++i) {
      if (batch->outcomes[i].marker_ack_entry && reports[i].marker_ack_stored) {
        auto guard = args.runtime->write();
        push_timeline_entry(*guard, "info", "marker_ack", *batch->outcomes[i].marker_ack_entry);
      }
    }
    if (batch->entries_pushed) batch->entries_pushed->set_value();
    Committed done;
    for (const auto& r : reports) done.rows_not_stored += r.failures.size();
    done.outcomes = std::move(batch->outcomes);
    (void)notices.send(std::move(done));
  }
}

// A thread fed by a channel: closing the channel ends it, and it is joined before the owner
// goes (every batch handed to it is finished first).
template <class T>
struct Stage {
  base::Sender<T>& tx;
  std::thread thread;
  ~Stage() {
    tx.reset();
    thread.join();
  }
};

}  // namespace

// One commit per message capped the loop at SQLite's commit rate; a batch pays one for all the
// messages that were already waiting. Every message is applied (lock taken and released per
// message) before BEGIN, so the transaction never waits for the state lock: the desktop's
// session commands hold that lock while they write the store. Applying the next batch overlaps
// writing the last one (the writer thread never takes the state lock inside its transaction);
// rows, timeline entries and notices keep message order.
std::expected<void, ops_store::StoreError> run_processor(ProcessorArgs args) {
  auto conn = store::open_store(args.store_path);
  if (!conn) return std::unexpected(conn.error());
  auto writer = store::LiveWriter::prepare(*conn);
  if (!writer) return std::unexpected(writer.error());
  ProcessorStats* stats = args.stats.get();
  // A checkpoint inside a commit held the notices of every message behind it for as long as its
  // disk syncs took (most of a second on a busy disk); it runs beside the writer instead. Without
  // its thread the commits checkpoint as SQLite's default does, so the WAL stays bounded anyway.
  // Declared before the stages: it stops only after the writer thread is done with conn.
  auto checkpointer = store::WalCheckpointer::start(
      *conn,
      stats ? std::shared_ptr<store::CheckpointStats>(args.stats, &stats->checkpoint) : nullptr);
  if (!checkpointer)
    base::log::warn(kProcessorLogTarget,
                    "wal checkpoint thread not started: " + checkpointer.error().message +
                        "; checkpointing in the commits");
  detail::Trackers trackers;
  std::vector<detail::Outcome> outcomes;
  // Taken from the channel, not yet applied: the channel is read in runs, each one lock and at
  // most one wake-up of a listener waiting for room, instead of both per message.
  std::deque<IngestMessage> taken;
  // A few batches in flight at most: a slow subscriber holds the loop back rather than memory.
  auto notices = base::make_channel<Committed>(4);
  Stage<Committed> notifier{
      notices.sender,
      std::thread([&args, rx = std::move(notices.receiver)]() mutable { notify(rx, args); })};
  // One batch waiting for the writer at most, so the state runs at most two batches ahead of
  // the store.
  auto applied = base::make_channel<Applied>(1);
  Stage<Applied> store_writer{applied.sender,
                              std::thread([&, rx = std::move(applied.receiver)]() mutable {
                                write(rx, *conn, *writer, args, notices.sender);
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
    bool marker_ack = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      if (taken.empty() && !take(std::min(detail::kTakeRun, detail::kBatchCap - outcomes.size())))
        break;
      IngestMessage m = std::move(taken.front());
      taken.pop_front();
      if (const auto* p = std::get_if<ops_protocol::ingest::Packet>(&m))
        detail::log_packet_diag(*p);
      marker_ack = detail::ends_batch(m);
      {
        auto guard = args.runtime->write();
        outcomes.push_back(detail::apply_message(*guard, trackers, m));
      }
      if (marker_ack || outcomes.size() >= detail::kBatchCap ||
          std::chrono::steady_clock::now() - started >= detail::kBatchTimeCap)
        break;
    }
    Applied batch{std::exchange(outcomes, {}), std::nullopt};
    std::future<void> entries;
    if (marker_ack) entries = batch.entries_pushed.emplace().get_future();
    (void)applied.sender.send(std::move(batch));
    if (entries.valid()) entries.wait();
  }
  return {};
}

}  // namespace tzor::ops_runtime
