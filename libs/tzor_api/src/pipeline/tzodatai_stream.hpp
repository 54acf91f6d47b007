#pragma once
// What the export takes over from a TzodataiStream that followed the bundle.

#include <filesystem>
#include <optional>
#include <vector>

#include "archive_file.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"

namespace tzor::api::pipeline::tzodatai {

struct StreamedArchive {
  Temporary temp;
  std::filesystem::path archive;
  bool in_session_folder = false;
};

// The finished archive for the bundle as published, when what was written fits it; none
// otherwise (nothing of it is left behind then).
std::optional<StreamedArchive> take_streamed(TzodataiStream::Impl& stream,
                                             const std::filesystem::path& expected,
                                             std::vector<BundleFile> first,
                                             std::vector<BundleFile> second,
                                             const ZipLimits& asked);

}  // namespace tzor::api::pipeline::tzodatai
