/*
 * Computes SipHash, FNV-1a, SHA-256 and HMAC-SHA256, prints bytes and numbers as hex, and fills
 * buffers with random bytes. SipHash and FNV are computed here; the rest calls libcrypto through a
 * table of function pointers that is filled once, on first use, and then shared. preload_crypto
 * hands a load failure to its caller, while the digest and random functions end the process on
 * one, so a program that wants to handle that error must call preload_crypto first.
 */
#include "tzor/base/hash.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>

#ifndef TZOR_LIBCRYPTO_SONAME
#error "TZOR_LIBCRYPTO_SONAME names the libcrypto the headers belong to"
#endif

namespace tzor::base {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                      std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// One-shot SipHash with C rounds per 8-byte block and D rounds at the end. With 1 and 3 it must
// give the same value as SipHasher13 fed the same keys and bytes, so a change to one belongs in
// both.
template <int C, int D>
std::uint64_t siphash_cd(std::span<const std::uint8_t> in, std::uint64_t k0,
                         std::uint64_t k1) noexcept {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL,
                v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  const std::size_t blocks = in.size() / 8;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint64_t m = 0;
    // Bytes are joined by shifts, lowest first, so the hash does not depend on the machine's byte
    // order.
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{in[b * 8 + i]} << (8 * i);
    v3 ^= m;
    for (int r = 0; r < C; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last block holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below: for 10 bytes, 10 << 56 with bytes 8 and 9 in the low 16 bits. It is mixed in even when
  // nothing is left over.
  std::uint64_t last = std::uint64_t{in.size() & 0xFF} << 56;
  for (std::size_t i = blocks * 8; i < in.size(); ++i)
    last |= std::uint64_t{in[i]} << (8 * (i - blocks * 8));
  v3 ^= last;
  for (int r = 0; r < C; ++r) sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < D; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

// Gathers bytes in tail_ from the low end and mixes them in once there are eight, so how the input
// is split into writes does not change the hash. Between calls ntail_ is 0 to 7.
void SipHasher13::write_u8(std::uint8_t b) noexcept {
  tail_ |= std::uint64_t{b} << (8 * ntail_);
  ++length_;
  if (++ntail_ == 8) {
    v3_ ^= tail_;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= tail_;
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) noexcept {
  for (auto b : bytes) write_u8(b);
}

void SipHasher13::write(std::string_view bytes) noexcept {
  write(as_bytes(bytes));
}

// Writes the low byte first on every machine: 258 goes in as 02, 01 and six zero bytes.
void SipHasher13::write_i64_le(std::int64_t v) noexcept {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(u >> (8 * i)));
}

// The closing 0xFF keeps text borders in the hash: "ab", "c" and "a", "bc" feed different bytes.
// Valid UTF-8 never contains 0xFF, so such a text cannot imitate the mark.
void SipHasher13::write_text(std::string_view text) noexcept {
  write(text);
  write_u8(0xFF);
}

// Works on copies of the state, so more bytes may be written afterwards and finish called again.
// tail_ holds at most seven bytes here, which leaves the top byte free for the length.
std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t last = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                        std::uint64_t k1) noexcept {
  return siphash_cd<1, 3>(bytes, k0, k1);
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
  return siphash_cd<1, 3>(as_bytes(bytes), k0, k1);
}

std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0,
                        std::uint64_t k1) noexcept {
  return siphash_cd<2, 4>(bytes, k0, k1);
}

// No mark follows the prefix: prefix "ab" with text "c" hashes the same as prefix "a" with text
// "bc".
std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::span<const std::string_view> texts) noexcept {
  SipHasher13 h;
  h.write(prefix_bytes);
  for (auto t : texts) h.write_text(t);
  return h.finish();
}

std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::initializer_list<std::string_view> texts) noexcept {
  return siphash13_texts(prefix_bytes,
                         std::span<const std::string_view>(texts.begin(), texts.size()));
}

std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::span<const std::string> texts) noexcept {
  SipHasher13 h;
  h.write(prefix_bytes);
  for (const auto& t : texts) h.write_text(t);
  return h.finish();
}

std::uint32_t fnv1a32(std::string_view bytes) noexcept {
  std::uint32_t h = 0x811c9dc5u;
  // As plain char, a byte above 0x7F could be sign-extended and flip the high bits of h.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {
[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

// libcrypto is opened rather than linked, on the first digest or random bytes or by
// preload_crypto: loading it costs about as much as all the program's own libraries, so the
// programs that never need it do not pay for it. Its functions are called through these pointers;
// no name of libcrypto is defined here, so nothing inside it is redirected.
struct Crypto {
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::HMAC) hmac = nullptr;
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
  decltype(&::RAND_bytes) rand_bytes = nullptr;
};

// Looks up one function. Only the first missing name is kept in error, so open_crypto can bind
// them all and test the text once.
template <class F>
bool bind(void* lib, F& f, const char* name, std::string& error) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr && error.empty()) error = std::string(TZOR_LIBCRYPTO_SONAME) + " lacks " + name;
  return f != nullptr;
}

