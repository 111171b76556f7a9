// The roll-back package's rules: what each Default.usr record holds, the group numbers, the events written and
// skipped, and one table of everything the legacy files cannot express, each refusing the whole package.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "backup/legacy_export.h"
#include "backup/legacy_formats.h"
#include "backup_fixture.h"

namespace vorn::backup {
namespace {

// Fills a test database with people, controllers, groups, holidays and events through plain SQL,
// has build_legacy_export turn it into the roll-back package, and compares the result byte by byte
// or message by message. The helpers person and device insert rows, build runs the export over
// February 2024, and error reduces the outcome to a message. One test reads fields back at fixed
// offsets in the files. The other empties the tables before each case, so that a refusal comes
// from that case's rows alone.
unsigned byte(const std::string& b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
// Low byte first: a pin of 4321 is 0x10E1 and is stored as 0xE1, 0x10.
unsigned u16(const std::string& b, std::size_t at) { return byte(b, at) | (byte(b, at + 1) << 8); }

class LegacyExport : public test::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    all_ = one("SELECT id FROM access_groups WHERE builtin='all'");
  }
  // The access text is "mode,zone,group" and goes into the SQL as it stands, with ALL replaced by
  // the real id of the built-in group. An empty text leaves the person without a user_access row.
  // The card 65538 is 1 * 65536 + 2, so its two halves differ and a swap would show.
  void person(int n, const std::string& name, const std::string& access = "1,0,ALL") {
    exec("INSERT INTO users(user_no,name,emp_id,alias,card_tag,pin) VALUES(" + std::to_string(n) + ",'" + name +
         "','E" + std::to_string(n) + "','',65538,4321)");
    std::string a = access;
    if (auto at = a.find("ALL"); at != std::string::npos) a.replace(at, 3, all_);
    if (!access.empty()) exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(n) + "," + a + ")");
  }
  // The key is the address, "@" and the node, and the group rows in the tests spell the same key
  // by hand. Passing an address lets two controllers share one node.
  void device(int node, const std::string& address = "") {
    const std::string addr = address.empty() ? "10.0.0." + std::to_string(node) + ":4001" : address;
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + addr + "@" + std::to_string(node) + "','" +
         addr + "'," + std::to_string(node) + ",'門')");
  }
  // The range is fixed and takes in the leap day; the year argument sets only the holiday year.
  Result<LegacyExportPackage> build(int year = 2024) {
    return build_legacy_export(db(), {2024, 2, 1}, {2024, 2, 29}, year);
  }
  // Empty on success, so a case that is wrongly accepted fails with an empty text against the
  // expected message.
  std::string error() {
    auto p = build();
    return p ? "" : p.error().message;
  }
  std::string all_;
};

