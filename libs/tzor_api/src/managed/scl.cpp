/*
 * Works out the mean skin conductance of the "SCL" channel and whether the header vouches for
 * dedicated electrodes. scl_outcome joins the two independent answers: the mean is reported
 * whenever samples exist, while usable_mean also demands confirmed hardware and a finite,
 * non-negative value. A channel without such confirmation counts as proxy_scl.
 */
#include "tzor/api/managed/scl.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tzor::api::managed {

using bundle::SclProvenance;

std::optional<double> scl_channel_mean(const ecg::ChannelMap& channels) {
  const auto it = channels.find("SCL");
  if (it == channels.end()) return std::nullopt;
  const auto samples = it->second.samples();
  if (samples.empty()) return std::nullopt;
  // The samples are integers: while every partial sum stays within 2^53 each double addition
  // is exact, so the in-order double sum is the integer sum, which adds up in any order (and
  // widens). The first sample turns the starting -0.0 into +0.0, as the conversion of 0 does.
  std::int64_t exact = 0;
  std::uint64_t largest = 0;
  for (std::int32_t v : samples) {
    exact += v;
    // Widening before the negation matters for INT32_MIN, whose magnitude 2147483648 does not fit
    // in 32 bits.
    const auto magnitude = static_cast<std::uint64_t>(v < 0 ? -std::int64_t{v} : std::int64_t{v});
    largest = magnitude > largest ? magnitude : largest;
  }
  double sum = -0.0;
  // If count times largest magnitude is at most 2^53, no partial sum can leave the exact range.
  // Dividing avoids overflow in that product, and testing for zero first avoids dividing by zero.
  // At the worst magnitude, 2^31, up to 4194304 samples take the integer path.
  if (largest == 0 || samples.size() <= (std::uint64_t{1} << 53) / largest) {
    sum = static_cast<double>(exact);
  } else {
    for (std::int32_t v : samples) sum += static_cast<double>(v);
  }
  const double mean = sum / static_cast<double>(samples.size());
  return mean * it->second.descriptor.slope + it->second.descriptor.constant;
}

namespace {
bool confirms_hardware(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded == "true_scl" || folded == "extra_electrodes" || folded == "dedicated_scl";
}
}  // namespace

SclProvenance decide_scl_provenance(const ecg::ChannelMap& channels, const json::Object* header) {
  if (!channels.contains("SCL")) return SclProvenance::missing;
  if (!header || header->empty()) return SclProvenance::proxy_scl;
  static constexpr std::array<std::string_view, 4> kFlags{
      "scl_hardware_present", "true_scl", "extra_electrodes", "eda_extra_electrodes"};
  static constexpr std::array<std::string_view, 3> kWords{"scl_provenance", "eda_mode",
                                                          "eda_source"};
  // One confirming key is enough. A flag that is false or not a boolean vetoes nothing; the search
  // just moves on to the next key.
  for (std::string_view k : kFlags)
    if (const auto it = header->find(k);
        it != header->end() && it->second.is_bool() && it->second.as_bool())
      return SclProvenance::true_scl;
  for (std::string_view k : kWords)
    if (const auto it = header->find(k);
        it != header->end() && it->second.is_string() && confirms_hardware(it->second.as_string()))
      return SclProvenance::true_scl;
  return SclProvenance::proxy_scl;
}

SclOutcome scl_outcome(const ecg::ChannelMap& channels, const json::Object* header) {
  SclOutcome o;
  o.provenance = decide_scl_provenance(channels, header);
  o.research_valid = o.provenance == SclProvenance::true_scl;
  o.mean = scl_channel_mean(channels);
  // The mean is tested for presence before it is dereferenced.
  o.usable_mean = o.research_valid && o.mean && std::isfinite(*o.mean) && !(*o.mean < 0);
  return o;
}

}  // namespace tzor::api::managed
