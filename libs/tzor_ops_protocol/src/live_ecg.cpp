/*
 * Turns one live ECG datagram into a frame record or a refusal text. The parser strips an optional
 * EG envelope, checks the CE core inside it, and picks a sample layout from version, stream id and
 * payload size. Only a datagram that passed all of this reaches build, which copies fields and
 * decodes samples with no checks of its own. Any new layout therefore needs its count and byte
 * length proved in the parser first.
 */
#include <bit>
#include <cstring>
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

// Serves two checks: a datagram under 12 bytes and a core under 20. Both texts name 20 as the
// minimum.
std::string short_payload(std::size_t len) {
  return "invalid live ecg core payload length " + std::to_string(len) + " < " +
         std::to_string(kCoreHeader);
}

// A first i16 sample followed by `count - 1` signed deltas, each worth 128 steps; 16-bit wrap.
void decode_delta(Bytes b, std::size_t count, std::vector<std::int16_t>& out) {
  // Needs count >= 1 and count + 1 bytes in b, because the first sample is read and stored
  // unconditionally.
  out.resize(count);
  std::int16_t* dst = out.data();
  const std::uint8_t* src = b.data() + 2;
  auto sample = static_cast<std::uint16_t>(u16(b, 0));
  dst[0] = static_cast<std::int16_t>(sample);
  for (std::size_t i = 1; i < count; ++i) {
    const int delta = static_cast<std::int8_t>(src[i - 1]);
    // Unsigned 16-bit arithmetic gives the wrap: sample 32700 with delta 1 becomes 32828, which is
    // stored as -32708.
    sample = static_cast<std::uint16_t>(sample + static_cast<std::uint16_t>(delta * 128));
    dst[i] = static_cast<std::int16_t>(sample);
  }
}

enum class Layout { Raw, Delta, DualDelta };

// A frame whose checks have passed, filled inside the result that is returned, so accepting
// moves no record.
FrameResult<LiveEcgFrame> build(std::int64_t host_rx_ms, std::string_view source, Bytes b,
                                bool enveloped, Bytes core, Layout layout) {
  FrameResult<LiveEcgFrame> out(std::in_place, std::string(source));
  LiveEcgFrame& f = *out;
  // A bare core carries no gateway fields, so these keep the defaults of the record.
  if (enveloped) {
    f.gw_id = b[3];
    f.rssi = i8(b, 4);
    f.gateway_rx_ms = u32(b, 6);
  }
  const std::size_t n = core[18];
  const Bytes data = core.subspan(kCoreHeader);
  f.stream_id = core[6];
  switch (layout) {
    case Layout::Raw:
      // The wire samples are little-endian, so a little-endian host can copy them in one block.
      f.samples.resize(n);
      if constexpr (std::endian::native == std::endian::little)
        std::memcpy(f.samples.data(), data.data(), 2 * n);
      else
        for (std::size_t i = 0; i < n; ++i) f.samples[i] = i16(data, 2 * i);
      f.sample_count = static_cast<std::uint8_t>(n);
      break;
    case Layout::Delta:
      decode_delta(data, n, f.samples);
      f.sample_count = static_cast<std::uint8_t>(n);
      break;
    case Layout::DualDelta: {
      // n counts both leads together. With n = 8 each lead has 4 samples in a block of 2 + 3 = 5
      // bytes, so the second block starts at h + 1, and sample_count reports 4.
      const std::size_t h = n / 2;
      decode_delta(data, h, f.samples);
      decode_delta(data.subspan(h + 1), h, f.alt_samples.emplace());
      f.sample_count = static_cast<std::uint8_t>(h);
      break;
    }
  }
  const std::uint16_t rate = u16(core, 8);
  f.host_rx_ms = host_rx_ms;
  f.device_id = u16(core, 4);
  f.flags = core[7];
  f.sample_rate_hz = rate;
  f.frame_seq = u32(core, 10);
  f.first_sample_index = u32(core, 14);
  // The product needs 64 bits: index 4294968 times 1000 already exceeds 32 bits. At 250 Hz index
  // 500 gives 2000 ms. The quotient is cut to its low 32 bits, and the parser has already refused
  // a rate of 0.
  f.tick_ms =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.first_sample_index) * 1000 / rate);
  f.version = core[2];
  return out;
}

}  // namespace

FrameResult<LiveEcgFrame> parse_live_ecg_frame(std::int64_t host_rx_ms, std::string_view source,
                                               Bytes b) {
  // Must come before the envelope fields are read, the last of which ends at byte 11.
  if (b.size() < kEnvelopeHeader) return refuse(short_payload(b.size()));
  Bytes core = b;
  const bool enveloped = magic(b, 'E', 'G');
  if (enveloped) {
    if (b[2] != 1) return refuse("unsupported live ecg gateway version " + std::to_string(b[2]));
    const std::size_t p = u16(b, 10);
    // The length must match exactly, so both a truncated payload and trailing bytes are refused.
    if (b.size() != kEnvelopeHeader + p)
      return refuse("invalid live ecg payload length: frame=" + std::to_string(b.size()) +
                    " expected=" + std::to_string(kEnvelopeHeader + p));
    core = b.subspan(kEnvelopeHeader, p);
  }
  // An envelope may announce a payload of any size, even 0, so the core is measured again before
  // its header bytes are read.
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

  const std::uint8_t stream_id = core[6];
  const std::size_t d = core.size() - kCoreHeader;
  const auto mismatch = [&](const char* what, std::size_t expected) {
    return refuse(std::string(what) + " expected=" + std::to_string(expected) +
                  " actual=" + std::to_string(d));
  };
  Layout layout;
  // The byte count is fixed by n: for n = 10 the three layouts need 20, 11 and 12 bytes.
  if (version == 1 && stream_id == 0) {
    if (d != 2 * n) return mismatch("live ecg sample byte mismatch", 2 * n);
    layout = Layout::Raw;
  } else if (version == 2 && stream_id == 0) {
    if (d != n + 1) return mismatch("live ecg delta sample byte mismatch", n + 1);
    layout = Layout::Delta;
  } else if (version == 2 && stream_id == 2) {
    if (n % 2 != 0 || n < 2)
      return refuse("invalid dual-lead live ecg sample_count " + std::to_string(n));
    if (d != n + 2) return mismatch("dual-lead live ecg delta sample byte mismatch", n + 2);
    layout = Layout::DualDelta;
  } else {
    return refuse(kCombination);
  }
  return build(host_rx_ms, source, b, enveloped, core, layout);
}

}  // namespace tzor::ops_protocol
