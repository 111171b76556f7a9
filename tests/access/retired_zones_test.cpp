// The life of a retired time-zone number on seeded rows: its references per person and controller, the pending
// list, the releases by verified writes, the two conditions of reuse (every controller in use holds the current
// zone table, no reference left on one), and the slot save that refuses a blocked number and revives a free one.
#include "access/retired_zones.h"

#include "access/access_store.h"
#include "access/time_zone_routes.h"
#include "access/time_zone_slots.h"
#include "access_fixture.h"
#include "controller/config_fingerprints.h"

namespace vorn::access {
namespace {

class RetiredZones : public test::AccessRoutes {
 protected:
  void SetUp() override {
    AccessRoutes::SetUp();
    for (const char* a : {"10.0.0.1:1621", "10.0.0.2:1621", "10.0.0.3:1621", "10.0.0.4:1621"}) controller(a, 1);
    exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE address='10.0.0.4:1621'");
    exec("INSERT INTO users(user_no,card_tag,name) VALUES(1,11,'甲'),(2,12,'乙');"
         "INSERT INTO time_zones(idx,name,link,days) VALUES(1,'日班',127,'0,0,480,1020,480,1020,480,1020,480,1020,"
         "480,1020,0,0'),(5,'已移除・待停用核對',127,'0,0,0,0,0,0,0,0,0,0,0,0,0,0'),"
         "(6,'已移除・待停用核對',127,'0,0,0,0,0,0,0,0,0,0,0,0,0,0'),(8,'已移除・待停用核對',127,'0,0,0,0,0,0,0,0,0,0,0,0,0,0');"
         "INSERT INTO timezone_retired(idx,reusable) VALUES(5,0),(6,0),(8,0)");
    // Number 5 was held by people 1 and 2 on the three controllers in use (and by person 1 on the retired
    // one); number 6 by person 3, deleted since, on the first; number 8 by nobody.
    for (const char* a : {kA, kB, kC})
      for (int p : {1, 2}) ref(5, p, a);
    ref(5, 1, kD);
    ref(6, 3, kA);
  }
  void ref(int idx, int user_no, const std::string& key) {
    exec("INSERT INTO timezone_retired_refs(idx,user_no,device_key) VALUES(" + std::to_string(idx) + "," +
         std::to_string(user_no) + ",'" + key + "')");
  }
  // What the apply worker records after it has proven a controller's zone table.
  void holds_table(const std::string& key, bool current = true) {
    const std::string fp = current ? controller::time_zone_fingerprint(load_time_zone_slots(db()).value()) : "stale";
    exec("INSERT INTO device_config_applied(device_key,kind,fingerprint) VALUES('" + key + "','timezones','" + fp +
         "') ON CONFLICT(device_key,kind) DO UPDATE SET fingerprint=excluded.fingerprint");
  }
  void release(int user_no, const std::string& key, int zone = 0, int zone2 = 0) {
    auto r = release_retired_zone_refs(db(), static_cast<std::uint32_t>(user_no), key, static_cast<std::uint8_t>(zone),
                                       static_cast<std::uint8_t>(zone2));
    ASSERT_TRUE(r) << r.error().message;
  }
  std::vector<std::string> retired() { return rows("SELECT idx,reusable FROM timezone_retired ORDER BY idx"); }
  std::string pending() { return call(handle_timezones_pending, "GET", "/api/timezones/pending").body; }
  std::string save(int idx) {
    return post(handle_timezone_save, "/api/timezone/save",
                "idx=" + std::to_string(idx) + "&name=新時段&days=0,0,480,720,480,720,480,720,480,720,480,720,0,0")
        .value("msg", "");
  }

