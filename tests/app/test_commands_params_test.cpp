// get-params, set-relay, get-timezone and get-holidays against a simulated E-series controller.
#include "app/test_command_table.h"

namespace vorn::app {
namespace {

using golden::expect_nothing_sent;
using golden::fault;
using golden::GoldenCase;
using sim::FaultKind;

constexpr const char* kDefaultParams =
    "控制器站號 1（VK-330Ev5/340E, type 0xC2）\n"
    "  門數：主門 1 / WG門 2\n"
    "  開門(繼電器)時間：主門 5.0s · WG 5.0s · 警報 30.0s\n"
    "  關門延遲：主門 3s · WG 3s\n"
    "  拒同卡間隔：0.0s\n"
    "  存取模式：其他（0）· 容量模式：16384/64樓\n"
    "  UART2／生物模組設定：Fingerprint 3DO-1500\n"
    "  反潛回(主門)：關 · Egress按鈕(主門)：關\n"
    "  Edit密碼：0 · 一般密碼：0\n"
    "  [16H 複核] 開門時間 主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
    "  主卡1：（未設）\n"
    "  主卡2：（未設）\n"
    "  主卡3：（未設）\n";

sim::Bytes relay_block(const sim::Simulator& s) {
  return const_cast<sim::Simulator&>(s).with_station(1, [](sim::Station& st) { return st.param_blocks.at(22); });
}

void expect_relay_block(test::SimHarness& h, sim::Bytes want) { EXPECT_EQ(relay_block(h.sim()), want); }

TEST(ParamTestCommands, GoldenOutputs) {
  std::vector<GoldenCase> cases = {
      {"get-params of a new controller", {"get-params", "@", "1"}, kDefaultParams, "", 0},
      {"get-params names an unknown type, prints times to a tenth and reports the missing relay block",
       {"get-params", "@", "1"},
       "控制器站號 1（未知, type 0x51）\n"
       "  門數：主門 1 / WG門 2\n"
       "  開門(繼電器)時間：主門 123.5s · WG 0.0s · 警報 30.0s\n"
       "  關門延遲：主門 3s · WG 3s\n"
       "  拒同卡間隔：3.0s\n"
       "  存取模式：僅4碼PIN（8）· 容量模式：65536/16樓\n"
       "  UART2／生物模組設定：Fingerprint 9000\n"
       "  反潛回(主門)：開 · Egress按鈕(主門)：開\n"
       "  Edit密碼：123456 · 一般密碼：1234\n"
       "  [16H] 讀取失敗: 設定讀回的回應種類或長度不符\n"
       "  主卡1：00 00 00 00 00 01 E2 40\n"
       "  主卡2：（未設）\n"
       "  主卡3：FF FF FF FF FF FF FF 00\n",
       "", 0,
       [](sim::Simulator& s) {
         s.with_station(1, [](sim::Station& st) {
           sim::Bytes& q = st.param_blocks[0];
           q[0] = 0x51;
           q[3] = 0x00, q[4] = 0x01, q[5] = 0xE2, q[6] = 0x40;
           q[15] = 0x04, q[16] = 0xD2;
           q[23] = 0x01, q[24] = 0x2C;
           q[25] = 0x30, q[26] = 0x39;  // 12345 hundredths
           q[27] = 0x00, q[28] = 0x00;
           q[31] = 0x90;
           q[38] = 8;
           q[42] = 3;
           q[48] = 2;
           st.param_blocks.erase(22);
           sim::Bytes& m = st.param_blocks[4];
           m[5] = 0x01, m[6] = 0xE2, m[7] = 0x40;
           m[0] = m[1] = m[2] = m[3] = m[4] = 0x00;
           m[23] = 0x00;
         });
       }},
      {"get-params names access mode 4", {"get-params", "@", "1"},
       std::string(kDefaultParams).replace(std::string(kDefaultParams).find("其他（0）"), std::string("其他（0）").size(),
                                           "位址+4碼PIN（4）"),
       "", 0, [](sim::Simulator& s) { s.with_station(1, [](sim::Station& st) { st.param_blocks[0][38] = 4; }); }},
      {"get-params ends when the option block cannot be read", {"get-params", "@", "1"}, "",
       "錯誤: 選項參數讀回長度不足\n", 1,
       [](sim::Simulator& s) { s.with_station(1, [](sim::Station& st) { st.param_blocks[0].resize(40); }); }},

      {"set-relay writes hundredths and proves them",
       {"set-relay", "@", "1", "3", "0.5", "0", "2.5"},
       "寫前現值(備份)：主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
       "⚠️ 寫入 0x20/16H：主 3.0s · WG 0.5s · 警報 0.0s · 電梯 2.5s\n"
       "讀回核對：✓ 相符 · 已讀回核對相符\n",
       "", 0, {}, [](test::SimHarness& h) { expect_relay_block(h, {0x01, 0x2C, 0x00, 0x32, 0x00, 0x00, 0x00, 0xFA}); }},
      {"set-relay rounds to hundredths: 2.25 s is 225",
       {"set-relay", "@", "1", "1e0", "+0.25", ".5", "2.25"},
       "寫前現值(備份)：主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
       "⚠️ 寫入 0x20/16H：主 1.0s · WG 0.2s · 警報 0.5s · 電梯 2.2s\n"
       "讀回核對：✓ 相符 · 已讀回核對相符\n",
       "", 0, {}, [](test::SimHarness& h) { expect_relay_block(h, {0x00, 0x64, 0x00, 0x19, 0x00, 0x32, 0x00, 0xE1}); }},
      {"set-relay holds values within 0 and 65535 hundredths, and not a number gives 0",
       {"set-relay", "@", "1", "-2", "700", "nan", "inf"},
       "寫前現值(備份)：主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
       "⚠️ 寫入 0x20/16H：主 -2.0s · WG 700.0s · 警報 nans · 電梯 infs\n"
       "讀回核對：✓ 相符 · 已讀回核對相符\n",
       "", 0, {}, [](test::SimHarness& h) { expect_relay_block(h, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}); }},
      {"set-relay still writes when the relay times cannot be read first",
       {"set-relay", "@", "1", "3", "0.5", "0", "2.5"},
       "⚠️ 寫入 0x20/16H：主 3.0s · WG 0.5s · 警報 0.0s · 電梯 2.5s\n讀回核對：✓ 相符 · 已讀回核對相符\n", "", 0,
       [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x12, {0x16}, 3)); },
       [](test::SimHarness& h) { expect_relay_block(h, {0x01, 0x2C, 0x00, 0x32, 0x00, 0x00, 0x00, 0xFA}); }},
      {"set-relay whose write is not taken fails and does not write again",
       {"set-relay", "@", "1", "3", "0.5", "0", "2.5"},
       "寫前現值(備份)：主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
       "⚠️ 寫入 0x20/16H：主 3.0s · WG 0.5s · 警報 0.0s · 電梯 2.5s\n"
       "讀回核對：✗ 未相符 · 讀回與寫入不符；未自動重寫\n",
       "錯誤: 繼電器時間寫入未通過讀回核對\n", 1, [](sim::Simulator& s) { s.inject(fault(FaultKind::AckNotApplied, 0x20)); },
       [](test::SimHarness& h) {
         EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"12", "20", "12"}));
       }},
      {"set-relay without an acknowledgement", {"set-relay", "@", "1", "3", "0.5", "0", "2.5"},
       "寫前現值(備份)：主 5.0s · WG 5.0s · 警報 30.0s · 電梯 0.0s\n"
       "⚠️ 寫入 0x20/16H：主 3.0s · WG 0.5s · 警報 0.0s · 電梯 2.5s\n"
       "讀回核對：✗ 未相符 · 寫入未取得 ACK，未讀回\n",
       "錯誤: 繼電器時間寫入未通過讀回核對\n", 1, [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x20)); }},
      {"set-relay with a value that is no number sends nothing", {"set-relay", "@", "1", "3", "abc", "0", "2"}, "",
       "錯誤: invalid float literal\n", 1, {}, expect_nothing_sent},
      {"set-relay with an empty value sends nothing", {"set-relay", "@", "1", "3", "1", "0", ""}, "",
       "錯誤: cannot parse float from empty string\n", 1, {}, expect_nothing_sent},
      {"set-relay takes no hexadecimal", {"set-relay", "@", "1", "0x1", "1", "0", "1"}, "",
       "錯誤: invalid float literal\n", 1, {}, expect_nothing_sent},

      {"get-timezone prints the zone day by day",
       {"get-timezone", "@", "1", "4"},
       "  時段 4 · 假日可通行=true · 連結=2 · 等級=3\n"
       "    週日 --:-- ~ --:--\n"
       "    週一 08:00 ~ 18:00\n"
       "    週二 00:01 ~ 23:59\n"
       "    週三 --:-- ~ --:--\n"
       "    週四 --:-- ~ --:--\n"
       "    週五 --:-- ~ --:--\n"
       "    週六 --:-- ~ --:--\n",
       "", 0,
       [](sim::Simulator& s) {
         s.with_station(1, [](sim::Station& st) {
           std::array<std::uint8_t, 30> z{};
           z[0] = 0x82, z[1] = 3;
           z[6] = 0x01, z[7] = 0xE0, z[8] = 0x04, z[9] = 0x38;    // Monday 480 to 1080
           z[10] = 0x00, z[11] = 0x01, z[12] = 0x05, z[13] = 0x9F;  // Tuesday 1 to 1439
           st.time_zones[4] = z;
         });
       }},
      {"get-timezone with a bad zone number sends nothing", {"get-timezone", "@", "1", "x"}, "",
       "錯誤: invalid digit found in string\n", 1, {}, expect_nothing_sent},

      {"get-holidays with an unreadable count asks for 16 entries",
       {"get-holidays", "@", "1", "x"}, "  假日 01/01\n  假日 12/25\n", "", 0,
       [](sim::Simulator& s) {
         s.with_station(1, [](sim::Station& st) {
           st.holidays[0] = 1, st.holidays[1] = 1, st.holidays[2] = 12, st.holidays[3] = 25;
         });
       },
       [](test::SimHarness& h) {
         ASSERT_EQ(h.sim().requests().size(), 1u);
         EXPECT_EQ(h.sim().requests()[0].data, (sim::Bytes{0x00, 16, 'R'}));
       }},
      {"get-holidays of an empty table", {"get-holidays", "@", "1", "3"}, "  （無假日）\n", "", 0, {},
       [](test::SimHarness& h) { EXPECT_EQ(h.sim().requests()[0].data, (sim::Bytes{0x00, 3, 'R'})); }},
  };
  golden::run_table(cases);
}

// The simulator's H-series controller answers the parameter reads too, under a type byte of no E model.
TEST(ParamTestCommands, GetParamsOfTheSimulatorsHSeriesController) {
  std::string want(kDefaultParams);
  want.replace(0, want.find('\n'), "控制器站號 1（未知, type 0x51）");
  golden::run_table({{"get-params of an H-series controller", {"get-params", "@", "1"}, want, "", 0}},
                    sim::Series::H);
}

}  // namespace
}  // namespace vorn::app
