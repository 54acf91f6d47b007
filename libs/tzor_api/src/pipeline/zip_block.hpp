#pragma once
// The archive's ZIP blocks, entry by entry: where a block's bytes go, how an entry is copied in
// and checksummed, and the container header in front of the two blocks.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::pipeline::tzodatai {

// Bytes read from a bundle file at a time: small enough to stay in the processor's cache
// between the read, the checksum and the write.
inline constexpr std::size_t kCopyChunk = 1u << 20;

// Where a block's bytes go. Without a file the whole block stays in `pending`. With one,
// `pending` is handed to the file whenever it fills and at the block's end; the few bytes an
// entry settles only after its data (checksum and sizes) are then patched in at their offset.
struct BlockOut {
  std::string pending;
  std::uint64_t handed = 0;  // block bytes already in the file
  OutputFile* file = nullptr;
  std::uint64_t file_base = 0;  // the block's offset in the file
  std::string write_context;    // the text a failed write is reported under

  std::uint64_t size() const { return handed + pending.size(); }
};

// Bytes a block of these files takes when none changes before it is written.
std::uint64_t expected_block_size(const std::vector<BundleFile>& files);

// Which file an entry was copied from, as it stood: the same file unchanged gives the same entry.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const struct ::stat& st, std::uint64_t size);

struct CentralEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// One ZIP block entry by entry: the archive written as a whole and the archive written while
// its files are made give the same bytes.
class ZipBlock {
 public:
  ZipBlock(const ZipLimits& limits, BlockOut& out);

  std::size_t entries() const { return central_.size(); }

  // `opened` is the file already open (taken over and closed here), or -1; `copied_from`
  // receives the file as it stood while its bytes were copied.
  std::expected<void, WorkerError> add(const BundleFile& f, int opened = -1,
                                       std::optional<FileIdentity>* copied_from = nullptr);

  // Entries for files already open (taken over and closed here), in list order, their data
  // copied on up to `threads` threads at once, each at the offset the sizes before it lay out:
  // the same bytes as adding them one by one. Needs a block that goes to a file which can write
  // at an offset and set its end; a file whose size changes while it is copied fails the block,
  // as any error does, and leaves it unusable. `copied_from[k]` receives file k as it stood.
  std::expected<void, WorkerError> add_side_by_side(
      std::span<const BundleFile> files, std::span<const int> opened,
      std::span<std::optional<FileIdentity>> copied_from, unsigned threads);

  // The central directory and the end record, and the rest of the block handed on.
  std::expected<void, WorkerError> finish();

 private:
  const ZipLimits& limits_;
  BlockOut& out_;
  std::uint16_t dos_time_ = 0, dos_date_ = 0;
  std::vector<CentralEntry> central_;
};

std::expected<void, WorkerError> write_zip_block(const std::vector<BundleFile>& files,
                                                 const ZipLimits& limits, BlockOut& out);

// The 24-byte container header: the magic in UTF-16 big-endian, the format number and the
// second block's offset.
std::string container_header(std::uint64_t second_block_offset);

}  // namespace tzor::api::pipeline::tzodatai
