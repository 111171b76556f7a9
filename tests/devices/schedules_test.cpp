// The E-series schedules kept on the controller and the one-controller clock sync, on a real database against
// the controller simulator: the refusals that send nothing, the token checks under the lock, the read-backs that
// alone decide an outcome, the single-door type check and the clock's 0 to 5 second window.
#include <fmt/format.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "devices/params_routes.h"
#include "devices/schedule_routes.h"
#include "platform/clock.h"
#include "route_fixture.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::devices {
namespace {

using nlohmann::json;
using sim::FaultKind;
using sim::FaultMatch;
using test::fault_on;
using test::SimHarness;

// Joins the fields as key=value pairs with & between them, so {row, 0} and {start, 510} give
// row=0&start=510. Only the values are percent-encoded; the keys must be plain text.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
  return out;
}

// 2026-01-01 08:00:30 in Taipei.
constexpr std::int64_t kHostMs = 1'767'225'630'000;

// Holds the host time at kHostMs with a manual clock, so that the clock messages and the preview's
// age limit come out the same on each run.
class Schedules : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    clock_.set_unix_ms(kHostMs);
    platform::set_clock(&clock_);
  }
  // clock_ is destroyed with the fixture, so the global pointer to it has to be taken back first.
  void TearDown() override {
    platform::set_clock(nullptr);
    RouteFixture::TearDown();
  }
  json get(web::RouteHandler h, const std::string& path, const std::string& query) {
    return json::parse(call(h, "GET", path + "?" + query).body);
  }
  json post(web::RouteHandler h, const std::string& path, const std::string& body) {
    return json::parse(call(h, "POST", path, body).body);
  }
  // Counts the 0x20 frames in the simulator's log; the comparison adds 1 or 0 per frame. The log
  // grows over the whole test, so a step that wants only its own writes must call clear_log()
  // first.
  static int writes(SimHarness& h) {
    int n = 0;
    for (auto f : h.functions()) n += f == 0x20;
    return n;
  }

  platform::ManualClock clock_;
};

// The four endings of a write. The same fault need not give the same ending everywhere: a refused
// 0x20 frame ends in kNoAck for a duty record, which is then not read back, but in kDiffers for
// the bell table, which is read back anyway.
constexpr const char* kMatches = "已讀回核對相符";
constexpr const char* kDiffers = "讀回與寫入不符；未自動重寫";
constexpr const char* kNoAck = "寫入未取得 ACK，未讀回";
constexpr const char* kReadFailed = "已寫入但讀回失敗，未能驗證；未自動重寫";

