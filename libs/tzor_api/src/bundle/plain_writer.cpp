#include "tzor/api/bundle/plain_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/bundle/event_entries.hpp"
#include "tzor/api/bundle/metadata.hpp"
#include "tzor/api/bundle/publish.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/bundle/validation.hpp"
#include "tzor/api/bundle/writers.hpp"
#include "tzor/api/decode/expected_families.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/progress.hpp"

namespace tzor::api::export_bundle {

namespace fs = std::filesystem;
using adapter_core::Sample;
using namespace std::string_view_literals;

namespace {

constexpr std::array kEcg{"ecg_primary_raw"sv, "ch4"sv};
constexpr std::array kV2{"ecg_alt_raw"sv, "ch2"sv};
constexpr std::array kZ0{"v_source_raw"sv, "ch3"sv};
constexpr std::array kBat{"BAT"sv, "battery_raw"sv};
constexpr std::array kMxr{"MXR"sv, "accel_x"sv};
constexpr std::array kMyr{"MYR"sv, "accel_y"sv};
constexpr std::array kMzr{"MZR"sv, "accel_z"sv};
constexpr std::array kMagX{"magX"sv, "mag_x"sv};
constexpr std::array kMagY{"magY"sv, "mag_y"sv};
constexpr std::array kMagZ{"magZ"sv, "mag_z"sv};
constexpr std::array kGx{"GyroX"sv, "gyro_x"sv};
constexpr std::array kGy{"GyroY"sv, "gyro_y"sv};
constexpr std::array kGz{"GyroZ"sv, "gyro_z"sv};
constexpr std::array kPsc{"P_sc"sv};
constexpr std::array kTsc{"T_sc"sv};
constexpr std::array kAux{"motion_aux_raw"sv};
constexpr std::array kEda{"eda_raw"sv, "sig_raw"sv};
constexpr std::array kSig{"sig_raw"sv};
constexpr std::array kRef{"ref_raw"sv};
constexpr std::array kV3{"ecg_primary_raw"sv, "ch4"sv, "ecg_alt_raw"sv, "ch2"sv};
constexpr std::array kAccel{"MXR"sv, "accel_x"sv, "MYR"sv, "accel_y"sv, "MZR"sv, "accel_z"sv};

BundleChannelDescriptor row(std::string_view name, std::span<const std::string_view> sources,
                            std::string_view unit, std::string_view tick, double slope = 1.0,
                            double constant = 0.0,
                            ChannelDerivation d = ChannelDerivation::Direct) {
  BundleChannelDescriptor out;
  out.name = name;
  out.source_names = sources;
  out.unit = unit;
  out.tick_file = tick;
  out.slope = slope;
  out.constant = constant;
  out.derivation = d;
  return out;
}

// The derived channels in the order they are added: V3ecg (needs ECG and V2ecg), DZ (Z0), DZDT
// (DZ), AccelVectorMag (MXR, MYR, MZR).
std::array<BundleChannelDescriptor, 4> derived_channels();

// Ω is U+03A9, µ the micro sign U+00B5, ° U+00B0.
constexpr std::string_view kOhm = "\u03A9";
constexpr std::string_view kOhmPerS = "\u03A9/s";
constexpr std::string_view kMicroS = "\u00B5S";
constexpr std::string_view kKiloOhm = "k\u03A9";
constexpr std::string_view kCelsius = "\u00B0C";

std::array<BundleChannelDescriptor, 4> derived_channels() {
  return {
      row("V3ecg", kV3, "V", "TicksA", kLeadSlope, 0.0, ChannelDerivation::Difference),
      row("DZ", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant, ChannelDerivation::Copy),
      row("DZDT", kZ0, kOhmPerS, "TicksA", 1.0, 0.0, ChannelDerivation::Derivative),
      row("AccelVectorMag", kAccel, "g", "TicksM", 1.0, 0.0, ChannelDerivation::VectorMagnitude)};
}

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v.as_object().insert_or_assign(k, m);
  return v;
}

json::Value texts(const auto& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.as_array().push_back(json::Value(std::string_view(s)));
  return a;
}

}  // namespace

std::optional<BundleChannelDescriptor> plain_channel_for_key(std::string_view key) {
  if (key == "ch4" || key == "ecg_primary_raw") return row("ECG", kEcg, "V", "TicksA", kLeadSlope);
  if (key == "ch2" || key == "ecg_alt_raw") return row("V2ecg", kV2, "V", "TicksA", kLeadSlope);
  if (key == "ch3" || key == "v_source_raw")
    return row("Z0", kZ0, kOhm, "TicksA", kImpedanceSlope, kImpedanceConstant);
  if (key == "BAT" || key == "battery_raw") return row("BAT", kBat, "V", "TicksB");
  if (key == "MXR" || key == "accel_x") return row("MXR", kMxr, "g", "TicksM");
  if (key == "MYR" || key == "accel_y") return row("MYR", kMyr, "g", "TicksM");
  if (key == "MZR" || key == "accel_z") return row("MZR", kMzr, "g", "TicksM");
  if (key == "magX" || key == "mag_x") return row("magX", kMagX, "uT", "TicksG");
  if (key == "magY" || key == "mag_y") return row("magY", kMagY, "uT", "TicksG");
  if (key == "magZ" || key == "mag_z") return row("magZ", kMagZ, "uT", "TicksG");
  if (key == "GyroX" || key == "gyro_x") return row("GyroX", kGx, "deg/s", "TicksM");
  if (key == "GyroY" || key == "gyro_y") return row("GyroY", kGy, "deg/s", "TicksM");
  if (key == "GyroZ" || key == "gyro_z") return row("GyroZ", kGz, "deg/s", "TicksM");
  if (key == "P_sc") return row("P_sc", kPsc, "kPa", "TicksD");
  if (key == "T_sc") return row("T_sc", kTsc, kCelsius, "TicksD");
  if (key == "motion_aux_raw") return row("MotAux", kAux, "raw", "TicksM");
  if (key == "eda_raw") return row("SCL", kEda, kMicroS, "TicksA");
  if (key == "sig_raw") return row("SCL", kSig, kMicroS, "TicksA");
  if (key == "ref_raw") return row("Visrc", kRef, kKiloOhm, "TicksA");
  return std::nullopt;
}

