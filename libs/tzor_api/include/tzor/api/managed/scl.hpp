#pragma once
// Skin conductance: the session's mean SCL and whether the recording's header confirms
// dedicated hardware for it.

#include <optional>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::managed {

// Sum of the `SCL` samples as doubles from -0.0 in order, / n, × slope + constant; none without
// the channel or its samples.
std::optional<double> scl_channel_mean(const ecg::ChannelMap& channels);

// missing without an `SCL` channel; proxy_scl without a header or with an empty one; else
// true_scl for the first confirming key, proxy_scl when none confirms.
bundle::SclProvenance decide_scl_provenance(const ecg::ChannelMap& channels,
                                            const json::Object* header);

struct SclOutcome {
  bundle::SclProvenance provenance = bundle::SclProvenance::missing;
  bool research_valid = false;
  std::optional<double> mean;
  bool usable_mean = false;  // research-valid and a finite mean >= 0 (-0 counts)
};

SclOutcome scl_outcome(const ecg::ChannelMap& channels, const json::Object* header);

}  // namespace tzor::api::managed
