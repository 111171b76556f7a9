// The direct writes of time-zone slots against an E-series and an H-series simulator: the preview token compared
// only when carried, the targets and their order, the H-series limit of slots 1 to 11, each WriteCheck outcome
// as an entry, and exactly what reached each controller.
#include "access/config_apply.h"
#include "access/time_zone_routes.h"
#include "access_fixture.h"
#include "controller/time_zone.h"
#include "support/sim_harness.h"

namespace vorn::access {
namespace {

using vorn::test::differs_at;
using vorn::test::fault_on;
using vorn::test::SimHarness;

// Both simulators are registered as controllers and two slots are saved before each test. Saving
// writes to the database and sends nothing, which is why tests can later demand an empty log. Slot
// 3 has a holiday pass, a link and a level that are not zero, so a misplaced byte shows in its
// record.
class TimeZoneApply : public test::AccessRoutes {
 protected:
  void SetUp() override {
    AccessRoutes::SetUp();
    e_key_ = controller(e_.address(), 1, "E");
    h_key_ = controller(h_.address(), 1, "H");
    // Slot 3 continues in slot 12, so 12 is saved first.
    save_slot(12, "0,0,0,600,0,600,0,600,0,600,0,600,0,0", "0", "", "0");
    save_slot(3, "0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0,0", "1", "12", "9");
  }
  // Goes through the real save handler, so the rows have passed its rules; a link to a slot not
  // yet stored would be refused. The ASSERT ends this helper, not the test that called it.
  void save_slot(int idx, const std::string& days, const std::string& hp, const std::string& link,
                 const std::string& level) {
    auto r = post(handle_timezone_save, "/api/timezone/save",
                  "idx=" + std::to_string(idx) + "&holiday_pass=" + hp + "&link=" + link + "&level=" + level +
                      "&days=" + days);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }
  // Computed from the database at each call, so a test that needs an outdated token must keep the
  // value before it changes a slot.
  std::string token() { return timezone_preview_token(db()).value(); }
  // Entries by device key.
  std::map<std::string, std::pair<bool, std::string>> targets(const nlohmann::json& reply) {
    // Keyed by device, the map loses the order of the list and would hide a repeated device, so
    // order and size are checked on the reply itself.
    std::map<std::string, std::pair<bool, std::string>> out;
    for (const auto& t : reply.at("targets")) out[t.at("device")] = {t.at("ok"), t.at("msg")};
    return out;
  }
  // A slot the station does not hold comes back as thirty zero bytes, so a write that never
  // arrived fails the comparison with the expected record.
  std::array<std::uint8_t, 30> e_record(int idx) {
    return e_.sim().with_station(1, [&](sim::Station& s) {
      auto it = s.time_zones.find(static_cast<std::uint8_t>(idx));
      return it == s.time_zones.end() ? std::array<std::uint8_t, 30>{} : it->second;
    });
  }
  std::vector<std::uint8_t> h_record(int idx) {
    return h_.sim().with_station(1, [&](sim::Station& s) {
      // H records are read from the EEPROM image, 32 bytes apart from offset 8832: slot 3 starts
      // at 8832 + 96 = 8928.
      auto from = s.eeprom.begin() + 8832 + 32 * idx;
      return std::vector<std::uint8_t>(from, from + 32);
    });
  }
  // Sum of both logs, reads included, so an unchanged value proves that neither controller was
  // contacted.
  std::size_t frames() { return e_.sim().requests().size() + h_.sim().requests().size(); }