namespace {

// Equality of n bytes, sizeof(W) <= n <= 2 * sizeof(W), as two words that may overlap.
template <class W>
inline bool same_ends(const char* p, const char* q, std::size_t n) {
  W x0, y0, x1, y1;
  std::memcpy(&x0, p, sizeof(W));
  std::memcpy(&y0, q, sizeof(W));
  std::memcpy(&x1, p + n - sizeof(W), sizeof(W));
  std::memcpy(&y1, q + n - sizeof(W), sizeof(W));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Equality of two short texts without a library call: keys are a few bytes long and a session
// compares tens of millions of them.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return same_ends<std::uint64_t>(p, q, n);
  if (n >= 4) return same_ends<std::uint32_t>(p, q, n);
  for (std::size_t k = 0; k < n; ++k)
    if (p[k] != q[k]) return false;
  return true;
}

// The raw values at the edges of one stretch of a derivative's input: the central difference
// of a stretch's first and last sample needs its neighbours' values.
struct SlopeEdges {
  std::size_t offset = 0, count = 0;
  double first = 0, second = 0, before_last = 0, last = 0;
};

// The channels of one tick file over one stretch of its records, each written at its own
// output position. The records of a family repeat one key list, so each distinct key list (a
// layout) is matched against the channels' value names once; a record whose keys equal a known
// layout's then reads its values by position, and a record costs one equality test per key
// instead of a search per value name.
//
// Samples go to one block per channel; `drain` hands each block on and starts it over, so a
// block of n slots suffices for n records between drains. A derivative's stretch leaves its
// first and last slot to close_derivative, which sees the neighbouring stretches.
class ChannelColumns {
 public:
  ChannelColumns(std::span<const BundleChannelDescriptor* const> descriptors,
                 std::span<std::int32_t* const> blocks, std::size_t offset)
      : descriptors_(descriptors.begin(), descriptors.end()),
        base_(blocks.begin(), blocks.end()),
        cursor_(blocks.begin(), blocks.end()),
        alive_(descriptors.size(), true),
        slopes_(descriptors.size()) {
    for (auto& s : slopes_) s.offset = offset;
  }

  // Calls f(channel, samples) with each live channel's samples since the last drain.
  template <class F>
  void drain(F&& f) {
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
      if (alive_[i] && cursor_[i] != base_[i])
        f(i, std::span<std::int32_t>(base_[i], static_cast<std::size_t>(cursor_[i] - base_[i])));
      cursor_[i] = base_[i];
    }
    since_drain_ = 0;
  }
  std::size_t since_drain() const { return since_drain_; }

  void add(const adapter_core::ValueMap& values) {
    ++records_;
    ++since_drain_;
    if (current_ == kNone || !matches(layouts_[current_], values)) current_ = layout_for(values);
    for (const Op& op : layouts_[current_].ops) {
      std::int32_t*& out = cursor_[op.channel];
      switch (op.derivation) {
        case ChannelDerivation::Direct:
        case ChannelDerivation::Copy:
          *out++ = float_to_sample(values.value_at(op.at[0]));
          break;
        case ChannelDerivation::Difference:
          *out++ = float_to_sample(values.value_at(op.at[0]) - values.value_at(op.at[1]));
          break;
        case ChannelDerivation::VectorMagnitude: {
          const double x = values.value_at(op.at[0]), y = values.value_at(op.at[1]),
                       z = values.value_at(op.at[2]);
          *out++ = float_to_sample(std::sqrt(x * x + y * y + z * z));
          break;
        }
        case ChannelDerivation::Derivative: {
          // A central difference of neighbouring raw values, without division by the tick
          // step: each value completes the difference of the value two before it.
          const double x = values.value_at(op.at[0]);
          SlopeEdges& s = slopes_[op.channel];
          if (s.count == 0) {
            s.first = x;
            *out++ = 0;
          } else if (s.count == 1) {
            s.second = x;
          } else {
            *out++ = float_to_sample(x - s.before_last);
          }
          s.before_last = s.last;
          s.last = x;
          ++s.count;
          break;
        }
      }
    }
  }

  std::size_t records() const { return records_; }
  bool alive(std::size_t i) const { return alive_[i]; }
  const SlopeEdges& slope(std::size_t i) const { return slopes_[i]; }

