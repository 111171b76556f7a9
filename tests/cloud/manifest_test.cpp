// Manifest parsing, the URL rule and the signature checks.
#include "cloud/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/update_keys.h"
#include "vorn_sign/sign.h"

namespace vorn::cloud {
namespace {

// 64 hex digits, the length of a SHA-256 in hex; the table below tries 63 and 65 as the near
// misses.
const std::string kHash(64, 'a');

// A complete manifest that parses as it stands. The extra text goes after the last required line,
// so a test can add a key without disturbing the others.
std::string update_text(std::string_view extra = "", std::string_view version = "0.2.158") {
  return "format=1\nproduct=vorn-access\nversion=" + std::string(version) +
         "\nurl=https://example.invalid/vorn.exe\nsha256=" + kHash + "\nsize=1000\n" + std::string(extra);
}

// Reads the seed whose public half is the development key. The whole file goes to seed_from_hex as
// read, and value() insists that it decodes.
sign::Seed dev_seed() {
  std::ifstream in(VORN_DEV_SEED_FILE);
  std::stringstream text;
  text << in.rdbuf();
  return sign::seed_from_hex(text.str()).value();
}

// One row of a parse table, used for both manifest kinds.
struct Case {
  const char* name;
  std::string text;
  std::string error;  // empty: parses
};

// Each refused row breaks one rule of an otherwise complete text, so the expected message shows
// which check caught it. Keys must match exactly: a blank before the key or a capital letter makes
// the line count as missing. A leading zero in the version and CRLF line ends are accepted.
TEST(UpdateManifest, ParsesAndRefusesAsATable) {
  // Stops just before the version line so that a row can supply its own; tail then holds all that
  // must follow it. The size rows run from 0 (refused) through 268435456 (the largest accepted) to
  // one more (refused). A number too long for an integer is reported as out of range, while
  // letters or a minus sign are a format fault.
  const std::string base = "format=1\nproduct=vorn-access\n";
  const std::string tail = "url=https://h/x\nsha256=" + kHash + "\nsize=5\n";
  const std::vector<Case> cases = {
      {"crlf", "format=1\r\nproduct=vorn-access\r\nversion=1.2.3\r\nurl=https://h/x\r\nsha256=" + kHash +
                   "\r\nsize=5\r\n", ""},
      {"no format", "product=vorn-access\nversion=1.2.3\n" + tail, "版本資訊缺少 format"},
      {"format 2", "format=2\nproduct=vorn-access\nversion=1.2.3\n" + tail, "版本資訊格式不支援，請先更新到較新的版本"},
      {"other product", "format=1\nproduct=other\nversion=1.2.3\n" + tail, "版本資訊不是這個產品的"},
      {"blank before key", base + " version=1.2.3\n" + tail, "版本資訊缺少 version"},
      {"key case", base + "Version=1.2.3\n" + tail, "版本資訊缺少 version"},
      {"two parts", base + "version=1.2\n" + tail, "版本號格式錯誤"},
      {"four parts", base + "version=1.2.3.4\n" + tail, "版本號格式錯誤"},
      {"leading zero", base + "version=01.2.3\n" + tail, ""},
      {"no url", base + "version=1.2.3\nsha256=" + kHash + "\nsize=5\n", "版本資訊缺少 url"},
      {"HTTPS capitals", base + "version=1.2.3\nurl=HTTPS://h/x\nsha256=" + kHash + "\nsize=5\n",
       "更新網址必須是 https://（本機測試可用 http://127.0.0.1）"},
      {"plain http", base + "version=1.2.3\nurl=http://h/x\nsha256=" + kHash + "\nsize=5\n",
       "更新網址必須是 https://（本機測試可用 http://127.0.0.1）"},
      {"no sha256", base + "version=1.2.3\nurl=https://h/x\nsize=5\n", "版本資訊缺少 sha256"},
      {"63 digits", base + "version=1.2.3\nurl=https://h/x\nsha256=" + std::string(63, 'a') + "\nsize=5\n",
       "雜湊值格式錯誤"},
      {"65 digits", base + "version=1.2.3\nurl=https://h/x\nsha256=" + std::string(65, 'a') + "\nsize=5\n",
       "雜湊值格式錯誤"},
      {"size 0", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=0\n", "檔案大小超出允許範圍"},
      {"size max", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=268435456\n", ""},
      {"size max+1", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=268435457\n",
       "檔案大小超出允許範圍"},
      {"size huge", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=99999999999999999999999\n",
       "檔案大小超出允許範圍"},
      {"size letters", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=12k\n", "檔案大小格式錯誤"},
      {"size minus", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\nsize=-5\n", "檔案大小格式錯誤"},
      {"no size", base + "version=1.2.3\nurl=https://h/x\nsha256=" + kHash + "\n", "版本資訊缺少 size"},
      {"rollout 101", base + "version=1.2.3\n" + tail + "rollout=101\n", "推送比例超出範圍"},
  };
  for (const Case& c : cases) {
    auto m = parse_update_manifest(c.text);
    // The error may be read only when there is no value, so the message is picked behind a test of
    // m.
    if (c.error.empty())
      EXPECT_TRUE(m.has_value()) << c.name << ": " << (m ? "" : m.error().message);
    else
      EXPECT_EQ(m ? std::string("parsed") : m.error().message, c.error) << c.name;
  }
}

// The accepted fields are not all treated alike: version and notes are trimmed, the hash is also
// put in lower case, and the size is turned into a number, with a leading plus allowed. Of two
// version lines the first counts, so 9.9.9 is ignored.
TEST(UpdateManifest, KeepsTheFieldsAsTheRulesSay) {
  auto m = parse_update_manifest("format=1\nproduct=vorn-access\nversion=  +01.2.3 \nversion=9.9.9\n"
                                 "url=http://127.0.0.1:8080/a/b\nsha256=" + std::string(64, 'F') +
                                 "\nsize=+42\nnotes= 修正 \n");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version, "+01.2.3");  // the first line, trimmed, not normalised
  EXPECT_EQ(m->sha256, std::string(64, 'f'));
  EXPECT_EQ(m->size, 42u);
  EXPECT_EQ(m->notes, "修正");
  // No rollout line means everyone, 100. This differs from a line that is there but cannot be
  // read, which gives 0 in the loop below.
  EXPECT_EQ(m->rollout, 100);
  // An unreadable rollout falls to 0, the cautious end, rather than failing the manifest. 300 and
  // -1 count as unreadable, whereas 101 in the table above is read and then refused as out of
  // range.
  for (auto [value, expected] : std::vector<std::pair<std::string, int>>{
           {"abc", 0}, {"300", 0}, {"-1", 0}, {"", 0}, {"+50", 50}, {"100", 100}, {"0", 0}}) {
    auto r = parse_update_manifest(update_text("rollout=" + value + "\n"));
    ASSERT_TRUE(r) << value;
    EXPECT_EQ(r->rollout, expected) << value;
  }
}

TEST(DownloadUrl, PrefixesAreExactAndCaseSensitive) {
  for (std::string_view ok : {"https://x", "http://127.0.0.1:9/a", "http://127.0.0.1/a", "http://localhost/a",
                              "http://localhost:1"})
    EXPECT_TRUE(check_download_url(ok)) << ok;
  for (std::string_view bad : {"HTTPS://x", "http://127.0.0.1", "http://127.0.0.10/a", "http://localhost.evil/",
                               "Http://localhost/", "ftp://x", ""})
    EXPECT_FALSE(check_download_url(bad)) << bad;
}

// The connector's manifest shares the line format but has its own product name, version rule and
// messages. Its version is not held to three parts: 2025.8.0 and a plain 1 both pass, while a dash
// or a length of 21 characters does not.
TEST(ConnectorManifest, ParsesItsOwnKeys) {
  const std::string tail = "url=https://h/c.exe\nsha256=" + kHash + "\nsize=5\n";
  auto ok = parse_connector_manifest("format=1\nproduct=cloudflared-windows-amd64\nversion=2025.8.0\n" + tail +
                                     "rollout=3\nnotes=x\n");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->version, "2025.8.0");
  // The text says rollout=3 and notes=x, yet the result holds 100 and an empty text: these two
  // keys are not read for this kind.
  EXPECT_EQ(ok->rollout, 100);
  EXPECT_EQ(ok->notes, "");
  const std::vector<Case> cases = {
      {"wrong product", "format=1\nproduct=vorn-access\nversion=2025.8.0\n" + tail, "連線程式清單格式不支援"},
      {"format 2", "format=2\nproduct=cloudflared-windows-amd64\nversion=2025.8.0\n" + tail, "連線程式清單格式不支援"},
      {"dash", "format=1\nproduct=cloudflared-windows-amd64\nversion=2025.8.0-1\n" + tail, "連線程式版本格式錯誤"},
      {"21 chars", "format=1\nproduct=cloudflared-windows-amd64\nversion=" + std::string(21, '1') + "\n" + tail,
       "連線程式版本格式錯誤"},
      {"no size", "format=1\nproduct=cloudflared-windows-amd64\nversion=1\nurl=https://h/c\nsha256=" + kHash + "\n",
       "連線程式清單缺少 size"},
  };
  for (const Case& c : cases) {
    auto m = parse_connector_manifest(c.text);
    EXPECT_EQ(m ? std::string("parsed") : m.error().message, c.error) << c.name;
  }
}

// Signatures are made here with the development seed and checked against key lists that do or do
// not contain its public half. A badly formed signature and a well-formed one that does not match
// give different messages, so both are checked by text.
TEST(ManifestSignature, FormatFaultsRejectionAndTheKindsTagLines) {
  const sign::Seed seed = dev_seed();
  const PublicKey key = sign::public_key(seed);
  ASSERT_EQ(key, development_signing_key());  // the seed in the test tree is the development key's
  // The matching key stands second, so a check that stopped at the first key would fail.
  const std::array<PublicKey, 2> keys = {update_signing_keys()[0], key};
  const std::string text = update_text();
  const std::string sig = sign::sign_update_manifest(seed, text);

  // Blanks and the newline around the signature are trimmed; the signed text itself is not, as the
  // added blank two lines down shows.
  EXPECT_TRUE(verify_manifest_signature(text, "  " + sig + "\n", keys));
  EXPECT_FALSE(verify_manifest_signature(text, sig, update_signing_keys()));  // a customer build refuses it
  EXPECT_EQ(verify_manifest_signature(text + " ", sig, keys).error().message, "版本資訊簽章無效，已拒絕");
  // Signed for one kind, the text never verifies as the other.
  EXPECT_EQ(verify_connector_signature(text, sig, keys).error().message, "連線程式清單簽章無效，已拒絕");
  // The same text and seed give a signature that passes for the connector and fails for the
  // update, because the kind is part of what is signed.
  const std::string csig = sign::sign_connector_manifest(seed, text);
  EXPECT_TRUE(verify_connector_signature(text, csig, keys));
  EXPECT_EQ(verify_manifest_signature(text, csig, keys).error().message, "版本資訊簽章無效，已拒絕");

  std::string upper = sig;
  // The cast matters: std::toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_manifest_signature(text, upper, keys));
  // A signature is 64 bytes, so 128 digits. These are 127 digits (an odd count), 126 (63 bytes),
  // 130 (65 bytes), 128 characters ending in two non-ASCII bytes, 128 ending in g, and none at
  // all. The two of the right length show that the digits are checked as well as the count.
  for (const std::string& bad : {sig.substr(1), sig.substr(2), sig + "00", sig.substr(0, 126) + "\xe4\xb8",
                                 sig.substr(0, 127) + "g", std::string()}) {
    EXPECT_EQ(verify_manifest_signature(text, bad, keys).error().message, "簽章格式錯誤") << bad;
    EXPECT_EQ(verify_connector_signature(text, bad, keys).error().message, "連線程式清單簽章格式錯誤") << bad;
  }
  // A key that is no curve point is skipped, and the next one still verifies.
  PublicKey broken{};
  broken.fill(0xff);
  // The broken key comes first, so the good one is reached only if the loop goes on past it.
  const std::array<PublicKey, 2> with_broken = {broken, key};
  EXPECT_TRUE(verify_manifest_signature(text, sig, with_broken));
}

// RFC 8032's first two Ed25519 test vectors: the signer and libsodium's verification agree with them.
TEST(ManifestSignature, Rfc8032Vectors) {
  // All four values are in hex, the message included: "72" is the single byte 0x72, and the first
  // vector signs an empty message.
  struct Vector {
    const char *seed, *pk, *msg, *sig;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Vector& v : vectors) {
    const sign::Seed seed = sign::seed_from_hex(v.seed).value();
    auto pk = hex_decode(v.pk).value();
    // The key is a fixed-size array while hex_decode returns a vector, so it is copied before the
    // two are compared.
    const auto derived = sign::public_key(seed);
    EXPECT_EQ(std::vector<std::uint8_t>(derived.begin(), derived.end()), pk);
    auto msg = hex_decode(v.msg).value();
    // Ed25519 draws no random number when signing, so the same seed and message must give exactly
    // these bytes.
    EXPECT_EQ(sign::sign_hex(seed, std::string(msg.begin(), msg.end())), v.sig);
  }
}

// Digits may be in either case and empty input gives an empty result. " a" has an even length, so
// it is refused for the blank and not for the count.
TEST(HexDecode, PairsOnly) {
  EXPECT_EQ(hex_decode("00fFa0").value(), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_FALSE(hex_decode(" a"));
  EXPECT_TRUE(hex_decode("").value().empty());
}

}  // namespace
}  // namespace vorn::cloud
