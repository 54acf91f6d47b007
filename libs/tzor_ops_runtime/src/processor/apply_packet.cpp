/*
 * Applies a device packet: it updates the gateway, judges the sequence number against the device's
 * history, then copies what the packet says of the device. A dropped duplicate still refreshes
 * presence but not readings. After that one pass over all devices renews staleness, status and the
 * score's inputs, and the rows and events are built from the result. Timeline entries are
 * collected on the way and pushed after that pass. The packet log line and the device log line
 * draw on one shared counter.
 */
#include <string>
#include <vector>

#include "processor/apply.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/ops_runtime/processor.hpp"
#include "tzor/ops_runtime/score.hpp"

namespace tzor::ops_runtime::detail {

namespace proto = ops_protocol;

namespace {

// Atomic because log_packet_diag runs before the lock is taken, while apply_packet counts under
// it.
std::atomic<std::uint32_t> processor_diag_count{0};

// The count when this diagnostic is due, else nothing; the counter moves either way.
std::optional<std::uint32_t> diag_due() {
  // fetch_add returns the old value, so the first call gets 1. Counts 1 to 12 are due, then 100,
  // 200 and so on. Relaxed order is enough, as the counter guards no other data.
  const std::uint32_t c = processor_diag_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (c < 13 || c % 100 == 0) return c;
  return std::nullopt;
}

std::string device_diag(std::string_view what, std::uint32_t count, const DeviceState& d) {
  return "processor diag " + std::string(what) + " count=" + std::to_string(count) +
         " device=" + std::to_string(d.device_id) + " status=" + d.status +
         " hr=" + base::optional_text(d.hr_bpm) +
         " hr_valid=" + std::string(bool_text(d.hr_valid)) +
         " hr_held=" + std::string(bool_text(d.hr_held)) +
         " motion_activity=" + std::to_string(d.motion_activity) +
         " battery=" + std::to_string(d.battery) + " gw_last=" + std::to_string(d.gw_last) +
         " last_seen_ms=" + std::to_string(d.last_seen_ms);
}

// A timeline entry held back until the whole packet is applied, so that the packet's own entries
// come before those of the sweep.
struct PendingEntry {
  std::string level;
  std::string kind;
  std::string message;
};

// The packet's source address, gateway battery and finalize number are not part of this row; they
// go into the runtime state only.
ops_store::PacketRow packet_row(const proto::DevicePacket& p) {
  ops_store::PacketRow r;
  r.ts_ms = p.ts_ms;
  r.gw_id = p.gw_id;
  r.device_id = p.device_id;
  r.seq = p.seq;
  r.rssi = p.rssi;
  r.protocol_version = p.protocol_version;
  r.hr_bpm = p.hr_bpm;
  r.rr_ms = p.rr_ms;
  r.hr_confidence = p.hr_confidence;
  r.contact_quality = p.contact_quality;
  r.score = p.score;
  r.quality = p.quality;
  r.motion = p.motion;
  r.motion_activity = p.motion_activity;
  r.motion_cadence = p.motion_cadence;
  r.anomaly_pct = p.anomaly_pct;
  r.marker_ack_id = p.marker_ack_id;
  r.marker_ack_status = p.marker_ack_status;
  r.flags = p.flags;
  r.battery = p.battery;
  r.tag = p.tag;
  return r;
}

// Id 0 means no acknowledgement, and an id without a status does not count either. ends_batch and
// apply_packet share this test, so a batch ends exactly at the packets that leave a marker entry.
bool has_marker_ack(const proto::DevicePacket& p) noexcept {
  return p.marker_ack_id && *p.marker_ack_id != 0 && p.marker_ack_status;
}

}  // namespace

bool ends_batch(const IngestMessage& m) noexcept {
  const auto* p = std::get_if<msg::Packet>(&m);
  return p != nullptr && has_marker_ack(p->packet);
}

// Reads the message alone, so it needs no lock. The text is built only when the line is due.
void log_packet_diag(const msg::Packet& m) {
  const proto::DevicePacket& p = m.packet;
  if (auto c = diag_due())
    base::log::info(
        kProcessorLogTarget,
        "processor diag packet count=" + std::to_string(*c) + " gw=" + std::to_string(p.gw_id) +
            " device=" + std::to_string(p.device_id) + " seq=" + std::to_string(p.seq) + " proto=" +
            std::to_string(p.protocol_version) + " hr=" + base::optional_text(p.hr_bpm) +
            " rr=" + base::optional_text(p.rr_ms) + " motion=" + std::to_string(p.motion) +
            " motion_activity=" + std::to_string(p.motion_activity) +
            " battery=" + std::to_string(p.battery) + " flags=0x" + base::hex_lower(p.flags, 2) +
            " raw_len=" + std::to_string(m.raw_len));
}

SequenceRoad decide_sequence(const std::optional<SequenceHistory>& known, std::uint16_t seq,
                             std::uint8_t gw_id, std::int64_t ts_ms,
                             std::uint64_t restart_gap_ms) noexcept {
  if (!known) return SequenceRoad::first;
  // The subtraction is done in int, so the cast back to 16 bits is what makes it wrap: from 65535
  // to 2 is -65533 as an int and 3 after the cast, which is ahead. From 10 to 65530 is 65520
  // steps, an earlier number.
  const auto steps = static_cast<std::uint16_t>(seq - known->last_seq_raw);
  if (steps == 0)
    return gw_id == known->gw_last ? SequenceRoad::duplicate_same_gateway
                                   : SequenceRoad::duplicate_other_gateway;
  if (steps < 0x8000) return SequenceRoad::ahead;
  // A clock stepped back gives a huge unsigned difference: taken as a restart.
  const auto since =
      static_cast<std::uint64_t>(ts_ms) - static_cast<std::uint64_t>(known->last_applied_ms);
  // A gap exactly equal to the limit is still a late copy; only a longer one is a restart.
  return since > restart_gap_ms ? SequenceRoad::restart : SequenceRoad::late_rollback;
}

bool counts_as_duplicate(SequenceRoad road) noexcept {
  // A late rollback belongs here although its number differs from the last one: its packet is
  // dropped in the same way.
  return road == SequenceRoad::duplicate_same_gateway ||
         road == SequenceRoad::duplicate_other_gateway || road == SequenceRoad::late_rollback;
}

namespace {

// What every packet says of its device, a duplicate's too.
void copy_presence(DeviceState& d, const proto::DevicePacket& p, std::optional<std::string> alias) {
  const bool acquiring = proto::flag_set(p.flags, proto::kPacketAcquiring);
  d.last_seen_ms = p.ts_ms;
  d.acquiring = acquiring;
  d.sd_ok = proto::flag_set(p.flags, proto::kPacketSdOk);
  d.electrode_detached = proto::flag_set(p.flags, proto::kPacketElectrodeDetached);
  d.recording.device_summary_at_ms = p.ts_ms;
  d.recording.device_actual = acquiring ? RecordingActual::Recording : RecordingActual::Idle;
  // Staleness is passed as false because the device has just been heard.
  d.status = std::string(
      device_status_text(acquiring, proto::flag_set(p.flags, proto::kPacketFinalizing), false));
  d.stale = false;
  d.alias = std::move(alias);
  // Moves for duplicates too. If number 7 comes through gateway 1 and then twice through gateway
  // 2, the first repeat is an other-gateway duplicate and the second a same-gateway one.
  d.gw_last = p.gw_id;
  d.hr_source = proto::kSummaryHrSource;
  d.motion_activity = p.motion_activity;
  d.hr_confidence = p.hr_confidence;
  d.contact_quality = p.contact_quality;
  d.anomaly_pct = p.anomaly_pct;
  d.rr_ms = p.rr_ms;
  d.finalize_seq = p.finalize_seq;
  // Cleared first, so a packet without a cadence does not leave the old value standing.
  d.motion_cadence.reset();
  if (p.motion_cadence) d.motion_cadence = std::uint16_t{*p.motion_cadence};
}

// What only a packet that counts says: its sequence number and readings. A heart rate held over
// from earlier packets ages by the time since the device's previous packet.
void copy_reading(DeviceState& d, const proto::DevicePacket& p, std::int64_t previous_seen_ms) {
  // The number and time that decide_sequence compares against. Setting them for a dropped copy
  // would move the history back to an old number.
  d.last_seq = d.last_seq_raw = p.seq;
  d.last_applied_ms = p.ts_ms;
  d.protocol_version = p.protocol_version;
  d.summary_payload_version = p.protocol_version;
  d.score = p.score;
  d.quality = p.quality;
  d.motion = p.motion;
  d.battery = p.battery;
  d.flags = p.flags;
  d.hr_bpm = p.hr_bpm;
  d.hr_valid = proto::flag_set(p.flags, proto::kPacketHrValid);
  d.hr_held = proto::flag_set(p.flags, proto::kPacketHrHeld);
  // The age restarts at 0 with a valid heart rate, or when none is held. Otherwise it grows: an
  // age of 1000 with packets at 5000 and 6500 becomes 2500.
  if ((d.hr_valid && d.hr_bpm) || !d.hr_held) {
    d.hr_age_ms = 0;
  } else {
    const std::int64_t elapsed = p.ts_ms - previous_seen_ms;
    std::uint64_t sum =
        std::uint64_t{d.hr_age_ms} + (elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
    // The sum is formed in 64 bits and capped, so a long hold stays at the 32-bit maximum instead
    // of wrapping to a small age.
    d.hr_age_ms = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
  }
}

}  // namespace

// Order matters throughout: the old sequence history, status and seen time are read before the
// copies overwrite them, and the rows are built after the last change.
Outcome apply_packet(RuntimeState& s, const msg::Packet& m) {
  const proto::DevicePacket& p = m.packet;
  const std::int64_t t = p.ts_ms;
  const RuntimeConfig& cfg = s.config;

  auto git = s.gateways.find(p.gw_id);
  if (git == s.gateways.end())
    git = s.gateways.emplace(p.gw_id, GatewayState::make(p.gw_id, t)).first;
  GatewayState& gw = git->second;
  // Both totals include duplicates, since the road is not known yet; dropped_dup counts those
  // separately further down.
  sat_add(gw.packets_rx, 1);
  sat_add(gw.packets_ok, 1);
  gw.last_packet_from_gw_ms = t;
  // Taken before last_seen_ms is replaced; a packet dated earlier than the last one gives 0.
  const std::int64_t hb = t - gw.last_seen_ms;
  gw.heartbeat_ms = hb < 1 ? 0 : static_cast<std::uint64_t>(hb);
  gw.last_seen_ms = t;
  // An empty source or a missing battery level keeps the last known value.
  if (!p.source.empty()) gw.last_source_addr = p.source;
  if (p.gw_battery) gw.gateway_battery_pct = p.gw_battery;

  std::optional<std::string> alias;
  if (auto a = s.device_aliases.find(p.device_id); a != s.device_aliases.end()) alias = a->second;

  const auto violations = quality_violations(p);
  std::string codes;
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i != 0) codes += '|';
    codes += violations[i];
  }
  const std::string id = std::to_string(p.device_id);

