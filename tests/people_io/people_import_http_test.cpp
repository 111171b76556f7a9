// The people import over loopback HTTP with the program's routes on a temp database: the parse refusals, the
// preview's reply and classification, the apply between its two restore points, the access right for access
// columns, the position allocator, slot-only deletions and the access settings, read back from the database and
// the backup folder after each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "backup/restore_points.h"
#include "core/db.h"
#include "people/hr.h"
#include "people_io/import_apply.h"
#include "people_io/import_routes.h"
#include "support/db_fixture.h"

namespace vorn::people_io {
namespace {

using auth::test::Caller;
using auth::test::json_of;
using nlohmann::json;

// GoogleTest builds a new fixture object for each TEST_F, so a case starts with its own server,
// database and admin account. The tests lean on this when they expect restore points #1 and #2, or
// position 1 for the first person imported.
class PeopleImportHttp : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: db comes from server, and admin is created
  // through db, so these three lines cannot be reordered.
  auth::test::AuthServer server;
  core::Db db = server.db();
  Caller admin = auth::test::make_caller(db, "admin", "people,access");

  // Posts the table as the raw request body, with an Origin header equal to the server's own
  // origin. The caller is a parameter because the access tests send the same body as different
  // accounts.
  vorn::test::HttpResponse send(const std::string& target, const std::string& body, const Caller& who) {
    auth::test::Headers h = who.headers(true);
    h.emplace_back("Origin", server.origin());
    h.emplace_back("Content-Type", "text/csv; charset=utf-8");
    return vorn::test::send_raw(server.port(), vorn::test::build_request(server.port(), "POST", target, h, body));
  }
  // Returns only the parsed body and drops the HTTP status, so tests that care about the status
  // use send instead. The query is appended as written, without encoding.
  json preview(const std::string& body, const std::string& query = "") {
    return json_of(send("/api/people/import/preview" + (query.empty() ? "" : "?" + query), body, admin));
  }
  // Keeps the whole response, unlike preview, because the apply tests tell 200 from 400 before
  // they read the message.
  vorn::test::HttpResponse apply(const std::string& body, const std::string& query = "") {
    return send("/api/people/import/apply" + (query.empty() ? "" : "?" + query), body, admin);
  }
  // ASSERT_TRUE returns from this helper only. A failed statement marks the test as failed and
  // prints the SQL, but the calling test runs on.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  // Each row comes back as one string with its columns joined by '|', NULL-free and empty columns
  // included, which is the form of the expected values below.
  std::vector<std::string> rows(const std::string& q) { return vorn::test::db_rows(db, q); }
  std::string one(const std::string& q) { return vorn::test::db_one(db, q); }
  // The id of the built-in group is looked up rather than written as a number, so expectations
  // hold whatever id the schema gives it.
  std::int64_t all_group() { return *db.query_int("SELECT id FROM access_groups WHERE builtin='all'").value(); }
  // Person n with a name, employee number and card n, and the default access row.
  void person(std::uint32_t n, const std::string& name, const std::string& emp_id = "") {
    // The row gets card_tag 0, an empty card_display and pin 0, so a test that needs a card or PIN
    // updates it afterwards. The name is pasted between single quotes and must not contain one.
    exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,card_display,pin) VALUES(" + std::to_string(n) + ",'" +
         name + "','" + emp_id + "','',0,'',0);INSERT INTO person_identity(user_no) VALUES(" + std::to_string(n) +
         ");INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(n) + ",1,0," +
         std::to_string(all_group()) + ")");
  }
};

