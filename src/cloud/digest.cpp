/*
 * Feeds bytes piece by piece into one OpenSSL SHA-256 context and renders the result as
 * hexadecimal text; the one-shot helpers run the same add-then-finish sequence over a single
 * buffer.
 */
#include "cloud/digest.h"

#include <openssl/evp.h>

namespace vorn::cloud {

struct Sha256Hex::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Hex::Sha256Hex() : context_(std::make_unique<Context>()) {
  // An allocation failure of OpenSSL leaves md null; finish then gives a text no digest can equal.
  if (context_->md) EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

// Defined here because unique_ptr can delete Context only where that type is complete.
Sha256Hex::~Sha256Hex() = default;

void Sha256Hex::add(const void* data, std::size_t size) {
  // An empty piece, whose pointer may be null, is skipped and leaves the digest unchanged.
  if (context_->md && size > 0) EVP_DigestUpdate(context_->md, data, size);
}

std::string Sha256Hex::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context_->md || EVP_DigestFinal_ex(context_->md, digest, &length) != 1) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: byte 0xA3 gives "a", then "3".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex_of(std::span<const std::uint8_t> bytes) {
  Sha256Hex h;
  h.add(bytes);
  return h.finish();
}

std::string sha256_hex_of(std::string_view bytes) {
  Sha256Hex h;
  h.add(bytes.data(), bytes.size());
  return h.finish();
}

}  // namespace vorn::cloud