// Gives two lower-case digits per byte, so a 40-byte record becomes 80 characters. A duty token
// has the same form, which lets a test build the token for known bytes without another read.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST_F(Schedules, RefusalsSendNothing) {
  SimHarness e({1}, sim::Series::E, 100);
  SimHarness h({1}, sim::Series::H, 100);
  const std::string ek = configure(e.address(), 1, "E");
  const std::string hk = configure(h.address(), 1, "H");
  // The token lengths of the three tables: 80 digits for a 40-byte duty record, 160 for the
  // 80-byte bell table and 192 for the 96-byte auto-open table. A case with another table's token
  // is stopped by the length alone.
  const std::string t80(80, '0'), t160(160, '0'), t192(192, '0');
  const std::string day = std::string(64, 'f') + std::string(16, 'f');
  // The first byte is 0x18, hour 24, one past the last hour allowed. The length is still 8 + 56 +
  // 16 = 80 digits, so the format check passes and the value of the field is what gets refused.
  const std::string hour24 = "18000700" + std::string(56, 'f') + std::string(16, 'f');
  // Many values sit one step outside their range: index 7 and -1, start 1440 in a day of 1440
  // minutes counted from 0, active 0 and 3601, row 16, or a stop equal to its start. The H series
  // cases leave out most fields and still get the message about the series, so that check comes
  // before the missing fields matter.
  const struct {
    web::RouteHandler handler;
    const char* path;
    std::string body;
    const char* msg;
  } cases[] = {
      {handle_params_duty_save, "/api/params/duty", form({{"device", ek}, {"index", "7"}, {"token", t80}, {"day", day}}),
       "星期無效（須 0~6）；未傳送"},
      {handle_params_duty_save, "/api/params/duty", form({{"device", ek}, {"index", "-1"}, {"token", t80}, {"day", day}}),
       "星期無效（須 0~6）；未傳送"},
      {handle_params_duty_save, "/api/params/duty",
       form({{"device", ek}, {"index", "1"}, {"token", t80.substr(1)}, {"day", day}}), "請先讀取值班時段"},
      {handle_params_duty_save, "/api/params/duty",
       form({{"device", ek}, {"index", "1"}, {"token", t80}, {"day", day.substr(2) + "zz"}}),
       "值班時段資料格式錯誤；未傳送"},
      {handle_params_duty_save, "/api/params/duty",
       form({{"device", ek}, {"index", "1"}, {"token", t80}, {"day", "18" + hour24.substr(2)}}),
       "值班時段欄位無效（時刻須 00:00~23:59）；未寫入"},
      {handle_params_duty_save, "/api/params/duty", form({{"device", hk}, {"index", "1"}}),
       "值班時段目前僅支援 E 系列；未傳送"},
      {handle_params_duty_save, "/api/params/duty", form({{"device", "x"}}), "指定卡機不在目前設定內，未傳送"},
      {handle_params_bell, "/api/params/bell",
       form({{"device", ek}, {"row", "0"}, {"start", "0"}, {"active", "0"}, {"days", "2"}, {"token", t160}}),
       "定時鈴欄位無效；未傳送"},
      {handle_params_bell, "/api/params/bell",
       form({{"device", ek}, {"row", "0"}, {"start", "0"}, {"active", "3601"}, {"days", "2"}, {"token", t160}}),
       "定時鈴欄位無效；未傳送"},
      {handle_params_bell, "/api/params/bell",
       form({{"device", ek}, {"row", "0"}, {"start", "1440"}, {"active", "5"}, {"days", "2"}, {"token", t160}}),
       "定時鈴欄位無效；未傳送"},
      {handle_params_bell, "/api/params/bell",
       form({{"device", ek}, {"row", "16"}, {"start", "0"}, {"active", "5"}, {"days", "2"}, {"token", t160}}),
       "定時鈴欄位無效；未傳送"},
      {handle_params_bell, "/api/params/bell",
       form({{"device", ek}, {"row", "0"}, {"start", "0"}, {"active", "5"}, {"days", "2"}, {"token", t80}}),
       "請先讀取定時鈴"},
      {handle_params_bell, "/api/params/bell", form({{"device", hk}}), "定時鈴目前僅支援 E 系列；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "row"}, {"row", "0"}, {"start", "600"}, {"stop", "600"}, {"ports", "3"},
             {"days", "124"}, {"token", t192}}),
       "時段欄位無效；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "row"}, {"row", "0"}, {"start", "600"}, {"stop", "1440"}, {"ports", "3"},
             {"days", "124"}, {"token", t192}}),
       "時段欄位無效；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "row"}, {"row", "0"}, {"start", "600"}, {"stop", "700"}, {"ports", "4"},
             {"days", "124"}, {"token", t192}}),
       "時段欄位無效；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "row"}, {"row", "0"}, {"start", "600"}, {"stop", "700"}, {"ports", "3"},
             {"days", "124"}, {"token", t160}}),
       "請先讀取時段表"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "flags"}, {"flag0", "1"}, {"flag1", "0"}, {"flag2", "0"}, {"flag3", "0"},
             {"flag4", "0"}, {"flag5", "true"}, {"token", "00000000"}}),
       "開放選項欄位無效；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open",
       form({{"device", ek}, {"kind", "flags"}, {"flag0", "1"}, {"flag1", "0"}, {"flag2", "0"}, {"flag3", "0"},
             {"flag4", "0"}, {"flag5", "0"}, {"token", "0000000"}}),
       "請先讀取開放選項"},
      {handle_params_auto_open, "/api/params/auto-open", form({{"device", ek}, {"kind", "copy"}}),
       "未知的開放時段操作；未傳送"},
      {handle_params_auto_open, "/api/params/auto-open", form({{"device", hk}, {"kind", "row"}}),
       "開放時段目前僅支援 E 系列；未傳送"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const json reply = post(c.handler, c.path, c.body);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], c.msg);
  }
  EXPECT_EQ(get(handle_params_auto_open, "/api/params/auto-open", "device=" + web::percent_encode(hk))["msg"],
            "開放時段目前僅支援 E 系列；未傳送");
  EXPECT_EQ(get(handle_params_bell, "/api/params/bell", "device=" + web::percent_encode(hk))["msg"],
            "定時鈴目前僅支援 E 系列；未傳送");
  // requests() holds reads as well as writes, so an empty list shows that the refusals come before
  // the token check, which would have to read the controller.
  EXPECT_TRUE(e.sim().requests().empty());
  EXPECT_TRUE(h.sim().requests().empty());
}