  std::vector<PendingEntry> device_list;
  std::vector<std::string> sweep_list;
  auto dit = s.devices.find(p.device_id);
  // Stays empty for a new device, and serves as the mark of a known one to the end of the
  // function, when the device has an entry either way.
  std::optional<SequenceHistory> history;
  if (dit != s.devices.end())
    history =
        SequenceHistory{dit->second.last_seq_raw, dit->second.gw_last, dit->second.last_applied_ms};
  const SequenceRoad road = decide_sequence(history, p.seq, p.gw_id, t, cfg.seq_restart_gap_ms);
  const bool duplicate = counts_as_duplicate(road);
  // The entry is inserted only after the decision. With a default entry as history, a new device
  // whose first number is 0 would be taken for a duplicate.
  if (!history) {
    DeviceState fresh;
    fresh.device_id = p.device_id;
    dit = s.devices.emplace(p.device_id, std::move(fresh)).first;
  }
  DeviceState& d = dit->second;
  switch (road) {
    case SequenceRoad::first:
      device_list.push_back({"info", "state", "device " + id + " online"});
      break;
    case SequenceRoad::ahead:
      break;
    case SequenceRoad::duplicate_same_gateway:
    case SequenceRoad::duplicate_other_gateway:
      sat_add(d.duplicate_count, 1);
      device_list.push_back(
          {"warn", "dup",
           "device " + id + " duplicate dropped reason=" +
               (road == SequenceRoad::duplicate_same_gateway ? "same_gw_same_seq"
                                                             : "cross_gw_same_seq")});
      break;
    case SequenceRoad::late_rollback:
      // A rollback is counted twice on purpose of the two counters: as a rollback and as a dropped
      // duplicate.
      sat_add(d.seq_rollbacks, 1);
      sat_add(d.duplicate_count, 1);
      device_list.push_back(
          {"warn", "dup", "device " + id + " duplicate dropped reason=seq_rollback"});
      break;
    case SequenceRoad::restart:
      // A restart counts as a rollback but not as a duplicate, and its readings are kept. The
      // epoch goes up before the text below prints it.
      sat_add(d.seq_rollbacks, 1);
      sat_add(d.epoch, 1);
      d.last_restart_ms = t;
      device_list.push_back(
          {"warn", "state",
           "device " + id + " seq restart inferred (epoch " + std::to_string(d.epoch) + ")"});
      break;
  }

