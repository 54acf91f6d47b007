#include <string>

#include "bytes.hpp"
#include "tzor/ops_protocol/frames.hpp"

namespace tzor::ops_protocol {

using detail::i16;
using detail::i8;
using detail::magic;
using detail::u16;
using detail::u32;

namespace {

constexpr std::size_t kEnvelopeHeader = 12;
constexpr std::size_t kCoreHeader = 20;

std::unexpected<FrameError> refuse(std::string message) {
  return std::unexpected(FrameError{std::move(message)});
}

std::string short_payload(std::size_t len) {
  return "invalid live ecg core payload length " + std::to_string(len) + " < " +
         std::to_string(kCoreHeader);
}

// A first i16 sample followed by `count - 1` signed deltas, each worth 128 steps; 16-bit wrap.
void decode_delta(Bytes b, std::size_t count, std::vector<std::int16_t>& out) {
  out.resize(count);
  auto sample = static_cast<std::uint16_t>(u16(b, 0));
  out[0] = static_cast<std::int16_t>(sample);
  for (std::size_t i = 1; i < count; ++i) {
    const int d = i8(b, 1 + i);
    sample = static_cast<std::uint16_t>(sample + static_cast<std::uint16_t>(d * 128));
    out[i] = static_cast<std::int16_t>(sample);
  }
}

}  // namespace

FrameResult<LiveEcgFrame> parse_live_ecg_frame(std::int64_t host_rx_ms, std::string_view source,
                                               Bytes b) {
  if (b.size() < kEnvelopeHeader) return refuse(short_payload(b.size()));
  LiveEcgFrame f;
  Bytes core = b;
  if (magic(b, 'E', 'G')) {
    if (b[2] != 1) return refuse("unsupported live ecg gateway version " + std::to_string(b[2]));
    const std::size_t p = u16(b, 10);
    if (b.size() != kEnvelopeHeader + p)
      return refuse("invalid live ecg payload length: frame=" + std::to_string(b.size()) +
                    " expected=" + std::to_string(kEnvelopeHeader + p));
    f.gw_id = b[3];
    f.rssi = i8(b, 4);
    f.gateway_rx_ms = u32(b, 6);
    core = b.subspan(kEnvelopeHeader, p);
  }
  if (core.size() < kCoreHeader) return refuse(short_payload(core.size()));
  if (!magic(core, 'C', 'E')) return refuse("invalid live ecg core magic");
  const std::uint8_t version = core[2];
  if (version != 1 && version != 2)
    return refuse("unsupported live ecg core version " + std::to_string(version));
  if (core[3] != 1) return refuse("unsupported live ecg frame_type " + std::to_string(core[3]));
  const std::size_t n = core[18];
  if (n < 1 || n > 64) return refuse("invalid live ecg sample_count " + std::to_string(n));
  const std::uint16_t rate = u16(core, 8);
  if (rate == 0) return refuse("invalid live ecg sample_rate_hz 0");
  constexpr const char* kCombination = "unsupported live ecg stream/encoding/version combination";
  if (core[19] != version) return refuse(kCombination);

  f.stream_id = core[6];
  const std::size_t d = core.size() - kCoreHeader;
  const Bytes data = core.subspan(kCoreHeader);
  const auto mismatch = [&](const char* what, std::size_t expected) {
    return refuse(std::string(what) + " expected=" + std::to_string(expected) +
                  " actual=" + std::to_string(d));
  };
  if (version == 1 && f.stream_id == 0) {
    if (d != 2 * n) return mismatch("live ecg sample byte mismatch", 2 * n);
    f.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) f.samples[i] = i16(data, 2 * i);
    f.sample_count = static_cast<std::uint8_t>(n);
  } else if (version == 2 && f.stream_id == 0) {
    if (d != n + 1) return mismatch("live ecg delta sample byte mismatch", n + 1);
    decode_delta(data, n, f.samples);
    f.sample_count = static_cast<std::uint8_t>(n);
  } else if (version == 2 && f.stream_id == 2) {
    if (n % 2 != 0 || n < 2)
      return refuse("invalid dual-lead live ecg sample_count " + std::to_string(n));
    if (d != n + 2) return mismatch("dual-lead live ecg delta sample byte mismatch", n + 2);
    const std::size_t h = n / 2;
    decode_delta(data, h, f.samples);
    std::vector<std::int16_t> alt;
    decode_delta(data.subspan(h + 1), h, alt);
    f.alt_samples = std::move(alt);
    f.sample_count = static_cast<std::uint8_t>(h);
  } else {
    return refuse(kCombination);
  }

  f.source = std::string(source);
  f.host_rx_ms = host_rx_ms;
  f.device_id = u16(core, 4);
  f.flags = core[7];
  f.sample_rate_hz = rate;
  f.frame_seq = u32(core, 10);
  f.first_sample_index = u32(core, 14);
  f.tick_ms =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.first_sample_index) * 1000 / rate);
  f.version = version;
  return f;
}

}  // namespace tzor::ops_protocol
