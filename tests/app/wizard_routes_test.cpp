// The set-up wizard's routes and the usage scenario save over real HTTP: what a save stores, what it refuses
// without storing anything, and the audit rows that go with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../auth/auth_server.h"
#include "core/settings.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::make_caller;

// Adds the server's own origin and a JSON content type to the headers of a write, then sends the
// request raw, so the body reaches the route byte for byte. The malformed bodies below, such as
// one with a repeated member, depend on that.
vorn::test::HttpResponse post_json(AuthServer& server, const Caller& c, const std::string& target, const std::string& body) {
  auto h = c.headers(true);
  h.emplace_back("Origin", server.origin());
  h.emplace_back("Content-Type", "application/json");
  return vorn::test::send_raw(server.port(), vorn::test::build_request(server.port(), "POST", target, h, body));
}

// The lookup has two layers: the outer one is empty when the read fails, the inner one when the
// key has no value. Both come out as <absent>, while a stored empty text stays an empty string.
std::string setting(core::Db& db, const char* key) {
  auto v = core::get_setting(db, key);
  return v && *v ? **v : "<absent>";
}

// The order matters: the refusals are compared with what the first save stored, and the size limit
// comes last because its accepted save replaces that state.
TEST(WizardOverHttp, StateIsReadStrictlySavedByItsRulesAndAudited) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  auto fresh = server.get("/api/setup-wizard/state", admin.headers(false));
  ASSERT_EQ(fresh.status, "200 OK");
  EXPECT_EQ(fresh.body, R"({"completed":false,"step":1,"data":{}})");

  auto saved = post_json(server, admin, "/api/setup-wizard/state",
                         R"({"completed":false,"step":3,"data":{"company_name":"甲公司","host_role":"standalone"}})");
  EXPECT_EQ(saved.status, "200 OK");
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"設定進度已儲存"})");
  const std::string stored = R"({"completed":false,"step":3,"data":{"company_name":"甲公司","host_role":"standalone"}})";
  EXPECT_EQ(server.get("/api/setup-wizard/state", admin.headers(false)).body, stored);
  auto audit = db.query_text("SELECT target FROM auth_audit WHERE action='setup_wizard_save'");
  ASSERT_TRUE(audit && *audit);
  // The audit row records the step and the completed flag but leaves out the data, so the company
  // name does not end up in it.
  EXPECT_EQ(**audit, "step=3; completed=false");

  struct Refusal {
    const char* body;
    const char* status;
    const char* msg;
  };
  // Two neighbouring cases show where parsing ends and the range rule begins: step 256 is refused
  // as malformed, while step 9 is read as a number and then misses 1 to 8. A repeated member is
  // refused too, instead of the last one winning.
  const Refusal refusals[] = {
      {"not json", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":2,"data":{},"extra":1})", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":2,"step":3,"data":{}})", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":2})", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":256,"data":{}})", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":"3","data":{}})", "400 Bad Request", "設定資料格式無效"},
      {R"({"completed":false,"step":9,"data":{}})", "400 Bad Request", "設定步驟必須介於 1 到 8"},
      {R"({"completed":false,"step":2,"data":null})", "400 Bad Request", "設定內容格式無效"},
      {R"({"completed":false,"step":2,"data":{"password":"x"}})", "400 Bad Request",
       "設定進度含有不支援或敏感欄位；只接受精靈設定項目"},
      {R"({"completed":true,"step":7,"data":{}})", "400 Bad Request", "完成設定前請先到最後一步"},
  };
  for (const auto& r : refusals) {
    auto reply = post_json(server, admin, "/api/setup-wizard/state", r.body);
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_EQ(reply.body, std::string(R"({"ok":false,"msg":")") + r.msg + "\"}") << r.body;
  }
  EXPECT_EQ(server.get("/api/setup-wizard/state", admin.headers(false)).body, stored);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM auth_audit WHERE action='setup_wizard_save'").value().value(), 1);

  // Exactly 16384 bytes of data pass; one more does not.
  std::string filler(16384 - std::string(R"({"csv_filename":""})").size(), 'a');
  // The empty wrapper {"csv_filename":""} takes 19 bytes, so the filler is 16365 letters and the
  // object comes to 16384.
  std::string at_limit = R"({"csv_filename":")" + filler + "\"}";
  ASSERT_EQ(at_limit.size(), 16384u);
  EXPECT_EQ(post_json(server, admin, "/api/setup-wizard/state", R"({"completed":true,"step":8,"data":)" + at_limit + "}").status,
            "200 OK");
  // One more letter makes the data 16385 bytes. The limit counts the data member alone, as both
  // request bodies are longer than 16384.
  auto over = post_json(server, admin, "/api/setup-wizard/state",
                        R"({"completed":true,"step":8,"data":{"csv_filename":")" + filler + "a\"}}");
  EXPECT_EQ(over.body, R"({"ok":false,"msg":"設定內容超過 16 KB"})");
}

