/*
 * Reads channels from records held in memory by running ChannelColumns over them as one stretch at
 * offset 0. A channel that some record cannot feed comes back as nullopt; with no records, each
 * channel is an empty vector.
 */
#include "plain_columns.hpp"

namespace tzor::api::bundle {

using adapter_core::Sample;

std::vector<std::optional<std::vector<std::int32_t>>> plain_channel_group_values(
    std::span<const decode::BundleChannelDescriptor* const> descriptors,
    std::span<const Sample* const> records) {
  std::vector<std::vector<std::int32_t>> out(descriptors.size(),
                                             std::vector<std::int32_t>(records.size()));
  std::vector<std::int32_t*> outputs;
  // The pointers stay valid only while the inner vectors are not resized.
  for (auto& o : out) outputs.push_back(o.data());
  ChannelColumns columns(descriptors, outputs, 0);
  for (const Sample* s : records) columns.add(s->values);
  std::vector<std::optional<std::vector<std::int32_t>>> result(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    if (!columns.alive(i)) continue;
    // For raw values 5, 8, 14 the walk leaves 0, 9 and an unset last slot; closing puts the
    // differences 3 and 6 at the ends.
    if (descriptors[i]->derivation == decode::ChannelDerivation::Derivative)
      close_derivative([&](std::size_t at, std::int32_t v) { out[i][at] = v; },
                       std::span(&columns.slope(i), 1), records.size());
    result[i] = std::move(out[i]);
  }
  return result;
}

std::optional<std::vector<std::int32_t>> plain_channel_values(
    const decode::BundleChannelDescriptor& d, std::span<const Sample* const> records) {
  const decode::BundleChannelDescriptor* one[] = {&d};
  return std::move(plain_channel_group_values(one, records).front());
}

}  // namespace tzor::api::bundle
