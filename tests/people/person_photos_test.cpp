// Person photos on a real database file: the order of the save's checks, the limits at their edges, the read
// routes with the switch off and on, the employee's own photo, and the largest photo with its thumbnail sent over
// loopback HTTP through the program's pipeline.
#include "people/person_photos.h"

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "core/base64.h"
#include "devices/route_fixture.h"
#include "web/reply.h"

namespace vorn::people {
namespace {

using nlohmann::json;

// A JPEG-shaped file of exactly n bytes.
std::string jpeg(std::size_t n) {
  // The length n must be at least 4, because the three opening bytes and the two closing ones are
  // set by index. At 4 they share one byte with the same value; below that they overwrite each
  // other or fall outside the string. The filler stands for image data that no test here decodes.
  std::string b(n, '\x11');
  b[0] = '\xFF', b[1] = '\xD8', b[2] = '\xFF', b[n - 2] = '\xFF', b[n - 1] = '\xD9';
  return b;
}
std::string b64(const std::string& bytes) { return core::base64_encode(std::string_view(bytes)); }

class PersonPhotos : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    grant({"people"});
    // Positions 3 and 5 exist so that photos can be saved for them; 9 is left free for the case
    // without a person.
    exec("INSERT INTO users(user_no,name) VALUES(3,'甲'),(5,'乙')");
  }
  // Writes both settings on each call, so no state is left over from an earlier one. Before the
  // first call neither row exists, which counts as off.
  void switches(bool photos, bool upload) {
    exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('photos_enabled','" + std::string(photos ? "1" : "0") +
         "'),('self_service_photo_upload','" + (upload ? "1" : "0") + "')");
  }
  // Turns the outcome into one string, so that a success and any refusal can be compared in the
  // same table.
  std::string saving(std::uint32_t user_no, const std::string& photo, const std::string& thumb) {
    auto r = save_person_photo(db(), user_no, photo, thumb, "admin");
    return r ? "ok" : r.error().message;
  }
};

