// Copying one person to a range of positions on a real database: the emp_id sequence, the form's checks, the
// rights the items need, the preview's conflict scan (capped, in-range holders allowed) and the all-or-nothing
// apply; then over loopback HTTP the audited copy of a card to 2-3 and the refusal without the right.
#include "people/copy_range.h"

#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "support/db_fixture.h"
#include "web/form.h"

namespace vorn::people {
namespace {

using auth::test::json_of;

// Just the digits at the very end count, so "A1B" has no run to raise. A carry that fits keeps the
// zeros (A009 to A010); one that does not widens the run (A999 to A1000) instead of wrapping to
// A000. The hyphen in "E-07" is plain text, not a minus sign.
TEST(AdvanceEmpId, RaisesTheTrailingDigitRunAndKeepsItsWidth) {
  struct Case {
    const char* text;
    std::uint64_t n;
    std::optional<std::string> want;
  } cases[] = {
      {"A009", 1, "A010"},
      {"A999", 1, "A1000"},
      {"E-07", 3, "E-10"},
      {"7", 5, "12"},
      {"ABC", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"A1B", 1, std::nullopt},
      {"340282366920938463463374607431768211455", 0, "340282366920938463463374607431768211455"},
      {"X340282366920938463463374607431768211456", 1, std::nullopt},  // longer than 128 bits
      {"340282366920938463463374607431768211455", 1, std::nullopt},   // the sum would not fit
  };
  for (const Case& c : cases) EXPECT_EQ(advance_emp_id(c.text, c.n), c.want) << c.text << " + " << c.n;
}

// These checks need no database: the handler reads the form alone. Both ends belong to the range,
// so 1 to 5001 is 5001 positions and one too many. Items made of commas count as none, and a space
// before a name is kept, which makes " name" unknown.
TEST(CopyRangeForm, RefusesEachBadFieldWithItsOwnText) {
  struct Case {
    const char* form;
    const char* msg;
  } cases[] = {
      {"from=1&to=2&items=card", "來源用戶位置須為 1～65535"},
      {"source=0&from=1&to=2&items=card", "來源用戶位置須為 1～65535"},
      {"source=1&from=abc&to=2&items=card", "開始位置須為 1～65535"},
      {"source=1&from=1&to=65536&items=card", "結束位置須為 1～65535"},
      {"source=1&from=5&to=4&items=card", "開始位置不可大於結束位置"},
      {"source=1&from=1&to=5001&items=card", "一次最多設定 5000 個用戶位置，請縮小範圍"},
      {"source=1&from=1&to=2&items=", "請勾選要複製的項目"},
      {"source=1&from=1&to=2&items=,,", "請勾選要複製的項目"},
      {"source=1&from=1&to=2&items=card,pin", "不認得的項目：pin"},
      {"source=1&from=1&to=2&items=%20name", "不認得的項目： name"},
  };
  for (const Case& c : cases) {
    auto r = handle_user_copy_range(web::parse_form_fields(c.form));
    // ASSERT ends the test here, because error() may not be read from a result that holds a
    // request.
    ASSERT_FALSE(r) << c.form;
    EXPECT_EQ(r.error().message, c.msg) << c.form;
  }
  // The accepted limits in one form: a plus sign before the source, exactly 5000 positions, and a
  // repeated item that is kept once in its first place.
  auto ok = handle_user_copy_range(web::parse_form_fields("source=+1&from=1&to=5000&items=name,name,card&apply=1"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->items, (std::vector<std::string>{"name", "card"}));
  EXPECT_TRUE(ok->apply);
  // apply=true leaves the request a preview, where apply=1 above made it an apply.
  EXPECT_FALSE(handle_user_copy_range(web::parse_form_fields("source=1&from=1&to=2&items=card&apply=true"))->apply);
}

// The words must cover the whole list of items, not just one of them. A card passes with either
// people or access; group with car passes when both words are held; expire with identity fails on
// people alone.
TEST(CopyRangeRights, EachItemNeedsItsWord) {
  using V = std::vector<std::string>;
  struct Case {
    V items, words;
    bool allowed;
  } cases[] = {
      {{"card"}, {"people"}, true},         {{"card"}, {"access"}, true},
      {{"card"}, {"devices"}, false},       {{"access", "zone"}, {"access"}, true},
      {{"lift"}, {"people"}, false},        {{"name", "dept"}, {"people"}, true},
      {{"contact"}, {"access"}, false},     {{"group", "car"}, {"people", "access"}, true},
      {{"expire", "identity"}, {"people"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(copy_items_allowed(c.items, c.words), c.allowed) << c.items[0];
}

class CopyRange : public vorn::test::DbTest {
 protected:
  // The base class comes first, since the queries below need its database. The group ids are kept
  // as text because they are spliced into SQL. Two groups are needed to tell a copied group from
  // the built-in one that new people get by default.
  void SetUp() override {
    DbTest::SetUp();
    group_ = one("SELECT id FROM access_groups WHERE builtin='all'");
    exec("INSERT INTO access_groups(name) VALUES('辦公室')");
    other_group_ = one("SELECT id FROM access_groups WHERE name='辦公室'");
  }
  // A person with a card, an emp_id and an access row.
  void person(std::uint32_t user_no, const std::string& name, std::uint32_t card, const std::string& display,
              const std::string& emp_id, bool with_access = true) {
    exec("INSERT INTO users(user_no,name,alias,emp_id,card_tag,card_display,lift_floors) VALUES(" +
         std::to_string(user_no) + ",'" + name + "','別" + name + "','" + emp_id + "'," + std::to_string(card) + ",'" +
         display + "','1,2')");
    exec("INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
    // Mode 3, zone 0, the second group and the expiry 27-12-31 are the values a test looks for on
    // the targets. Without this row the source cannot give mode, zone, group or expiry, and the
    // source checks rely on that.
    if (with_access)
      exec("INSERT INTO user_access(user_no,mode,zone,group_id,zone2,patrol,guest,expire_enable,expire_y,expire_m,"
           "expire_d) VALUES(" + std::to_string(user_no) + ",3,0," + other_group_ + ",0,1,1,1,27,12,31)");
  }
  // Runs the form handler and the copy as one step. A failed call comes back as an "error" text,
  // while a card or emp_id conflict is a normal result with ok false and a problem list. Whether
  // anything is saved follows the apply argument, not the form's own apply field, so a test can
  // apply a form that lacks it.
  nlohmann::json copy(const std::string& form, bool apply) {
    auto request = handle_user_copy_range(web::parse_form_fields(form));
    EXPECT_TRUE(request) << form;
    if (!request) return nullptr;
    auto r = copy_person_to_range(db(), *request, "admin", apply);
    if (!r) return nlohmann::json{{"error", r.error().message}};
    return *r;
  }
  std::string group_, other_group_;
};

TEST_F(CopyRange, CardsRiseFromTheSourceSkippingItAndKeepTheDisplayWidth) {
  // The step counts targets, not distance from the source: 4, 6 and 7 get +1, +2 and +3. That
  // makes cards 65537 to 65539 and emp_ids A010 to A012. The display is the card's high and low 16
  // bits, so 65536 reads 1:00000.
  person(5, "甲", 65536, "1:00000", "A009");
  auto preview = copy("source=5&from=4&to=7&items=card,name", false);
  EXPECT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["targets"], 3);
  EXPECT_EQ(preview["create"], 3);
  // The source's own position 5 lies inside 4 to 7 and is left out, so it is neither counted as a
  // target nor overwritten.
  EXPECT_EQ(preview["user_nos"], nlohmann::json({4, 6, 7}));
  EXPECT_EQ(preview["card_first"], "1:00001");
  EXPECT_EQ(preview["card_last"], "1:00003");
  EXPECT_EQ(preview["emp_first"], "A010");
  EXPECT_EQ(preview["emp_last"], "A012");
  EXPECT_FALSE(preview.contains("msg"));
  EXPECT_EQ(count("users"), 1);  // a preview writes nothing

  auto applied = copy("source=5&from=4&to=7&items=card,name&apply=1", true);
  EXPECT_EQ(applied["msg"], "已設定 3 位（更新 0、新增 3）；只存在電腦，寫入卡機請按「同步卡機」") << applied.dump();
  EXPECT_EQ(rows("SELECT user_no,name,alias,emp_id,card_tag,card_display FROM users ORDER BY user_no"),
            (std::vector<std::string>{"4|甲|別甲|A010|65537|1:00001", "5|甲|別甲|A009|65536|1:00000",
                                      "6|甲|別甲|A011|65538|1:00002", "7|甲|別甲|A012|65539|1:00003"}));
  // New people get the default access (card only through the built-in group) and an identity.
  EXPECT_EQ(one("SELECT group_id||'|'||mode FROM user_access WHERE user_no=6"), group_ + "|1");
  // The text after the table name goes straight into the counting query, which is how a condition
  // gets in.
  EXPECT_EQ(count("person_identity WHERE user_no IN (4,6,7) AND retired_at IS NULL"), 3);

  // The display width comes from the source's text and not from the number: two steps from 65536
  // give 65538, now written with a five-digit first half. #4 already holds 65537, which #6 would
  // get, but card_last is filled in all the same.
  exec("UPDATE users SET card_display='00001:00000' WHERE user_no=5");
  EXPECT_EQ(copy("source=5&from=6&to=7&items=card", false)["card_last"], "00001:00002");
}

TEST_F(CopyRange, SourceChecksEndTheCallWithTheirText) {
  // Person 1 has the card one below the 32-bit maximum (65535 × 65536 + 65534), an emp_id without
  // digits and no access row. Person 2 is the reverse: an access row, but no card and no emp_id.
  // Between them they reach each source check.
  person(1, "甲", 4294967294u, "65535:65534", "ABC", false);
  person(2, "乙", 0, "", "", true);
  // The single target 10 would need card 4294967295, and that is already out of range. The range 1
  // to 1 holds nobody but the source, so no target is left.
  struct Case {
    const char* form;
    const char* msg;
  } cases[] = {
      {"source=9&from=10&to=11&items=card", "找不到這位人員，請重新整理"},
      {"source=1&from=10&to=11&items=zone", "這位人員還沒有通行設定，無法複製管制模式、時段、門組或期限"},
      {"source=2&from=10&to=11&items=card", "這位人員沒有卡號，無法依序產生卡號"},
      {"source=1&from=10&to=11&items=dept", "這位人員沒有部門或職稱，無法複製"},
      {"source=1&from=10&to=11&items=name",
       "這位人員的工號結尾不是數字，無法依序遞增；請先修改工號或不要勾選「姓名＋別名＋工號」"},
      {"source=1&from=1&to=1&items=card", "範圍內只有這位人員自己"},
      {"source=1&from=10&to=10&items=card", "卡號超出範圍，請縮小範圍"},
  };
  for (const Case& c : cases) EXPECT_EQ(copy(c.form, true)["error"], c.msg) << c.form;
  // The default capacity is 5,000 positions.
  const std::string over = copy("source=2&from=4999&to=5001&items=access", false)["error"];
  // The range is three positions wide and fails because its end, 5001, passes the capacity. Person
  // 2 is the source since it has the access row this item needs. The start of the text is enough
  // to tell this refusal from the others.
  EXPECT_TRUE(over.starts_with("結束位置超過上限；")) << over;
  // All these calls asked for an apply, so the two people from the setup show that none of them
  // wrote.
  EXPECT_EQ(count("users"), 2);
}

TEST_F(CopyRange, HoldersOutsideTheRangeAreProblemsCappedAt21AndNothingIsSaved) {
  // Targets 2, 3 and 4 would get cards 101 to 103 and emp_ids E-08 to E-10. #50 holds the pair
  // meant for #4, which makes two problems from one target, the card named first.
  person(1, "甲", 100, "0:00100", "E-07");
  person(3, "丙", 102, "0:00102", "E-09");  // inside the range: about to be overwritten, no problem
  person(50, "戊", 103, "0:00103", "E-10");
  person(51, "己", 100, "0:00100", "");  // the source's own card is not a target's, so no problem
  auto preview = copy("source=1&from=2&to=4&items=card,name", false);
  EXPECT_EQ(preview["ok"], false);
  EXPECT_EQ(preview["problems"], nlohmann::json({"卡號 0:00103（給 #4）已屬於 #50 戊", "工號 E-10（給 #4）已屬於 #50 戊"}));
  EXPECT_EQ(preview["msg"], "有卡號或工號和其他人員重複，整批不會儲存；請調整範圍或取消勾選");
  // The counts are filled in despite the conflict: #3 is the one target that exists.
  EXPECT_EQ(preview["update"], 1);
  auto applied = copy("source=1&from=2&to=4&items=card,name&apply=1", true);
  // The same conflict stops the apply, with a text of its own: the preview says the batch will not
  // be saved, the apply that it was not.
  EXPECT_EQ(applied["msg"], "有卡號或工號和其他人員重複，整批未儲存");
  EXPECT_EQ(one("SELECT card_tag||emp_id FROM users WHERE user_no=3"), "102E-09");

  // Twenty-five targets whose cards and emp_ids belong to people outside the range: the scan stops after the
  // target that takes the list past 19.
  for (int k = 1; k <= 25; ++k)
    exec("INSERT INTO users(user_no,name,card_tag,emp_id) VALUES(" + std::to_string(1000 + k) + ",'x'," +
         std::to_string(1000 + k) + ",'Q" + std::to_string(1000 + k) + "')");
  // The source now sits just below the block, so targets 100 to 124 would get 1001 to 1025 and
  // Q1001 to Q1025, each held by one of the people added above.
  exec("UPDATE users SET card_tag=1000,emp_id='Q1000' WHERE user_no=1");
  exec("UPDATE users SET emp_id='Z' WHERE user_no=1001");  // the first target clashes on its card only: 1, 3, … 21
  // With two problems from every target the list would grow 2, 4, … 20 and stop at 20. The single
  // clash of the first target makes it odd: it stands at 19 after ten targets, the eleventh takes
  // it to 21, and the scan ends.
  EXPECT_EQ(copy("source=1&from=100&to=124&items=card,name", false)["problems"].size(), 21u);
}

TEST_F(CopyRange, AccessRowsFollowTheChosenItemsAndAnInactiveTargetGetsNoPassage) {
  person(1, "甲", 0, "", "");
  // The three targets cover the three cases: #2 has an access row, #3 exists without one, and #4
  // does not exist yet.
  exec("INSERT INTO users(user_no,name,employment_status) VALUES(2,'乙','active'),(3,'丙','inactive')");
  exec("INSERT INTO person_identity(user_no) VALUES(2),(3)");
  // Zone 5, zone2 7 and the built-in group all differ from the source's row, so an item copied
  // without being chosen would show as a changed value.
  exec("INSERT INTO user_access(user_no,mode,zone,group_id,zone2) VALUES(2,1,5," + group_ + ",7)");
  auto preview = copy("source=1&from=2&to=4&items=access,expire", false);
  EXPECT_EQ(preview["unset_access"], 1);  // only #3 exists without an access row
  auto applied = copy("source=1&from=2&to=4&items=access,expire&apply=1", true);
  ASSERT_EQ(applied["ok"], true) << applied.dump();
  // #2 keeps its own zone, zone2 and group; #3 takes the source's whole row but no passage; #4 is new.
  EXPECT_EQ(rows("SELECT user_no,mode,zone,group_id=" + other_group_ + ",zone2,patrol,guest,expire_enable,expire_y,"
                 "expire_m,expire_d,pwd_change FROM user_access WHERE user_no>1 ORDER BY user_no"),
            (std::vector<std::string>{"2|3|5|0|7|1|1|1|27|12|31|0", "3|0|0|1|0|1|1|1|27|12|31|0",
                                      "4|3|0|0|0|1|1|1|27|12|31|0"}));
}

TEST_F(CopyRange, APendingClearFailsTheApplyWithNothingSaved) {
  person(1, "甲", 70000, "1:04464", "A001");
  // #3 has no person, but a device still has to be cleared of the one who held it, so the position
  // cannot be given out again.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(99,3,'a@1')");
  // The preview does not report the pending clear; it comes to light in the apply.
  EXPECT_EQ(copy("source=1&from=2&to=3&items=card,name", false)["ok"], true);
  EXPECT_EQ(copy("source=1&from=2&to=3&items=card,name&apply=1", true)["error"], "用戶位置仍有設備待清除，不能重用");
  // #2 comes before #3 and has nothing pending, so a count of one shows that no part of the batch
  // was kept.
  EXPECT_EQ(count("users"), 1);
  EXPECT_EQ(count("person_identity"), 1);
}

TEST_F(CopyRange, DepartmentAndProfileFieldsAreCopied) {
  person(1, "甲", 0, "", "");
  exec("INSERT INTO hr_departments(name) VALUES('業務部')");
  // Assignments hang on the identity id and not on the position, hence the lookup through
  // person_identity here and in the check below.
  exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,(SELECT id FROM "
       "hr_departments),'2026-01-01' FROM person_identity WHERE user_no=1");
  exec("INSERT INTO legacy_user_profiles(user_no,gender,national_id,email,phone,address,car_no,birthday) "
       "VALUES(1,1,'A123','a@b','02','台北','ABC-1','2000-01-01')");
  auto applied = copy("source=1&from=2&to=2&items=dept,car,identity,contact&apply=1", true);
  ASSERT_EQ(applied["ok"], true) << applied.dump();
  // The columns are joined in the order selected. The last dash stands for a null birthday: the
  // source has one, but none of the four items carries it to the copy.
  EXPECT_EQ(one("SELECT gender||national_id||email||phone||address||car_no||COALESCE(birthday,'-') FROM "
                "legacy_user_profiles WHERE user_no=2"),
            "1A123a@b02台北ABC-1-");
  EXPECT_EQ(one("SELECT a.department_id=(SELECT id FROM hr_departments) FROM hr_person_assignments a JOIN "
                "person_identity p ON p.id=a.person_id WHERE p.user_no=2"),
            "1");
}

TEST(CopyRangeOverHttp, CopiesACardToTwoPositionsWithTheAuditRowAndRefusesWithoutTheRight) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people,access");
  // The clerk holds people alone, which is enough for a card but not for a zone; the two refusals
  // at the end depend on this.
  auto clerk = auth::test::make_caller(db, "clerk", "people");
  // The source has no access row, and copying a card does not need one.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(1,'王',65536,'1:00000')"));
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(1)"));

  auto preview = json_of(server.post("/api/user/copy-range", "source=1&from=2&to=3&items=card", admin.headers(true)));
  EXPECT_EQ(preview["ok"], true) << preview.dump();
  auto applied = server.post("/api/user/copy-range", "source=1&from=2&to=3&items=card&apply=1", admin.headers(true));
  EXPECT_EQ(json_of(applied)["targets"], 2) << applied.body;
  EXPECT_EQ(*db.query_text("SELECT group_concat(card_display,',') FROM (SELECT card_display FROM users WHERE "
                           "user_no IN (2,3) ORDER BY user_no)").value(),
            "1:00001,1:00002");
  // The target names the source and the range; the outcome lists the items and the number of
  // people set.
  EXPECT_EQ(*db.query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='person_copy_range'").value(),
            "#1 → 2-3|card 2");
  // The preview ran through the same route first, so a single row shows that it is not audited.
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='person_copy_range'").value(), 1);

  auto refused = server.post("/api/user/copy-range", "source=1&from=4&to=5&items=zone", clerk.headers(true));
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"沒有權限設定勾選的項目"})");
  // 2 to 5002 is 5001 positions. The clerk may copy cards, so this is a refusal of the form: it
  // comes with status 200 and a message, where a missing right gives 403.
  auto bad = server.post("/api/user/copy-range", "source=1&from=2&to=5002&items=card", clerk.headers(true));
  EXPECT_EQ(bad.status, "200 OK");
  EXPECT_EQ(json_of(bad)["msg"], "一次最多設定 5000 個用戶位置，請縮小範圍");
}

}  // namespace
}  // namespace vorn::people
