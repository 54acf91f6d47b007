#include <fmt/format.h>

#include "tzor/adapter_core/decode.hpp"
#include "tzor/format_kvd/text.hpp"

namespace tzor::adapter_core {

std::string_view validation_reason_word(ValidationReason r) {
  static constexpr std::string_view kWords[] = {
      "not_final",     "crc_errors",         "tick_regression",   "size_mismatch",  "gaps_detected",
      "parse_failure", "unsupported_format", "missing_bootstrap", "missing_sidecar"};
  return kWords[static_cast<std::size_t>(r)];
}

std::optional<std::string> short_family_size_warning(std::size_t s, std::size_t c,
                                                     std::uint64_t offset) {
  if (s <= 3) return fmt::format("unexpected short-family payload size {} at offset {}", s, offset);
  if (s % 2 != 0)
    return fmt::format("misaligned short-family payload size {} at offset {}", s, offset);
  const std::size_t n = (s - 4) / 2;
  if (n < c)
    return fmt::format("short-family payload at offset {} exposes {} values, expected at least {}",
                       offset, n, c);
  const std::size_t usable = n >= 1 ? n - 1 : 0;
  if (usable < c)
    return fmt::format(
        "short-family payload at offset {} leaves {} usable values after trimming dummies, "
        "expected {}",
        offset, usable, c);
  return std::nullopt;
}

namespace {

struct Channel {
  std::string_view name, alias;
};
constexpr Channel kMagneto[] = {{"magX", "mag_x"}, {"magY", "mag_y"}, {"magZ", "mag_z"}};
constexpr Channel kMotion[] = {{"MXR", "accel_x"},
                               {"MYR", "accel_y"},
                               {"MZR", "accel_z"},
                               {"GyroX", "gyro_x"},
                               {"GyroY", "gyro_y"},
                               {"GyroZ", "gyro_z"},
                               {"motion_aux_raw", "motion_aux_raw"}};

struct CoreDecoder {
  std::string_view source;
  DecodeBatch& out;

  void emit_sample(const FramedPacket& p, std::string_view family, std::uint32_t tick,
                   std::optional<std::uint32_t> header_word, ValueMap values) {
    Sample s;
    s.source = std::string(source);
    s.family = std::string(family);
    s.header_word = header_word;
    s.tick = tick;
    s.values = std::move(values);
    s.crc_error = !p.crc_ok;
    s.device_family = DeviceFamily::core;
    out.records.emplace_back(std::move(s));
  }

  void ads(const FramedPacket& p) {
    const std::span<const std::uint8_t> b(p.payload);
    if (b.size() != 28) {
      out.warnings.push_back(
          fmt::format("unexpected ADS payload size {} at offset {}", b.size(), p.offset));
      return;
    }
    const double ch[5] = {double(read_i32(b, 8)), double(read_i32(b, 12)), double(read_i32(b, 16)),
                          double(read_i32(b, 20)), double(read_i32(b, 24))};
    ValueMap v{{"ch1", ch[0]},     {"ch2", ch[1]},     {"ecg_alt_raw", ch[1]},
               {"ch3", ch[2]},     {"eda_raw", ch[2]}, {"v_source_raw", ch[2]},
               {"ref_raw", ch[2]}, {"ch4", ch[3]},     {"ecg_primary_raw", ch[3]},
               {"ch5", ch[4]}};
    emit_sample(p, "ads", read_u32(b, 0), read_u32(b, 4), std::move(v));
  }

  void battery(const FramedPacket& p) {
    const std::span<const std::uint8_t> b(p.payload);
    if (b.size() != 8) {
      out.warnings.push_back(
          fmt::format("unexpected BAT payload size {} at offset {}", b.size(), p.offset));
      return;
    }
    const double v = read_i32(b, 4);
    emit_sample(p, "battery", read_u32(b, 0), std::nullopt, {{"BAT", v}, {"battery_raw", v}});
  }

