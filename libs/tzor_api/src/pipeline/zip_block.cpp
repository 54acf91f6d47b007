#include "zip_block.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>

#include <libdeflate.h>

#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/base/clock.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;

namespace tzodatai {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// libdeflate's CRC folds with carry-less multiplies: several times zlib's speed, which matters
// when every byte of a bundle passes through it.
std::uint32_t crc_update(std::uint32_t crc, const char* data, std::size_t n) {
  return ::libdeflate_crc32(crc, data, n);
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The block's one modification time, in UTC; 1980-01-01 00:00:00 outside the DOS range.
std::pair<std::uint16_t, std::uint16_t> dos_time_now() {
  const std::time_t t = static_cast<std::time_t>(base::now_ms() / 1000);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) return {0, 0x21};
  const auto time =
      static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

WorkerError limit_error(std::string context, std::string_view what, std::uint64_t limit) {
  return WorkerError{std::move(context),
                     {std::string(what) + " exceeds the ZIP32 limit of " + std::to_string(limit)}};
}

std::expected<void, WorkerError> hand_on(BlockOut& out) {
  if (out.file == nullptr || out.pending.empty()) return {};
  if (auto ec = out.file->write(out.pending))
    return std::unexpected(WorkerError::os(out.write_context, ec));
  out.handed += out.pending.size();
  out.pending.clear();
  return {};
}

std::expected<void, WorkerError> patch(BlockOut& out, std::uint64_t at, std::string_view bytes) {
  if (at < out.handed) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), out.handed - at));
    if (auto ec = out.file->write_at(out.file_base + at, bytes.substr(0, n)))
      return std::unexpected(WorkerError::os(out.write_context, ec));
    bytes.remove_prefix(n);
    at += n;
  }
  if (!bytes.empty())
    out.pending.replace(static_cast<std::size_t>(at - out.handed), bytes.size(), bytes);
  return {};
}

