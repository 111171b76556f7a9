// Slot clears, purges and the configuration items against the simulator, each claimed and carried out as the
// worker does: a clock within 3 s left alone, one set and proven, one whose read-back is too far off; time zones
// and holidays written only where the controller differs; a clear of an empty slot; a purge that finds strangers
// and one stopped by its job's cancellation. Then the re-checks of review items, which only read.
#include "sync/config_items.h"

#include "access/holidays.h"
#include "access/lift_table.h"
#include "access/time_zone_slots.h"
#include "controller/clock_write.h"
#include "controller/config_fingerprints.h"
#include "controller/holidays.h"
#include "controller/time_zone.h"
#include "core/database.h"
#include "platform/clock.h"
#include "sync/clears.h"
#include "sync/jobs.h"
#include "sync/reverify.h"
#include "sync/sim_frames.h"
#include "sync/sync_fixture.h"
#include "sync/worker.h"

namespace vorn::sync {
namespace {

using namespace test;
using vorn::test::SimHarness;

class ConfigItems : public test::ApplyDb {
 protected:
  std::int64_t queue(const SimHarness& h, const std::string& kind, int user_no = 0, int job = 1) {
    exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(" + std::to_string(job) + "," +
         std::to_string(user_no) + ",'" + h.address() + "@1','f','" + kind + "')");
    return db().last_insert_rowid();
  }
  std::string run(const SimHarness& h, std::int64_t id) {
    auto did = run_apply_worker(db(), h.address());
    EXPECT_TRUE(did) << did.error().message;
    return one("SELECT state||'|'||msg FROM apply_items WHERE id=" + std::to_string(id));
  }
  // The station's clock set `offset` seconds from this PC's time.
  void station_clock(SimHarness& h, std::int64_t offset) {
    const controller::ClockRecord r = *controller::host_clock_record(clock_.unix_ms(), offset);
    h.sim().with_station(1, [&](sim::Station& s) { s.clock = {r.second, r.minute, r.hour, r.weekday, r.day, r.month, r.year}; });
  }
  static int writes(SimHarness& h, std::uint8_t func) {
    int n = 0;
    for (const sim::SimFrame& f : h.sim().requests()) n += f.func == func && f.data.size() > 3;
    return n;
  }
};

TEST_F(ConfigItems, ClockIsSetOnlyWhenThreeSecondsOffAndProvenByItsReadBack) {
  struct Case {
    std::int64_t before;
    std::optional<std::int64_t> after_write;  // the clock the controller shows once written
    int sets;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {-2, {}, 0, "verified|寫入前讀回已相符：卡機時鐘與電腦相差 -2 秒；本次未寫入"},
      {60, {}, 1, "verified|已校時並讀回核對相符"},
      {60, 6, 1, "failed|校時後讀回與電腦時間不符；未自動重寫"},
      {60, -1, 1, "failed|校時後讀回與電腦時間不符；未自動重寫"},
  };
  for (const Case& c : cases) {
    SimHarness h({1}, sim::Series::E, 100);
    controller(h.address(), 1);
    station_clock(h, c.before);
    bool written = false;
    h.sim().set_request_hook([&](const sim::SimFrame& f) {
      if (f.func == 0x23) written = true;
      if (f.func == 0x24 && written && c.after_write) station_clock(h, *c.after_write);
    });
    EXPECT_EQ(run(h, queue(h, "clock")), c.outcome) << c.before;
    int sets = 0;
    for (const sim::SimFrame& f : h.sim().requests()) sets += f.func == 0x23;
    EXPECT_EQ(sets, c.sets) << c.before;
    h.sim().set_request_hook(nullptr);
    exec("DELETE FROM apply_items; DELETE FROM configured_devices");
  }
}

TEST_F(ConfigItems, TablesAreWrittenWhereTheyDifferAndRecordedOnceEqual) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  exec("INSERT INTO time_zones(idx,name,link,days) VALUES(1,'日班',0,'0,0,480,1020,480,1020,480,1020,480,1020,480,"
       "1020,0,0'),(2,'夜班',0,'0,0,1200,1439,1200,1439,1200,1439,1200,1439,1200,1439,0,0')");
  exec("INSERT INTO holiday_dates(date) VALUES('2026-02-16'),('2026-04-04')");

