/*
 * Writes live packets, device state, gateway state and ECG frames, and also sessions, ECG gaps,
 * resp_summary rows and device aliases. Each of the first four has a template that pairs one SQL
 * text with its argument list and takes a runner: Fresh executes the text for that call, Reused
 * runs a statement kept by LiveWriter. The free function and the LiveWriter method of the same
 * name therefore store the same values. Arguments bind by position, so column list, placeholders
 * and arguments have to change together.
 */
#include "tzor/ops_store/live.hpp"

#include "bind.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_store {

using detail::execute;
using detail::U64;

namespace {

// There is no conflict clause, so a call adds a row or fails on a table constraint; it does not
// update an earlier packet. The 27 placeholders are filled in this order by insert_packet_with.
// The exports read most of these columns back, but not rssi, flags, tag or raw_len.
constexpr std::string_view kInsertPacketSql =
    "INSERT INTO packets(session_id,ts_ms,gw_id,device_id,seq,rssi,protocol_version,hr_bpm,"
    "rr_ms,hr_confidence,contact_quality,hr_valid,hr_held,hr_age_ms,hr_source,score,quality,"
    "motion,motion_activity,motion_cadence,anomaly_pct,marker_ack_id,marker_ack_status,flags,"
    "battery,tag,raw_len) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,"
    "?18,?19,?20,?21,?22,?23,?24,?25,?26,?27)";

// Keeps one row per session and device. The first write inserts it, and later ones overwrite all
// the columns outside the key, where excluded.x is the value the insert would have stored. A new
// column needs an entry in the column list, in VALUES and in the SET list; left out of SET, it
// would keep the value from the first write.
constexpr std::string_view kUpsertDeviceStateSql =
    "INSERT INTO device_state(session_id,device_id,last_seen_ms,last_seq,score,quality,motion,"
    "battery,flags,gw_last,duplicate_count,stale,acquiring,sd_ok,electrode_detached,status,"
    "epoch,last_seq_raw,seq_rollbacks,last_restart_ms,protocol_version,hr_bpm,rr_ms,"
    "hr_confidence,contact_quality,hr_valid,hr_held,hr_age_ms,hr_source,motion_activity,"
    "motion_cadence,anomaly_pct,quality_fail_count) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
    "?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,?29,?30,?31,?32,"
    "?33) ON CONFLICT(session_id,device_id) DO UPDATE SET last_seen_ms=excluded.last_seen_ms,"
    "last_seq=excluded.last_seq,score=excluded.score,quality=excluded.quality,"
    "motion=excluded.motion,battery=excluded.battery,flags=excluded.flags,"
    "gw_last=excluded.gw_last,duplicate_count=excluded.duplicate_count,stale=excluded.stale,"
    "acquiring=excluded.acquiring,sd_ok=excluded.sd_ok,"
    "electrode_detached=excluded.electrode_detached,status=excluded.status,"
    "epoch=excluded.epoch,last_seq_raw=excluded.last_seq_raw,"
    "seq_rollbacks=excluded.seq_rollbacks,last_restart_ms=excluded.last_restart_ms,"
    "protocol_version=excluded.protocol_version,hr_bpm=excluded.hr_bpm,rr_ms=excluded.rr_ms,"
    "hr_confidence=excluded.hr_confidence,contact_quality=excluded.contact_quality,"
    "hr_valid=excluded.hr_valid,hr_held=excluded.hr_held,hr_age_ms=excluded.hr_age_ms,"
    "hr_source=excluded.hr_source,motion_activity=excluded.motion_activity,"
    "motion_cadence=excluded.motion_cadence,anomaly_pct=excluded.anomaly_pct,"
    "quality_fail_count=excluded.quality_fail_count";

// Keeps one row per session and gateway, with 40 parameters. The SET list replaces the counters
// and does not add to them, so the caller passes running totals: a stored packets_rx of 100
// followed by a write of 5 leaves 5, not 105.
constexpr std::string_view kUpsertGatewayStateSql =
    "INSERT INTO gateway_state(session_id,gw_id,last_seen_ms,last_packet_from_gw_ms,"
    "packets_rx,packets_ok,packets_forward_observed,parse_err,dropped_dup,heartbeat_ms,"
    "gateway_battery_pct,relay_rx_total,relay_tx_total,relay_forwarded_total,"
    "relay_drop_dup_total,relay_drop_auth_total,relay_drop_ttl_total,relay_buffer_depth,"
    "relay_buffer_drop_total,relay_last_forward_path,marker_tx_total,marker_retry_total,"
    "marker_pending_total,marker_ack_ok_total,marker_ack_fail_total,marker_timeout_total,"
    "queue_depth,queue_high_water,udp_blocked_total,udp_err_total,wifi_reconnect_total,"
    "ecg_rx_total,ecg_forwarded_total,ecg_drop_queue_total,ecg_drop_udp_total,"
    "ecg_bad_magic_total,ecg_bad_len_total,ecg_sequence_gap_total,ecg_sample_gap_total,"
    "ecg_late_or_reordered_total) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,"
    "?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,?29,?30,?31,?32,?33,?34,?35,?36,?37,"
    "?38,?39,?40) ON CONFLICT(session_id,gw_id) DO UPDATE SET "
    "last_seen_ms=excluded.last_seen_ms,last_packet_from_gw_ms=excluded.last_packet_from_gw_ms,"
    "packets_rx=excluded.packets_rx,packets_ok=excluded.packets_ok,"
    "packets_forward_observed=excluded.packets_forward_observed,parse_err=excluded.parse_err,"
    "dropped_dup=excluded.dropped_dup,heartbeat_ms=excluded.heartbeat_ms,"
    "gateway_battery_pct=excluded.gateway_battery_pct,relay_rx_total=excluded.relay_rx_total,"
    "relay_tx_total=excluded.relay_tx_total,"
    "relay_forwarded_total=excluded.relay_forwarded_total,"
    "relay_drop_dup_total=excluded.relay_drop_dup_total,"
    "relay_drop_auth_total=excluded.relay_drop_auth_total,"
    "relay_drop_ttl_total=excluded.relay_drop_ttl_total,"
    "relay_buffer_depth=excluded.relay_buffer_depth,"
    "relay_buffer_drop_total=excluded.relay_buffer_drop_total,"
    "relay_last_forward_path=excluded.relay_last_forward_path,"
    "marker_tx_total=excluded.marker_tx_total,marker_retry_total=excluded.marker_retry_total,"
    "marker_pending_total=excluded.marker_pending_total,"
    "marker_ack_ok_total=excluded.marker_ack_ok_total,"
    "marker_ack_fail_total=excluded.marker_ack_fail_total,"
    "marker_timeout_total=excluded.marker_timeout_total,queue_depth=excluded.queue_depth,"
    "queue_high_water=excluded.queue_high_water,udp_blocked_total=excluded.udp_blocked_total,"
    "udp_err_total=excluded.udp_err_total,wifi_reconnect_total=excluded.wifi_reconnect_total,"
    "ecg_rx_total=excluded.ecg_rx_total,ecg_forwarded_total=excluded.ecg_forwarded_total,"
    "ecg_drop_queue_total=excluded.ecg_drop_queue_total,"
    "ecg_drop_udp_total=excluded.ecg_drop_udp_total,"
    "ecg_bad_magic_total=excluded.ecg_bad_magic_total,"
    "ecg_bad_len_total=excluded.ecg_bad_len_total,"
    "ecg_sequence_gap_total=excluded.ecg_sequence_gap_total,"
    "ecg_sample_gap_total=excluded.ecg_sample_gap_total,"
    "ecg_late_or_reordered_total=excluded.ecg_late_or_reordered_total";

// ts_ms and host_rx_ms are two separate times: the first is filled from the frame row's
// host_rx_ms, the second from the argument of that name. No conflict clause here either, so a
// frame is not updated later.
constexpr std::string_view kInsertLiveEcgFrameSql =
    "INSERT INTO live_ecg_frames(session_id,ts_ms,gw_id,device_id,stream_id,"
    "sample_rate_hz,frame_seq,first_sample_index,sample_count,gateway_rx_ms,"
    "host_rx_ms,samples_i16_le,raw_len) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// A live write runs either on a statement prepared and finalized for the call or on one the
// LiveWriter prepared from the same text and reuses.
struct Fresh {
  // A reference only: the runner is made as a temporary inside a call and must not outlive the
  // connection.
  const Connection& conn;
  template <class... Args>
  std::expected<void, StoreError> operator()(std::string_view sql, const Args&... args) const {
    return execute(conn, sql, args...);
  }
};

// Ignores the SQL text it is handed and runs stmt as prepared. Nothing here checks that the two
// agree, so the caller has to pair the right statement with the right template.
struct Reused {
  Statement& stmt;
  template <class... Args>
  std::expected<void, StoreError> operator()(std::string_view, const Args&... args) const {
    // SQLite refuses to bind to a statement that has been stepped and not reset. Resetting at the
    // start, not at the end, also clears up after a call that failed half way, so one bad row does
    // not block the next.
    stmt.reset();
    if (auto ok = detail::bind_all(stmt, args...); !ok) return std::unexpected(ok.error());
    return stmt.run();
  }
};

// Stores some columns that are not plain copies. hr_valid and hr_held are taken from bits of
// p.flags, so they agree with the flags column of the same row. hr_age_ms is written as 0 and
// hr_source as kSummaryHrSource for each packet; the device state, by contrast, takes both from
// its row.
template <class Run>
std::expected<void, StoreError> insert_packet_with(const Run& run, std::int64_t session_id,
                                                   const PacketRow& p, std::int64_t raw_len) {
  const bool hr_valid = ops_protocol::flag_set(p.flags, ops_protocol::kPacketHrValid);
  const bool hr_held = ops_protocol::flag_set(p.flags, ops_protocol::kPacketHrHeld);
  // Rebuilds the cadence as an optional 16-bit number, so that a missing one stays missing and is
  // not stored as 0.
  const std::optional<std::uint16_t> motion_cadence =
      p.motion_cadence ? std::optional<std::uint16_t>(*p.motion_cadence) : std::nullopt;
  return run(kInsertPacketSql, session_id, p.ts_ms, p.gw_id, p.device_id, p.seq, p.rssi,
             p.protocol_version, p.hr_bpm, p.rr_ms, p.hr_confidence, p.contact_quality, hr_valid,
             hr_held, std::int64_t{0}, ops_protocol::kSummaryHrSource, p.score, p.quality, p.motion,
             p.motion_activity, motion_cadence, p.anomaly_pct, p.marker_ack_id, p.marker_ack_status,
             p.flags, p.battery, p.tag, raw_len);
}

// Copies the row as it stands and derives nothing. Unlike in insert_packet_with, hr_valid and
// hr_held do not come from the flags here, so whoever fills the row has to keep them in agreement.
template <class Run>
std::expected<void, StoreError> upsert_device_state_with(const Run& run, std::int64_t session_id,
                                                         const DeviceStateRow& d) {
  return run(kUpsertDeviceStateSql, session_id, d.device_id, d.last_seen_ms, d.last_seq, d.score,
             d.quality, d.motion, d.battery, d.flags, d.gw_last, d.duplicate_count, d.stale,
             d.acquiring, d.sd_ok, d.electrode_detached, d.status, d.epoch, d.last_seq_raw,
             d.seq_rollbacks, d.last_restart_ms, d.protocol_version, d.hr_bpm, d.rr_ms,
             d.hr_confidence, d.contact_quality, d.hr_valid, d.hr_held, d.hr_age_ms, d.hr_source,
             d.motion_activity, d.motion_cadence, d.anomaly_pct, d.quality_fail_count);
}

// Hands U64 the value together with its field name as text: TZOR_U64(parse_err) becomes
// U64{g.parse_err, "parse_err"}. It works only where the row is called g, which is why it is
// undefined again right after the one function that uses it.
#define TZOR_U64(field) \
  U64 {                 \
    g.field, #field     \
  }

// The argument order has to follow the SQL column list, not the layout of GatewayStateRow. Most
// arguments are counters of like type, so two swapped ones would still compile and end up in each
// other's columns. The ids, the two last-seen times, the battery level and the forward path are
// passed without the U64 wrapper.
template <class Run>
std::expected<void, StoreError> upsert_gateway_state_with(const Run& run, std::int64_t session_id,
                                                          const GatewayStateRow& g) {
  return run(
      kUpsertGatewayStateSql, session_id, g.gw_id, g.last_seen_ms, g.last_packet_from_gw_ms,
      TZOR_U64(packets_rx), TZOR_U64(packets_ok), TZOR_U64(packets_forward_observed),
      TZOR_U64(parse_err), TZOR_U64(dropped_dup), TZOR_U64(heartbeat_ms), g.gateway_battery_pct,
      TZOR_U64(relay_rx_total), TZOR_U64(relay_tx_total), TZOR_U64(relay_forwarded_total),
      TZOR_U64(relay_drop_dup_total), TZOR_U64(relay_drop_auth_total),
      TZOR_U64(relay_drop_ttl_total), TZOR_U64(relay_buffer_depth),
      TZOR_U64(relay_buffer_drop_total), g.relay_last_forward_path, TZOR_U64(marker_tx_total),
      TZOR_U64(marker_retry_total), TZOR_U64(marker_pending_total), TZOR_U64(marker_ack_ok_total),
      TZOR_U64(marker_ack_fail_total), TZOR_U64(marker_timeout_total), TZOR_U64(queue_depth),
      TZOR_U64(queue_high_water), TZOR_U64(udp_blocked_total), TZOR_U64(udp_err_total),
      TZOR_U64(wifi_reconnect_total), TZOR_U64(ecg_rx_total), TZOR_U64(ecg_forwarded_total),
      TZOR_U64(ecg_drop_queue_total), TZOR_U64(ecg_drop_udp_total), TZOR_U64(ecg_bad_magic_total),
      TZOR_U64(ecg_bad_len_total), TZOR_U64(ecg_sequence_gap_total), TZOR_U64(ecg_sample_gap_total),
      TZOR_U64(ecg_late_or_reordered_total));
}

#undef TZOR_U64

// sample_count comes from the row and is not checked against samples.size(). The blob is twice
// samples.size() bytes long, so the caller has to keep the two equal for a reader to split it
// correctly.
template <class Run>
std::expected<void, StoreError> insert_live_ecg_frame_with(const Run& run, std::int64_t session_id,
                                                           const LiveEcgFrameRow& f,
                                                           std::int64_t raw_len,
                                                           std::int64_t host_rx_ms) {
  // A named local, so the bytes stay alive until run has bound them and executed the statement.
  const std::vector<std::byte> blob = encode_samples_i16_le(f.samples);
  return run(kInsertLiveEcgFrameSql, session_id, f.host_rx_ms, f.gw_id, f.device_id, f.stream_id,
             f.sample_rate_hz, f.frame_seq, f.first_sample_index, f.sample_count, f.gateway_rx_ms,
             host_rx_ms, blob, raw_len);
}

}  // namespace