  const std::string old_status = d.status;
  // Saved before copy_presence sets last_seen_ms to this packet's time, which would make the
  // elapsed time always 0. A new device starts with no elapsed time.
  const std::int64_t previous_seen_ms = history ? d.last_seen_ms : t;
  copy_presence(d, p, alias);
  if (!duplicate) {
    copy_reading(d, p, previous_seen_ms);
    if (auto c = diag_due())
      base::log::info(kProcessorLogTarget,
                      device_diag(history ? "device_update" : "device_insert", *c, d));
  }

  // Duplicates are checked as well, so a bad packet heard twice adds two to the count.
  if (!violations.empty()) {
    const std::uint32_t before = d.quality_fail_count;
    sat_add(d.quality_fail_count, 1);
    // Limits the timeline to the first failure and every hundredth: counts 1, 100, 200.
    if (before == 0 || d.quality_fail_count % 100 == 0)
      device_list.push_back({"warn", "quality",
                             "device " + id + " quality anomalies=" + codes +
                                 " count=" + std::to_string(d.quality_fail_count)});
  }
  // A new device has no earlier status to report; its "online" entry stands in for this one.
  if (history && d.status != old_status)
    device_list.push_back(
        {"info", "state", "device " + id + " status " + old_status + " -> " + d.status});
  if (duplicate) sat_add(gw.dropped_dup, 1);