// Reads the whole file into the block (until its end, so a file that grew is taken whole),
// checksumming each piece while it is still in cache.
std::expected<void, WorkerError> copy_entry_data(BlockOut& out, int fd, const std::string& name,
                                                 const ZipLimits& limits, std::uint32_t& crc,
                                                 std::uint64_t& copied) {
  for (;;) {
    std::size_t room = 0;
    if (out.file != nullptr) {
      if (out.pending.size() >= kCopyChunk)
        if (auto r = hand_on(out); !r) return r;
      room = kCopyChunk - out.pending.size();
    } else {
      // In memory the block was sized up front; only a file that grew goes past it.
      room = std::min(kCopyChunk, out.pending.capacity() - out.pending.size());
      if (room == 0) room = 64u << 10;
    }
    const std::size_t at = out.pending.size();
    ssize_t n = 0;
    int read_errno = 0;
    out.pending.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
      do n = ::read(fd, p + at, room);
      while (n < 0 && errno == EINTR);
      read_errno = errno;
      return at + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n < 0)
      return std::unexpected(WorkerError::os(ctx::writing_zip_entry(name),
                                             std::error_code(read_errno, std::generic_category())));
    if (n == 0) return {};
    copied += static_cast<std::uint64_t>(n);
    // A file that grew while it was copied is judged by what was copied.
    if (copied > limits.max_entry_size)
      return std::unexpected(
          limit_error(ctx::writing_zip_entry(name), "entry size", limits.max_entry_size));
    crc = crc_update(crc, out.pending.data() + at, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Bytes a block of these files takes when none changes before it is written.
std::uint64_t expected_block_size(const std::vector<BundleFile>& files) {
  std::uint64_t size = 22;
  for (const auto& f : files) {
    std::error_code ec;
    const auto bytes = fs::file_size(f.source_path, ec);
    size += (ec ? 0 : bytes) + 76 + 2 * f.archive_name.size();
  }
  return size;
}

std::optional<FileIdentity> identity_of(const struct ::stat& st, std::uint64_t size) {
  return FileIdentity{
      st.st_dev, st.st_ino, size,
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

ZipBlock::ZipBlock(const ZipLimits& limits, BlockOut& out) : limits_(limits), out_(out) {
  std::tie(dos_time_, dos_date_) = dos_time_now();
}

std::expected<void, WorkerError> ZipBlock::add(const BundleFile& f, int opened,
                                               std::optional<FileIdentity>* copied_from) {
  std::string& o = out_.pending;
  const std::string& name = f.archive_name;
  auto refused = [&](WorkerError e) -> std::expected<void, WorkerError> {
    if (opened >= 0) ::close(opened);
    return std::unexpected(std::move(e));
  };
  if (name.size() > limits_.max_name)
    return refused(limit_error(ctx::starting_zip_entry(name), "name length", limits_.max_name));
  if (central_.size() >= limits_.max_entries)
    return refused(limit_error(ctx::writing_zip_entry(name), "entry count", limits_.max_entries));
  if (out_.size() > limits_.max_offset)
    return refused(limit_error(ctx::writing_zip_entry(name), "entry offset", limits_.max_offset));
  const int fd = opened >= 0 ? opened : ::open(f.source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(WorkerError::os(ctx::reading(f.source_path), last_error()));
  struct ::stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && static_cast<std::uint64_t>(st.st_size) > limits_.max_entry_size) {
    ::close(fd);
    return std::unexpected(
        limit_error(ctx::writing_zip_entry(name), "entry size", limits_.max_entry_size));
  }
  CentralEntry e{name, 0, 0, static_cast<std::uint32_t>(out_.size())};
  const std::uint16_t flags = ascii_only(name) ? 0 : 0x0800;  // UTF-8 names
  put32(o, 0x04034b50);
  put16(o, 20);
  put16(o, flags);
  put16(o, 0);
  put16(o, dos_time_);
  put16(o, dos_date_);
  const std::uint64_t crc_at = out_.size();
  put32(o, 0);
  put32(o, 0);
  put32(o, 0);
  put16(o, static_cast<std::uint32_t>(name.size()));
  put16(o, 0);
  o += name;
  std::uint64_t copied = 0;
  std::uint32_t crc = 0;
  auto copy = copy_entry_data(out_, fd, name, limits_, crc, copied);
  ::close(fd);
  if (!copy) return copy;
  if (copied_from) *copied_from = stated ? identity_of(st, copied) : std::nullopt;
  e.crc = crc;
  e.size = static_cast<std::uint32_t>(copied);
  std::string fields;
  put32(fields, crc);
  put32(fields, e.size);
  put32(fields, e.size);
  if (auto r = patch(out_, crc_at, fields); !r) return r;
  central_.push_back(std::move(e));
  return {};
}

namespace {

// An entry of a run copied side by side: where its local header stands in the block, and the
// file as it stood when the run was laid out.
struct LaidEntry {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  struct ::stat st {};
};

std::string local_header(std::string_view name, std::uint16_t time, std::uint16_t date,
                         std::uint32_t crc, std::uint32_t size) {
  std::string o;
  put32(o, 0x04034b50);
  put16(o, 20);
  put16(o, ascii_only(name) ? 0 : 0x0800);
  put16(o, 0);
  put16(o, time);
  put16(o, date);
  put32(o, crc);
  put32(o, size);
  put32(o, size);
  put16(o, static_cast<std::uint32_t>(name.size()));
  put16(o, 0);
  o += name;
  return o;
}

// File `fd`'s `size` bytes into the file at `to`, checksummed on the way; an error when the file
// holds fewer or more bytes than that now.
std::expected<std::uint32_t, WorkerError> copy_laid_data(OutputFile& file, int fd,
                                                         std::uint64_t size, std::uint64_t to,
                                                         const std::string& name,
                                                         const std::string& write_context,
                                                         std::string& buffer) {
  std::uint32_t crc = 0;
  std::uint64_t left = size;
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        left == 0 ? 1 : left, buffer.size()));  // one byte past the end: did it grow?
    ssize_t n = 0;
    do n = ::read(fd, buffer.data(), want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(WorkerError::os(ctx::writing_zip_entry(name), last_error()));
    if (left == 0) {
      if (n > 0) break;
      return crc;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    crc = crc_update(crc, buffer.data(), got);
    if (auto ec = file.write_at(to, std::string_view(buffer.data(), got)))
      return std::unexpected(WorkerError::os(write_context, ec));
    to += got;
    left -= got;
  }
  return std::unexpected(
      WorkerError::plain(ctx::writing_zip_entry(name) + ": changed while copied"));
}

}  // namespace

std::expected<void, WorkerError> ZipBlock::add_side_by_side(
    std::span<const BundleFile> files, std::span<const int> opened,
    std::span<std::optional<FileIdentity>> copied_from, unsigned threads) {
  const auto close_all = [&] {
    for (int fd : opened)
      if (fd >= 0) ::close(fd);
  };
  const auto refused = [&](WorkerError e) -> std::expected<void, WorkerError> {
    close_all();
    return std::unexpected(std::move(e));
  };
  if (files.empty()) return {};
  if (out_.file == nullptr) return refused(WorkerError::plain("side-by-side entries need a file"));
  if (auto r = hand_on(out_); !r) return refused(std::move(r.error()));
  // Asked once before anything is copied: a file that cannot set its end cannot take a run.
  if (auto ec = out_.file->set_end(out_.file_base + out_.size()))
    return refused(WorkerError::os(out_.write_context, ec));
  // Laid out one after another from the sizes the files have now, under the limits add() keeps.
  std::vector<LaidEntry> laid(files.size());
  std::uint64_t end = out_.size();
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string& name = files[k].archive_name;
    if (name.size() > limits_.max_name)
      return refused(limit_error(ctx::starting_zip_entry(name), "name length", limits_.max_name));
    if (central_.size() + k >= limits_.max_entries)
      return refused(limit_error(ctx::writing_zip_entry(name), "entry count", limits_.max_entries));
    if (end > limits_.max_offset)
      return refused(limit_error(ctx::writing_zip_entry(name), "entry offset", limits_.max_offset));
    if (::fstat(opened[k], &laid[k].st) != 0)
      return refused(WorkerError::os(ctx::reading(files[k].source_path), last_error()));
    laid[k].size = static_cast<std::uint64_t>(laid[k].st.st_size);
    if (laid[k].size > limits_.max_entry_size)
      return refused(
          limit_error(ctx::writing_zip_entry(name), "entry size", limits_.max_entry_size));
    laid[k].at = end;
    end += 30 + name.size() + laid[k].size;
  }

  // The entries shared out among the hands: one reads and checksums while another writes, as
  // writes to one file take their turns.
  std::vector<std::optional<std::expected<std::uint32_t, WorkerError>>> copied(files.size());
  std::atomic<std::size_t> next{0};
  const auto copy_some = [&] {
    std::string buffer;
    try {
      buffer.resize(kCopyChunk);
    } catch (const std::bad_alloc&) {
      return;  // the entries left are taken by the others, or fail the run below
    }
    for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
      const std::string& name = files[k].archive_name;
      const std::uint64_t at = out_.file_base + laid[k].at;
      auto crc = copy_laid_data(*out_.file, opened[k], laid[k].size, at + 30 + name.size(), name,
                                out_.write_context, buffer);
      if (crc) {
        const std::string header = local_header(name, dos_time_, dos_date_, *crc,
                                                static_cast<std::uint32_t>(laid[k].size));
        if (auto ec = out_.file->write_at(at, header))
          crc = std::unexpected(WorkerError::os(out_.write_context, ec));
      }
      copied[k].emplace(std::move(crc));
    }
  };
  std::vector<std::thread> helpers;
  // A short run is copied by this thread alone: a second would cost more than it saves.
  constexpr std::uint64_t kHandsFrom = std::uint64_t{8} << 20;
  const std::size_t hands =
      end - laid.front().at < kHandsFrom ? 1 : std::min<std::size_t>(threads, files.size());
  for (std::size_t t = 1; t < hands; ++t) {
    try {
      helpers.emplace_back(copy_some);
    } catch (const std::system_error&) {
      break;  // fewer hands: this thread takes what is left
    }
  }
  copy_some();
  for (auto& h : helpers) h.join();
  close_all();
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!copied[k]) return std::unexpected(WorkerError::plain("out of memory copying entries"));
    if (!*copied[k]) return std::unexpected(std::move(copied[k]->error()));
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    central_.push_back(CentralEntry{files[k].archive_name, **copied[k],
                                    static_cast<std::uint32_t>(laid[k].size),
                                    static_cast<std::uint32_t>(laid[k].at)});
    copied_from[k] = identity_of(laid[k].st, laid[k].size);
  }
  out_.handed = end;
  if (auto ec = out_.file->set_end(out_.file_base + end))
    return std::unexpected(WorkerError::os(out_.write_context, ec));
  return {};
}

