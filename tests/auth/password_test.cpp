// Password hashing, the password length rule, login names and the e-mail field of the set-up.
#include <gtest/gtest.h>

#include <argon2.h>

#include "auth/password.h"
#include "auth_db.h"
#include "core/email.h"
#include "platform/secure_random.h"

namespace vorn::auth {
namespace {
using test::verified;

// n counts pieces, not bytes. repeat("密", 43) gives 43 characters but 129 bytes of UTF-8, which is
// how the cases below separate the lower limit in characters from the upper limit in bytes. Zero
// or a negative n gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Password, LengthRuleCountsCharactersButCapsBytes) {
  struct Case {
    std::string password;
    bool fits;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"abcdefghijk", false},       // 11 characters
           {"abcdefghijkl", true},       // 12
           {repeat("密", 11), false},    // 11 characters, 33 bytes
           {repeat("密", 12), true},     // 12 characters, 36 bytes
           {repeat("密", 42), true},     // 126 bytes
           {repeat("密", 43), false},    // 129 bytes, though only 43 characters
           {repeat("a", 128), true},
           {repeat("a", 129), false},
       }) {
    EXPECT_EQ(password_fits_rule(c.password), c.fits) << c.password.size() << " bytes";
  }
  // hash_password applies the length rule itself, so a caller that skipped password_fits_rule
  // still gets the rule's message instead of a hash.
  auto refused = hash_password(repeat("密", 43));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "登入密碼至少 12 個字元，最多 128 bytes");
}

TEST(Password, HashIsArgon2idPhcWithTheProductionCostAndVerifies) {
  auto hash = hash_password("correct-horse-battery");
  ASSERT_TRUE(hash) << hash.error().message;
  // In this standard text form m is in KiB, so 19456 is 19 MiB, with two passes and one lane.
  // Changing the production cost has to change this prefix and the one expected of the dummy hash.
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *hash;
  // 16-byte salt and 32-byte hash in unpadded Base64: 22 and 43 characters.
  auto salt_at = hash->rfind('$', hash->rfind('$') - 1) + 1;
  auto hash_at = hash->rfind('$') + 1;
  // The last two fields are found by searching backwards for '$'. hash_at points just past the
  // last one, so taking off 1 leaves that separator out of the salt's length.
  EXPECT_EQ(hash_at - 1 - salt_at, 22u);
  EXPECT_EQ(hash->size() - hash_at, 43u);
  EXPECT_TRUE(verified("correct-horse-battery", *hash));
  EXPECT_FALSE(verified("correct-horse-batterY", *hash));
  // A fresh salt each time.
  auto again = hash_password("correct-horse-battery");
  ASSERT_TRUE(again);
  // Equal passwords give different texts, so stored hashes can't be compared with each other. A
  // password has to be checked through verification, which takes the salt from the text.
  EXPECT_NE(*hash, *again);
}

TEST(Password, VerificationReadsParametersFromTheStoredTextAndRefusesBadInput) {
  // A hash made with other parameters (and the older argon2i) still verifies.
  const char* salt = "0123456789abcdef";
  char encoded[256];
  // One pass, 8 KiB and one lane, the least memory the library accepts for a single lane, keep
  // this fast. 14 is the length of the password, 16 that of the salt and 32 that of the raw hash.
  ASSERT_EQ(argon2i_hash_encoded(1, 8, 1, "old-password-1", 14, salt, 16, 32, encoded, sizeof encoded), ARGON2_OK);
  EXPECT_TRUE(std::string(encoded).starts_with("$argon2i$v=19$m=8,t=1,p=1$"));
  EXPECT_TRUE(verified("old-password-1", std::string(encoded)));
  EXPECT_FALSE(verified("old-password-2", std::string(encoded)));

  // An empty text, one without fields, a truncated argon2id text and another scheme's text must
  // each come out as a plain mismatch.
  for (std::string stored : {std::string(), std::string("plain-text"), std::string("$argon2id$v=19$broken"),
                             std::string("$scrypt$ln=4,r=8,p=1$x$y")}) {
    EXPECT_FALSE(verified("old-password-1", stored)) << stored;
  }
  // A password over 128 bytes is refused without reading the hash.
  char big[256];
  std::string long_pw(129, 'x');
  // This hash really belongs to the 129-byte password, so the false below can come from the length
  // limit but not from a mismatch.
  ASSERT_EQ(argon2id_hash_encoded(1, 8, 1, long_pw.data(), long_pw.size(), salt, 16, 32, big, sizeof big), ARGON2_OK);
  EXPECT_FALSE(verified(long_pw, std::string(big)));
}

TEST(Password, UnknownNameIsCheckedAgainstTheDummyHashAndNeverMatches) {
  auto dummy = dummy_password_hash();
  ASSERT_TRUE(dummy);
  // The dummy carries the same cost as a real hash, so checking a name without a stored hash,
  // passed as nullopt, takes the same kind of work.
  EXPECT_TRUE(dummy->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(dummy_password_hash().value(), *dummy);  // made once per process
  EXPECT_FALSE(verified("kutzeno-xeiprep-woddsqvz", std::nullopt));
  EXPECT_FALSE(verified("anything-at-all", std::nullopt));
}

TEST(Password, HashingFailsWithItsMessageWhenNoSaltCanBeDrawn) {
  platform::testing::set_secure_random_failing(true);
  auto hash = hash_password("correct-horse-battery");
  // The switch goes back before the first assertion, because a failing ASSERT leaves the test at
  // once and would leave random numbers failing for later tests.
  platform::testing::set_secure_random_failing(false);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().message, "密碼雜湊失敗");
}

TEST(LoginName, NormalizedThenCheckedBytewise) {
  struct Case {
    std::string input;
    std::optional<std::string> normalized;  // none: refused
  };
  for (const Case& c : std::initializer_list<Case>{
           {"  Alice.Chen@Example.COM \t", "alice.chen@example.com"},
           {"emp_0012-a+b", "emp_0012-a+b"},
           {"王小明", std::nullopt},
           {"a b", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"a#b", std::nullopt},
           {std::string(80, 'a'), std::string(80, 'a')},
           {std::string(81, 'a'), std::nullopt},
       }) {
    auto r = check_login_name(c.input);
    if (c.normalized) {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, *c.normalized);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message, "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）");
    }
  }
  // Normalizing alone keeps every non-ASCII character.
  EXPECT_EQ(normalize_login_name("  ÄB王 "), "Äb王");
}

TEST(Email, NormalizedForStorage) {
  EXPECT_EQ(core::normalize_email("  Bob@Example.COM ").value(), "bob@example.com");
  // A blank address is accepted and becomes empty text, so the field may be left out. An inner
  // space is refused, not removed.
  EXPECT_EQ(core::normalize_email("   ").value(), "");
  auto bad = core::normalize_email("bob @example.com");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Email 格式不正確");
}

}  // namespace
}  // namespace vorn::auth
