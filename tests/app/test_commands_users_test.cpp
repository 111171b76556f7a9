// get-user, set-user, set-doors, upload-user, get-alias and clear-user against a simulated E-series controller:
// the exact output of each, what reached the controller, and refusals that send nothing.
#include "app/test_command_table.h"
#include "controller/user_payload.h"
#include "platform/clock.h"

namespace vorn::app {
namespace {

using golden::expect_nothing_sent;
using golden::fault;
using golden::GoldenCase;
using sim::FaultKind;

constexpr const char* kEmptyLine5 =
    "  位址 5 · 卡號 0:00000 (0x00000000) · PIN 0 · Mode 0x00 · Zone 0x00 · 門 0x0000 · 期限 2000-00-00 · Level "
    "0x00 · Option 0x00  [空槽]\n";

controller::CtrlUser rich_user(std::uint16_t position) {
  controller::CtrlUser u;
  u.user_addr = position;
  u.card_tag = 7u << 16 | 9u;
  u.pin = 1234;
  u.access_mode = 2;
  u.zone = 5;
  u.doors = 0x00FF;
  u.expire = {26, 12, 31};
  u.level = 1;
  u.zone2 = 3;
  u.antipassback = true;
  return u;
}

void seed_user(sim::Simulator& s, std::uint16_t position, controller::CtrlUser u) {
  u.user_addr = position;
  s.with_station(1, [&](sim::Station& st) { st.users[position] = test::stored_record(u); });
}

std::array<std::uint8_t, 16> name_field(std::initializer_list<std::uint8_t> head) {
  std::array<std::uint8_t, 16> f;
  f.fill(0x20);
  std::copy(head.begin(), head.end(), f.begin());
  return f;
}

void expect_no_write(test::SimHarness& h) {
  for (const auto& name : golden::request_names(h.sim())) EXPECT_NE(name, "83");
}

TEST(UserTestCommands, GoldenOutputs) {
  std::vector<GoldenCase> cases = {
      {"get-user with an unreadable count reads one position", {"get-user", "@", "1", "5", "abc"}, kEmptyLine5, "", 0,
       {}, [](test::SimHarness& h) {
         ASSERT_EQ(h.sim().requests().size(), 1u);
         EXPECT_EQ(h.sim().requests()[0].data, (sim::Bytes{0x00, 0x05, 0x01}));
       }},
      {"get-user with count 11 is refused before anything is sent",
       {"get-user", "@", "1", "1", "11"}, "", "錯誤: 讀取筆數須為 1~10，且不得超出用戶位置範圍\n", 1, {},
       expect_nothing_sent},
      {"get-user of the last position prints the card halves and the whole card",
       {"get-user", "@", "1", "65535"},
       "  位址 65535 · 卡號 7:00009 (0x00070009) · PIN 1234 · Mode 0x80 · Zone 0x05 · 門 0x00FF · 期限 2026-12-31 · "
       "Level 0x43 · Option 0x80\n",
       "", 0, [](sim::Simulator& s) { seed_user(s, 65535, rich_user(0)); }},
      {"get-user of two positions numbers each line",
       {"get-user", "@", "1", "4", "2"},
       "  位址 4 · 卡號 7:00009 (0x00070009) · PIN 1234 · Mode 0x80 · Zone 0x05 · 門 0x00FF · 期限 2026-12-31 · "
       "Level 0x43 · Option 0x80\n" +
           std::string(kEmptyLine5),
       "", 0, [](sim::Simulator& s) { seed_user(s, 4, rich_user(0)); }},
      {"get-user with a bad start position", {"get-user", "@", "1", "-1"}, "", "錯誤: invalid digit found in string\n",
       1, {}, expect_nothing_sent},
      {"get-user with a bad station", {"get-user", "@", "256", "1"}, "", "錯誤: node 須為 0~255: 256\n", 1, {},
       expect_nothing_sent},

      {"set-user prints the frame, the reply and its function",
       {"set-user", "@", "1", "5", "7:9", "1234"},
       "⚠️ 寫入控制器 TX(0x83): 7E 1F 01 83 01 00 05 00 00 00 00 00 07 00 09 00 00 04 D2 80 00 FF FF 00 00 00 00 00 00 "
       "00 00 21 0F\nRX: 7E 04 00 04 FB FF\n  回應 func=0x04 → ACK（成功）\n",
       "", 0, {}, [](test::SimHarness& h) {
         auto stored = h.sim().with_station(1, [](sim::Station& st) { return st.users.at(5); });
         controller::CtrlUser want;
         want.user_addr = 5, want.card_tag = 7u << 16 | 9u, want.pin = 1234, want.doors = 0xFFFF, want.access_mode = 2;
         EXPECT_EQ(stored, test::stored_record(want));
       }},
      {"set-user whose write is refused still ends normally: it verifies nothing",
       {"set-user", "@", "1", "5", "0x1F", "0"},
       "⚠️ 寫入控制器 TX(0x83): 7E 1F 01 83 01 00 05 00 00 00 00 00 00 00 1F 00 00 00 00 80 00 FF FF 00 00 00 00 00 00 "
       "00 00 E6 0D\nRX: 7E 04 00 05 FA FF\n  回應 func=0x05 → NACK（被拒）\n",
       "", 0, [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x83)); }},
      {"set-user with a bad PIN sends nothing", {"set-user", "@", "1", "5", "7:9", "70000"}, "",
       "錯誤: number too large to fit in target type\n", 1, {}, expect_nothing_sent},

