#pragma once
// The channels of one tick file read from its records' values: one walk of each record's keys
// for every channel, with the derivative's stretch edges closed afterwards. Inline: the walk
// runs once per sample of a session.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/plain_writer.hpp"
#include "tzor/api/decode/tick_grid.hpp"

namespace tzor::api::bundle {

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
  ChannelColumns(std::span<const decode::BundleChannelDescriptor* const> descriptors,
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
        case decode::ChannelDerivation::Direct:
        case decode::ChannelDerivation::Copy:
          *out++ = decode::float_to_sample(values.value_at(op.at[0]));
          break;
        case decode::ChannelDerivation::Difference:
          *out++ = decode::float_to_sample(values.value_at(op.at[0]) - values.value_at(op.at[1]));
          break;
        case decode::ChannelDerivation::VectorMagnitude: {
          const double x = values.value_at(op.at[0]), y = values.value_at(op.at[1]),
                       z = values.value_at(op.at[2]);
          *out++ = decode::float_to_sample(std::sqrt(x * x + y * y + z * z));
          break;
        }
        case decode::ChannelDerivation::Derivative: {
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
            *out++ = decode::float_to_sample(x - s.before_last);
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
    decode::ChannelDerivation derivation;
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
  static std::vector<std::span<const std::string_view>> operands(
      const decode::BundleChannelDescriptor& d) {
    const auto names = d.source_names;
    auto part = [&](std::size_t from, std::size_t count) {
      if (from >= names.size()) return std::span<const std::string_view>();
      return names.subspan(from, std::min(count, names.size() - from));
    };
    switch (d.derivation) {
      case decode::ChannelDerivation::Direct:
        return {names};
      case decode::ChannelDerivation::Copy:
      case decode::ChannelDerivation::Derivative:
        return {part(0, 1)};
      case decode::ChannelDerivation::Difference:
        return {part(0, 2), part(2, 2)};
      case decode::ChannelDerivation::VectorMagnitude:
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

  std::vector<const decode::BundleChannelDescriptor*> descriptors_;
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
    put(s.offset, decode::float_to_sample(slope_at(s.offset)));
    if (s.count >= 2)
      put(s.offset + s.count - 1, decode::float_to_sample(slope_at(s.offset + s.count - 1)));
  }
}

}  // namespace tzor::api::bundle
