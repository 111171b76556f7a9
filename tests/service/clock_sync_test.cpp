// The controller clock sync: its schedule as stored and refused, when a slot is due, and runs against simulated
// controllers with the host's clock pinned: what is written, what a read-back proves, what is recorded.
#include "service/clock_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/clock.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/sim_harness.h"

namespace vorn::service {
namespace {

// The Unix milliseconds of a local time (tests run in Asia/Taipei).
std::int64_t local_ms(int year, int month, int day, int hour, int minute, int second) {
  // The tm fields count years from 1900 and months from 0, so 2026, 1, 5 becomes 126, 0, 5. The
  // conversion gives seconds; the pinned clock takes milliseconds.
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
  return platform::local_to_unix(t) * 1000;
}

// A wall time on 2026-01-05 in broken-down form, as due_clock_slots takes it. Nothing normalizes
// the struct, so tm_wday stays 0 although that day is a Monday; compare hours, minutes and seconds
// only.
std::tm at(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
  return t;
}

// Adds nothing to DbTest: these tests need a database but neither a pinned host clock nor
// simulated stations, which ClockSyncRuns sets up.
class ClockSchedules : public test::DbTest {};

// An absent times key and a stored empty one must stay distinct. If both read as the default, a
// user who removed every slot would get the 00:00 sync back.
TEST_F(ClockSchedules, AbsentKeysReadAsTheDefaultAndAnEmptyListAsNoSyncs) {
  auto fresh = read_clock_schedule(db());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->enabled);
  EXPECT_FALSE(fresh->at_startup);
  EXPECT_EQ(fresh->times, std::vector<std::string>{"00:00"});
  // The switch is not on for just any text: 'yes' reads as off, while '1' reads as on.
  exec("INSERT INTO app_settings(key,value) VALUES('clock_sync_times',''),('clock_sync_enabled','yes'),"
       "('clock_sync_startup','1')");
  auto stored = read_clock_schedule(db());
  EXPECT_TRUE(stored->times.empty());
  EXPECT_FALSE(stored->enabled);
  EXPECT_TRUE(stored->at_startup);
  // Reading drops the empty piece between the commas but does not validate: "bad" comes through.
  // The due check below is what gives such an entry no slot.
  exec("UPDATE app_settings SET value='12:00,,bad' WHERE key='clock_sync_times'");
  EXPECT_EQ(read_clock_schedule(db())->times, (std::vector<std::string>{"12:00", "bad"}));
}

TEST_F(ClockSchedules, SavesSortedWithoutRepeatsAndRefusesWithoutWriting) {
  // Three times with one repeat become two. Text order is also time order here, because each time
  // is zero-padded HH:MM.
  ASSERT_TRUE(save_clock_schedule(db(), {true, true, {"12:00", "08:00", "12:00"}}));
  EXPECT_EQ(rows("SELECT key||'='||value FROM app_settings WHERE key LIKE 'clock_sync_%' ORDER BY key"),
            (std::vector<std::string>{"clock_sync_enabled=1", "clock_sync_startup=1", "clock_sync_times=08:00,12:00"}));
  struct Refusal {
    std::vector<std::string> times;
    std::string message;
  };
  // Five valid times break the limit of four. The third list holds two bad times and the message
  // names the first, 24:00, so checking stops there. The last entry has a full-width 8, which is
  // several bytes in UTF-8 and not an ASCII digit.
  const Refusal refusals[] = {
      {{"01:00", "02:00", "03:00", "04:00", "05:00"}, "最多 4 組校時時間"},
      {{"7:00"}, "時間「7:00」格式須為 HH:MM"},
      {{"08:00", "24:00", "12:60"}, "時間「24:00」格式須為 HH:MM"},
      {{"12:60"}, "時間「12:60」格式須為 HH:MM"},
      {{"0８:00"}, "時間「0８:00」格式須為 HH:MM"},
  };
  for (const Refusal& r : refusals) {
    auto saved = save_clock_schedule(db(), {false, false, r.times});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, r.message);
  }
  // The list saved before the loop must survive all five refusals, so validation has to finish
  // before the first write.
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='clock_sync_times'"), "08:00,12:00");
  // An empty list is accepted and stored as an empty string, not as a deleted key, so it reads
  // back as no syncs.
  ASSERT_TRUE(save_clock_schedule(db(), {false, false, {}}));
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='clock_sync_times'"), "");
}

