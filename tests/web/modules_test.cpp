// Feature modules, the self-service switches and the employee route gate.
#include <gtest/gtest.h>

#include "core/database.h"
#include "core/settings.h"
#include "support/temp_dir.h"
#include "web/modules.h"

namespace vorn::web {
namespace {

// Each test gets a fresh database file and an audit hook that writes to auth_audit. The hooks are
// set through a free function, not on the database, so TearDown clears them before another fixture
// runs. `db` is declared after `dir` and so is destroyed first, while the directory object still
// exists.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test dereferences an empty `db`.
    auto opened = core::open_database(dir.file("t.db"));
    ASSERT_TRUE(opened.has_value());
    db.emplace(std::move(*opened));
    AuthHooks hooks;
    // The hook inserts through the Db it is handed and passes a failed insert on through TRY. The
    // rollback check in the last test depends on that error reaching save_self_service.
    hooks.write_audit = [](core::Db& d, std::optional<std::int64_t> actor, std::string_view action,
                           std::string_view target, std::string_view outcome) -> Result<void> {
      TRY(d.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?1,?2,?3,?4)", actor, action, target,
                outcome));
      return {};
    };
    set_auth_hooks(hooks);
  }
  void TearDown() override { set_auth_hooks({}); }
  void set(const char* k, const char* v) { ASSERT_TRUE(core::set_setting(*db, k, v)); }

  test::TempDir dir;
  std::optional<core::Db> db;
};

TEST_F(ModulesTest, OnlyTheExactWordOffSwitchesAFeatureOff) {
  // Nothing is stored yet, so this pins the defaults: both features on, scenario "company".
  EXPECT_EQ(modules_json(read_usage_scenario(*db)), "{\"attendance\":true,\"payroll\":true,\"scenario\":\"company\"}");
  set("module_attendance", "OFF");
  set("usage_scenario", "off");
  // The comparison is case-sensitive, so "OFF" leaves attendance on. "off" is no known scenario
  // and reads as "company".
  EXPECT_TRUE(read_usage_scenario(*db).attendance);
  EXPECT_EQ(read_usage_scenario(*db).scenario, "company");
  set("module_attendance", "off");
  set("usage_scenario", "lodging");
  ModuleState s = read_usage_scenario(*db);
  EXPECT_FALSE(s.attendance);
  EXPECT_FALSE(s.payroll);  // payroll needs attendance
  EXPECT_EQ(s.scenario, "lodging");
}

// The flags are attendance, then payroll. A path matches when it equals the prefix or continues
// with a slash, so "/api/attendance-foo" passes; nullopt means not refused.
TEST_F(ModulesTest, ModuleGateMatchesWholePathSegments) {
  const std::string attendance = "考勤功能未啟用；請到「設定 → 使用情境與功能」開啟";
  EXPECT_EQ(module_gate(false, false, "/api/attendance/day?d=1"), attendance);
  EXPECT_EQ(module_gate(false, false, "/api/attendance"), attendance);
  EXPECT_EQ(module_gate(false, false, "/api/attendance-foo"), std::nullopt);
  EXPECT_EQ(module_gate(true, false, "/api/payroll/runs"), "薪資功能未啟用；請到「設定 → 使用情境與功能」開啟");
  EXPECT_EQ(module_gate(true, true, "/api/payroll/runs"), std::nullopt);
}

TEST_F(ModulesTest, SaveModulesChecksItsRulesAndReportsTheChange) {
  EXPECT_EQ(save_modules(*db, "office", true, true).error().message, "使用情境只能是公司、社區大樓或旅宿");
  EXPECT_EQ(save_modules(*db, "company", false, true).error().message, "薪資需要考勤資料；請先開啟考勤，再開啟薪資");
  // The outer value() unwraps the read result, the inner nullopt means no such key: the refused
  // saves stored no payroll switch.
  EXPECT_EQ(core::get_setting(*db, "module_payroll").value(), std::nullopt);
  // The old side of the report comes from the effective state: payroll was never stored, yet it
  // reads "on->off".
  EXPECT_EQ(save_modules(*db, "community", true, false).value(),
            "scenario=company->community; attendance=on->on; payroll=on->off");
  EXPECT_EQ(core::get_setting(*db, "module_payroll").value(), "off");
}

