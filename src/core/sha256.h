#pragma once
// SHA-256 of a text in lower-case hexadecimal: the one digest writer of the configuration fingerprints, the
// payroll and attendance snapshots and the cloud and branch identifiers.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::core {

// The lower-case hexadecimal of the first `bytes` bytes (at most 32) of the SHA-256 digest of text.
std::string sha256_hex(std::string_view text, std::size_t bytes = 32);

// The same digest of a text given in parts, one after another (a stored value read piece by piece): hex() gives
// what sha256_hex gives for the parts joined, or an empty text when OpenSSL could not hash (never a digest, so a
// comparison with a stored one fails).
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();
  void update(std::string_view part);
  // Ends the digest; the stream takes no more parts afterwards.
  std::string hex();

 private:
  void* ctx_;  // OpenSSL's digest context, none once it could not be made or used
};

}  // namespace vorn::core