TEST_F(PeopleImportHttp, TheParseRefusalsWithTheirTexts) {
  // Two people share the number E1, which makes a lookup by employee number ambiguous, and person
  // 7 holds PIN 4321 for the conflict with a stored PIN.
  exec("INSERT INTO users(user_no,name,emp_id,pin) VALUES(7,'甲','E1',4321),(8,'乙','E1',0)");
  // The row "5,,1:2" has a position and a card but no name, so it is refused for the blank name. A
  // row with nothing but its position is another matter: it is accepted and may mean a deletion,
  // as the classification test shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user_no,card\n1,2\n", "找不到姓名欄，標題請使用 name 或 姓名"},
      {"name\n", "請提供標題列與至少一筆人員資料"},
      {"name\n\n  \n", "請提供標題列與至少一筆人員資料"},
      {"user_no,name\n0,A\n", "第 1 列：用戶位置必須是 1 到 65535 的整數"},
      {"user_no,name\n65536,A\n", "第 1 列：用戶位置必須是 1 到 65535 的整數"},
      {"user_no,name,card\n5,,1:2\n", "第 1 列：姓名不可空白"},
      {"name,card\nA,1:65536\n", "第 1 列：卡號格式須為高:低或 32 位整數"},
      {"name,pin\nA,+5\n", "第 1 列：開門密碼須為 0 到 65535 的數字"},
      {"name,pin\nA,65536\n", "第 1 列：開門密碼須為 0 到 65535 的數字"},
      {"name,gender\nA,0\n\nB,X\n", "第 3 列：性別請填 男、女、0 或 1"},
      {"name,employment_status\nA,Active\n", "第 1 列：任職狀態請填 在職、待離職 或 已離職"},
      {"name,到職日\nA,民國113年1月1日\n", "第 1 列：到職日格式須為 YYYY-MM-DD"},
      {"name,離職日\nA,9999\n", "第 1 列：離職日格式須為 YYYY-MM-DD"},
      {"name,alias\nA," + std::string(81, 'x') + "\n", "第 1 列：姓名、工號與別名最多 80 字"},
      {"name,department1\nA,256\n", "第 1 列：701 部門代碼必須是 0 到 255"},
      {"name,policy_mode,policy_zone,policy_group\nA,1,,1\n", "第 1 列：時段無效"},
      {"name,policy_mode,policy_zone,policy_group\nA,4,0,1\n", "第 1 列：管制模式無效"},
      {"name,policy_mode,policy_zone,policy_group\nA,1,0,-1\n", "第 1 列：門組無效"},
      {"name,policy_mode,policy_zone,policy_group,policy_expire\nA,1,0,1,2256-01-01\n",
       "第 1 列：到期日須為 2000 到 2255 年的 YYYY-MM-DD"},
      {"name,policy_mode,policy_zone,policy_group,policy_expire\nA,1,0,1,1999-12-31\n",
       "第 1 列：到期日須為 2000 到 2255 年的 YYYY-MM-DD"},
      {"name,pin\nA,1234\nB,1234\n", "第 2 列：密碼和第 1 列相同；開門密碼不能重複"},
      {"name,pin\nA,4321\n", "第 1 列：密碼與 #7 甲 相同；開門密碼不能重複"},
      {"name,emp_id\nA,E1\n", "第 1 列：工號 E1 對應到 2 位人員，無法判斷；請在檔案填用戶位置"},
      {"name,policy_mode,policy_zone,policy_group\nA,1,0,999\n", "第 1 列：門組 999 不存在；請先到「門禁 → 通行權限」建立"},
      {"name,職稱\nA,店長\n", "第 1 列：職稱「店長」不存在；請先到「人員 → 部門與職務」建立"},
      {"name\n\"A\n", "CSV 引號未成對，請修正檔案後再匯入"},
  };
  for (const auto& [body, msg] : cases) {
    // The whole reply is compared, so an additional key beside ok and msg would fail the case too.
    const json r = preview(body);
    EXPECT_EQ(r, (json{{"ok", false}, {"msg", msg}})) << body;
  }
  // Position 7's own PIN is no conflict, and a PIN of zeros is never compared.
  EXPECT_EQ(preview("user_no,name,pin\n7,甲,4321\n8,乙,0000\n")["ok"], true);
  // None of the previews above, refused or accepted, has recorded a restore point.
  EXPECT_EQ(one("SELECT COUNT(*) FROM migration_backups"), "0");
}

// The body is compared as text instead of parsed JSON, which pins the order of the keys and the
// difference between null, empty string and false.
TEST_F(PeopleImportHttp, ThePreviewOfTwoNames) {
  auto r = send("/api/people/import/preview", "name\n王小明\n陳大文\n", admin);
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  // Builds the expected JSON of a row that has only a name. user_no stays null because the preview
  // promises a position without choosing one.
  auto row = [](int line, const char* name) {
    return std::string("{\"line\":") + std::to_string(line) + ",\"user_no\":null,\"name\":\"" + name +
           "\",\"emp_id\":\"\",\"card\":\"\",\"has_pin\":false,\"has_legacy_profile\":false,\"has_policy\":false,"
           "\"access_mode\":null,\"door_group\":null,\"time_zone\":null,\"department1\":null,\"department1_name\":\"\","
           "\"department2\":null,\"department2_name\":\"\",\"attendance_group\":null,\"attendance_group_name\":\"\","
           "\"expiry_enabled\":false,\"state\":\"新增\",\"message\":\"由系統分配位置\"}";
  };
  EXPECT_EQ(r.body, "{\"ok\":true,\"total\":2,\"policy_count\":0,\"profile_count\":0,\"create\":2,\"update\":0,"
                    "\"skip\":0,\"delete\":0,\"clear\":0,\"new_departments\":[],\"takeovers\":[],\"rows\":[" +
                        row(1, "王小明") + "," + row(2, "陳大文") + "]}");
  // The preview counted two people to create, yet the users table is still empty.
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "0");
}