// This and the next three functions suit a single write, as they execute the SQL text anew each
// time. For a stream of rows LiveWriter saves the repeated preparation.
std::expected<void, StoreError> insert_packet(const Connection& conn, std::int64_t session_id,
                                              const PacketRow& packet, std::int64_t raw_len) {
  return insert_packet_with(Fresh{conn}, session_id, packet, raw_len);
}

std::expected<void, StoreError> upsert_device_state(const Connection& conn, std::int64_t session_id,
                                                    const DeviceStateRow& state) {
  return upsert_device_state_with(Fresh{conn}, session_id, state);
}

std::expected<void, StoreError> upsert_gateway_state(const Connection& conn,
                                                     std::int64_t session_id,
                                                     const GatewayStateRow& state) {
  return upsert_gateway_state_with(Fresh{conn}, session_id, state);
}

std::expected<void, StoreError> insert_live_ecg_frame(const Connection& conn,
                                                      std::int64_t session_id,
                                                      const LiveEcgFrameRow& frame,
                                                      std::int64_t raw_len,
                                                      std::int64_t host_rx_ms) {
  return insert_live_ecg_frame_with(Fresh{conn}, session_id, frame, raw_len, host_rx_ms);
}

// All four parameters have the same type, so a wrong order would compile. As Reused does not look
// at the SQL text, a swap would bind one table's values to another table's statement.
LiveWriter::LiveWriter(Statement packet, Statement device_state, Statement gateway_state,
                       Statement live_ecg_frame) noexcept
    : packet_(std::move(packet)),
      device_state_(std::move(device_state)),
      gateway_state_(std::move(gateway_state)),
      live_ecg_frame_(std::move(live_ecg_frame)) {}

