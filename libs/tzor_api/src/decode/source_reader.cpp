/*
 * Streams a list of files in order as pieces laid into a ring of buffers, either in line or with
 * one thread reading ahead and another hashing. In the threaded case the reader publishes items
 * under one mutex, and the decode and the hasher walk the same items, each with its own counter. A
 * ring slot is refilled only once both counters are past it. The caller takes pieces until one is
 * done or an error, then asks for the digest.
 */
#include "source_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tzor::api::decode::detail {

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // The start is rounded up and the end down, so nothing outside the range is advised: 4 MiB
  // starting at 3 MiB gives 4 to 6 MiB. A range holding no whole aligned 2 MiB block gives
  // nothing.
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

SourceReader::SourceReader(const std::vector<std::filesystem::path>& sources, std::size_t piece,
                           std::size_t slots)
    : sources_(sources), piece_(piece), slots_(slots), buffer_(new std::uint8_t[piece * slots]) {
  advise_huge_pages(buffer_.get(), piece * slots);
}

std::expected<SourcePiece, DecodeError> SourceReader::next() {
  for (;;) {
    if (fd_ < 0) {
      if (index_ >= sources_.size()) return SourcePiece{{}, false, true};
      // The index moves on before the open, so a source that fails is not tried again.
      const auto& path = sources_[index_++];
      // Non-blocking, so that a FIFO cannot hold the open; then only a regular file is read.
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0)
        return std::unexpected(DecodeError{
            DecodeErrc::source_open, "reading data file " + path.string(), std::strerror(errno)});
      struct ::stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return std::unexpected(DecodeError{
            DecodeErrc::source_open, "reading data file " + path.string(), "not a regular file"});
      }
    }
    const std::size_t want = std::min(piece_, kReadChunk - window_fill_);
    std::uint8_t* const slot = buffer_.get() + (pieces_ % slots_) * piece_;
    const ssize_t n = ::read(fd_, slot, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close(), which may change errno.
      const int err = errno;
      close();
      return std::unexpected(DecodeError{DecodeErrc::source_read, std::strerror(err), {}});
    }
    if (n == 0) {
      close();
      // Nothing is pending if the last piece already ended its window. Otherwise an empty piece
      // ends it here, so that no window spans two files.
      if (window_fill_ == 0) continue;
      window_fill_ = 0;
      return SourcePiece{{}, true, false};
    }
    const auto got = static_cast<std::size_t>(n);
    bytes_read_ += got;
    window_fill_ += got;
    // A short read is where one large read would have stopped too.
    const bool window_end = got < want || window_fill_ == kReadChunk;
    if (window_end) window_fill_ = 0;
    ++pieces_;
    return SourcePiece{std::span<const std::uint8_t>(slot, got), window_end, false};
  }
}

void SourceReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ReadAheadSource::ReadAheadSource(const std::vector<std::filesystem::path>& sources)
    : reader_(sources, kDecodePiece, kAheadSlots), items_(kAheadSlots) {
  // The hasher first: until the reader runs it only waits, so where the reader cannot be
  // started nothing has been read yet and the in-line road starts from the beginning.
  try {
    hasher_thread_ = std::thread([this] { hash_loop(); });
    reader_thread_ = std::thread([this] { read_loop(); });
  } catch (const std::system_error&) {
    stop();
  }
  threaded_ = reader_thread_.joinable() && hasher_thread_.joinable();
}

std::expected<SourcePiece, DecodeError> ReadAheadSource::next() {
  if (!threaded_) {
    auto piece = reader_.next();
    if (piece && !piece->bytes.empty()) sha_.update(piece->bytes);
    bytes_read_ = reader_.bytes_read();
    return piece;
  }
  std::unique_lock lk(m_);
  // The piece handed out last is released only now, since the caller may read its bytes until this
  // call. After done or an error there must be no further call: the reader has left and the wait
  // below would not end.
  if (holding_) {
    holding_ = false;
    ++decoded_;
    space_cv_.notify_one();
  }
  item_cv_.wait(lk, [&] { return produced_ > decoded_; });
  const Item& item = items_[decoded_ % items_.size()];
  holding_ = true;
  if (item.thrown) std::rethrow_exception(item.thrown);
  bytes_read_ = item.bytes_read;
  return item.piece;
}

std::string ReadAheadSource::finish_hex() {
  // The hasher leaves by itself at the last item. Calling stop() first could send it away with
  // pieces still unhashed.
  if (hasher_thread_.joinable()) hasher_thread_.join();
  stop();
  return sha_.finish_hex();
}

void ReadAheadSource::read_loop() {
  std::unique_lock lk(m_);
  for (;;) {
    // With 32 slots, decoded_ 5 and hashed_ 7, item 36 may be read, as it replaces item 4, which
    // both are past; item 37 has to wait. An empty window end takes an item but no buffer, so
    // buffers are never reused sooner than items.
    space_cv_.wait(
        lk, [&] { return stopping_ || std::min(decoded_, hashed_) + items_.size() > produced_; });
    if (stopping_) return;
    lk.unlock();
    Item item;
    try {
      item.piece = reader_.next();
      item.bytes_read = reader_.bytes_read();
    } catch (...) {
      item.thrown = std::current_exception();
    }
    // Asked before the move below empties the item.
    const bool end = last(item);
    lk.lock();
    items_[produced_ % items_.size()] = std::move(item);
    ++produced_;
    item_cv_.notify_all();
    if (end) return;
  }
}

void ReadAheadSource::hash_loop() {
  std::unique_lock lk(m_);
  for (;;) {
    item_cv_.wait(lk, [&] { return stopping_ || produced_ > hashed_; });
    if (stopping_) return;
    const Item& item = items_[hashed_ % items_.size()];
    if (last(item)) return;
    // The bytes are hashed without the lock; they stay put because hashed_ moves on only
    // afterwards.
    const std::span<const std::uint8_t> bytes = item.piece->bytes;
    lk.unlock();
    if (!bytes.empty()) sha_.update(bytes);
    lk.lock();
    ++hashed_;
    space_cv_.notify_one();
  }
}

void ReadAheadSource::stop() {
  {
    // Set under the mutex, so that a thread between testing its condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  space_cv_.notify_all();
  item_cv_.notify_all();
  if (reader_thread_.joinable()) reader_thread_.join();
  if (hasher_thread_.joinable()) hasher_thread_.join();
}

}  // namespace tzor::api::decode::detail
