/*
 * Pins the hashing, hex and random-byte helpers to known values and to each other. Fixed vectors
 * catch a wrong algorithm, while comparisons between streaming and one-shot forms catch errors in
 * buffering across block boundaries. The last test works in a forked child, because it uses up the
 * process's file descriptors to show that digests and random bytes need none once the crypto
 * library is loaded.
 */
#include "tzor/base/hash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tzor::base {
namespace {

std::string le_i64(std::int64_t v) {
  std::string out(8, '\0');
  // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 followed by six zero
  // bytes. The cast to unsigned makes the shift fill with zeros for negative values.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return out;
}

// The event-id rule the API derives from this hash; kept here to pin the hash on its examples.
std::int64_t event_id(std::int64_t now_ms, std::initializer_list<std::string_view> texts) {
  // The hash supplies only the last three decimal digits. In the first example 1,700,000,000,000
  // ms is multiplied to 1,700,000,000,000,000, and a remainder of 21 is added.
  const std::uint64_t h = siphash13_texts(le_i64(now_ms), texts);
  std::int64_t base;
  if (__builtin_mul_overflow(now_ms, std::int64_t{1000}, &base))
    base = now_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                      : std::numeric_limits<std::int64_t>::max();
  return base + static_cast<std::int64_t>(h % 1000);
}

TEST(SipHash, WorkedEventIdExamples) {
  EXPECT_EQ(event_id(1'700'000'000'000, {"external_event", "external_event", "external"}),
            1'700'000'000'000'021);
  EXPECT_EQ(event_id(1'700'000'000'000, {"external_marker", "external", "marker"}),
            1'700'000'000'000'238);
}

std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// The key bytes 00 to 0f read as two little-endian words, so byte 00 is the lowest of the first
// word and 08 the lowest of the second.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL, kRefK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceVectorsOfTheSharedCore) {
  // Published SipHash-2-4 outputs for key 00..0f and message 00..(n-1); the 1-3 variant shares
  // the block, tail and length handling they pin.
  struct Case {
    std::size_t n;
    std::uint64_t expected;
  };
  // The lengths sit around the eight-byte block: 7 is a tail alone, 8 a whole block with an empty
  // tail, 15 a block and a full tail, and 63 seven blocks and a full tail.
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    auto msg = iota_bytes(c.n);
    EXPECT_EQ(siphash24(msg, kRefK0, kRefK1), c.expected) << "n=" << c.n;
  }
}

TEST(SipHash, StreamingHasherAgreesWithOneShotAtEveryLength) {
  // Covers the hasher finished without a write, each tail length from 0 to 7, and up to five whole
  // blocks.
  for (std::size_t n = 0; n <= 40; ++n) {
    auto msg = iota_bytes(n);
    SipHasher13 h(kRefK0, kRefK1);
    // Feed in uneven pieces so block boundaries fall inside writes.
    std::size_t i = 0, step = 1;
    while (i < n) {
      auto len = std::min(step, n - i);
      h.write(std::span<const std::uint8_t>(msg.data() + i, len));
      i += len;
      // The piece sizes run 1, 3, 5, 2, 4, 6 and then repeat from 3, so pieces start at many
      // different offsets within a block.
      step = step % 5 + 2;
    }
    EXPECT_EQ(h.finish(), siphash13(msg, kRefK0, kRefK1)) << "n=" << n;
  }
}

TEST(SipHash, TextsAreSeparatedByFfSoBoundariesMatter) {
  const std::string_view ab[] = {"ab", "c"};
  const std::string_view a_bc[] = {"a", "bc"};
  // Without a separator both lists would feed the same bytes, "abc", and collide.
  EXPECT_NE(siphash13_texts("", ab), siphash13_texts("", a_bc));
  // An FF byte follows each text, the last one included. The literal is split because a hex escape
  // takes every hex digit after it, and "\xffc" would be read as one escape.
  EXPECT_EQ(siphash13_texts("p", {"ab", "c"}), siphash13(std::string_view("pab\xff"
                                                                          "c\xff")));
  const std::vector<std::string> owned = {"ab", "c"};
  EXPECT_EQ(siphash13_texts("", owned), siphash13_texts("", ab));
  // 1-3 and 2-4 must differ, or the round counts were not applied.
  auto msg = iota_bytes(15);
  EXPECT_NE(siphash13(msg, kRefK0, kRefK1), siphash24(msg, kRefK0, kRefK1));
}

TEST(Fnv1a, ReferenceValues) {
  struct Case {
    std::string_view in;
    std::uint32_t h32;
    std::uint64_t h64;
  };
  const Case cases[] = {
      {"", 0x811c9dc5u, 0xcbf29ce484222325ULL},
      {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cULL},
      {"foobar", 0xbf9cf968u, 0x85944171f73967e8ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a32(c.in), c.h32) << c.in;
    EXPECT_EQ(fnv1a64(c.in), c.h64) << c.in;
  }
}

TEST(Sha256, DigestsAndHmacInLowerHex) {
  struct Case {
    std::string_view key;  // empty row key with hmac=false means plain SHA-256
    std::string data;
    bool hmac;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "", false, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"", "abc", false, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // RFC 4231 test case 2.
      {"Jefe", "what do ya want for nothing?", true,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"", "", true, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hmac ? hmac_sha256_hex(c.key, c.data) : sha256_hex(c.data), c.hex) << c.data;
  }
  EXPECT_EQ(to_hex(sha256("abc")), sha256_hex("abc"));
}

TEST(Hex, BytesInEitherCaseAndPaddedNumbers) {
  // The length is passed because the literal starts with a zero byte, where a plain C string would
  // end.
  const std::string bytes("\x00\x0f\xa0\xff r", 6);
  EXPECT_EQ(hex_lower(bytes), "000fa0ff2072");
  EXPECT_EQ(hex_upper(bytes), "000FA0FF2072");
  EXPECT_EQ(hex_upper(""), "");
  const std::uint8_t raw[] = {0xde, 0xad, 0x01};
  EXPECT_EQ(to_hex(raw), "dead01");
  struct Case {
    std::uint64_t value;
    // A minimum, not a fixed width: 0x1234 with 2 keeps its four digits, and 0 with 0 still prints
    // one.
    std::size_t digits;
    std::string_view out;
  } cases[] = {
      {0, 0, "0"},
      {0, 2, "00"},
      {0xd, 2, "0d"},
      {0x1234, 2, "1234"},
      {0xc0ffee, 8, "00c0ffee"},
      {0xffffffffffffffffull, 16, "ffffffffffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_lower(c.value, c.digits), c.out) << c.out;
}

TEST(RandomBytes, LengthAndVariety) {
  EXPECT_TRUE(random_bytes(0).empty());
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 8; ++i) seen.insert(random_bytes(16));
  // With 16 random bytes each, a repeat among the 28 pairs has a chance of about 28 in 2^128, so a
  // smaller set means the source is broken.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Sha256Stream, AnySplitOfTheInputGivesTheOneShotDigest) {
  std::string data(100000, '\0');
  // As 131 is odd, the low byte takes all 256 values before the pattern repeats.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  const std::string want = sha256_hex(data);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // SHA-256 works on blocks of 64 bytes: 63 makes the writes drift across block ends, 64 matches
  // them, and 4096 leaves a short last piece of 1696 bytes.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, data.size()}) {
    Sha256Stream s;
    for (std::size_t at = 0; at < data.size(); at += chunk)
      s.update(std::span(bytes + at, std::min(chunk, data.size() - at)));
    EXPECT_EQ(s.finish_hex(), want) << chunk;
  }
  Sha256Stream empty;
  EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A studio out of descriptors aborted at the first participant it made: libcrypto was opened
// by the first digest, and that open failed.
TEST(PreloadCrypto, OnceLoadedDigestsAndRandomBytesNeedNoDescriptor) {
  // The child lowers its own limit and fills its own descriptor table, so the test process keeps
  // its descriptors.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Has to come before the descriptors run out, since loading the library needs one. Each
    // failing step leaves with its own exit code, 2 to 5, and _exit avoids flushing output buffers
    // copied from the parent.
    if (!preload_crypto()) ::_exit(2);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // Lowering the soft limit to at most 256 lets the loop below, which stops at 300, reach it.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    int opened = 0;
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0 && opened < 300) ++opened;
    // One more open has to fail, or the calls below would prove nothing about running without
    // descriptors.
    if (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) ::_exit(3);  // not exhausted
    if (sha256_hex("abc") != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
      ::_exit(4);
    if (random_bytes(32).size() != 32) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An abort inside the child ends it by a signal, which is reported here and not as an exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tzor::base