// One table row ends as create, update, skip or delete, depending on whether its position or
// employee number finds a stored person, on mode, and on fill.
TEST_F(PeopleImportHttp, TheClassificationUnderTheSwitchesAndFillModes) {
  person(7, "A", "E7");
  person(12, "B", "E12");
  // A card's number is high * 65536 + low: 1 * 65536 + 7 = 65543, displayed as 1:00007 with the
  // low part padded to five digits.
  exec("UPDATE users SET card_tag=65543,card_display='1:00007' WHERE user_no=7");
  struct Case {
    std::string query, body;
    std::vector<std::int64_t> counts;  // create, update, skip, delete, clear
    std::vector<std::string> states;   // state|message of each listed row
  };
  // Three rules are easy to miss here. The mode value is case-sensitive, so "UPDATE" falls back to
  // skipping. fill=clear deletes only together with mode=update. And the clear count follows the
  // blank cell, not the stored value: person 12 has no card, but the blank card cell still counts
  // as 1.
  const std::vector<Case> cases = {
      {"", "user_no,name\n12,X\n", {0, 0, 1, 0, 0}, {"略過|位置 #12 已存在"}},
      {"mode=update", "user_no,name\n12,X\n", {0, 1, 0, 0, 0},
       {"更新|位置 #12 已存在；更新姓名、工號、別名及有填寫的卡號／密碼"}},
      {"mode=UPDATE", "user_no,name\n12,X\n", {0, 0, 1, 0, 0}, {"略過|位置 #12 已存在"}},
      {"fill=clear&mode=update", "user_no,name\n12,\n40,\n", {0, 0, 1, 1, 0},
       {"刪除|整列只有用戶位置；刪除 #12（下次同步從卡機移除）", "略過|整列只有用戶位置，系統內也沒有這位"}},
      {"fill=clear", "user_no,name\n12,\n", {0, 0, 1, 0, 0}, {"略過|整列只有用戶位置；選「以表格為主」才會刪除"}},
      {"mode=update&fill=clear", "user_no,name,card\n12,X,\n7,A,1:7\n", {0, 2, 0, 0, 1},
       {"更新|位置 #12 已存在；更新姓名、工號、別名及有填寫的卡號／密碼",
        "更新|位置 #7 已存在；更新姓名、工號、別名及有填寫的卡號／密碼"}},
      {"mode=update", "user_no,name,card\n12,X,\n", {0, 1, 0, 0, 0},
       {"更新|位置 #12 已存在；更新姓名、工號、別名及有填寫的卡號／密碼"}},
      {"", "user_no,name,card\n30,N,0\n,M,0:0\n", {2, 0, 0, 0, 0}, {"新增|用指定位置建立", "新增|由系統分配位置"}},
      // The employee number finds person 7, so the row updates 7.
      {"mode=update", "name,emp_id\nZ,E7\n", {0, 1, 0, 0, 0},
       {"更新|位置 #7 已存在；更新姓名、工號、別名及有填寫的卡號／密碼"}},
  };
  for (const Case& c : cases) {
    const json r = preview(c.body, c.query);
    // A refusal carries only ok and msg, so the test stops here rather than convert missing counts
    // to integers.
    ASSERT_EQ(r["ok"], true) << c.body << r.dump();
    EXPECT_EQ((std::vector<std::int64_t>{r["create"], r["update"], r["skip"], r["delete"], r["clear"]}), c.counts)
        << c.query << " " << c.body;
    // State and message are joined per row and compared as a list, which checks the order of the
    // rows as well as their texts.
    std::vector<std::string> states;
    for (const json& row : r["rows"]) states.push_back(row["state"].get<std::string>() + "|" + row["message"].get<std::string>());
    EXPECT_EQ(states, c.states) << c.query << " " << c.body;
  }
  // Duplicates and capacity refuse the whole preview.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"user_no,name\n12,A\n12,\n", "第 2 列：用戶位置 #12 在檔案中重複"},
      {"name,emp_id\nA,X1\nB,X1\n", "第 2 列：工號 X1 在檔案中重複"},
      {"name,card\nA,5\nB,0:5\n", "第 2 列：卡號在匯入檔內重複"},
      {"user_no,name\n5001,A\n",
       "第 1 列：#5001 超過上限；用戶位置只能 1～5000（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）"},
  };
  // Cards are compared by value, not by spelling: "5" and "0:5" are both 0 * 65536 + 5, hence a
  // duplicate. A row with only its position also takes part in the duplicate check, as the second
  // #12 shows.
  for (const auto& [body, msg] : refusals) EXPECT_EQ(preview(body)["msg"], msg) << body;
  // Card 0 means no card, so two rows that both carry it do not clash.
  EXPECT_EQ(preview("name,card\nA,0\nB,0\n")["ok"], true);

  // A table of 150 rows lists 100 while the counts cover all.
  std::string big = "name\n";
  for (int i = 0; i < 150; ++i) big += fmt::format("p{}\n", i);
  const json r = preview(big);
  EXPECT_EQ(r["total"], 150);
  EXPECT_EQ(r["create"], 150);
  EXPECT_EQ(r["rows"].size(), 100u);
}