  SimHarness e_{{1}, sim::Series::E};
  SimHarness h_{{1}, sim::Series::H};
  std::string e_key_, h_key_;
};

TEST_F(TimeZoneApply, OneSlotGoesToEveryControllerInUseAndIsReadBack) {
  auto reply = post(handle_timezone_apply, "/api/timezone/apply", "idx=3");
  EXPECT_EQ(reply.value("msg", ""), "時段已下載並讀回核對");
  EXPECT_TRUE(reply.value("ok", false));
  ASSERT_EQ(reply.at("targets").size(), 2u);
  // Which of the two keys sorts first depends on the simulators' addresses, so the expected first
  // entry is worked out here instead of being fixed to one series.
  EXPECT_EQ(reply.at("targets")[0].at("device"), std::min(e_key_, h_key_));  // device-key order
  for (const auto& [key, entry] : targets(reply)) EXPECT_EQ(entry, (std::pair<bool, std::string>{true, "已讀回核對相符"}));
  // Holiday pass in bit 7 with the link, then the level, then Sunday to Saturday big-endian.
  const std::array<std::uint8_t, 30> want{0x8C, 9, 0, 0, 0, 0, 1, 0xE0, 3, 0xFC, 1, 0xE0, 3, 0xFC, 1,
                                          0xE0, 3, 0xFC, 1, 0xE0, 3, 0xFC, 1, 0xE0, 3, 0xFC, 0, 0, 0, 0};
  EXPECT_EQ(e_record(3), want);
  std::vector<std::uint8_t> h_want(want.begin(), want.end());
  // The H record has the same 30 bytes, filled with two zeros to its length of 32.
  h_want.insert(h_want.end(), {0, 0});
  EXPECT_EQ(h_record(3), h_want);

  auto missing = refusal(handle_timezone_apply, "/api/timezone/apply", "idx=4");
  EXPECT_EQ(missing, "找不到該時段，請先儲存");
  EXPECT_EQ(refusal(handle_timezone_apply, "/api/timezone/apply", "idx=64"), "時段索引須為 1~63");
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='" + h_key_ + "'");
  reload_controllers();
  // The token is current, so the request gets past the token checks and the refusal comes from the
  // retired device itself.
  EXPECT_EQ(refusal(handle_timezone_apply, "/api/timezone/apply", "idx=3&preview_token=" + token() + "&device=" + h_key_),
            "指定卡機不在目前使用中的設備清單");
  EXPECT_EQ(refusal(handle_device_timezones_apply, "/api/device/timezones/apply", "device=" + h_key_),
            "請選擇使用中的卡機");
  EXPECT_EQ(refusal(handle_device_timezones_apply, "/api/device/timezones/apply", "device="), "請選擇使用中的卡機");
}

TEST_F(TimeZoneApply, ThePreviewTokenIsComparedOnlyWhenTheFieldIsThere) {
  const std::size_t before = frames();
  // Naming a controller needs a token; the request is refused before anything is read or sent.
  EXPECT_EQ(refusal(handle_timezone_apply, "/api/timezone/apply", "idx=3&device=" + e_key_),
            "指定卡機套用缺少預覽 token；請重新預覽，未連線設備");
  // An empty field is carried, and compared.
  EXPECT_EQ(refusal(handle_timezone_apply, "/api/timezone/apply", "idx=3&preview_token="),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  // Kept before Monday's end moves from 1020 to 1000; the next request carries a token that was
  // right when it was read and no longer fits the table.
  const std::string seen = token();
  save_slot(3, "0,0,480,1000,480,1020,480,1020,480,1020,480,1020,0,0", "1", "12", "9");
  EXPECT_EQ(refusal(handle_timezone_apply, "/api/timezone/apply", "idx=3&device=" + e_key_ + "&preview_token=" + seen),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  EXPECT_EQ(frames(), before);
  EXPECT_EQ(token(), token());  // two reads without a change agree

  auto one = post(handle_timezone_apply, "/api/timezone/apply", "idx=3&device=" + e_key_ + "&preview_token=" + token());
  EXPECT_TRUE(one.value("ok", false)) << one.dump();
  ASSERT_EQ(one.at("targets").size(), 1u);
  EXPECT_EQ(one.at("targets")[0].at("device"), e_key_);
  // The H log is still empty at the end of the test: naming a device kept the other one out, and
  // the refused requests before it sent nothing either.
  EXPECT_TRUE(h_.sim().requests().empty());
}

TEST_F(TimeZoneApply, SlotTwelveIsRefusedOnTheHSeriesWhileTheESeriesTakesIt) {
  auto reply = post(handle_timezone_apply, "/api/timezone/apply", "idx=12");
  EXPECT_FALSE(reply.value("ok", true));
  EXPECT_EQ(reply.value("msg", ""), "部分卡機未完成，見各結果");
  auto t = targets(reply);
  // The refusal belongs to one target and does not stop the request. A device absent from the
  // reply would give an empty message here and fail the comparison.
  EXPECT_EQ(t[h_key_], (std::pair<bool, std::string>{false, "H 系列只支援時段 1～11，未傳送"}));
  EXPECT_EQ(t[e_key_], (std::pair<bool, std::string>{true, "已讀回核對相符"}));
  EXPECT_TRUE(h_.sim().requests().empty());

  // All slots to one controller: every slot is tried, slot 12 is not sent to the H series.
  auto all_h = post(handle_device_timezones_apply, "/api/device/timezones/apply", "device=" + h_key_);
  // Parsing and dumping the expected text puts its members in the library's sorted order, so the
  // literal may list them in another order than the reply.
  EXPECT_EQ(all_h.dump(), nlohmann::json::parse(R"({"ok":false,"device":")" + h_key_ +
                                                R"(","msg":"時段部分未完成，未繼續人員同步","results":[)"
                                                R"({"idx":3,"ok":true,"msg":"已讀回核對相符"},)"
                                                R"({"idx":12,"ok":false,"msg":"H 系列不支援此索引，未傳送"}]})")
                              .dump());
  auto all_e = post(handle_device_timezones_apply, "/api/device/timezones/apply", "device=" + e_key_);
  EXPECT_TRUE(all_e.value("ok", false)) << all_e.dump();
  EXPECT_EQ(all_e.value("msg", ""), "已完成時段讀回核對");
  EXPECT_EQ(all_e.at("results").size(), 2u);

  // With no rows left there is nothing to write, and the reply counts as a success with its own
  // message instead of an empty result list.
  exec("DELETE FROM time_zones");
  auto none = post(handle_device_timezones_apply, "/api/device/timezones/apply", "device=" + e_key_);
  EXPECT_EQ(none.dump(), R"({"msg":"電腦目前沒有已儲存的通行時段，未寫入卡機","ok":true})");
}

TEST_F(TimeZoneApply, EachWriteOutcomeIsTheTargetsEntryAndNothingIsResent) {
  struct Case {
    const char* what;
    bool h_series;
    sim::Fault fault;
    std::string msg;
  };
  auto every = [](sim::Fault f) {
    f.times = -1;
    return f;
  };
  // The E series is written and read back with 0x2A, so its faults must say which of the two they
  // match. The H series is written with 0x2A and read back with 0x12, so there the code alone
  // tells the read-back apart.
  const Case cases[] = {
      {"E not acknowledged", false, fault_on(sim::FaultKind::Silence, 0x2A, sim::FaultMatch::writes),
       "寫入未取得 ACK，未讀回"},
      {"E read-back lost", false, every(fault_on(sim::FaultKind::Close, 0x2A, sim::FaultMatch::reads)),
       "已寫入但讀回失敗，未能驗證；未自動重寫"},
      {"E read-back differs", false, differs_at(0x2A, 1), "讀回與寫入不符；未自動重寫"},
      {"H not acknowledged", true, fault_on(sim::FaultKind::Silence, 0x2A, sim::FaultMatch::writes),
       "寫入未取得 ACK，未讀回"},
      {"H read-back lost", true, every(fault_on(sim::FaultKind::Close, 0x12, sim::FaultMatch::reads)),
       "已寫入但讀回失敗，未能驗證；未自動重寫"},
      {"H read-back differs", true, differs_at(0x12, 3), "讀回與寫入不符；未自動重寫"},
  };
  for (const Case& c : cases) {
    SimHarness& sim = c.h_series ? h_ : e_;
    SimHarness& other = c.h_series ? e_ : h_;
    // Faults are cleared before the new one is injected, and both logs are emptied, so the write
    // count below belongs to this case alone.
    sim.sim().clear_faults();
    sim.sim().clear_log();
    other.sim().clear_log();
    sim.sim().inject(c.fault);
    auto reply = post(handle_timezone_apply, "/api/timezone/apply", "idx=3");
    EXPECT_FALSE(reply.value("ok", true)) << c.what;
    auto t = targets(reply);
    EXPECT_EQ(t[c.h_series ? h_key_ : e_key_], (std::pair<bool, std::string>{false, c.msg})) << c.what;
    // The other controller is still written; the failed one got one write and no second one.
    EXPECT_EQ(t[c.h_series ? e_key_ : h_key_].first, true) << c.what;
    std::size_t writes = 0;
    // The length test keeps 0x2A read requests out of the count: a write carries a whole slot
    // record and is far longer than three bytes.
    for (const auto& f : sim.sim().requests()) writes += f.func == 0x2A && f.data.size() > 3;
    EXPECT_EQ(writes, 1u) << c.what;
  }
}

}  // namespace
}  // namespace vorn::access