// A slot's window includes its start and excludes the moment ten minutes later: 08:00 is due at
// 08:09:59 and no longer at 08:10:00. The unusable "bad" entry is passed over without disturbing
// its neighbours.
TEST(ClockSlots, AreDueFromTheirMinuteForNineMinutesFiftyNineSeconds) {
  const std::vector<std::string> times = {"08:00", "23:55", "bad", "08:05"};
  struct Row {
    std::tm now;
    std::vector<std::string> due;
  };
  // Windows may overlap: at 08:05:00 both morning slots are due, and they come back in list order.
  // At 08:10:00 only 08:05 is left, until its own window closes at 08:15:00.
  const Row rows[] = {
      {at(7, 59, 59), {}},
      {at(8, 0, 0), {"08:00"}},
      {at(8, 5, 0), {"08:00", "08:05"}},
      {at(8, 9, 59), {"08:00", "08:05"}},
      {at(8, 10, 0), {"08:05"}},
      {at(8, 15, 0), {}},
      {at(23, 59, 59), {"23:55"}},
      {at(0, 2, 0), {}},  // no wrap past midnight
  };
  for (const Row& r : rows)
    EXPECT_EQ(due_clock_slots(times, r.now), r.due) << r.now.tm_hour << ":" << r.now.tm_min << ":" << r.now.tm_sec;
  EXPECT_TRUE(is_clock_slot_time("23:59"));
  // The whole text has to match, so a trailing space is refused rather than trimmed.
  EXPECT_FALSE(is_clock_slot_time("23:59 "));
}

TEST_F(ClockSchedules, TheReadRouteListsTheFiveNewestRunsInItsOrder) {
  // The counter feeds the slot, the start second and the ok count, so row 6 is the newest and
  // recognizable in each field. The detail carries a quote and a line break to exercise the JSON
  // escaping.
  for (int i = 1; i <= 6; ++i)
    exec("INSERT INTO clock_sync_runs(slot,run_date,started_at,ok,failed,detail) VALUES('0" + std::to_string(i) +
         ":00','2026-01-05','2026-01-05 00:00:0" + std::to_string(i) + "'," + std::to_string(i) + ",0,'a\"b\nc')");
  auto text = handle_clock_schedule(db());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"ok":true,"enabled":true,"at_startup":false,"times":["00:00"],"runs":[{"slot":"06:00","date":"2026-01-05","started_at":"2026-01-05 00:00:06","ok":6,"failed":0,"detail":"a\"b\u000ac"},)"))
      << *text;
  auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["runs"].size(), 5u);
  // Newest first, index 4 is the fifth run, 02:00; the oldest, 01:00, is cut off.
  EXPECT_EQ(doc["runs"][4]["slot"], "02:00");
}

// Sync runs against simulated stations whose clocks stand still, with the host's time pinned.
class ClockSyncRuns : public test::DbTest {
 protected:
  // The platform keeps a pointer to clock_, so each timestamp the code under test takes from it is
  // the pinned one.
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
  }
  // Unhooks clock_ while the fixture that owns it still exists; otherwise the platform would be
  // left with a dangling pointer.
  void TearDown() override { platform::set_clock(nullptr); }
  // Sets station's clock to the host's time plus offset seconds, with the host's weekday unless told otherwise.
  void set_station_clock(test::SimHarness& h, std::uint8_t station, int offset, int weekday_shift = 0) {
    std::int64_t ms = clock_.unix_ms() + offset * 1000LL;
    std::tm t = platform::local_tm(ms / 1000);
    h.sim().with_station(station, [&](sim::Station& st) {
      // The station counts weekdays 1 to 7 from Sunday, while tm_wday runs 0 to 6. Monday is 1 and
      // becomes 2, or 3 with a shift of 1; the remainder turns a shifted Saturday into 1. The year
      // is stored from 2000, so tm_year 126 becomes 26.
      st.clock = {static_cast<std::uint8_t>(t.tm_sec), static_cast<std::uint8_t>(t.tm_min),
                  static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>((t.tm_wday + weekday_shift) % 7 + 1),
                  static_cast<std::uint8_t>(t.tm_mday), static_cast<std::uint8_t>(t.tm_mon + 1),
                  static_cast<std::uint8_t>(t.tm_year - 100)};
      // A running clock would add the test's own run time to the offset; stopped, a drift of 45 is
      // recorded as exactly 45.
      st.clock_running = false;
    });
  }
  // Folds the ok flag into the line, so one comparison checks outcome, text and order together.
  std::vector<std::string> lines(const std::vector<ClockSyncResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back((r.ok ? "ok " : "failed ") + r.line);
    return out;
  }
  // Looks for function 0x23, the clock write, among the functions the harness has logged since its
  // log was last cleared.
  bool wrote_clock(test::SimHarness& h) {
    for (std::uint8_t f : h.functions())
      if (f == 0x23) return true;
    return false;
  }
  platform::ManualClock clock_{local_ms(2026, 1, 5, 14, 0, 0)};
};

// Station 1 is 45 seconds off and passes the check; station 2, at 90 seconds, does not. Station 3
// has the right time but the wrong weekday, which alone is enough to have it written.
TEST_F(ClockSyncRuns, TheStartUpCheckLeavesAClockWithinAMinuteAndWritesTheOthers) {
  test::SimHarness h({1, 2, 3});
  set_station_clock(h, 1, 45);
  set_station_clock(h, 2, 90);
  set_station_clock(h, 3, 0, 1);
  const std::string a = h.address();
  auto results = sync_address_clocks(path_, a, {1, 2, 3}, true);
  EXPECT_EQ(lines(results), (std::vector<std::string>{"ok " + a + "@1：時間正確，未寫入", "ok " + a + "@2：已讀回核對相符",
                                                      "ok " + a + "@3：已讀回核對相符"}));
  // Station 1 was only read; 2 and 3 were written once each and read back.
  std::vector<std::uint8_t> f = h.functions();
  EXPECT_EQ(std::count(f.begin(), f.end(), 0x23), 2);
  // Station 1 gets a row too, with the drift that was read, although nothing was written to it.
  // The written stations show the drift after the write.
  EXPECT_EQ(rows("SELECT device_key,drift FROM device_clock ORDER BY device_key"),
            (std::vector<std::string>{a + "@1|45", a + "@2|0", a + "@3|0"}));
  EXPECT_EQ(one("SELECT device_time FROM device_clock WHERE device_key='" + a + "@2'"), "2026-01-05 14:00:00");
}