  // Every key of every record added, each distinct key once per layout.
  template <class F>
  void for_each_key(F&& f) const {
    for (const Layout& l : layouts_)
      for (const std::string& k : l.keys) f(std::string_view(k));
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Op {
    std::uint32_t channel;
    ChannelDerivation derivation;
    std::array<std::uint32_t, 3> at;
  };
  struct Layout {
    std::vector<std::string> keys;
    std::vector<Op> ops;
  };

  static bool matches(const Layout& l, const adapter_core::ValueMap& values) {
    if (l.keys.size() != values.size()) return false;
    auto it = values.begin();
    for (const std::string& k : l.keys)
      if (!same_text(k, (it++)->first)) return false;
    return true;
  }

  // The value names each operand of a derivation tries, first present wins: Copy and Derivative
  // read only the first name, Difference two pairs, VectorMagnitude three.
  static std::vector<std::span<const std::string_view>> operands(const BundleChannelDescriptor& d) {
    const auto names = d.source_names;
    auto part = [&](std::size_t from, std::size_t count) {
      if (from >= names.size()) return std::span<const std::string_view>();
      return names.subspan(from, std::min(count, names.size() - from));
    };
    switch (d.derivation) {
      case ChannelDerivation::Direct:
        return {names};
      case ChannelDerivation::Copy:
      case ChannelDerivation::Derivative:
        return {part(0, 1)};
      case ChannelDerivation::Difference:
        return {part(0, 2), part(2, 2)};
      case ChannelDerivation::VectorMagnitude:
        return {part(0, 2), part(2, 2), part(4, 2)};
    }
    return {};
  }

  std::size_t layout_for(const adapter_core::ValueMap& values) {
    for (std::size_t i = 0; i < layouts_.size(); ++i)
      if (matches(layouts_[i], values)) return i;
    Layout l;
    l.keys.reserve(values.size());
    for (const auto& [k, v] : values) l.keys.emplace_back(k);
    layouts_.push_back(std::move(l));
    // A channel this layout cannot feed is dead from here on, in every layout.
    bool died = false;
    for (std::size_t i = 0; i < descriptors_.size(); ++i)
      if (alive_[i] && !op_for(layouts_.back(), i)) {
        alive_[i] = false;
        died = true;
      }
    for (std::size_t j = 0; j < layouts_.size(); ++j)
      if (died || j + 1 == layouts_.size()) build_ops(layouts_[j]);
    return layouts_.size() - 1;
  }

  std::optional<Op> op_for(const Layout& l, std::size_t i) const {
    Op op{static_cast<std::uint32_t>(i), descriptors_[i]->derivation, {0, 0, 0}};
    const auto parts = operands(*descriptors_[i]);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      std::optional<std::size_t> found;
      for (std::string_view name : parts[p]) {
        for (std::size_t k = 0; k < l.keys.size() && !found; ++k)
          if (l.keys[k] == name) found = k;
        if (found) break;
      }
      if (!found) return std::nullopt;
      op.at[p] = static_cast<std::uint32_t>(*found);
    }
    return op;
  }

  void build_ops(Layout& l) const {
    l.ops.clear();
    for (std::size_t i = 0; i < descriptors_.size(); ++i)
      if (alive_[i])
        if (auto op = op_for(l, i)) l.ops.push_back(*op);
  }

  std::vector<const BundleChannelDescriptor*> descriptors_;
  std::vector<std::int32_t*> base_;
  std::vector<std::int32_t*> cursor_;
  std::vector<bool> alive_;
  std::vector<SlopeEdges> slopes_;
  std::vector<Layout> layouts_;
  std::size_t current_ = kNone;
  std::size_t records_ = 0;
  std::size_t since_drain_ = 0;
};

// Fills the first and last slot of every stretch of a derivative over `total` values: the ends
// of the whole sequence take the one-sided difference, one value alone gives 0.
template <class Put>
void close_derivative(Put&& put, std::span<const SlopeEdges> stretches, std::size_t total) {
  auto value_at = [&](std::size_t i) {
    for (const SlopeEdges& s : stretches) {
      if (s.count == 0 || i < s.offset || i >= s.offset + s.count) continue;
      const std::size_t local = i - s.offset;
      if (local == 0) return s.first;
      if (local == 1) return s.second;
      return local + 1 == s.count ? s.last : s.before_last;
    }
    return 0.0;
  };
  auto slope_at = [&](std::size_t k) {
    if (total < 2) return 0.0;
    if (k == 0) return value_at(1) - value_at(0);
    if (k + 1 == total) return value_at(total - 1) - value_at(total - 2);
    return value_at(k + 1) - value_at(k - 1);
  };
  for (const SlopeEdges& s : stretches) {
    if (s.count == 0) continue;
    put(s.offset, float_to_sample(slope_at(s.offset)));
    if (s.count >= 2)
      put(s.offset + s.count - 1, float_to_sample(slope_at(s.offset + s.count - 1)));
  }
}

}  // namespace

std::vector<std::optional<std::vector<std::int32_t>>> plain_channel_group_values(
    std::span<const BundleChannelDescriptor* const> descriptors,
    std::span<const Sample* const> records) {
  std::vector<std::vector<std::int32_t>> out(descriptors.size(),
                                             std::vector<std::int32_t>(records.size()));
  std::vector<std::int32_t*> outputs;
  for (auto& o : out) outputs.push_back(o.data());
  ChannelColumns columns(descriptors, outputs, 0);
  for (const Sample* s : records) columns.add(s->values);
  std::vector<std::optional<std::vector<std::int32_t>>> result(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    if (!columns.alive(i)) continue;
    if (descriptors[i]->derivation == ChannelDerivation::Derivative)
      close_derivative([&](std::size_t at, std::int32_t v) { out[i][at] = v; },
                       std::span(&columns.slope(i), 1), records.size());
    result[i] = std::move(out[i]);
  }
  return result;
}

