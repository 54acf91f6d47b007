#pragma once
// The archive's file: a temporary beside its place, written block by block and then put there.

#include <expected>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::pipeline::tzodatai {

struct Temporary {
  std::filesystem::path path;
  std::unique_ptr<OutputFile> file;
};

// Why a temporary could not be made: the error, and the system's code where it said one.
struct TemporaryFailure {
  WorkerError error;
  std::error_code code;
};

std::expected<Temporary, TemporaryFailure> create_temporary(const std::filesystem::path& archive,
                                                            FileOps& ops);

// The folder refuses new files: a write-protected card or a read-only mount.
bool folder_not_writable(std::error_code ec);

// Closes the written temporary and puts it in the archive's place.
std::expected<void, WorkerError> publish_temporary(Temporary& t,
                                                   const std::filesystem::path& archive,
                                                   FileOps& ops);

// The archive written block by block as the bundle's files are read: the same bytes as the two
// blocks built in memory and then written, without holding the bundle in memory on the way.
std::expected<void, WorkerError> stream_tzodatai_archive(Temporary& t,
                                                         const std::filesystem::path& archive,
                                                         const std::vector<BundleFile>& first,
                                                         const std::vector<BundleFile>& second,
                                                         const ZipLimits& limits, FileOps& ops);

}  // namespace tzor::api::pipeline::tzodatai