  EXPECT_EQ(run(h, queue(h, "timezones")), "verified|已寫入 2 筆時段並讀回核對；0 筆相符未寫入");
  EXPECT_EQ(one("SELECT fingerprint FROM device_config_applied WHERE kind='timezones'"),
            controller::time_zone_fingerprint(access::load_time_zone_slots(db()).value()));
  // One slot changed on the controller: only that one is written again.
  h.sim().with_station(1, [](sim::Station& s) { s.time_zones[2][3] ^= 0x01; });
  h.sim().clear_log();
  EXPECT_EQ(run(h, queue(h, "timezones")), "verified|已寫入 1 筆時段並讀回核對；1 筆相符未寫入");
  EXPECT_EQ(writes(h, controller::kFuncTimeZone), 1);

  const std::string written = run(h, queue(h, "holidays"));
  EXPECT_EQ(written.rfind("verified|", 0), 0u) << written;
  EXPECT_EQ(one("SELECT fingerprint FROM device_config_applied WHERE kind='holidays'"),
            controller::holiday_fingerprint(access::device_holiday_days(db()).value()));
  h.sim().clear_log();
  EXPECT_EQ(run(h, queue(h, "holidays")).rfind("verified|寫入前讀回已相符", 0), 0u);
  EXPECT_EQ(writes(h, controller::kFuncHoliday), 0);
  // A holiday the controller lacks: the table is written and proven.
  exec("INSERT INTO holiday_dates(date) VALUES('2026-05-01')");
  EXPECT_EQ(run(h, queue(h, "holidays")).rfind("verified|", 0), 0u);
  EXPECT_EQ(writes(h, controller::kFuncHoliday), 1);
}

TEST_F(ConfigItems, ClearsOfASlotAndPurgesOfARange) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(1,5,'" + key + "'),(2,6,'" + key + "')");
  EXPECT_EQ(run(h, queue(h, "clear", 5)), "verified|寫入前讀回已相符：此位置已清空；本次未寫入");
  EXPECT_EQ(writes(h, 0x83), 0);

  // Position 6 still holds someone: written empty, read back, the pending clear proven with the item.
  h.sim().with_station(1, [](sim::Station& s) { s.users[6] = vorn::test::stored_record({.user_addr = 6, .card_tag = 77, .access_mode = 1}); });
  EXPECT_EQ(run(h, queue(h, "clear", 6)), "verified|已從卡機移除");
  EXPECT_EQ(one("SELECT group_concat(state) FROM pending_clear"), "verified,verified");

  // A purge of 1..30 clears the two strangers and leaves the known person alone.
  person(12, "312", "人員", "名", 1, all_group());
  h.sim().with_station(1, [](sim::Station& s) {
    for (std::uint16_t p : {3, 12, 25}) s.users[p] = vorn::test::stored_record({.user_addr = p, .card_tag = 900u + p, .access_mode = 1});
  });
  const std::int64_t purge = queue(h, "purge", 1);
  exec("UPDATE apply_items SET lift_to=30 WHERE id=" + std::to_string(purge));
  EXPECT_EQ(run(h, purge), "verified|已清除卡機上軟體沒有的 2 位：3、25");
  EXPECT_TRUE(h.sim().with_station(1, [](sim::Station& s) { return s.users.contains(12); }));
}

TEST_F(ConfigItems, APurgeStopsWhenItsJobIsCancelled) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  exec("INSERT INTO apply_jobs(id,label) VALUES(4242,'同步卡機：人員卡片')");
  const std::int64_t purge = queue(h, "purge", 1, 4242);
  exec("UPDATE apply_items SET lift_to=200 WHERE id=" + std::to_string(purge));
  auto other = core::open_database(path_).value();
  // Cancelled while the third block of ten is read.
  int reads = 0;
  h.sim().set_request_hook([&](const sim::SimFrame& f) {
    if (f.func == 0x87 && ++reads == 3) (void)handle_jobs_cancel(other, 4242);
  });
  EXPECT_EQ(run(h, purge), "cancelled|已停止：讀到用戶位置 30，還沒清除任何人");
  EXPECT_EQ(reads, 3);
  h.sim().set_request_hook(nullptr);
}