std::optional<std::vector<std::int32_t>> plain_channel_values(
    const BundleChannelDescriptor& d, std::span<const Sample* const> records) {
  const BundleChannelDescriptor* one[] = {&d};
  return std::move(plain_channel_group_values(one, records).front());
}

namespace {

// The five tick files in byte order; a family without one goes to kNoTickFile.
constexpr std::array<std::string_view, 5> kTickFiles{"TicksA", "TicksB", "TicksD", "TicksG",
                                                     "TicksM"};
constexpr std::uint8_t kNoTickFile = kTickFiles.size();

// The records' values are read on this many threads, each over its own stretch of records.
constexpr std::size_t kStretches = 4;

// Runs body(0) … body(kStretches - 1) on threads of their own and joins them; a thread that
// cannot be started runs its stretch here. The first failure in stretch order is rethrown.
void run_stretches(const std::function<void(std::size_t)>& body) {
  std::array<std::exception_ptr, kStretches> failed;
  std::array<std::thread, kStretches> threads;
  auto guarded = [&](std::size_t c) {
    try {
      body(c);
    } catch (...) {
      failed[c] = std::current_exception();
    }
  };
  for (std::size_t c = 1; c < kStretches; ++c) {
    try {
      threads[c] = std::thread(guarded, c);
    } catch (const std::system_error&) {
      guarded(c);
    }
  }
  guarded(0);
  for (auto& t : threads)
    if (t.joinable()) t.join();
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

std::size_t tick_file_index_of(std::string_view tick_file) {
  return static_cast<std::size_t>(std::find(kTickFiles.begin(), kTickFiles.end(), tick_file) -
                                  kTickFiles.begin());
}

std::uint8_t tick_file_index(std::string_view family) {
  const auto tf = tick_file_for_source(family);
  if (!tf) return kNoTickFile;
  return static_cast<std::uint8_t>(tick_file_index_of(*tf));
}

// What one stretch of records gives without reading any values.
struct StretchScan {
  std::vector<std::uint8_t> sample_tick_file;  // per sample, its tick file or kNoTickFile
  std::array<std::vector<std::int32_t>, kTickFiles.size()> ticks;
  std::array<std::size_t, kTickFiles.size() + 1> count{};  // samples per tick file
  std::vector<std::pair<std::string_view, std::uint8_t>> families;
  std::vector<const adapter_core::Marker*> markers;
  std::optional<std::int64_t> first_time, last_time;
  const json::Value* file_header = nullptr;
};

void scan_stretch(std::span<const adapter_core::DecodedEvent> records, StretchScan& out) {
  std::string_view last_family;
  std::uint8_t last_index = kNoTickFile;
  for (const auto& r : records) {
    std::optional<std::int64_t> t;
    if (const auto* s = std::get_if<Sample>(&r)) {
      if (out.sample_tick_file.empty() || !same_text(s->family, last_family)) {
        last_family = s->family;
        const auto known = std::find_if(out.families.begin(), out.families.end(),
                                        [&](const auto& f) { return f.first == last_family; });
        if (known != out.families.end()) {
          last_index = known->second;
        } else {
          last_index = tick_file_index(last_family);
          out.families.emplace_back(last_family, last_index);
        }
      }
      out.sample_tick_file.push_back(last_index);
      ++out.count[last_index];
      if (last_index != kNoTickFile)
        out.ticks[last_index].push_back(static_cast<std::int32_t>(std::min<std::uint64_t>(
            s->tick, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))));
      t = s->time_us;
    } else if (const auto* m = std::get_if<adapter_core::Marker>(&r)) {
      out.markers.push_back(m);
      t = m->time_us;
    } else if (const auto* a = std::get_if<adapter_core::ClockAnchor>(&r)) {
      t = a->time_us;
    } else if (const auto* h = std::get_if<adapter_core::Metadata>(&r)) {
      if (!out.file_header && h->name == "file_header" && h->value.is_object())
        out.file_header = &h->value;
    }
    if (!t) continue;
    if (!out.first_time) out.first_time = t;
    out.last_time = t;
  }
}

// One channel file filled in pieces from several threads, each piece at its own sample
// position; the samples are swapped to big-endian in place. The first failure is kept and
// reported as writing the file. A file that is not kept is removed by finish().
class SampleFileAt {
 public:
  SampleFileAt() = default;
  SampleFileAt(const SampleFileAt&) = delete;
  SampleFileAt& operator=(const SampleFileAt&) = delete;
  ~SampleFileAt() {
    if (fd_ >= 0) ::close(fd_);
  }

  void open(fs::path path) {
    path_ = std::move(path);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
  }

  void write_at(std::size_t position, std::span<std::int32_t> samples) {
    if (fd_ < 0 || error_.load(std::memory_order_relaxed) != 0) return;
    for (std::int32_t& v : samples)
      v = static_cast<std::int32_t>(std::byteswap(static_cast<std::uint32_t>(v)));
    const auto* p = reinterpret_cast<const unsigned char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int32_t);
    auto at = static_cast<off_t>(position * sizeof(std::int32_t));
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(n < 0 ? errno : EIO);
        return;
      }
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void keep() { kept_ = true; }
  bool kept() const { return kept_; }

  // Closes the file, and removes it unless kept.
  std::expected<void, WorkerError> finish() {
    if (fd_ >= 0 && ::close(fd_) != 0 && kept_) fail(errno);
    fd_ = -1;
    if (!kept_ && !path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      const int e = errno;
      return std::unexpected(
          WorkerError::os(ctx::writing(path_), std::error_code(e, std::generic_category())));
    }
    return {};
  }

