// The dealer's pictures after an accepted heartbeat, against the fake cloud service: a picture is kept only when
// its digest and its first bytes agree; anything refused leaves the kept file as it was; an empty digest deletes
// the file; and the dealer lookup's rules and texts.
#include <gtest/gtest.h>

#include "cloud/brand.h"
#include "cloud/brand_sync.h"
#include "cloud/cloud_account.h"
#include "cloud/digest.h"
#include "cloud_site.h"
#include "support/file_bytes.h"

namespace vorn::cloud {
namespace {

using fake_cloud::Fault;
using test::CloudSite;
using vorn::test::read_bytes;
using vorn::test::sorted_names;

std::string png(std::size_t size, char fill = 'p') {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  b.resize(size, fill);
  return b;
}

// The site's brand pushed with these digests and the pictures the fake serves for them.
void push_brand(CloudSite& site, const std::string& logo, const std::string& qr) {
  site.fake.set_push(nlohmann::json{
      {"params", {{"brand", {{"name", "甲經銷"}, {"logo", logo}, {"line_qr", qr}}}}}});
}

TEST(BrandPictures, TheHeartbeatKeepsOnlyPicturesWhoseDigestAndFormatAgree) {
  const std::string gif = "GIF89a" + std::string(40, 'g');
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  const std::string good = png(300);
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(20, 'j');
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 x", 17);
  struct Case {
    const char* what;
    std::string served;
    std::string digest;
    bool kept;
  };
  const Case cases[] = {
      {"png", good, sha256_hex_of(good), true},
      {"jpeg", jpeg, sha256_hex_of(jpeg), true},
      {"webp", webp, sha256_hex_of(webp), true},
      {"gif", gif, sha256_hex_of(gif), false},
      {"svg", svg, sha256_hex_of(svg), false},
      {"wrong digest", good, sha256_hex_of(good + "x"), false},
      {"largest", png(102'400), sha256_hex_of(png(102'400)), true},
      {"one byte over", png(102'401), sha256_hex_of(png(102'401)), false},
  };
  CloudSite site;
  const auto path = brand_image_path(site.db_path, "logo");
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    const std::size_t asked_before = site.fake.requests_to("/api/v1/brand/image").size();
    const std::string& served = c.served;
    site.fake.set_brand_image("logo", served);
    push_brand(site, c.digest, "");
    auto synced = send_heartbeat(site.db_path);
    ASSERT_TRUE(synced) << synced.error().message;
    EXPECT_EQ(*synced, "已和雲端服務同步") << c.what;
    EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(read_bytes(path), served) << c.what;
    }
    EXPECT_EQ(load_brand_image(site.db_path, "logo").has_value(), c.kept) << c.what;
    // No temporary file is left either way.
    for (const auto& name : sorted_names(site.dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    auto asked = site.fake.requests_to("/api/v1/brand/image");
    ASSERT_EQ(asked.size(), asked_before + 1) << c.what;  // line_qr has no digest: not asked
    EXPECT_EQ(asked.back().target, "/api/v1/brand/image?kind=logo");
    EXPECT_EQ(asked.back().header("Authorization"), "Bearer s1.k1");
  }
}

TEST(BrandPictures, AKeptPictureStaysUntilItsDigestChangesAndGoesWhenTheDigestEmpties) {
  CloudSite site;
  const std::string logo = png(64), qr = png(80, 'q');
  site.fake.set_brand_image("logo", logo);
  site.fake.set_brand_image("line_qr", qr);
  push_brand(site, sha256_hex_of(logo), sha256_hex_of(qr));
  ASSERT_TRUE(send_heartbeat(site.db_path));
  EXPECT_EQ(read_bytes(brand_image_path(site.db_path, "line_qr")), qr);
  EXPECT_EQ(site.fake.requests_to("/api/v1/brand/image").size(), 2u);

  // Up to date: nothing is fetched.
  ASSERT_TRUE(send_heartbeat(site.db_path));
  EXPECT_EQ(site.fake.requests_to("/api/v1/brand/image").size(), 2u);

  // A new digest whose picture the cloud does not have (404), or cannot send: the old file stays.
  const std::string next = png(70, 'n');
  push_brand(site, sha256_hex_of(next), sha256_hex_of(qr));
  site.fake.set_brand_image("logo", "");
  ASSERT_TRUE(send_heartbeat(site.db_path));
  site.fake.set_fault("/api/v1/brand/image", Fault::drop);
  ASSERT_TRUE(send_heartbeat(site.db_path));
  EXPECT_EQ(read_bytes(brand_image_path(site.db_path, "logo")), logo);
  EXPECT_FALSE(load_brand_image(site.db_path, "logo"));  // no longer the pushed digest
  site.fake.clear_faults();
  site.fake.set_brand_image("logo", next);
  ASSERT_TRUE(send_heartbeat(site.db_path));
  EXPECT_EQ(read_bytes(brand_image_path(site.db_path, "logo")), next);

  // A refused heartbeat changes nothing; an empty digest deletes the file at the next accepted one.
  push_brand(site, "", sha256_hex_of(qr));
  site.fake.set_fault("/api/v1/heartbeat", Fault::refuse_500);
  EXPECT_FALSE(send_heartbeat(site.db_path));
  EXPECT_TRUE(std::filesystem::exists(brand_image_path(site.db_path, "logo")));
  site.fake.clear_faults();
  ASSERT_TRUE(send_heartbeat(site.db_path));
  EXPECT_FALSE(std::filesystem::exists(brand_image_path(site.db_path, "logo")));
  EXPECT_TRUE(std::filesystem::exists(brand_image_path(site.db_path, "line_qr")));
}

TEST(DealerLookup, ChecksTheCodeFirstAndMapsTheCloudsAnswers) {
  CloudSite site;
  site.fake.set_dealer("ABC123", "某某科技");
  struct Case {
    const char* code;
    const char* expected;  // the name, or the error text
    bool ok;
    bool asked;
  };
  const Case cases[] = {
      {"ABC123", "某某科技", true, true},
      {"  ABC123\t", "某某科技", true, true},
      {"ZZZ", "查不到這個代碼", false, true},   // 404 whatever its body says
      {"AB", "查不到這個代碼", false, false},
      {"ABCDEFGHIJKLM", "查不到這個代碼", false, false},
      {"AB-123", "查不到這個代碼", false, false},
      {"AB%2012", "查不到這個代碼", false, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = site.fake.requests_to("/api/v1/dealer").size();
    auto r = lookup_dealer(c.code);
    EXPECT_EQ(r.has_value(), c.ok) << c.code;
    EXPECT_EQ(r ? *r : r.error().message, c.expected) << c.code;
    EXPECT_EQ(site.fake.requests_to("/api/v1/dealer").size(), before + (c.asked ? 1 : 0)) << c.code;
  }
  EXPECT_EQ(site.fake.requests_to("/api/v1/dealer")[0].header("Authorization"), "");
  site.fake.set_fault("/api/v1/dealer", Fault::refuse_500);
  EXPECT_EQ(lookup_dealer("ABC123").error().message, "雲端服務暫時無法處理");
  site.fake.set_fault("/api/v1/dealer", Fault::array);
  EXPECT_EQ(lookup_dealer("ABC123").error().message, "暫時查不到，請稍後再試");
  site.fake.stop();
  EXPECT_EQ(lookup_dealer("ABC123").error().message, "無法連線雲端服務，請確認這台電腦可以上網");
}

}  // namespace
}  // namespace vorn::cloud
