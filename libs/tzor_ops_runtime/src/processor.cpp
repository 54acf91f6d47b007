#include "tzor/ops_runtime/processor.hpp"

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "tzor/base/log.hpp"
#include "tzor/base/text.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/live_ecg_event.hpp"
#include "tzor/ops_runtime/score.hpp"
#include "tzor/ops_store/live.hpp"
#include "tzor/ops_store/markers.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime {

namespace proto = ops_protocol;
namespace msg = ops_protocol::ingest;
namespace store = ops_store;

namespace {

std::atomic<std::uint32_t> processor_diag_count{0};

// The count when this diagnostic is due, else nothing; the counter moves either way.
std::optional<std::uint32_t> diag_due() {
  const std::uint32_t c = processor_diag_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (c < 13 || c % 100 == 0) return c;
  return std::nullopt;
}

template <class T>
std::string opt_num(const std::optional<T>& v) {
  if (!v) return "n/a";
  return std::to_string(*v);
}

std::string hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

std::string_view bool_text(bool b) {
  return b ? "true" : "false";
}

template <class T>
void sat_add(T& counter, std::uint64_t n) {
  constexpr T max = std::numeric_limits<T>::max();
  counter = (max - counter < n) ? max : static_cast<T>(counter + n);
}

void log_failed(std::string_view op, const store::StoreError& e) {
  base::log::warn(kProcessorLogTarget, std::string(op) + " failed: " + e.message);
}

store::DeviceStateRow device_row(const DeviceState& d) {
  store::DeviceStateRow r;
  static_cast<store::DeviceLiveFields&>(r) = d;
  r.device_id = d.device_id;
  r.battery = d.battery;
  return r;
}

store::GatewayStateRow gateway_row(const GatewayState& g) {
  store::GatewayStateRow r;
  static_cast<store::GatewayLiveFields&>(r) = g;
  r.gw_id = g.gw_id;
  return r;
}

store::PacketRow packet_row(const proto::DevicePacket& p) {
  store::PacketRow r;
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

store::RespSummaryRow resp_row(const proto::RespSummaryFrame& f) {
  store::RespSummaryRow r;
  r.ts_ms = f.ts_ms;
  r.device_id = f.device_id;
  r.seq = f.seq;
  r.resp_flags = f.resp_flags;
  r.resp_source = f.resp_source;
  r.resp_rate_bpm = f.resp_rate_bpm;
  r.resp_confidence = f.resp_confidence;
  r.resp_signal_quality = f.resp_signal_quality;
  r.resp_invalidation_reason = f.resp_invalidation_reason;
  r.resp_phase_deg = f.resp_phase_deg;
  r.resp_age_ms = f.resp_age_ms;
  r.resp_interval_ms = f.resp_interval_ms;
  r.source = f.source;
  return r;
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

struct PendingEntry {
  std::string level;
  std::string kind;
  std::string message;
};

struct StreamEntry {
  std::uint32_t frame_seq = 0;
  std::uint32_t first_sample_index = 0;
  std::uint8_t sample_count = 0;
};

using StreamKey = std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>;

struct LiveEcgStreams {
  std::optional<std::int64_t> session_marker;
  std::map<StreamKey, StreamEntry> entries;
};

// What a handler leaves for the steps after the lock is released.
struct Outcome {
  std::optional<std::string> change_reason;
  std::vector<std::pair<std::string_view, std::string>> events;
};

constexpr std::string_view kNull = "null";

class Loop {
 public:
  Loop(ProcessorArgs& args, store::Connection conn) : a_(args), conn_(std::move(conn)) {}

  void apply(IngestMessage& m) {
    Outcome out = std::visit([this](auto& v) { return handle(v); }, m);
    if (out.change_reason) a_.status_tx.send(std::move(*out.change_reason));
    if (a_.app_handle)
      for (auto& [name, payload] : out.events) a_.app_handle->emit(name, payload);
  }

 private:
  Outcome handle(msg::Packet& m) {
    const proto::DevicePacket& p = m.packet;
    const std::int64_t t = p.ts_ms;
    if (auto c = diag_due())
      base::log::info(
          kProcessorLogTarget,
          "processor diag packet count=" + std::to_string(*c) + " gw=" + std::to_string(p.gw_id) +
              " device=" + std::to_string(p.device_id) + " seq=" + std::to_string(p.seq) +
              " proto=" + std::to_string(p.protocol_version) +
              " hr=" + base::optional_text(p.hr_bpm) + " rr=" + base::optional_text(p.rr_ms) +
              " motion=" + std::to_string(p.motion) + " motion_activity=" +
              std::to_string(p.motion_activity) + " battery=" + std::to_string(p.battery) +
              " flags=0x" + hex(p.flags, 2) + " raw_len=" + std::to_string(m.raw_len));

    bool duplicate = false;
    std::int64_t session_id = 0;
    store::DeviceStateRow dev_copy;
    store::GatewayStateRow gw_copy;
    const bool marker_ack = p.marker_ack_id && *p.marker_ack_id != 0 && p.marker_ack_status;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      const RuntimeConfig& cfg = s.config;

      auto git = s.gateways.find(p.gw_id);
      if (git == s.gateways.end())
        git = s.gateways.emplace(p.gw_id, GatewayState::make(p.gw_id, t)).first;
      GatewayState& gw = git->second;
      sat_add(gw.packets_rx, 1);
      sat_add(gw.packets_ok, 1);
      gw.last_packet_from_gw_ms = t;
      const std::int64_t hb = t - gw.last_seen_ms;
      gw.heartbeat_ms = hb < 1 ? 0 : static_cast<std::uint64_t>(hb);
      gw.last_seen_ms = t;
      if (!p.source.empty()) gw.last_source_addr = p.source;
      if (p.gw_battery) gw.gateway_battery_pct = p.gw_battery;

      std::optional<std::string> alias;
      if (auto a = s.device_aliases.find(p.device_id); a != s.device_aliases.end())
        alias = a->second;

      const auto violations = quality_violations(p);
      std::string codes;
      for (std::size_t i = 0; i < violations.size(); ++i) {
        if (i != 0) codes += '|';
        codes += violations[i];
      }

      const bool acquiring = proto::flag_set(p.flags, proto::kPacketAcquiring);
      const bool detached = proto::flag_set(p.flags, proto::kPacketElectrodeDetached);
      const bool sd_ok = proto::flag_set(p.flags, proto::kPacketSdOk);
      const bool hr_valid = proto::flag_set(p.flags, proto::kPacketHrValid);
      const bool hr_held = proto::flag_set(p.flags, proto::kPacketHrHeld);
      const bool finalizing = proto::flag_set(p.flags, proto::kPacketFinalizing);
      const std::string id = std::to_string(p.device_id);

      std::vector<PendingEntry> device_list;
      std::vector<std::string> sweep_list;
      auto dit = s.devices.find(p.device_id);
      if (dit == s.devices.end()) {
        DeviceState d;
        d.device_id = p.device_id;
        d.alias = alias;
        d.last_seen_ms = t;
        d.last_seq = d.last_seq_raw = p.seq;
        d.score = p.score;
        d.quality = p.quality;
        d.motion = p.motion;
        d.motion_activity = p.motion_activity;
        d.battery = p.battery;
        d.flags = p.flags;
        d.protocol_version = p.protocol_version;
        d.summary_payload_version = p.protocol_version;
        d.hr_bpm = p.hr_bpm;
        d.hr_confidence = p.hr_confidence;
        d.contact_quality = p.contact_quality;
        d.anomaly_pct = p.anomaly_pct;
        d.rr_ms = p.rr_ms;
        d.finalize_seq = p.finalize_seq;
        if (p.motion_cadence) d.motion_cadence = std::uint16_t{*p.motion_cadence};
        d.hr_valid = hr_valid;
        d.hr_held = hr_held;
        d.acquiring = acquiring;
        d.sd_ok = sd_ok;
        d.electrode_detached = detached;
        d.hr_age_ms = 0;
        d.hr_source = proto::kSummaryHrSource;
        d.recording.device_summary_at_ms = t;
        d.recording.device_actual = acquiring ? RecordingActual::Recording : RecordingActual::Idle;
        d.status = std::string(device_status_text(acquiring, finalizing, false));
        d.stale = false;
        d.gw_last = p.gw_id;
        d.quality_fail_count = violations.empty() ? 0 : 1;
        dit = s.devices.emplace(p.device_id, std::move(d)).first;
        if (auto c = diag_due())
          base::log::info(kProcessorLogTarget, device_diag("device_insert", *c, dit->second));
        device_list.push_back({"info", "state", "device " + id + " online"});
        if (!violations.empty())
          device_list.push_back(
              {"warn", "quality", "device " + id + " quality anomalies=" + codes + " count=1"});
      } else {
        DeviceState& d = dit->second;
        if (p.seq == d.last_seq_raw) {
          duplicate = true;
          sat_add(d.duplicate_count, 1);
          device_list.push_back(
              {"warn", "dup",
               "device " + id + " duplicate dropped reason=" +
                   (p.gw_id == d.gw_last ? "same_gw_same_seq" : "cross_gw_same_seq")});
        } else if (p.seq < d.last_seq_raw) {
          sat_add(d.seq_rollbacks, 1);
          // A clock stepped back gives a huge unsigned difference: taken as a restart.
          const auto since =
              static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(d.last_seen_ms);
          if (since > cfg.seq_restart_gap_ms) {
            sat_add(d.epoch, 1);
            d.last_restart_ms = t;
            device_list.push_back(
                {"warn", "state",
                 "device " + id + " seq restart inferred (epoch " + std::to_string(d.epoch) + ")"});
          } else {
            duplicate = true;
            sat_add(d.duplicate_count, 1);
            device_list.push_back(
                {"warn", "dup", "device " + id + " duplicate dropped reason=seq_rollback"});
          }
        }

        const std::string old_status = d.status;
        const std::int64_t old_last_seen = d.last_seen_ms;
        d.last_seen_ms = t;
        d.acquiring = acquiring;
        d.sd_ok = sd_ok;
        d.electrode_detached = detached;
        d.recording.device_summary_at_ms = t;
        d.recording.device_actual = acquiring ? RecordingActual::Recording : RecordingActual::Idle;
        d.status = std::string(device_status_text(acquiring, finalizing, false));
        d.stale = false;
        d.alias = alias;
        d.gw_last = p.gw_id;
        d.hr_source = proto::kSummaryHrSource;
        d.motion_activity = p.motion_activity;
        d.hr_confidence = p.hr_confidence;
        d.contact_quality = p.contact_quality;
        d.anomaly_pct = p.anomaly_pct;
        d.rr_ms = p.rr_ms;
        d.finalize_seq = p.finalize_seq;
        d.motion_cadence.reset();
        if (p.motion_cadence) d.motion_cadence = std::uint16_t{*p.motion_cadence};

        if (!duplicate) {
          d.last_seq = d.last_seq_raw = p.seq;
          d.protocol_version = p.protocol_version;
          d.summary_payload_version = p.protocol_version;
          d.score = p.score;
          d.quality = p.quality;
          d.motion = p.motion;
          d.battery = p.battery;
          d.flags = p.flags;
          d.hr_bpm = p.hr_bpm;
          d.hr_valid = hr_valid;
          d.hr_held = hr_held;
          if ((d.hr_valid && d.hr_bpm) || !d.hr_held) {
            d.hr_age_ms = 0;
          } else {
            const std::int64_t elapsed = t - old_last_seen;
            std::uint64_t sum = std::uint64_t{d.hr_age_ms} +
                                (elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
            d.hr_age_ms = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
          }
          if (auto c = diag_due())
            base::log::info(kProcessorLogTarget, device_diag("device_update", *c, d));
        }

        if (!violations.empty()) {
          const std::uint32_t before = d.quality_fail_count;
          sat_add(d.quality_fail_count, 1);
          if (before == 0 || d.quality_fail_count % 100 == 0)
            device_list.push_back({"warn", "quality",
                                   "device " + id + " quality anomalies=" + codes +
                                       " count=" + std::to_string(d.quality_fail_count)});
        }
        if (d.status != old_status)
          device_list.push_back(
              {"info", "state", "device " + id + " status " + old_status + " -> " + d.status});
        if (duplicate) sat_add(gw.dropped_dup, 1);
      }

      for (auto& [dev_id, dv] : s.devices) {
        const std::uint64_t threshold =
            offline_threshold_ms(cfg.stale_age_ms, dv.current_summary_period_ms);
        const std::int64_t elapsed = t - dv.last_seen_ms;
        dv.stale = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed) > threshold;
        std::string status(device_status_text(
            dv.acquiring, proto::flag_set(dv.flags, proto::kPacketFinalizing), dv.stale));
        if (status != dv.status) {
          sweep_list.push_back("device " + std::to_string(dev_id) + " status " + dv.status +
                               " -> " + status);
          dv.status = std::move(status);
        }
      }

      for (const auto& e : device_list) push_timeline_entry(s, e.level, e.kind, e.message);
      for (const auto& m2 : sweep_list) push_timeline_entry(s, "warn", "state", m2);

      compute_score(cfg, t, s.devices, s.score);

      session_id = s.session.id;
      dev_copy = device_row(dit->second);
      gw_copy = gateway_row(gw);
    }

    if (!duplicate)
      if (auto r = store::insert_packet(conn_, session_id, packet_row(p),
                                        static_cast<std::int64_t>(m.raw_len));
          !r)
        log_failed("insert_packet", r.error());
    if (marker_ack) {
      auto r = store::note_marker_delivery_ack(conn_, *p.marker_ack_id, p.device_id, p.gw_id, t,
                                               *p.marker_ack_status);
      if (!r) {
        log_failed("note_marker_delivery_ack", r.error());
      } else {
        auto guard = a_.runtime->write();
        push_timeline_entry(*guard, "info", "marker_ack",
                            "marker " + std::to_string(*p.marker_ack_id) + " ack from device " +
                                std::to_string(p.device_id) +
                                " status=" + std::to_string(*p.marker_ack_status));
      }
    }
    if (auto r = store::upsert_device_state(conn_, session_id, dev_copy); !r)
      log_failed("upsert_device_state", r.error());
    if (auto r = store::upsert_gateway_state(conn_, session_id, gw_copy); !r)
      log_failed("upsert_gateway_state", r.error());

    Outcome out;
    out.change_reason = "packet";
    out.events = {{"packets/ingested", std::string(kNull)},
                  {"devices/updated", std::string(kNull)},
                  {"gateways/updated", std::string(kNull)},
                  {"score/updated", std::string(kNull)}};
    return out;
  }

  Outcome handle(msg::GatewayStatus& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      auto it = s.gateways.find(f.gw_id);
      if (it == s.gateways.end())
        it = s.gateways.emplace(f.gw_id, GatewayState::make(f.gw_id, f.ts_ms)).first;
      GatewayState& g = it->second;
      const std::int64_t hb = f.ts_ms - g.last_seen_ms;
      g.heartbeat_ms = hb < 1 ? 0 : static_cast<std::uint64_t>(hb);
      g.relay_rx_total = f.relay_rx_total;
      g.relay_tx_total = f.relay_tx_total;
      g.relay_forwarded_total = f.relay_forwarded_total;
      g.relay_drop_dup_total = f.relay_drop_dup_total;
      g.relay_drop_auth_total = f.relay_drop_auth_total;
      g.relay_drop_ttl_total = f.relay_drop_ttl_total;
      g.relay_buffer_depth = f.relay_buffer_depth;
      g.relay_buffer_drop_total = f.relay_buffer_drop_total;
      g.marker_tx_total = f.marker_tx_total;
      g.marker_retry_total = f.marker_retry_total;
      g.marker_pending_total = f.marker_pending_total;
      g.marker_ack_ok_total = f.marker_ack_ok_total;
      g.marker_ack_fail_total = f.marker_ack_fail_total;
      g.marker_timeout_total = f.marker_timeout_total;
      g.queue_depth = f.queue_depth;
      g.queue_high_water = f.queue_high_water;
      g.udp_blocked_total = f.udp_blocked_total;
      g.udp_err_total = f.udp_err_total;
      g.wifi_reconnect_total = f.wifi_reconnect_total;
      g.relay_last_forward_path = std::string(forward_path_text(f.relay_last_forward_path));
      g.last_seen_ms = f.ts_ms;
      if (f.gateway_battery_pct) g.gateway_battery_pct = f.gateway_battery_pct;
      if (auto r = store::upsert_gateway_state(conn_, s.session.id, gateway_row(g)); !r)
        log_failed("upsert_gateway_state", r.error());
    }
    Outcome out;
    out.events = {{"gateways/updated", std::string(kNull)}};
    return out;
  }

  static Outcome device_frame(std::string reason) {
    Outcome out;
    out.change_reason = std::move(reason);
    out.events = {{"devices/updated", std::string(kNull)}};
    return out;
  }

  Outcome handle(msg::Capability& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.capability_flags = f.capability_flags;
      d.idle_summary_period_ms = f.idle_summary_period_ms;
      d.active_summary_period_ms = f.active_summary_period_ms;
      d.summary_payload_version = f.summary_payload_version;
      d.capability_seen_ms = f.ts_ms;
      push_timeline_entry(s, "info", "capability",
                          "device " + std::to_string(f.device_id) + " capability flags=0x" +
                              hex(f.capability_flags, 4) + " summary_v" +
                              std::to_string(f.summary_payload_version) + " ecg=" +
                              std::to_string(f.ecg_rate_hz) + "Hz/" + std::to_string(f.ecg_aux));
    }
    return device_frame("capability_frame");
  }

