// bench_decode_recording [--input FILE.kvd] [--reps N]
// Decode time of a 1-hour core session (ADS 1000 sps plus the other families) as a ratio to
// reading the same file from the page cache in the same run; and peak heap during the decode as
// a ratio to the size of the decoded channels. The decode reads, hashes (SHA-256) and decodes on
// three threads, so it cannot beat the hash on its own: the goal is at most 2x the read, or the
// hash's own time plus a tenth of the read where the hash alone takes more than 1.8x the read.
// The input comes from kvdsynth (core-1h) when it was built, else from a small writer here.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/base/hash.hpp"

namespace {

// Bytes now held through the operators new below, and the highest value since main last reset it.
// They are atomic because the decoder allocates and frees on several threads.
std::atomic<std::size_t> g_live{0}, g_peak{0};

// Counts the block's usable size rather than the requested one, so note_free can find the same
// amount from the pointer alone and no size has to be stored.
void note_alloc(void* p) {
  if (!p) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, and the loop then compares again. If this thread holds 120 and
  // another has just published 130, it stops without lowering the peak.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_live.fetch_sub(malloc_usable_size(p));
}

}  // namespace

// Replaces the global allocation function for the whole program, so the decoder's own new calls
// and those of its containers are counted. Direct malloc calls are not.
void* operator new(std::size_t n) {
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// Forwards to the single-object form, which does the counting, so an array is counted once.
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  // The size must be read while the block is still allocated, hence before free.
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
// The size passed by the compiler is ignored: the counter was raised by the usable size, which can
// be larger.
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A minimal core writer: clean records whose last field overlapping the checksum is solved
// through byte 3.
struct Writer {
  // Finished records waiting to be written, back to back; write_session empties it from time to
  // time.
  std::vector<std::uint8_t> out;
  // Appends the tag, a 16-bit length word, a balancing byte, the body and a closing byte. The
  // balancing byte makes the XOR over the whole record zero while the closing byte keeps the value
  // asked for in top.
  void record(std::uint8_t tag, const std::vector<std::uint8_t>& body, std::uint8_t top,
              bool flag = false) {
    const std::size_t len = body.size() + 5;
    // The low 12 bits hold the full record length including the 5 bytes of framing, so a body may
    // have at most 4090 bytes. The top bit carries the flag, which separates the flagged JSON
    // record with tag A from the samples with the same tag.
    const std::uint16_t word = static_cast<std::uint16_t>((len & 0x0FFF) | (flag ? 0x8000 : 0));
    const std::size_t at = out.size();
    out.insert(out.end(),
               {tag, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), 0});
    out.insert(out.end(), body.begin(), body.end());
    std::uint8_t x = 0;
    for (std::size_t k = at; k < out.size(); ++k) x ^= out[k];
    // Byte 3 was still zero when x was computed. Setting it to x ^ top and appending top gives x ^
    // (x ^ top) ^ top = 0.
    out[at + 3] = static_cast<std::uint8_t>(x ^ top);
    out.push_back(top);
  }
  static void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
};

