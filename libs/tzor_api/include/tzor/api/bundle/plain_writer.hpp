#pragma once
// The plain open-bundle writer: the bundle straight from the decoded records of one recording,
// without analyses, and the stage that reports it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"
#include "tzor/api/decode/channels.hpp"
#include "tzor/api/file_ops.hpp"
#include "tzor/api/pipeline/open_bundle_stage.hpp"

namespace tzor::api::bundle {

struct PlainBundleInputs {
  std::filesystem::path session_folder;
  const std::vector<adapter_core::DecodedEvent>& records;
  std::string_view session_path;
  std::string_view session_id;
  format_kvd::HybridProcessingMode processing_mode{};
  std::string_view pipeline_version;
  std::string_view cache_identity;
  std::string_view ready_label;  // outer stage + "_ready"
};

// The plain road's descriptor for a decoder sample key (units as UTF-8 symbols); none for keys
// it does not carry.
std::optional<decode::BundleChannelDescriptor> plain_channel_for_key(std::string_view key);

// A float as a sample through the records' first present value names; none when a record
// lacks what the derivation needs.
std::optional<std::vector<std::int32_t>> plain_channel_values(
    const decode::BundleChannelDescriptor& d, std::span<const adapter_core::Sample* const> records);

// The same for several descriptors over the records of their one tick file, in one walk of each
// record's values.
std::vector<std::optional<std::vector<std::int32_t>>> plain_channel_group_values(
    std::span<const decode::BundleChannelDescriptor* const> descriptors,
    std::span<const adapter_core::Sample* const> records);

pipeline::OpenBundleStageResult write_open_bundle(const PlainBundleInputs& in,
                                                  FileOps& ops = system_file_ops());

// The wrapper the driver calls on the plain road: the outer stage and "pelxon_open_bundle"
// around write_open_bundle.
pipeline::OpenBundleStageResult run_open_bundle_stage(std::string_view outer_stage,
                                                      const json::Value& start_detail,
                                                      const pipeline::OpenBundleStageContext& ctx,
                                                      const decode::DecodedEventSession& decoded);

}  // namespace tzor::api::bundle
