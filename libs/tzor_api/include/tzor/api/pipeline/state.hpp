#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tzor/api/pipeline/open_bundle_stage.hpp"

namespace tzor::api::pipeline {

struct PipelineState {
  std::filesystem::path store_root;  // as given; created by the entry points when they need it
  std::string app_name;
  OpenBundleStages open_bundle_stages;
  // Called once per batch, on the thread that takes its last waiting session and before that
  // session runs: from then on each session still running is its thread's last. The worker
  // program stops keeping freed memory for later sessions there, so that each thread gives its
  // own back as it finishes instead of the process unmapping all of it at exit on one thread.
  std::function<void()> batch_queue_drained;
};

// Starts with the stand-in stages; the worker program installs its own.
std::shared_ptr<PipelineState> create_api_state(std::filesystem::path store_root,
                                                std::string_view app_name);

}  // namespace tzor::api::pipeline
