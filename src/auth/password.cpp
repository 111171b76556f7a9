/*
 * Makes and verifies Argon2 password hashes and normalizes login names. Every Argon2 run, for a
 * new hash, a check or the dummy hash, first takes a turn at the process-wide hash gate, and a
 * turn that does not come in time ends in kHashBusy rather than in a wrong-password answer. The
 * dummy hash is the one piece of shared state and is guarded by its own mutex.
 */
#include "auth/password.h"

#include <argon2.h>

#include <array>
#include <mutex>

#include "auth/hash_gate.h"
#include "core/text.h"
#include "platform/deadline.h"
#include "platform/secure_random.h"

namespace vorn::auth {

namespace {
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kDummyPassword = "kutzeno-xeiprep-woddsqvz";

// A turn at the hash gate for one Argon2 run, waited for until the thread's deadline.
class HashTurn {
 public:
  // The destructor gives back only a turn that was really taken; otherwise the gate's count would
  // drop below the turns in use.
  HashTurn() : held_(hash_gate().enter(platform::thread_deadline_ms())) {}
  ~HashTurn() {
    if (held_) hash_gate().leave();
  }
  // A copy would give the same turn back twice.
  HashTurn(const HashTurn&) = delete;
  HashTurn& operator=(const HashTurn&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

Result<std::string> hash_without_rule(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (!platform::secure_random_bytes(salt)) return fail(kHashFailed);
  // The length includes the terminating zero, which the resize below cuts off again.
  std::size_t len = argon2_encodedlen(kTimeCost, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id);
  std::string encoded(len, '\0');
  HashTurn turn;
  if (!turn.held()) return fail(kHashBusy, kHashBusyCode);
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKib, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(kHashFailed);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

Result<bool> verify_encoded(std::string_view password, const std::string& stored) {
  argon2_type type;
  // The closing dollar sign keeps "$argon2i$" from matching an argon2id text. Any other text is
  // refused without taking a turn.
  if (stored.starts_with("$argon2id$")) type = Argon2_id;
  else if (stored.starts_with("$argon2i$")) type = Argon2_i;
  else if (stored.starts_with("$argon2d$")) type = Argon2_d;
  else return false;
  HashTurn turn;
  if (!turn.held()) return fail(kHashBusy, kHashBusyCode);
  return argon2_verify(stored.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::mutex dummy_mutex;
std::optional<std::string> dummy_hash;
}  // namespace

// The limits use different units: 12 characters of 3 bytes each pass with 36 bytes, while 43 of
// them make 129 bytes and fail.
bool password_fits_rule(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && core::utf8_char_count(password) >= kMinPasswordChars;
}

Result<std::string> hash_password(std::string_view password) {
  if (!password_fits_rule(password)) return fail(kPasswordRule);
  return hash_without_rule(password);
}

Result<std::string> dummy_password_hash() {
  // Held while hashing so that concurrent first logins make the hash once; later calls only copy it.
  std::lock_guard lock(dummy_mutex);
  // On a failure TRY returns before the assignment, so the value stays empty and the next call
  // tries again.
  if (!dummy_hash) dummy_hash = TRY(hash_without_rule(kDummyPassword));
  return *dummy_hash;
}

Result<bool> verify_password(std::string_view password, const std::optional<std::string>& stored) {
  if (!stored) {
    auto dummy = dummy_password_hash();
    if (dummy) {
      TRY(verify_encoded(password, *dummy));
    } else if (dummy.error().code == kHashBusyCode) {
      // Only a busy gate is reported; if the dummy hash fails for another reason, the answer is
      // still false.
      return std::unexpected(dummy.error());
    }
    return false;
  }
  if (password.size() > kMaxPasswordBytes || stored->empty()) return false;
  return verify_encoded(password, *stored);
}

std::string normalize_login_name(std::string_view name) { return core::to_lower_ascii(core::trim(name)); }

Result<std::string> check_login_name(std::string_view name) {
  std::string normalized = normalize_login_name(name);
  if (normalized.empty() || normalized.size() > kMaxLoginNameBytes) return fail(kLoginNameRule);
  // Read as unsigned, each byte of a non-ASCII character is above 127 and matches no range, so
  // such names are refused.
  for (unsigned char c : normalized) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@' || c == '+';
    if (!ok) return fail(kLoginNameRule);
  }
  return normalized;
}

}  // namespace vorn::auth