  void pressure(const FramedPacket& p) {
    const std::span<const std::uint8_t> b(p.payload);
    if (b.size() != 12) {
      out.warnings.push_back(
          fmt::format("unexpected pressure payload size {} at offset {}", b.size(), p.offset));
      return;
    }
    emit_sample(p, "pressure", read_u32(b, 0), std::nullopt,
                {{"P_sc", double(read_i32(b, 4))}, {"T_sc", double(read_i32(b, 8))}});
  }

  template <std::size_t N>
  void short_family(const FramedPacket& p, std::string_view family, const Channel (&table)[N]) {
    const std::span<const std::uint8_t> b(p.payload);
    if (auto w = short_family_size_warning(b.size(), N, p.offset)) {
      out.warnings.push_back(std::move(*w));
      return;
    }
    ValueMap v;
    for (std::size_t k = 0; k < N; ++k) {
      const double x = read_i16(b, 4 + 2 * k);
      v.insert_or_assign(std::string(table[k].name), x);
      v.insert_or_assign(std::string(table[k].alias), x);
    }
    emit_sample(p, family, read_u32(b, 0), std::nullopt, std::move(v));
  }

  void anchor(const FramedPacket& p) {
    const std::span<const std::uint8_t> b(p.payload);
    if (b.size() < 12) return;
    out.records.emplace_back(
        ClockAnchor{std::string(source), read_u32(b, 0), read_i64(b, 4), DeviceFamily::core});
  }

  void metadata(const FramedPacket& p, std::string_view name) {
    auto v = format_kvd::parse_json_cstr(p.payload);
    if (!v) return;
    out.records.emplace_back(
        Metadata{std::string(source), std::string(name), std::move(*v), DeviceFamily::core});
  }

  void marker(const FramedPacket& p) {
    const std::span<const std::uint8_t> b(p.payload);
    if (b.size() < 4) return;
    Marker m;
    m.source = std::string(source);
    m.name = "device";
    m.label = format_kvd::cstr_payload_to_string(b.subspan(4));
    m.tick = read_u32(b, 0);
    m.device_family = DeviceFamily::core;
    out.records.emplace_back(std::move(m));
  }

  void decode(const FramedPacket& p) {
    if (!p.crc_ok) out.warnings.push_back(fmt::format("crc mismatch at offset {}", p.offset));
    switch (p.tag) {
      case 'A':
        if (p.flag)
          metadata(p, "ads_info");
        else
          ads(p);
        break;
      case 'B':
        if (!p.flag) battery(p);
        break;
      case 'C':
        anchor(p);
        break;
      case 'D':
        if (!p.flag) pressure(p);
        break;
      case 'G':
        if (!p.flag) short_family(p, "magneto", kMagneto);
        break;
      case 'H':
        metadata(p, "file_header");
        break;
      case 'I':
        marker(p);
        break;
      case 'M':
        if (!p.flag) short_family(p, "motion", kMotion);
        break;
      default:
        break;
    }
  }
};

}  // namespace

DecodeBatch decode_core_packets(std::string_view source, std::span<const FramedPacket> packets,
                                const DecodeProgress& progress) {
  DecodeBatch out;
  CoreDecoder d{source, out};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (progress) progress(i + 1, packets.size());
    if (packets[i].framing != DeviceFamily::core) continue;
    d.decode(packets[i]);
  }
  return out;
}

void decode_packet_batch(bool core, std::span<const FramedPacket> packets,
                         std::vector<DecodedEvent>& records, std::vector<std::string>& warnings,
                         std::uint64_t& record_counter) {
  DecodeBatch b =
      core ? decode_core_packets("session", packets) : decode_wrist_packets("session", packets);
  record_counter += b.records.size();
  records.insert(records.end(), std::make_move_iterator(b.records.begin()),
                 std::make_move_iterator(b.records.end()));
  warnings.insert(warnings.end(), std::make_move_iterator(b.warnings.begin()),
                  std::make_move_iterator(b.warnings.end()));
}

}  // namespace tzor::adapter_core
