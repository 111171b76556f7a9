// Tokens, codes, digests and the cookie reader.
#include <gtest/gtest.h>

#include <set>

#include "auth/sessions.h"
#include "auth/tokens.h"
#include "platform/secure_random.h"

namespace vorn::auth {
namespace {

// Calls the token, digest, cookie and CSRF functions directly, with no database or server behind
// them. Tokens and codes are checked by form, digests and cookie texts by exact value, and the
// cookie reader by a table of headers. The tests share no fixture, but the switch that makes the
// random source fail outlasts a call, so the test that turns it on must also turn it off. The
// character check passes an empty string, so length is checked separately.
bool lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(Tokens, RandomTokensAndCodesHaveTheirFixedForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto t = random_token_hex();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 64u);
    EXPECT_TRUE(lower_hex(*t)) << *t;
    seen.insert(*t);
    auto code = random_code6();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    EXPECT_TRUE(std::all_of(code->begin(), code->end(), [](char c) { return c >= '0' && c <= '9'; })) << *code;
  }
  // A repeated token would leave fewer than 20 entries in the set. Codes are not collected: with a
  // million possible values, 20 honest draws can repeat.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Tokens, RandomSourceFailureIsReportedInTheSystemsWords) {
  platform::testing::set_secure_random_failing(true);
  auto t = random_token_hex();
  auto c = random_code6();
  // Switched back before the first ASSERT, because a failing ASSERT leaves the test at once and
  // later tests would find the random source still failing.
  platform::testing::set_secure_random_failing(false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "無法取得安全亂數");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "無法取得安全亂數");
}

TEST(Tokens, StoredDigestDependsOnTheSessionKind) {
  const std::string token(64, 'a');
  Digest local = session_token_hash(web::SessionKind::local, token);
  // A local session stores the plain digest of its token; the other kinds hash a prefix and a
  // colon in front of it, so one token gives a different digest under another kind.
  EXPECT_TRUE(digests_equal(local, token_sha256(token)));
  EXPECT_TRUE(digests_equal(session_token_hash(web::SessionKind::remote_password, token),
                            token_sha256("remote-password:" + token)));
  EXPECT_TRUE(digests_equal(session_token_hash(web::SessionKind::remote_verified, token),
                            token_sha256("remote-verified:" + token)));
  EXPECT_TRUE(digests_equal(session_token_hash(web::SessionKind::support, token), token_sha256("support:" + token)));
  EXPECT_FALSE(digests_equal(local, session_token_hash(web::SessionKind::support, token)));
  // SHA-256 of "abc", the standard test vector.
  Digest abc = token_sha256("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[31], 0xad);
}

TEST(Cookies, OnlyOneWellFormedTokenOfTheNameIsAccepted) {
  const std::string tok(64, 'e');
  const std::string upper(64, 'E');
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vorn_access_session=" + tok, tok},
           {"theme=dark; vorn_access_session=" + tok + "; lang=zh", tok},
           {"  vorn_access_session=" + tok + "  ", tok},
           {"vorn_access_session=" + upper, upper},  // either case
           {"vorn_access_session=" + tok + "; vorn_access_session=" + tok, std::nullopt},  // named twice
           {"vorn_access_session=" + tok.substr(1), std::nullopt},                           // 63 characters
           {"vorn_access_session=" + tok + "e", std::nullopt},                               // 65
           {"vorn_access_session=" + tok.substr(1) + "g", std::nullopt},                     // not hex
           {"vorn_access_session_x=" + tok, std::nullopt},
           {"xvorn_access_session=" + tok, std::nullopt},
           {"__Host-vorn_access_remote=" + tok, std::nullopt},
           {"", std::nullopt},
       }) {
    // An empty optional equals only another empty one, so a refused header cannot pass by yielding
    // an empty token.
    EXPECT_EQ(cookie_token(c.header, "vorn_access_session"), c.token) << c.header;
  }
}

TEST(Cookies, StartAndClearTexts) {
  // Max-Age is in seconds: 28800 is 8 hours.
  EXPECT_EQ(session_start_cookie(web::SessionKind::local, "ab"),
            "vorn_access_session=ab; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800");
  EXPECT_EQ(session_start_cookie(web::SessionKind::remote_verified, "ab"),
            "__Host-vorn_access_remote=ab; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800");
  // A browser drops the cookie on Max-Age=0, but only if name and path match those it was set
  // with.
  EXPECT_EQ(session_clear_cookie("vorn_access_session"),
            "vorn_access_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

TEST(Csrf, MatchesOnlyTheExactToken) {
  const std::string csrf(64, '1');
  EXPECT_TRUE(csrf_matches(csrf, csrf));
  EXPECT_FALSE(csrf_matches("", csrf));
  // These 63 characters are also a prefix of the token, so a comparison that stopped at the
  // shorter length would wrongly accept them.
  EXPECT_FALSE(csrf_matches(csrf.substr(1), csrf));
  EXPECT_FALSE(csrf_matches(std::string(64, '2'), csrf));
}

}  // namespace
}  // namespace vorn::auth
