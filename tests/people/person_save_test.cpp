// The person save on a real database file: every check with its exact text and nothing stored, the position a
// new person gets, the PIN actions, cards, expiry, employment with its history, the reply of the route, and two
// saves without a position at once on two connections.
#include "people/person_save.h"

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "controller/capacity.h"
#include "core/database.h"
#include "devices/route_fixture.h"
#include "people/person_routes.h"

namespace vorn::people {
namespace {

using Fields = std::map<std::string, std::string>;

// Saves people into a real database file and reads the tables back, so both the answer and what
// was stored are checked. Set-up leaves one person at position 7, with card 777, number E7 and PIN
// 2580, for the conflict checks to collide with. Most tests start from a form that would be
// accepted, change a few fields and call the save directly; the route tests post an encoded body
// to the handler instead. Saves within one test build on each other's rows, so their order
// matters.
class PersonSave : public test::RouteFixture {
 protected:
  // The base set-up comes first because the lines after it already query the database. The id of
  // the "all" group is looked up, not assumed, and every form built later depends on it.
  void SetUp() override {
    RouteFixture::SetUp();
    all_ = one("SELECT id FROM access_groups WHERE builtin='all'");
    // Person 7 gets a users row and an active identity, since both tables are consulted when a
    // position is judged taken. As the highest position in use, 7 also makes 8 the next one handed
    // out.
    exec("INSERT INTO users(user_no,card_tag,card_display,emp_id,name,pin) VALUES(7,777,'777','E7','李四',2580);"
         "INSERT INTO person_identity(user_no) VALUES(7)");
  }

  // A valid request for position 5 with the changes given ("" as a value keeps the key with an empty value; the
  // value "<absent>" removes the key).
  web::FormFields form(const Fields& changes = {}) {
    // Optional parts such as card, PIN, employment and assignment are left out of the base form,
    // so a test that wants one has to add its keys. For the assignment the bare key "assign" with
    // an empty value is enough to switch it on.
    web::FormFields f{{"user_no", "5"}, {"name", "王小明"}, {"access_mode", "1"}, {"zone", "0"}, {"group_id", all_}};
    for (const auto& [k, v] : changes) {
      if (v == "<absent>") f.erase(k);
      else f[k] = v;
    }
    return f;
  }
  // The name "admin" passed here is the actor that later shows up as changed_by in the employment
  // history.
  Result<SavedPerson> save(const Fields& changes = {}) { return save_person(db(), form(changes), "admin"); }
  // An unexpected success comes back as "<saved ...>", which matches no refusal text, so the
  // comparison fails with a readable message and the error of a successful result is never
  // touched.
  std::string refusal(const Fields& changes) {
    auto r = save(changes);
    return r ? "<saved " + r->msg + ">" : r.error().message;
  }