// A takeover is reported when a row that will be written claims a card or employee number now held
// by someone else. The holder's value is going to be emptied, so the preview has to announce it.
TEST_F(PeopleImportHttp, TakeoversNewDepartmentsAndTheEmptyFill) {
  person(7, "A", "E7");
  // Person 9 has an empty name on purpose: the messages then say just "#9", whereas person 7
  // appears as "#7（A）".
  person(9, "", "E9");
  exec("UPDATE users SET card_tag=65543,card_display='1:00007' WHERE user_no=7;"
       "UPDATE users SET card_tag=9,card_display='0:00009' WHERE user_no=9;"
       "INSERT INTO hr_departments(name) VALUES('Admin')");
  const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> cases = {
      // The employee number names person 7, whose row then takes person 9's card.
      {"mode=update", "name,emp_id,card\n甲,X,\n\n新人,E7,9\n",
       {"第 3 列：卡號 0:00009 原屬 #9，匯入後改給 #7，#9 的卡號會清空"}},
      {"", "user_no,name,card\n20,乙,1:7\n", {"第 1 列：卡號 1:00007 原屬 #7（A），匯入後改給 #20，#7 的卡號會清空"}},
      {"", "user_no,name,emp_id\n20,乙,E9\n", {"第 1 列：工號 E9 原屬 #9，匯入後改給 #20，#9 的工號會清空"}},
      // Person 7 gets another number in the same table: nothing is taken from 7.
      {"mode=update", "user_no,name,emp_id\n7,A,E70\n20,乙,E7\n", {}},
      // A skipped row takes nothing.
      {"", "user_no,name,emp_id\n9,丙,E7\n", {}},
      // With the table-wins fill 7's blank card cell clears 7's card anyway.
      {"mode=update&fill=clear", "user_no,name,card\n7,A,\n20,乙,1:7\n", {}},
  };
  for (const auto& [query, body, takeovers] : cases)
    EXPECT_EQ(preview(body, query)["takeovers"], json(takeovers)) << query << " " << body;

  // A row without a position (the parser gives one wherever the number names a person) takes from every holder.
  PeopleImportRow fresh;
  fresh.row = 3;
  fresh.name = "新人";
  fresh.emp_id = "E7";
  // The function is called directly because the HTTP route would first resolve E7 to position 7,
  // and this row has to reach it without a position.
  auto found = find_import_takeovers(db, {fresh}, false, std::nullopt);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].holder_user_no, 7u);
  EXPECT_EQ((*found)[0].holder_name, "A");
  // The row has no position yet, so there is no number to report as the new owner.
  EXPECT_FALSE((*found)[0].new_owner);
  EXPECT_FALSE((*found)[0].is_card);

  // A department appears once, in the order first met, and names match without regard to case: 業務部
  // is used twice but listed once, and ADMIN matches the stored Admin, which leaves admin2 as the
  // other new one.
  EXPECT_EQ(preview("name,部門\nA,業務部\nB,業務部\nC,ADMIN\nD,admin2\n")["new_departments"],
            (json{"業務部", "admin2"}));

  // Only blank fields get filled: 7's stored name stays; 7 has no PIN, so the table's goes through.
  const json empty = preview("user_no,name,pin,card\n7,Z,4321,9\n", "mode=update&fill=empty");
  EXPECT_EQ(empty["rows"][0]["name"], "A");
  EXPECT_EQ(empty["rows"][0]["has_pin"], true);
  // Person 7 already holds card 1:00007, so the file's card 9 is not used and the listed row shows
  // no card.
  EXPECT_EQ(empty["rows"][0]["card"], "");
}

// Follows one successful apply through everything it leaves behind: the reply, the people, their
// access rows, the two restore points and the audit entry.
TEST_F(PeopleImportHttp, TheApplyOfTwoNamesBetweenTwoVerifiedRestorePoints) {
  auto r = apply("name\n王小明\n陳大文\n");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(json_of(r)["msg"],
            "已匯入 2 位、更新 0 位、略過 0 位。姓名、工號、別名、卡號與開門密碼已存入系統；701 通行模式、門組／時段與有效期限"
            "只保存為舊系統參考資料，不覆寫既有人員的門禁權限。2 位新人檔案沒有通行設定，已照新增人員預設（讀卡、時段 0、全部門 "
            "ALL）。其他 701 補充欄位保留供查閱。預覽數量：新增 2、更新 0、略過 0。尚未寫入卡機，要另外按「同步卡機」。 "
            "安全備份已完成並驗證：匯入前 #1、匯入完成 #2。");
  // The table is empty, so the two rows get positions 1 and 2 in file order. With no alias column
  // the alias is a copy of the name.
  EXPECT_EQ(rows("SELECT user_no,name,alias,card_tag,card_display,pin,emp_id FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|王小明|王小明|0||0|", "2|陳大文|陳大文|0||0|"}));
  const std::string g = std::to_string(all_group());
  // The file has no access columns, so both people get the defaults the reply describes: the group
  // of all doors, mode 1 and zone 0.
  EXPECT_EQ(rows("SELECT user_no,group_id,mode,zone,zone2,fp_card_omit,card_fp_omit,patrol,expire_enable FROM "
                 "user_access ORDER BY user_no"),
            (std::vector<std::string>{"1|" + g + "|1|0|0|1|1|0|0", "2|" + g + "|1|0|0|1|1|0|0"}));
  EXPECT_EQ(rows("SELECT id,label,kind FROM migration_backups ORDER BY id"),
            (std::vector<std::string>{"1|人員匯入前|import_before", "2|人員匯入完成|import_after"}));
  // Each point is checked through verify_backup_point and its file must exist, so a row in
  // migration_backups alone would not pass.
  for (std::int64_t id : {1, 2}) {
    auto point = backup::verify_backup_point(db, id);
    ASSERT_TRUE(point) << point.error().message;
    EXPECT_TRUE(std::filesystem::exists(point->path));
  }
  // The point taken before holds nobody; the one after holds both.
  auto before = core::Db::open_raw(backup::verify_backup_point(db, 1)->path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(before);
  EXPECT_EQ(vorn::test::db_one(*before, "SELECT COUNT(*) FROM users"), "0");
  // One audit row covers the whole import. It holds the admin's id as actor and the counts as its
  // target text.
  EXPECT_EQ(rows("SELECT actor_id,target,outcome FROM auth_audit WHERE action='people_import'"),
            (std::vector<std::string>{std::to_string(admin.id) + "|created=2;updated=0;skipped=0;legacy_access=not_imported|ok"}));
}