std::expected<Crypto, std::string> open_crypto() {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one is reported now and not at
  // a later call; RTLD_LOCAL keeps its names out of other libraries' lookups.
  void* lib = dlopen(TZOR_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string(TZOR_LIBCRYPTO_SONAME) +
                           " could not be loaded: " + (why ? why : "unknown error"));
  }
  Crypto k;
  std::string error;
  bind(lib, k.digest, "EVP_Digest", error);
  bind(lib, k.sha256, "EVP_sha256", error);
  bind(lib, k.hmac, "HMAC", error);
  bind(lib, k.ctx_new, "EVP_MD_CTX_new", error);
  bind(lib, k.ctx_free, "EVP_MD_CTX_free", error);
  bind(lib, k.init, "EVP_DigestInit_ex", error);
  bind(lib, k.update, "EVP_DigestUpdate", error);
  bind(lib, k.final, "EVP_DigestFinal_ex", error);
  bind(lib, k.rand_bytes, "RAND_bytes", error);
  if (!error.empty()) return std::unexpected(error);
  return k;
}

// Opened once, never closed.
const std::expected<Crypto, std::string>& loaded_crypto() {
  // Initialised once even when threads race to it. A failure is kept as well: later calls get the
  // same error without another try.
  static const std::expected<Crypto, std::string> c = open_crypto();
  return c;
}

// A process that did not load it at its start (preload_crypto) and cannot now has no digests:
// every caller relies on them, so it ends.
const Crypto& crypto() {
  const auto& c = loaded_crypto();
  if (!c) {
    std::fprintf(stderr, "fatal: %s\n", c.error().c_str());
    std::abort();
  }
  return *c;
}
}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  const Crypto& c = crypto();
  if (c.digest(bytes.data(), bytes.size(), out.data(), &len, c.sha256(), nullptr) != 1 ||
      len != out.size())
    crypto_failure("SHA-256");
  return out;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC() with an empty key needs a non-null pointer.
  static const unsigned char empty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  const Crypto& c = crypto();
  if (c.hmac(c.sha256(), k, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
             &len) == nullptr ||
      len != out.size())
    crypto_failure("HMAC-SHA256");
  return out;
}

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
  const Crypto& c = crypto();
  impl_->ctx = c.ctx_new();
  if (impl_->ctx == nullptr || c.init(impl_->ctx, c.sha256(), nullptr) != 1)
    crypto_failure("SHA-256");
}

Sha256Stream::~Sha256Stream() {
  // The constructor has already loaded libcrypto, so crypto() does not abort here.
  crypto().ctx_free(impl_->ctx);
}

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  // An empty span may have a null data pointer, so it is skipped.
  if (!bytes.empty() && crypto().update(impl_->ctx, bytes.data(), bytes.size()) != 1)
    crypto_failure("SHA-256");
}

// Ends the stream: OpenSSL takes no more updates on a finished context until it is initialised
// again, which only the constructor does.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (crypto().final(impl_->ctx, out.data(), &len) != 1 || len != out.size())
    crypto_failure("SHA-256");
  return out;
}

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

template <class Bytes>
std::string hex_with(const Bytes& bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // char may be signed; without the cast a byte such as 0xE9 would give a negative index.
    const auto v = static_cast<unsigned char>(b);
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 0xF]);
  }
  return out;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  return hex_with(bytes, kLowerDigits);
}

std::string hex_lower(std::string_view bytes) {
  return hex_with(bytes, kLowerDigits);
}

std::string hex_upper(std::string_view bytes) {
  return hex_with(bytes, kUpperDigits);
}

// Pads with zeros up to min_digits but never cuts: 0x1a3 gives "1a3" for 2 and "0001a3" for 6.
// Digits come out lowest first, so the padding is appended and the whole text reversed at the end.
std::string hex_lower(std::uint64_t value, std::size_t min_digits) {
  std::string out;
  // The test comes after the first digit, so zero gives "0" even when min_digits is 0.
  do {
    out.push_back(kLowerDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (out.size() < min_digits) out.append(min_digits - out.size(), '0');
  return {out.rbegin(), out.rend()};
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256(bytes));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  return to_hex(hmac_sha256(key, data));
}

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length.
  const Crypto& c = crypto();
  while (!out.empty()) {
    // Pieces of at most 2^30 bytes fit an int; 3 GiB takes three calls.
    const std::size_t n = out.size() > (1u << 30) ? (1u << 30) : out.size();
    if (c.rand_bytes(out.data(), static_cast<int>(n)) != 1) crypto_failure("random source");
    out = out.subspan(n);
  }
}

// A failed load or random read comes back as text, but a failure in the SHA-256 trial still ends
// the process.
std::expected<void, std::string> preload_crypto() {
  const auto& c = loaded_crypto();
  if (!c) return std::unexpected(c.error());
  // The library sets itself up (its configuration, its random source) on first use: done now.
  unsigned char byte = 0;
  if (c->rand_bytes(&byte, 1) != 1)
    return std::unexpected(std::string(TZOR_LIBCRYPTO_SONAME) + " gives no random bytes");
  (void)sha256("");
  return {};
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  fill_random(out);
  return out;
}

}  // namespace tzor::base
