// The vendor's remote support: strict Ed25519 (the RFC 8032 vectors and the refusals a lax verifier would let
// through), tickets signed with the development key as one boundary table, the support session a ticket opens
// over the remote listener with its audit rows, and the customer's switch that ends it.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fmt/format.h>

#include "auth/support_login.h"
#include "auth/support_ticket.h"
#include "cloud/manifest.h"
#include "cloud/support_settings.h"
#include "connector_offer.h"
#include "platform/clock.h"
#include "remote_site.h"
#include "web/pipeline.h"

namespace vorn::test {
namespace {

// The copy is not bounded by the key, so the hex must decode to no more bytes than a CentralKey
// holds: 64 digits give the 32 bytes of an Ed25519 key. Text that is not hex fails at value().
auth::CentralKey key_of(const std::string& hex) {
  auto bytes = cloud::hex_decode(hex).value();
  auth::CentralKey k{};
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

// Verification without a context line, as the RFC's vectors are signed.
bool verifies(const std::string& message_hex, const std::string& signature_hex, const auth::CentralKey& key) {
  // The verifier takes a list of accepted keys, so the single key is wrapped in an array of one.
  // An empty message gives a text that begins with the dot, as the first vector below needs.
  const auth::CentralKey keys[] = {key};
  return auth::verify_central_signature(message_hex + "." + signature_hex, "", 4096, keys).has_value();
}

TEST(StrictEd25519, TheRfc8032VectorsVerifyAndChangedOnesDoNot) {
  struct Vector {
    const char *key, *message, *signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message);
    const auth::CentralKey key = key_of(v.key);
    EXPECT_TRUE(verifies(v.message, v.signature, key));
    std::string upper = v.signature;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verifies(v.message, upper, key));  // either case
    std::string changed = v.signature;
    // Digit 10 lies in byte 5 of R, the first half of the signature. Choosing between '0' and '1'
    // makes sure the digit really changes, whatever the vector holds there.
    changed[10] = changed[10] == '0' ? '1' : '0';
    EXPECT_FALSE(verifies(v.message, changed, key));
    // Two more hex digits are one more message byte: "72" becomes the bytes 72 00, which the
    // unchanged signature does not cover.
    EXPECT_FALSE(verifies(std::string(v.message) + "00", v.signature, key));
  }
}

// L, the order of the base point, little-endian.
constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Each forged signature here is built so that a looser equation would accept it. The refusal must
// therefore come from a check on the encoding of s or on the points, not from a wrong hash or a
// damaged value.
TEST(StrictEd25519, SmallOrderPointsAndANonCanonicalSAreRefused) {
  // The test calls libsodium directly further down, so the library has to be initialised first.
  // sodium_init returns 1 when that was already done, which is why anything from 0 up is accepted.
  ASSERT_GE(sodium_init(), 0);
  const auto seed = sign::seed_from_hex(remote_test::read_bytes(VORN_DEV_SEED_FILE)).value();
  const auth::CentralKey key = sign::public_key(seed);
  const std::string message = "support ticket";
  const std::string message_hex = cloud::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(message.data()),
                                                              message.size()));
  const std::string good = sign::sign_hex(seed, message);
  // The untouched signature has to pass first, otherwise the refusals below could come from a
  // wrong key or message.
  ASSERT_TRUE(verifies(message_hex, good, key));

  // s + L: the same scalar modulo L, which a verifier that reduces s would take.
  auto sig = cloud::hex_decode(good).value();
  // Adds L to s byte by byte, lowest byte first, in the second half of the signature. A byte 0xff
  // plus 0xed gives 0x1ec: 0xec is stored and 1 is carried to the next byte.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // A signer's s is below L, and L is just over 2^252, so the sum fits in 32 bytes. A carry left
  // over would mean a cut-off number that is no longer equal to s modulo L.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verifies(message_hex, cloud::hex_encode(sig), key));

  // R the identity (a point of small order) with s = k·a, so that [s]B = R + [k]A holds as a cofactorless check
  // without the small-order refusal would find.
  std::uint8_t h[64];
  // Rebuilds the secret scalar a from the seed as Ed25519 defines it: the lower half of the
  // SHA-512 hash, with the low three bits and the top bit cleared and bit 254 set. Without these
  // exact bit changes a would not belong to the public key.
  crypto_hash_sha512(h, seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  std::uint8_t wide[64] = {}, a[32], k[32], s[32];
  // The reduction reads 64 bytes, so the 32-byte scalar goes into the low half of a zeroed buffer.
  // Reducing modulo L does not change its product with the base point, whose order is L.
  std::copy(h, h + 32, wide);
  crypto_core_ed25519_scalar_reduce(a, wide);
  // A point is encoded as its y coordinate, little-endian, with the sign of x in the top bit. The
  // identity has x = 0 and y = 1, hence a first byte of 1 and zeros after it.
  std::uint8_t r[32] = {1};
  // Ed25519 hashes R, the public key and the message in this order to get k. The verifier computes
  // the same k only if the bytes and their order match.
  std::string hashed(reinterpret_cast<const char*>(r), 32);
  hashed.append(reinterpret_cast<const char*>(key.data()), 32);
  hashed += message;
  std::uint8_t kh[64];
  crypto_hash_sha512(kh, reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size());
  crypto_core_ed25519_scalar_reduce(k, kh);
  // The product is already reduced modulo L, so this s is canonical and passes a range check. That
  // leaves R as the only reason to refuse the signature.
  crypto_core_ed25519_scalar_mul(s, k, a);
  std::uint8_t sb[32], ka[32];
  // The noclamp variants use the scalars exactly as given. The clamping ones would change bits of
  // s and k, and the two sides would no longer be comparable.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, key.data()), 0);
  ASSERT_TRUE(std::equal(sb, sb + 32, ka));  // the lax equation holds
  std::vector<std::uint8_t> small_r(r, r + 32);
  small_r.insert(small_r.end(), s, s + 32);
  EXPECT_FALSE(verifies(message_hex, cloud::hex_encode(small_r), key));

  // The identity as the key with R the identity and s = 0 satisfies every unchecked equation.
  auth::CentralKey identity{1};
  std::vector<std::uint8_t> zero_sig(64, 0);
  // Turns the first half into the encoding of the identity and leaves s at zero. Any multiple of
  // the identity is the identity, so the equation would hold for every message, whatever k is.
  zero_sig[0] = 1;
  EXPECT_FALSE(verifies(message_hex, cloud::hex_encode(zero_sig), identity));
}

