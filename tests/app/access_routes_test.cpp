// The time-zone and holiday routes over real HTTP with the program's route table: a slot and the holiday table
// written to an E-series and an H-series simulator, the national calendar when no source answers, a holiday save
// larger than the default body cap, and the result audit row after each POST.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "../auth/auth_server.h"
#include "access/holidays_national.h"
#include "support/http_client.h"
#include "support/sim_harness.h"
#include "support/stepped_clock.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

// Controller pauses (the H-series holiday frames go 50 ms apart) move a clock of the test's own.
class AccessRoutesOverHttp : public ::testing::Test {
 protected:
  // The clock is installed through a pointer to a member of this fixture, so TearDown must take it
  // out again before the fixture is destroyed.
  void SetUp() override { platform::set_clock(&clock_); }
  // Both overrides are global to the process. They are reset after each test, also where the test
  // never set the sources, so that nothing leaks into the next one.
  void TearDown() override {
    platform::set_clock(nullptr);
    access::testing::set_national_sources(std::nullopt);
  }
  vorn::test::SteppedClock clock_;
};

std::string audit_outcome(core::Db& db, const std::string& target) {
  auto outcome = db.query_text("SELECT outcome FROM auth_audit WHERE action='result' AND target=?1 ORDER BY id DESC",
                               target);
  return outcome && *outcome ? **outcome : "<none>";
}

// Both simulators answer as station 1 and differ only by address, so the device key of address and
// node keeps them apart. Data goes through the save routes first and reaches the controllers only
// through the apply routes.
TEST_F(AccessRoutesOverHttp, ASlotAndTheHolidayTableReachBothSeries) {
  vorn::test::SimHarness e({1}, sim::Series::E);
  vorn::test::SimHarness h({1}, sim::Series::H);
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'前門','E'),"
                     "(?3,?4,1,'後門','H')",
                     e.address() + "@1", e.address(), h.address() + "@1", h.address()));

  // The days are seven pairs of minutes starting with Sunday: 480,1020 is 08:00 to 17:00 on Monday
  // to Friday, and 0,0 stands on both weekend days.
  auto saved = server.post("/api/timezone/save", "idx=2&name=日班&days=0,0,480,1020,480,1020,480,1020,480,1020,"
                           "480,1020,0,0", admin.headers(true));
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"時段已儲存在電腦；須套用至卡機"})");
  EXPECT_EQ(json_of(server.get("/api/timezones", admin.headers(false))).at(0).at("name"), "日班");

  // Without a device field the slot goes to both configured controllers, hence two targets.
  auto slot = json_of(server.post("/api/timezone/apply", "idx=2", admin.headers(true)));
  EXPECT_EQ(slot.at("msg"), "時段已下載並讀回核對") << slot.dump();
  EXPECT_EQ(slot.at("targets").size(), 2u);
  EXPECT_EQ(audit_outcome(db, "/api/timezone/apply"), "ok");

  // %09 is the tab between a date and its name and %0A the line break between entries; the second
  // date has no name and is accepted.
  auto dates = server.post("/api/holiday/save", "items=2026-10-10%09國慶日%0A2026-12-25", admin.headers(true));
  EXPECT_EQ(dates.body, R"({"ok":true,"msg":"已儲存在電腦"})");
  EXPECT_EQ(json_of(server.get("/api/holidays", admin.headers(false))).at("window").at("count"), 2);
  auto table = json_of(server.post("/api/holiday/apply", "", admin.headers(true)));
  EXPECT_EQ(table.at("msg"), "假日表已下載並讀回核對") << table.dump();
  EXPECT_EQ(audit_outcome(db, "/api/holiday/apply"), "ok");
  // The expected bytes are month and day pairs: 10 October, then 25 December.
  const std::uint8_t want[] = {10, 10, 12, 25};
  // The same four bytes are looked up in two places: at the start of the E station's holiday table
  // and at offset 9216 of the H station's memory image.
  auto e_table = e.sim().with_station(1, [](sim::Station& s) { return s.holidays; });
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), e_table.begin()));
  auto h_image = h.sim().with_station(1, [](sim::Station& s) { return s.eeprom; });
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), h_image.begin() + 9216));

  // A refusal is never counted as done.
  EXPECT_EQ(server.post("/api/timezone/apply", "idx=2&device=" + e.address() + "@1", admin.headers(true)).body,
            R"({"ok":false,"msg":"指定卡機套用缺少預覽 token；請重新預覽，未連線設備"})");
  // The refusal above is newer than the successful apply to the same path, so the helper now
  // returns its outcome.
  EXPECT_EQ(audit_outcome(db, "/api/timezone/apply"), "not_completed");
  EXPECT_EQ(json_of(server.get("/api/timezones/pending", admin.headers(false))).dump(), R"({"ok":true,"people":[]})");
}

TEST_F(AccessRoutesOverHttp, TheNationalCalendarIsBuiltInWhenNoSourceAnswers) {
  // The port is free, so nothing listens there and a fetch from either base address fails on this
  // machine without touching the network.
  const std::string gone_base = "http://127.0.0.1:" + std::to_string(vorn::test::free_port());
  // Only the addresses are replaced; the real fetch function stays, so the fallback is reached
  // through a genuine connection failure.
  access::testing::set_national_sources(access::NationalSources{gone_base, gone_base, access::fetch_source_text});
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  auto r = json_of(server.get("/api/holiday/national?year=2026&online=1", admin.headers(false)));
  EXPECT_EQ(r.at("source"), "目前連不上線上來源，改用內建資料");
  EXPECT_EQ(r.at("items").size(), 22u);
  // The word attendance does not open this route, although it only reads.
  auto clerk = make_caller(db, "clerk", "attendance");
  EXPECT_EQ(server.get("/api/holiday/national?year=2026", clerk.headers(false)).status, "403 Forbidden");
}

TEST_F(AccessRoutesOverHttp, TheLargestHolidaySaveIsAdmitted) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  // 800 dates, each with a name of 40 Chinese characters: far beyond the default 64 KiB once encoded.
  std::string name;
  // One character is three UTF-8 bytes and nine characters once encoded, so a name takes 360. With
  // the date, tab and line end a line has 10 + 3 + 360 + 6 = 379 characters, and 800 lines make
  // 303,200.
  for (int i = 0; i < 40; ++i) name += "%E5%81%87";
  std::string items;
  // Stepping through sys_days keeps every date real across month ends and the leap day of 2032;
  // the last of the 800 is 2032-03-10.
  std::chrono::sys_days day{std::chrono::year(2030) / 1 / 1};
  for (int i = 0; i < 800; ++i, day += std::chrono::days(1)) {
    const std::chrono::year_month_day d{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    items += std::string(text) + "%09" + name + "%0D%0A";
  }
  // This guards the test itself: if the items shrank below four times the default cap, the save
  // would no longer prove that this route has a larger one.
  ASSERT_GT(items.size(), 65536u * 4);
  auto r = server.post("/api/holiday/save", "items=" + items, admin.headers(true));
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"已儲存在電腦"})");
  // SQLite's length counts characters of a text and not bytes, so 40 means that the name arrived
  // whole. The count of 800 shows that no line was lost.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM holiday_dates WHERE length(name)=40").value().value_or(0), 800);
}

}  // namespace
}  // namespace vorn::app