// Gives a writer with all four statements or the first error; the ones prepared before a failure
// are released on return. SQLite checks table and column names while preparing, so the schema must
// exist by now. The statements belong to conn, which has to stay open for as long as the writer is
// used.
std::expected<LiveWriter, StoreError> LiveWriter::prepare(const Connection& conn) {
  auto packet = conn.prepare(kInsertPacketSql);
  if (!packet) return std::unexpected(packet.error());
  auto device_state = conn.prepare(kUpsertDeviceStateSql);
  if (!device_state) return std::unexpected(device_state.error());
  auto gateway_state = conn.prepare(kUpsertGatewayStateSql);
  if (!gateway_state) return std::unexpected(gateway_state.error());
  auto live_ecg_frame = conn.prepare(kInsertLiveEcgFrameSql);
  if (!live_ecg_frame) return std::unexpected(live_ecg_frame.error());
  return LiveWriter(std::move(*packet), std::move(*device_state), std::move(*gateway_state),
                    std::move(*live_ecg_frame));
}

// Resets and rebinds the one statement held for this table, so calls on the same writer must not
// overlap, for example from two threads. This holds for the other three methods as well. The
// writer opens no transaction itself; grouping rows into one is up to the caller.
std::expected<void, StoreError> LiveWriter::insert_packet(std::int64_t session_id,
                                                          const PacketRow& packet,
                                                          std::int64_t raw_len) {
  return insert_packet_with(Reused{packet_}, session_id, packet, raw_len);
}

