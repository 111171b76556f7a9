// The access diagnosis on a real database: the request's refusals, the checks in their order for a person, door
// and minute, and the boundaries of the time-zone rule, the expiry and the latest refusal event as a table.
#include <gtest/gtest.h>

#include "access/access_diagnose.h"
#include "access_fixture.h"

namespace vorn::access::test {
namespace {

using nlohmann::json;

// Starts each test from one person (5), one controller and one time zone that allow passage on a
// weekday morning. The tests then change single columns and read the verdicts back through the
// route handler.
class Diagnose : public AccessRoutes {
 protected:
  void SetUp() override {
    // The base goes first, since the grant, the controller and the inserts need the database it
    // prepares.
    AccessRoutes::SetUp();
    grant({"access"});
    key_ = controller("10.0.0.1:1621", 1);
    all_ = std::stoi(one("SELECT id FROM access_groups WHERE builtin='all'"));
    // The days text holds fourteen minutes of the day, a start and an end for each day from Sunday
    // on: 0,0 is the closed Sunday, 480,1080 is 08:00 to 18:00 and 540,720 is 09:00 to 12:00.
    exec("INSERT INTO users(user_no,card_tag,pin,name) VALUES(5,1234,0,'王小明');"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(5,1,1," + std::to_string(all_) + ");"
         // Weekdays 08:00 to 18:00; Saturday 09:00 to 12:00; Sunday closed.
         "INSERT INTO time_zones(idx,link,days) VALUES(1,0,'0,0,480,1080,480,1080,480,1080,480,1080,480,1080,540,720')");
  }
  json diagnose(const std::string& query) { return get(handle_access_diagnose, "/api/access/diagnose?" + query); }
  // "status|label" of every item.
  std::vector<std::string> verdicts(const std::string& at, int door = 1) {
    json j = diagnose("user_no=5&device=" + key_ + "&door=" + std::to_string(door) + "&at=" + at);
    std::vector<std::string> out;
    for (const json& i : j["items"]) out.push_back(i["status"].get<std::string>() + "|" + i["label"].get<std::string>());
    return out;
  }
  // The item with that label, "status: detail"; "-" when absent.
  std::string item(const std::string& at, const std::string& label, int door = 1) {
    json j = diagnose("user_no=5&device=" + key_ + "&door=" + std::to_string(door) + "&at=" + at);
    for (const json& i : j["items"])
      if (i["label"] == label) return i["status"].get<std::string>() + ": " + i["detail"].get<std::string>();
    // No item's text is "-", since a found one contains ": ", so a test can assert that a label is
    // absent.
    return "-";
  }
  std::string key_;
  int all_ = 0;
};

// Each row spoils or omits one of person, door and time, and none names a device, so these
// refusals do not depend on it.
TEST_F(Diagnose, RefusesBadRequestsAndCallersWithoutTheWord) {
  struct Case {
    std::string query, msg;
  } cases[] = {
      {"user_no=0&door=1&at=2026-06-15T08:30", "請選擇有效的人員"},
      {"user_no=65536&door=1&at=2026-06-15T08:30", "請選擇有效的人員"},
      {"door=1&at=2026-06-15T08:30", "請選擇有效的人員"},
      {"user_no=5&door=0&at=2026-06-15T08:30", "門位須為 1~16"},
      {"user_no=5&door=17&at=2026-06-15T08:30", "門位須為 1~16"},
      {"user_no=5&door=300&at=2026-06-15T08:30", "門位須為 1~16"},
      {"user_no=5&door=1&at=2026-06-15T08:30:00", "時間格式無效"},
      {"user_no=5&door=1&at=2026-06-15%2008:30", "時間格式無效"},
      {"user_no=5&door=1&at=2026-02-30T08:30", "時間格式無效"},
      {"user_no=5&door=1", "時間格式無效"},
  };
  // Reading msg with an empty default makes a wrongly accepted request fail the comparison instead
  // of throwing on a missing member.
  for (const Case& c : cases) EXPECT_EQ(diagnose(c.query).value("msg", ""), c.msg) << c.query;
  // Person, door and time are valid from here on, so the refusal can only concern the permission
  // word.
  grant({"people"});
  EXPECT_EQ(diagnose("user_no=5&door=1&at=2026-06-15T08:30")["msg"], "需要門禁管理權限");
  EXPECT_EQ(get(handle_access_diagnose_options, "/api/access/diagnose-options")["msg"], "需要門禁管理權限");
}

TEST_F(Diagnose, AnswersEveryCheckInOrderForAPersonDoorAndMinute) {
  // The second zone set here is what the "第二時段（WG）" item below reports as unknown.
  exec("UPDATE user_access SET zone2=3 WHERE user_no=5");
  json j = diagnose("user_no=5&device=" + key_ + "&door=2&at=2026-06-15T08:30");  // a Monday
  EXPECT_EQ(j["user_no"], 5);
  EXPECT_EQ(j["name"], "王小明");
  EXPECT_EQ(j["device"], key_);
  EXPECT_EQ(j["door"], 2);
  EXPECT_EQ(j["at"], "2026-06-15T08:30");
  EXPECT_EQ(j["conclusion"], kDiagnoseConclusion);
  // Comparing the whole list makes an added, dropped or reordered check fail the test.
  EXPECT_EQ(verdicts("2026-06-15T08:30", 2),
            (std::vector<std::string>{"ok|任職狀態", "ok|通行模式", "ok|憑證設定", "ok|有效期限", "ok|通行時段",
                                      "unknown|第二時段（WG）", "ok|門組", "unknown|卡機資料一致性",
                                      "unknown|最近拒絕事件"}));
  // The member order of the reply is fixed.
  const std::string body = call(handle_access_diagnose, "GET",
                                "/api/access/diagnose?user_no=77&device=x&door=1&at=2026-06-15T08:30").body;
  // The raw text is compared because nlohmann::json sorts object members by key, so the parsed
  // reply could not show their order.
  EXPECT_EQ(body.substr(0, body.find("\"items\"")), R"({"ok":true,"user_no":77,"name":"","device":"x","door":1,"at":"2026-06-15T08:30",)");
  json unknown = parsed(web::HttpReply{"", "", body});
  // For a person who does not exist, the checks that need a person's settings are left out; the
  // person, the device and the latest refusal remain.
  ASSERT_EQ(unknown["items"].size(), 3u);
  EXPECT_NE(body.find(R"("items":[{"status":"blocked","label":"人員","detail":"找不到此人員"},)"), std::string::npos) << body;
  EXPECT_EQ(unknown["items"][1]["label"], "設備");
  EXPECT_EQ(unknown["items"][2]["label"], "最近拒絕事件");
}

// Walks one zone through its edges, then through the conditions that take precedence over the time
// range, and last through data that must not be judged.
TEST_F(Diagnose, JudgesTheTimeZoneAtItsBoundaries) {
  const std::string open = "ok: 所選時間位於主機週時段範圍內（未確認卡機讀回）";
  const std::string shut = "blocked: 所選時間不在主機週時段範圍內";
  const std::string cannot = "unknown: 時段資料格式、跨日或連結規則未能安全判讀";
  struct Case {
    std::string at, want;
  } cases[] = {
      {"2026-06-15T08:00", cannot},  // equal to the start
      {"2026-06-15T08:01", open},
      {"2026-06-15T17:59", open},
      {"2026-06-15T18:00", cannot},  // equal to the end
      {"2026-06-15T18:01", shut},
      {"2026-06-14T12:00", shut},  // Sunday closed
      {"2026-06-20T10:00", open},  // Saturday: the 13th and 14th values
      {"2026-06-20T13:00", shut},
  };
  // 2026-06-15 is a Monday, so the pair 480,1080 applies: 08:00 is minute 480 and equals the
  // start, which gives unknown; 481 is inside, and 18:01 is minute 1081, outside.
  for (const Case& c : cases) EXPECT_EQ(item(c.at, "通行時段"), c.want) << c.at;

  exec("INSERT INTO holiday_dates(date,name) VALUES('2026-06-15','假日')");
  const std::string holiday = "unknown: 所選日期列在假日表；假日通行旗標及假日型態的控制器效果未在此診斷中推測";
  EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), holiday);
  // The pass flag must not change the answer: a listed holiday stays unknown with or without it.
  exec("UPDATE time_zones SET holiday_pass=1");
  EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), holiday);
  exec("UPDATE user_access SET zone=0");
  EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), holiday);  // the holiday comes before zone 0
  // With the holiday gone, the zone 0 set above becomes the deciding reason.
  exec("DELETE FROM holiday_dates");
  EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), "unknown: 人員使用時段索引 0，系統沒有可判讀的時段資料");
  // No zone row has index 9; this missing row has a message of its own, distinct from index 0.
  exec("UPDATE user_access SET zone=9");
  EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), "unknown: 找不到此時段的主機設定");

  // A link of 64 (an imported .ZON's end of chain) and broken day texts cannot be judged; 127 can.
  exec("UPDATE user_access SET zone=1");
  // The days variants break one rule each: too few values, 1441 beyond the 1440 minutes of a day,
  // a value that is not a number, and a Monday whose start (1080) comes after its end (480).
  for (const std::string& change :
       {std::string("link=64"), std::string("link=2"), std::string("days='0,0,480'"),
        std::string("days='0,0,480,1441,480,1080,480,1080,480,1080,480,1080,540,720'"),
        std::string("days='0,0,480,x,480,1080,480,1080,480,1080,480,1080,540,720'"),
        std::string("days='0,0,1080,480,480,1080,480,1080,480,1080,480,1080,540,720'")}) {
    // Restores both columns first, so that each change is judged alone; otherwise link=64 would
    // stay and hide the later cases.
    exec("UPDATE time_zones SET link=0,days='0,0,480,1080,480,1080,480,1080,480,1080,480,1080,540,720'");
    exec("UPDATE time_zones SET " + change);
    EXPECT_EQ(item("2026-06-15T10:00", "通行時段"), cannot) << change;
  }
  // The range 0 to 1440 covers the whole day, yet 00:00 still equals the start and stays unknown,
  // while 12:00 is minute 720 and inside.
  exec("UPDATE time_zones SET link=127,days='0,1440,0,1440,0,1440,0,1440,0,1440,0,1440,0,1440'");
  EXPECT_EQ(item("2026-06-15T00:00", "通行時段"), cannot);
  EXPECT_EQ(item("2026-06-15T12:00", "通行時段"), open);
}