TEST_F(ClockSyncRuns, AReadBackOneSecondEarlyIsNotAMatchAndIsNotRewritten) {
  test::SimHarness h({1});
  // One second before the pinned 14:00:00. The weekday 2 is Monday in the station's numbering.
  auto early = controller::ClockRecord{26, 1, 5, 13, 59, 59, 2};  // 2026-01-05 is a Monday
  sim::Fault f;
  f.kind = sim::FaultKind::RawReply;
  f.func = 0x24;
  // The reply carries the clock with the seconds first and the weekday between hour and day,
  // unlike the field order of ClockRecord.
  const sim::Bytes data = {1, early.second, early.minute, early.hour, early.weekday, early.day, early.month, early.year};
  f.bytes = sim::short_frame(0, 0x03, data);
  h.sim().inject(f);
  auto results = sync_address_clocks(path_, h.address(), {1}, false);
  EXPECT_EQ(lines(results), std::vector<std::string>{"failed " + h.address() + "@1：讀回與寫入不符；未自動重寫"});
  std::vector<std::uint8_t> fn = h.functions();
  // One write, then one read: without the check first there is no read before the write, and after
  // the mismatch no second 0x23.
  EXPECT_EQ(fn, (std::vector<std::uint8_t>{0x23, 0x24}));
  // The drift is what was read minus the host's time, so a clock that is behind gives a negative
  // number. The failed read-back is still recorded.
  EXPECT_EQ(one("SELECT drift FROM device_clock"), "-1");
}

// The range is tested before any exchange, so each node gets its own failed line, no station is
// contacted and no drift row appears.
TEST_F(ClockSyncRuns, AHostClockBeyond2099SendsNothing) {
  test::SimHarness h({1, 2});
  clock_.set_unix_ms(local_ms(2100, 1, 1, 0, 0, 5));
  auto results = sync_address_clocks(path_, h.address(), {1, 2}, false);
  EXPECT_EQ(lines(results), (std::vector<std::string>{"failed " + h.address() + "@1：主機時間超出卡機可表示範圍（2000～2099）",
                                                      "failed " + h.address() + "@2：主機時間超出卡機可表示範圍（2000～2099）"}));
  EXPECT_TRUE(h.functions().empty());
  EXPECT_EQ(count("device_clock"), 0);
}

TEST_F(ClockSyncRuns, ARunIsOneRowPerSlotAndDayWithTheFailedLinesAsItsDetail) {
  test::SimHarness h({1, 2});
  test::SimHarness other({5});
  // Only station 2's clock write is answered with a refusal; station 1 at the same address must
  // still succeed.
  h.sim().inject([] {
    sim::Fault f;
    f.kind = sim::FaultKind::Nack;
    f.func = 0x23;
    f.station = 2;
    return f;
  }());
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + h.address() + "@1','" + h.address() +
       "',1,'大門'),('" + h.address() + "@2','" + h.address() + "',2,'側門'),('" + other.address() + "@5','" +
       other.address() + "',5,'倉庫'),('10.9.9.9:1621@1','10.9.9.9:1621',1,'舊門')");
  // The retired device has no simulated controller behind it. Were it included, the run would
  // count a second failure.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE name='舊門'");
  run_clock_sync(path_, "08:00", "2026-01-05", false);
  // Stations 1 and 5 make the two successes across two addresses, station 2 the one failure. Only
  // the failed line goes into the detail.
  EXPECT_EQ(rows("SELECT slot,run_date,ok,failed,detail FROM clock_sync_runs"),
            std::vector<std::string>{"08:00|2026-01-05|2|1|" + h.address() + "@2：寫入未取得 ACK，未讀回"});
  EXPECT_TRUE(wrote_clock(other));
  // The same slot on the same day does not run again.
  h.sim().clear_log();
  // The slot and day already have their row, and that blocks the repeat even though one station
  // failed: a failure is not retried under the same slot.
  run_clock_sync(path_, "08:00", "2026-01-05", false);
  EXPECT_TRUE(h.functions().empty());
  EXPECT_EQ(count("clock_sync_runs"), 1);

  // Groups come out sorted by address, while the nodes inside a group keep the order they were
  // given in: b holds 2, then 1.
  auto groups = group_by_address({{"b", 2}, {"a", 3}, {"b", 1}});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (AddressNodes{"a", {3}}));
  EXPECT_EQ(groups[1], (AddressNodes{"b", {2, 1}}));
}

}  // namespace
}  // namespace vorn::service
