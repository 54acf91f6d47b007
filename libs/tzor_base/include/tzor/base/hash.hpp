#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tzor::base {

// SipHash-1-3 (one compression round per block, three finalisation rounds), fed incrementally.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void write(std::span<const std::uint8_t> bytes) noexcept;
  void write(std::string_view bytes) noexcept;
  void write_u8(std::uint8_t b) noexcept;
  // The eight little-endian two's-complement bytes.
  void write_i64_le(std::int64_t v) noexcept;
  // The text's bytes followed by one 0xFF byte.
  void write_text(std::string_view text) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0) noexcept;
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0) noexcept;

// Reference variant (two compression, four finalisation rounds); same interface.
std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0) noexcept;

// Zero key; message = prefix bytes, then each text followed by 0xFF. The count is not written.
std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::initializer_list<std::string_view> texts) noexcept;
std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::span<const std::string_view> texts) noexcept;
std::uint64_t siphash13_texts(std::string_view prefix_bytes,
                              std::span<const std::string> texts) noexcept;

std::uint32_t fnv1a32(std::string_view bytes) noexcept;
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);
// Lower-case hex.
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Two hex digits a byte: to_hex and hex_lower in lower case, hex_upper in upper case (the form
// of gateway command payloads).
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::string_view bytes);
// A number in lower-case hex, zero-padded to at least min_digits ("%0*x"); a wider value keeps
// every digit.
std::string hex_lower(std::uint64_t value, std::size_t min_digits);

// SHA-256 over a stream of chunks, for inputs too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();  // ends the stream
  std::string finish_hex() { return to_hex(finish()); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens libcrypto (which the digests and random bytes otherwise open on first use) and draws
// from it once; its failure's text ("libcrypto.so.3 could not be loaded: ..."). A server calls it
// at its start, so no request is ever the first use, which fails when descriptors have run out.
std::expected<void, std::string> preload_crypto();

// Cryptographically strong bytes from the OS source; aborts the process if none can be had,
// since every caller (ids, secrets) would otherwise silently lose uniqueness.
std::vector<std::uint8_t> random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);

}  // namespace tzor::base
