#include "tzor/ops_protocol/frames.hpp"

#include <algorithm>
#include <cstring>

#include "bytes.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_protocol {

using detail::i16;
using detail::i32;
using detail::i8;
using detail::magic;
using detail::u16;
using detail::u32;
using detail::u8;

namespace {

FrameError error(std::string message) {
  return FrameError{std::move(message)};
}

std::string num(std::uint64_t v) {
  return std::to_string(v);
}

std::string len_text(Bytes b) {
  return num(b.size());
}

// Bytes before the first zero.
std::string_view raw_until_zero(Bytes b) {
  auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(b.data()),
                          static_cast<std::size_t>(end - b.begin()));
}

bool is_ascii(std::string_view raw) {
  return std::all_of(raw.begin(), raw.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes before the first zero, decoded leniently into out. Names and results are ASCII almost
// always, already valid text; only text with high bytes needs the decoder.
void text_until_zero(Bytes b, std::string& out) {
  const std::string_view raw = raw_until_zero(b);
  if (is_ascii(raw))
    out.assign(raw);
  else
    out = base::lossy_utf8(raw);
}

// The record is filled inside the result that is returned, so accepting moves nothing.
template <class T, class Fill>
FrameResult<T> accept(std::string_view source, Fill&& fill) {
  // Every record starts with its source text.
  FrameResult<T> out(std::in_place, std::string(source));
  fill(*out);
  return out;
}

std::optional<std::uint8_t> battery_pct(std::uint8_t v) {
  if (v <= 100) return v;
  return std::nullopt;
}

}  // namespace

bool is_magic_kind(FrameKind kind) noexcept {
  return static_cast<std::uint8_t>(kind) <=
         static_cast<std::uint8_t>(FrameKind::GatewayCommandResult);
}

FrameKind classify_frame(Bytes b) noexcept {
  const std::size_t n = b.size();
  if (n < 4) return FrameKind::Unknown;
  const auto fits = [](bool ok, FrameKind kind) { return ok ? kind : FrameKind::Unknown; };
  if (magic(b, 'P', 'C')) return fits(n == 19, FrameKind::Capability);
  if (magic(b, 'S', 'P')) {
    const std::uint8_t v = b[2];
    return fits((v == 1 && n == 23) || (v == 2 && n == 32) || (v == 3 && n == 34),
                FrameKind::ProtocolStatus);
  }
  if (magic(b, 'M', 'N')) return fits(n == 25, FrameKind::DeviceName);
  if (magic(b, 'M', 'I')) return fits(n == 22, FrameKind::Imu);
  if (magic(b, 'C', 'E')) return fits(n >= 20, FrameKind::LiveEcg);
  if (magic(b, 'E', 'B')) return fits(n == 19, FrameKind::BeatEvent);
  if (magic(b, 'P', 'R')) return fits(n == 19, FrameKind::RespSummary);
  if (magic(b, 'I', 'R')) return fits(n == 13, FrameKind::RespZFeature);
  if (magic(b, 'G', 'C')) {
    if (n == 143) return FrameKind::GatewayCommandRequest;
    if (n == 11) return FrameKind::GatewayCommandAck;
    if (n == 92) return FrameKind::GatewayCommandResult;
    return FrameKind::Unknown;
  }
  switch (n) {
    case 27:
      return FrameKind::CoreSummaryV4;
    case 23:
      return FrameKind::CoreSummaryV3;
    case 14:
      return FrameKind::CoreSummaryV2;
    case 13:
      return FrameKind::CoreSummaryV1;
    default:
      return FrameKind::Unknown;
  }
}

namespace {

std::uint8_t payload_version(std::size_t n) {
  return n == 13 ? 1 : n == 14 ? 2 : n == 23 ? 3 : 4;
}

std::size_t payload_flags_at(std::uint8_t version) {
  return version == 1 ? 7 : version == 2 ? 8 : 12;
}

// Why a core summary payload of version 1 (13 bytes), 2 (14), 3 (23) or 4 (27) is refused; the
// text is built only when the refusal is returned, not when the envelope is tried next.
enum class PayloadFault { None, Envelope, Flags, Battery };

PayloadFault payload_fault(Bytes b) {
  const std::uint8_t version = payload_version(b.size());
  if (version >= 3 && (b[0] >= 1 && b[0] <= 3) && b[1] != 0 && b[2] >= 0x80 && b[3] == 0)
    return PayloadFault::Envelope;
  const std::size_t flags_at = payload_flags_at(version);
  if (b[flags_at] & 0x80) return PayloadFault::Flags;
  const std::uint8_t battery = b[flags_at + 1];
  if (battery > 100 && battery != 255) return PayloadFault::Battery;
  return PayloadFault::None;
}

FrameError payload_error(PayloadFault fault, Bytes b) {
  const std::uint8_t version = payload_version(b.size());
  const char* vtext = version == 1 ? "v1" : version == 2 ? "v2" : "v3/v4";
  const std::size_t flags_at = payload_flags_at(version);
  if (fault == PayloadFault::Envelope)
    return error("looks like gateway envelope, not core summary payload");
  if (fault == PayloadFault::Flags)
    return error(std::string("invalid core summary ") + vtext + " flags: " + num(b[flags_at]));
  return error(std::string("invalid core summary ") + vtext + " battery: " + num(b[flags_at + 1]));
}

// A payload that payload_fault accepts.
FrameResult<DevicePacket> build_payload(std::int64_t ts_ms, std::string_view source, Bytes b) {
  const std::uint8_t version = payload_version(b.size());
  const std::size_t flags_at = payload_flags_at(version);
  const std::uint8_t flags = b[flags_at];
  const std::uint8_t battery = b[flags_at + 1];
  return accept<DevicePacket>(source, [&](DevicePacket& p) {
    p.ts_ms = ts_ms;
    p.device_id = u16(b, 0);
    p.seq = u16(b, 2);
    p.protocol_version = version;
    p.flags = flags;
    p.battery = battery;
    p.tag = u32(b, flags_at + 2);
    switch (version) {
      case 1:
        p.score = b[4];
        p.quality = b[5];
        p.motion = b[6];
        break;
      case 2:
        p.hr_bpm = b[4];
        p.score = b[5];
        p.quality = b[6];
        p.motion = b[7];
        break;
      default:
        p.hr_bpm = b[4];
        p.rr_ms = u16(b, 5);
        p.score = b[7];
        p.hr_confidence = b[7];
        p.quality = b[8];
        p.contact_quality = b[8];
        p.motion = b[9];
        p.motion_cadence = b[10];
        p.anomaly_pct = b[11];
        p.marker_ack_id = u32(b, 18);
        p.marker_ack_status = b[22];
        if (version == 4) p.finalize_seq = u32(b, 23);
        break;
    }
    p.motion_activity = p.motion;
  });
}

enum class Envelope { V1, V2, Short, V3 };

FrameResult<DevicePacket> parse_envelope(std::int64_t ts_ms, std::string_view source, Bytes b) {
  const std::size_t n = b.size();
  const std::uint8_t version = b[0];
  Envelope layout;
  if (version == 3 && (n == 31 || n == 32 || n == 35 || n == 36))
    layout = Envelope::V3;
  else if (version == 2 && (n == 22 || n == 23))
    layout = Envelope::V2;
  else if (version == 1 && (n == 21 || n == 22))
    layout = Envelope::V1;
  else if (n == 26 || n == 27)
    layout = Envelope::Short;
  else
    return std::unexpected(
        error("unsupported gateway envelope version=" + num(version) + " len=" + num(n)));

  return accept<DevicePacket>(source, [&](DevicePacket& p) {
    p.ts_ms = ts_ms;
    p.protocol_version = version;
    p.gw_id = b[1];
    p.rssi = i8(b, 2);
    p.rx_ms = u32(b, 4);
    p.device_id = u16(b, 8);
    p.seq = u16(b, 10);
    switch (layout) {
      case Envelope::V1:
        p.score = b[12];
        p.quality = b[13];
        p.motion = b[14];
        p.flags = b[15];
        p.battery = b[16];
        p.tag = u32(b, 17);
        if (n == 22) p.gw_battery = battery_pct(b[21]);
        break;
      case Envelope::V2:
        p.hr_bpm = b[12];
        p.score = b[13];
        p.quality = b[14];
        p.motion = b[15];
        p.flags = b[16];
        p.battery = b[17];
        p.tag = u32(b, 18);
        if (n == 23) p.gw_battery = battery_pct(b[22]);
        break;
      case Envelope::Short:
      case Envelope::V3:
        p.hr_bpm = b[12];
        p.rr_ms = u16(b, 13);
        p.score = b[15];
        p.hr_confidence = b[15];
        p.quality = b[16];
        p.contact_quality = b[16];
        p.motion = b[17];
        p.motion_cadence = b[18];
        p.anomaly_pct = b[19];
        p.flags = b[20];
        p.battery = b[21];
        p.tag = u32(b, 22);
        if (layout == Envelope::Short) {
          if (n == 27) p.gw_battery = battery_pct(b[26]);
        } else {
          p.marker_ack_id = u32(b, 26);
          p.marker_ack_status = b[30];
          if (n >= 35) p.finalize_seq = u32(b, 31);
          if (n == 32) p.gw_battery = battery_pct(b[31]);
          if (n == 36) p.gw_battery = battery_pct(b[35]);
        }
        break;
    }
    p.motion_activity = p.motion;
  });
}

}  // namespace

FrameResult<DevicePacket> parse_core_summary(std::int64_t ts_ms, std::string_view source, Bytes b) {
  if (is_magic_kind(classify_frame(b)))
    return std::unexpected(error("core side frame is not a summary packet"));
  const std::size_t n = b.size();
  switch (n) {
    case 13:
    case 14:
      if (const PayloadFault fault = payload_fault(b); fault != PayloadFault::None)
        return std::unexpected(payload_error(fault, b));
      return build_payload(ts_ms, source, b);
    case 23:
    case 27:
      if (payload_fault(b) == PayloadFault::None) return build_payload(ts_ms, source, b);
      return parse_envelope(ts_ms, source, b);
    case 21:
    case 22:
    case 26:
    case 31:
    case 32:
    case 35:
    case 36:
      return parse_envelope(ts_ms, source, b);
    default:
      return std::unexpected(error("invalid packet length: " + num(n)));
  }
}

FrameResult<GatewayStatusFrame> parse_status_frame(std::int64_t ts_ms, std::string_view source,
                                                   Bytes b) {
  const std::size_t n = b.size();
  if (n != 42 && n != 66 && n != 86 && n != 106)
    return std::unexpected(error("invalid status length: " + num(n)));
  if (!magic(b, 'S', 'G') || b[2] != 1)
    return std::unexpected(error("invalid status magic/version"));
  return accept<GatewayStatusFrame>(source, [&](GatewayStatusFrame& f) {
    f.ts_ms = ts_ms;
    f.gw_id = b[3];
    f.relay_rx_total = u32(b, 8);
    f.relay_tx_total = u32(b, 12);
    f.relay_forwarded_total = u32(b, 16);
    f.relay_drop_dup_total = u32(b, 20);
    f.relay_drop_auth_total = u32(b, 24);
    f.relay_drop_ttl_total = u32(b, 28);
    f.relay_buffer_depth = u32(b, 32);
    f.relay_buffer_drop_total = u32(b, 36);
    f.relay_last_forward_path = b[40];
    f.gateway_battery_pct = battery_pct(b[41]);
    if (n >= 66) {
      f.marker_tx_total = u32(b, 42);
      f.marker_retry_total = u32(b, 46);
      f.marker_pending_total = u32(b, 50);
      f.marker_ack_ok_total = u32(b, 54);
      f.marker_ack_fail_total = u32(b, 58);
      f.marker_timeout_total = u32(b, 62);
    }
    if (n >= 86) {
      f.queue_depth = u32(b, 66);
      f.queue_high_water = u32(b, 70);
      f.udp_blocked_total = u32(b, 74);
      f.udp_err_total = u32(b, 78);
      f.wifi_reconnect_total = u32(b, 82);
    }
  });
}

FrameResult<ProtocolStatusFrame> parse_protocol_status_frame(std::int64_t ts_ms,
                                                             std::string_view source, Bytes b) {
  const std::size_t n = b.size();
  if (n != 23 && n != 32 && n != 34)
    return std::unexpected(error("invalid protocol-status frame length: " + num(n)));
  if (!magic(b, 'S', 'P')) return std::unexpected(error("invalid protocol-status magic"));
  const std::uint8_t version = b[2];
  const std::size_t expected = version == 1 ? 23 : version == 2 ? 32 : version == 3 ? 34 : 0;
  if (expected == 0)
    return std::unexpected(error("unsupported protocol-status version " + num(version)));
  if (expected != n)
    return std::unexpected(error("protocol-status version " + num(version) +
                                 " does not match frame length " + num(n)));
  if (b[3] != 1)
    return std::unexpected(error("unsupported protocol-status frame_type " + num(b[3])));
  return accept<ProtocolStatusFrame>(source, [&](ProtocolStatusFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.seq = u16(b, 6);
    f.capability_flags = u16(b, 8);
    f.summary_payload_version = b[10];
    f.status_flags = u16(b, 11);
    f.current_summary_period_ms = u16(b, 13);
    f.idle_summary_period_ms = u16(b, 15);
    f.active_summary_period_ms = u16(b, 17);
    f.uptime_ms = u32(b, 19);
    if (version >= 2) {
      f.gateway_ntp_synced = b[23] != 0;
      f.gateway_last_sync_ms = u32(b, 24);
      f.gateway_skew_ms = i32(b, 28);
    }
    if (version == 3) {
      f.time_trust_state_code = b[32];
      f.time_last_source_code = b[33];
    }
  });
}

namespace {

// Length, magic, version 1 and (where the frame has one) frame type 1, in that order.
std::optional<FrameError> check_small(Bytes b, std::size_t length, char c0, char c1,
                                      std::string_view name, bool check_type) {
  if (b.size() != length)
    return error("invalid " + std::string(name) + " frame length: " + len_text(b));
  if (!magic(b, c0, c1)) return error("invalid " + std::string(name) + " magic");
  if (b[2] != 1) return error("unsupported " + std::string(name) + " version " + num(b[2]));
  if (check_type && b[3] != 1)
    return error("unsupported " + std::string(name) + " frame_type " + num(b[3]));
  return std::nullopt;
}

}  // namespace

FrameResult<CapabilityFrame> parse_capability_frame(std::int64_t ts_ms, std::string_view source,
                                                    Bytes b) {
  if (auto e = check_small(b, 19, 'P', 'C', "capability", false)) return std::unexpected(*e);
  return accept<CapabilityFrame>(source, [&](CapabilityFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.capability_flags = u16(b, 8);
    f.idle_summary_period_ms = u16(b, 10);
    f.active_summary_period_ms = u16(b, 12);
    f.ecg_rate_hz = u16(b, 14);
    f.ecg_aux = b[16];
    f.summary_payload_version = b[18];
  });
}

FrameResult<DeviceNameFrame> parse_device_name_frame(std::int64_t ts_ms, std::string_view source,
                                                     Bytes b) {
  if (auto e = check_small(b, 25, 'M', 'N', "device-name", true)) return std::unexpected(*e);
  const std::size_t n = std::min<std::size_t>(b[8], 16);
  const std::string_view raw = raw_until_zero(b.subspan(9, n));
  std::string decoded;
  if (!is_ascii(raw)) decoded = base::lossy_utf8(raw);
  const std::string_view name = base::trim(is_ascii(raw) ? raw : std::string_view(decoded));
  if (name.empty()) return std::unexpected(error("empty device-name payload"));
  return accept<DeviceNameFrame>(source, [&](DeviceNameFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.seq = u16(b, 6);
    f.name = std::string(name);
  });
}

FrameResult<ImuFrame> parse_imu_frame(std::int64_t ts_ms, std::string_view source, Bytes b) {
  if (auto e = check_small(b, 22, 'M', 'I', "imu", true)) return std::unexpected(*e);
  return accept<ImuFrame>(source, [&](ImuFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.seq = u16(b, 6);
    f.age_ms = u16(b, 8);
    f.accel_x = i16(b, 10);
    f.accel_y = i16(b, 12);
    f.accel_z = i16(b, 14);
    f.gyro_x = i16(b, 16);
    f.gyro_y = i16(b, 18);
    f.gyro_z = i16(b, 20);
  });
}

FrameResult<BeatEventFrame> parse_beat_event(std::int64_t ts_ms, std::string_view source, Bytes b) {
  if (auto e = check_small(b, 19, 'E', 'B', "beat-event", false)) return std::unexpected(*e);
  return accept<BeatEventFrame>(source, [&](BeatEventFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.seq = u16(b, 6);
    f.beat_sequence = u16(b, 8);
    f.flags = b[10];
    f.ecg_source = b[11];
    f.confidence = b[12];
    f.rr_ms = u16(b, 13);
    f.beat_tick_ms = u32(b, 15);
  });
}

FrameResult<RespSummaryFrame> parse_resp_summary_frame(std::int64_t ts_ms, std::string_view source,
                                                       Bytes b) {
  if (auto e = check_small(b, 19, 'P', 'R', "resp-summary", false)) return std::unexpected(*e);
  return accept<RespSummaryFrame>(source, [&](RespSummaryFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.seq = u16(b, 6);
    f.resp_flags = b[8];
    f.resp_source = b[9];
    f.resp_rate_bpm = b[10];
    f.resp_confidence = b[11];
    f.resp_signal_quality = b[12];
    f.resp_invalidation_reason = b[13];
    f.resp_phase_deg = b[14];
    f.resp_age_ms = u16(b, 15);
    f.resp_interval_ms = u16(b, 17);
  });
}

FrameResult<RespZFeatureFrame> parse_resp_z_feature_frame(std::int64_t ts_ms,
                                                          std::string_view source, Bytes b) {
  if (auto e = check_small(b, 13, 'I', 'R', "resp-z feature", false)) return std::unexpected(*e);
  return accept<RespZFeatureFrame>(source, [&](RespZFeatureFrame& f) {
    f.ts_ms = ts_ms;
    f.device_id = u16(b, 4);
    f.resp_z_sample = i16(b, 8);
    f.resp_envelope = u16(b, 10);
    f.resp_z_signal_quality = b[12];
  });
}

namespace {

std::optional<FrameError> check_gc(Bytes b, std::size_t length, std::uint8_t frame_type,
                                   std::string_view name) {
  const auto nm = [&] { return std::string(name); };
  if (b.size() != length)
    return error("invalid gateway-command " + nm() + " frame length: " + len_text(b));
  if (!magic(b, 'G', 'C')) return error("invalid gateway-command " + nm() + " magic");
  if (b[2] != 1) return error("unsupported gateway-command " + nm() + " version " + num(b[2]));
  if (b[3] != frame_type)
    return error("unsupported gateway-command " + nm() + " frame_type " + num(b[3]));
  return std::nullopt;
}

}  // namespace

FrameResult<GatewayCommandAck> parse_gateway_command_ack(std::int64_t ts_ms,
                                                         std::string_view source, Bytes b) {
  if (auto e = check_gc(b, 11, 2, "ACK")) return std::unexpected(*e);
  return accept<GatewayCommandAck>(source, [&](GatewayCommandAck& f) {
    f.ts_ms = ts_ms;
    f.request_id = u32(b, 4);
    f.device_id = u16(b, 8);
    f.ack_status = b[10];
  });
}

FrameResult<GatewayCommandResult> parse_gateway_command_result(std::int64_t ts_ms,
                                                               std::string_view source, Bytes b) {
  if (auto e = check_gc(b, 92, 3, "result")) return std::unexpected(*e);
  return accept<GatewayCommandResult>(source, [&](GatewayCommandResult& f) {
    f.ts_ms = ts_ms;
    f.request_id = u32(b, 4);
    f.device_id = u16(b, 8);
    f.exec_status = b[10];
    text_until_zero(b.subspan(12, std::min<std::size_t>(b[11], 80)), f.result);
  });
}

std::string_view ack_status_name(std::uint8_t s) noexcept {
  switch (s) {
    case 1:
      return "accepted";
    case 2:
      return "duplicate";
    case 3:
      return "invalid_auth";
    case 4:
      return "invalid_target";
    case 5:
      return "queue_full";
    case 6:
      return "invalid_length";
    case 7:
      return "unsupported_version";
    default:
      return "unknown";
  }
}

std::string_view exec_status_name(std::uint8_t s) noexcept {
  switch (s) {
    case 1:
      return "ok";
    case 2:
      return "parse_error";
    case 3:
      return "rejected";
    case 4:
      return "truncated_result";
    default:
      return "unknown";
  }
}

}  // namespace tzor::ops_protocol