  // One pass for the stale sweep and the score: both visit every device for every packet, and
  // the score reads the staleness the sweep has just set.
  std::uint64_t counted = 0, score_sum = 0;
  for (auto& [dev_id, dv] : s.devices) {
    // The limit is worked out for each device, as it depends on that device's own summary period.
    const std::uint64_t threshold =
        offline_threshold_ms(cfg.stale_age_ms, dv.current_summary_period_ms);
    // A device last seen later than this packet's time has a negative age, which is taken as 0 and
    // so never as stale.
    const std::int64_t elapsed = t - dv.last_seen_ms;
    dv.stale = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed) > threshold;
    // A view: a status rarely changes.
    const std::string_view status = device_status_text(
        dv.acquiring, proto::flag_set(dv.flags, proto::kPacketFinalizing), dv.stale);
    if (status != dv.status) {
      sweep_list.push_back("device " + std::to_string(dev_id) + " status " + dv.status + " -> " +
                           std::string(status));
      dv.status = std::string(status);
    }
    if (counts_toward_score(cfg, t, dv)) {
      ++counted;
      score_sum += dv.score;
    }
  }

  for (const auto& e : device_list) push_timeline_entry(s, e.level, e.kind, e.message);
  // These come as "warn", unlike the "info" entry for a change the packet itself reported.
  for (const auto& m2 : sweep_list) push_timeline_entry(s, "warn", "state", m2);

  advance_score(cfg, t, counted, score_sum, s.score);

  Outcome out;
  out.writes.reserve(4);  // packet, marker acknowledgement, device, gateway
  const std::int64_t session_id = s.session.id;
  // A duplicate leaves no packet row, but its marker acknowledgement, device and gateway rows are
  // still written.
  if (!duplicate)
    out.writes.emplace_back(
        PacketWrite{session_id, packet_row(p), static_cast<std::int64_t>(m.raw_len)});
  if (has_marker_ack(p)) {
    out.writes.emplace_back(
        MarkerAckWrite{*p.marker_ack_id, p.device_id, p.gw_id, t, *p.marker_ack_status});
    out.marker_ack_entry = "marker " + std::to_string(*p.marker_ack_id) + " ack from device " +
                           std::to_string(p.device_id) +
                           " status=" + std::to_string(*p.marker_ack_status);
  }
  // Built after the sweep, so the row holds the status and staleness the sweep settled on.
  out.writes.emplace_back(DeviceWrite{session_id, device_row(dit->second)});
  out.writes.emplace_back(GatewayWrite{session_id, gateway_row(gw)});
  out.change_reason = "packet";
  out.events = {{"packets/ingested", std::string(kNullPayload)},
                {"devices/updated", std::string(kNullPayload)},
                {"gateways/updated", std::string(kNullPayload)},
                {"score/updated", std::string(kNullPayload)}};
  return out;
}

}  // namespace tzor::ops_runtime::detail