TEST_F(Schedules, DutyWriteChecksTheTokenAndReadsBack) {
  SimHarness e({1}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  const json week = get(handle_params_duty_read, "/api/params/duty",
                        "device=" + web::percent_encode(key) + "&index=0&records=7");
  ASSERT_EQ(week["ok"], true) << week.dump();
  const std::string token = week["days"][2]["token"];
  EXPECT_EQ(token.size(), 80u);
  // An overnight period (08:00 to 07:00) is a controller matter: accepted as it stands, and FF FF FF FF unused.
  std::vector<std::uint8_t> record(40, 0xFF);
  // The first four bytes are one period: hour and minute of its start, then of its end. Byte 32 is
  // set too, so that the comparison with the stored record also covers a value other than FF
  // further back.
  record[0] = 8, record[1] = 0, record[2] = 7, record[3] = 0, record[32] = 0x12;
  const std::string body = form({{"device", key}, {"index", "2"}, {"token", token}, {"day", hex(record)}});
  json reply = post(handle_params_duty_save, "/api/params/duty", body);
  EXPECT_EQ(reply["msg"], kMatches);
  EXPECT_EQ(reply["ok"], true);
  e.sim().with_station(1, [&](sim::Station& s) {
    EXPECT_EQ(std::vector<std::uint8_t>(s.duty[2].begin(), s.duty[2].end()), record);
  });

  // The same token again: the controller now holds other bytes, so nothing is written.
  e.sim().clear_log();
  reply = post(handle_params_duty_save, "/api/params/duty", body);
  EXPECT_EQ(reply["msg"], "卡機值班時段已變更，請重新讀取後再編輯；未寫入");
  EXPECT_EQ(writes(e), 0);

  const std::string fresh = hex(record);
  // A Nack leaves the record unread, a write acknowledged but not applied shows in the read-back,
  // and the silence hits the read-back itself. The silence has to spare the earlier read that
  // checks the token, or no write would go out and the count of 1 below would fail.
  const struct {
    sim::Fault fault;
    const char* msg;
  } faults[] = {
      {fault_on(FaultKind::Nack, 0x20), kNoAck},
      {fault_on(FaultKind::AckNotApplied, 0x20), kDiffers},
      {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3, 1), kReadFailed},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.msg);
    e.sim().clear_log();
    e.sim().inject(c.fault);
    std::vector<std::uint8_t> next = record;
    // Adds a second period, 09:30 to 10:00. The new record must differ from the stored one, or a
    // write that was not applied would still read back as a match.
    next[4] = 9, next[5] = 30, next[6] = 10, next[7] = 0;
    reply = post(handle_params_duty_save, "/api/params/duty",
                 form({{"device", key}, {"index", "2"}, {"token", fresh}, {"day", hex(next)}}));
    EXPECT_EQ(reply["msg"], c.msg);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(writes(e), 1);
    e.sim().clear_faults();
    // Put the record back for the next case.
    e.sim().with_station(1, [&](sim::Station& s) { std::copy(record.begin(), record.end(), s.duty[2].begin()); });
  }
}