TEST_F(PeopleImportHttp, AFailedPreviewOrAFailureInsideTheTransactionLeavesNoImportedRow) {
  // Two equal PINs make the check fail before anything is written, so not even the first restore
  // point is made. The reply is the general text and not the line's own message.
  auto refused = apply("name,pin\nA,1\nB,1\n");
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(json_of(refused)["msg"], "人員資料檢查未通過；沒有建立備份或匯入資料，請重新預覽");
  EXPECT_EQ(one("SELECT COUNT(*) FROM migration_backups"), "0");

  // Position 9's earlier holder still has a clear pending on a controller: the identity check refuses inside the
  // transaction, after the first restore point.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(99,9,'a@1')");
  // Row 1 is valid and names a new department, so there is work that could be left behind. The
  // checks below show that the refusal of position 9 takes the person, the department and the
  // audit row back with it.
  auto failed = apply("user_no,name,部門\n1,A,新部門\n9,B,\n");
  EXPECT_EQ(failed.status, "400 Bad Request");
  EXPECT_EQ(json_of(failed)["msg"], "用戶位置仍有設備待清除，不能重用");
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM hr_departments WHERE name='新部門'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='people_import'"), "0");
  // The first restore point is recorded before the import's transaction starts, so the rollback
  // does not remove it.
  EXPECT_EQ(rows("SELECT kind FROM migration_backups"), std::vector<std::string>{"import_before"});
  EXPECT_TRUE(backup::verify_backup_point(db, 1));
}

TEST_F(PeopleImportHttp, ASecondRestorePointThatFailsLeavesTheImportStandingWithAWarning) {
  // The row of the point after the import cannot be recorded: the import stays and the reply says so.
  exec("CREATE TRIGGER no_after_point BEFORE INSERT ON migration_backups WHEN NEW.kind='import_after' "
       "BEGIN SELECT RAISE(ABORT,'磁碟已滿'); END");
  auto r = apply("name\n甲\n");
  // The status is still 200 because the people are already committed. An error status would invite
  // a second import of the same file.
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::string msg = json_of(r)["msg"];
  EXPECT_TRUE(msg.ends_with(" 人員匯入已成功提交；匯入前安全備份 #1 可用，但完成快照建立失敗：磁碟已滿。請勿重複匯入，"
                            "先檢查備份清單。"))
      << msg;
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "1");
  EXPECT_EQ(rows("SELECT kind FROM migration_backups"), std::vector<std::string>{"import_before"});
}

// The people right opens the routes, and the access right is needed on top when the header
// mentions policy_.
TEST_F(PeopleImportHttp, AccessColumnsNeedTheAccessRight) {
  // Each account holds just one of the two rights, while admin holds both, so every refusal can be
  // tied to the missing one.
  auto clerk = auth::test::make_caller(db, "clerk", "people");
  auto viewer = auth::test::make_caller(db, "viewer", "access");
  const std::string g = std::to_string(all_group());
  // The same column in three spellings: lower case, upper case, and mixed case with surrounding
  // spaces after a UTF-8 byte order mark. The right must be demanded for each form that the parser
  // accepts.
  for (const std::string header : {"name,policy_mode,policy_zone,policy_group", "name,POLICY_MODE,policy_zone,policy_group",
                                    "\xEF\xBB\xBF" "name, Policy_Mode ,policy_zone,policy_group"}) {
    auto r = send("/api/people/import/preview", header + "\nA,1,0," + g + "\n", clerk);
    EXPECT_EQ(r.status, "403 Forbidden") << header;
    EXPECT_EQ(json_of(r), (json{{"ok", false}, {"msg", "需要管理者權限"}}));
    EXPECT_EQ(send("/api/people/import/apply", header + "\nA,1,0," + g + "\n", clerk).status, "403 Forbidden");
    // A policy_count of 1 shows that the parser does read this spelling as the access column, so
    // the refusal above concerned real access data.
    EXPECT_EQ(json_of(send("/api/people/import/preview", header + "\nA,1,0," + g + "\n", admin))["policy_count"], 1);
  }
  // The access right does not stand in for the people right, even for a file with names only.
  EXPECT_EQ(send("/api/people/import/preview", "name\nA\n", viewer).status, "403 Forbidden");
  // The text in the first line needs the access right, in a cell as much as in a column name; in a later line it
  // is data, and the people right alone imports it.
  struct Case {
    std::string body;
    bool needs_access;
  };
  // The last case has a quoted header cell that spans two text lines. A check that stopped at the
  // first line break would see only the opening of that cell and miss policy_mode.
  const std::vector<Case> cases = {
      {"name,alias\npolicy_x,甲\n", false},
      {"name\n甲\n乙policy_\n", false},
      {"name,alias\n甲,\"policy_\nmode\"\n", false},
      {"name,remark_policy_x\n甲,乙\n", true},
      {"name,\"備註\npolicy_mode\"\n甲,乙\n", true},  // the header record, read as the parser reads it
  };
  for (const Case& c : cases) {
    for (const char* route : {"/api/people/import/preview", "/api/people/import/apply"}) {
      // Allowed bodies are only previewed, since applying them would add people and break the
      // count of 0 expected after the loop.
      if (!c.needs_access && std::string_view(route).ends_with("apply")) continue;
      auto r = send(route, c.body, clerk);
      EXPECT_EQ(r.status, c.needs_access ? "403 Forbidden" : "200 OK") << route << c.body;
      if (c.needs_access) EXPECT_EQ(json_of(r), (json{{"ok", false}, {"msg", "需要管理者權限"}})) << route << c.body;
      else EXPECT_EQ(json_of(r)["ok"], true) << route << c.body << r.body;
    }
    EXPECT_EQ(send("/api/people/import/preview", c.body, admin).status, "200 OK") << c.body;
  }
  EXPECT_EQ(json_of(send("/api/people/import/preview", "name\nPolicy_x\n", clerk))["ok"], true);
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "0");
  // A people-only account imports a file whose later cells mention policy_.
  auto imported = send("/api/people/import/apply", "name,alias\npolicy_x,甲\n", clerk);
  EXPECT_EQ(imported.status, "200 OK") << imported.body;
  EXPECT_EQ(one("SELECT name FROM users"), "policy_x");
}

