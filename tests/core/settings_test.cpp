// The settings store: one row per key, none for a missing key, an upsert that never fails on an existing key,
// and seeds that never reset a stored value.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "db_fixture.h"

namespace vorn::core {
namespace {

using namespace test_util;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("settings.db");
    auto db = open_database(path_);
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
  }
  Db& db() { return *db_; }

  test::TempDir dir_;
  std::string path_;
  std::optional<Db> db_;
};

TEST_F(Settings, ReadWriteAndReplace) {
  EXPECT_EQ(get_setting(db(), "company_name").value(), std::nullopt);
  EXPECT_EQ(set_setting(db(), "company_name", "甲公司").value(), 1);
  EXPECT_EQ(get_setting(db(), "company_name").value(), "甲公司");
  EXPECT_EQ(set_setting(db(), "company_name", "乙公司").value(), 1);
  EXPECT_EQ(get_setting(db(), "company_name").value(), "乙公司");
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM app_settings WHERE key='company_name'"), std::vector<std::string>{"1"});

  // The empty text is a value, and keys compare byte for byte.
  ASSERT_TRUE(set_setting(db(), "update_mode", ""));
  EXPECT_EQ(get_setting(db(), "update_mode").value(), "");
  EXPECT_EQ(get_setting(db(), "UPDATE_MODE").value(), std::nullopt);
  ASSERT_TRUE(set_setting(db(), "UPDATE_MODE", "x"));
  EXPECT_EQ(get_setting(db(), "update_mode").value(), "");

  // A default-constructed view has no data pointer; it is still the empty text, not NULL (value is NOT NULL).
  ASSERT_TRUE(set_setting(db(), "update_window", std::string_view{}));
  EXPECT_EQ(get_setting(db(), "update_window").value(), "");
}

TEST_F(Settings, WriteInsideARolledBackTransactionIsGone) {
  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(set_setting(db(), "update_probation_until", "123"));
    EXPECT_EQ(get_setting(db(), "update_probation_until").value(), "123");
  }
  EXPECT_EQ(get_setting(db(), "update_probation_until").value(), std::nullopt);
}

TEST_F(Settings, DatabaseFailuresAreErrorsNotMissingKeys) {
  ASSERT_TRUE(db().exec("DROP TABLE app_settings"));
  auto value = get_setting(db(), "company_name");
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().message.find("no such table"), std::string::npos) << value.error().message;
  EXPECT_FALSE(set_setting(db(), "company_name", "x"));
}

TEST_F(Settings, SeedsNeverResetAStoredValue) {
  ASSERT_TRUE(set_setting(db(), "attendance_day_cutoff", "05:00"));
  ASSERT_TRUE(set_setting(db(), "attendance_workbench_revision", "12"));
  ASSERT_TRUE(db().exec("DELETE FROM app_settings WHERE key='attendance_leave_day_minutes'"));
  db_.reset();
  open_ok(path_);
  EXPECT_EQ(rows(path_, "SELECT key,value FROM app_settings WHERE key IN ('attendance_day_cutoff',"
                        "'attendance_leave_day_minutes','attendance_workbench_revision') ORDER BY key"),
            (std::vector<std::string>{"attendance_day_cutoff|05:00", "attendance_leave_day_minutes|480",
                                      "attendance_workbench_revision|12"}));
}

TEST_F(Settings, AnExistingKeySkipsItsOneShotMigration) {
  // Whatever the stored value, a present key means the conversion has run.
  ASSERT_TRUE(db().exec("UPDATE app_settings SET value='pending' WHERE key='access_log_seq_v1';"
                        "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','h','admin');"
                        "INSERT INTO auth_account_prefs(account_id,key,value) VALUES(1,'access_log_columns','date')"));
  db_.reset();
  open_ok(path_);
  EXPECT_EQ(one(path_, "SELECT value FROM auth_account_prefs"), "date");
  EXPECT_EQ(one(path_, "SELECT value FROM app_settings WHERE key='access_log_seq_v1'"), "pending");
}

}  // namespace
}  // namespace vorn::core
