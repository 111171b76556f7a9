/*
 * Collects the fed bytes and computes their SipHash-1-3 through OpenSSL only in finish, which
 * works on a new context each time and leaves the object unchanged, so it can be repeated or
 * followed by more input.
 */
#include "sync/siphash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

namespace vorn::sync {

namespace {

// Fetched once; a provider without SipHash is a broken installation, not a condition to handle.
EVP_MAC* siphash_mac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (!m) std::abort();
    return m;
  }();
  return mac;
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) {
  // Lowest byte first: k0 = 0x0706050403020100 fills key_[0] to key_[7] with 0 to 7.
  for (int i = 0; i < 8; ++i) {
    key_[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key_[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
}

std::uint64_t SipHash13::finish() const {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(siphash_mac()), EVP_MAC_CTX_free);
  // OpenSSL's defaults are 2 and 4 rounds and 16 bytes. These variables must outlive params, which
  // holds their addresses.
  unsigned int size = 8, c_rounds = 1, d_rounds = 3;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
  unsigned char out[8] = {};
  std::size_t out_size = 0;
  if (!ctx || !EVP_MAC_init(ctx.get(), key_, sizeof key_, params) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(fed_.data()), fed_.size()) ||
      !EVP_MAC_final(ctx.get(), out, &out_size, sizeof out) || out_size != 8)
    std::abort();
  // Read as little-endian: out[0] = 1 with the rest 0 gives 1.
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];
  return v;
}

}  // namespace vorn::sync
