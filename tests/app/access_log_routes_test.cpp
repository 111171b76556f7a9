// The access-log and collection routes over real HTTP, with the program's route table and account hooks: who sees
// which rows, the export reply and its audit row, the collection status and settings, and the operator actions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "core/base64.h"
#include "core/settings.h"
#include "support/db_fixture.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::make_caller;
using nlohmann::json;

// Parsing runs with exceptions off, so a reply that is not JSON comes back as a discarded value
// and the failure shows up where the test uses it.
json body(const vorn::test::HttpResponse& r) { return json::parse(r.body, nullptr, false); }

// The numbers keep the order of the reply's rows, so comparing the vector checks the sorting as
// well as the choice of rows. The page must hold "rows", because reading a const json does not
// create a missing key.
std::vector<int> users_of(const json& page) {
  std::vector<int> out;
  for (const json& r : page["rows"]) out.push_back(r["user_no"].get<int>());
  return out;
}

// The log under test mixes two sources: three card events of two people over two days, and one
// confirmed door command that belongs to no person.
class AccessLogHttp : public ::testing::Test {
 protected:
  // Person 1 has one event on 8 November; person 2 has one on the 8th and a refused one on the
  // 9th. The door command falls at 12:00 on the 8th, between person 2's two events, so its place
  // in a listing shows whether both sources are merged by time.
  void SetUp() override {
    ASSERT_TRUE(db_.exec(
        "INSERT INTO users(user_no,name) VALUES(1,'王小明'),(2,'林美麗');"
        "INSERT INTO hr_departments(id,name) VALUES(10,'人事部');"
        "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,person_no_snapshot,card_tag,"
        "card_display,name_snapshot,device_name_snapshot,created_at,source_device) VALUES"
        "(1,'2025-11-08 08:00:00',11,'允許｜刷卡',1,1,65537,'1:00001','王小明','大門','2025-11-08 08:00:01','a:1@1'),"
        "(1,'2025-11-08 08:10:00',11,'允許｜刷卡',2,2,65538,'1:00002','林美麗','大門','2025-11-08 08:10:01','a:1@1'),"
        "(1,'2025-11-09 08:00:00',5,'拒絕｜時段不符',2,2,65538,'1:00002','林美麗','大門','2025-11-09 08:00:01','a:1@1');"
        "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,state,created_at) "
        "VALUES('a:1@1',1,'1',1,'admin','大門','confirmed','2025-11-08 12:00:00')"));
  }
  // An account linked to a person.
  Caller linked(const std::string& name, const std::string& words, int user_no) {
    // The row in auth_account_people is what makes an account an employee with rows of its own.
    // The words passed here still decide the account's other rights.
    Caller c = make_caller(db_, name, words);
    EXPECT_TRUE(db_.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", c.id, user_no));
    return c;
  }

  // The server must be declared before the database handle: members are initialised in this order
  // and db_ is obtained from server_. They are destroyed in reverse, so the handle goes first.
  AuthServer server_;
  core::Db db_ = server_.db();
};

// Five accounts cover the cases: with no denial and no linked person the whole log is open, even
// to the viewer who holds no words; a linked account without words gets its own rows; a denied
// account gets its own rows if it is linked and a 403 if it is not.
TEST_F(AccessLogHttp, EachAccountSeesTheRowsItMay) {
  Caller admin = make_caller(db_, "admin", "system,access");
  Caller viewer = make_caller(db_, "viewer", "");
  Caller employee = linked("emp", "", 2);
  Caller narrowed = make_caller(db_, "narrowed", "attendance");
  // The denial is stored per group, not per account, so the subselect turns the account into its
  // groups and adds one row for each. An account without a group would get no denial at all.
  ASSERT_TRUE(db_.exec("INSERT INTO auth_group_denied(group_id,item) SELECT group_id,'log.all' FROM auth_account_groups "
                       "WHERE account_id=" + std::to_string(narrowed.id)));
  // The same denial as above, but with person 1 linked: the account falls back to that person's
  // rows instead of being refused.
  Caller narrowed_linked = linked("narrowed2", "attendance", 1);
  ASSERT_TRUE(db_.exec("INSERT INTO auth_group_denied(group_id,item) SELECT group_id,'log.all' FROM auth_account_groups "
                       "WHERE account_id=" + std::to_string(narrowed_linked.id)));

  // Both end dates are included: the range from the 8th to the 9th also returns the event at 08:00
  // on the 9th.
  auto all = server_.get("/api/access/log?from=2025-11-08&to=2025-11-09", admin.headers(false));
  ASSERT_EQ(all.status, "200 OK");
  EXPECT_EQ(all.header("Content-Type").value_or(""), "application/json");
  // Rows come oldest first: person 1 at 08:00, person 2 at 08:10, the door command at 12:00 as
  // user 0, then person 2 on the next day.
  EXPECT_EQ(users_of(body(all)), (std::vector<int>{1, 2, 0, 2}));
  // A page that is no number does not refuse the request; the filter on person 1 still answers
  // with that person's one row.
  EXPECT_EQ(users_of(body(server_.get("/api/access/log?user_no=1&page=x", viewer.headers(false)))), (std::vector<int>{1}));
  // An employee asking for someone else still gets only their own rows.
  EXPECT_EQ(users_of(body(server_.get("/api/access/log?user_no=1", employee.headers(false)))), (std::vector<int>{2, 2}));
  // Without a user_no in the query the account still gets person 1's row alone, so the restriction
  // comes from the account and not from the request.
  EXPECT_EQ(users_of(body(server_.get("/api/access/log", narrowed_linked.headers(false)))), (std::vector<int>{1}));
  // The list, its filter options and the export must refuse alike; if one of them skipped the
  // check, it would give out names or rows that the other two withhold.
  for (const char* path : {"/api/access/log", "/api/access/log/options", "/api/access/log/xlsx"}) {
    auto refused = server_.get(path, narrowed.headers(false));
    EXPECT_EQ(refused.status, "403 Forbidden") << path;
    EXPECT_EQ(refused.body, R"({"ok":false,"msg":"這個帳號沒有可查看的進出紀錄"})") << path;
  }

  // The options are narrowed the same way as the rows: the administrator gets the one department
  // and both people, the employee no departments and only person 2.
  json options = body(server_.get("/api/access/log/options", admin.headers(false)));
  EXPECT_EQ(options["departments"].size(), 1u);
  EXPECT_EQ(options["people"].size(), 2u);
  json own = body(server_.get("/api/access/log/options", employee.headers(false)));
  EXPECT_TRUE(own["departments"].empty());
  ASSERT_EQ(own["people"].size(), 1u);
  EXPECT_EQ(own["people"][0]["user_no"], 2);

  // The self-service switch closes the log to employees.
  ASSERT_TRUE(core::set_setting(db_, "self_service_log", "0"));
  // This is the same employee who read two rows above, so the setting takes effect on the next
  // request without a new login.
  EXPECT_EQ(server_.get("/api/access/log", employee.headers(false)).body,
            R"({"ok":false,"msg":"員工的「我的進出紀錄」目前未開放，請洽管理者"})");
}

// The export is checked from three sides: the JSON envelope with the file name and row count, the
// decoded workbook, and the audit row that names the export.
TEST_F(AccessLogHttp, TheExportAnswersTheWorkbookAndIsAudited) {
  Caller admin = make_caller(db_, "admin", "system,access");
  auto r = server_.get("/api/access/log/xlsx?from=2025-11-08&to=2025-11-08&cols=name,seq&desc=%E4%BB%8A%E5%A4%A9",
                       admin.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  // A position of 0 means the body starts with this text, which also fixes the member order up to
  // the workbook data. The count of 3 is the two card events and the door command of 8 November.
  ASSERT_EQ(r.body.find(R"({"ok":true,"name":"進出紀錄_20251108.xlsx","count":3,)"
                        R"("mime":"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet","b64":")"),
            0u)
      << r.body.substr(0, 200);
  auto bytes = core::base64_decode(body(r)["b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 4u);
  // An xlsx workbook is a ZIP archive, and those begin with the letters PK. The size assertion
  // before this keeps the two-byte read inside the vector.
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 2), "PK");
  // The desc parameter, percent-encoded in the request, becomes the audit target, and the row
  // count becomes the outcome.
  auto audit = db_.query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='access_log_export'");
  // There are two levels to check: the query may fail, and it may find no row. Only after both may
  // the text be read with a double dereference.
  ASSERT_TRUE(audit && *audit);
  EXPECT_EQ(**audit, "今天|3 筆");

  // With different start and end dates the name carries both; in the one-day export above the date
  // appears once. The event of the 9th raises the count from 3 to 4.
  auto range = body(server_.get("/api/access/log/xlsx?from=2025-11-08&to=2025-11-09", admin.headers(false)));
  EXPECT_EQ(range["name"], "進出紀錄_20251108-20251109.xlsx");
  EXPECT_EQ(range["count"], 4);
}

TEST_F(AccessLogHttp, CollectionStatusAndSettings) {
  Caller admin = make_caller(db_, "admin", "system,access,devices");
  Caller access_only = make_caller(db_, "door", "access");
  auto status = server_.get("/api/ingestion", admin.headers(false));
  EXPECT_EQ(status.status, "200 OK");
  // The whole body is compared as text, so a changed member order fails as much as a changed
  // value.
  EXPECT_EQ(status.body,
            R"({"ok":true,"mode":"continuous","pending":0,"blocked":0,"discarded_recent":0,"warnings":[],)"
            R"("receipts":[],"transport":[],"queue_model":{"enabled":true,"confirmed":0,"holds":[]}})");
  EXPECT_EQ(server_.get("/api/collection/settings", admin.headers(false)).body,
            R"({"ok":true,"idle_poll_ms":1500,"branch_idle_poll_ms":3000,"has_branches":false})");

  struct Save {
    const Caller* who;
    const char* form;
    const char* status;
    const char* body;
  };
  // The order of the cases matters, because they share one database: each successful save is the
  // starting point of the next. The first success moves the direct interval from 1500 to 2000, the
  // last one from 2000 to 1000.
  const Save saves[] = {
      // The route gate admits the save only through the word devices.
      {&access_only, "idle_poll_ms=2000", "403 Forbidden", R"({"ok":false,"msg":"需要管理者權限"})"},
      {&admin, "idle_poll_ms=400", "400 Bad Request", R"({"ok":false,"msg":"輪詢間隔須介於 500 至 30000 毫秒"})"},
      {&admin, "", "400 Bad Request", R"({"ok":false,"msg":"請選擇有效的收取間隔"})"},
      {&admin, "idle_poll_ms=2000&branch_idle_poll_ms=abc", "400 Bad Request", R"({"ok":false,"msg":"請選擇有效的收取間隔"})"},
      {&admin, "idle_poll_ms=%202000", "400 Bad Request", R"({"ok":false,"msg":"請選擇有效的收取間隔"})"},
      {&admin, "idle_poll_ms=2000", "200 OK", R"({"ok":true,"msg":"事件收取間隔已儲存；有事件時仍會立即連續收取"})"},
      // The branch value out of range rolls the direct one back too.
      {&admin, "idle_poll_ms=2500&branch_idle_poll_ms=40000", "400 Bad Request",
       R"({"ok":false,"msg":"輪詢間隔須介於 500 至 30000 毫秒"})"},
      {&admin, "idle_poll_ms=1000&branch_idle_poll_ms=5000", "200 OK",
       R"({"ok":true,"msg":"事件收取間隔已儲存；有事件時仍會立即連續收取"})"},
  };
  for (const Save& s : saves) {
    auto r = server_.post("/api/collection/settings", s.form, s.who->headers(true));
    EXPECT_EQ(r.status, s.status) << s.form;
    EXPECT_EQ(r.body, s.body) << s.form;
  }
  // Only the last accepted save is visible, with both of its values.
  EXPECT_EQ(server_.get("/api/collection/settings", admin.headers(false)).body,
            R"({"ok":true,"idle_poll_ms":1000,"branch_idle_poll_ms":5000,"has_branches":false})");
  std::vector<std::string> details;
  // One audit row is expected for each accepted save, and none for the refusals.
  auto stmt = db_.prepare("SELECT target FROM auth_audit WHERE action='collection_poll_interval_save' ORDER BY id").value();
  while (stmt.step().value()) details.push_back(stmt.text(0));
  // The second row starts at 2000 and not at 2500, which shows that the half-valid save before it
  // left nothing behind. The branch part appears only when a branch value was sent.
  EXPECT_EQ(details, (std::vector<std::string>{"1500->2000", "2000->1000 branch 3000->5000"}));
}

TEST_F(AccessLogHttp, ResolveAndIsolateAnswerAndAudit) {
  Caller admin = make_caller(db_, "admin", "system,access");
  Caller people = make_caller(db_, "people", "people");
  // The device key is percent-encoded: a%3A1%401 is a:1@1. Resolving a device that is not held is
  // answered as a refusal.
  auto not_held = server_.post("/api/queue/resolve", "device=a%3A1%401", admin.headers(true));
  EXPECT_EQ(not_held.body, R"({"ok":false,"msg":"此設備目前沒有暫停"})");
  // The hold is written straight into the table, so the same request that was just refused now has
  // something to clear.
  ASSERT_TRUE(db_.exec("INSERT INTO queue_holds(device,reason) VALUES('a:1@1','send_result_unknown')"));
  auto resolved = server_.post("/api/queue/resolve", "device=a%3A1%401", admin.headers(true));
  EXPECT_EQ(resolved.status, "200 OK");
  EXPECT_EQ(resolved.body, R"({"ok":true,"msg":"已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫"})");
  // The route writes no audit row of its own: only the request and result rows of each POST.
  EXPECT_EQ(vorn::test::db_rows(db_, "SELECT action||'|'||target||'|'||outcome FROM auth_audit WHERE "
                                     "target LIKE '%queue/resolve%' OR target LIKE '%a:1@1%' ORDER BY id"),
            (std::vector<std::string>{"request|/api/queue/resolve|started", "result|/api/queue/resolve|not_completed",
                                      "request|/api/queue/resolve|started", "result|/api/queue/resolve|ok"}));
  // A missing device reads as an empty key, which nothing holds.
  EXPECT_EQ(server_.post("/api/queue/resolve", "", admin.headers(true)).body,
            R"({"ok":false,"msg":"此設備目前沒有暫停"})");

  // The account with only the word people is stopped here, while the administrator gets an empty
  // list and not an error when there is nothing to isolate.
  for (const char* path : {"/api/ingestion/isolation-candidates"}) {
    EXPECT_EQ(server_.get(path, people.headers(false)).status, "403 Forbidden");
    EXPECT_EQ(server_.get(path, admin.headers(false)).body, R"({"ok":true,"receipts":[]})");
  }
  auto refused = server_.post("/api/queue/isolate", "receipt_id=1", people.headers(true));
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"需要管理者權限"})");
  // Text that is no number and a missing field get the same answer. The number 99 further down
  // passes this check and is refused later, because there is no such receipt.
  EXPECT_EQ(server_.post("/api/queue/isolate", "receipt_id=x", admin.headers(true)).body,
            R"({"ok":false,"msg":"收據編號無效"})");
  EXPECT_EQ(server_.post("/api/queue/isolate", "", admin.headers(true)).body, R"({"ok":false,"msg":"收據編號無效"})");
  EXPECT_EQ(server_.post("/api/queue/isolate", "receipt_id=99", admin.headers(true)).body,
            R"({"ok":false,"msg":"這筆收據已變更或不是來源站號不符"})");
}

}  // namespace
}  // namespace vorn::app