  std::string all_;
};

// Each case changes only what is needed to reach its check, and the number in its label gives the
// place of that check in the order. Because a refusal stores nothing, the cases can share one
// database.
TEST_F(PersonSave, EveryCheckRefusesWithItsTextAndStoresNothing) {
  // With 1F as the only lift floor, the request "1F,9F" mixes a known and an unknown one, and the
  // refusal has to name just 9F.
  exec("INSERT INTO lift_cars(id,name,device_key) VALUES(1,'一號梯','h:1@3');"
       "INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(1,1,'1F',1)");
  // The capacity wording is taken from the function that produces it, so the test pins only the
  // suffix. With 5000 as the limit, 5001 is the first position refused.
  const std::string capacity_text = controller::capacity_overflow_text(db(), 5000);
  struct Case {
    const char* check;
    Fields changes;
    std::string message;
  };
  // A case may need extra fields to get past earlier checks: the start-after-end case is inactive
  // because an active person with an end date already stops at check 7. Blanks are treated
  // differently by field: " active" and " 1" are refused, while " E7 " still collides with E7.
  // Card "0:777" is 0*65536+777 = 777, the card of person 7. Dates such as 2025-02-30 have the
  // right shape but do not exist.
  const std::vector<Case> cases = {
      {"2 name", {{"name", "  "}}, "姓名必填"},
      {"3 status", {{"employment_status", " active"}}, "任職狀態無效"},
      {"4 end date", {{"employment_end", "2025-02-30"}}, "離職生效日格式須為 YYYY-MM-DD"},
      {"5 start date", {{"employment_start", "2025/01/01"}}, "到職生效日格式須為 YYYY-MM-DD"},
      {"6 leaving without end", {{"employment_status", "leave_pending"}}, "待離職或已離職人員必須設定離職生效日"},
      {"7 active with end", {{"employment_end", "2025-01-01"}}, "在職人員不可保留離職生效日"},
      {"8 position 0", {{"user_no", "0"}}, "用戶位置須為 1~65535"},
      {"8 position 70000", {{"user_no", "70000"}}, "用戶位置須為 1~65535"},
      {"9 create-only without position", {{"user_no", ""}, {"create_only", "1"}}, "請指定要建立人員的用戶位置"},
      {"11 create-only on a person", {{"user_no", "7"}, {"create_only", "1"}}, "位置 7 已有人員，請重新核對"},
      {"12 beyond capacity", {{"user_no", "5001"}}, capacity_text + "；未儲存"},
      {"14 start after end",
       {{"employment_status", "inactive"}, {"employment_start", "2025-02-01"}, {"employment_end", "2025-01-31"}},
       "到職日不可晚於離職日"},
      {"15 emp_id", {{"emp_id", " E7 "}}, "工號已被其他人員使用，請確認後再儲存"},
      {"16 mode 4", {{"access_mode", "4"}}, "請選擇通行狀態"},
      {"16 mode with a blank", {{"access_mode", " 1"}}, "請選擇通行狀態"},
      {"17 zone", {{"zone", "64"}}, "時段須為 0~63"},
      {"18 zone2", {{"zone2", "64"}}, "WG 時段2 須為 0~63"},
      {"19 group", {{"group_id", "x"}}, "請選擇門組"},
      {"20 group missing", {{"group_id", "999"}}, "門組不存在"},
      {"21 pwd_change", {{"pwd_change", "on"}}, "開門密碼僅由管理者設定，不允許啟用卡機自行改密碼"},
      {"22 expiry", {{"expire_until", "2031-02-29"}}, "指定期限日格式須為 YYYY-MM-DD"},
      {"23 card", {{"card", "0:777"}}, "卡號已屬於 #7 李四，未儲存"},
      {"24 refused PIN", {{"pin_action", "set"}, {"pin", "4321"}}, "0000、1234、4321 不能當開門密碼，請換一組；未儲存"},
      {"24 three digits", {{"pin_action", "set"}, {"pin", "123"}}, "密碼須為 4 碼數字，未儲存"},
      {"24 legacy too large", {{"pin", "65536"}}, "密碼須為 0~65535 的數字，未儲存"},
      {"24 unknown action", {{"pin_action", "keep"}}, "密碼操作無效，未儲存"},
      {"24 PIN of another", {{"pin_action", "set"}, {"pin", "2580"}}, "密碼與 #7 李四 相同，請換一組；未儲存"},
      {"25 mode 3 without PIN",
       {{"access_mode", "3"}},
       "管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，未儲存"},
      {"26 gender", {{"profile", ""}, {"gender", "2"}}, "性別無效，未儲存"},
      {"26 birthday", {{"profile", ""}, {"birthday", "2020-02-30"}}, "生日格式須為 YYYY-MM-DD，未儲存"},
      {"26 email", {{"profile", ""}, {"email", "a b@c"}}, "Email 格式無效，未儲存"},
      {"26 phone length", {{"profile", ""}, {"phone", std::string(31, '9')}}, "手機最多 30 字，未儲存"},
      {"26 address in characters", {{"profile", ""}, {"address", std::string(201, 'x')}}, "地址最多 200 字，未儲存"},
      {"27 department", {{"assign", ""}, {"department_id", "x"}}, "編號無效，未儲存"},
      {"28 lift floor", {{"lift_floors", "1F,9F"}}, "沒有「9F」這個受控樓層；請先到「門禁 → 電梯」設定"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.changes), c.message) << c.check;
    // Only the seeded person may remain. A check that ran after an insert without undoing it would
    // make this 2 for the case named in the output.
    EXPECT_EQ(count("users"), 1) << c.check;
    EXPECT_EQ(count("person_identity"), 1) << c.check;
  }
  // Person 7 was seeded without access or history rows, so zero here covers all the refused saves
  // together.
  EXPECT_EQ(count("user_access"), 0);
  EXPECT_EQ(count("employment_history"), 0);
  // 200 Chinese characters are 600 bytes but within the address limit.
  std::string address;
  for (int i = 0; i < 200; ++i) address += "路";
  EXPECT_TRUE(save({{"profile", ""}, {"address", address}}));
}

TEST_F(PersonSave, ANewPersonGetsMaxPlusOneThenTheLowestFreePosition) {
  // Positions up to 40 were once used (all deleted since): the next is 41.
  exec("DELETE FROM users; DELETE FROM person_identity;"
       "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM s WHERE x<40) "
       "INSERT INTO person_identity(user_no,retired_at) SELECT x,'2026-01-01' FROM s");
  // Removing the key asks for a free position. The highest number ever used counts, retired
  // identities included, so 40 retired ones give 41 although the users table is empty.
  auto first = save({{"user_no", "<absent>"}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->user_no, 41u);
  EXPECT_EQ(first->msg, "已儲存使用者 #41");

  // At the capacity, the wrap skips positions held by an active identity, a person, or an unverified clear.
  exec("INSERT INTO app_settings(key,value) VALUES('user_capacity','1023') "
       "ON CONFLICT(key) DO UPDATE SET value=excluded.value;"
       "INSERT INTO person_identity(user_no) VALUES(1023);"
       "UPDATE person_identity SET retired_at=NULL WHERE user_no=1;"
       "INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(2,2,'a@1','pending'),"
       "(3,3,'a@1','verified');"
       "INSERT INTO users(user_no,name) VALUES(4,'x')");
  // An empty position works like a missing one. The active identity at 1023 leaves no room above,
  // so the search restarts from the bottom: 1 has an active identity, 2 still waits for its clear,
  // and 3 is retired with a verified clear, so 3 is given out.
  auto wrapped = save({{"user_no", ""}});
  ASSERT_TRUE(wrapped) << wrapped.error().message;
  EXPECT_EQ(wrapped->user_no, 3u);

  // Every position taken: check 10 names the capacity.
  exec("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM s WHERE x<1023) "
       "INSERT OR IGNORE INTO users(user_no,name) SELECT x,'滿' FROM s");
  // The insert before this ignores rows that exist and fills the gaps, so all of 1 to 1023 have a
  // person and neither max plus one nor the wrap finds a place.
  EXPECT_EQ(refusal({{"user_no", ""}}),
            "用戶位置已用完（" + controller::capacity_overflow_text(db(), 1023) + "），未儲存");
}

TEST_F(PersonSave, PinActionsCardsExpiryAndTheAccessRow) {
  struct Case {
    Fields changes;
    std::string pin;  // the stored PIN
  };
  // PINs are stored as numbers, so "0123" becomes 123. Action "set" demands four digits, whereas
  // "legacy" or no action accepts 0 to 65535 and blanks around it. "clear" ignores the PIN sent
  // and stores 0, which means no PIN.
  const std::vector<Case> pins = {
      {{{"pin_action", "set"}, {"pin", "0123"}}, "123"},
      {{{"pin_action", "legacy"}, {"pin", "0"}}, "0"},
      {{{"pin", " 65535 "}}, "65535"},
      {{{"pin_action", "clear"}, {"pin", "9999"}}, "0"},
  };
  // All cases save position 5, so each one after the first is an update that has to replace the
  // previous PIN; the final 0 overwrites 65535.
  for (const Case& c : pins) {
    ASSERT_TRUE(save(c.changes));
    EXPECT_EQ(one("SELECT pin FROM users WHERE user_no=5"), c.pin);
  }
  // The PIN is written straight into the table so that "preserve" has a known value to keep; the
  // "1" sent along must be ignored.
  exec("UPDATE users SET pin=4455 WHERE user_no=5");
  ASSERT_TRUE(save({{"pin_action", "preserve"}, {"pin", "1"}}));
  EXPECT_EQ(one("SELECT pin FROM users WHERE user_no=5"), "4455");
  // Position 6 is new and has no PIN to preserve, so it ends up with 0.
  ASSERT_TRUE(save({{"user_no", "6"}, {"pin_action", "preserve"}}));
  EXPECT_EQ(one("SELECT pin FROM users WHERE user_no=6"), "0");

  // The card is trimmed and becomes 1*65536+1 = 65537. A zone2 that is no number is stored as 0,
  // unlike 64, which is refused. The flags arrive as "true", "1" and "on", and all three count as
  // set.
  ASSERT_TRUE(save({{"card", " 1:1 "}, {"zone2", "x"}, {"expire_until", "2031-02-28"}, {"expire_enable", "true"},
                    {"antipassback", "1"}, {"card_fp_omit", "on"}, {"access_mode", "2"}, {"zone", "3"}}));
  EXPECT_EQ(one("SELECT card_tag||'|'||card_display||'|'||dept1||'|'||dept2 FROM users WHERE user_no=5"),
            "65537|1:1|0|0");
  // The expiry year is stored with two digits, 2031 as 31. The last two columns are flags the form
  // did not send, so they are 0.
  EXPECT_EQ(one("SELECT mode,zone,zone2,expire_y,expire_m,expire_d,expire_enable,antipassback,card_fp_omit,"
                "fp_card_omit,pwd_change FROM user_access WHERE user_no=5"),
            "2|3|0|31|2|28|1|1|1|0|0");
  // Outside create-only, text that is no card number does not stop the save: the tag becomes 0 and
  // the text is kept for display.
  ASSERT_TRUE(save({{"card", "abc"}}));
  EXPECT_EQ(one("SELECT card_tag||'|'||card_display FROM users WHERE user_no=5"), "0|abc");
}

TEST_F(PersonSave, EmploymentKeepsOrClearsTheStartAndRecordsOnlyChanges) {
  ASSERT_TRUE(save({{"employment_start", "2024-03-01"}}));
  // Creating the person counts as a change and leaves the first history row.
  EXPECT_EQ(count("employment_history"), 1);
  ASSERT_TRUE(save());  // start absent: kept; nothing changed, no row
  EXPECT_EQ(one("SELECT employment_start FROM users WHERE user_no=5"), "2024-03-01");
  EXPECT_EQ(count("employment_history"), 1);

  // Inactive forces no access, so mode 3 without a PIN is accepted; the message says so.
  auto left = save({{"employment_status", "inactive"}, {"employment_end", "2026-01-31"}, {"access_mode", "3"}});
  ASSERT_TRUE(left) << left.error().message;
  // The addition in brackets belongs to the change to inactive, not to the state: the same request
  // sent again below gets the plain message.
  EXPECT_EQ(left->msg, "已儲存使用者 #5（已改為離職，門禁已設為不可通行，請確認同步工作完成）");
  EXPECT_EQ(one("SELECT mode FROM user_access WHERE user_no=5"), "0");
  // The request sent no start date, yet the history row carries 2024-03-01, because a missing key
  // keeps the stored value.
  EXPECT_EQ(one("SELECT old_status||'|'||new_status||'|'||new_start||'|'||new_end||'|'||changed_by FROM "
                "employment_history ORDER BY id DESC LIMIT 1"),
            "active|inactive|2024-03-01|2026-01-31|admin");
  auto again = save({{"employment_status", "inactive"}, {"employment_end", "2026-01-31"}});
  EXPECT_EQ(again->msg, "已儲存使用者 #5");

  // A key that is present but empty clears the date to NULL, in contrast to the missing key above.
  ASSERT_TRUE(save({{"employment_start", ""}}));
  EXPECT_EQ(one("SELECT employment_start IS NULL FROM users WHERE user_no=5"), "1");
}

// Create-only is stricter than a normal save: it needs a usable card, so a missing one and
// 4294967295 are both refused as invalid.
TEST_F(PersonSave, CreateOnlyRepeatsTheCardChecks) {
  EXPECT_EQ(refusal({{"create_only", "1"}, {"card", "777"}}), "卡號已屬於 #7 李四，未儲存");
  EXPECT_EQ(refusal({{"create_only", "1"}}), "卡號無效");
  EXPECT_EQ(refusal({{"create_only", "1"}, {"card", "4294967295"}}), "卡號無效");
  // An active identity without a users row already makes the position taken. Card 55 is free and
  // valid, so only the position can cause this refusal.
  exec("INSERT INTO person_identity(user_no) VALUES(5)");
  EXPECT_EQ(refusal({{"create_only", "1"}, {"card", "55"}}), "位置 5 已有人員，請重新核對");
  EXPECT_EQ(count("users"), 1);
}

TEST_F(PersonSave, TheRouteAnswersTheSavedPersonAndAProfileAndAssignment) {
  exec("INSERT INTO hr_departments(id,name) VALUES(3,'工務')");
  // No position is sent, so the new person lands on 8, right after the seeded 7.
  auto reply = call(handle_user_save, "POST", "/api/user/save",
                    "name=%E7%8E%8B&access_mode=1&zone=0&group_id=" + all_ +
                        "&card=1:00000&profile=&gender=1&phone=0912&assign=&department_id=3&position_id="
                        "&assign_from=2026-01-01");
  ASSERT_EQ(reply.status, "200 OK");
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":true,"msg":"已儲存使用者 #8","user_no":8,"person":{)")) << reply.body;
  auto doc = nlohmann::json::parse(reply.body);
  // Card 1:00000 is 1*65536+0 = 65536.
  EXPECT_EQ(doc["person"]["card_tag"], 65536);
  EXPECT_EQ(doc["person"]["pending_clear"], 0);
  // Gender and phone were sent and are stored, the phone keeping its leading zero; the email key
  // was missing and stays NULL.
  EXPECT_EQ(one("SELECT gender||'|'||phone||'|'||COALESCE(email,'NULL') FROM legacy_user_profiles WHERE user_no=8"),
            "1|0912|NULL");
  EXPECT_EQ(one("SELECT department_id FROM hr_person_assignments"), "3");
  // Saved again with the same department from a new date: the date is a change of its own.
  auto again = call(handle_user_save, "POST", "/api/user/save",
                    "user_no=8&name=%E7%8E%8B&access_mode=1&zone=0&group_id=" + all_ +
                        "&assign=&department_id=3&position_id=&assign_from=2026-02-01");
  EXPECT_TRUE(again.body.starts_with(R"({"ok":true,"msg":"已儲存使用者 #8")")) << again.body;
  // The history grows by one row per change, while the assignment itself now shows the new date.
  EXPECT_EQ(count("hr_assignment_history"), 2);
  EXPECT_EQ(one("SELECT department_id||'|'||effective_from FROM hr_person_assignments"), "3|2026-02-01");
  auto refused = call(handle_user_save, "POST", "/api/user/save", "name=");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"姓名必填"})");
}

TEST_F(PersonSave, EveryAssignmentGoesToTheAssignmentChangeAndItsRefusalsStopTheSave) {
  exec("INSERT INTO hr_departments(id,name) VALUES(3,'工務');INSERT INTO hr_positions(id,name) VALUES(4,'技師')");
  const auto assign = [](const char* user_no, const char* name, const char* dept, const char* position,
                         const char* from) {
    return Fields{{"user_no", user_no}, {"name", name},           {"assign", ""},
                  {"department_id", dept}, {"position_id", position}, {"assign_from", from}};
  };
  struct Step {
    const char* what;
    Fields changes;
    std::string outcome;  // the refusal, or "" when saved
    std::string stored;   // name of 7 | department | position | effective date | history rows
  };
  // The steps run in order on the same database, each starting from what the previous one left.
  // Refused steps send the name 改名 so that a partly stored save would show up in the name.
  // Clearing both fields is accepted only while there is something to clear, which is why the
  // second attempt is refused despite its new date.
  const std::vector<Step> steps = {
      {"nothing to assign to a new person", assign("5", "新人", "", "", "2026-01-01"), "請至少設定部門或職務",
       "李四||||0"},
      {"a department", assign("7", "李四", "3", "", "2026-01-01"), "", "李四|3||2026-01-01|1"},
      {"the same pair and date", assign("7", "改名", "3", "", "2026-01-01"), "部門與職務沒有變更",
       "李四|3||2026-01-01|1"},
      {"the same pair from a new date", assign("7", "李四", "3", "", "2026-02-01"), "", "李四|3||2026-02-01|2"},
      {"a position beside it", assign("7", "李四", "3", "4", "2026-02-01"), "", "李四|3|4|2026-02-01|3"},
      {"neither clears both", assign("7", "李四", "", "", "2026-03-01"), "", "李四|||2026-03-01|4"},
      {"neither again", assign("7", "改名", "", "", "2026-04-01"), "請至少設定部門或職務", "李四|||2026-03-01|4"},
      {"a date that is no date", assign("7", "改名", "3", "", ""), "生效日期格式無效", "李四|||2026-03-01|4"},
  };
  for (const Step& step : steps) {
    auto r = save(step.changes);
    EXPECT_EQ(r ? std::string() : r.error().message, step.outcome) << step.what;
    // When there is no assignment row, '||' stands in for its three empty fields, so the text
    // keeps its five parts: the first step reads 李四||||0.
    EXPECT_EQ(one("SELECT (SELECT name FROM users WHERE user_no=7)||'|'||COALESCE((SELECT COALESCE(department_id,'')||"
                  "'|'||COALESCE(position_id,'')||'|'||effective_from FROM hr_person_assignments),'||')||'|'||"
                  "(SELECT COUNT(*) FROM hr_assignment_history)"),
              step.stored)
        << step.what;
  }
  EXPECT_EQ(count("users"), 1);  // the refused new person was never stored
}

TEST_F(PersonSave, TwoSavesWithoutAPositionAtOnceMakeTwoPeople) {
  // Several rounds give the two threads more chances to overlap between choosing a position and
  // storing it.
  for (int round = 0; round < 5; ++round) {
    // Each thread opens its own connection to the same file, so only the database can keep the two
    // saves apart. If opening fails, the message stays empty and the prefix checks below report
    // it.
    auto run = [&](const std::string& name, std::string* msg) {
      auto db = core::open_database(path_);
      ASSERT_TRUE(db);
      auto f = form({{"user_no", "<absent>"}, {"name", name}});
      auto r = save_person(*db, f, "t");
      *msg = r ? r->msg : r.error().message;
    };
    std::string a, b;
    std::thread ta(run, "甲" + std::to_string(round), &a), tb(run, "乙" + std::to_string(round), &b);
    ta.join();
    tb.join();
    // The message contains the position, so different messages mean different positions. Both must
    // also be successes: neither save may fail because the other held the database.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("已儲存使用者 #")) << a;
    EXPECT_TRUE(b.starts_with("已儲存使用者 #")) << b;
  }
  // One seeded person plus 5 rounds of 2 makes 11. The distinct names show that no save overwrote
  // another, and the identities that each person has an active one.
  EXPECT_EQ(count("users"), 11);
  EXPECT_EQ(one("SELECT COUNT(DISTINCT name) FROM users"), "11");
  EXPECT_EQ(one("SELECT COUNT(*) FROM person_identity WHERE retired_at IS NULL"), "11");
}

}  // namespace
}  // namespace vorn::people
