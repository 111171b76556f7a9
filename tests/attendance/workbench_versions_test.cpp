// Shift and plan versions in families and the revision counter that guards every workbench write, with the
// audit row it writes, on a real database file.
#include <gtest/gtest.h>

#include "attendance/workbench_versions.h"
#include "workbench_fixture.h"

namespace vorn::attendance {
namespace {

class WorkbenchVersionsTest : public test::WorkbenchTest {
 protected:
  Result<SavedWbVersion> save(std::string_view kind, std::string_view name, std::optional<std::int64_t> family,
                              std::optional<std::int64_t> revision) {
    return in_workbench_write(db(), [&] {
      return save_wb_version_row(db(), kind, name, "{\"name\":\"" + std::string(name) + "\"}", family, revision, 7);
    });
  }
};

TEST_F(WorkbenchVersionsTest, AFreshSaveStartsAFamilyAndRaisesTheRevisionWithItsAuditRow) {
  EXPECT_EQ(read_wb_revision(db()).value(), 0);
  const SavedWbVersion first = save("plan", "標準", std::nullopt, 0).value();
  EXPECT_EQ(first.revision, 1);
  EXPECT_EQ(one("SELECT family=id,kind,name,created_by FROM attendance_wb_versions WHERE id=" +
                std::to_string(first.id)),
            "1|plan|標準|7");
  EXPECT_EQ(rows("SELECT actor_id,action,target,outcome FROM auth_audit"),
            std::vector<std::string>{"7|attendance_workbench_version|kind=plan;version=" + std::to_string(first.id) +
                                     "|saved"});

  // A save against the old revision, or without one, leaves no version and no audit row.
  for (std::optional<std::int64_t> stale : {std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
    auto refused = save("plan", "標準", first.id, stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。");
  }
  EXPECT_EQ(count("attendance_wb_versions"), 1);
  EXPECT_EQ(count("auth_audit"), 1);
  EXPECT_EQ(read_wb_revision(db()).value(), 1);

  // A new version of the family keeps the family; only the latest is listed; a shift cannot continue it.
  const SavedWbVersion second = save("plan", "標準二", first.id, 1).value();
  EXPECT_GT(second.id, first.id);
  EXPECT_EQ(one("SELECT family FROM attendance_wb_versions WHERE id=" + std::to_string(second.id)),
            std::to_string(first.id));
  const SavedWbVersion shift = save("shift", "早班", std::nullopt, 2).value();
  const auto latest = latest_wb_versions(db()).value();
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].id, second.id);  // "plan" before "shift"
  EXPECT_EQ(latest[0].name, "標準二");
  EXPECT_EQ(latest[1].id, shift.id);
  auto wrong_kind = save("shift", "早班", first.id, 3);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().message, "找不到原設定版本");
  EXPECT_EQ(count("attendance_wb_versions"), 3);
}

TEST_F(WorkbenchVersionsTest, ARevisionThatIsNoNumberReadsAsZeroAndAMissingOneIsTheNoRowText) {
  exec("UPDATE app_settings SET value='abc' WHERE key='attendance_workbench_revision'");
  EXPECT_EQ(read_wb_revision(db()).value(), 0);
  EXPECT_TRUE(check_wb_revision(db(), 0));
  EXPECT_EQ(bump_wb_revision(db(), 1, kAuditWbDraft, "dates=1;reason=").value(), 1);
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='attendance_workbench_revision'"), "1");

  exec("DELETE FROM app_settings WHERE key='attendance_workbench_revision'");
  for (auto message : {read_wb_revision(db()).error().message, check_wb_revision(db(), 1).error().message,
                       bump_wb_revision(db(), 1, kAuditWbDraft, "").error().message})
    EXPECT_EQ(message, core::kNoRowsText);
}

}  // namespace
}  // namespace vorn::attendance
