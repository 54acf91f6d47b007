/*
 * Stores the rows of applied messages, either one message at a time or many inside a single
 * transaction. Each row variant is sent to the store call for its type, and persist gathers the
 * failures in that message's report. write_batch tries the shared transaction first and, if it is
 * lost, drops those reports and runs every message again on its own. Reports keep the order of the
 * outcomes, so reports[i] belongs to outcomes[i].
 */
#include "processor/persist.hpp"

#include <string>

#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/processor.hpp"
#include "tzor/ops_store/markers.hpp"

namespace tzor::ops_runtime::detail {

namespace store = ops_store;

namespace {

// Visitor with one overload for each kind of row. std::visit must be able to call it for every
// alternative, so a new kind of row without an overload here does not compile.
struct Write {
  const store::Connection& conn;
  store::LiveWriter& writer;
  WriteReport& report;

  std::expected<void, store::StoreError> operator()(const PacketWrite& w) const {
    return writer.insert_packet(w.session_id, w.row, w.raw_len);
  }
  std::expected<void, store::StoreError> operator()(const MarkerAckWrite& w) const {
    auto r = store::note_marker_delivery_ack(conn, w.marker_id, w.device_id, w.gw_id, w.ack_ms,
                                             w.status);
    if (!r) return std::unexpected(r.error());
    // Set only once the store call has succeeded. Inside a batch it is provisional: if the
    // transaction is lost, the report holding it is discarded.
    report.marker_ack_stored = true;
    return {};
  }
  std::expected<void, store::StoreError> operator()(const DeviceWrite& w) const {
    return writer.upsert_device_state(w.session_id, w.row);
  }
  std::expected<void, store::StoreError> operator()(const GatewayWrite& w) const {
    return writer.upsert_gateway_state(w.session_id, w.row);
  }
  std::expected<void, store::StoreError> operator()(const LiveEcgGapWrite& w) const {
    return store::insert_live_ecg_gap(conn, w.row);
  }
  std::expected<void, store::StoreError> operator()(const LiveEcgFrameWrite& w) const {
    return writer.insert_live_ecg_frame(w.session_id, w.row, w.raw_len, w.host_rx_ms);
  }
  std::expected<void, store::StoreError> operator()(const RespSummaryWrite& w) const {
    return store::insert_resp_summary_frame(conn, w.row, w.session_id);
  }
  std::expected<void, store::StoreError> operator()(const AliasWrite& w) const {
    return store::upsert_device_alias(conn, w.device_id, w.name, w.updated_at_ms);
  }
};

void log_failures(const WriteReport& report) {
  for (const auto& f : report.failures)
    base::log::warn(kProcessorLogTarget, std::string(f.name) + " failed: " + f.error.message);
}

std::vector<WriteReport> one_at_a_time(const store::Connection& conn, store::LiveWriter& writer,
                                       const std::vector<Outcome>& outcomes) {
  // Sized up front so that a message without writes still has its empty report at its own index.
  std::vector<WriteReport> reports(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    (void)persist(conn, writer, outcomes[i], reports[i], false);
    log_failures(reports[i]);
  }
  return reports;
}

}  // namespace

std::optional<store::StoreError> persist(const store::Connection& conn, store::LiveWriter& writer,
                                         const Outcome& outcome, WriteReport& report,
                                         bool in_transaction) {
  for (const RowWrite& w : outcome.writes) {
    auto r = std::visit(Write{conn, writer, report}, w);
    if (r) continue;
    // This failure is not added to the report, because the caller abandons the whole batch and its
    // reports.
    if (in_transaction && !conn.in_transaction()) return r.error();
    report.failures.push_back({write_name(w), r.error()});
  }
  return std::nullopt;
}

std::vector<WriteReport> write_batch(const store::Connection& conn, store::LiveWriter& writer,
                                     const std::vector<Outcome>& outcomes) {
  // An empty list comes back as an empty list of reports.
  if (outcomes.size() <= 1) return one_at_a_time(conn, writer, outcomes);

  std::optional<store::StoreError> lost;
  std::vector<WriteReport> reports(outcomes.size());
  if (auto tx = store::Transaction::begin(conn); !tx) {
    lost = tx.error();
  } else {
    // Stops at the first loss. With three messages and the transaction lost in the second, the
    // third is not tried here, and all three are written again below.
    for (std::size_t i = 0; i < outcomes.size() && !lost; ++i)
      lost = persist(conn, writer, outcomes[i], reports[i], true);
    if (!lost)
      if (auto c = tx->commit(); !c) lost = c.error();
  }
  if (!lost) {
    // Failures are logged only after the commit; logged earlier, they could appear a second time
    // when the messages are rerun.
    for (const auto& r : reports) log_failures(r);
    return reports;
  }
  base::log::warn(kProcessorLogTarget, "group commit of " + std::to_string(outcomes.size()) +
                                           " messages failed: " + lost->message +
                                           "; writing them one at a time");
  // The rerun builds new reports, so no failure or marker flag from the lost transaction reaches
  // the caller.
  return one_at_a_time(conn, writer, outcomes);
}

}  // namespace tzor::ops_runtime::detail
