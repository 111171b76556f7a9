// The sync preview against the simulator over TCP on a real database file: the clock difference on a pinned
// host clock, a zone that differs, the H series' zone limit, people compared field by field with their tokens,
// machine-only positions only from a young complete scan of a whole site, and a dead controller that gets the
// reply's full shape after the attempts of a single read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/user_payload.h"
#include "sync/plan.h"
#include "support/sim_harness.h"
#include "sync/preview.h"
#include "sync_fixture.h"

namespace vorn::sync {
namespace {

using nlohmann::json;

class Preview : public test::SyncDb {
 protected:
  json preview(const std::string& key) {
    auto text = handle_devices_sync_preview(db(), controllers(), key);
    EXPECT_TRUE(text) << text.error().message;
    auto doc = json::parse(text ? *text : "{}", nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << *text;
    return doc;
  }
  void zone(int idx, const std::string& days) {
    exec("INSERT INTO time_zones(idx,days) VALUES(" + std::to_string(idx) + ",'" + days + "')");
  }
};

TEST_F(Preview, ComparesClockZonesHolidaysAndPeopleOfAnEController) {
  vorn::test::SimHarness h({1}, sim::Series::E);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  zone(1, "");
  zone(2, "480,1020,480,1020,480,1020,480,1020,480,1020,480,1020,480,1020");
  person(5, "123", "王小明", "小明", 1, all_group());
  person(6, "456", "李大同", "大同", 1, all_group());
  person(7, "NULL", "沒卡", "沒卡", 1, all_group());
  // Person 6 is on the controller exactly as the system would write it, name included.
  auto plans = controllers();
  auto plan6 = load_person_apply_plan(db(), plans, 6).value();
  h.sim().with_station(1, [&](sim::Station& s) {
    s.users[6] = vorn::test::stored_record(plan6.entries.front().ctrl);
    s.names[6] = controller::device_name_field("大同");
  });
  // The controller shows 2025-06-15 14:45:30; the host is two seconds behind.
  std::tm t{};
  t.tm_year = 125, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 14, t.tm_min = 45, t.tm_sec = 28;
  platform::ManualClock clock(platform::local_to_unix(t) * 1000 + 400);
  platform::set_clock(&clock);
  json p = preview(key);
  platform::set_clock(nullptr);

  EXPECT_EQ(p["device"], key);
  EXPECT_EQ(p["model"], "E");
  EXPECT_EQ(p["clock_preview_at"], platform::local_to_unix(t));
  EXPECT_EQ(p["timezones"], 2);
  EXPECT_EQ(p["config_token"].get<std::string>().size(), 64u);
  const json& r = p["readback"];
  EXPECT_EQ(r["clock_seconds"], 1);  // 1.6 s, truncated toward zero
  EXPECT_EQ(r["timezone_checked"], 2);
  EXPECT_EQ(r["timezones"], json::parse("[2]"));
  EXPECT_EQ(r["holidays_match"], true);
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["system_users_total"], 3);
  EXPECT_EQ(r["system_users_complete"], true);
  EXPECT_EQ(r["system_users"].dump(),
            R"([{"fields":["卡號","管制模式/旗標","門組位圖","姓名／別名"],"name":"王小明","state":"different","user_no":5},)"
            R"({"fields":[],"name":"李大同","state":"match","user_no":6},)"
            R"({"fields":[],"name":"沒卡","state":"unknown","user_no":7}])");
  // No scan yet: the machine-only check did not run.
  EXPECT_EQ(r["machine_only_checked"], false);
  ASSERT_EQ(p["people"].size(), 1u);
  EXPECT_EQ(p["people"][0]["user_no"], 5);
  auto plan5 = load_person_apply_plan(db(), plans, 5).value();
  EXPECT_EQ(p["people"][0]["preview_token"], plan5.preview_token);
  // Nothing was written.
  for (const sim::SimFrame& f : h.sim().requests()) EXPECT_TRUE(f.func == 0x87 || f.func == 0x2E || f.func == 0x2A ||
                                                                f.func == 0x2C || f.func == 0x24 || f.func == 0x23)
      << int{f.func};
}

TEST_F(Preview, MachineOnlyPositionsComeOnlyFromAYoungCompleteScanOfTheWholeSite) {
  vorn::test::SimHarness h({1}, sim::Series::E);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  person(5, "123", "王小明", "小明", 1, all_group());
  auto scan = [&](const std::string& age) {
    exec("INSERT INTO device_scans(device_key,capacity,next_slot,state,finished_at) VALUES('" + key +
         "',16384,16384,'complete',datetime('now','" + age + "'))");
    const std::string id = one("SELECT MAX(id) FROM device_scans");
    exec("INSERT INTO device_slots VALUES(" + id + ",5,123,0,64,0,1,0,0,0,0,0),(" + id + ",700,99,0,0,0,0,0,0,0,0,0),(" +
         id + ",701,0,0,64,0,0,0,0,0,0,0),(" + id + ",702,0,0,63,0,0,0,0,0,0,0),(" + id +
         ",703,0,12,0,0,0,0,0,0,0,0)");
  };
  scan("-9 minutes");
  json young = preview(key)["readback"];
  EXPECT_EQ(young["machine_only_checked"], true);
  EXPECT_EQ(young["machine_only_slots"], json::parse("[700,701,703]"));

  scan("-11 minutes");
  EXPECT_EQ(preview(key)["readback"]["machine_only_checked"], false);

  // With 501 people the compared set is not the whole site, so nothing is called machine-only.
  scan("-1 minutes");
  for (int u = 1000; u < 1500; ++u)
    exec("INSERT INTO users(user_no,card_tag,name) VALUES(" + std::to_string(u) + ",0,'')");
  json partial = preview(key)["readback"];
  EXPECT_EQ(partial["system_users_checked"], 500);
  EXPECT_EQ(partial["system_users_complete"], false);
  EXPECT_EQ(partial["machine_only_checked"], false);
  EXPECT_EQ(partial["machine_only_slots"], json::array());
}

TEST_F(Preview, AnHControllerChecksElevenZonesAndNeverMachineOnly) {
  vorn::test::SimHarness h({1}, sim::Series::H);
  controller(h.address(), 1, "H");
  const std::string key = h.address() + "@1";
  for (int z = 1; z <= 15; ++z) zone(z, "");
  exec("INSERT INTO device_scans(device_key,capacity,next_slot,state,finished_at) VALUES('" + key +
       "',16384,16384,'complete',datetime('now'))");
  json r = preview(key)["readback"];
  EXPECT_EQ(r["timezone_checked"], 11);
  EXPECT_EQ(r["timezones"], json::array());
  EXPECT_EQ(r["errors"], json::parse(R"(["H 系列時段 12 超出支援範圍 1～11","H 系列時段 13 超出支援範圍 1～11",)"
                                     R"("H 系列時段 14 超出支援範圍 1～11","H 系列時段 15 超出支援範圍 1～11"])"));
  EXPECT_EQ(r["machine_only_checked"], false);
}

TEST_F(Preview, ADeadControllerGetsTheWholeReplyAfterOneReadsAttempts) {
  vorn::test::SimHarness h({1}, sim::Series::E);
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  zone(1, "");
  zone(2, "");
  for (int u = 1; u <= 30; ++u) person(u, std::to_string(100 + u), "人" + std::to_string(u), "", 1, all_group());
  sim::Fault silent;
  silent.times = -1;
  h.sim().inject(silent);
  json p = preview(key);
  const json& r = p["readback"];
  EXPECT_EQ(r["clock_seconds"], nullptr);
  EXPECT_EQ(r["errors"], json::parse(R"(["卡機時鐘無法讀回","時段 1 無法讀回","時段 2 無法讀回","假日表無法讀回"])"));
  EXPECT_EQ(r["timezone_checked"], 2);
  EXPECT_EQ(r["holidays_match"], false);
  ASSERT_EQ(r["system_users"].size(), 30u);
  for (const json& u : r["system_users"]) EXPECT_EQ(u["state"], "unknown");
  EXPECT_EQ(p["people"], json::array());
  // Only the clock read's own attempts reached the controller.
  EXPECT_LE(h.sim().requests().size(), 3u);
  for (const sim::SimFrame& f : h.sim().requests()) EXPECT_NE(f.func, 0x87);

  // A key outside the list reads nothing.
  exec("UPDATE configured_devices SET retired_at=datetime('now')");
  EXPECT_EQ(*handle_devices_sync_preview(db(), controllers(), key), R"({"ok":false,"msg":"請選擇使用中的卡機"})");
  EXPECT_EQ(*handle_devices_sync_preview(db(), controllers(), ""), R"({"ok":false,"msg":"請選擇使用中的卡機"})");
}

}  // namespace
}  // namespace vorn::sync