  static constexpr const char* kA = "10.0.0.1:1621@1";
  static constexpr const char* kB = "10.0.0.2:1621@1";
  static constexpr const char* kC = "10.0.0.3:1621@1";
  static constexpr const char* kD = "10.0.0.4:1621@1";
};

TEST_F(RetiredZones, ANumberIsReusedOnlyAfterEveryControllerInUseHasBeenCleaned) {
  EXPECT_EQ(count("timezone_retired_refs WHERE idx=5"), 7);
  // The deleted person and the retired controller are left out.
  EXPECT_EQ(pending(), R"({"ok":true,"people":[1,2]})");
  PersonAccess access;
  access.group_id = 1;
  access.zone = 5;
  EXPECT_EQ(save_person_access(db(), 1, access).error().message, std::string(kRetiredZoneText));
  EXPECT_EQ(save(5), "此編號尚待卡機清理，暫不能重用");
  EXPECT_EQ(one("SELECT name FROM time_zones WHERE idx=5"), "已移除・待停用核對");

  // No controller holds the current table: not even number 8, which nobody refers to, is freed.
  ASSERT_TRUE(refresh_retired_zones(db()));
  EXPECT_EQ(retired(), (std::vector<std::string>{"5|0", "6|0", "8|0"}));

  holds_table(kA);
  holds_table(kB);
  holds_table(kC, false);
  for (const char* key : {kA, kB, kC}) release(1, key);
  EXPECT_EQ(rows("SELECT user_no,device_key FROM timezone_retired_refs WHERE user_no=1"),
            (std::vector<std::string>{std::string("1|") + kD}));
  // Person 2 now holds 5 and 9 on the first controller: those references stay, every other goes.
  ref(9, 2, kA);
  ref(6, 2, kA);
  release(2, kA, 5, 9);
  EXPECT_EQ(rows("SELECT idx FROM timezone_retired_refs WHERE user_no=2 AND device_key='" + std::string(kA) +
                 "' ORDER BY idx"),
            (std::vector<std::string>{"5", "9"}));
  release(2, kB);
  release(2, kC);
  EXPECT_EQ(retired(), (std::vector<std::string>{"5|0", "6|0", "8|0"}));  // the third controller is behind

  // The third controller is offline for good and retired: it no longer needs the table.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='" + std::string(kC) + "'");
  ASSERT_TRUE(refresh_retired_zones(db()));
  EXPECT_EQ(retired(), (std::vector<std::string>{"5|0", "6|0", "8|1"}));

  release(2, kA);  // person 2's record without zone 5 verified on the first controller
  EXPECT_EQ(retired(), (std::vector<std::string>{"5|1", "6|0", "8|1"}));
  EXPECT_EQ(pending(), R"({"ok":true,"people":[]})");
  release(3, kA);  // the deleted person's emptied position verified
  EXPECT_EQ(retired(), (std::vector<std::string>{"5|1", "6|1", "8|1"}));

  // A reusable number goes back to live use with its first save: its retired row and references go.
  EXPECT_EQ(save(5), "時段已儲存在電腦；須套用至卡機");
  EXPECT_EQ(one("SELECT name,link FROM time_zones WHERE idx=5"), "新時段|127");
  EXPECT_EQ(retired(), (std::vector<std::string>{"6|1", "8|1"}));
  EXPECT_EQ(count("timezone_retired_refs WHERE idx=5"), 0);
}

TEST_F(RetiredZones, AReleaseRunsInTheCallersTransactionOrItsOwn) {
  for (const char* key : {kA, kB, kC}) holds_table(key);
  {
    auto tx = core::Transaction::begin(db());
    ASSERT_TRUE(tx);
    for (const char* key : {kA, kB, kC}) release(2, key);
    for (const char* key : {kA, kB, kC}) release(1, key);
    EXPECT_EQ(one("SELECT reusable FROM timezone_retired WHERE idx=5"), "1");
    // Dropped without a commit: the caller's transaction takes the release with it.
  }
  EXPECT_EQ(one("SELECT reusable FROM timezone_retired WHERE idx=5"), "0");
  EXPECT_EQ(count("timezone_retired_refs"), 8);
  // A database made before the references existed has nothing to release.
  exec("DROP TABLE timezone_retired_refs");
  release(1, kA);
}

}  // namespace
}  // namespace vorn::access