std::expected<void, StoreError> LiveWriter::upsert_device_state(std::int64_t session_id,
                                                                const DeviceStateRow& state) {
  return upsert_device_state_with(Reused{device_state_}, session_id, state);
}

std::expected<void, StoreError> LiveWriter::upsert_gateway_state(std::int64_t session_id,
                                                                 const GatewayStateRow& state) {
  return upsert_gateway_state_with(Reused{gateway_state_}, session_id, state);
}

std::expected<void, StoreError> LiveWriter::insert_live_ecg_frame(std::int64_t session_id,
                                                                  const LiveEcgFrameRow& frame,
                                                                  std::int64_t raw_len,
                                                                  std::int64_t host_rx_ms) {
  return insert_live_ecg_frame_with(Reused{live_ecg_frame_}, session_id, frame, raw_len,
                                    host_rx_ms);
}

// The conflict clause updates the row in place, whereas INSERT OR REPLACE would delete and
// reinsert it and lose any column not named here. All five other columns are overwritten, so pass
// the complete row: changing only the status still needs the current name and notes.
std::expected<void, StoreError> upsert_session(const Connection& conn, const SessionRow& s) {
  return execute(conn,
                 "INSERT INTO sessions(id,name,started_at,ended_at,status,notes) "
                 "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
                 "started_at=excluded.started_at, ended_at=excluded.ended_at, "
                 "status=excluded.status, notes=excluded.notes",
                 s.id, s.name, s.started_at_ms, s.ended_at_ms, s.status, s.notes);
}

