#pragma once
// SHA-256 over a stream of chunks (OpenSSL EVP, wrapped here only).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tzor::api::detail {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  std::string hex_digest();  // 64 lowercase hex digits; ends the stream

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tzor::api::detail