TEST_F(PeopleImportHttp, TheAllocatorSkipsPositionsTakenOrStillBeingCleared) {
  person(1, "A");
  person(2, "B");
  // The state decides whether a cleared position is free again: 3 is pending and stays blocked, 6
  // is verified and can be given out.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(50,3,'a@1','pending'),"
       "(51,6,'a@1','verified')");
  // Positions written in the file are reserved before blank ones are filled. 1 and 2 are taken, 3
  // is pending and 4 belongs to the second row, so the first row gets 5 and the third gets 6,
  // although the first row comes before the one that claims 4.
  auto r = apply("user_no,name\n,新甲\n4,乙\n,新丙\n");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(rows("SELECT user_no,name FROM users WHERE user_no>2 ORDER BY user_no"),
            (std::vector<std::string>{"4|乙", "5|新甲", "6|新丙"}));

  // Every position up to the capacity taken: the apply stops, and only the first restore point stays.
  exec(
       "INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','1023');"
       "WITH RECURSIVE n(i) AS (SELECT 7 UNION ALL SELECT i+1 FROM n WHERE i<1023) "
       "INSERT INTO users(user_no,name) SELECT i,'x' FROM n");
  // The apply above already made restore points, so the count is taken now and compared as a
  // difference of one afterwards.
  const std::string points = one("SELECT COUNT(*) FROM migration_backups");
  auto full = apply("name\n滿\n");
  EXPECT_EQ(full.status, "400 Bad Request");
  EXPECT_EQ(json_of(full)["msg"],
            "用戶位置已用完；用戶位置只能 1～1023（卡機人數上限，可在「系統設定 → 使用情境與功能」調整），未匯入任何資料");
  EXPECT_EQ(one("SELECT COUNT(*) FROM users WHERE name='滿'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM migration_backups"), std::to_string(std::stoi(points) + 1));
}

TEST_F(PeopleImportHttp, SlotOnlyRowsScheduleDeletionsUnlessPayrollRowsForbidThem) {
  person(8, "甲");
  person(9, "乙");
  // A payroll row for person 9 is what turns 9's deletion into a skip, while 8 stays deletable.
  exec("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
       "created_by) VALUES(9,'2026-01-01',30000,30000,30000,30000,1)");
  const json p = preview("user_no,name\n8,\n9,\n", "mode=update&fill=clear");
  EXPECT_EQ(p["delete"], 1);
  EXPECT_EQ(p["skip"], 1);
  EXPECT_EQ(p["rows"][1]["state"], "略過");
  EXPECT_EQ(p["rows"][1]["message"], "整列只有用戶位置；#9 有薪資紀錄，不能刪除");

  // Without mode=update the same file is accepted but queues no deletion.
  EXPECT_EQ(apply("user_no,name\n8,\n9,\n", "fill=clear").status, "200 OK");
  EXPECT_EQ(one("SELECT COUNT(*) FROM pending_user_deletes"), "0");

  // Taken before the request so that due_at can be bounded on both sides: not earlier than this
  // moment and not later than the check.
  const auto before = std::time(nullptr);
  auto r = apply("user_no,name\n8,\n9,\n", "mode=update&fill=clear");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::string msg = json_of(r)["msg"];
  EXPECT_NE(msg.find("略過 1 位"), std::string::npos) << msg;
  EXPECT_NE(msg.find("整列只有用戶位置的 1 位已排入刪除（幾秒內完成，下次同步卡機時移除）。"), std::string::npos) << msg;
  // The import does not delete the person itself. It queues a row carrying the actor's name and id
  // and a token starting with "import-", and that row is due at once.
  EXPECT_EQ(rows("SELECT user_no,actor,actor_id,token LIKE 'import-%' FROM pending_user_deletes"),
            (std::vector<std::string>{"8|人員匯入|" + std::to_string(admin.id) + "|1"}));
  const auto due = std::stoll(one("SELECT due_at FROM pending_user_deletes"));
  EXPECT_GE(due, before);
  EXPECT_LE(due, std::time(nullptr));
}

