#pragma once
// SHA-256 of bytes worked out with OpenSSL itself, outside the program's own code, for checking the digests it
// stores and serves.
#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace vorn::app {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char b : d) {
    const char* hex = "0123456789abcdef";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace vorn::app
