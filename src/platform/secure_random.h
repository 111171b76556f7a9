#pragma once
// The system's cryptographic random source, for tokens, codes and salts. Nothing else in the program draws
// secrets: every token, reset code and password salt comes through here.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace vorn::platform {

inline constexpr const char* kNoSecureRandom = "無法取得安全亂數";

// Fills out with random bytes from the kernel's generator; kNoSecureRandom when it cannot.
Result<void> secure_random_bytes(std::span<std::uint8_t> out);

// Overwrites memory that held a secret with zeros; the compiler may not drop the writes as unused.
void wipe_memory(void* data, std::size_t size);

namespace testing {
// While set, every draw fails as if the source were unavailable.
void set_secure_random_failing(bool failing);
}  // namespace testing

}  // namespace vorn::platform