TEST_F(Schedules, BellIsJudgedByTheReadBackOnly) {
  SimHarness e({1}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  const std::string q = "device=" + web::percent_encode(key);
  json table = get(handle_params_bell, "/api/params/bell", q);
  ASSERT_EQ(table["ok"], true) << table.dump();
  // 160 digits are 80 bytes, 5 for each of the 16 rows: two for the start, two for the active time
  // and one for the days.
  EXPECT_EQ(std::string(table["token"]).size(), 160u);
  ASSERT_EQ(table["rows"].size(), 16u);
  EXPECT_EQ(table["rows"][0], json::parse(R"({"start":0,"active":0,"days":255})"));

  // Uses table by reference, so the token sent is that of the latest read. After a step that
  // changed the controller, table must be read again or the next write is refused as out of date.
  auto write = [&](const std::string& row, const std::string& days) {
    return post(handle_params_bell, "/api/params/bell",
                form({{"device", key}, {"row", row}, {"start", "510"}, {"active", "15"}, {"days", days},
                      {"token", table["token"]}}));
  };
  json reply = write("3", "0");
  EXPECT_EQ(reply["msg"], kMatches);
  e.sim().with_station(1, [](sim::Station& s) {
    // The block is laid out by column: starts from byte 0, active times from 32, days from 64. Row
    // 3 is therefore at 2 * 3 = 6, 32 + 6 = 38 and 64 + 3 = 67. The start 510 is 0x01FE, kept low
    // byte first as FE 01.
    const auto& b = s.param_blocks[2];
    EXPECT_EQ(b[6], 510 & 0xFF);
    EXPECT_EQ(b[7], 510 >> 8);
    EXPECT_EQ(b[38], 15);
    EXPECT_EQ(b[67], 0xFF);  // days 0, stored inverted: a row that never rings
  });
  // Row 4 has not changed, but the token covers the whole table, and row 3 was written after it
  // was read.
  EXPECT_EQ(write("4", "124")["msg"], "卡機定時鈴已變更，請重新讀取後再編輯；未寫入");

  table = get(handle_params_bell, "/api/params/bell", q);
  EXPECT_EQ(table["rows"][3], json::parse(R"({"start":510,"active":15,"days":0})"));
  // A lost acknowledgement is not a failure when the table reads back as meant; a refused write is.
  e.sim().inject(fault_on(FaultKind::AppliedNotAcked, 0x20));
  EXPECT_EQ(write("4", "124")["msg"], kMatches);
  table = get(handle_params_bell, "/api/params/bell", q);
  e.sim().inject(fault_on(FaultKind::Nack, 0x20));
  // The refused write leaves row 5 as it was, so the read-back differs, and the token in table
  // still holds for the next call.
  EXPECT_EQ(write("5", "254")["msg"], kDiffers);
  e.sim().inject(fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3, 1));
  EXPECT_EQ(write("5", "254")["msg"], kReadFailed);
}

