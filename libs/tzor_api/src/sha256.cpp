/*
 * Feeds chunks into one OpenSSL digest context and returns the result as hex text. If the context
 * cannot be allocated, updates do nothing and hex_digest returns an empty string, which callers
 * must treat as failure.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

namespace tzor::api::detail {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx) EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  if (impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (impl_->ctx && !bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!impl_->ctx || EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < len; ++k) {
    // High half first: byte 0x3F becomes "3f".
    out += kHex[md[k] >> 4];
    out += kHex[md[k] & 15];
  }
  return out;
}

}  // namespace tzor::api::detail
