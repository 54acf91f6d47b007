/*
 * Turns core-framed packets into decoded records and words the warnings about them. Key tables,
 * built and checked at compile time, give each kind of sample its names; decode_core_tags reads a
 * packet and hands the parts to a RecordSink, which appends records to the caller's vector. The
 * append functions add to what the vectors already hold, while decode_core_packets starts a batch
 * of its own. decode_packet_batch picks the core or the wrist road and counts what was added.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "tzor/adapter_core/core_payload.hpp"
#include "tzor/adapter_core/decode.hpp"

namespace tzor::adapter_core {

// `s` is the payload's size in bytes and `c` the count of values wanted. Four bytes come off
// first, the rest are two-byte values, and the last of them is a dummy. For c = 3, a size of 8
// exposes 2 values, 10 exposes 3 but leaves 2 usable, and 12 leaves 3 and gives no warning.
std::optional<std::string> short_family_size_warning(std::size_t s, std::size_t c,
                                                     std::uint64_t offset) {
  // Has to come first: s - 4 below is unsigned and would wrap for these sizes.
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

std::string checksum_warning(std::uint64_t offset) {
  return fmt::format("crc mismatch at offset {}", offset);
}

std::string payload_size_warning(CoreFamily family, std::size_t size, std::uint64_t offset) {
  switch (family) {
    case CoreFamily::ads:
      return fmt::format("unexpected ADS payload size {} at offset {}", size, offset);
    case CoreFamily::battery:
      return fmt::format("unexpected BAT payload size {} at offset {}", size, offset);
    case CoreFamily::pressure:
    case CoreFamily::magnetometer:
    case CoreFamily::motion:
      break;
  }
  return fmt::format("unexpected pressure payload size {} at offset {}", size, offset);
}

namespace {

// One value's two names. Its index in the table is the slot it gets in a record.
struct Channel {
  StaticKey name, alias;
};
// The order is that of the values in a short frame, since short_frame copies value k to slot k;
// swapping two rows would swap their readings.
constexpr Channel kMagneto[] = {{"magX", "mag_x"}, {"magY", "mag_y"}, {"magZ", "mag_z"}};
constexpr Channel kMotion[] = {{"MXR", "accel_x"},
                               {"MYR", "accel_y"},
                               {"MZR", "accel_z"},
                               {"GyroX", "gyro_x"},
                               {"GyroY", "gyro_y"},
                               {"GyroZ", "gyro_z"},
                               {"motion_aux_raw", "motion_aux_raw"}};

// A record's keys in ascending byte order, each with the value it reads, so that a record's
// values append to their map without a search or a shift.
struct Key {
  StaticKey name;
  std::size_t from = 0;
};
constexpr bool key_order(const Key& a, const Key& b) {
  return a.name.view() < b.name.view();
}
// Looks at the first n keys only, as an array may have unused places behind them. A repeated key
// fails as well as one out of order.
template <std::size_t M>
constexpr bool strictly_ascending(const std::array<Key, M>& keys, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i)
    if (!key_order(keys[i - 1], keys[i])) return false;
  return true;
}

// Several names share a number: "ch3", "eda_raw", "ref_raw" and "v_source_raw" all read slot 2,
// which ads() fills from word 4 of the frame.
constexpr std::array<Key, 10> kAdsKeys{{{"ch1", 0},
                                        {"ch2", 1},
                                        {"ch3", 2},
                                        {"ch4", 3},
                                        {"ch5", 4},
                                        {"ecg_alt_raw", 1},
                                        {"ecg_primary_raw", 3},
                                        {"eda_raw", 2},
                                        {"ref_raw", 2},
                                        {"v_source_raw", 2}}};
static_assert(strictly_ascending(kAdsKeys, kAdsKeys.size()));

// A key table in the form a record keeps: names in order, each name's slot.
template <std::size_t M>
struct FixedTable {
  // Two arrays rather than pairs, because FixedKeys points at names and slots separately. Places
  // from n on keep empty names.
  std::array<StaticKey, M> names{};
  std::array<std::uint8_t, M> slot{};
};
template <std::size_t M>
constexpr FixedTable<M> fixed_table(const std::array<Key, M>& keys, std::size_t n) {
  FixedTable<M> t;
  for (std::size_t i = 0; i < n; ++i) {
    t.names[i] = keys[i].name;
    t.slot[i] = static_cast<std::uint8_t>(keys[i].from);
  }
  return t;
}
// The layout points into this table, and each record's map points at the layout, so both need
// static storage.
constexpr auto kAdsTable = fixed_table(kAdsKeys, kAdsKeys.size());
constexpr FixedKeys kAdsLayout =
    fixed_keys(kAdsTable.names.data(), kAdsTable.slot.data(), kAdsKeys.size());

// Name and alias of every value, once each (a value whose alias is its name has one key).
struct ShortKeys {
  // Room for two keys per motion channel, 14 in all. Motion uses 13, its last value having a
  // single key, and the magnetometer 6.
  std::array<Key, 2 * std::size(kMotion)> keys{};
  std::size_t count = 0;
};
template <std::size_t N>
constexpr ShortKeys short_keys(const Channel (&table)[N]) {
  ShortKeys out;
  for (std::size_t k = 0; k < N; ++k) {
    out.keys[out.count++] = {table[k].name, k};
    // An alias equal to the name is left out, or the strict order check below would fail on the
    // repeated key.
    if (table[k].alias.view() != table[k].name.view()) out.keys[out.count++] = {table[k].alias, k};
  }
  // Each key carries its slot through the sort. Capitals come first in byte order, so the motion
  // keys start with GyroX (slot 3), and MXR (slot 0) still comes before accel_x (slot 0).
  std::sort(out.keys.begin(), out.keys.begin() + static_cast<std::ptrdiff_t>(out.count), key_order);
  return out;
}
constexpr ShortKeys kMagnetoKeys = short_keys(kMagneto);
constexpr ShortKeys kMotionKeys = short_keys(kMotion);
static_assert(strictly_ascending(kMagnetoKeys.keys, kMagnetoKeys.count));
static_assert(strictly_ascending(kMotionKeys.keys, kMotionKeys.count));
constexpr auto kMagnetoTable = fixed_table(kMagnetoKeys.keys, kMagnetoKeys.count);
constexpr auto kMotionTable = fixed_table(kMotionKeys.keys, kMotionKeys.count);
constexpr FixedKeys kMagnetoLayout =
    fixed_keys(kMagnetoTable.names.data(), kMagnetoTable.slot.data(), kMagnetoKeys.count);
constexpr FixedKeys kMotionLayout =
    fixed_keys(kMotionTable.names.data(), kMotionTable.slot.data(), kMotionKeys.count);
// Slots are counted as the highest one plus 1, so this ties each table's rows to the numbers a
// record stores. Motion's 7 fill a record; an eighth value would need a larger kFixedSlots.
static_assert(kMagnetoLayout.slots == std::size(kMagneto));
static_assert(kMotionLayout.slots == std::size(kMotion));

// Both names read slot 0: one stored number answers to either.
constexpr StaticKey kBatteryNames[] = {"BAT", "battery_raw"};
constexpr std::uint8_t kBatterySlots[] = {0, 0};
constexpr FixedKeys kBatteryLayout = fixed_keys(kBatteryNames, kBatterySlots);
constexpr StaticKey kPressureNames[] = {"P_sc", "T_sc"};
constexpr std::uint8_t kPressureSlots[] = {0, 1};
constexpr FixedKeys kPressureLayout = fixed_keys(kPressureNames, kPressureSlots);

// The record road: each record becomes a decoded record; the ADS frame keeps all five channels,
// the last one with the checksum as its top byte, as the format lays it out.
struct RecordSink {
  // The source is only viewed and the vector only referred to, so both must outlive the sink; each
  // record gets its own copy of the source.
  std::string_view source;
  std::vector<DecodedEvent>& records;
  bool crc_ok = true;  // the current record's

  bool take(CoreFamily) { return true; }

  // A table-keyed map holds its numbers in place, so the moves here copy a few words and allocate
  // nothing for the values.
  void emit_sample(std::string_view family, std::uint32_t tick,
                   std::optional<std::uint32_t> header_word, ValueMap values) {
    Sample s;
    s.source = std::string(source);
    s.family = std::string(family);
    s.header_word = header_word;
    s.tick = tick;
    s.values = std::move(values);
    s.crc_error = !crc_ok;
    s.device_family = DeviceFamily::core;
    records.emplace_back(std::move(s));
  }

  void ads(AdsFrame f) {
    // Words 2 to 6 become slots 0 to 4, the keys "ch1" to "ch5".
    const std::int32_t ch[5] = {f.word(2), f.word(3), f.word(4), f.word(5), f.word(6)};
    emit_sample("ads", f.tick(), f.header_word(), ValueMap(kAdsLayout, ch));
  }

  void battery(std::uint32_t tick, std::int32_t value) {
    const std::int32_t v[] = {value};
    emit_sample("battery", tick, std::nullopt, ValueMap(kBatteryLayout, v));
  }

  void pressure(std::uint32_t tick, std::int32_t p, std::int32_t t) {
    const std::int32_t v[] = {p, t};
    emit_sample("pressure", tick, std::nullopt, ValueMap(kPressureLayout, v));
  }

  template <std::size_t N>
  void short_frame(CoreFamily family, const ShortFrame<N>& s) {
    // decode_core_tags reads each family's frame with its table's count of values.
    static_assert(kMagnetometerChannels == std::size(kMagneto));
    static_assert(kMotionChannels == std::size(kMotion));
    // A family other than the magnetometer gets the motion layout, so N has to be the count of the
    // table chosen here.
    const bool magneto = family == CoreFamily::magnetometer;
    std::array<std::int32_t, N> v{};
    for (std::size_t k = 0; k < N; ++k) v[k] = s.values[k];
    emit_sample(magneto ? "magneto" : "motion", s.tick, std::nullopt,
                ValueMap(magneto ? kMagnetoLayout : kMotionLayout, v));
  }

  void anchor(std::uint32_t tick, std::int64_t time_us) {
    records.emplace_back(ClockAnchor{std::string(source), tick, time_us, DeviceFamily::core});
  }

  void metadata(std::string_view name, json::Value&& v) {
    records.emplace_back(
        Metadata{std::string(source), std::string(name), std::move(v), DeviceFamily::core});
  }
  void ads_info(json::Value&& v) { metadata("ads_info", std::move(v)); }
  void file_header(json::Value&& v) { metadata("file_header", std::move(v)); }

  void marker(std::uint32_t tick, std::string label) {
    Marker m;
    m.source = std::string(source);
    m.name = "device";
    m.label = std::move(label);
    m.tick = tick;
    m.device_family = DeviceFamily::core;
    records.emplace_back(std::move(m));
  }
};

}  // namespace

void append_core_packets(std::string_view source, std::span<const FramedPacket> packets,
                         const DecodeProgress& progress, std::vector<DecodedEvent>& records,
                         std::vector<std::string>& warnings) {
  RecordSink sink{source, records};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Reported before the framing test, so that skipped packets count too and the last call
    // reaches the total.
    if (progress) progress(i + 1, packets.size());
    if (packets[i].framing != DeviceFamily::core) continue;
    // Set before decoding, because emit_sample marks the packet's samples from it.
    sink.crc_ok = packets[i].crc_ok;
    decode_core_tags(packets[i], sink, warnings);
  }
}

void append_core_record(std::string_view source, const format_kvd::PacketView& r,
                        std::vector<DecodedEvent>& records, std::vector<std::string>& warnings) {
  if (r.framing != DeviceFamily::core) return;
  RecordSink sink{source, records, r.crc_ok};
  decode_core_tags(r, sink, warnings);
}

DecodeBatch decode_core_packets(std::string_view source, std::span<const FramedPacket> packets,
                                const DecodeProgress& progress) {
  DecodeBatch out;
  append_core_packets(source, packets, progress, out.records, out.warnings);
  return out;
}

void decode_packet_batch(bool core, std::span<const FramedPacket> packets,
                         std::vector<DecodedEvent>& records, std::vector<std::string>& warnings,
                         std::uint64_t& record_counter) {
  // The vector may hold earlier batches: with 100 records before and 130 after, the counter grows
  // by 30.
  const std::size_t before = records.size();
  if (core)
    append_core_packets("session", packets, {}, records, warnings);
  else
    append_wrist_packets("session", packets, {}, records, warnings);
  record_counter += records.size() - before;
}

}  // namespace tzor::adapter_core
