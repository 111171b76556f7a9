#include "core/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vorn::core {

namespace {

// The digest is fetched once for the process: fetching it for each call (as SHA256() does) costs more than hashing
// a short text. It is never freed, and nothing of OpenSSL is kept per thread: a thread's own objects would be freed
// as it ends, which on Windows can meet OpenSSL's clean-up at process exit and crash or hang the exit.
const EVP_MD* sha256_digest() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

bool digest_into(std::string_view text, unsigned char* out) {
  const EVP_MD* md = sha256_digest();
  unsigned int size = 0;
  return md && EVP_Digest(text.data(), text.size(), out, &size, md, nullptr) == 1 && size == SHA256_DIGEST_LENGTH;
}

std::string hex_of(const unsigned char* digest, std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  bytes = std::min<std::size_t>(bytes, SHA256_DIGEST_LENGTH);
  hex.reserve(2 * bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view text, std::size_t bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!digest_into(text, digest))
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex_of(digest, bytes);
}

Sha256Stream::Sha256Stream() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = sha256_digest();
  if (ctx && md && EVP_DigestInit_ex(ctx, md, nullptr) == 1) {
    ctx_ = ctx;
  } else {
    EVP_MD_CTX_free(ctx);
    ctx_ = nullptr;
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view part) {
  if (ctx_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), part.data(), part.size()) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = nullptr;
  }
}

std::string Sha256Stream::hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  if (!ctx_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &size) != 1 || size != SHA256_DIGEST_LENGTH)
    return {};
  return hex_of(digest, SHA256_DIGEST_LENGTH);
}

}  // namespace vorn::core