// Puts two bytes per sample, low byte first, whatever the byte order of the machine. 258 is 0x0102
// and gives 02 01; -2 is 0xfffe and gives fe ff. No samples give an empty vector.
std::vector<std::byte> encode_samples_i16_le(const std::vector<std::int16_t>& samples) {
  std::vector<std::byte> out;
  out.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    // The unsigned form holds the same 16 bits as a number from 0 to 65535, so u >> 8 is at most
    // 255 and fits in a byte.
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::byte>(u & 0xff));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

// Stores the gap as the caller measured it: gap_frames and gap_samples are not worked out from the
// prev and next numbers here. The session id comes from the row itself, not from a separate
// argument as in the packet and frame inserts.
std::expected<void, StoreError> insert_live_ecg_gap(const Connection& conn,
                                                    const LiveEcgGapRow& g) {
  return execute(conn,
                 "INSERT INTO live_ecg_gaps(session_id,ts_ms,gw_id,device_id,stream_id,"
                 "prev_frame_seq,next_frame_seq,prev_first_sample_index,next_first_sample_index,"
                 "gap_frames,gap_samples,reordered) "
                 "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                 g.session_id, g.ts_ms, g.gw_id, g.device_id, g.stream_id, g.prev_frame_seq,
                 g.next_frame_seq, g.prev_first_sample_index, g.next_first_sample_index,
                 g.gap_frames, g.gap_samples, g.reordered);
}

