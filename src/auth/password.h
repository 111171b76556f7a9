#pragma once
// Password hashing and the login-name rule shared by every account writer and every login path. New hashes are
// Argon2id (version 19, 19456 KiB, 2 passes, 1 lane, 16-byte salt, 32-byte hash) in PHC strings; verification
// takes the algorithm and its parameters from the stored string, so older hashes keep verifying.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::auth {

inline constexpr const char* kPasswordRule = "登入密碼至少 12 個字元，最多 128 bytes";
inline constexpr const char* kHashFailed = "密碼雜湊失敗";
// No turn at password hashing came before the request's deadline (see auth/hash_gate.h); the caller answers 503.
inline constexpr const char* kHashBusy = "系統忙碌中，請稍後再試";
inline constexpr int kHashBusyCode = -503;
inline constexpr const char* kLoginNameRule =
    "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）";

inline constexpr std::size_t kMaxPasswordBytes = 128;
inline constexpr std::size_t kMinPasswordChars = 12;
inline constexpr std::size_t kMaxLoginNameBytes = 80;

// At least 12 characters (Unicode scalar values) and at most 128 bytes of UTF-8.
bool password_fits_rule(std::string_view password);
// A new PHC string; kPasswordRule when the rule is broken (checked first), kHashFailed when the salt cannot be
// drawn or the hashing fails, kHashBusy (code kHashBusyCode) when no turn at hashing came in time.
Result<std::string> hash_password(std::string_view password);
// The hash of a fixed text, made once per process on first use and shared by every thread; unknown login names
// are checked against it so that they cost as much as known ones. kHashFailed when it cannot be made (it is then
// tried again on the next call).
Result<std::string> dummy_password_hash();
// With a stored hash: false for a password over 128 bytes or a text that is not an Argon2 PHC string, else the
// verification result. With none: the password is verified against the dummy hash, and the answer is false.
// kHashBusy (code kHashBusyCode) when no turn at hashing came in time: nothing was checked.
Result<bool> verify_password(std::string_view password, const std::optional<std::string>& stored);

// Surrounding white space removed and ASCII A to Z lower-cased; every other character kept.
std::string normalize_login_name(std::string_view name);
// The normalized name when it is 1 to 80 bytes of ASCII letters, digits and . _ - @ +; else kLoginNameRule.
Result<std::string> check_login_name(std::string_view name);

}  // namespace vorn::auth