// The form carries two settings that must be stored as a pair. The cases with a bad cut-off send a
// new name, so a half-finished save would show in the checks that follow.
TEST(WizardOverHttp, CompanyStepStoresTheTrimmedNameAndTheCutoffTogether) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  EXPECT_EQ(server.get("/api/setup-wizard/company", admin.headers(false)).body,
            R"({"attendance_day_cutoff":"03:59","company_name":"","ok":true})");
  // In a form body + stands for a space, so the name arrives as 甲公司 with a blank on either side
  // and is stored without them.
  auto ok = server.post("/api/setup-wizard/company", "company_name=+%E7%94%B2%E5%85%AC%E5%8F%B8+&attendance_day_cutoff=05:00",
                        admin.headers(true));
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"公司資料與換日時間已保存"})");
  EXPECT_EQ(setting(db, "company_name"), "甲公司");
  EXPECT_EQ(setting(db, "attendance_day_cutoff"), "05:00");
  auto audit = db.query_text("SELECT target FROM auth_audit WHERE action='setup_wizard_company_save'");
  ASSERT_TRUE(audit && *audit);
  EXPECT_EQ(**audit, "company_name=甲公司; cutoff=05:00");

  struct Refusal {
    const char* form;
    const char* msg;
  };
  // Three plus signs decode to blanks, which trim to an empty name, and %09 is a tab, a control
  // character. The cut-off cases send the valid name 乙, which must not be stored when its partner
  // is refused.
  for (auto [form, msg] : {Refusal{"company_name=+++&attendance_day_cutoff=04:00", "公司名稱需為 1 至 100 個字元，且不可含控制字元"},
                           Refusal{"company_name=a%09b&attendance_day_cutoff=04:00", "公司名稱需為 1 至 100 個字元，且不可含控制字元"},
                           Refusal{"company_name=%E4%B9%99&attendance_day_cutoff=24:00", "換日時間請使用 00:00 至 23:59"},
                           // A field left out reads as empty.
                           Refusal{"company_name=%E4%B9%99", "換日時間請使用 00:00 至 23:59"},
                           Refusal{"company_name=%E4%B9%99&attendance_day_cutoff=", "換日時間請使用 00:00 至 23:59"},
                           Refusal{"attendance_day_cutoff=04:00", "公司名稱需為 1 至 100 個字元，且不可含控制字元"}}) {
    auto r = server.post("/api/setup-wizard/company", form, admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << form;
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"msg":")") + msg + "\"}") << form;
  }
  // The loop appends 101 characters, one over the 100 that the message allows.
  std::string hundred;
  for (int i = 0; i < 101; ++i) hundred += "%E7%94%B2";
  EXPECT_EQ(server.post("/api/setup-wizard/company", "company_name=" + hundred + "&attendance_day_cutoff=04:00",
                        admin.headers(true)).status,
            "400 Bad Request");
  EXPECT_EQ(setting(db, "company_name"), "甲公司");
  EXPECT_EQ(setting(db, "attendance_day_cutoff"), "05:00");

  // A cut-off typed loosely is stored in the one zero-padded form; one that does not read changes nothing.
  for (auto [form, stored] : {std::pair{"company_name=%E4%B9%99&attendance_day_cutoff=7:5", "07:05"},
                              std::pair{"company_name=%E4%B8%99&attendance_day_cutoff=+7:5+", "07:05"}}) {
    auto r = server.post("/api/setup-wizard/company", form, admin.headers(true));
    EXPECT_EQ(r.status, "200 OK") << form << r.body;
    EXPECT_EQ(setting(db, "attendance_day_cutoff"), stored) << form;
  }
  EXPECT_EQ(setting(db, "company_name"), "丙");
  // The three fail for different reasons: an hour past 23, a third part, and no minutes. They send
  // the name 丁, so reading 丙 afterwards shows that nothing was saved.
  for (const char* cutoff : {"24:00", "12:30:00", "12"}) {
    auto r = server.post("/api/setup-wizard/company", std::string("company_name=%E4%B8%81&attendance_day_cutoff=") + cutoff,
                         admin.headers(true));
    EXPECT_EQ(r.status, "400 Bad Request") << cutoff;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"換日時間請使用 00:00 至 23:59"})") << cutoff;
  }
  EXPECT_EQ(setting(db, "company_name"), "丙");
  EXPECT_EQ(setting(db, "attendance_day_cutoff"), "07:05");
  // The audit keeps the cut-off as it was sent.
  auto last = db.query_text("SELECT target FROM auth_audit WHERE action='setup_wizard_company_save' ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(last && *last);
  // The newest row belongs to 丙, so the refusals after that save left no row of this action.
  EXPECT_EQ(**last, "company_name=丙; cutoff= 7:5 ");
}