  std::expected<void, WorkerError> result() const {
    if (const int e = error_.load(); e != 0)
      return std::unexpected(
          WorkerError::os(ctx::writing(path_), std::error_code(e, std::generic_category())));
    return {};
  }

 private:
  void fail(int e) {
    int none = 0;
    error_.compare_exchange_strong(none, e);
  }

  fs::path path_;
  int fd_ = -1;
  std::atomic<int> error_{0};
  bool kept_ = false;
};

// Every channel the plain road can write on one tick file, direct and derived. Each name has one
// row whatever key brought it in, except SCL: "sig_raw" alone gives ["sig_raw"], "eda_raw" gives
// ["eda_raw","sig_raw"]. A session without "eda_raw" reads the same values through either, so the
// wider row serves both.
std::vector<BundleChannelDescriptor> candidate_channels(std::string_view tick_file) {
  static constexpr std::array kKeys{"ch4"sv,     "ch2"sv,    "ch3"sv,   "BAT"sv,
                                    "MXR"sv,     "MYR"sv,    "MZR"sv,   "magX"sv,
                                    "magY"sv,    "magZ"sv,   "GyroX"sv, "GyroY"sv,
                                    "GyroZ"sv,   "P_sc"sv,   "T_sc"sv,  "motion_aux_raw"sv,
                                    "eda_raw"sv, "ref_raw"sv};
  std::vector<BundleChannelDescriptor> out;
  for (std::string_view k : kKeys)
    if (auto d = plain_channel_for_key(k); d && d->tick_file == tick_file) out.push_back(*d);
  for (const auto& d : derived_channels())
    if (d.tick_file == tick_file) out.push_back(d);
  return out;
}

using Step = std::expected<void, WorkerError>;

constexpr std::size_t kGroups = kTickFiles.size() + 1;  // one per tick file, then the rest
constexpr std::size_t kBlock = 16384;                   // samples per channel a thread holds

// What one plain export carries from step to step.
struct PlainRun {
  PlainRun(const PlainBundleInputs& inputs, FileOps& file_ops) : in(inputs), ops(file_ops) {}
  const PlainBundleInputs& in;
  FileOps& ops;
  std::array<std::size_t, kStretches + 1> stretch_edge{};
  std::array<StretchScan, kStretches> scans;
  MetadataDocuments docs;
  const json::Value* file_header = nullptr;
  std::vector<const adapter_core::Marker*> markers;
  std::array<std::vector<std::int32_t>, kTickFiles.size()> tick_lists;
  std::set<std::string_view> families;
  std::size_t sample_count = 0;
  const fs::path live = in.session_folder / "pelxon_open";
  const fs::path staging = in.session_folder / "pelxon_open.staging";
  std::optional<format_kvd::HybridPelxonCacheState> previous;
  std::map<std::string, std::vector<std::int32_t>, std::less<>> ticks;
  // Per tick file every channel it can have, its records and the channel files.
  std::array<std::vector<BundleChannelDescriptor>, kGroups> candidates;
  std::array<std::size_t, kGroups> group_records{};
  std::array<std::vector<SampleFileAt>, kGroups> files;
  std::set<std::string, std::less<>> keys;  // the sample keys seen
  std::array<std::vector<bool>, kGroups> present;
  std::vector<BundleChannelDescriptor> descriptors;
  std::set<std::string_view> added;  // names among the descriptors
  std::vector<std::string> derived_names;
  std::set<std::string> tick_set;
  std::vector<std::string> artifacts;
  std::vector<std::string> written_ticks;
  std::vector<std::string> channel_names;
  std::vector<std::string> missing;
  BundleValidationCounts counts;
  format_kvd::HybridPelxonCacheState state;
  fs::path published;
};

// One walk over the records for what needs no values: each sample's tick file, the ticks, the
// families, the first and last times, the markers and the file header. The records are cut into
// kStretches stretches of equal length, each walked on its own thread.
void scan_records(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  auto& stretch_edge = run.stretch_edge;
  auto& scans = run.scans;
  auto& docs = run.docs;
  auto& file_header = run.file_header;
  auto& markers = run.markers;
  auto& tick_lists = run.tick_lists;
  auto& families = run.families;
  auto& sample_count = run.sample_count;
  for (std::size_t c = 0; c <= kStretches; ++c)
    stretch_edge[c] =
        in.records.size() / kStretches * c + std::min(c, in.records.size() % kStretches);
  run_stretches([&](std::size_t c) {
    scan_stretch(
        std::span(in.records).subspan(stretch_edge[c], stretch_edge[c + 1] - stretch_edge[c]),
        scans[c]);
  });
  {
    bool first_seen = false;
    std::array<std::size_t, kTickFiles.size()> tick_total{};
    for (const StretchScan& scan : scans) {
      sample_count += scan.sample_tick_file.size();
      for (std::size_t t = 0; t < kTickFiles.size(); ++t) tick_total[t] += scan.ticks[t].size();
      for (const auto& f : scan.families) families.insert(f.first);
      markers.insert(markers.end(), scan.markers.begin(), scan.markers.end());
      if (!file_header) file_header = scan.file_header;
      if (scan.first_time && !first_seen) docs.start_us = *scan.first_time;
      if (scan.first_time) first_seen = true;
      if (scan.last_time) docs.end_us = *scan.last_time;
    }
    for (std::size_t t = 0; t < kTickFiles.size(); ++t) {
      tick_lists[t].reserve(tick_total[t]);
      for (StretchScan& scan : scans) {
        tick_lists[t].insert(tick_lists[t].end(), scan.ticks[t].begin(), scan.ticks[t].end());
        std::vector<std::int32_t>().swap(scan.ticks[t]);
      }
    }
  }
}