std::expected<void, WorkerError> ZipBlock::finish() {
  std::string& o = out_.pending;
  const std::uint64_t cd_offset = out_.size();
  for (const auto& e : central_) {
    const std::uint16_t flags = ascii_only(e.name) ? 0 : 0x0800;
    put32(o, 0x02014b50);
    put16(o, 0x031E);  // made by: Unix, 3.0
    put16(o, 20);
    put16(o, flags);
    put16(o, 0);
    put16(o, dos_time_);
    put16(o, dos_date_);
    put32(o, e.crc);
    put32(o, e.size);
    put32(o, e.size);
    put16(o, static_cast<std::uint32_t>(e.name.size()));
    put16(o, 0);
    put16(o, 0);
    put16(o, 0);
    put16(o, 0);
    put32(o, 0100644u << 16);  // a regular file, rw-r--r--
    put32(o, e.offset);
    o += e.name;
  }
  const std::uint64_t cd_size = out_.size() - cd_offset;
  // The directory's start and end must both be addressable by 32-bit offsets.
  if (cd_offset + cd_size > limits_.max_offset)
    return std::unexpected(
        limit_error("finalizing zip block", "central directory end", limits_.max_offset));
  put32(o, 0x06054b50);
  put16(o, 0);
  put16(o, 0);
  put16(o, static_cast<std::uint32_t>(central_.size()));
  put16(o, static_cast<std::uint32_t>(central_.size()));
  put32(o, static_cast<std::uint32_t>(cd_size));
  put32(o, static_cast<std::uint32_t>(cd_offset));
  put16(o, 0);
  return hand_on(out_);
}