TEST_F(Schedules, AutoOpenRowsFlagsAndTheSingleDoorCheck) {
  SimHarness e({1, 2}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  const std::string other = configure(e.address(), 2, "E");
  // The first byte of block 0 is the controller type. Station 1 stays on 0xC2, which accepts one
  // door alone; 0xC1 gives station 2 a type that is refused for a single door.
  e.sim().with_station(2, [](sim::Station& s) { s.param_blocks[0][0] = 0xC1; });
  auto read = [&](const std::string& k) {
    return get(handle_params_auto_open, "/api/params/auto-open", "device=" + web::percent_encode(k));
  };
  json table = read(key);
  ASSERT_EQ(table["ok"], true) << table.dump();
  EXPECT_EQ(table["single_port_supported"], true);
  EXPECT_EQ(std::string(table["token"]).size(), 192u);
  EXPECT_EQ(table["flag_token"], "00000000");
  EXPECT_EQ(table["flags"], json::parse("[false,false,false,false,false,false]"));
  // An unused row is all FF: the times read as 65535, while doors and days read as 0 because both
  // are stored inverted.
  EXPECT_EQ(table["rows"][0], json::parse(R"({"start":65535,"stop":65535,"ports":0,"days":0})"));
  EXPECT_EQ(read(other)["single_port_supported"], false);

  // Writes 08:30 to 17:30 as minutes of the day, 510 and 1050. ports is 3 for both doors and 1 for
  // the main door alone.
  auto row = [&](const std::string& k, const std::string& token, const std::string& n, const std::string& ports) {
    return post(handle_params_auto_open, "/api/params/auto-open",
                form({{"device", k}, {"kind", "row"}, {"row", n}, {"start", "510"}, {"stop", "1050"},
                      {"ports", ports}, {"days", "124"}, {"token", token}}));
  };
  // Counts the reads of block 0, which holds the type and the flags: function 0x12 with the single
  // data byte 0x00.
  auto option_reads = [&] {
    int n = 0;
    for (const auto& f : e.sim().requests()) n += f.func == 0x12 && f.data == sim::Bytes{0x00};
    return n;
  };
  // Both doors on a type without single-door support: written without asking the type.
  e.sim().clear_log();
  // read(other) runs before the post, so its own read of block 0 is in the log. A count of 1 then
  // means that the post added none.
  EXPECT_EQ(row(other, read(other)["token"], "0", "3")["msg"], kMatches);
  EXPECT_EQ(option_reads(), 1);  // only the read above
  e.sim().clear_log();
  const json refused = row(other, read(other)["token"], "1", "1");
  EXPECT_EQ(refused["msg"], "此控制器型別尚未驗證單門對應，未寫入");
  EXPECT_EQ(writes(e), 0);
  // The main door alone on type 0xC2: written, the inverted door bits with the other six kept.
  EXPECT_EQ(row(key, table["token"], "2", "1")["msg"], kMatches);
  e.sim().with_station(1, [](sim::Station& s) {
    // Doors start at byte 64 and days at 80, so row 2 is at 66 and 82. ports 1 inverted in the two
    // low bits is binary 10, and with the upper six bits left at 1 the byte is 0xFE.
    EXPECT_EQ(s.param_blocks[1][66], 0xFE);
    EXPECT_EQ(s.param_blocks[1][82], static_cast<std::uint8_t>(~124));
  });
  table = read(key);
  EXPECT_EQ(table["rows"][2], json::parse(R"({"start":510,"stop":1050,"ports":1,"days":124})"));
  EXPECT_EQ(row(key, std::string(192, '0'), "3", "3")["msg"], "卡機時段已變更，請重新讀取後再編輯；未寫入");

  auto flags = [&](const std::string& token, const char* f0, const char* f4) {
    return post(handle_params_auto_open, "/api/params/auto-open",
                form({{"device", key}, {"kind", "flags"}, {"flag0", f0}, {"flag1", "1"}, {"flag2", "0"},
                      {"flag3", "0"}, {"flag4", f4}, {"flag5", "0"}, {"token", token}}));
  };
  EXPECT_EQ(flags(table["flag_token"], "1", "1")["msg"], kMatches);
  table = read(key);
  EXPECT_EQ(table["flags"], json::parse("[true,true,false,false,true,false]"));
  EXPECT_EQ(table["flag_token"], "04008080");
  e.sim().with_station(1, [](sim::Station& s) { EXPECT_EQ(s.param_blocks[0][35], 3); });  // the rest kept
  // Someone changed the main door's flags after this read: refused, nothing written.
  e.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][31] |= 0x01; });
  e.sim().clear_log();
  EXPECT_EQ(flags(table["flag_token"], "0", "1")["msg"], "卡機選項已變更，請重新讀取；未寫入");
  EXPECT_EQ(writes(e), 0);
  // The whole block is compared: a byte outside the flags that reads back otherwise differs.
  table = read(key);
  e.sim().inject(test::differs_at(0x12, 51, 1));
  EXPECT_EQ(flags(table["flag_token"], "0", "1")["msg"], kDiffers);
}