Step prepare_staging(PlainRun& run) {
  run.previous = format_kvd::read_cache_state(run.live / format_kvd::kCacheStateFileName);
  return bundle_io::recreate_staging_dir(run.staging);
}

// Ticks per tick file.
void materialize_ticks(PlainRun& run) {
  auto& tick_lists = run.tick_lists;
  auto& families = run.families;
  auto& ticks = run.ticks;
  const auto started = progress_stage_start();
  emit_progress("pelxon_bundle_tick_materialization", "start",
                object({{"sample_streams", texts(families)}}));
  for (std::size_t i = 0; i < kTickFiles.size(); ++i)
    if (!tick_lists[i].empty()) ticks.emplace(std::string(kTickFiles[i]), std::move(tick_lists[i]));
  {
    std::vector<std::string_view> names;
    for (const auto& [k, v] : ticks) names.push_back(k);
    emit_progress(
        "pelxon_bundle_tick_materialization", "finish",
        object({{"tick_file_count", json::Value(static_cast<std::uint64_t>(ticks.size()))},
                {"tick_files", texts(names)}}),
        started);
  }
}

// One walk over the records' values fills every channel a tick file can have; the sample keys
// seen on the way then name the channels the bundle has.
void materialize_channels(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& staging = run.staging;
  const auto& stretch_edge = run.stretch_edge;
  auto& scans = run.scans;
  auto& candidates = run.candidates;
  auto& group_records = run.group_records;
  auto& files = run.files;
  auto& keys = run.keys;
  auto& present = run.present;
  auto& descriptors = run.descriptors;
  auto& added = run.added;
  const auto& sample_count = run.sample_count;
  const auto started = progress_stage_start();
  emit_progress("pelxon_bundle_channel_materialization", "start",
                object({{"sample_count", json::Value(static_cast<std::uint64_t>(sample_count))}}));
  // Per tick file every channel it can have. Each reading thread fills a block per channel
  // and writes every full block at its place in the channel's file, so the files grow while
  // the records are read and no channel is held whole. A channel that turns out to be absent
  // has its file removed.
  std::array<std::vector<const BundleChannelDescriptor*>, kGroups> candidate_refs;
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (g < kTickFiles.size()) candidates[g] = candidate_channels(kTickFiles[g]);
    for (const auto& d : candidates[g]) candidate_refs[g].push_back(&d);
    for (std::size_t c = 0; c < kStretches; ++c) group_records[g] += scans[c].count[g];
    if (group_records[g] == 0) continue;
    files[g] = std::vector<SampleFileAt>(candidates[g].size());
    for (std::size_t i = 0; i < candidates[g].size(); ++i)
      files[g][i].open(staging / (std::string(candidates[g][i].name) + ".bin"));
  }
  std::vector<ChannelColumns> columns;
  columns.reserve(kStretches * kGroups);
  std::array<std::array<std::size_t, kGroups>, kStretches> offsets{};
  std::vector<std::vector<std::int32_t>> blocks(kStretches * kGroups);
  {
    std::array<std::size_t, kGroups> offset{};
    for (std::size_t c = 0; c < kStretches; ++c)
      for (std::size_t g = 0; g < kGroups; ++g) {
        auto& block = blocks[c * kGroups + g];
        block.resize(candidates[g].size() * (scans[c].count[g] > 0 ? kBlock : 0));
        std::vector<std::int32_t*> starts;
        for (std::size_t i = 0; i < candidates[g].size(); ++i)
          starts.push_back(block.data() + i * (scans[c].count[g] > 0 ? kBlock : 0));
        columns.emplace_back(candidate_refs[g], starts, offset[g]);
        offsets[c][g] = offset[g];
        offset[g] += scans[c].count[g];
      }
  }
  run_stretches([&](std::size_t c) {
    std::array<std::vector<std::size_t>, kGroups> position;
    for (std::size_t g = 0; g < kGroups; ++g)
      position[g].assign(candidates[g].size(), offsets[c][g]);
    ChannelColumns* mine = &columns[c * kGroups];
    auto drain = [&](std::size_t g) {
      mine[g].drain([&](std::size_t i, std::span<std::int32_t> samples) {
        files[g][i].write_at(position[g][i], samples);
        position[g][i] += samples.size();
      });
    };
    std::size_t k = 0;
    const std::vector<std::uint8_t>& tick_file_of = scans[c].sample_tick_file;
    for (std::size_t i = stretch_edge[c]; i < stretch_edge[c + 1]; ++i)
      if (const auto* s = std::get_if<Sample>(&in.records[i])) {
        const std::uint8_t g = tick_file_of[k++];
        mine[g].add(s->values);
        if (mine[g].since_drain() == kBlock) drain(g);
      }
    for (std::size_t g = 0; g < kGroups; ++g) drain(g);
    std::vector<std::uint8_t>().swap(scans[c].sample_tick_file);
    for (std::size_t g = 0; g < kGroups; ++g)
      std::vector<std::int32_t>().swap(blocks[c * kGroups + g]);
  });
  blocks.clear();
  for (const auto& c : columns) c.for_each_key([&](std::string_view k) { keys.emplace(k); });
  // A channel is present when every stretch could feed it.
  for (std::size_t g = 0; g < kGroups; ++g) {
    present[g].assign(candidates[g].size(), group_records[g] > 0);
    for (std::size_t i = 0; i < candidates[g].size(); ++i) {
      std::vector<SlopeEdges> stretches;
      for (std::size_t c = 0; c < kStretches; ++c) {
        const ChannelColumns& col = columns[c * kGroups + g];
        if (!col.alive(i)) present[g][i] = false;
        stretches.push_back(col.slope(i));
      }
      if (present[g][i] && candidates[g][i].derivation == ChannelDerivation::Derivative)
        close_derivative(
            [&](std::size_t at, std::int32_t v) {
              files[g][i].write_at(at, std::span<std::int32_t>(&v, 1));
            },
            stretches, group_records[g]);
    }
  }
  columns.clear();

  // Descriptors from the sample keys in byte order; the first key per channel wins.
  for (std::string_view k : keys)
    if (auto d = plain_channel_for_key(k); d && added.insert(d->name).second)
      descriptors.push_back(*d);
  {
    std::set<std::string_view> tfs;
    for (const auto& d : descriptors) tfs.insert(d.tick_file);
    emit_progress(
        "pelxon_bundle_channel_materialization", "finish",
        object({{"channel_spec_count", json::Value(static_cast<std::uint64_t>(descriptors.size()))},
                {"tick_files", texts(tfs)}}),
        started);
  }
}