TEST(StrictEd25519, TheTicketTextMustHaveItsShape) {
  const auto seed = sign::seed_from_hex(remote_test::read_bytes(VORN_DEV_SEED_FILE)).value();
  const auth::CentralKey keys[] = {sign::public_key(seed)};
  const std::string payload_hex = "7b7d";
  // The signature covers the context line followed by the raw payload bytes, not their hex form;
  // 7b7d is "{}" in hex.
  const std::string sig = sign::sign_hex(seed, std::string(auth::support_ticket_context()) + "{}");
  EXPECT_EQ(auth::support_ticket_context().size(), 23u);
  EXPECT_EQ(auth::support_ticket_context().back(), '\n');
  auto ok = auth::verify_central_signature(payload_hex + "." + sig, auth::support_ticket_context(), 4096, keys);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "{}");
  // In order: no dot, a signature one digit short, one digit too long, a payload with an odd
  // number of digits, a payload digit that is not hex, and a last signature digit that is not hex.
  // All get the same message, so the reply does not tell which rule failed.
  for (const std::string& bad : {payload_hex + sig, payload_hex + "." + sig.substr(1), payload_hex + "." + sig + "0",
                                "7b7." + sig, "7g7d." + sig, payload_hex + "." + sig.substr(0, 127) + "x"}) {
    auto r = auth::verify_central_signature(bad, auth::support_ticket_context(), 4096, keys);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, auth::kCentralSignatureInvalid);
  }
  // The limit counts the whole text: 4 payload digits, the dot and 128 signature digits make 133,
  // one more than the 132 allowed here.
  EXPECT_FALSE(auth::verify_central_signature(payload_hex + "." + sig, auth::support_ticket_context(), 132, keys));
  // Signed without the context line: refused.
  EXPECT_FALSE(auth::verify_central_signature(payload_hex + "." + sign::sign_hex(seed, "{}"),
                                              auth::support_ticket_context(), 4096, keys));
}