TEST_F(LegacyExport, TheRecordsGroupsAndEvents) {
  person(7, "王小明");
  person(8, "停用者", "3,5,ALL");
  // Mode 3 refuses the whole package for an active person, as the table below shows; for an
  // inactive one the export goes through and writes mode 0.
  exec("UPDATE users SET employment_status='inactive' WHERE user_no=8");
  exec("UPDATE user_access SET expire_enable=1,expire_y=24,expire_m=2,expire_d=29 WHERE user_no=7");
  device(7);
  exec("INSERT INTO access_groups(name) VALUES('七號門')");
  const std::string group = one("SELECT MAX(id) FROM access_groups");
  // 65535 sets all sixteen door bits; a group that opens only some of them is refused.
  exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(" + group + ",'10.0.0.7:4001@7',65535)");
  person(9, "門組人", "1,0," + group);
  // Of the six rows two are exported, the pass on the 29th and the code 16 on the 10th. Three are
  // counted as skipped, and the one at midnight on 1 March lies outside the range and is not
  // counted at all.
  exec("INSERT INTO access_events(event_time,node,func_code,user_no,card_tag,port) VALUES"
       "('2024-02-29 08:05:09',3,11,7,65538,1),('2024-02-29 09:00:00',3,0,7,65538,1),('2024-02-29 09:00:01',3,3,7,1,1),"
       "('2024-02-29 10:00:00',3,16,0,0,NULL),('2024-02-10 10:00:00',3,16,0,0,2),('2024-03-01 00:00:00',3,11,7,1,1)");
  auto p = build().value();
  ASSERT_EQ(p.files.size(), 6u);
  // The message files follow the four setting files in date order, although the row of the 10th
  // was inserted after those of the 29th.
  EXPECT_EQ(p.files[4].path, "701Voveda/20240210.msg");
  EXPECT_EQ(p.files[5].path, "701Voveda/20240229.msg");
  EXPECT_EQ(p.events, 2u);
  const auto summary = nlohmann::json::parse(p.summary);
  EXPECT_EQ(summary["skipped"], 3);  // codes 0 and 3, and a NULL port
  EXPECT_EQ(summary["files"][1]["count"], 2);  // 'all' and the other group
  EXPECT_EQ(summary["fingerprint"].get<std::string>().size(), 64u);
  // Position 1 is right after the opening brace. The check is made on the raw text because parsing
  // would hide the order of the members.
  EXPECT_EQ(p.summary.find("\"events\":2,\"files\":"), 1u);

  const std::string& usr = p.files[0].bytes;
  // 50,000 records of 576 bytes. Record 0 exists too, so user n starts at n * 576 and 49999 is the
  // last usable position.
  ASSERT_EQ(usr.size(), 28'800'000u);
  const std::size_t r7 = 7 * 576, r8 = 8 * 576, r9 = 9 * 576;
  EXPECT_EQ(u16(usr, r7 + 0), 4321u);
  EXPECT_EQ(u16(usr, r7 + 2), 2u);
  EXPECT_EQ(u16(usr, r7 + 12), 1u);
  EXPECT_EQ(byte(usr, r7 + 5), 0x40u | 0x04u);  // mode 1, expiry enabled
  EXPECT_EQ(byte(usr, r7 + 6), 0u);             // the group 'all' is 701 group 0
  // The database holds the two-digit year 24; the file holds the full year.
  EXPECT_EQ(u16(usr, r7 + 14), 2024u);
  EXPECT_EQ(byte(usr, r7 + 8), 2u);
  EXPECT_EQ(byte(usr, r7 + 9), 29u);
  EXPECT_EQ(u16(usr, r7 + 56), u'王');
  EXPECT_EQ(u16(usr, r7 + 140), 2000u);
  // The pin stands twice in the record, at 0 and at 524, and both copies must agree.
  EXPECT_EQ(u16(usr, r7 + 524), 4321u);
  EXPECT_EQ(byte(usr, r8 + 5), 0u);  // inactive: mode bits 0 even with mode 3
  EXPECT_EQ(byte(usr, r8 + 10), 5u);
  // No expiry was set for this person, and the date fields then hold 31 December 2079 instead of
  // zeros.
  EXPECT_EQ(u16(usr, r8 + 14), 2079u);
  EXPECT_EQ(byte(usr, r8 + 8), 12u);
  EXPECT_EQ(byte(usr, r8 + 9), 31u);
  EXPECT_EQ(byte(usr, r9 + 6), 1u);  // the first free number
  // A group record has 514 bytes, two before the door bits. Node 7 is bit 7 of the first bit byte,
  // at 514 + 2 = 516.
  EXPECT_EQ(byte(p.files[1].bytes, 514 * 1 + 2), 1u << 7);  // node 7 of group 1

  // The leap-day card pass, data byte by data byte after the function byte.
  const auto events = parse_msg_records(p.files[5].bytes, "x").value();
  ASSERT_EQ(events.size(), 1u);
  // The inserted row has no weekday, so the export derives it from the date; 5 for a Thursday
  // means that Sunday counts as 1.
  EXPECT_EQ(events[0].weekday, 5);  // a Thursday
  EXPECT_EQ(events[0].card_tag, 65538u);
}