// The derived channels whose sources are present.
void derive_channels(PlainRun& run) {
  auto& added = run.added;
  auto& derived_names = run.derived_names;
  auto& descriptors = run.descriptors;
  auto derive = [&](bool when, const BundleChannelDescriptor& d) {
    if (!when) return;
    added.insert(d.name);
    derived_names.emplace_back(d.name);
    descriptors.push_back(d);
  };
  const auto derived = derived_channels();
  derive(added.contains("ECG") && added.contains("V2ecg"), derived[0]);
  derive(added.contains("Z0"), derived[1]);
  derive(added.contains("DZ"), derived[2]);
  derive(added.contains("MXR") && added.contains("MYR") && added.contains("MZR"), derived[3]);
}

Step write_tick_files(PlainRun& run) {
  const auto& descriptors = run.descriptors;
  const auto& ticks = run.ticks;
  const auto& staging = run.staging;
  auto& tick_set = run.tick_set;
  auto& artifacts = run.artifacts;
  auto& written_ticks = run.written_ticks;
  for (const auto& d : descriptors) tick_set.emplace(d.tick_file);
  // Only the tick names whose files exist are expected and validated; a stray name without
  // samples (a motion key on no motion record) must not lose the bundle.
  for (const std::string& t : tick_set)
    if (ticks.contains(t)) written_ticks.push_back(t);
  for (std::size_t at = 0; at < written_ticks.size(); at += kWriterGroupSize) {
    const auto group = std::span<const std::string>(written_ticks)
                           .subspan(at, std::min(kWriterGroupSize, written_ticks.size() - at));
    if (auto r = tick_writer_threads(ticks, group, staging); !r)
      return std::unexpected(std::move(r.error()));
  }
  for (const std::string& t : written_ticks) artifacts.push_back(t + ".bin");
  return {};
}

// Keeps the channel files of the descriptors; true when one of them is ECG, Z0 or SCL.
std::expected<bool, WorkerError> keep_channel_files(PlainRun& run) {
  const auto& descriptors = run.descriptors;
  const auto& candidates = run.candidates;
  const auto& group_records = run.group_records;
  const auto& present = run.present;
  auto& files = run.files;
  auto& docs = run.docs;
  auto& channel_names = run.channel_names;
  auto& artifacts = run.artifacts;
  // The channel files in descriptor order; every other file the reading threads opened goes.
  std::vector<const BundleChannelDescriptor*> written;
  std::vector<SampleFileAt*> written_files;
  for (const auto& d : descriptors) {
    const std::size_t g = tick_file_index_of(d.tick_file);
    if (g == kNoTickFile || !group_records[g]) continue;
    const auto& names = candidates[g];
    const auto at =
        std::find_if(names.begin(), names.end(), [&](const auto& c) { return c.name == d.name; });
    if (at == names.end()) continue;
    const auto i = static_cast<std::size_t>(at - names.begin());
    if (!present[g][i] || files[g][i].kept()) continue;
    files[g][i].keep();
    written.push_back(&d);
    written_files.push_back(&files[g][i]);
  }
  for (auto& group : files)
    for (SampleFileAt& f : group)
      if (auto r = f.finish(); !r) return std::unexpected(std::move(r.error()));
  for (const SampleFileAt* f : written_files)
    if (auto r = f->result(); !r) return std::unexpected(std::move(r.error()));
  bool compatible = false;
  for (const BundleChannelDescriptor* d : written) {
    if (d->name == "ECG" || d->name == "Z0" || d->name == "SCL") compatible = true;
    docs.channels.push_back(channel_entry(*d));
    channel_names.emplace_back(d->name);
    artifacts.push_back(std::string(d->name) + ".bin");
  }
  return compatible;
}