      {"set-doors on an empty position writes nothing", {"set-doors", "@", "1", "5", "0F"}, "",
       "錯誤: 這個位置是空的；未寫入\n", 1, {}, expect_no_write},
      {"set-doors takes 0X0F as 0x000F and keeps the zone read, masked to six bits",
       {"set-doors", "@", "1", "5", "0X0F"},
       "寫入前：Mode 0x80 · Zone 0x45 · 門 0x00FF · Level 0x43 · Option 0x80\n"
       "寫入後：Mode 0x80 · Zone 0x05 · 門 0x000F · Level 0x43 · Option 0x80 · ACK 有 · 讀回相符\n",
       "", 0,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         s.with_station(1, [](sim::Station& st) { st.users[5][13] = 0x45; });
       },
       [](test::SimHarness& h) {
         auto stored = h.sim().with_station(1, [](sim::Station& st) { return st.users.at(5); });
         EXPECT_EQ(stored[13], 0x05);
         EXPECT_EQ(stored[14], 0x00);
         EXPECT_EQ(stored[15], 0x0F);
         EXPECT_EQ(stored[16], 26);  // the rest of the record is written back as read
         EXPECT_EQ(stored[19], 0x43);
         EXPECT_EQ(stored[20], 0x80);
       }},
      {"set-doors with a time zone argument writes that zone",
       {"set-doors", "@", "1", "5", "0x0x3", "9"},
       "寫入前：Mode 0x80 · Zone 0x05 · 門 0x00FF · Level 0x43 · Option 0x80\n"
       "寫入後：Mode 0x80 · Zone 0x09 · 門 0x0003 · Level 0x43 · Option 0x80 · ACK 有 · 讀回相符\n",
       "", 0, [](sim::Simulator& s) { seed_user(s, 5, rich_user(0)); }},
      {"set-doors whose read-back shows other door bits fails and does not write again",
       {"set-doors", "@", "1", "5", "0F"},
       "寫入前：Mode 0x80 · Zone 0x05 · 門 0x00FF · Level 0x43 · Option 0x80\n"
       "寫入後：Mode 0x80 · Zone 0x05 · 門 0xFF0F · Level 0x43 · Option 0x80 · ACK 有 · 讀回不符：門組位圖\n",
       "錯誤: 未完成核對；未自動重送\n", 1,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         auto f = fault(FaultKind::ReadbackDiffers, 0x87, {}, 1, 1);
         f.offset = 15;  // DATA[15]: the high byte of the door bits
         s.inject(f);
       },
       [](test::SimHarness& h) {
         EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"87", "83", "87"}));
       }},
      {"set-doors without an acknowledgement reports it and fails",
       {"set-doors", "@", "1", "5", "0F"},
       "寫入前：Mode 0x80 · Zone 0x05 · 門 0x00FF · Level 0x43 · Option 0x80\n"
       "寫入後：Mode 0x80 · Zone 0x05 · 門 0x00FF · Level 0x43 · Option 0x80 · ACK 無 · 讀回不符：門組位圖\n",
       "錯誤: 未完成核對；未自動重送\n", 1,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         s.inject(fault(FaultKind::Nack, 0x83));
       }},
      {"set-doors with a bad door text sends nothing", {"set-doors", "@", "1", "5", "0xZZ"}, "",
       "錯誤: invalid digit found in string\n", 1, {}, expect_nothing_sent},

      {"upload-user writes record and name and proves both",
       {"upload-user", "@", "1", "6", "12:345", "42", "王小明"}, "人員資料與姓名都已確認寫入；讀回核對相符\n", "", 0, {},
       [](test::SimHarness& h) {
         auto name = h.sim().with_station(1, [](sim::Station& st) { return st.names.at(6); });
         EXPECT_EQ(name, controller::device_name_field("王小明"));
       }},
      {"upload-user whose record is not acknowledged fails and sends no name",
       {"upload-user", "@", "1", "6", "12:345", "42", "王小明"},
       "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。\n",
       "錯誤: 上傳未完成核對，請依階段結果處理\n", 1, [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x83)); },
       [](test::SimHarness& h) { EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"83"})); }},

      {"get-alias prints a Big5 name without its padding and the raw bytes",
       {"get-alias", "@", "1", "3"}, "  位址 3 · 別名 AB · hex 41 42 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n", "", 0,
       [](sim::Simulator& s) { s.with_station(1, [](sim::Station& st) { st.names[3] = name_field({0x41, 0x42}); }); }},
      {"get-alias reads a name marked as UTF-16LE and a blank one",
       {"get-alias", "@", "1", "3", "2"},
       "  位址 3 · 別名 王 · hex FF FE 8B 73 20 00 20 00 20 00 20 00 20 00 20 00\n"
       "  位址 4 · 別名  · hex 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n",
       "", 0,
       [](sim::Simulator& s) {
         s.with_station(1, [](sim::Station& st) { st.names[3] = name_field({0xFF, 0xFE, 0x8B, 0x73, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00}); });
       }},

      {"clear-user clears record and name and reports both read-backs",
       {"clear-user", "@", "1", "5"},
       "清除(無效化+清別名) 位址 5: 兩段皆 ACK ✓\n  讀回使用者: 空槽 ✓\n  讀回別名: 空白 ✓\n", "", 0,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         s.with_station(1, [](sim::Station& st) { st.names[5] = name_field({0x41}); });
       }},
      {"clear-user whose name packet is not acknowledged still reports both read-backs",
       {"clear-user", "@", "1", "5"},
       "清除(無效化+清別名) 位址 5: 未全部取得 ACK\n  讀回使用者: 空槽 ✓\n  讀回別名: 仍有別名 ✗\n",
       "錯誤: 清除未全部取得 ACK\n", 1,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         s.with_station(1, [](sim::Station& st) { st.names[5] = name_field({0x41}); });
         auto f = fault(FaultKind::Nack, 0x2E);
         f.match = sim::FaultMatch::writes;
         s.inject(f);
       }},
      {"clear-user whose record is not acknowledged shows the data still there",
       {"clear-user", "@", "1", "5"},
       "清除(無效化+清別名) 位址 5: 未全部取得 ACK\n  讀回使用者: 仍有資料 ✗\n  讀回別名: 空白 ✓\n",
       "錯誤: 清除未全部取得 ACK\n", 1,
       [](sim::Simulator& s) {
         seed_user(s, 5, rich_user(0));
         s.inject(fault(FaultKind::Nack, 0x83));
       }},
  };
  golden::run_table(cases);
}

TEST(UserTestCommands, TooFewArgumentsGiveTheUsage) {
  test::SimHarness h;
  auto run = test::run_program("vorn_access", {"upload-user", h.address(), "1", "6", "1", "2"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("錯誤: 參數不足\n用法:\n")) << run.err;
  EXPECT_EQ(h.sim().connections(), 0);
}

TEST(UserTestCommands, ASilentControllerEndsWithTheNoReplyText) {
  test::SimHarness h({1}, sim::Series::E, 50);
  sim::Fault quiet;
  quiet.kind = FaultKind::Silence;
  quiet.times = -1;
  h.sim().inject(quiet);
  platform::ManualClock clock;
  platform::set_clock(&clock);
  auto run = golden::run_in_process({"get-user", h.address(), "1", "5"});
  platform::set_clock(nullptr);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "錯誤: 連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Voveda）正在連線這台卡機，或站號設定不對\n");
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace vorn::app