// A ticket starts as the list from members(), a test changes single entries with set(), and
// ticket() turns the list into signed text. submit() hands that text straight to the login handler
// with now_ as the time, while post_ticket() sends it over HTTP as the console would.
class SupportTickets : public RemoteSite {
 protected:
  using Members = std::vector<std::pair<std::string, std::string>>;  // name and raw JSON value

  void SetUp() override {
    RemoteSite::SetUp();
    seed_ = sign::seed_from_hex(remote_test::read_bytes(VORN_DEV_SEED_FILE)).value();
    now_ = platform::unix_ms() / 1000;
  }
  // Pads a counter to 32 hex digits, so the first identity is thirty-one zeros and a 1. A new one
  // per call keeps tickets in a test from being refused as already used; the 33rd byte holds the
  // terminator.
  std::string fresh_jti() {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032x", ++serial_);
    return buf;
  }
  // A valid ticket with a window of 610 seconds. The identity must stay last: one table row
  // removes it with pop_back() and the single-use test reads it with back().
  Members members() {
    return {{"v", "1"},
            {"site_id", "\"s1\""},
            {"host", "\"" + host_ + "\""},
            {"operator", "\"engineer@vendor.example\""},
            {"issued_at", std::to_string(now_ - 10)},
            {"expires_at", std::to_string(now_ + 600)},
            {"session_seconds", "3600"},
            {"jti", "\"" + fresh_jti() + "\""}};
  }
  // Replaces every entry of that name, but a name not in the list changes nothing and gives no
  // error, so a misspelt name would leave the ticket valid.
  static void set(Members& m, const std::string& name, const std::string& value) {
    for (auto& [k, v] : m)
      if (k == name) v = value;
  }
  // Values go in as raw JSON, unescaped and in list order. This lets a test write a repeated
  // member, a fraction or a number given as text, which a JSON library might tidy away; strings
  // must bring their own quotes.
  std::string ticket(const Members& m, const std::optional<sign::Seed>& seed = std::nullopt) {
    std::string payload = "{";
    for (const auto& [k, v] : m) {
      if (payload.size() > 1) payload += ',';
      payload += fmt::format("\"{}\":{}", k, v);
    }
    payload += "}";
    const std::string hex = cloud::hex_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    return hex + "." + sign::sign_hex(seed.value_or(seed_), std::string(auth::support_ticket_context()) + payload);
  }
  auth::SupportReply submit(const std::string& text) {
    auto d = db();
    return auth::handle_support_login(d, path_, {web::kSupportConsoleOrigin, host_, text, now_});
  }
  HttpResponse post_ticket(const std::string& text, CookieJar* jar = nullptr,
                           const std::string& origin = web::kSupportConsoleOrigin) {
    // The ticket needs no form encoding, because it consists of hex digits and one dot.
    return post("/api/auth/support", "ticket=" + text, jar, {{"Origin", origin}});
  }

  sign::Seed seed_{};
  // Unix time in seconds, read once in SetUp so that the boundary rows do not shift while the
  // table runs. A test may move it forward.
  std::int64_t now_ = 0;
  unsigned serial_ = 0;
};