// Under fill=clear a blank cell empties the stored value, but a column absent from the file leaves
// its field as it was.
TEST_F(PeopleImportHttp, TableWinsClearingTakeoversEmploymentAndAssignments) {
  person(7, "A", "E7");
  person(8, "B", "E8");
  exec("UPDATE users SET card_tag=65543,card_display='1:00007',pin=55,lift_floors='' WHERE user_no=7;"
       "INSERT INTO hr_departments(id,name) VALUES(3,'業務');INSERT INTO hr_positions(id,name) VALUES(4,'專員');"
       "INSERT INTO legacy_user_profiles(user_no,phone,email) VALUES(7,'09','a@b')");
  ASSERT_TRUE(people::change_hr_assignment(db, 7, 3, 4, "2024-01-01", "t"));
  // Read against the header, the row has blank card, pin, phone and 職稱 cells, then 業務 as
  // department and E8 as employee number. E8 belongs to person 8, so this one row exercises
  // clearing, reassignment and a takeover.
  auto r = apply("user_no,name,card,pin,phone,職稱,部門,emp_id\n7,A2,,,,,業務,E8\n", "mode=update&fill=clear");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("1 筆工號／卡號以匯入檔為主，已從原持有人移除。"), std::string::npos);
  EXPECT_EQ(one("SELECT name||'|'||emp_id||'|'||card_tag||'|'||card_display||'|'||pin FROM users WHERE user_no=7"),
            "A2|E8|0||0");
  EXPECT_EQ(one("SELECT emp_id FROM users WHERE user_no=8"), "");
  // The phone column was in the file and blank, so it became NULL. The email had no column and
  // kept its value.
  EXPECT_EQ(one("SELECT COALESCE(phone,'NULL')||'|'||email FROM legacy_user_profiles WHERE user_no=7"), "NULL|a@b");
  auto pair = people::current_hr_pair(db, 7);
  // The department is found by name as id 3. The blank 職稱 cell removed position 4, which the
  // assignment made above had set.
  EXPECT_EQ(pair->department_id, 3);
  EXPECT_FALSE(pair->position_id);

  // The status and dates change once: the same row twice gives one history row; inactive closes the door.
  const std::string leave = "user_no,name,employment_status,到職日\n7,A2,已離職,2024/1/2\n";
  ASSERT_EQ(apply(leave, "mode=update").status, "200 OK");
  ASSERT_EQ(apply(leave, "mode=update").status, "200 OK");
  EXPECT_EQ(rows("SELECT old_status,new_status,new_start,changed_by FROM employment_history WHERE user_no=7"),
            (std::vector<std::string>{"active|inactive|2024-01-02|人員匯入"}));
  EXPECT_EQ(one("SELECT mode FROM user_access WHERE user_no=7"), "0");
  // In skip mode nothing of an existing person's row is written, but its new department is still made.
  ASSERT_EQ(apply("user_no,name,phone,employment_status,部門\n8,Z,0912,在職,倉儲\n").status, "200 OK");
  EXPECT_EQ(one("SELECT name||'|'||employment_status FROM users WHERE user_no=8"), "B|active");
  EXPECT_EQ(one("SELECT COUNT(*) FROM legacy_user_profiles WHERE user_no=8"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM hr_departments WHERE name='倉儲' AND active=1"), "1");
  // The row was skipped, so person 8 is not assigned to the department that the file caused to be
  // created.
  EXPECT_FALSE(people::current_hr_pair(db, 8)->department_id);
}

TEST_F(PeopleImportHttp, PoliciesMergeWithTheStoredAccessRow) {
  person(7, "A");
  const std::string g = std::to_string(all_group());
  // The stored row gets values unlike the defaults, such as zone2 2, guest 1 and an expiry of
  // 30-6-1, so that the comparison can tell a kept field from one reset on update.
  exec("INSERT INTO access_groups(id,name) VALUES(40,'大廳');"
       "UPDATE user_access SET fp_card_omit=1,card_fp_omit=0,patrol=1,expire_y=30,expire_m=6,expire_d=1,"
       "expire_enable=1,zone2=2,guest=1 WHERE user_no=7");
  const std::string header = "user_no,name,policy_mode,policy_zone,policy_group,policy_fp_only,policy_card_only,"
                             "policy_patrol,policy_expire,policy_expire_enable\n";
  // Person 7's blank patrol and expiry cells keep the stored values, as do zone2 and guest, which
  // have no column. Person 20 has no stored row, so blanks take the defaults. The expiry year is
  // stored as an offset from 2000: 2255 becomes 255.
  auto r = apply(header + "7,A,2,5,40,0,1,,,\n20,新,3,1,40,,,1,2255-12-31,1\n", "mode=update");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_NE(json_of(r)["msg"].get<std::string>().find("2 位的通行設定（管制模式、門組、時段）已依檔案更新。"),
            std::string::npos);
  EXPECT_EQ(rows("SELECT user_no,group_id,mode,zone,zone2,fp_card_omit,card_fp_omit,patrol,expire_y,expire_m,"
                 "expire_d,expire_enable,guest FROM user_access ORDER BY user_no"),
            (std::vector<std::string>{"7|40|2|5|2|1|1|1|30|6|1|1|1", "20|40|3|1|0|1|1|1|255|12|31|1|0"}));
  // "none" is an explicit value, unlike a blank cell: it sets the expiry year to 0 and switches
  // the expiry off, although the enable cell is blank. In the same way a written 0 turns patrol
  // off.
  ASSERT_EQ(apply(header + "7,A,1,0," + g + ",,,0,none,\n", "mode=update").status, "200 OK");
  EXPECT_EQ(one("SELECT group_id||'|'||mode||'|'||patrol||'|'||expire_y||'|'||expire_enable FROM user_access WHERE "
                "user_no=7"),
            g + "|1|0|0|0");
}

TEST(PeopleImportRows, LegacyDoorGroupsBecomeAccessGroupsOnce) {
  vorn::test::TempDir dir;
  auto opened = core::open_database(dir.file("legacy.db"));
  ASSERT_TRUE(opened);
  core::Db& db = *opened;
  // Node 1 exists on one address, node 2 on two. A legacy group names its readers by node number
  // alone, so node 2 cannot be matched to a single device.
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES"
                      "('10.0.0.1:1621@1','10.0.0.1:1621',1,'大門'),('10.0.0.1:1621@2','10.0.0.1:1621',2,'x'),"
                      "('10.0.0.2:1621@2','10.0.0.2:1621',2,'y')"));
  // Group 5 lists a node that matches one device, a node that matches two and a node that matches
  // none, while group 6 lists no nodes at all.
  const std::vector<LegacyDoorGroup> groups = {
      {5, "Group_005", {{1, "大門"}, {2, ""}, {300, ""}}},
      {6, "Lobby", {}},
  };
  // Expected results: A's time zone 70 becomes 0, B's access mode 7 becomes 0, C's door group 0
  // means all doors, and D keeps 1 and 1. E has no door group, so its access mode and time zone
  // are not used as a set and it gets the new-person defaults, mode 1 and zone 0.
  const std::string table = "name,door_group,access_mode,time_zone\nA,5,2,70\nB,5,7,3\nC,0,2,\nD,6,1,1\nE,,1,1\n";
  std::string msg;
  {
    // apply_import_rows runs inside a transaction that the caller opens and commits. This test
    // calls it directly, so no restore points are involved.
    auto tx = core::Transaction::begin(db);
    ASSERT_TRUE(tx);
    auto done = apply_import_rows(db, table, false, std::nullopt, std::nullopt, groups);
    ASSERT_TRUE(done) << done.error().message;
    msg = *done;
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_NE(msg.find("既有人員的門禁權限不覆寫。1 位新人檔案沒有通行設定，已照新增人員預設（讀卡、時段 0、全部門 ALL）。"
                     "4 位新人照 701 原本的門組、管制模式與時段（701 門組 000＝全部門 ALL）。"
                     "已建立門組「701 門組 005」：站號 1「大門」。未加入：站號 2（有 2 台卡機同站號，請自行勾選）、"
                     "站號 300（找不到這個站號的卡機）；請到「門禁 → 門組」補上。已建立門組「701 Lobby」：沒有對應到卡機。"),
            std::string::npos)
      << msg;
  const std::string all = vorn::test::db_one(db, "SELECT id FROM access_groups WHERE builtin='all'");
  const std::string g5 = vorn::test::db_one(db, "SELECT id FROM access_groups WHERE name='701 門組 005'");
  const std::string g6 = vorn::test::db_one(db, "SELECT id FROM access_groups WHERE name='701 Lobby'");
  EXPECT_EQ(vorn::test::db_rows(db, "SELECT u.name,a.group_id,a.mode,a.zone FROM users u JOIN user_access a USING(user_no) "
                                    "ORDER BY u.user_no"),
            (std::vector<std::string>{"A|" + g5 + "|2|0", "B|" + g5 + "|0|3", "C|" + all + "|2|0", "D|" + g6 + "|1|1",
                                      "E|" + all + "|1|0"}));
  // A and B both use source group 5, but one access group is made for it and the map records which
  // one.
  EXPECT_EQ(vorn::test::db_rows(db, "SELECT source_group,group_id FROM legacy_access_group_map ORDER BY source_group"),
            (std::vector<std::string>{"5|" + g5, "6|" + g6}));
  // Only the reader with the unambiguous node is linked. 65535 has all 16 door bits set.
  EXPECT_EQ(vorn::test::db_rows(db, "SELECT group_id,device_key,door_bits FROM access_group_devices"),
            (std::vector<std::string>{g5 + "|10.0.0.1:1621@1|65535"}));

  auto tx = core::Transaction::begin(db);
  // The range check applies to the number in the table: 300 is above 255 and is refused, whereas
  // node 300 inside group 5 was merely reported as not found.
  auto refused = apply_import_rows(db, "name,door_group,access_mode\nF,300,1\n", false, std::nullopt, std::nullopt, groups);
  EXPECT_EQ(refused.error().message, "701 門組 300 超出 1～255");
}

