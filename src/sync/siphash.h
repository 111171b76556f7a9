#pragma once
// SipHash-1-3 (one compression and three finalisation rounds, 64-bit result), the signature of a person's plan.
// Fed piece by piece: integers little-endian in the width the caller names, texts as their UTF-8 bytes followed
// by one 0xFF byte, so that the texts "ab","c" and "a","bc" sign differently. The MAC itself is OpenSSL's.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::sync {

class SipHash13 {
 public:
  // The two 64-bit halves of the key (the plan signs with both 0).
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void bytes(std::string_view data) { fed_.append(data); }
  void u8(std::uint8_t v) { fed_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void text(std::string_view t) {
    fed_.append(t);
    fed_.push_back('\xFF');
  }

  // The 64-bit result over everything fed.
  std::uint64_t finish() const;

 private:
  void little_endian(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) fed_.push_back(static_cast<char>(v >> (8 * i)));
  }
  unsigned char key_[16];
  std::string fed_;
};

}  // namespace vorn::sync