TEST_F(SupportTickets, TheMemberRulesAsOneBoundaryTable) {
  struct Row {
    std::string what;
    std::function<void(Members&, std::int64_t now)> change;
    bool accepted;
  };
  // The name and value are captured by copy because the row calls the function long after these
  // parameters are gone.
  auto field = [](std::string name, std::string value) {
    return [name, value](Members& m, std::int64_t) { set(m, name, value); };
  };
  // Both arguments are offsets in seconds from now. times(-100, 1700) gives a window of exactly
  // 1800 seconds, the longest accepted; times(-600, 0) has a short window and fails only because a
  // ticket is already expired in the second it names.
  auto times = [](std::int64_t issued, std::int64_t expires) {
    return [issued, expires](Members& m, std::int64_t now) {
      set(m, "issued_at", std::to_string(now + issued));
      set(m, "expires_at", std::to_string(now + expires));
    };
  };
  // Each refused row breaks one rule and keeps the others, so a wrong result points at that rule.
  // For the operator limit, "@example.org" has 12 characters: 108 before it make the accepted 120,
  // and 109 make 121.
  const std::vector<Row> rows{
      {"as made", [](Members&, std::int64_t) {}, true},
      {"session 59", field("session_seconds", "59"), false},
      {"session 60", field("session_seconds", "60"), true},
      {"session 86400", field("session_seconds", "86400"), true},
      {"session 86401", field("session_seconds", "86401"), false},
      {"window 1800", times(-100, 1700), true},
      {"window 1801", times(-100, 1701), false},
      {"issued +30", times(30, 90), true},
      {"issued +31", times(31, 91), false},
      {"expired", times(-600, 0), false},
      {"expires before issued", times(10, 5), false},
      {"jti upper case", field("jti", "\"0123456789ABCDEF0123456789ABCDEF\""), true},
      {"jti 31", field("jti", "\"0123456789abcdef0123456789abcde\""), false},
      {"jti 33", field("jti", "\"0123456789abcdef0123456789abcdef0\""), false},
      {"jti not hex", field("jti", "\"0123456789abcdef0123456789abcdeg\""), false},
      {"operator 120", field("operator", "\"" + std::string(108, 'x') + "@example.org\""), true},
      {"operator 121", field("operator", "\"" + std::string(109, 'x') + "@example.org\""), false},
      {"operator empty", field("operator", "\"\""), false},
      {"operator without @", field("operator", "\"engineer\""), false},
      {"operator with blank", field("operator", "\"en gineer@vendor.example\""), false},
      {"operator not ASCII", field("operator", "\"工程師@vendor.example\""), false},
      {"v 2", field("v", "2"), false},
      {"v text", field("v", "\"1\""), false},
      {"issued_at fraction", [](Members& m, std::int64_t now) { set(m, "issued_at", std::to_string(now) + ".5"); },
       false},
      {"another site", field("site_id", "\"s2\""), false},
      {"another host", field("host", "\"elsewhere.example\""), false},
      {"repeated member", [](Members& m, std::int64_t) { m.emplace_back("v", "1"); }, false},
      {"unknown member", [](Members& m, std::int64_t) { m.emplace_back("role", "\"admin\""); }, false},
      {"missing member", [](Members& m, std::int64_t) { m.pop_back(); }, false},
  };
  long long sessions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Members m = members();
    row.change(m, now_);
    auth::SupportReply r = submit(ticket(m));
    if (row.accepted) {
      EXPECT_EQ(r.status, "200 OK") << r.body;
      ++sessions;
    } else {
      EXPECT_EQ(r.status, "403 Forbidden");
      EXPECT_EQ(r.body, auth::kSupportTicketInvalid);
      EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers, "Cache-Control: no-store\r\n");
    }
    // Checked after every row, so a refused ticket that still stored a session shows up under its
    // own name.
    EXPECT_EQ(count("auth_support_sessions"), sessions);
  }
  // Each refusal leaves one audit row without an actor, since nothing in a refused ticket is
  // believed. With 29 rows, 7 of them accepted, 22 are expected.
  EXPECT_EQ(count("auth_audit WHERE action='support_login' AND outcome='denied' AND target='invalid support "
                  "ticket' AND actor_id IS NULL"),
            static_cast<long long>(rows.size()) - sessions);

  // Signed with another key, a changed payload, an oversized text: invalid all the same.
  sign::Seed other{};
  other[0] = 7;
  EXPECT_EQ(submit(ticket(members(), other)).body, auth::kSupportTicketInvalid);
  std::string changed = ticket(members());
  // The payload begins with {" or 7b22, so this turns the 2 at index 3 into 0 and the quote into a
  // blank. The signature still belongs to the old bytes.
  changed[3] = changed[3] == '0' ? '1' : '0';
  EXPECT_EQ(submit(changed).body, auth::kSupportTicketInvalid);
  Members big = members();
  set(big, "operator", "\"" + std::string(100, 'x') + "@e.org\"");
  big.emplace_back("padding", "\"" + std::string(2000, 'p') + "\"");
  EXPECT_EQ(submit(ticket(big)).body, auth::kSupportTicketInvalid);
}