TEST_F(Diagnose, ChecksCredentialsExpiryAndTheGroupsDoor) {
  exec("UPDATE user_access SET mode=0");
  EXPECT_EQ(item("2026-06-15T10:00", "通行模式"), "blocked: 主機設定為不可通行");
  // Only the status is compared: mode 0 blocks the passage item but leaves the credential item at
  // ok.
  EXPECT_EQ(item("2026-06-15T10:00", "憑證設定").substr(0, 2), "ok");
  // Mode 3 needs card and PIN. The fixture's person has card 1234 and PIN 0, which counts as not
  // set, so the PIN is what is missing.
  exec("UPDATE user_access SET mode=3");
  EXPECT_EQ(item("2026-06-15T10:00", "個人密碼"), "blocked: 讀卡加密碼模式但主機沒有設定個人密碼");
  // The reverse case: card 0 counts as no card, while the PIN is now present.
  exec("UPDATE users SET card_tag=0,pin=12");
  EXPECT_EQ(item("2026-06-15T10:00", "卡片"), "blocked: 讀卡加密碼模式但主機沒有卡片資料");
  // A missing credential is reported under its own label in place of the general credential item.
  EXPECT_EQ(item("2026-06-15T10:00", "憑證設定"), "-");

  // An enabled expiry with a zero date is unknown, neither expired nor unlimited.
  exec("UPDATE user_access SET expire_enable=1,expire_y=0,expire_m=0,expire_d=0");
  EXPECT_EQ(item("2026-06-15T10:00", "有效期限"), "unknown: 期限資料格式無法判讀");
  // The year is stored as two digits, 26 for 2026. The expiry day itself counts in full: 23:59 on
  // the 15th passes, and the next minute is blocked.
  exec("UPDATE user_access SET expire_y=26,expire_m=6,expire_d=15");
  EXPECT_EQ(item("2026-06-15T23:59", "有效期限"), "ok: 所選時間未超過主機設定期限");
  EXPECT_EQ(item("2026-06-16T00:00", "有效期限"), "blocked: 所選時間已超過主機設定期限");

  // The built-in group passes any door of any device, even an empty one, while the device is reported missing.
  json any = diagnose("user_no=5&device=&door=16&at=2026-06-15T10:00");
  // The list is built here because verdicts() sends the fixture's controller key, and this case
  // needs an empty device.
  std::vector<std::string> labels;
  for (const json& i : any["items"]) labels.push_back(i["status"].get<std::string>() + "|" + i["label"].get<std::string>());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "ok|門組"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "blocked|設備"), labels.end());

  // Group 8 has no devices yet, so the refusal names the device; once the device is listed, the
  // refusal names the door.
  exec("INSERT INTO access_groups(id,name) VALUES(8,'夜班');UPDATE user_access SET group_id=8");
  EXPECT_EQ(item("2026-06-15T10:00", "門組"), "blocked: 此設備不在該人員門組的目標清單中");
  // The last value is a door mask: 5 is binary 101, doors 1 and 3, so door 3 passes and door 2 is
  // blocked.
  exec("INSERT INTO access_group_devices VALUES(8,'" + key_ + "',5)");
  EXPECT_EQ(item("2026-06-15T10:00", "門組", 3), "ok: 主機門組設定包含所選門位（實體門位對應仍須現場確認）");
  EXPECT_EQ(item("2026-06-15T10:00", "門組", 2), "blocked: 主機門組設定未包含所選門位");
}