TEST_F(ModulesTest, SessionsLoseTheWordsOfSwitchedOffFeatures) {
  WebSession s;
  s.role = "viewer";
  s.permissions = {"attendance"};
  s.is_manager = true;
  // Removing "attendance" leaves no permission, so the viewer becomes "restricted". In the second
  // call "people" survives and the role stays.
  WebSession off = apply_modules_to_session(s, false, false);
  EXPECT_TRUE(off.permissions.empty());
  EXPECT_FALSE(off.is_manager);
  EXPECT_EQ(off.role, "restricted");
  s.permissions = {"people", "payroll"};
  WebSession no_pay = apply_modules_to_session(s, true, false);
  EXPECT_EQ(no_pay.permissions, std::vector<std::string>{"people"});
  EXPECT_TRUE(no_pay.is_manager);
  EXPECT_EQ(no_pay.role, "viewer");

  EXPECT_TRUE(legacy_route_allowed(false, {"people"}, "POST", "/api/legacy/folder/apply?x=1"));
  EXPECT_FALSE(legacy_route_allowed(true, {"people"}, "POST", "/api/legacy/folder/apply"));
  EXPECT_FALSE(legacy_route_allowed(false, {"people"}, "GET", "/api/legacy/folder/apply"));
  EXPECT_FALSE(legacy_route_allowed(false, {"access"}, "POST", "/api/legacy/install/preview"));
  EXPECT_FALSE(legacy_route_allowed(false, {"people"}, "POST", "/api/legacy/backups/create"));
}

TEST_F(ModulesTest, SelfServiceSwitchesAndTheEmployeeGate) {
  // Without stored values leave is on and correction is off; an unknown name reads as off.
  EXPECT_TRUE(self_service_switches(*db, "leave"));
  EXPECT_FALSE(self_service_switches(*db, "correction"));
  EXPECT_FALSE(self_service_switches(*db, "nonsense"));
  set("self_service_leave", "true");
  EXPECT_FALSE(self_service_switches(*db, "leave"));  // only "1" is on

  WebSession emp;
  // This session is tied to a person and holds no permission words. Adding "attendance" further
  // down lifts both refusals, although the switches stay off.
  emp.person_user_no = 12;
  EXPECT_EQ(employee_route_gate(*db, emp, "POST", "/api/attendance/correction/create"),
            "員工自助的「補登」目前未開放，請洽管理者");
  EXPECT_EQ(employee_route_gate(*db, emp, "POST", "/api/attendance/leave/create"), "員工自助的「請假」目前未開放，請洽管理者");
  EXPECT_EQ(employee_route_gate(*db, emp, "GET", "/api/attendance/self?m=1"), std::nullopt);
  EXPECT_EQ(employee_route_gate(*db, emp, "GET", "/api/devices"), std::nullopt);
  set("self_service_log", "0");
  EXPECT_EQ(employee_route_gate(*db, emp, "GET", "/api/access/log"), "員工的「我的進出紀錄」目前未開放，請洽管理者");
  WebSession with_words = emp;
  with_words.permissions = {"attendance"};
  EXPECT_EQ(employee_route_gate(*db, with_words, "GET", "/api/access/log"), std::nullopt);
  EXPECT_EQ(employee_route_gate(*db, with_words, "POST", "/api/attendance/correction/create"), std::nullopt);
}

TEST_F(ModulesTest, SaveSelfServiceWritesSwitchesAndOneAuditRow) {
  // The unknown "nope" is skipped without failing the save and is missing from the audit target.
  // "photos" is stored under photos_enabled, without the self_service_ prefix.
  ASSERT_TRUE(save_self_service(*db, 3, {{"leave", false}, {"nope", true}, {"photos", true}}));
  EXPECT_EQ(core::get_setting(*db, "self_service_leave").value(), "0");
  EXPECT_EQ(core::get_setting(*db, "photos_enabled").value(), "1");
  EXPECT_EQ(db->query_text("SELECT target FROM auth_audit WHERE action='self_service_save'").value(), "leave=0,photos=1");

  // A failed audit row rolls the switches back.
  ASSERT_TRUE(db->exec("DROP TABLE auth_audit"));
  EXPECT_FALSE(save_self_service(*db, 3, {{"leave", true}}));
  EXPECT_EQ(core::get_setting(*db, "self_service_leave").value(), "0");
  EXPECT_EQ(settings_domain("photo_upload"), "people");
  EXPECT_EQ(settings_domain("approval_levels"), "attendance");
  EXPECT_EQ(settings_domain("company_name"), std::nullopt);
}

}  // namespace
}  // namespace vorn::web
