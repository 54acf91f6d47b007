#pragma once
// The session's .tzodatai archive: the published bundle's files gathered into two ZIP blocks
// and written whole, and its stage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/pipeline/open_bundle_stage.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::api::pipeline {

struct BundleFile {
  std::filesystem::path source_path;
  std::string archive_name;
};

// The ZIP format's limits, made small by tests.
struct ZipLimits {
  std::uint64_t max_entry_size = 0xFFFFFFFEull;  // bytes of one entry
  std::uint64_t max_offset = 0xFFFFFFFEull;      // offset of a local header or the directory
  std::uint64_t max_entries = 65534;
  std::uint64_t max_name = 65535;
};

std::expected<void, WorkerError> collect_bundle_files(const std::filesystem::path& root,
                                                      const std::filesystem::path& folder,
                                                      std::vector<BundleFile>& files);
// Extension comp, icomp or dbin, ASCII case ignored.
bool has_comp_or_dbin_extension(std::string_view name);
std::expected<std::string, WorkerError> build_zip_block(const std::vector<BundleFile>& files,
                                                        const ZipLimits& limits = {});
std::expected<void, WorkerError> write_tzodatai_archive(const std::filesystem::path& archive,
                                                        std::string_view first_block,
                                                        std::string_view second_block,
                                                        FileOps& ops = system_file_ops());
// The name and folder of a session's archive (see run_hybrid_preprocess).
std::filesystem::path tzodatai_archive_path(
    const std::optional<format_kvd::HybridSessionManifest>& manifest,
    const format_kvd::HybridPreprocessResult& result);

// The session archive written on a thread of its own while the bundle is made: a file is
// copied in once the bundle writer calls it final and every file sorting before it is in, so
// that the export finds most of the archive written. The export takes it only when what was
// copied is what the published bundle holds, file for file and unchanged since; otherwise it
// writes the archive whole as before. Dropped untaken, it removes its temporary file.
class TzodataiStream : public BundleFilesFeed {
 public:
  // The archive path the export is expected to choose, and the session folder it falls back to.
  TzodataiStream(std::filesystem::path planned_archive, std::filesystem::path session_dir);
  TzodataiStream(const TzodataiStream&) = delete;
  TzodataiStream& operator=(const TzodataiStream&) = delete;
  ~TzodataiStream() override;

  void files_final(const std::filesystem::path& folder, std::vector<std::string> final,
                   std::vector<std::string> pending) override;
  void moving() override;
  void moved(const std::filesystem::path& folder) override;
  // Returns once all that can be copied of what it was told is copied.
  void settle();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend std::expected<format_kvd::HybridPreprocessResult, WorkerError> export_tzodatai(
      format_kvd::HybridPreprocessResult, const ZipLimits&, FileOps&, TzodataiStream*);
};

// Where the export of this session's run is expected to put the archive.
std::filesystem::path planned_tzodatai_path(const std::string& session_data_path,
                                            const std::filesystem::path& session_dir,
                                            const std::string& session_id);

// Stage "tzodatai_export" for a result that names an open-bundle folder; with a stream that
// followed the bundle, what it wrote is finished instead of starting over.
std::expected<format_kvd::HybridPreprocessResult, WorkerError> export_tzodatai(
    format_kvd::HybridPreprocessResult result, const ZipLimits& limits = {},
    FileOps& ops = system_file_ops(), TzodataiStream* stream = nullptr);

}  // namespace tzor::api::pipeline