TEST_F(SupportTickets, ATicketIsUsedOnceAndOnlyIfIssuedAfterTheLastSwitchOff) {
  // The cloud redeems the identity once: a second post gets its refusal.
  const std::string once = ticket(members());
  EXPECT_EQ(submit(once).status, "200 OK");
  auth::SupportReply again = submit(once);
  EXPECT_EQ(again.status, "403 Forbidden");
  EXPECT_EQ(again.body, "遠端協助通行證已使用");
  // The site's own record refuses an identity used here, whatever the cloud says.
  Members m = members();
  // The stored value carries its JSON quotes, so the 32 digits start at index 1.
  const std::string jti = m.back().second.substr(1, 32);
  // The identity is entered by hand before its ticket is ever submitted. The cloud has not
  // redeemed it, so the refusal can only come from this table.
  ASSERT_TRUE(db().run("INSERT INTO auth_support_used(nonce,expires_at) VALUES(?1,?2)", jti, now_ + 600));
  EXPECT_EQ(submit(ticket(m)).body, auth::kSupportTicketInvalid);

  // Switched off: refused; switched on again, a ticket issued before the switch-off stays void.
  Members before = members();
  set(before, "issued_at", std::to_string(now_ - 60));
  {
    auto d = db();
    ASSERT_TRUE(auth::handle_cloud_support(d, false, std::nullopt, false, std::nullopt));
  }
  EXPECT_EQ(one("SELECT revoked FROM auth_support_sessions"), "1");
  const std::int64_t revoked = std::stoll(one("SELECT value FROM app_settings WHERE key='support_revoked_before'"));
  // The switch-off may carry a later second than now_, which was read in SetUp. Moving now_ past
  // it keeps the tickets below from being issued in the future.
  now_ = std::max(now_, revoked + 1);
  // Builds a new ticket on each call, with a fresh identity, issued in the first second after the
  // switch-off.
  auto issued_after_switch_off = [&] {
    Members later = members();
    set(later, "issued_at", std::to_string(revoked + 1));
    set(later, "expires_at", std::to_string(now_ + 600));
    return later;
  };
  EXPECT_EQ(submit(ticket(issued_after_switch_off())).body, auth::kSupportSwitchedOff);
  {
    auto d = db();
    ASSERT_TRUE(auth::handle_cloud_support(d, true, std::nullopt, false, std::nullopt));
  }
  // This ticket was never submitted and has not expired, so its issue time before the switch-off
  // is what voids it.
  EXPECT_EQ(submit(ticket(before)).body, auth::kSupportTicketInvalid);
  EXPECT_EQ(submit(ticket(issued_after_switch_off())).status, "200 OK");

  // The site closed to remote access: refused before anything else.
  site_->change([](cloud::CloudState& s) { s.remote_enabled = false; });
  EXPECT_EQ(submit(ticket(members())).body, "案場未開放遠端連線");
}