TEST(PeopleImportApply, WaitsForAnotherWriterAndThenSucceeds) {
  vorn::test::TempDir dir;
  const std::string path = dir.file("busy.db");
  // Two connections to the same file are needed, because SQLite's write lock is held by a
  // connection and the apply has to meet a lock that is not its own.
  auto db = core::open_database(path);
  auto holder = core::open_database(path);
  ASSERT_TRUE(db && holder);
  // Another writer (the event collection, say) holds the write lock when the apply begins.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE; INSERT INTO punches(user_no,date,time,source) VALUES(1,'2026-01-01','08:00','t')"));
  // Starts as a failure, so the final check can pass only if the thread has stored a success.
  Result<std::string> outcome = fail("");
  std::thread apply([&] { outcome = apply_people_import(*db, "name\n甲\n", false, std::nullopt, std::nullopt, backup::create_backup_point); });
  // The first restore point's file appears while the apply waits to record it.
  const auto folder = *backup::backup_folder(*db);
  // The error_code overload yields an empty range when the folder cannot be opened, so a folder
  // that does not exist yet counts as no file instead of throwing.
  auto has_point_file = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().filename().string().ends_with("-import_before.sqlite")) return true;
    return false;
  };
  // The limit keeps a broken apply from hanging the test. When it passes, the lock is released
  // anyway and the checks below decide.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!has_point_file() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Releases the write lock, so the waiting apply can record its first restore point and go on.
  ASSERT_TRUE(holder->exec("COMMIT"));
  // outcome is written by the thread, so it must not be read before the join.
  apply.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  // Read through the other connection, which sees only committed data: the import, the other
  // writer's punch and both restore points all went in.
  EXPECT_EQ(vorn::test::db_one(*holder, "SELECT COUNT(*) FROM users"), "1");
  EXPECT_EQ(vorn::test::db_one(*holder, "SELECT COUNT(*) FROM punches"), "1");
  EXPECT_EQ(vorn::test::db_one(*holder, "SELECT COUNT(*) FROM migration_backups"), "2");
}

}  // namespace
}  // namespace vorn::people_io
