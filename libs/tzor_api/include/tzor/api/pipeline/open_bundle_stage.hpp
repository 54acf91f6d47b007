#pragma once
// Where the open-bundle writers join the preprocess run. The driver calls the two stages
// through PipelineState::open_bundle_stages and never changes when a real writer arrives.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/cache_state.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::pipeline {

struct OpenBundleOutput {
  format_kvd::HybridPelxonCacheState cache_state;
  std::filesystem::path pelxon_open_dir;
  std::filesystem::path cache_state_path;
  std::vector<std::string> channel_names;
  std::vector<std::string> derived_channel_names;
  std::vector<std::string> artifacts;
  std::vector<std::string> missing_expected_channel_families;
  std::vector<std::string> missing_expected_legacy_artifacts;
  std::uint32_t tick_file_count = 0;
};

// No usable channel: nothing was published.
struct NothingWritten {};

using OpenBundleStageResult =
    std::expected<std::variant<OpenBundleOutput, NothingWritten>, WorkerError>;

// What a bundle writer tells whoever copies its files while it still writes others (the session
// archive, see TzodataiStream): which files are final, and where they lie while the bundle's
// folder moves.
class BundleFilesFeed {
 public:
  virtual ~BundleFilesFeed() = default;
  // The files named in `final` are complete in `folder` and are not written again. Of the files
  // still to come only those named in `pending` are known; one that is not, and sorts before a
  // file already taken, only costs the copier its head start.
  virtual void files_final(const std::filesystem::path& folder, std::vector<std::string> final,
                           std::vector<std::string> pending) = 0;
  // The folder is about to be renamed: returns once no file in it is being opened, and none is
  // until `moved` names its new place.
  virtual void moving() = 0;
  virtual void moved(const std::filesystem::path& folder) = 0;
};

struct OpenBundleStageContext {
  const SessionPaths& session_paths;
  const format_kvd::HybridPreprocessInput& input;
  std::string session_id;
  format_kvd::HybridProcessingMode processing_mode{};
  std::string pipeline_version;
  std::string cache_identity;
  std::string outer_stage;             // "raw_parity" or "legacy_parity"
  BundleFilesFeed* archive = nullptr;  // told as the bundle's files become final, when set
};

using ManagedOpenBundleStage = std::function<OpenBundleStageResult(
    std::string_view outer_stage, const json::Value& start_detail, const OpenBundleStageContext&,
    const decode::DecodedSession&)>;
using PlainOpenBundleStage = std::function<OpenBundleStageResult(
    std::string_view outer_stage, const json::Value& start_detail, const OpenBundleStageContext&,
    const decode::DecodedEventSession&)>;

struct OpenBundleStages {
  ManagedOpenBundleStage managed;  // after decode_session_sources
  PlainOpenBundleStage plain;      // after decode_session_file
};

// The reporting every stage shares: the outer stage, and "pelxon_open_bundle" inside it, around
// the writer; the writer's answer comes back unchanged.
OpenBundleStageResult report_open_bundle_stage(
    std::string_view outer_stage, const json::Value& start_detail,
    const std::filesystem::path& session_root,
    const std::function<OpenBundleStageResult()>& writer);

// Writes nothing: both stages answer NothingWritten after reporting it, so a run that needs a
// bundle ends with its road's refusal until the bundle writers are built.
OpenBundleStages stand_in_open_bundle_stages();

}  // namespace tzor::api::pipeline
