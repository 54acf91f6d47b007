#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tzor/api/pipeline/open_bundle_stage.hpp"

namespace tzor::api {

struct PipelineState {
  std::filesystem::path store_root;  // as given; created by the entry points when they need it
  std::string app_name;
  OpenBundleStages open_bundle_stages;
};

// Starts with the stand-in stages; the worker program installs its own.
std::shared_ptr<PipelineState> create_api_state(std::filesystem::path store_root,
                                                std::string_view app_name);

}  // namespace tzor::api