TEST_F(Diagnose, FindsTheLatestRefusalUpToTheEndOfTheMinute) {
  const std::string none = "unknown: 所選時間前沒有可關聯的拒絕事件，或事件尚未收取";
  // Each event misses one condition: the first is a minute too late, the second comes from another
  // device, and the third is a permitted passage.
  exec("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,source_device) VALUES"
       "(1,'2026-06-15 08:31:00',5,'拒絕｜無此門權限',5,'" + key_ + "'),"
       "(1,'2026-06-15 08:29:00',4,'拒絕｜時段',5,'other@2'),"
       "(1,'2026-06-15 08:20:00',17,'允許｜正常',5,'" + key_ + "')");
  EXPECT_EQ(item("2026-06-15T08:30", "最近拒絕事件"), none);
  // The request names only the minute 08:30, so an event at 08:30:59 still counts.
  exec("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,source_device) VALUES"
       "(1,'2026-06-15 08:30:59',3,'拒絕｜卡片無效',5,'" + key_ + "')");
  EXPECT_EQ(item("2026-06-15T08:30", "最近拒絕事件"), "unknown: 2026-06-15 08:30:59：拒絕｜卡片無效（事件可能不是本次刷卡）");

  // Events without a source device count for the controller only while its node is its own and has one source.
  exec("DELETE FROM access_events;INSERT INTO access_events(node,event_time,func_code,event_name,user_no) VALUES"
       "(1,'2026-06-15 08:10:00',5,'拒絕｜舊',5)");
  // The 28 characters are "unknown: " (9) and the time stamp (19); the cut falls before the
  // event's name.
  EXPECT_EQ(item("2026-06-15T08:30", "最近拒絕事件").substr(0, 28), "unknown: 2026-06-15 08:10:00");
  // A second controller on node 1 makes the 08:10 event ambiguous, so it is no longer attributed
  // to the first.
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.9:1621@1','10.0.0.9:1621',1,'另一台')");
  EXPECT_EQ(item("2026-06-15T08:30", "最近拒絕事件"), none);
}

TEST_F(Diagnose, OptionsListPeopleAndControllers) {
  exec("INSERT INTO users(user_no) VALUES(2)");
  // The exact text fixes the member order and the sorting: person 2 comes before 5 though inserted
  // later, and a missing name is an empty string.
  EXPECT_EQ(call(handle_access_diagnose_options, "GET", "/api/access/diagnose-options").body,
            R"({"ok":true,"people":[{"user_no":2,"name":""},{"user_no":5,"name":"王小明"}],)"
            R"("devices":[{"key":"10.0.0.1:1621@1","name":"卡機","node":1,"retired":false}]})");
}

}  // namespace
}  // namespace vorn::access::test