TEST(WizardOverHttp, DetectionAndBackupFolderTest) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // A folder tree beside the test database plays the Windows drives: C is the drive, and the one
  // directory below it makes the server half of the answer true. Nothing is made for the client,
  // which stays false.
  auto root = std::filesystem::path(server.db_path()).parent_path() / "windows";
  std::filesystem::create_directories(root / "C" / "Program Files (x86)" / "701Voveda");
  platform::set_environment_variable("VORN_WINDOWS_ROOT", platform::path_utf8(root));
  EXPECT_EQ(server.get("/api/setup-wizard/detect-701", admin.headers(false)).body,
            R"({"client_detected":false,"server_detected":true})");
  // The variable belongs to the process, so it is removed before other tests run. The same running
  // server then finds nothing, which shows that it reads the variable when asked and not at its
  // start.
  platform::unset_environment_variable("VORN_WINDOWS_ROOT");
  EXPECT_EQ(server.get("/api/setup-wizard/detect-701", admin.headers(false)).body,
            R"({"client_detected":false,"server_detected":false})");

  // The test does not create this folder, two levels down. The route is expected to make it, write
  // a trial file and remove that file again, hence the empty directory afterwards.
  auto folder = std::filesystem::path(server.db_path()).parent_path() / "backups" / "second";
  auto ok = server.post("/api/setup-wizard/backup-test", "path=" + folder.string(), admin.headers(true));
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"備份資料夾可寫入；測試暫存檔已移除"})");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  auto relative = server.post("/api/setup-wizard/backup-test", "path=backups", admin.headers(true));
  EXPECT_EQ(relative.status, "400 Bad Request");
  EXPECT_EQ(relative.body, R"({"ok":false,"msg":"備份位置必須是絕對路徑"})");
}

// The values 1 and true do not count as on, so the accepted save turns both modules off. The
// refused save then has to leave the scenario and the audit count as they were.
TEST(ModulesOverHttp, OnlyOnTurnsAModuleOnAndTheAuditRowCommitsWithTheSettings) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  auto r = server.post("/api/modules/save", "scenario=community&attendance=1&payroll=true", admin.headers(true));
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"使用情境與功能已儲存"})");
  EXPECT_EQ(setting(db, "usage_scenario"), "community");
  EXPECT_EQ(setting(db, "module_attendance"), "off");
  EXPECT_EQ(setting(db, "module_payroll"), "off");
  auto audit = db.query_text("SELECT target FROM auth_audit WHERE action='modules_save'");
  ASSERT_TRUE(audit && *audit);
  // The test set no scenario or module before this save, so the left sides are the starting
  // values: company, with both modules on.
  EXPECT_EQ(**audit, "scenario=company->community; attendance=on->off; payroll=on->off");

  auto bad = server.post("/api/modules/save", "scenario=office&attendance=on&payroll=on", admin.headers(true));
  EXPECT_EQ(bad.status, "400 Bad Request");
  EXPECT_EQ(setting(db, "usage_scenario"), "community");
  EXPECT_EQ(db.query_int("SELECT count(*) FROM auth_audit WHERE action='modules_save'").value().value(), 1);
  // A query string makes it another route.
  EXPECT_EQ(server.post("/api/modules/save?x=1", "scenario=company&attendance=on&payroll=on", admin.headers(true)).status,
            "404 Not Found");
}

}  // namespace
}  // namespace vorn::app
