// The time-zone slots on a real database: the single-slot save's field rules (what it refuses and what it
// stores), the list JSON the browser and the preview token read, and the lenient reader of the controller writes.
#include "access/time_zone_slots.h"

#include "access/time_zone_routes.h"
#include "access_fixture.h"

namespace vorn::access {
namespace {

using SlotSave = test::AccessRoutes;

// Seven start and end pairs, Sunday first. Saturday's 1440 is the highest minute the save accepts,
// so the good cases also test the upper limit.
constexpr const char* kDays14 = "0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0,1440";

// The cases share one table and their order matters. The link to 9 is refused because slot 9 was
// turned down just before, and the last case may link to 4 because an earlier one stored it.
TEST_F(SlotSave, TheFieldsAreReadAsTheirRulesSay) {
  struct Case {
    const char* name;
    std::string body;
    std::string msg;  // the reply's msg
    std::string row;  // the stored row of the case's idx afterwards, "" for none
  };
  // Starts with an ampersand so it can follow other fields; the case without idx cuts that first
  // character off.
  const std::string days = std::string("&days=") + kDays14;
  const std::string saved = "時段已儲存在電腦；須套用至卡機";
  // An unreadable link or level falls back to its default, 127 or 0, while a readable one outside
  // the rules is refused: link 256 is stored as 127, but level 255 is an error. In the case with
  // stray pieces, 17 pieces minus x, -5 and the blank leave the 14 numbers required.
  const Case cases[] = {
      {"a lone plus", "idx=%2B" + days, "時段索引須為 1~63", ""},
      {"zero", "idx=0" + days, "時段索引須為 1~63", ""},
      {"64", "idx=64" + days, "時段索引須為 1~63", ""},
      {"empty idx", "idx=" + days, "時段索引須為 1~63", ""},
      {"no idx", days.substr(1), "時段索引須為 1~63", ""},
      {"13 numbers", "idx=3&days=0,0,480,1020,480,1020,480,1020,480,1020,480,1020,0", "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）", ""},
      {"15 numbers", "idx=3" + days + ",5", "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）", ""},
      {"no days", "idx=3", "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）", ""},
      {"1441", "idx=3&days=0,0,480,1441,480,1020,480,1020,480,1020,480,1020,0,0", "時間分鐘須為 0~1440", ""},
      {"defaults: link 127, level 0, no holiday pass", "idx=4" + days, saved,
       std::string("4||0|127|0|") + kDays14},
      {"stray pieces are skipped", "idx=5&days=0,0,x,480,1020,-5,480,1020,480,1020,%20,480,1020,480,1020,0,1440",
       saved, std::string("5||0|127|0|") + kDays14},
      {"trimmed name, on, unreadable link and level", "idx=6&name=%20%E5%89%8D%E9%96%80%20&holiday_pass=on&link=x&level=y" + days,
       saved, std::string("6|前門|1|127|0|") + kDays14},
      {"yes is no holiday pass; a link of 256 is unreadable", "idx=7&holiday_pass=yes&link=256&level=63" + days,
       saved, std::string("7||0|127|63|") + kDays14},
      {"a level the editor cannot take", "idx=9&level=255" + days, "時段 9 的名稱、等級、連結或每日時間無效", ""},
      {"true, a link and a level", "idx=8&holiday_pass=true&link=0&level=3" + days, saved,
       std::string("8||1|0|3|") + kDays14},
      {"a link to a missing slot", "idx=8&link=9" + days, "連結到不存在的時段 9", ""},
      {"a save overwrites", "idx=8&name=N&holiday_pass=1&link=4&level=1&days=1,2,3,4,5,6,7,8,9,10,11,12,13,14", saved,
       "8|N|1|4|1|1,2,3,4,5,6,7,8,9,10,11,12,13,14"},
  };
  for (const Case& c : cases) {
    auto reply = post(handle_timezone_save, "/api/timezone/save", c.body);
    EXPECT_EQ(reply.value("msg", ""), c.msg) << c.name;
    EXPECT_EQ(reply.value("ok", false), c.msg == saved) << c.name;
    if (!c.row.empty()) {
      // The number comes from the expected row, not from the request. SELECT * also makes the
      // table's column order part of the check.
      const std::string idx = c.row.substr(0, c.row.find('|'));
      EXPECT_EQ(one("SELECT * FROM time_zones WHERE idx=" + idx), c.row) << c.name;
    }
  }
  // Slots 4 to 8 remain. A row for a refused 0, 3, 9 or 64 would raise the count, and the second
  // save of 8 replaced its row.
  EXPECT_EQ(count("time_zones"), 5);
}

TEST_F(SlotSave, TheListIsTheTableInIndexOrder) {
  auto empty = call(handle_timezones, "GET", "/api/timezones");
  EXPECT_EQ(empty.status, "200 OK");
  EXPECT_EQ(empty.body, "[]");
  // Written by SQL to get values past the save's rules: 9 goes in before 2 to test the sorting, a
  // holiday pass of 2 must read as true, and the short days text must come out unchanged.
  exec("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(9,'夜\"班',2,127,0,'0,0'),"
       "(2,'日班',0,3,5,'" + std::string(kDays14) + "')");
  EXPECT_EQ(call(handle_timezones, "GET", "/api/timezones").body,
            std::string(R"([{"idx":2,"name":"日班","holiday_pass":false,"link":3,"level":5,"days":")") + kDays14 +
                R"("},{"idx":9,"name":"夜\"班","holiday_pass":true,"link":127,"level":0,"days":"0,0"}])");
  // Without the table the query fails; the browser gets a general message and no database error
  // text.
  exec("DROP TABLE time_zones");
  auto failed = call(handle_timezones, "GET", "/api/timezones");
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

TEST_F(SlotSave, ControllerWritesReadEveryRowAndPairWhatNumbersThereAre) {
  // In row 2 the pieces a, -1 and 100000 are skipped and blanks are trimmed, leaving 60, 70, 80,
  // 90 and 5. Row 3 has 16 numbers, of which the first 14 fill the week.
  exec("INSERT INTO time_zones(idx,holiday_pass,link,level,days) VALUES(1,0,127,0,'480,1020'),"
       "(2,1,0,63,' 60 , a,70,80,-1,90, 100000, 5'),(3,0,64,0,'1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16'),"
       "(4,0,0,0,'')");
  auto slots = load_time_zone_slots(db());
  ASSERT_TRUE(slots) << slots.error().message;
  ASSERT_EQ(slots->size(), 4u);
  // A single pair fills Sunday, and the other six days stay (0, 0) without an error.
  TimeZone sunday_only;
  sunday_only.link = 127;
  sunday_only.days[0] = {480, 1020};
  EXPECT_EQ((*slots)[0], (TimeZoneSlot{1, sunday_only}));
  TimeZone two_days;
  two_days.holiday_pass = true;
  two_days.level = 63;
  two_days.days[0] = {60, 70};
  two_days.days[1] = {80, 90};  // the lone 5 makes no pair
  EXPECT_EQ((*slots)[1], (TimeZoneSlot{2, two_days}));
  EXPECT_EQ((*slots)[2].zone.days[6], (ZoneSpan{13, 14}));
  EXPECT_EQ((*slots)[3], (TimeZoneSlot{4, TimeZone{}}));
}

}  // namespace
}  // namespace vorn::access