// Writes one sample record per millisecond and adds the slower families whenever their period
// divides the millisecond. A second takes about 35.6 kB, so an hour comes to about 128 MB.
void write_session(const fs::path& path, int seconds) {
  Writer w;
  std::ofstream f(path, std::ios::binary);
  auto flush = [&] {
    f.write(reinterpret_cast<const char*>(w.out.data()),
            static_cast<std::streamsize>(w.out.size()));
    w.out.clear();
  };
  auto text = [&](std::uint8_t tag, std::string_view t, bool flag) {
    std::vector<std::uint8_t> b(t.begin(), t.end());
    w.record(tag, b, 0, flag);
  };
  text('H', R"({"SENSORNAME":"bench"})", false);
  text('A', R"({"calc":[{"name":"ECG","formula":"ch4"},{"name":"Z0","formula":"ch3"}]})", true);
  std::vector<std::uint8_t> b;
  // Ticks are milliseconds starting at 1000; the last one of an hour is 3,600,999, well within 32
  // bits.
  const std::uint32_t t0 = 1000;
  for (int s = 0; s < seconds; ++s) {
    for (int ms = 0; ms < 1000; ++ms) {
      const std::uint32_t t = t0 + static_cast<std::uint32_t>(s * 1000 + ms);
      // Every ten seconds, ahead of the sample with the same tick, a record pairs the tick with a
      // 64-bit microsecond count that advances by 1000 per tick.
      if (ms == 0 && s % 10 == 0) {
        b.clear();
        Writer::u32(b, t);
        const std::uint64_t us = 1714554000000000ull + std::uint64_t(t - t0) * 1000;
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(us >> (8 * k)));
        w.record('C', b, 0);
      }
      b.clear();
      Writer::u32(b, t);
      Writer::u32(b, 0);
      // Four sawtooth channels, offset by 1000 each. At ms 600 channel 1 gets (22200 + 1000) %
      // 20000 = 3200. The values depend only on ms, so each second repeats the last.
      for (int ch = 0; ch < 4; ++ch)
        Writer::u32(b, static_cast<std::uint32_t>((ms * 37 + ch * 1000) % 20000));
      // With the closing byte that record appends, these complete the 32-byte sample record.
      b.insert(b.end(), {0, 0, 0});
      w.record('A', b, 0);
      if (ms == 0) {  // battery 1 sps
        b.clear();
        Writer::u32(b, t);
        b.insert(b.end(), {0x36, 0x10, 0});
        w.record('B', b, 0);
      }
      if (ms % 40 == 0) {  // pressure 25 sps
        b.clear();
        Writer::u32(b, t);
        Writer::u32(b, 101325);
        b.insert(b.end(), {0x1C, 0x0C, 0});
        w.record('D', b, 0);
      }
      if (ms % 20 == 0) {  // magnetometer 50 sps
        b.clear();
        Writer::u32(b, t);
        b.insert(b.end(), {200, 0, 50, 0, 0x4E, 0xFE, 0});
        w.record('G', b, 0);
      }
      if (ms % 10 == 0) {  // motion 100 sps
        b.clear();
        Writer::u32(b, t);
        for (int k = 0; k < 7; ++k) b.insert(b.end(), {static_cast<std::uint8_t>(k * 10), 0});
        b.push_back(0);
        w.record('M', b, 0);
      }
    }
    // Checked once per second of data, which keeps the buffer near 1 MiB; at this record mix it
    // flushes about every 30 seconds.
    if (w.out.size() > (1u << 20)) flush();
  }
  // Writes the remainder, which has not reached the threshold.
  flush();
}

