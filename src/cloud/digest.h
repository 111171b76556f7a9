#pragma once
// SHA-256 as the cloud service compares it: 64 lower-case hexadecimal digits, over bytes that may arrive in
// pieces (a backup file read in chunks, a download as it streams in).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vorn::cloud {

class Sha256Hex {
 public:
  Sha256Hex();
  ~Sha256Hex();
  Sha256Hex(const Sha256Hex&) = delete;
  Sha256Hex& operator=(const Sha256Hex&) = delete;

  void add(const void* data, std::size_t size);
  void add(std::span<const std::uint8_t> bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added; the object is spent afterwards.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex_of(std::span<const std::uint8_t> bytes);
std::string sha256_hex_of(std::string_view bytes);

}  // namespace vorn::cloud