TEST_F(ConfigItems, LiftBlocksAreWrittenOnlyWhereTheyChangeAndNeverBeyondTheTable) {
  SimHarness h({1}, sim::Series::H, 100);
  controller(h.address(), 1, "H");
  const std::string key = h.address() + "@1";
  exec("INSERT INTO lift_cars(id,name,device_key) VALUES(1,'A','" + key + "');"
       "INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(1,0,'1F',1),(1,1,'3F',3)");
  for (int p : {2, 20}) person(p, std::to_string(800 + p), "人員", "名", 1, all_group());
  exec("UPDATE users SET lift_floors='1F,3F'");
  const auto eeprom_writes = [&] {
    int n = 0;
    for (const sim::SimFrame& f : h.sim().requests()) n += f.func == 0x20;
    return n;
  };
  EXPECT_EQ(run(h, queue(h, "lift")), "verified|樓層 2 位：讀 2 段、寫入 2 段，讀回核對相符");
  EXPECT_EQ(eeprom_writes(), 2);
  EXPECT_EQ(one("SELECT fingerprint FROM device_config_applied WHERE kind='lift'"),
            access::lift_config_fingerprint(db(), key).value());

  // Only person 20's block changed.
  exec("UPDATE users SET lift_floors='1F' WHERE user_no=20");
  h.sim().clear_log();
  EXPECT_EQ(run(h, queue(h, "lift")), "verified|樓層 2 位：讀 2 段、寫入 1 段，讀回核對相符");
  EXPECT_EQ(eeprom_writes(), 1);
  h.sim().clear_log();
  EXPECT_EQ(run(h, queue(h, "lift")), "verified|沒有變更：樓層 2 位相符（讀 2 段）；本次未寫入");
  EXPECT_EQ(eeprom_writes(), 0);

  // A person at 1500 has floors the table has no room for: the others are proven, the item fails naming the
  // position, and the controller is not recorded up to date.
  person(1500, "2300", "人員", "名", 1, all_group());
  exec("UPDATE users SET lift_floors='3F' WHERE user_no=1500; DELETE FROM device_config_applied");
  EXPECT_EQ(run(h, queue(h, "lift")),
            "failed|沒有變更：樓層 2 位相符（讀 2 段）；本次未寫入；用戶位置 1024 以上不在 H 系列電梯樓層範圍：1500 未寫入");
  EXPECT_EQ(one("SELECT COUNT(*) FROM device_config_applied"), "0");
}

TEST_F(ConfigItems, ReviewItemsAreReadAgainAndSettledWithoutAWrite) {
  SimHarness h({1}, sim::Series::E, 100);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  exec("INSERT INTO time_zones(idx,name,link,days) VALUES(1,'日班',0,'0,0,480,1020,480,1020,480,1020,480,1020,480,"
       "1020,0,0')");
  ASSERT_EQ(run(h, queue(h, "timezones")).rfind("verified|", 0), 0u);
  station_clock(h, 30);
  const auto review = [&](const std::string& kind, int user_no) {
    const std::int64_t id = queue(h, kind, user_no);
    exec("UPDATE apply_items SET state='review',msg='寫入結果不明' WHERE id=" + std::to_string(id));
    return id;
  };
  const std::int64_t zones = review("timezones", 0);  // matches
  const std::int64_t clock = review("clock", 0);      // 30 s off: differs
  const std::int64_t clear = review("clear", 9);      // slot 9 is empty: matches
  h.sim().clear_log();
  EXPECT_EQ(reconcile_review_items(db(), 1, key).value(),
            "讀回核對：2 筆相符；1 筆不同（未寫入，需要時再按套用）；0 筆無法讀取（仍需處理）");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(zones)), "verified");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(clock)), "failed");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(clear)), "verified");
  for (const sim::SimFrame& f : h.sim().requests()) EXPECT_FALSE(f.func == 0x23 || f.func == 0x83) << int(f.func);

  // Unreadable: it stays in review and is counted as such.
  const std::int64_t again = review("clock", 0);
  h.sim().inject(fault_on(FaultKind::Silence, 0x24, FaultMatch::any, -1));
  EXPECT_EQ(reconcile_review_items(db(), 1, key).value(),
            "讀回核對：0 筆相符；0 筆不同（未寫入，需要時再按套用）；1 筆無法讀取（仍需處理）");
  EXPECT_EQ(one("SELECT state FROM apply_items WHERE id=" + std::to_string(again)), "review");
  EXPECT_EQ(reconcile_review_items(db(), 2, key).error().message, "這台卡機沒有需要讀回核對的項目");
}

}  // namespace
}  // namespace vorn::sync
