/*
 * Builds complete device and gateway datagrams as byte vectors, mostly from plain structs whose
 * defaults already describe a plausible message. Each encoder allocates a zero-filled frame at its
 * final length, writes fields at fixed offsets and returns the frame by value, so bytes that no
 * statement writes stay zero on the wire. Multi-byte integers go low byte first, through the
 * helpers in `detail`. The two core summaries and envelope_v3 carry no letters at the front; the
 * other frames begin with a two-letter magic. Nothing is shared between calls, so order matters
 * only for live_ecg_envelope, which wraps a payload that has already been encoded.
 */
#pragma once
// Byte-exact encoders of the device and gateway frames, written from the wire layouts so that
// the fake gateway and the tests speak the protocol without borrowing the decoders' code.
// Header-only: the runtime's tests include it too.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tzor::fake_gateway {

using Frame = std::vector<std::uint8_t>;

namespace detail {
// Grows the frame when the offset lies past its end, filling any gap with zeros. The encoders size
// their frames beforehand, so a mistyped offset would show up as a longer datagram and not as an
// out-of-range write.
inline void put_u8(Frame& f, std::size_t at, std::uint8_t v) {
  if (f.size() < at + 1) f.resize(at + 1);
  f[at] = v;
}
// Low byte first whatever the host's byte order: 857 is 0x0359 and is written as 0x59, 0x03.
inline void put_u16(Frame& f, std::size_t at, std::uint16_t v) {
  put_u8(f, at, static_cast<std::uint8_t>(v));
  put_u8(f, at + 1, static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, which together with put_u16 gives four little-endian bytes.
inline void put_u32(Frame& f, std::size_t at, std::uint32_t v) {
  put_u16(f, at, static_cast<std::uint16_t>(v));
  put_u16(f, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Needs two characters in m and a len of at least 2, because both are indexed directly.
inline Frame magic(std::string_view m, std::size_t len) {
  Frame f(len, 0);
  f[0] = static_cast<std::uint8_t>(m[0]);
  f[1] = static_cast<std::uint8_t>(m[1]);
  return f;
}
}  // namespace detail

// The fields of a summary; what a layout cannot carry is left out.
struct Summary {
  std::uint16_t device_id = 1;
  std::uint16_t seq = 1;
  std::uint8_t hr_bpm = 70;
  std::uint16_t rr_ms = 857;
  std::uint8_t score = 80;    // also hr_confidence in v3/v4 and the short/v3 envelopes
  std::uint8_t quality = 90;  // also contact_quality there
  std::uint8_t motion = 0;
  std::uint8_t motion_cadence = 0;
  std::uint8_t anomaly_pct = 0;
  // These are the bits kFlagAcquiring, kFlagSdOk and kFlagHrValid of device_model.hpp: 0x01 + 0x04
  // + 0x08.
  std::uint8_t flags = 0x0d;  // acquiring, sd ok, hr valid
  std::uint8_t battery = 80;
  std::uint32_t tag = 0;
  std::uint32_t marker_ack_id = 0;
  std::uint8_t marker_ack_status = 0;
  // Carried by the version 4 payload and the 36-byte envelope only.
  std::uint32_t finalize_seq = 0;
};

// Core summary payload version 4 (27 bytes), sent by a device without a gateway.
inline Frame core_summary_v4(const Summary& s) {
  using namespace detail;
  // Fields are packed without alignment, so rr_ms starts at the odd offset 5. The last one,
  // finalize_seq, fills bytes 23 to 26 and closes the 27 bytes.
  Frame f(27, 0);
  put_u16(f, 0, s.device_id);
  put_u16(f, 2, s.seq);
  put_u8(f, 4, s.hr_bpm);
  put_u16(f, 5, s.rr_ms);
  put_u8(f, 7, s.score);
  put_u8(f, 8, s.quality);
  put_u8(f, 9, s.motion);
  put_u8(f, 10, s.motion_cadence);
  put_u8(f, 11, s.anomaly_pct);
  put_u8(f, 12, s.flags);
  put_u8(f, 13, s.battery);
  put_u32(f, 14, s.tag);
  put_u32(f, 18, s.marker_ack_id);
  put_u8(f, 22, s.marker_ack_status);
  put_u32(f, 23, s.finalize_seq);
  return f;
}

// Core summary payload version 1 (13 bytes): no heart rate, no marker acknowledgement.
inline Frame core_summary_v1(const Summary& s) {
  using namespace detail;
  Frame f(13, 0);
  put_u16(f, 0, s.device_id);
  put_u16(f, 2, s.seq);
  // With no heart rate or RR interval in this layout, score follows seq directly, three bytes
  // earlier than in version 4.
  put_u8(f, 4, s.score);
  put_u8(f, 5, s.quality);
  put_u8(f, 6, s.motion);
  put_u8(f, 7, s.flags);
  put_u8(f, 8, s.battery);
  put_u32(f, 9, s.tag);
  return f;
}

// Gateway envelope version 3: 36 bytes (finalize counter and gateway battery) or 31 bytes.
inline Frame envelope_v3(const Summary& s, std::uint8_t gw_id, std::int8_t rssi,
                         std::uint32_t rx_ms, std::optional<std::uint8_t> gw_battery) {
  using namespace detail;
  // The length itself tells the two forms apart, as both carry version 3 in byte 0. A battery of 0
  // is still a present value and gives 36 bytes.
  Frame f(gw_battery ? 36 : 31, 0);
  put_u8(f, 0, 3);
  put_u8(f, 1, gw_id);
  // Keeps the two's complement bits of the signed level: -60 is sent as 0xC4. Byte 3 after it
  // stays zero.
  put_u8(f, 2, static_cast<std::uint8_t>(rssi));
  put_u32(f, 4, rx_ms);
  // From here the summary fields keep the order of core_summary_v4, each 8 bytes later: device_id
  // moves from 0 to 8, marker_ack_status from 22 to 30. A change to one layout should be checked
  // against the other.
  put_u16(f, 8, s.device_id);
  put_u16(f, 10, s.seq);
  put_u8(f, 12, s.hr_bpm);
  put_u16(f, 13, s.rr_ms);
  put_u8(f, 15, s.score);
  put_u8(f, 16, s.quality);
  put_u8(f, 17, s.motion);
  put_u8(f, 18, s.motion_cadence);
  put_u8(f, 19, s.anomaly_pct);
  put_u8(f, 20, s.flags);
  put_u8(f, 21, s.battery);
  put_u32(f, 22, s.tag);
  put_u32(f, 26, s.marker_ack_id);
  put_u8(f, 30, s.marker_ack_status);
  // The finalize counter travels only together with the gateway battery; without a battery,
  // s.finalize_seq is dropped.
  if (gw_battery) {
    put_u32(f, 31, s.finalize_seq);
    put_u8(f, 35, *gw_battery);
  }
  return f;
}

struct GatewayCounters {
  std::uint8_t gw_id = 1;
  std::uint32_t relay_rx_total = 0;
  std::uint32_t relay_tx_total = 0;
  std::uint32_t relay_forwarded_total = 0;
  std::uint32_t marker_tx_total = 0;
  std::uint8_t forward_path = 0;
  std::uint8_t battery_pct = 255;  // above 100: not reported
};

// "SG" status, 66 bytes (relay and marker counters).
inline Frame gateway_status(const GatewayCounters& c) {
  using namespace detail;
  // Bytes 4 to 7, 20 to 39 and 46 to 65 are not filled from GatewayCounters and remain zero.
  Frame f = magic("SG", 66);
  put_u8(f, 2, 1);
  put_u8(f, 3, c.gw_id);
  put_u32(f, 8, c.relay_rx_total);
  put_u32(f, 12, c.relay_tx_total);
  put_u32(f, 16, c.relay_forwarded_total);
  put_u8(f, 40, c.forward_path);
  put_u8(f, 41, c.battery_pct);
  put_u32(f, 42, c.marker_tx_total);
  return f;
}

struct ProtocolStatus {
  std::uint16_t device_id = 1;
  std::uint16_t seq = 1;
  std::uint16_t capability_flags = 0x0003;
  std::uint8_t summary_payload_version = 4;
  std::uint16_t status_flags = 0;
  std::uint16_t current_period_ms = 1000;
  std::uint16_t idle_period_ms = 1000;
  std::uint16_t active_period_ms = 1000;
  std::uint32_t uptime_ms = 0;
  // This field and the ones below it reach the wire only in version 3.
  bool ntp_synced = true;
  std::uint32_t last_sync_ms = 0;
  std::int32_t skew_ms = 0;
  std::uint8_t trust_code = 4;
  std::uint8_t source_code = 1;
};

// "SP" version 3 (34 bytes), or version 1 (23 bytes, no time synchronisation data).
inline Frame protocol_status(const ProtocolStatus& p, std::uint8_t version = 3) {
  using namespace detail;
  // Any version other than 1 is encoded as version 3, here and in the version byte, so length and
  // version always agree.
  Frame f = magic("SP", version == 1 ? 23 : 34);
  put_u8(f, 2, version == 1 ? 1 : 3);
  put_u8(f, 3, 1);
  put_u16(f, 4, p.device_id);
  put_u16(f, 6, p.seq);
  put_u16(f, 8, p.capability_flags);
  put_u8(f, 10, p.summary_payload_version);
  put_u16(f, 11, p.status_flags);
  put_u16(f, 13, p.current_period_ms);
  put_u16(f, 15, p.idle_period_ms);
  put_u16(f, 17, p.active_period_ms);
  put_u32(f, 19, p.uptime_ms);
  if (version != 1) {
    put_u8(f, 23, p.ntp_synced ? 1 : 0);
    put_u32(f, 24, p.last_sync_ms);
    // The cast keeps the sign bits: a skew of -5 becomes FB FF FF FF.
    put_u32(f, 28, static_cast<std::uint32_t>(p.skew_ms));
    put_u8(f, 32, p.trust_code);
    put_u8(f, 33, p.source_code);
  }
  return f;
}

inline Frame capability(std::uint16_t device_id, std::uint16_t flags, std::uint16_t idle_ms,
                        std::uint16_t active_ms, std::uint16_t ecg_rate_hz, std::uint8_t ecg_aux,
                        std::uint8_t summary_version) {
  using namespace detail;
  // Bytes 3, 6, 7 and 17 are left zero.
  Frame f = magic("PC", 19);
  put_u8(f, 2, 1);
  put_u16(f, 4, device_id);
  put_u16(f, 8, flags);
  put_u16(f, 10, idle_ms);
  put_u16(f, 12, active_ms);
  put_u16(f, 14, ecg_rate_hz);
  put_u8(f, 16, ecg_aux);
  put_u8(f, 18, summary_version);
  return f;
}

// "MN": at most 16 name bytes are carried.
inline Frame device_name(std::uint16_t device_id, std::uint16_t seq, std::string_view name) {
  using namespace detail;
  Frame f = magic("MN", 25);
  put_u8(f, 2, 1);
  put_u8(f, 3, 1);
  put_u16(f, 4, device_id);
  put_u16(f, 6, seq);
  // The cut is made by bytes, so a multi-byte UTF-8 character at the limit can be split. The frame
  // stays 25 bytes for shorter names, and the count in byte 8 tells where the name ends.
  const std::size_t n = name.size() < 16 ? name.size() : 16;
  put_u8(f, 8, static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) f[9 + i] = static_cast<std::uint8_t>(name[i]);
  return f;
}

inline Frame imu(std::uint16_t device_id, std::uint16_t seq, std::int16_t ax, std::int16_t ay,
                 std::int16_t az, std::int16_t gx, std::int16_t gy, std::int16_t gz) {
  using namespace detail;
  Frame f = magic("MI", 22);
  put_u8(f, 2, 1);
  put_u8(f, 3, 1);
  put_u16(f, 4, device_id);
  put_u16(f, 6, seq);
  const std::int16_t v[6] = {ax, ay, az, gx, gy, gz};
  // Six consecutive values from offset 10, so gz lands at 20 and ends the 22 bytes; bytes 8 and 9
  // stay zero.
  for (int i = 0; i < 6; ++i) put_u16(f, 10 + 2 * i, static_cast<std::uint16_t>(v[i]));
  return f;
}

struct Beat {
  std::uint16_t device_id = 1;
  std::uint16_t seq = 1;
  std::uint16_t beat_sequence = 1;
  std::uint8_t flags = 0;
  std::uint8_t ecg_source = 1;
  std::uint8_t confidence = 90;
  // Matches the default rr_ms of Summary; 857 ms between beats is about 70 per minute.
  std::uint16_t rr_ms = 857;
  std::uint32_t beat_tick_ms = 0;
};

inline Frame beat_event(const Beat& b) {
  using namespace detail;
  Frame f = magic("EB", 19);
  put_u8(f, 2, 1);
  put_u16(f, 4, b.device_id);
  put_u16(f, 6, b.seq);
  put_u16(f, 8, b.beat_sequence);
  put_u8(f, 10, b.flags);
  put_u8(f, 11, b.ecg_source);
  put_u8(f, 12, b.confidence);
  put_u16(f, 13, b.rr_ms);
  put_u32(f, 15, b.beat_tick_ms);
  return f;
}

struct Resp {
  std::uint16_t device_id = 1;
  std::uint16_t seq = 1;
  std::uint8_t flags = 1;
  std::uint8_t source = 1;
  std::uint8_t rate_bpm = 14;
  std::uint8_t confidence = 80;
  std::uint8_t signal_quality = 70;
  std::uint8_t invalidation_reason = 0;
  std::uint8_t phase_deg = 0;
  std::uint16_t age_ms = 0;
  std::uint16_t interval_ms = 4000;
};

inline Frame resp_summary(const Resp& r) {
  using namespace detail;
  Frame f = magic("PR", 19);
  put_u8(f, 2, 1);
  put_u16(f, 4, r.device_id);
  put_u16(f, 6, r.seq);
  put_u8(f, 8, r.flags);
  put_u8(f, 9, r.source);
  put_u8(f, 10, r.rate_bpm);
  put_u8(f, 11, r.confidence);
  put_u8(f, 12, r.signal_quality);
  put_u8(f, 13, r.invalidation_reason);
  put_u8(f, 14, r.phase_deg);
  put_u16(f, 15, r.age_ms);
  put_u16(f, 17, r.interval_ms);
  return f;
}

inline Frame resp_z_feature(std::uint16_t device_id, std::int16_t z, std::uint16_t envelope,
                            std::uint8_t quality) {
  using namespace detail;
  Frame f = magic("IR", 13);
  put_u8(f, 2, 1);
  put_u16(f, 4, device_id);
  // The signed value keeps its bits, so -2 is sent as FE FF.
  put_u16(f, 8, static_cast<std::uint16_t>(z));
  put_u16(f, 10, envelope);
  put_u8(f, 12, quality);
  return f;
}

// The three "GC" frames are told apart by byte 3: 1 here, 2 in command_ack, 3 in command_result.
// The rest of this request is zeros, so it names no command.
inline Frame command_request() {
  Frame f = detail::magic("GC", 143);
  f[2] = 1;
  f[3] = 1;
  return f;
}

inline Frame command_ack(std::uint32_t request_id, std::uint16_t device_id, std::uint8_t status) {
  using namespace detail;
  Frame f = magic("GC", 11);
  put_u8(f, 2, 1);
  put_u8(f, 3, 2);
  put_u32(f, 4, request_id);
  put_u16(f, 8, device_id);
  put_u8(f, 10, status);
  return f;
}

inline Frame command_result(std::uint32_t request_id, std::uint16_t device_id,
                            std::uint8_t exec_status, std::string_view text) {
  using namespace detail;
  Frame f = magic("GC", 92);
  put_u8(f, 2, 1);
  put_u8(f, 3, 3);
  put_u32(f, 4, request_id);
  put_u16(f, 8, device_id);
  put_u8(f, 10, exec_status);
  // Text beyond 80 bytes is dropped, which keeps the writes from offset 12 inside the 92 bytes.
  // Shorter text leaves zeros behind it, and byte 11 gives the real length.
  const std::size_t n = text.size() < 80 ? text.size() : 80;
  put_u8(f, 11, static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) f[12 + i] = static_cast<std::uint8_t>(text[i]);
  return f;
}

struct EcgBlock {
  std::uint16_t device_id = 1;
  std::uint8_t stream_id = 0;
  std::uint8_t flags = 0;
  std::uint16_t sample_rate_hz = 500;
  std::uint32_t frame_seq = 0;
  std::uint32_t first_sample_index = 0;
  // Both encoders write the count into one byte, so it matches the samples only up to 255; 256
  // would be written as 0.
  std::vector<std::int16_t> samples;  // one lead
};

// Bare "CE" payload, version 1: raw 16-bit samples.
inline Frame live_ecg_raw(const EcgBlock& b) {
  using namespace detail;
  // A 20-byte header, then two bytes per sample: 10 samples make 40 bytes. An empty block gives
  // the header alone.
  Frame f = magic("CE", 20 + 2 * b.samples.size());
  put_u8(f, 2, 1);
  put_u8(f, 3, 1);
  put_u16(f, 4, b.device_id);
  put_u8(f, 6, b.stream_id);
  put_u8(f, 7, b.flags);
  put_u16(f, 8, b.sample_rate_hz);
  put_u32(f, 10, b.frame_seq);
  put_u32(f, 14, b.first_sample_index);
  put_u8(f, 18, static_cast<std::uint8_t>(b.samples.size()));
  put_u8(f, 19, 1);
  for (std::size_t i = 0; i < b.samples.size(); ++i)
    put_u16(f, 20 + 2 * i, static_cast<std::uint16_t>(b.samples[i]));
  return f;
}

// Bare "CE" payload, version 2, one lead: the first sample, then steps of 128 x a signed byte.
// Samples are expected to move in such steps (the fake gateway generates them that way).
inline Frame live_ecg_delta(const EcgBlock& b) {
  using namespace detail;
  const std::size_t n = b.samples.size();
  // The first sample takes two bytes and each later one a single byte, n + 1 in total: 10 samples
  // make 31 bytes. With n = 0 one zero byte still follows the header.
  Frame f = magic("CE", 20 + 1 + n);
  put_u8(f, 2, 2);
  put_u8(f, 3, 1);
  put_u16(f, 4, b.device_id);
  // Written as 0 whatever b.stream_id holds, unlike in live_ecg_raw.
  put_u8(f, 6, 0);
  put_u8(f, 7, b.flags);
  put_u16(f, 8, b.sample_rate_hz);
  put_u32(f, 10, b.frame_seq);
  put_u32(f, 14, b.first_sample_index);
  put_u8(f, 18, static_cast<std::uint8_t>(n));
  put_u8(f, 19, 2);
  if (n > 0) put_u16(f, 20, static_cast<std::uint16_t>(b.samples[0]));
  for (std::size_t i = 1; i < n; ++i) {
    // Samples 0, 256, 128 give steps 2 and -1. The division drops any remainder, and the
    // difference is taken from the real previous sample, not the rebuilt one, so remainders would
    // add up for a decoder. A step must also lie within -128 to 127 to fit its byte.
    const int step = (b.samples[i] - b.samples[i - 1]) / 128;
    // Steps start at offset 22, right after the two bytes of the first sample.
    put_u8(f, 21 + i, static_cast<std::uint8_t>(static_cast<std::int8_t>(step)));
  }
  return f;
}

// The gateway's "EG" envelope around a core payload.
inline Frame live_ecg_envelope(const Frame& core, std::uint8_t gw_id, std::int8_t rssi,
                               std::uint32_t gateway_rx_ms) {
  using namespace detail;
  Frame f = magic("EG", 12 + core.size());
  put_u8(f, 2, 1);
  put_u8(f, 3, gw_id);
  put_u8(f, 4, static_cast<std::uint8_t>(rssi));
  put_u32(f, 6, gateway_rx_ms);
  // The length of the wrapped payload alone, without the 12 header bytes; 16 bits hold it up to
  // 65535.
  put_u16(f, 10, static_cast<std::uint16_t>(core.size()));
  for (std::size_t i = 0; i < core.size(); ++i) f[12 + i] = core[i];
  return f;
}

}  // namespace tzor::fake_gateway