  Outcome handle(msg::ProtocolStatus& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.capability_flags = f.capability_flags;
      d.protocol_status_flags = f.status_flags;
      d.summary_payload_version = f.summary_payload_version;
      d.current_summary_period_ms = f.current_summary_period_ms;
      d.idle_summary_period_ms = f.idle_summary_period_ms;
      d.active_summary_period_ms = f.active_summary_period_ms;
      d.protocol_uptime_ms = f.uptime_ms;
      d.gateway_ntp_synced = f.gateway_ntp_synced;
      d.gateway_last_sync_ms = f.gateway_last_sync_ms;
      d.gateway_skew_ms = f.gateway_skew_ms;
      if (f.time_trust_state_code && *f.time_trust_state_code <= 4)
        d.time_trust_state = static_cast<TimeTrustState>(*f.time_trust_state_code + 1);
      d.protocol_status_seen_ms = f.ts_ms;
      d.stale = false;
      std::string synced =
          f.gateway_ntp_synced ? std::string(bool_text(*f.gateway_ntp_synced)) : "n/a";
      push_timeline_entry(
          s, "info", "protocol_status",
          "device " + std::to_string(f.device_id) + " protocol status flags=0x" +
              hex(f.status_flags, 4) + " summary_v" + std::to_string(f.summary_payload_version) +
              " period=" + std::to_string(f.current_summary_period_ms) +
              "ms idle=" + std::to_string(f.idle_summary_period_ms) +
              "ms active=" + std::to_string(f.active_summary_period_ms) +
              "ms uptime_ms=" + std::to_string(f.uptime_ms) + " ntp_synced=" + synced +
              " ntp_last_sync_ms=" + opt_num(f.gateway_last_sync_ms) + " ntp_skew_ms=" +
              opt_num(f.gateway_skew_ms) + " trust_state=" + opt_num(f.time_trust_state_code) +
              " trust_src=" + opt_num(f.time_last_source_code));
    }
    return device_frame("protocol_status_frame");
  }

  Outcome handle(msg::DeviceName& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      const std::string id = std::to_string(f.device_id);
      std::optional<std::string> old_alias;
      if (auto a = s.device_aliases.find(f.device_id); a != s.device_aliases.end())
        old_alias = a->second;
      s.device_aliases[f.device_id] = f.name;
      auto it = s.devices.find(f.device_id);
      if (it != s.devices.end()) {
        DeviceState& d = it->second;
        d.alias = f.name;
        d.last_seen_ms = f.ts_ms;
        d.last_seq = d.last_seq_raw = f.seq;
      } else {
        DeviceState d;
        d.device_id = f.device_id;
        d.alias = f.name;
        d.last_seen_ms = f.ts_ms;
        d.last_seq = d.last_seq_raw = f.seq;
        d.hr_source = proto::kSummaryHrSource;
        d.status = "online_idle";
        d.sd_ok = true;
        d.battery = 255;
        it = s.devices.emplace(f.device_id, std::move(d)).first;
        push_timeline_entry(s, "info", "state", "device " + id + " discovered from name frame");
      }
      if (!old_alias || *old_alias != f.name)
        push_timeline_entry(s, "info", "device_name",
                            "device " + id + " name updated to '" + f.name + "' (seq " +
                                std::to_string(f.seq) + ")");
      if (auto r = store::upsert_device_alias(conn_, f.device_id, f.name, f.ts_ms); !r)
        log_failed("set_device_alias", r.error());
      if (auto r = store::upsert_device_state(conn_, s.session.id, device_row(it->second)); !r)
        log_failed("upsert_device_state", r.error());
    }
    return device_frame("device_name");
  }

  Outcome handle(msg::Imu& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      DeviceState& d = guard->device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.last_imu_seen_ms = f.ts_ms;
      constexpr float kAccel = 0.00048828125f;  // 2^-11 g per count
      constexpr float kGyro = 0.06103515625f;   // 125/2048 deg/s per count
      d.imu_accel_x = static_cast<float>(f.accel_x) * kAccel;
      d.imu_accel_y = static_cast<float>(f.accel_y) * kAccel;
      d.imu_accel_z = static_cast<float>(f.accel_z) * kAccel;
      d.imu_gyro_x = static_cast<float>(f.gyro_x) * kGyro;
      d.imu_gyro_y = static_cast<float>(f.gyro_y) * kGyro;
      d.imu_gyro_z = static_cast<float>(f.gyro_z) * kGyro;
      d.stale = false;
    }
    return device_frame("imu_frame");
  }

  Outcome handle(msg::BeatEvent& m) {
    const auto& f = m.frame;
    const std::string payload = json::to_string(beat_event_payload(f));
    {
      auto guard = a_.runtime->write();
      DeviceState& d = guard->device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.rr_ms = f.rr_ms;
      d.hr_confidence = f.confidence;
    }
    Outcome out;
    out.change_reason = payload;
    out.events = {{"presenter/beat", payload}, {"devices/updated", std::string(kNull)}};
    return out;
  }

  Outcome handle(msg::RespSummary& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      DeviceState& d = s.device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.resp_rate_bpm = f.resp_rate_bpm;
      d.resp_age_ms = f.resp_age_ms;
      d.resp_interval_ms = f.resp_interval_ms;
      d.resp_confidence = f.resp_confidence;
      d.resp_signal_quality = f.resp_signal_quality;
      d.resp_phase_deg = f.resp_phase_deg;
      d.resp_invalidation_reason = f.resp_invalidation_reason;
      d.resp_source = f.resp_source;
      d.resp_flags = f.resp_flags;
      d.last_resp_summary_seen_ms = f.ts_ms;
      const bool valid = proto::flag_set(f.resp_flags, proto::kRespValid);
      push_timeline_entry(
          s, valid ? "info" : "warn", "resp",
          "device " + std::to_string(f.device_id) + " resp bpm=" + std::to_string(f.resp_rate_bpm) +
              " valid=" + std::string(bool_text(valid)) + " source=" +
              std::to_string(f.resp_source) + " confidence=" + std::to_string(f.resp_confidence) +
              " quality=" + std::to_string(f.resp_signal_quality) +
              " reason=" + std::to_string(f.resp_invalidation_reason) +
              " age_ms=" + std::to_string(f.resp_age_ms));
      if (auto r = store::insert_resp_summary_frame(conn_, resp_row(f), s.session.id); !r)
        log_failed("insert_resp_summary_frame", r.error());
    }
    return device_frame("resp_summary_frame");
  }

  Outcome handle(msg::RespZFeature& m) {
    const auto& f = m.frame;
    {
      auto guard = a_.runtime->write();
      DeviceState& d = guard->device_entry(f.device_id, f.ts_ms);
      d.last_seen_ms = f.ts_ms;
      d.resp_z_sample = f.resp_z_sample;
      d.resp_envelope = f.resp_envelope;
      d.resp_z_signal_quality = f.resp_z_signal_quality;
      d.last_resp_z_feature_seen_ms = f.ts_ms;
    }
    return device_frame("resp_z_feature_frame");
  }

  static void append_capped(std::deque<json::Value>& list, json::Value v) {
    list.push_back(std::move(v));
    while (list.size() > kGatewayStatusListCap) list.pop_front();
  }

  static Outcome alert(std::string reason, std::string payload) {
    Outcome out;
    out.change_reason = std::move(reason);
    out.events = {{"alerts/raised", std::move(payload)}};
    return out;
  }

  Outcome handle(msg::GatewayCommandStatus& m) {
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      append_capped(s.gateway_command_statuses, std::move(m.object));
      if (auto trust = time_trust_from_command_result(s.gateway_command_statuses.back())) {
        if (auto it = s.devices.find(trust->first); it != s.devices.end()) {
          it->second.time_trust_state = trust->second;
          push_timeline_entry(
              s, "info", "time_trust",
              "device " + std::to_string(trust->first) +
                  " time trust updated from core result: " + std::string(to_text(trust->second)));
        }
      }
    }
    return alert("gateway_command_status", std::string(kNull));
  }

  Outcome handle(msg::GatewayConfigStatus& m) {
    {
      auto guard = a_.runtime->write();
      append_capped(guard->gateway_config_statuses, std::move(m.object));
    }
    return alert("gateway_config_status", std::string(kNull));
  }

  Outcome handle(msg::ParseError& m) {
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      const std::int64_t now = now_ms();
      auto it = s.gateways.find(0);
      if (it == s.gateways.end())
        it = s.gateways.emplace(std::uint8_t{0}, GatewayState::make(0, now)).first;
      sat_add(it->second.parse_err, 1);
      push_timeline_entry(s, "warn", "parse",
                          "invalid packet from " + m.source + " len=" + std::to_string(m.raw_len));
    }
    return alert("parse_error", "\"parse_error\"");
  }

  Outcome handle(msg::LiveEcg& m) {
    const auto& f = m.frame;
    LiveEcgFrameEvent ev;
    bool gateway_written = false;
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      const auto& started = s.session.started_at_ms;
      if (started != streams_.session_marker || (!streams_.entries.empty() && s.gateways.empty())) {
        streams_.entries.clear();
        streams_.session_marker = started;
      }

      const StreamKey key{f.device_id, f.gw_id, f.stream_id};
      std::optional<StreamEntry> prev;
      if (auto it = streams_.entries.find(key); it != streams_.entries.end()) prev = it->second;
      std::uint32_t sequence_gap = 0, sample_gap = 0;
      bool reordered = false;
      if (prev) {
        const bool late = f.frame_seq <= prev->frame_seq;
        sequence_gap = late ? 0 : f.frame_seq - prev->frame_seq - 1;
        const std::uint32_t expected = prev->first_sample_index + prev->sample_count;
        const bool overlap = f.first_sample_index < expected;
        sample_gap = overlap ? 0 : f.first_sample_index - expected;
        reordered = late || overlap;
      }

      auto git = s.gateways.find(f.gw_id);
      if (git == s.gateways.end())
        git = s.gateways.emplace(f.gw_id, GatewayState::make(f.gw_id, f.host_rx_ms)).first;
      GatewayState& g = git->second;
      g.last_seen_ms = f.host_rx_ms;
      g.last_packet_from_gw_ms = f.host_rx_ms;
      sat_add(g.ecg_rx_total, 1);
      sat_add(g.ecg_forwarded_total, 1);
      bool gap_due = false;
      if (prev) {
        if (sequence_gap != 0) sat_add(g.ecg_sequence_gap_total, sequence_gap);
        if (sample_gap != 0) sat_add(g.ecg_sample_gap_total, sample_gap);
        if (reordered) sat_add(g.ecg_late_or_reordered_total, 1);
        gap_due = reordered || sequence_gap != 0 || sample_gap != 0;
      }
      const store::GatewayStateRow gw_copy = gateway_row(g);
      if (!reordered)
        streams_.entries[key] = StreamEntry{f.frame_seq, f.first_sample_index, f.sample_count};

      const std::int64_t session_id = s.session.id;
      if (gap_due) {
        store::LiveEcgGapRow gap;
        gap.session_id = session_id;
        gap.ts_ms = f.host_rx_ms;
        gap.gw_id = f.gw_id;
        gap.device_id = f.device_id;
        gap.stream_id = f.stream_id;
        gap.prev_frame_seq = prev->frame_seq;
        gap.next_frame_seq = f.frame_seq;
        gap.prev_first_sample_index = prev->first_sample_index;
        gap.next_first_sample_index = f.first_sample_index;
        gap.gap_frames = sequence_gap;
        gap.gap_samples = sample_gap;
        gap.reordered = reordered;
        if (auto r = store::insert_live_ecg_gap(conn_, gap); !r)
          log_failed("insert_live_ecg_gap", r.error());
      }
      store::LiveEcgFrameRow row;
      row.host_rx_ms = f.host_rx_ms;
      row.gw_id = f.gw_id;
      row.device_id = f.device_id;
      row.stream_id = f.stream_id;
      row.sample_rate_hz = f.sample_rate_hz;
      row.frame_seq = f.frame_seq;
      row.first_sample_index = f.first_sample_index;
      row.sample_count = f.sample_count;
      row.gateway_rx_ms = f.gateway_rx_ms;
      row.samples = f.samples;
      if (auto r = store::insert_live_ecg_frame(conn_, session_id, row,
                                                static_cast<std::int64_t>(m.raw_len), f.host_rx_ms);
          !r)
        log_failed("insert_live_ecg_frame", r.error());

      auto tit = gateway_upsert_times_.find(f.gw_id);
      const bool throttled = tit != gateway_upsert_times_.end() &&
                             f.host_rx_ms - tit->second >= 0 && f.host_rx_ms - tit->second < 250;
      if (!throttled) {
        gateway_upsert_times_[f.gw_id] = f.host_rx_ms;
        if (auto r = store::upsert_gateway_state(conn_, session_id, gw_copy); !r)
          log_failed("upsert_gateway_state", r.error());
        gateway_written = true;
      }

      ev.ts_ms = f.host_rx_ms;
      ev.gw_id = f.gw_id;
      ev.rssi = f.rssi;
      ev.gateway_rx_ms = f.gateway_rx_ms;
      ev.device_id = f.device_id;
      ev.stream_id = f.stream_id;
      ev.flags = f.flags;
      ev.sample_rate_hz = f.sample_rate_hz;
      ev.frame_seq = f.frame_seq;
      ev.tick_ms = f.tick_ms;
      ev.first_sample_index = f.first_sample_index;
      ev.sample_count = f.sample_count;
      ev.samples = f.samples;
      ev.alt_samples = f.alt_samples;
      ev.sequence_gap = sequence_gap;
      ev.sample_gap = sample_gap;
      ev.reordered = reordered;
    }
    std::string text = serialize_live_ecg_frame(ev);
    Outcome out;
    out.change_reason = text;
    out.events.emplace_back("live_ecg/frame", std::move(text));
    if (gateway_written) out.events.emplace_back("gateways/updated", std::string(kNull));
    return out;
  }

  Outcome handle(msg::LiveEcgParseError& m) {
    {
      auto guard = a_.runtime->write();
      RuntimeState& s = *guard;
      push_timeline_entry(
          s, "warn", "live_ecg_parse",
          "invalid live ecg frame from " + m.source + " len=" + std::to_string(m.raw_len));
      if (auto it = s.gateways.find(0); it != s.gateways.end())
        sat_add(it->second.ecg_bad_len_total, 1);
    }
    Outcome out;
    out.change_reason = "live_ecg_parse_error";
    return out;
  }

  ProcessorArgs& a_;
  store::Connection conn_;
  LiveEcgStreams streams_;
  std::map<std::uint8_t, std::int64_t> gateway_upsert_times_;
};

}  // namespace

std::expected<void, ops_store::StoreError> run_processor(ProcessorArgs args) {
  auto conn = store::open_store(args.store_path);
  if (!conn) return std::unexpected(conn.error());
  Loop loop(args, std::move(*conn));
  while (auto m = args.receiver.recv()) {
    if (args.stats) {
      const std::size_t depth = args.receiver.size() + 1;
      std::size_t peak = args.stats->peak_queue_depth.load(std::memory_order_relaxed);
      while (depth > peak && !args.stats->peak_queue_depth.compare_exchange_weak(peak, depth)) {
      }
    }
    loop.apply(*m);
    if (args.stats) args.stats->processed.fetch_add(1, std::memory_order_relaxed);
  }
  return {};
}

}  // namespace tzor::ops_runtime