TEST_F(LegacyExport, WhatTheLegacyFilesCannotExpress) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a name of 32 units", [&] { person(1, std::string(32, 'a')); }, "用戶位置 1 的姓名無法完整寫入 701"},
      {"an empty name", [&] { person(1, "  "); }, "用戶位置 1 缺少姓名"},
      {"an employee number of 20 units", [&] { exec("INSERT INTO users(user_no,name,emp_id) VALUES(1,'A','" + std::string(20, '1') + "')"); },
       "用戶位置 1 的工號無法完整寫入 701"},
      {"position 50,000", [&] { person(50000, "A"); }, "用戶位置 50000 超出 701 可用範圍 1～49999"},
      {"mode 3", [&] { person(1, "A", "3,0,ALL"); }, "用戶位置 1 的管制模式或通行選項尚無等效的 701 匯出格式"},
      {"mode 1 with patrol",
       [&] {
         person(1, "A");
         // The update needs no WHERE because the person just added is the only one in the table.
         exec("UPDATE user_access SET patrol=1");
       },
       "用戶位置 1 的管制模式或通行選項尚無等效的 701 匯出格式"},
      {"an impossible expiry",
       [&] {
         person(1, "A");
         // 2023 is not a leap year; the same day with the year 24 is accepted in the test above.
         exec("UPDATE user_access SET expire_enable=1,expire_y=23,expire_m=2,expire_d=29");
       },
       "用戶位置 1 的通行期限日期無效"},
      {"two controllers of node 5",
       [&] {
         device(5, "10.0.0.1:4001");
         device(5, "10.0.0.2:4001");
       },
       "站號 5 無法唯一對應到 701 的門位"},
      {"node 255", [&] { device(255); }, "站號 255 無法唯一對應到 701 的門位"},
      {"a group opening only door 1",
       [&] {
         device(3);
         exec("INSERT INTO access_groups(name) VALUES('半')");
         exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT MAX(id),'10.0.0.3:4001@3',1 FROM access_groups");
       },
       "門組 GROUP 在站號 3 只開放部分門位，701 無法等效表示"},
      {"a group of a retired controller",
       [&] {
         device(3);
         exec("UPDATE configured_devices SET retired_at='2024-01-01 00:00:00'");
         exec("INSERT INTO access_groups(name) VALUES('舊')");
         exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT MAX(id),'10.0.0.3:4001@3',65535 FROM access_groups");
       },
       "門組 GROUP 有已停用或不存在的卡機"},
      {"121 holidays",
       [&] {
         for (int d = 0; d < 121; ++d)
           exec("INSERT INTO holiday_dates(date,name) VALUES(date('2024-01-01','+" + std::to_string(d) + " days'),'')");
       },
       "2024 年有 121 天假日，701 最多可保存 120 天，超出 1 天"},
      {"two sources of one node on one day",
       [&] {
         exec("INSERT INTO access_events(event_time,node,func_code,user_no,card_tag,port,source_device) VALUES"
              "('2024-02-02 08:00:00',4,11,1,1,1,'a@4'),('2024-02-02 09:00:00',4,11,1,1,1,'b@4')");
       },
       "2024-02-02 的站號 4 有多個來源，701 無法區分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // IS NOT also matches rows whose builtin is NULL, which a plain <> would leave behind. The
    // 'all' group has to stay, since all_ was read once in SetUp.
    exec("DELETE FROM users; DELETE FROM user_access; DELETE FROM configured_devices; DELETE FROM access_group_devices; "
         "DELETE FROM access_groups WHERE builtin IS NOT 'all'; DELETE FROM holiday_dates; DELETE FROM access_events");
    c.setup();
    std::string expected = c.error;
    // The id of a new group is known only after the setup has run, so the table holds the word
    // GROUP and the newest id is put in here.
    if (auto at = expected.find("GROUP"); at != std::string::npos)
      expected.replace(at, 5, one("SELECT MAX(id) FROM access_groups"));
    EXPECT_EQ(error(), expected);
  }
  // 120 holidays fill the whole file; the range and year limits.
  exec("DELETE FROM holiday_dates; DELETE FROM access_events");
  for (int d = 0; d < 120; ++d)
    exec("INSERT INTO holiday_dates(date,name) VALUES(date('2024-01-01','+" + std::to_string(d) + " days'),'')");
  auto full = build();
  ASSERT_TRUE(full) << full.error().message;
  // Two bytes a date, month then day, so the 120th starts at 2 * 119 = 238. 31 + 29 + 31 days end
  // with March, and 29 more reach 29 April.
  EXPECT_EQ(byte(full->files[2].bytes, 238), 4u);  // the 120th date is 29 April
  EXPECT_EQ(byte(full->files[2].bytes, 239), 29u);
  // A leap year from end to end is exactly 366 days, the longest range accepted.
  EXPECT_TRUE(build_legacy_export(db(), {2024, 1, 1}, {2024, 12, 31}, 2024));
  // The ranges are 367 days long, reversed, and begun before 2000. The first element names its
  // type so that the type of the list can be deduced from it.
  for (auto [from, to] : {std::pair<web::CivilDate, web::CivilDate>{{2024, 1, 1}, {2025, 1, 1}},
                          {{2024, 2, 2}, {2024, 2, 1}},
                          {{1999, 12, 31}, {2000, 1, 1}}})
    EXPECT_EQ(build_legacy_export(db(), from, to, 2024).error().message, "事件日期須介於 2000 至 2099 年，單次最多 366 天");
  EXPECT_EQ(build(2100).error().message, "假日年度必須介於 2000 到 2099 年");
}

}  // namespace
}  // namespace vorn::backup
