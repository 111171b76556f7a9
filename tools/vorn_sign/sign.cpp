/*
 * Turns a 32-byte seed into an Ed25519 key pair through libsodium and signs manifests with it. The
 * two manifest signers have the cloud code build the message for their kind, then hand it to
 * sign_hex. No key is kept between calls: the pair is derived again from the seed each time, and
 * its secret half is zeroed after use.
 */
#include "vorn_sign/sign.h"

#include <sodium.h>

#include <cstdlib>

#include "cloud/manifest.h"

namespace vorn::sign {

namespace {

struct Pair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

Pair pair_of(const Seed& seed) {
  if (sodium_init() < 0) std::abort();
  Pair p;
  crypto_sign_seed_keypair(p.pk, p.sk, seed.data());
  return p;
}

}  // namespace

std::optional<Seed> seed_from_hex(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto bytes = cloud::hex_decode(text);
  // The array below has room for exactly 32 bytes, so the size must be checked before the copy.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return seed;
}

std::array<std::uint8_t, 32> public_key(const Seed& seed) {
  Pair p = pair_of(seed);
  std::array<std::uint8_t, 32> out{};
  std::copy(std::begin(p.pk), std::end(p.pk), out.begin());
  sodium_memzero(p.sk, sizeof p.sk);
  return out;
}

std::string sign_hex(const Seed& seed, std::string_view message) {
  Pair p = pair_of(seed);
  unsigned char sig[crypto_sign_BYTES];
  // An Ed25519 signature has a fixed length of 64 bytes, so the length output is not asked for.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), p.sk);
  sodium_memzero(p.sk, sizeof p.sk);
  return cloud::hex_encode(sig);
}

std::string sign_update_manifest(const Seed& seed, std::string_view manifest_text) {
  return sign_hex(seed, cloud::update_signed_message(manifest_text));
}

std::string sign_connector_manifest(const Seed& seed, std::string_view manifest_text) {
  return sign_hex(seed, cloud::connector_signed_message(manifest_text));
}

}  // namespace vorn::sign