TEST_F(SupportTickets, ATicketOpensAnAuditedSupportSessionThatTheSwitchEnds) {
  CookieJar jar;
  HttpResponse opened = post_ticket(ticket(members()), &jar);
  ASSERT_EQ(opened.status, "200 OK") << opened.raw;
  EXPECT_EQ(opened.header("Content-Type"), "text/html; charset=utf-8");
  // The exact size pins the whole page, so any change to its text has to change this number too.
  EXPECT_EQ(opened.body.size(), 196u);
  // The page itself moves on to "/". A SameSite=Strict cookie is not sent on a redirect that
  // follows a post from another site, but it is sent when the site's own page starts the
  // navigation.
  EXPECT_NE(opened.body.find("content=\"0;url=/\""), std::string::npos);
  EXPECT_EQ(opened.header("Cache-Control"), "no-store");
  bool no_referrer = false;
  for (const auto& [name, value] : opened.headers) no_referrer = no_referrer || (name == "Referrer-Policy" && value == "no-referrer");
  EXPECT_TRUE(no_referrer) << opened.raw;
  ASSERT_EQ(set_cookies(opened).size(), 1u);
  // The cookie's lifetime is the ticket's session_seconds, 3600 in members().
  EXPECT_TRUE(set_cookies(opened)[0].ends_with("; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=3600"));
  EXPECT_EQ(count("auth_audit WHERE action='support_login' AND outcome='ok' AND actor_id=-1 AND target='" + host_ +
                  "'"),
            1);

  HttpResponse me = request("GET", "/api/auth/me", "", &jar);
  ASSERT_EQ(me.status, "200 OK") << me.raw;
  nlohmann::json doc = body_json(me);
  EXPECT_EQ(doc["support"], true);
  EXPECT_EQ(doc["support_lan"], false);
  EXPECT_EQ(doc["support_group"], "");
  EXPECT_NE(me.body.find("engineer@vendor.example"), std::string::npos);
  // Every other request of the session is audited; the LAN-only switches stay closed to it.
  EXPECT_EQ(request("GET", "/api/cloud", "", &jar).status, "200 OK");
  EXPECT_EQ(count("auth_audit WHERE action='support_request' AND actor_id=-1 AND target='/api/cloud'"), 1);
  HttpResponse lan = request("GET", "/api/lan", "", &jar);
  EXPECT_EQ(lan.status, "403 Forbidden");
  // The two statements together set the value whether or not the row exists: the update changes a
  // present row, and the insert adds a missing one and is ignored otherwise.
  ASSERT_TRUE(db().exec("UPDATE app_settings SET value='1' WHERE key='support_lan'; "
                        "INSERT OR IGNORE INTO app_settings(key,value) VALUES('support_lan','1')"));
  // The session opened earlier sees the new setting without another login. Only the access
  // decision matters here, so any status but 403 will do.
  EXPECT_NE(request("GET", "/api/lan", "", &jar).status, "403 Forbidden");

  // The support switch is the site's own: refused through the tunnel, taken from the PC itself.
  auto admin = local_caller("chief", "system");
  EXPECT_EQ(post("/api/cloud/support", "enabled=0&group=&lan=0", &jar).status, "403 Forbidden");
  HttpResponse unknown = local("POST", "/api/cloud/support", "enabled=1&group=999&lan=0", admin);
  EXPECT_EQ(unknown.status, "400 Bad Request");
  EXPECT_EQ(body_json(unknown)["msg"], "群組已不存在，請重新整理");
  // A group that is not a number is no group: saved as support with every word.
  HttpResponse wordy = local("POST", "/api/cloud/support", "enabled=1&group=abc&lan=0", admin);
  EXPECT_EQ(wordy.status, "200 OK") << wordy.raw;
  EXPECT_EQ(body_json(wordy)["msg"], "廠商遠端協助設定已儲存");
  EXPECT_EQ(count("auth_audit WHERE action='support_setting' AND target='enabled; group=all; lan=false'"), 1);
  HttpResponse off = local("POST", "/api/cloud/support", "enabled=0&group=&lan=0", admin);
  EXPECT_EQ(off.status, "200 OK") << off.raw;
  EXPECT_EQ(body_json(off)["msg"], "廠商遠端協助設定已儲存");
  EXPECT_EQ(count("auth_audit WHERE action='support_setting' AND target='disabled; sessions revoked; group=all; "
                  "lan=false'"),
            1);
  // The cookie is still within its 3600 seconds; it is the revoked session that makes the request
  // unauthorized.
  EXPECT_EQ(request("GET", "/api/auth/me", "", &jar).status, "401 Unauthorized");
}