TEST_F(PersonPhotos, TheSaveChecksInOrderAndTheLimitsAreInclusive) {
  const std::string ok = b64(jpeg(100));
  // Both images and the person are valid here, so the switch alone causes the refusal.
  EXPECT_EQ(saving(5, ok, ok), "人員照片功能未啟用");
  switches(true, false);
  std::string png = "\x89PNG\r\n\x1a\n1234";
  // Dropping the last byte leaves the opening bytes in place but cuts the closing pair in half.
  std::string truncated = jpeg(50).substr(0, 49);
  struct Case {
    const char* what;
    std::uint32_t user_no;
    std::string photo, thumb, msg;
  };
  // The order of the checks shows where a case breaks two rules: the cut-off file has 300049
  // bytes, beyond the photo limit, and still gets the format message. The accepted case stands
  // last because the query after the loop reads the row it leaves.
  const std::vector<Case> cases = {
      {"not Base64", 5, "ab$c", ok, std::string(core::kBase64Invalid)},
      {"PNG", 5, b64(png), ok, "照片格式無效，請重新選擇圖片"},
      {"empty", 5, "", ok, "照片格式無效，請重新選擇圖片"},
      {"end cut off, before the size test", 5, b64(truncated + std::string(300000, 'x')), ok,
       "照片格式無效，請重新選擇圖片"},
      {"photo one byte over", 5, b64(jpeg(kMaxPhotoBytes + 1)), ok, "照片檔案過大，請重新選擇圖片"},
      {"thumb one byte over", 5, ok, b64(jpeg(kMaxThumbBytes + 1)), "照片檔案過大，請重新選擇圖片"},
      {"no person, after the image tests", 9, ok, ok, "找不到這位人員"},
      {"both at their limits", 5, b64(jpeg(kMaxPhotoBytes)), b64(jpeg(kMaxThumbBytes)), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(saving(c.user_no, c.photo, c.thumb), c.msg) << c.what;
  EXPECT_EQ(one("SELECT length(photo)||'|'||length(thumb)||'|'||updated_by FROM person_photos"), "204800|32768|admin");
  // Two saves can fall within the same second and get equal times. Moving the stored time far back
  // makes the update visible, and the count of 1 shows that the row was replaced, not added.
  exec("UPDATE person_photos SET updated_at='2000-01-01 00:00:00'");
  EXPECT_EQ(saving(5, ok, ok), "ok");
  EXPECT_EQ(one("SELECT COUNT(*)||'|'||length(photo)||'|'||(updated_at>'2000-01-01 00:00:00') FROM person_photos"),
            "1|100|1");
}

TEST_F(PersonPhotos, TheReadRoutesFollowTheSwitch) {
  auto get = [&](const std::string& target) { return call(handle_people_photos_get, "GET", target).body; };
  EXPECT_EQ(get("/api/people/photos?users=3"), R"({"ok":true,"enabled":false,"thumbs":{}})");
  EXPECT_EQ(call(handle_people_photo_get, "GET", "/api/people/photo?user_no=3").body,
            R"({"ok":true,"enabled":false,"photo":null})");
  switches(true, false);
  const std::string small = jpeg(10);
  ASSERT_EQ(saving(3, b64(small), b64(small)), "ok");
  ASSERT_EQ(saving(5, b64(small), b64(small)), "ok");
  const std::string url = "data:image/jpeg;base64," + b64(small);
  // The reply keeps the order of the request, 5 before 3, so it is compared as text; a parsed
  // object would lose that. The entry x is skipped and 7, which has no photo, is left out without
  // an error.
  EXPECT_EQ(get("/api/people/photos?users=5,%20x%20,3,7"),
            "{\"ok\":true,\"enabled\":true,\"thumbs\":{\"5\":\"" + url + "\",\"3\":\"" + url + "\"}}");
  std::string many = "/api/people/photos?users=";
  // Odd steps add 3 and even ones add numbers from 102 to 700, which have no photo. Repeats count
  // towards the limit: the list holds just 302 different numbers, so 5 would be found if
  // duplicates were dropped first, and the size would be 2.
  for (int i = 1; i <= 600; ++i) many += std::to_string(i % 2 ? 3 : 100 + i) + ",";
  many += "5";  // the 601st number is past the 500 looked up
  EXPECT_EQ(json::parse(get(many))["thumbs"].size(), 1u);

  // %2B is an encoded plus sign, so the value read is "+3", and it is taken as 3. A bare plus in a
  // query would stand for a space.
  json photo = json::parse(call(handle_people_photo_get, "GET", "/api/people/photo?user_no=%2B3").body);
  EXPECT_EQ(photo["photo"], url);
  EXPECT_TRUE(photo["updated_at"].is_string());
  EXPECT_EQ(call(handle_people_photo_get, "GET", "/api/people/photo?user_no=-1").body,
            R"({"ok":false,"msg":"人員編號無效"})");
  // Zero is read as a number and simply has no photo, while -1 above is refused as invalid.
  EXPECT_EQ(call(handle_people_photo_get, "GET", "/api/people/photo?user_no=0").body,
            R"({"ok":true,"enabled":true,"photo":null})");

  EXPECT_EQ(call(handle_people_photo_delete, "POST", "/x", "user_no=3").body, R"({"ok":true,"msg":"已刪除照片"})");
  // Deleting a photo that is already gone gives the same answer and a second audit entry. The
  // photo of position 5 must stay.
  EXPECT_EQ(call(handle_people_photo_delete, "POST", "/x", "user_no=3").body, R"({"ok":true,"msg":"已刪除照片"})");
  EXPECT_EQ(count("person_photos"), 1);
  ASSERT_EQ(audit_.size(), 2u);
  EXPECT_EQ(audit_[0].action + "|" + audit_[0].target + "|" + audit_[0].outcome, "person_photo_delete|3|ok");
}

TEST_F(PersonPhotos, AnEmployeesOwnPhoto) {
  auto self = [&](const std::string& method, const std::string& body = "") {
    return call(method == "GET" ? handle_self_photo_get : handle_self_photo_save, method, "/api/self/photo", body);
  };
  // The session has no person yet, so both routes refuse with 403 before they look at the switches
  // or the form.
  auto refused = self("GET");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"此帳號沒有對應的人員"})");
  EXPECT_EQ(self("POST").status, "403 Forbidden");

  session_.person_user_no = 5;
  EXPECT_EQ(self("GET").body, R"({"ok":true,"enabled":false,"photo":null,"can_upload":false})");
  // Base64 can contain plus signs, which a form would turn into spaces, so both images are
  // percent-encoded.
  const std::string body = "photo=" + web::percent_encode(b64(jpeg(40))) + "&thumb=" + web::percent_encode(b64(jpeg(8)));
  switches(true, false);
  // Photos are on but self-service upload is off. The refusal leaves no audit entry, so the one
  // counted at the end comes from the accepted upload.
  EXPECT_EQ(self("POST", body).body, R"({"ok":false,"msg":"目前未開放員工自行上傳照片"})");
  EXPECT_TRUE(audit_.empty());
  switches(true, true);
  EXPECT_EQ(self("POST", body).body, R"({"ok":true,"msg":"照片已更新"})");
  // The stored name marks the upload as the person's own and keeps the account in brackets, which
  // sets it apart from a save by an administrator.
  EXPECT_EQ(one("SELECT updated_by FROM person_photos WHERE user_no=5"), "本人（admin）");
  json mine = json::parse(self("GET").body);
  EXPECT_EQ(mine["can_upload"], true);
  EXPECT_TRUE(mine["photo"].is_string());
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].action, "person_photo_self");
}

TEST(PersonPhotosOverHttp, TheLargestPhotoAndThumbnailAreSaved) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people");
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(5,'乙');"
                      "INSERT INTO app_settings(key,value) VALUES('photos_enabled','1')"));
  // Base64 turns 204800 and 32768 bytes into 273068 and 43692 characters, so the form is over
  // 316000 characters long. The server's limit on a request body has to leave room for that, which
  // calling the handler directly would not show.
  const std::string form = "user_no=5&photo=" + web::percent_encode(b64(jpeg(kMaxPhotoBytes))) +
                           "&thumb=" + web::percent_encode(b64(jpeg(kMaxThumbBytes)));
  auto r = server.post("/api/people/photo", form, admin.headers(true));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"照片已儲存"})");
  // The lengths are read from the database because the reply would look the same if the images had
  // been stored cut short.
  EXPECT_EQ(db.query_text("SELECT length(photo)||'|'||length(thumb)||'|'||updated_by FROM person_photos").value(),
            std::optional<std::string>("204800|32768|admin"));
  EXPECT_EQ(db.query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='person_photo_save'").value(),
            std::optional<std::string>("5|ok"));
}

}  // namespace
}  // namespace vorn::people