// First and last ticks, the header and events, and the eight metadata documents.
Step write_metadata(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& ticks = run.ticks;
  const auto& staging = run.staging;
  const auto& markers = run.markers;
  const auto* file_header = run.file_header;
  auto& docs = run.docs;
  auto& artifacts = run.artifacts;
  bool any_list = false;
  for (const auto& [name, list] : ticks) {
    if (list.empty()) continue;
    if (!any_list || list.front() < docs.first_tick) docs.first_tick = list.front();
    if (!any_list || list.back() > docs.last_tick) docs.last_tick = list.back();
    any_list = true;
  }
  if (!any_list) docs.last_tick = docs.first_tick;
  docs.header =
      build_header_document(file_header, in.session_path, docs.channels.size(), docs.start_us);
  docs.events = bundle_io::build_events_json_from_markers(markers, docs.start_us);
  if (auto r = write_metadata_documents(staging, docs); !r) return std::unexpected(r.error());
  for (std::string_view n : kMetadataDocumentNames) artifacts.emplace_back(n);
  std::sort(artifacts.begin(), artifacts.end());
  artifacts.erase(std::unique(artifacts.begin(), artifacts.end()), artifacts.end());
  return {};
}

Step validate(PlainRun& run) {
  const auto& staging = run.staging;
  const auto& channel_names = run.channel_names;
  const auto& written_ticks = run.written_ticks;
  auto& missing = run.missing;
  FileOps& ops = run.ops;
  for (std::string& n : expected_bundle_artifacts(channel_names, written_ticks, false))
    if (!ops.exists(staging / n)) missing.push_back(std::move(n));
  auto validated = validate_bundle(staging, channel_names, written_ticks, false);
  if (!validated) return std::unexpected(std::move(validated.error()));
  run.counts = *validated;
  return {};
}

Step write_cache_state(PlainRun& run) {
  const PlainBundleInputs& in = run.in;
  const auto& staging = run.staging;
  const auto& previous = run.previous;
  const auto& channel_names = run.channel_names;
  const auto& derived_names = run.derived_names;
  const auto& artifacts = run.artifacts;
  CacheStateInputs cache = cache_state_identity(in);
  cache.previous = previous;
  cache.channel_names = channel_names;
  cache.derived_channel_names = derived_names;
  cache.owned_files = artifacts;
  cache.counts = run.counts;
  run.state = build_managed_cache_state(cache);
  if (auto r = write_document_file(staging / format_kvd::kCacheStateFileName,
                                   cache_state_to_json(run.state));
      !r)
    return std::unexpected(std::move(r.error()));
  return {};
}

Step publish(PlainRun& run) {
  auto published = publish_bundle(run.live, run.staging, run.previous, run.ops);
  if (!published) return std::unexpected(std::move(published.error()));
  run.published = std::move(*published);
  return {};
}

OpenBundleOutput plain_output(PlainRun& run) {
  auto& channel_names = run.channel_names;
  auto& derived_names = run.derived_names;
  auto& artifacts = run.artifacts;
  auto& missing = run.missing;
  const auto& families = run.families;
  const auto& keys = run.keys;
  const auto& tick_set = run.tick_set;
  OpenBundleOutput out;
  out.cache_state = std::move(run.state);
  out.pelxon_open_dir = run.published;
  out.cache_state_path = run.published / format_kvd::kCacheStateFileName;
  out.channel_names = std::move(channel_names);
  out.derived_channel_names = std::move(derived_names);
  out.artifacts = std::move(artifacts);
  out.missing_expected_channel_families =
      missing_expected_channel_families([&](std::string_view f) { return families.contains(f); },
                                        [&](std::string_view k) { return keys.contains(k); });
  out.missing_expected_legacy_artifacts = std::move(missing);
  out.tick_file_count = static_cast<std::uint32_t>(tick_set.size());
  return out;
}

}  // namespace

OpenBundleStageResult write_open_bundle(const PlainBundleInputs& in, FileOps& ops) {
  PlainRun run(in, ops);
  // 1. The records' ticks, families, times, markers and header; nothing without samples.
  scan_records(run);
  if (run.sample_count == 0) return NothingWritten{};
  // 2. What the live bundle carries over, and an empty staging folder.
  if (auto r = prepare_staging(run); !r) return std::unexpected(std::move(r.error()));
  // 3. Ticks per tick file.
  materialize_ticks(run);
  // 4. The channels' values straight into their files, and the channels the keys name.
  materialize_channels(run);
  // 5. The derived channels.
  derive_channels(run);
  // 6. The tick files that have samples.
  if (auto r = write_tick_files(run); !r) return std::unexpected(std::move(r.error()));
  // 7. The channel files kept; nothing is published without ECG, Z0 or SCL.
  auto compatible = keep_channel_files(run);
  if (!compatible) return std::unexpected(std::move(compatible.error()));
  if (!*compatible) return NothingWritten{};
  // 8. The metadata documents.
  if (auto r = write_metadata(run); !r) return std::unexpected(std::move(r.error()));
  // 9. Validation of the staged bundle.
  if (auto r = validate(run); !r) return std::unexpected(std::move(r.error()));
  // 10. The cache state.
  if (auto r = write_cache_state(run); !r) return std::unexpected(std::move(r.error()));
  // 11. Publishing over the live bundle.
  if (auto r = publish(run); !r) return std::unexpected(std::move(r.error()));
  return plain_output(run);
}

OpenBundleStageResult run_open_bundle_stage(std::string_view outer_stage,
                                            const json::Value& start_detail,
                                            const OpenBundleStageContext& ctx,
                                            const DecodedEventSession& decoded) {
  const std::string ready = std::string(outer_stage) + "_ready";
  return report_open_bundle_stage(outer_stage, start_detail, ctx.session_paths.root, [&] {
    return write_open_bundle(PlainBundleInputs{
        ctx.session_paths.root, decoded.events, ctx.input.session_data_path, ctx.session_id,
        ctx.processing_mode, ctx.pipeline_version, ctx.cache_identity, ready});
  });
}

}  // namespace tzor::api::export_bundle
