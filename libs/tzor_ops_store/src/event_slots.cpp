/*
 * Stores a session event under its own id, or under a nearby id when a different event already
 * holds that row. The search stays inside the id's block of 1000, and the chosen id goes to
 * upsert_session_event. Search and write share one transaction, committed only after the write
 * succeeds.
 */
#include <cstdint>
#include <limits>

#include "tzor/json/write.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {
namespace {

enum class Slot { free, same, other };

// Columns that fail to read make the row count as other, so the search steps past it. created_ms
// and participant_uid are not compared: a repeat that differs only there lands on the same row.
std::expected<Slot, StoreError> slot_at(const Connection& conn, std::int64_t id,
                                        const SessionEvent& e, const std::string& value_json) {
  auto st = conn.prepare(
      "SELECT kind, label, source, device_id, value_json FROM session_event WHERE event_id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, id); !b) return std::unexpected(b.error());
  auto has = st->step();
  if (!has) return std::unexpected(has.error());
  if (!*has) return Slot::free;
  auto kind = st->column_opt_text(0);
  auto label = st->column_opt_text(1);
  auto source = st->column_opt_text(2);
  auto device = st->column_opt_i64(3);
  auto value = st->column_opt_text(4);
  if (!kind || !label || !source || !device || !value) return Slot::other;
  const bool same = kind->value_or("") == e.kind && label->value_or("") == e.label &&
                    source->value_or("") == e.source && *device == e.device_id &&
                    value->value_or("") == value_json;
  return same ? Slot::same : Slot::other;
}

}  // namespace

std::expected<std::int64_t, StoreError> insert_session_event_in_free_slot(
    const Connection& conn, const SessionEvent& e,
    const std::optional<std::string>& participant_uid) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  const std::string value_json = json::to_string(e.value);
  const std::int64_t first = e.event_id;
  // Rounds down to a multiple of 1000, below zero too: 2345 gives 2000, and -5 gives -5 - 995 =
  // -1000.
  const std::int64_t block = first - ((first % 1000) + 1000) % 1000;
  // Stays in force when all tried slots hold other events; the upsert then overwrites that row.
  std::int64_t chosen = first;
  for (std::int64_t k = 0; k < 1000; ++k) {
    // Starts at the event's own offset and wraps inside the block: 2998, 2999, 2000, 2001.
    const std::int64_t off = ((first - block) + k) % 1000;
    // Skips instead of stopping, since the lower offsets reached after the wrap still fit.
    if (block > std::numeric_limits<std::int64_t>::max() - off) continue;
    const std::int64_t id = block + off;
    auto slot = slot_at(conn, id, e, value_json);
    if (!slot) return std::unexpected(slot.error());
    if (*slot != Slot::other) {
      chosen = id;
      break;
    }
  }
  if (auto up = upsert_session_event(conn, chosen, e.session_id, e.created_ms, e.kind, e.source,
                                     e.device_id, e.label, e.value, participant_uid);
      !up)
    return std::unexpected(up.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return chosen;
}

}  // namespace tzor::ops_store
