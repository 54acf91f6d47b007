#pragma once
// The recording's bytes as the two decode roads read them: the sources in order as one stream,
// in pieces grouped into read windows, and for the channel road the same pieces read ahead and
// hashed on threads of their own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/base/hash.hpp"

namespace tzor::api::decode::detail {

// Asks for huge pages under the 2 MiB-aligned part of [data, data + bytes): the channel lists are
// filled once, front to back, and faulting them in 4 KiB at a time costs more than the decoding.
// Advice only: where the system has none to give, nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes);

// Bytes handed to the session decode at a time: small enough that the copy out of the page
// cache, the hash and the framing all find them in the core's own cache.
inline constexpr std::size_t kDecodePiece = 128u * 1024u;

struct SourcePiece {
  std::span<const std::uint8_t> bytes;
  // Ends a read window: the bytes one read of at most kReadChunk would have returned. The
  // family decision is taken at window ends only, so the piece size never changes it.
  bool window_end = false;
  bool done = false;  // every source is read to its end
};

// Reads the sources in order as one stream, in pieces of at most `piece` bytes grouped into
// windows of at most kReadChunk, into a ring of `slots` buffers: piece n goes into slot
// n % slots, so a piece's bytes stay put until `slots` more pieces have been read.
class SourceReader {
 public:
  SourceReader(const std::vector<std::filesystem::path>& sources, std::size_t piece,
               std::size_t slots = 1);
  ~SourceReader() { close(); }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  std::expected<SourcePiece, DecodeError> next();

  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  void close();
  const std::vector<std::filesystem::path>& sources_;
  std::size_t piece_;
  std::size_t slots_;
  // Left uninitialised: read() fills what is used.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t pieces_ = 0;  // pieces returned so far
  std::size_t index_ = 0;
  int fd_ = -1;
  std::uint64_t bytes_read_ = 0;
  std::size_t window_fill_ = 0;
};

// Pieces in flight between the reader, the hasher and the decode: enough that none of them
// waits on another's short stalls.
inline constexpr std::size_t kAheadSlots = 32;

// The channel road's source: the reading and the source SHA-256 each on a thread of their own,
// over the very pieces the decode frames, so that the copy out of the page cache, the hash and
// the decode overlap. On their own the hash and the copy each take about as long as the decode;
// in line they added up. The reader runs at most kAheadSlots pieces ahead of the slower of the
// other two; a piece is hashed in stream order and its bytes stay put until both are past it.
// Where the threads cannot be started everything runs in line, with the same pieces and digest.
class ReadAheadSource {
 public:
  explicit ReadAheadSource(const std::vector<std::filesystem::path>& sources);
  ~ReadAheadSource() { stop(); }
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  // The next piece in stream order; the one returned before may be reused from now on.
  std::expected<SourcePiece, DecodeError> next();

  // Bytes up to the end of the piece last returned.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // The digest of every byte of the sources; called once next() has said done.
  std::string finish_hex();

 private:
  struct Item {
    std::expected<SourcePiece, DecodeError> piece = SourcePiece{};
    std::uint64_t bytes_read = 0;
    std::exception_ptr thrown;  // what reading threw, thrown again on the decode's thread
  };

  // The end of the stream or its first error: nothing follows.
  static bool last(const Item& item) { return item.thrown || !item.piece || item.piece->done; }

  void read_loop();
  void hash_loop();
  // Ends both threads at their next piece boundary; the pieces may go away after.
  void stop();

  SourceReader reader_;  // used by the reader thread only, once it runs
  base::Sha256Stream sha_;
  std::mutex m_;
  std::condition_variable space_cv_, item_cv_;
  std::vector<Item> items_;  // item n in items_[n % size]
  std::uint64_t produced_ = 0, decoded_ = 0, hashed_ = 0;
  bool holding_ = false;  // the decode still reads the item it was given last
  bool stopping_ = false;
  bool threaded_ = false;
  std::uint64_t bytes_read_ = 0;
  // Last: started once everything they use is in place.
  std::thread reader_thread_, hasher_thread_;
};

}  // namespace tzor::api::decode::detail