TEST_F(Schedules, ClockSync) {
  SimHarness e({1}, sim::Series::E, 100);
  const std::string key = configure(e.address(), 1, "E");
  auto sync = [&](const std::string& extra = "") {
    return post(handle_clock_sync, "/api/clock/sync", "device=" + web::percent_encode(key) + extra);
  };
  const std::int64_t now = kHostMs / 1000;
  EXPECT_EQ(sync("&preview_at=abc")["msg"], "校時預覽時間格式無效；未傳送卡機命令");
  // No device is given, yet the answer is about the time: the format of preview_at is checked
  // before the device.
  EXPECT_EQ(post(handle_clock_sync, "/api/clock/sync", "preview_at=abc")["msg"], "校時預覽時間格式無效；未傳送卡機命令");
  // 121 seconds off the host time is refused on both sides; the cases below send now - 120, which
  // is still accepted.
  EXPECT_EQ(sync(fmt::format("&preview_at={}", now - 121))["msg"], "校時預覽已過期；請重新預覽，未傳送卡機命令");
  EXPECT_EQ(sync(fmt::format("&preview_at={}", now + 121))["msg"], "校時預覽已過期；請重新預覽，未傳送卡機命令");
  EXPECT_EQ(post(handle_clock_sync, "/api/clock/sync", "device=x")["msg"], "指定卡機不在目前設定內，未傳送");
  EXPECT_TRUE(e.sim().requests().empty());

  // The read-back is moved by the given seconds (or given minute 60) after the write.
  std::atomic<bool> written{false};
  std::atomic<int> shift{0};
  std::atomic<bool> minute60{false};
  // A 0x24 frame reads the clock. The first one in a sync comes before the write and must show the
  // true old time, so the hook changes the clock only once a 0x23 frame has been seen. The change
  // takes effect in the answer to that same read: with shift 5 the seconds 30 are read back as 35.
  e.sim().set_request_hook([&](const sim::SimFrame& f) {
    if (f.func == 0x23) written = true;
    if (f.func == 0x24 && written) e.sim().with_station(1, [&](sim::Station& s) {
      s.clock[0] = static_cast<std::uint8_t>(s.clock[0] + shift);
      if (minute60) s.clock[1] = 60;
    });
  });
  auto drift = [&]() { return db_->query_int("SELECT drift FROM device_clock WHERE device_key=?1", key).value(); };
  // Drift is controller time minus host time in seconds: 35 - 30 = 5 still matches, 36 - 30 = 6
  // does not, and 29 - 30 = -1 shows that a clock behind the host is not accepted. Minute 60 is no
  // valid time, so the stored drift is NULL.
  const struct {
    int shift;
    bool minute60;
    bool ok;
    const char* tail;
    std::optional<std::int64_t> drift;
  } cases[] = {
      {0, false, true, kMatches, 0},
      {5, false, true, kMatches, 5},
      {6, false, false, kDiffers, 6},
      {-1, false, false, kDiffers, -1},
      {0, true, false, kDiffers, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    // written must go back to false, or the first read would be shifted too and the message would
    // quote a wrong old time.
    written = false, shift = c.shift, minute60 = c.minute60;
    const json reply = sync(fmt::format("&preview_at={}", now - 120));
    EXPECT_EQ(reply["ok"], c.ok);
    EXPECT_EQ(reply["msg"], std::string("校時為 2026-01-01 08:00:30（原為 2025-06-15 14:45:30）：") + c.tail) << reply;
    EXPECT_EQ(drift(), c.drift);
    // Seconds, minutes and hours come first, and day, month and two-digit year last: 2025-06-15
    // 14:45:30, the old time that the message quotes in each case.
    e.sim().with_station(1, [](sim::Station& s) { s.clock = {30, 45, 14, 1, 15, 6, 25}; });
  }
  EXPECT_EQ(*db_->query_text("SELECT device_time FROM device_clock WHERE device_key=?1", key).value(),
            "2026-01-01 08:60:30");

  // A first read that fails does not stop the sync.
  written = false, shift = 0, minute60 = false;
  // The first read has to use up the silence, since the read-back after the write must be answered
  // for kMatches.
  e.sim().inject(fault_on(FaultKind::Silence, 0x24, FaultMatch::any, 3));
  EXPECT_EQ(sync()["msg"], std::string("校時為 2026-01-01 08:00:30（原值讀取失敗）：") + kMatches);
  e.sim().inject(fault_on(FaultKind::Nack, 0x23));
  EXPECT_EQ(sync()["msg"], std::string("校時為 2026-01-01 08:00:30（原為 2026-01-01 08:00:30）：") + kNoAck);

  // A host date past 2099 sends nothing at all.
  e.sim().clear_log();
  // This is 2100-01-01 00:00 UTC, 08:00 in Taipei, just past the last year the controller can
  // hold.
  clock_.set_unix_ms(4'102'444'800'000);
  const json late = sync();
  EXPECT_EQ(late["ok"], false);
  EXPECT_EQ(late["msg"], "未校時：主機時間超出卡機可表示範圍（2000～2099）");
  EXPECT_TRUE(e.sim().requests().empty());
  // The hook refers to locals declared after e and so destroyed before it; it has to be removed
  // while they still exist.
  e.sim().set_request_hook(nullptr);
}

}  // namespace
}  // namespace vorn::devices
