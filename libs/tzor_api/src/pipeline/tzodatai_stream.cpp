/*
 * Writes the archive on a background thread while the bundle's files are still being produced, so
 * that the export finds most or all of it done. files_final() feeds names and starts the thread,
 * moving() and moved() bracket a rename of the folder, and take() hands over the published lists,
 * waits for the thread and gives its temporary to the export. Files are copied in name order, each
 * only once no pending file of its block sorts before it. Before the rest is added, the copied
 * files are checked against the published lists; a mismatch or an error discards the temporary,
 * and the export writes the archive itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "archive_file.hpp"
#include "tzodatai_stream.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"
#include "zip_block.hpp"

namespace tzor::api::pipeline {

namespace fs = std::filesystem;
using tzodatai::BlockOut;
using tzodatai::container_header;
using tzodatai::create_temporary;
using tzodatai::expected_block_size;
using tzodatai::FileIdentity;
using tzodatai::folder_not_writable;
using tzodatai::identity_of;
using tzodatai::kCopyChunk;
using tzodatai::Temporary;
using tzodatai::ZipBlock;

// Threads a run of final files is copied on: one reads and checksums while the other writes.
constexpr unsigned kCopyThreads = 2;

namespace {

// The stream works under default limits, which decide what is refused, so an export asking for
// others cannot use its archive.
bool same_limits(const ZipLimits& a, const ZipLimits& b) {
  return a.max_entry_size == b.max_entry_size && a.max_offset == b.max_offset &&
         a.max_entries == b.max_entries && a.max_name == b.max_name;
}

// An entry copied before the export named the bundle's files, checked against them then.
struct Copied {
  std::string name;
  // Stays empty when the file could not be statted while copying; still_holds() then rejects the
  // copy.
  std::optional<FileIdentity> from;
};

// Device, inode, size and modification time survive a rename within one file system, so a moved
// bundle still matches, while a file rewritten since does not. Anything but a regular file yields
// none.
std::optional<FileIdentity> identity_now(const fs::path& p) {
  struct ::stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

// The mutex guards what the callers and the thread share. The temporary, its path and
// in_session_folder are set by the thread without it, so others may touch them only after the
// thread has been joined.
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
  // Kept sorted and free of duplicates by the set; names add up over the calls, whereas the
  // pending list is replaced each time.
  std::set<std::string> final_names;
  std::vector<std::string> pending;
  // The bundle as published, from the export.
  std::optional<std::pair<std::vector<BundleFile>, std::vector<BundleFile>>> published;

  std::thread thread;
  // Starts at the largest value so that settle() does not take a thread that has not yet waited
  // for an idle one.
  std::uint64_t waiting_since = ~std::uint64_t{0};  // the news the thread waits beyond
  bool done = false;                                // the whole archive is in the temporary
  std::optional<Temporary> temp;
  fs::path archive;                // where the temporary goes
  bool in_session_folder = false;  // the recording's folder refused it

  // The smallest name still to come in the block, none when none is.
  std::optional<std::string> first_pending(bool first_block) const {
    // The caller must hold the mutex, as the pending list changes under it.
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
    // Opened with the mutex held, so moving() cannot return between building the path and opening
    // it. Once open, the descriptor stays with the file through a rename.
    const int fd = ::open(f.source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return std::pair{fd, std::move(f)};
  }

  std::expected<void, WorkerError> copy_fed(ZipBlock& block, const std::string& name,
                                            std::vector<Copied>& copied) {
    auto opened = open_fed(name);
    if (!opened) return std::unexpected(WorkerError::plain("no longer fed"));
    Copied c{name, std::nullopt};
    // The block closes the descriptor on success and on failure alike, so it is not closed here.
    if (auto r = block.add(opened->second, opened->first, &c.from); !r) return r;
    copied.push_back(std::move(c));
    return {};
  }

  // Several final files at once: their entries copied side by side.
  std::expected<void, WorkerError> copy_fed_run(ZipBlock& block,
                                                const std::vector<std::string>& names,
                                                std::vector<Copied>& copied) {
    if (names.size() == 1) return copy_fed(block, names.front(), copied);
    std::vector<BundleFile> files;
    std::vector<int> fds;
    for (const auto& n : names) {
      auto opened = open_fed(n);
      if (!opened) {
        // These descriptors have not reached the block yet; from add_side_by_side() on, the block
        // closes them.
        for (int fd : fds) ::close(fd);
        return std::unexpected(WorkerError::plain("no longer fed"));
      }
      fds.push_back(opened->first);
      files.push_back(std::move(opened->second));
    }
    std::vector<std::optional<FileIdentity>> from(names.size());
    if (auto r = block.add_side_by_side(files, fds, from, kCopyThreads); !r) return r;
    for (std::size_t k = 0; k < names.size(); ++k) copied.push_back(Copied{names[k], from[k]});
    return {};
  }

  // What was copied before the bundle was published is what it holds, unchanged since.
  static bool still_holds(const std::vector<Copied>& copied, const std::vector<BundleFile>& files) {
    // The copied entries must be the head of the list, with no gap: a, c copied against a, b, c
    // published fails at the second place. Source paths may differ, as only names and identities
    // are compared.
    if (copied.size() > files.size()) return false;
    for (std::size_t k = 0; k < copied.size(); ++k)
      if (copied[k].name != files[k].archive_name || !copied[k].from ||
          identity_now(files[k].source_path) != copied[k].from)
        return false;
    return true;
  }

  // Runs on the thread and returns true only when both blocks are complete. On false the temporary
  // may still exist; drop_temporary() removes it once the thread has ended.
  bool write() {
    std::vector<Copied> first_copied, second_copied;
    // The first block, once all its files are known and final.
    std::vector<std::string> first_names;
    std::vector<BundleFile> first_files;
    {
      std::unique_lock lock(m);
      const auto first_block_known = [&] { return published || (fed && !first_pending(true)); };
      while (!stop && !first_block_known()) {
        // Marks the thread as having seen all news, then wakes settle(), which waits for exactly
        // that.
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
    // The same fallback to the session folder as in the export, which logs the move when it takes
    // the archive over.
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
      // Only an estimate, as a file may change or fail to be sized; the header is put right at the
      // end if it was off.
      expected_first = expected_block_size(first_files);
    }
    // The header holds the second block's offset. A single a.dbin of 100 bytes makes a block of 22
    // + 100 + 76 + 2 * 6 = 210 bytes, so the offset is 234.
    if (file.write(container_header(24 + expected_first))) return false;
    BlockOut one{{}, 0, &file, 24, ctx::writing(temp->path)};
    one.pending.reserve(kCopyChunk + (64u << 10));
    ZipBlock first(limits, one);
    if (!first_names.empty() && !copy_fed_run(first, first_names, first_copied)) return false;
    // Also needed with no files: the bare end record takes 22 bytes, and the second block then
    // starts at 46. Finishing hands on all pending bytes, so one.handed is the block's full
    // length.
    if (!first.finish()) return false;

    // Takes over the first block's buffer to save an allocation. Its count starts at zero again,
    // because offsets inside a block are relative to that block's start.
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
        // Every final file from there up to the first still to come, in one run.
        std::vector<std::string> run;
        // With a, c, f final and d pending, the run is a, c; once d is final too, the next run is
        // d, f.
        for (auto it = next; it != final_names.end() && (!bound || *it < *bound); ++it)
          if (!has_comp_or_dbin_extension(*it)) run.push_back(*it);
        // Opening a file locks the mutex again, which would deadlock if it were still held;
        // callers can also go on feeding during the copy.
        lock.unlock();
        if (!copy_fed_run(second, run, second_copied)) return false;
        last = run.back();
        continue;
      }
      // If news came in during the copy, the wait ends at once and the lists are scanned again.
      // The first wait passes this way too, as the count is already above zero when the thread
      // starts.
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
      // The first block is closed by now, so its names must match exactly; the second may still
      // grow at its end. A name that turned up before one already copied is caught here.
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

  using Taken = tzodatai::StreamedArchive;

  std::optional<Taken> take(const fs::path& expected, std::vector<BundleFile> first,
                            std::vector<BundleFile> second, const ZipLimits& asked) {
    bool usable = false;
    {
      const std::lock_guard lock(m);
      // Fails when the stream was never fed, has stopped or failed, or was planned for another
      // path or other limits.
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
    // Joined without the mutex, which the thread needs to finish.
    thread.join();
    if (!done || !temp) {
      drop_temporary();
      return std::nullopt;
    }
    Taken out{std::move(*temp), archive, in_session_folder};
    // Ownership has passed to the caller; without the reset the destructor would remove the file.
    temp.reset();
    return out;
  }

  // Call only once the thread has ended, since it writes through this file.
  void drop_temporary() {
    if (!temp) return;
    temp->file->close();
    system_file_ops().remove_file(temp->path);
    temp.reset();
  }

  // May be called repeatedly. A copy under way runs to its end before the thread notices the stop.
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

// The thread must be gone before the temporary it writes to is removed.
TzodataiStream::~TzodataiStream() {
  impl_->end_thread();
  impl_->drop_temporary();
}

void TzodataiStream::files_final(const fs::path& folder, std::vector<std::string> final,
                                 std::vector<std::string> pending) {
  Impl& s = *impl_;
  {
    const std::lock_guard lock(s.m);
    // After a stop or a failed write, further names are ignored.
    if (s.stop) return;
    s.folder = folder;
    s.final_names.insert(final.begin(), final.end());
    s.pending = std::move(pending);
    s.fed = true;
    ++s.news;
    if (!s.thread.joinable()) {
      try {
        // Started with the mutex held, so the thread first looks at the lists when this call is
        // through with them.
        s.thread = std::thread([&s] {
          const bool done = s.write();
          const std::lock_guard lock(s.m);
          s.done = done;
          // A failed write counts as a stop, so that settle() returns and take() turns the stream
          // down.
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

// Returns once the thread has nothing left to do with what it was fed, or is not running. Not for
// use between moving() and moved(): a thread held up by the move does not count as idle.
void TzodataiStream::settle() {
  Impl& s = *impl_;
  std::unique_lock lock(s.m);
  s.cv.wait(lock,
            [&] { return s.stop || s.done || !s.thread.joinable() || s.waiting_since == s.news; });
}

// Waits out an open in progress, after which the folder may be renamed. Until moved() is called
// the thread opens no further fed file, though it goes on reading those already open.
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

// Lets the export reach Impl, whose definition is local to this source.
std::optional<tzodatai::StreamedArchive> tzodatai::take_streamed(TzodataiStream::Impl& stream,
                                                                 const fs::path& expected,
                                                                 std::vector<BundleFile> first,
                                                                 std::vector<BundleFile> second,
                                                                 const ZipLimits& asked) {
  return stream.take(expected, std::move(first), std::move(second), asked);
}

}  // namespace tzor::api::pipeline