// Returns the seconds taken to open and read the file once. The buffer must not be empty, since a
// zero-length read would end the loop at once.
double read_once(const fs::path& path, std::vector<std::uint8_t>& buf) {
  const auto t = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::uint64_t sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    // Uses one byte of each chunk, and the test on sum after the loop keeps that work observable.
    sum += buf[static_cast<std::size_t>(n) - 1];
  }
  ::close(fd);
  const double s = std::chrono::duration<double>(Clock::now() - t).count();
  if (sum == 1) std::puts("");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--input" && i + 1 < argc)
      input = argv[++i];
    else if (a == "--reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
  }
  // The process id keeps runs at the same time from sharing a directory.
  const fs::path dir =
      fs::temp_directory_path() / ("bench_decode_kvd_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = input;
  const char* source = "given";
  if (file.empty()) {
#ifdef TZOR_KVDSYNTH
    const std::string cmd =
        std::string(TZOR_KVDSYNTH) + " --out '" + dir.string() + "' --scenario core-1h > /dev/null";
    if (std::system(cmd.c_str()) == 0) {
      // Picks the largest .kvd file whose stem has no further dot, so a name like a.b.kvd is
      // passed over.
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".kvd" &&
            e.path().stem().string().find('.') == std::string::npos &&
            (file.empty() || fs::file_size(e.path()) > fs::file_size(file)))
          file = e.path();
      source = "kvdsynth core-1h";
    }
#endif
    // Also reached when the generator was run but failed or left no suitable file.
    if (file.empty()) {
      file = dir / "core-1h.kvd";
      write_session(file, 3600);
      source = "own writer";
    }
  }
  const std::uint64_t size = fs::file_size(file);
  // Uses the decoder's own chunk constant, so the plain read is not favoured or held back by
  // another buffer size.
  std::vector<std::uint8_t> buf(tzor::api::decode::kReadChunk);
  read_once(file, buf);  // into the page cache
  // Large starting values that the first measured time replaces.
  double read_s = 1e9, decode_s = 1e9, decode_nohint_s = 1e9;
  std::size_t peak = 0, channel_bytes = 0;
  std::uint64_t samples = 0;
  std::string digest;
  for (int r = 0; r < reps; ++r) {
    read_s = std::min(read_s, read_once(file, buf));
    // Alternate which road goes first so that neither always runs on a warmer heap.
    std::optional<tzor::format_kvd::DeviceFamily> order[2] = {tzor::format_kvd::DeviceFamily::core,
                                                              std::nullopt};
    if (r % 2) std::swap(order[0], order[1]);
    for (auto hint : order) {
      // What is already allocated, such as the read buffer, is not the decode's doing. With 40 MB
      // live before and a peak of 100 MB, 60 MB are charged to the decode. The previous result is
      // destroyed at the end of its pass, before this is read again.
      const std::size_t base = g_live.load();
      g_peak.store(base);
      const auto t = Clock::now();
      auto out = tzor::api::decode::decode_session_sources("bench", {file}, file.string(),
                                                           std::nullopt, hint, true);
      const double s = std::chrono::duration<double>(Clock::now() - t).count();
      if (!out || !std::holds_alternative<tzor::api::decode::DecodedSession>(*out)) {
        std::fprintf(stderr, "decode failed\n");
        return 1;
      }
      const auto& d = std::get<tzor::api::decode::DecodedSession>(*out);
      // Only the hinted decode supplies the peak, channel size and digest; the other one is timed
      // for comparison. Times keep the minimum, the least disturbed run, while the heap keeps the
      // maximum.
      if (hint) {
        decode_s = std::min(decode_s, s);
        peak = std::max(peak, g_peak.load() - base);
        // Reset on each pass so that repetitions do not add up; each value counts as four bytes.
        channel_bytes = 0;
        for (const auto& n : tzor::adapter_core::named_series(d.channels))
          channel_bytes += n.values->size() * sizeof(std::int32_t);
        samples = d.sample_count;
        digest = d.source_sha256;
      } else {
        decode_nohint_s = std::min(decode_nohint_s, s);
      }
    }
  }
  // The decode hashes every byte (SHA-256); the hash on its own, one call over the whole file.
  double sha_s = 1e9;
  std::string whole_digest;
  {
    // The file is loaded before the timer starts, so the loop below measures hashing alone.
    std::string whole(size, '\0');
    std::ifstream(file, std::ios::binary).read(whole.data(), static_cast<std::streamsize>(size));
    for (int r = 0; r < reps; ++r) {
      const auto t = Clock::now();
      whole_digest = tzor::base::sha256_hex(whole);
      sha_s = std::min(sha_s, std::chrono::duration<double>(Clock::now() - t).count());
    }
  }
  std::printf("input: %s, %s, %.1f MB, %llu samples\n", source, file.c_str(), size / 1e6,
              static_cast<unsigned long long>(samples));
  std::printf("read (page cache): %.1f ms (%.2f GB/s)\n", read_s * 1e3, size / read_s / 1e9);
  const double sha_ratio = sha_s / read_s;
  // If hashing takes 2.5 times the read, the goal is 2.6; at 1.5 times it stays at 2.0.
  const double goal = sha_ratio > 1.8 ? sha_ratio + 0.1 : 2.0;
  std::printf("decode, core hint: %.1f ms, ratio to read %.2f (goal <= %.2f%s): %s\n",
              decode_s * 1e3, decode_s / read_s, goal,
              sha_ratio > 1.8 ? ", the hash alone plus 0.1" : "",
              decode_s / read_s <= goal ? "met" : "not met");
  std::printf("  SHA-256 alone: %.1f ms (%.2f x read), overlapped with the read and the decode\n",
              sha_s * 1e3, sha_ratio);
  std::printf("  digest: %s\n", digest == whole_digest ? "same as the one-call SHA-256"
                                                       : "DIFFERS from the one-call SHA-256");
  std::printf("decode, no hint:   %.1f ms, ratio to read %.2f\n", decode_nohint_s * 1e3,
              decode_nohint_s / read_s);
  std::printf(
      "decoded channels: %.1f MB; peak heap during decode: %.1f MB, ratio %.2f (goal < 2)\n",
      channel_bytes / 1e6, peak / 1e6,
      static_cast<double>(peak) / static_cast<double>(channel_bytes));
  std::error_code ec;
  // The error-code form does not throw, so a failed cleanup cannot change the outcome. A file
  // given with --input is not copied here and stays where it is.
  fs::remove_all(dir, ec);
  // The exit status depends on the digests agreeing; the timing and heap goals are only printed.
  return digest == whole_digest ? 0 : 1;
}