TEST_F(SupportTickets, TheSupportGroupAndItsDeletion) {
  auto admin = local_caller("chief", "system");
  // The built-in system group stores no group: support gets every word.
  ASSERT_TRUE(db().exec("INSERT INTO auth_groups(name,builtin) SELECT '系統管理者','system' WHERE NOT EXISTS"
                        "(SELECT 1 FROM auth_groups WHERE builtin='system')"));
  const std::string system_group = one("SELECT id FROM auth_groups WHERE builtin='system'");
  ASSERT_EQ(local("POST", "/api/cloud/support", "enabled=1&group=" + system_group + "&lan=1", admin).status,
            "200 OK");
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='support_group'"), "");
  EXPECT_EQ(count("auth_audit WHERE target='enabled; group=all; lan=true'"), 1);
  ASSERT_TRUE(db().exec("INSERT INTO auth_groups(name) VALUES('support desk')"));
  const std::string desk = one("SELECT id FROM auth_groups WHERE name='support desk'");
  // The id was read as text and is converted so that it is bound as an integer.
  ASSERT_TRUE(db().run("INSERT INTO auth_group_permissions VALUES(?1,'people')", static_cast<std::int64_t>(std::stoll(desk))));
  ASSERT_EQ(local("POST", "/api/cloud/support", "enabled=1&group=" + desk + "&lan=0", admin).status, "200 OK");
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='support_group'"), desk);

  CookieJar jar;
  ASSERT_EQ(post_ticket(ticket(members()), &jar).status, "200 OK");
  nlohmann::json me = body_json(request("GET", "/api/auth/me", "", &jar));
  EXPECT_EQ(me["support_group"], "support desk");
  // Deletes the group behind the setting's back, so support_group still holds its id. An empty
  // setting means every permission, but an id without a group must mean none, or deleting a group
  // would widen what support may do.
  ASSERT_TRUE(db().run("DELETE FROM auth_groups WHERE id=?1", static_cast<std::int64_t>(std::stoll(desk))));
  me = body_json(request("GET", "/api/auth/me", "", &jar));
  EXPECT_EQ(me["support_group"], "（群組已刪除，沒有任何權限）");
  EXPECT_TRUE(me["permissions"].empty()) << me.dump();
}

TEST_F(SupportTickets, AnotherOriginOrAnotherListenerIsToldToUseTheConsole) {
  // One ticket serves all the posts of this test; the last one succeeds only if the refusals
  // before it did not use it up.
  const std::string text = ticket(members());
  HttpResponse foreign = post_ticket(text, nullptr, "https://elsewhere.example");
  EXPECT_EQ(foreign.status, "403 Forbidden");
  EXPECT_EQ(foreign.body, "請從中央後台開啟遠端協助");
  // The site's own address is refused as an origin as well: a support login has to start from the
  // console.
  HttpResponse own = post_ticket(text, nullptr, "https://" + host_);
  EXPECT_EQ(own.status, "403 Forbidden");
  EXPECT_EQ(own.body, "請從中央後台開啟遠端協助");
  EXPECT_EQ(own.header("Content-Type"), "text/plain");
  HttpResponse lan = local("POST", "/api/auth/support", "ticket=" + text);
  EXPECT_EQ(lan.status, "403 Forbidden");
  EXPECT_EQ(lan.body, "請從中央後台開啟遠端協助");
  HttpResponse code = local("POST", "/api/auth/login-code", "code=123456");
  EXPECT_EQ(code.status, "404 Not Found");
  EXPECT_EQ(body_json(code)["msg"], "沒有這個功能");
  // Not even a denied row is written, so these requests are turned away before the ticket is
  // examined.
  EXPECT_EQ(count("auth_audit WHERE action='support_login'"), 0);
  EXPECT_EQ(count("auth_support_sessions"), 0);
  // The same ticket still works from the console.
  EXPECT_EQ(post_ticket(text).status, "200 OK");
}

}  // namespace
}  // namespace vorn::test