std::expected<void, WorkerError> write_zip_block(const std::vector<BundleFile>& files,
                                                 const ZipLimits& limits, BlockOut& out) {
  ZipBlock block(limits, out);
  for (const auto& f : files)
    if (auto r = block.add(f); !r) return r;
  return block.finish();
}

// The 24-byte container header: the magic in UTF-16 big-endian, the format number and the
// second block's offset.
std::string container_header(std::uint64_t second_block_offset) {
  std::string header;
  for (char c : std::string_view("TZODATA")) {
    header += '\0';
    header += c;
  }
  header += '\0';
  header += '\4';
  for (int i = 7; i >= 0; --i) header += static_cast<char>((second_block_offset >> (8 * i)) & 0xFF);
  return header;
}

}  // namespace tzodatai

std::expected<std::string, WorkerError> build_zip_block(const std::vector<BundleFile>& files,
                                                        const ZipLimits& limits) {
  tzodatai::BlockOut out;
  // Room for the whole block up front: growing it would copy it and double the peak memory.
  out.pending.reserve(static_cast<std::size_t>(tzodatai::expected_block_size(files)));
  // Large pages for a large block: faulting in 4 KiB pages costs more than copying the bytes.
  if (out.pending.capacity() >= (8u << 20)) {
    const auto start = reinterpret_cast<std::uintptr_t>(out.pending.data());
    const std::uintptr_t huge = 2u << 20;
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + out.pending.capacity()) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  if (auto r = tzodatai::write_zip_block(files, limits, out); !r)
    return std::unexpected(std::move(r.error()));
  return std::move(out.pending);
}

}  // namespace tzor::api::pipeline
