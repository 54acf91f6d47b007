#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <libdeflate.h>

#include "../log_bridge.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "tzor/api/progress.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::api {

namespace fs = std::filesystem;
using format_kvd::HybridPreprocessResult;
using format_kvd::HybridSessionManifest;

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

struct CentralEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool has_comp_or_dbin_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower_ascii(base.substr(dot + 1));
  return ext == "comp" || ext == "icomp" || ext == "dbin";
}

std::expected<void, WorkerError> collect_bundle_files(const fs::path& root, const fs::path& folder,
                                                      std::vector<BundleFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::reading(folder), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(WorkerError::os(ec));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto r = collect_bundle_files(root, p, files); !r) return r;
      continue;
    }
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected(WorkerError::plain("stripping " + path_display_string(root) +
                                                " from " + path_display_string(p)));
    std::string name = path_display_string(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    files.push_back({p, std::move(name)});
  }
  if (ec) return std::unexpected(WorkerError::os(ec));
  return {};
}

namespace {

// Bytes read from a bundle file at a time: small enough to stay in the processor's cache
// between the read, the checksum and the write.
constexpr std::size_t kCopyChunk = 1u << 20;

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

// Which file an entry was copied from, as it stood: the same file unchanged gives the same entry.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const struct ::stat& st, std::uint64_t size) {
  return FileIdentity{
      st.st_dev, st.st_ino, size,
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One ZIP block entry by entry: the archive written as a whole and the archive written while
// its files are made give the same bytes.
class ZipBlock {
 public:
  ZipBlock(const ZipLimits& limits, BlockOut& out) : limits_(limits), out_(out) {
    std::tie(dos_time_, dos_date_) = dos_time_now();
  }

  std::size_t entries() const { return central_.size(); }

  // `opened` is the file already open (taken over and closed here), or -1; `copied_from`
  // receives the file as it stood while its bytes were copied.
  std::expected<void, WorkerError> add(const BundleFile& f, int opened = -1,
                                       std::optional<FileIdentity>* copied_from = nullptr) {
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

  // The central directory and the end record, and the rest of the block handed on.
  std::expected<void, WorkerError> finish() {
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

 private:
  const ZipLimits& limits_;
  BlockOut& out_;
  std::uint16_t dos_time_ = 0, dos_date_ = 0;
  std::vector<CentralEntry> central_;
};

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

struct Temporary {
  fs::path path;
  std::unique_ptr<OutputFile> file;
};

// Why a temporary could not be made: the error, and the system's code where it said one.
struct TemporaryFailure {
  WorkerError error;
  std::error_code code;
};

std::expected<Temporary, TemporaryFailure> create_temporary(const fs::path& archive, FileOps& ops) {
  const fs::path parent = archive.parent_path();
  if (!parent.empty())
    if (auto ec = ops.create_directories(parent))
      return std::unexpected(
          TemporaryFailure{WorkerError::os(ctx::creating_parent(parent), ec), ec});
  const std::string last = archive.filename().native();
  const std::string tmp_name =
      (last.empty() || !base::is_valid_utf8(last) ? std::string("session.tzodatai") : last) +
      ".tmp";
  Temporary t{parent / tmp_name, nullptr};
  auto file = ops.create(t.path);
  if (!file && file.error() == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(TemporaryFailure{link_refusal(t.path), file.error()});
  if (!file)
    return std::unexpected(
        TemporaryFailure{WorkerError::os(ctx::writing(t.path), file.error()), file.error()});
  t.file = std::move(*file);
  return t;
}

// The folder refuses new files: a write-protected card or a read-only mount.
bool folder_not_writable(std::error_code ec) {
  return ec == std::errc::read_only_file_system || ec == std::errc::permission_denied;
}

// Closes the written temporary and puts it in the archive's place.
std::expected<void, WorkerError> publish_temporary(Temporary& t, const fs::path& archive,
                                                   FileOps& ops) {
  if (auto ec = t.file->close()) {
    ops.remove_file(t.path);
    return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
  }
  struct ::stat st {};
  if (::lstat(archive.c_str(), &st) == 0)
    if (auto ec = ops.remove_file(archive))
      return std::unexpected(WorkerError::os(ctx::replacing(archive), ec));
  if (auto ec = ops.rename(t.path, archive))
    return std::unexpected(WorkerError::os(ctx::moving(t.path, archive), ec));
  return {};
}

// The archive written block by block as the bundle's files are read: the same bytes as the two
// blocks built in memory and then written, without holding the bundle in memory on the way.
std::expected<void, WorkerError> stream_tzodatai_archive(Temporary& t, const fs::path& archive,
                                                         const std::vector<BundleFile>& first,
                                                         const std::vector<BundleFile>& second,
                                                         const ZipLimits& limits, FileOps& ops) {
  const auto written = [&]() -> std::expected<void, WorkerError> {
    const std::uint64_t expected_first = expected_block_size(first);
    if (auto ec = t.file->write(container_header(24 + expected_first)))
      return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
    BlockOut one{{}, 0, t.file.get(), 24, ctx::writing(t.path)};
    one.pending.reserve(kCopyChunk + (64u << 10));
    if (auto r = write_zip_block(first, limits, one); !r) return r;
    BlockOut two{std::move(one.pending), 0, t.file.get(), 24 + one.handed, one.write_context};
    two.pending.clear();
    if (auto r = write_zip_block(second, limits, two); !r) return r;
    // A file of the first block changed its size after it was measured.
    if (one.handed != expected_first)
      if (auto ec = t.file->write_at(0, container_header(24 + one.handed)))
        return std::unexpected(WorkerError::os(ctx::writing(t.path), ec));
    return {};
  }();
  if (!written) {
    t.file->close();
    ops.remove_file(t.path);
    return written;
  }
  return publish_temporary(t, archive, ops);
}

}  // namespace

std::expected<std::string, WorkerError> build_zip_block(const std::vector<BundleFile>& files,
                                                        const ZipLimits& limits) {
  BlockOut out;
  // Room for the whole block up front: growing it would copy it and double the peak memory.
  out.pending.reserve(static_cast<std::size_t>(expected_block_size(files)));
  // Large pages for a large block: faulting in 4 KiB pages costs more than copying the bytes.
  if (out.pending.capacity() >= (8u << 20)) {
    const auto start = reinterpret_cast<std::uintptr_t>(out.pending.data());
    const std::uintptr_t huge = 2u << 20;
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + out.pending.capacity()) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  if (auto r = write_zip_block(files, limits, out); !r)
    return std::unexpected(std::move(r.error()));
  return std::move(out.pending);
}

std::expected<void, WorkerError> write_tzodatai_archive(const fs::path& archive,
                                                        std::string_view first,
                                                        std::string_view second, FileOps& ops) {
  auto t = create_temporary(archive, ops);
  if (!t) return std::unexpected(std::move(t.error().error));
  const std::string header = container_header(24 + static_cast<std::uint64_t>(first.size()));
  for (std::string_view part : {std::string_view(header), first, second}) {
    if (auto ec = t->file->write(part)) {
      t->file->close();
      ops.remove_file(t->path);
      return std::unexpected(WorkerError::os(ctx::writing(t->path), ec));
    }
  }
  return publish_temporary(*t, archive, ops);
}

namespace {

bool same_limits(const ZipLimits& a, const ZipLimits& b) {
  return a.max_entry_size == b.max_entry_size && a.max_offset == b.max_offset &&
         a.max_entries == b.max_entries && a.max_name == b.max_name;
}

// An entry copied before the export named the bundle's files, checked against them then.
struct Copied {
  std::string name;
  std::optional<FileIdentity> from;
};

std::optional<FileIdentity> identity_now(const fs::path& p) {
  struct ::stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

struct TzodataiStream::Impl {
  Impl(fs::path planned_archive, fs::path session)
      : planned(std::move(planned_archive)), session_dir(std::move(session)) {}

  const fs::path planned, session_dir;
  const ZipLimits limits{};

  std::mutex m;
  std::condition_variable cv;
  std::uint64_t news = 0;  // counts every change below
  fs::path folder;
  bool fed = false, folder_moving = false, stop = false;
  std::set<std::string> final_names;
  std::vector<std::string> pending;
  // The bundle as published, from the export.
  std::optional<std::pair<std::vector<BundleFile>, std::vector<BundleFile>>> published;

  std::thread thread;
  std::uint64_t waiting_since = ~std::uint64_t{0};  // the news the thread waits beyond
  bool done = false;                                // the whole archive is in the temporary
  std::optional<Temporary> temp;
  fs::path archive;                // where the temporary goes
  bool in_session_folder = false;  // the recording's folder refused it

  // The smallest name still to come in the block, none when none is.
  std::optional<std::string> first_pending(bool first_block) const {
    std::optional<std::string> least;
    for (const auto& n : pending)
      if (has_comp_or_dbin_extension(n) == first_block && (!least || n < *least)) least = n;
    return least;
  }

  // `name` opened where the bundle's folder stands now; a move under way is waited out, and none
  // starts while a file is being opened.
  std::optional<std::pair<int, BundleFile>> open_fed(const std::string& name) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop || !folder_moving; });
    if (stop) return std::nullopt;
    BundleFile f{folder / name, name};
    const int fd = ::open(f.source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return std::pair{fd, std::move(f)};
  }

  std::expected<void, WorkerError> copy_fed(ZipBlock& block, const std::string& name,
                                            std::vector<Copied>& copied) {
    auto opened = open_fed(name);
    if (!opened) return std::unexpected(WorkerError::plain("no longer fed"));
    Copied c{name, std::nullopt};
    if (auto r = block.add(opened->second, opened->first, &c.from); !r) return r;
    copied.push_back(std::move(c));
    return {};
  }

  // What was copied before the bundle was published is what it holds, unchanged since.
  static bool still_holds(const std::vector<Copied>& copied, const std::vector<BundleFile>& files) {
    if (copied.size() > files.size()) return false;
    for (std::size_t k = 0; k < copied.size(); ++k)
      if (copied[k].name != files[k].archive_name || !copied[k].from ||
          identity_now(files[k].source_path) != copied[k].from)
        return false;
    return true;
  }

  bool write() {
    std::vector<Copied> first_copied, second_copied;
    // The first block, once all its files are known and final.
    std::vector<std::string> first_names;
    std::vector<BundleFile> first_files;
    {
      std::unique_lock lock(m);
      const auto first_block_known = [&] { return published || (fed && !first_pending(true)); };
      while (!stop && !first_block_known()) {
        waiting_since = news;
        cv.notify_all();
        cv.wait(lock, [&] { return stop || news != waiting_since; });
      }
      if (stop) return false;
      if (published) {
        first_files = published->first;
      } else {
        for (const auto& n : final_names)
          if (has_comp_or_dbin_extension(n)) first_files.push_back({folder / n, n});
      }
      for (const auto& f : first_files) first_names.push_back(f.archive_name);
    }
    auto t = create_temporary(planned, system_file_ops());
    archive = planned;
    if (!t && folder_not_writable(t.error().code)) {
      archive = session_dir / planned.filename();
      t = create_temporary(archive, system_file_ops());
      in_session_folder = t.has_value();
    }
    if (!t) return false;
    temp = std::move(*t);
    OutputFile& file = *temp->file;
    std::uint64_t expected_first = 0;
    {
      // Sizes read where the files lie now: no move may start meanwhile.
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stop || !folder_moving; });
      if (stop) return false;
      expected_first = expected_block_size(first_files);
    }
    if (file.write(container_header(24 + expected_first))) return false;
    BlockOut one{{}, 0, &file, 24, ctx::writing(temp->path)};
    one.pending.reserve(kCopyChunk + (64u << 10));
    ZipBlock first(limits, one);
    for (const auto& n : first_names)
      if (!copy_fed(first, n, first_copied)) return false;
    if (!first.finish()) return false;

    BlockOut two{std::move(one.pending), 0, &file, 24 + one.handed, one.write_context};
    two.pending.clear();
    ZipBlock second(limits, two);
    std::optional<std::string> last;  // the last name copied into the second block
    std::uint64_t seen = 0;
    for (;;) {
      std::unique_lock lock(m);
      if (stop) return false;
      if (published) break;
      // The next final file after the last one copied, unless a file still to come sorts first.
      auto next = last ? final_names.upper_bound(*last) : final_names.begin();
      while (next != final_names.end() && has_comp_or_dbin_extension(*next)) ++next;
      const auto bound = first_pending(false);
      if (next != final_names.end() && (!bound || *next < *bound)) {
        const std::string name = *next;
        lock.unlock();
        if (!copy_fed(second, name, second_copied)) return false;
        last = name;
        continue;
      }
      waiting_since = seen;
      cv.notify_all();
      cv.wait(lock, [&] { return stop || news != seen; });
      seen = news;
    }
    // The export has named the published bundle's files: what was copied must be their head.
    std::vector<BundleFile> rest;
    {
      const std::lock_guard lock(m);
      const auto& [pub_first, pub_second] = *published;
      std::vector<std::string> names;
      for (const auto& f : pub_first) names.push_back(f.archive_name);
      if (names != first_names || !still_holds(first_copied, pub_first) ||
          !still_holds(second_copied, pub_second))
        return false;
      rest.assign(pub_second.begin() + static_cast<std::ptrdiff_t>(second_copied.size()),
                  pub_second.end());
    }
    for (const auto& f : rest)
      if (!second.add(f)) return false;
    if (!second.finish()) return false;
    if (one.handed != expected_first && file.write_at(0, container_header(24 + one.handed)))
      return false;
    return true;
  }

  struct Taken {
    Temporary temp;
    fs::path archive;
    bool in_session_folder = false;
  };

  // The finished archive for the bundle as published, when what was written fits it; none
  // otherwise (nothing of it is left behind then).
  std::optional<Taken> take(const fs::path& expected, std::vector<BundleFile> first,
                            std::vector<BundleFile> second, const ZipLimits& asked) {
    bool usable = false;
    {
      const std::lock_guard lock(m);
      usable = thread.joinable() && !stop && expected == planned && same_limits(asked, limits);
      if (usable) {
        published.emplace(std::move(first), std::move(second));
        ++news;
      }
    }
    if (!usable) {
      end_thread();
      drop_temporary();
      return std::nullopt;
    }
    cv.notify_all();
    thread.join();
    if (!done || !temp) {
      drop_temporary();
      return std::nullopt;
    }
    Taken out{std::move(*temp), archive, in_session_folder};
    temp.reset();
    return out;
  }

  void drop_temporary() {
    if (!temp) return;
    temp->file->close();
    system_file_ops().remove_file(temp->path);
    temp.reset();
  }

  void end_thread() {
    {
      const std::lock_guard lock(m);
      stop = true;
      ++news;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

TzodataiStream::TzodataiStream(fs::path planned_archive, fs::path session_dir)
    : impl_(std::make_unique<Impl>(std::move(planned_archive), std::move(session_dir))) {}

TzodataiStream::~TzodataiStream() {
  impl_->end_thread();
  impl_->drop_temporary();
}

void TzodataiStream::files_final(const fs::path& folder, std::vector<std::string> final,
                                 std::vector<std::string> pending) {
  Impl& s = *impl_;
  {
    const std::lock_guard lock(s.m);
    if (s.stop) return;
    s.folder = folder;
    s.final_names.insert(final.begin(), final.end());
    s.pending = std::move(pending);
    s.fed = true;
    ++s.news;
    if (!s.thread.joinable()) {
      try {
        s.thread = std::thread([&s] {
          const bool done = s.write();
          const std::lock_guard lock(s.m);
          s.done = done;
          s.stop = s.stop || !done;
          s.cv.notify_all();
        });
      } catch (const std::system_error&) {
        s.stop = true;  // no thread to be had: the export writes the archive whole
      }
    }
  }
  s.cv.notify_all();
}

void TzodataiStream::settle() {
  Impl& s = *impl_;
  std::unique_lock lock(s.m);
  s.cv.wait(lock,
            [&] { return s.stop || s.done || !s.thread.joinable() || s.waiting_since == s.news; });
}

void TzodataiStream::moving() {
  const std::lock_guard lock(impl_->m);
  impl_->folder_moving = true;
}

void TzodataiStream::moved(const fs::path& folder) {
  {
    const std::lock_guard lock(impl_->m);
    impl_->folder = folder;
    impl_->folder_moving = false;
    ++impl_->news;
  }
  impl_->cv.notify_all();
}

fs::path planned_tzodatai_path(const std::string& session_data_path, const fs::path& session_dir,
                               const std::string& session_id) {
  HybridSessionManifest m;
  m.source_raw_path = session_data_path;
  HybridPreprocessResult r;
  r.session_dir = path_display_string(session_dir);
  r.session_id = session_id;
  return tzodatai_archive_path(m, r);
}

fs::path tzodatai_archive_path(const std::optional<HybridSessionManifest>& manifest,
                               const HybridPreprocessResult& result) {
  const std::string p = manifest ? manifest->source_raw_path : result.session_dir;
  const fs::path base(p);
  // Only the root or nothing has no folder; a bare file name lies in the working directory.
  const bool no_parent = p.empty() || base == base.root_path();
  const fs::path folder = no_parent ? fs::path(result.session_dir) : base.parent_path();
  auto stem = file_stem_text(p);
  const std::string name = stem && !base::trim(*stem).empty() ? *stem : result.session_id;
  return folder / (name + ".tzodatai");
}

std::expected<HybridPreprocessResult, WorkerError> export_tzodatai(HybridPreprocessResult result,
                                                                   const ZipLimits& limits,
                                                                   FileOps& ops,
                                                                   TzodataiStream* stream) {
  const auto started = progress_stage_start();
  emit_progress("tzodatai_export", "start",
                json::Value::object({{"manifest_path", json::Value(result.manifest_path)},
                                     {"session_id", json::Value(result.session_id)}}));
  auto fail = [&](WorkerError e) -> std::expected<HybridPreprocessResult, WorkerError> {
    emit_progress("tzodatai_export", "fail",
                  json::Value::object({{"error", json::Value(error_to_string(e))}}), started);
    return std::unexpected(std::move(e));
  };
  auto manifest = load_manifest_if_present(result.manifest_path);
  if (!manifest) return fail(std::move(manifest.error()));
  const fs::path open_dir(*result.pelxon_open_dir);
  struct ::stat st {};
  if (::stat(open_dir.c_str(), &st) != 0) {
    emit_progress("tzodatai_export", "finish",
                  json::Value::object({{"tzodatai_path", json::Value()}}), started);
    return result;
  }
  std::vector<BundleFile> files;
  if (auto r = collect_bundle_files(open_dir, open_dir, files); !r)
    return fail(std::move(r.error()));
  if (files.empty())
    return fail(WorkerError::plain("cannot write .tzodatai from empty bundle " +
                                   path_display_string(open_dir)));
  std::stable_sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) {
    return a.archive_name < b.archive_name;
  });
  std::vector<BundleFile> first, second;
  for (auto& f : files) (has_comp_or_dbin_extension(f.archive_name) ? first : second).push_back(f);
  fs::path archive = tzodatai_archive_path(*manifest, result);
  // A recording on a write-protected medium keeps its archive in the session folder; the
  // result's artifacts say where it went.
  const fs::path recording_folder = archive.parent_path();
  auto warn_moved = [&] {
    detail::log_warning(
        "archive written under the output folder: " +
        path_display_string(recording_folder.empty() ? fs::path(".") : recording_folder) +
        " is not writable");
  };
  auto streamed = stream ? stream->impl_->take(archive, first, second, limits) : std::nullopt;
  if (streamed) {
    archive = streamed->archive;
    if (streamed->in_session_folder) warn_moved();
    if (auto w = publish_temporary(streamed->temp, archive, ops); !w)
      return fail(std::move(w.error()));
  } else {
    auto t = create_temporary(archive, ops);
    if (!t && folder_not_writable(t.error().code)) {
      archive = fs::path(result.session_dir) / archive.filename();
      t = create_temporary(archive, ops);
      if (t) warn_moved();
    }
    if (!t) return fail(std::move(t.error().error));
    if (auto w = stream_tzodatai_archive(*t, archive, first, second, limits, ops); !w)
      return fail(std::move(w.error()));
  }
  const std::string shown = path_display_string(archive);
  result.artifacts.insert_or_assign("session.tzodatai", shown);
  if (*manifest) {
    (*manifest)->artifacts.insert_or_assign("session.tzodatai", shown);
    if (auto& sizes = (*manifest)->artifact_size_bytes; sizes && ::stat(archive.c_str(), &st) == 0)
      sizes->insert_or_assign(shown, static_cast<std::uint64_t>(st.st_size));
    // A rerun over an unchanged session sets the entry the manifest already has: the file then
    // holds these very bytes, and replacing it would only cost a rename that the file system
    // holds back until the new file's data is on its way to disk.
    const std::string text = (*manifest)->serialize();
    const auto on_disk = bundle_io::read_utf8_file(result.manifest_path);
    if (!on_disk || *on_disk != text)
      if (auto w = write_manifest_json(result.manifest_path, **manifest, ops); !w)
        return fail(std::move(w.error()));
  }
  emit_progress("tzodatai_export", "finish",
                json::Value::object({{"tzodatai_path", json::Value(shown)}}), started);
  return result;
}

}  // namespace tzor::api