// Session, device, time and seq together identify a summary, so writing the same one twice updates
// the row and adds no second one. Two names change on the way: resp_flags goes to the flags column
// and source to source_addr. session_id is the last parameter but binds first.
std::expected<void, StoreError> insert_resp_summary_frame(const Connection& conn,
                                                          const RespSummaryRow& r,
                                                          std::int64_t session_id) {
  return execute(
      conn,
      "INSERT INTO resp_summary(session_id,ts_ms,device_id,seq,flags,resp_source,resp_rate_bpm,"
      "resp_confidence,resp_signal_quality,resp_invalidation_reason,resp_phase_deg,resp_age_ms,"
      "resp_interval_ms,source_addr) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) "
      "ON CONFLICT(session_id, device_id, ts_ms, seq) DO UPDATE SET flags=excluded.flags,"
      "resp_source=excluded.resp_source,resp_rate_bpm=excluded.resp_rate_bpm,"
      "resp_confidence=excluded.resp_confidence,"
      "resp_signal_quality=excluded.resp_signal_quality,"
      "resp_invalidation_reason=excluded.resp_invalidation_reason,"
      "resp_phase_deg=excluded.resp_phase_deg,resp_age_ms=excluded.resp_age_ms,"
      "resp_interval_ms=excluded.resp_interval_ms,source_addr=excluded.source_addr",
      session_id, r.ts_ms, r.device_id, r.seq, r.resp_flags, r.resp_source, r.resp_rate_bpm,
      r.resp_confidence, r.resp_signal_quality, r.resp_invalidation_reason, r.resp_phase_deg,
      r.resp_age_ms, r.resp_interval_ms, r.source);
}

// No alias means delete, and deleting one that does not exist is no error. An empty string is
// different: it is stored as an alias. After a delete the packet exports show a null alias for the
// device, because their join finds no row.
std::expected<void, StoreError> upsert_device_alias(const Connection& conn, std::uint16_t device_id,
                                                    const std::optional<std::string>& alias,
                                                    std::int64_t updated_at_ms) {
  if (!alias) return execute(conn, "DELETE FROM device_alias WHERE device_id=?1", device_id);
  return execute(conn,
                 "INSERT INTO device_alias(device_id, alias, updated_at_ms) VALUES(?1, ?2, ?3) "
                 "ON CONFLICT(device_id) DO UPDATE SET alias=excluded.alias, "
                 "updated_at_ms=excluded.updated_at_ms",
                 device_id, *alias, updated_at_ms);
}

// Reads the whole table into a map. One unreadable or out-of-range row fails the call, and the
// entries gathered so far are dropped.
std::expected<std::unordered_map<std::uint16_t, std::string>, StoreError> list_device_aliases(
    const Connection& conn) {
  auto stmt = conn.prepare("SELECT device_id, alias FROM device_alias ORDER BY device_id");
  if (!stmt) return std::unexpected(stmt.error());
  std::unordered_map<std::uint16_t, std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->column_i64(0);
    if (!id) return std::unexpected(id.error());
    // Has to come before the cast to 16 bits, which would wrap: 65536 would turn into 0 and
    // overwrite the alias of device 0.
    if (*id < 0 || *id > 0xffff) {
      return std::unexpected(
          StoreError{StoreErrc::Conversion, "device_alias.device_id " + std::to_string(*id) +
                                                " does not fit in an unsigned 16-bit device id"});
    }
    auto alias = stmt->column_text(1);
    if (!alias) return std::unexpected(alias.error());
    out[static_cast<std::uint16_t>(*id)] = std::move(*alias);
  }
  return out;
}

}  // namespace tzor::ops_store
