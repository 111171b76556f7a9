#include "core/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace vorn::core {

namespace {

// The digest fetched once and one context per thread, used again for every text: fetching the digest for each
// call (as SHA256() does) costs more than hashing a short text.
struct Digester {
  struct FreeMd {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  struct FreeCtx {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD, FreeMd> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
  std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx{EVP_MD_CTX_new()};

  bool digest(std::string_view text, unsigned char* out) {
    if (!md || !ctx) return false;
    unsigned int size = 0;
    return EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), text.data(), text.size()) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), out, &size) == 1 && size == SHA256_DIGEST_LENGTH;
  }
};

}  // namespace

std::string sha256_hex(std::string_view text, std::size_t bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  thread_local Digester digester;
  if (!digester.digest(text, digest))
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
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

}  // namespace vorn::core
