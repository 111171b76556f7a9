// The parameter routes on a real database against the controller simulator: each write family's outcomes and
// previous-value texts, the field refusals that send nothing, the scan marking, templates, snapshots without
// secrets, the user import, the parallel read's order and offline entries, the user table, the duty read and the
// doors held open.
#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/bytes.h"
#include "core/text.h"
#include "devices/held_doors.h"
#include "held_doors_reset.h"
#include "devices/params_routes.h"
#include "platform/clock.h"
#include "route_fixture.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::devices {
namespace {

using nlohmann::json;
using sim::Fault;
using sim::FaultKind;
using sim::FaultMatch;
using test::fault_on;
using test::SimHarness;

// Drives the parameter route handlers with form bodies and query strings while simulated
// controllers answer them. A test lists its controllers in the database, sets station memory or
// injects faults, calls a handler, then compares the reply with what the simulator stored and with
// the function codes it logged. Controllers have to be configured and faults injected before the
// call they are meant for. Tests that reuse one simulator for several calls clear its log in
// between where they count requests. The four texts below are the outcomes of a write: no
// acknowledgement, read-back failed, read-back different and read-back equal.
constexpr const char* kNoAck = "寫入未取得 ACK，未讀回";
constexpr const char* kReadFailed = "已寫入但讀回失敗，未能驗證；未自動重寫";
constexpr const char* kDiffers = "讀回與寫入不符；未自動重寫";
constexpr const char* kMatches = "已讀回核對相符";

// Joins the fields in the order given into a URL-encoded body. Only the values are encoded, so
// keys must be plain names; without the encoding a "+" or "&" inside a value would change its
// meaning on the way in.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
  return out;
}

// The frame itself is well formed, but its data is just station 1 and a single zero byte, so it is
// the length check on the data that has to catch it.
Fault short_read_reply() {
  Fault f = fault_on(FaultKind::RawReply, 0x12, FaultMatch::reads);
  f.bytes = controller::encode_frame(0, 0x03, controller::Bytes{1, 0x00});
  return f;
}

// Adds a pinned clock and an empty held-door record to the route fixture. Pauses the routes take
// through this clock move it forward, so a test can measure them exactly.
class Params : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    platform::set_clock(&clock_);
    test::forget_all_held_doors();
  }
  void TearDown() override {
    test::forget_all_held_doors();
    // The process-wide clock was given the address of a member, so it has to let go of it before
    // this object is destroyed.
    platform::set_clock(nullptr);
    RouteFixture::TearDown();
  }

  // Configures the controller at address and node with its model and lists it as active.
  std::string configure(const std::string& address, std::uint8_t node, const std::string& model,
                        const std::string& name = "大門") {
    const std::string key = controller::format_device_key(address, node);
    // EXPECT is used because the ASSERT macros cannot stand in a function that returns a value; a
    // failed insert is recorded and the test goes on.
    EXPECT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)",
                         key, address, static_cast<int>(node), name, model));
    // The table row and the active list are kept in step here. Tests that configure a new
    // controller for each case clear both first.
    controllers_.push_back({address, node});
    return key;
  }
  // A body that is not JSON makes the parse throw, which fails the test. The status is not looked
  // at, so tests that care about it use call directly.
  json get(web::RouteHandler h, const std::string& target) { return json::parse(call(h, "GET", target).body); }
  json post(web::RouteHandler h, const std::string& path, const std::string& body) {
    return json::parse(call(h, "POST", path, body).body);
  }
  json apply(const std::string& body) { return post(handle_params_apply_route, "/api/params/apply", body); }

  platform::ManualClock clock_;
};

// Each case gets a fresh simulator with its own starting times and no leftover faults, so the
// previous values in the text are the same for every case in which they can be read.
TEST_F(Params, ERelayWriteOutcomesCarryThePreviousTimes) {
  // These are the times the simulated station starts with. The route reads them before it writes,
  // which makes that read the first one a fault can hit.
  const std::string before = "開門時間（原值 主5.0s/WG5.0s/警報30.0s/電梯0.0s）：";
  // The last two numbers of a fault are how many requests it spoils and how many it lets pass
  // first. With 3 and 1 the read of the old times succeeds and all three tries of the read-back
  // fail. With 3 alone the old times are lost: the bracketed part drops out of the text, yet the
  // write still goes ahead and is proven.
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::string msg;
  } cases[] = {
      {"proven", {}, before + kMatches},
      {"no acknowledgement", {fault_on(FaultKind::Silence, 0x20, FaultMatch::writes)}, before + kNoAck},
      {"acknowledged, not applied", {fault_on(FaultKind::AckNotApplied, 0x20, FaultMatch::writes)}, before + kDiffers},
      {"read-back times out", {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3, 1)}, before + kReadFailed},
      {"read-back from another station", {fault_on(FaultKind::WrongStation, 0x12, FaultMatch::reads, 3, 1)},
       before + kReadFailed},
      {"short read-back", {[] {
         Fault f = short_read_reply();
         // Lets the read of the old times through, so that the short frame meets the read-back and
         // the text still shows the previous values.
         f.skip = 1;
         return f;
       }()},
       before + kReadFailed},
      {"previous times unreadable", {fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3)},
       std::string("開門時間：") + kMatches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::E, 60);
    // The previous case's simulator is gone by now, so its controller must leave both the list and
    // the table.
    controllers_.clear();
    ASSERT_TRUE(db_->exec("DELETE FROM configured_devices"));
    const std::string key = configure(h.address(), 1, "E");
    for (const Fault& f : c.faults) h.sim().inject(f);
    json r = apply(form({{"device", key}, {"kind", "relay"}, {"main", "12.345"}, {"wg", "3"}, {"alarm", "600"},
                         {"lift", "0.5"}}));
    EXPECT_EQ(r["msg"], c.msg);
    // Only a proven write is ok. Losing the previous times does not make it fail, while a missing
    // or different read-back does.
    EXPECT_EQ(r["ok"], c.msg.ends_with(kMatches));
    // The write went out once, whatever came back.
    int writes = 0;
    // The comparison adds 0 or 1 for each logged request. A write repeated after a lost reply
    // would bring the sum to 2.
    for (auto func : h.functions()) writes += func == 0x20;
    EXPECT_EQ(writes, 1);
  }
}

TEST_F(Params, RelayTimesAreSentInHundredths) {
  SimHarness h({1});
  const std::string key = configure(h.address(), 1, "E");
  EXPECT_EQ(apply(form({{"device", key}, {"kind", "relay"}, {"main", "12.345"}, {"wg", "3"}, {"alarm", "600"},
                        {"lift", "0.5"}}))["ok"],
            true);
  // The lambda returns the block by value, so what is compared below is a copy that later requests
  // cannot change.
  auto block = h.sim().with_station(1, [](sim::Station& s) { return s.param_blocks[0x16]; });
  // Four 16-bit numbers, high byte first, in the order main, wg, alarm, lift. 12.345 s rounds to
  // 1235, which is 0x04D3, and the upper limit of 600 s is 60000, or 0xEA60.
  EXPECT_EQ(block, (controller::Bytes{0x04, 0xD3, 0x01, 0x2C, 0xEA, 0x60, 0x00, 0x32}));  // 1235, 300, 60000, 50
}

// The relay and close delay kinds show the same three previous values here and differ in the label
// in front of them.
TEST_F(Params, HSeriesWritesUseTheEepromWithFullWidthPreviousValues) {
  const std::string before = "（原值 開門5.0s／警報0.0s／關門延遲0.0s）：";
  const struct {
    const char* what;
    std::string body_kind;
    std::vector<Fault> faults;
    std::string msg;
  } cases[] = {
      {"door and alarm", "relay", {}, "開門／警報時間" + before + kMatches},
      {"close delay", "closedelay", {}, "關門延遲" + before + kMatches},
      {"no acknowledgement", "relay", {fault_on(FaultKind::Silence, 0x20, FaultMatch::writes)},
       "開門／警報時間" + before + kNoAck},
      {"differs", "closedelay", {test::differs_at(0x12, 1, 1)}, "關門延遲" + before + kDiffers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({2}, sim::Series::H, 60);
    controllers_.clear();
    ASSERT_TRUE(db_->exec("DELETE FROM configured_devices"));
    const std::string key = configure(h.address(), 2, "H");
    for (const Fault& f : c.faults) h.sim().inject(f);
    // One body carries the fields of both kinds so that it serves every case; the checks below
    // look at the ones that belong to the case's kind.
    json r = apply(form({{"device", key}, {"kind", c.body_kind}, {"main", "7"}, {"alarm", "2.5"}, {"close_delay", "1"}}));
    EXPECT_EQ(r["msg"], c.msg);
    // Stored values are compared in the cases without a fault. They are hundredths in two bytes,
    // high byte first: 7 s is 700 at offset 18, 2.5 s is 250 at offset 20, and a close delay of 1
    // s is 100 at offset 28.
    if (c.faults.empty()) {
      auto eeprom = h.sim().with_station(2, [](sim::Station& s) { return s.eeprom; });
      if (c.body_kind == "relay") {
        EXPECT_EQ(controller::be16(eeprom, 18), 700);
        EXPECT_EQ(controller::be16(eeprom, 20), 250);
      } else {
        EXPECT_EQ(controller::be16(eeprom, 28), 100);
      }
    }
  }
}

// One E and one H controller serve all cases and their logs are never cleared, so a single request
// from any case would show at the end.
TEST_F(Params, FieldRefusalsSendNothing) {
  SimHarness e({1});
  SimHarness hh({2}, sim::Series::H);
  const std::string ekey = configure(e.address(), 1, "E");
  const std::string hkey = configure(hh.address(), 2, "H");
  // The model matters before the fields do: closedelay is an unknown kind on E but a valid one on
  // H, and a body without a kind gets the unknown-kind text on E and the not-open-yet text on H. A
  // field left out is refused with the same text as one out of range, as the missing lift and
  // capacity show. The duress code is the exception: the last options case omits it and is refused
  // for the error count instead.
  const struct {
    std::string body;
    const char* msg;
  } cases[] = {
      {form({{"device", "nowhere@1"}, {"kind", "relay"}}), "指定卡機不在目前設定內，未傳送"},
      {form({{"device", ekey}, {"kind", "relay"}, {"main", "600.01"}, {"wg", "1"}, {"alarm", "1"}, {"lift", "1"}}),
       "開門/警報秒數須為 0~600"},
      {form({{"device", ekey}, {"kind", "relay"}, {"main", "1"}, {"wg", "1"}, {"alarm", "1"}}), "開門/警報秒數須為 0~600"},
      {form({{"device", ekey}, {"kind", "closedelay"}, {"close_delay", "1"}}), "未知的參數類型"},
      {form({{"device", ekey}}), "未知的參數類型"},
      {form({{"device", ekey}, {"kind", "access"}, {"capacity", "3"}, {"pin_mode", "4"}}), "容量模式須為 0/1/2"},
      {form({{"device", ekey}, {"kind", "access"}, {"pin_mode", "4"}}), "容量模式須為 0/1/2"},
      {form({{"device", ekey}, {"kind", "access"}, {"capacity", "1"}, {"pin_mode", "6"}}), "PIN 模式須為 4 或 8"},
      {form({{"device", ekey}, {"kind", "editpw"}, {"pw", "12a"}}), "Edit 密碼須為數字"},
      {form({{"device", ekey}, {"kind", "editpw"}}), "Edit 密碼須為數字"},
      {form({{"device", ekey}, {"kind", "options"}, {"main_close_delay", "3"}, {"wg_close_delay", "3"},
             {"arm_delay", "256"}, {"alarm_delay", "0"}, {"max_error_lock", "5"}}),
       "關門延遲／警戒／警報延遲須為 0~255 秒"},
      {form({{"device", ekey}, {"kind", "options"}, {"main_close_delay", "3"}, {"wg_close_delay", "3"},
             {"arm_delay", "1"}, {"alarm_delay", "0"}, {"duress_code", "65536"}, {"max_error_lock", "5"}}),
       "脅迫密碼須為數字"},
      {form({{"device", ekey}, {"kind", "options"}, {"main_close_delay", "3"}, {"wg_close_delay", "3"},
             {"arm_delay", "1"}, {"alarm_delay", "0"}}),
       "連續錯誤上鎖次數須為 0~255"},
      {form({{"device", hkey}, {"kind", "access"}, {"capacity", "1"}, {"pin_mode", "4"}}),
       "此項目 H 系列尚未開放（格式未經實機驗證），未傳送"},
      {form({{"device", hkey}}), "此項目 H 系列尚未開放（格式未經實機驗證），未傳送"},
      {form({{"device", hkey}, {"kind", "relay"}, {"main", "-1"}, {"alarm", "1"}}), "開門/警報秒數須為 0~600"},
      {form({{"device", hkey}, {"kind", "closedelay"}, {"close_delay", "x"}}), "關門延遲秒數須為 0~600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The raw text is compared, not parsed JSON, so the order of the members counts too.
    EXPECT_EQ(call(handle_params_apply_route, "POST", "/api/params/apply", c.body).body, web::json_ok_msg(false, c.msg));
  }
  EXPECT_TRUE(e.sim().requests().empty());
  EXPECT_TRUE(hh.sim().requests().empty());
}

TEST_F(Params, RetiredControllerIsRefusedAndEveryRequestMarksScansDirty) {
  SimHarness h({1});
  // The key is made by hand because configure would list the controller as active. Here the row
  // exists but carries a retirement time, and that has to be enough for a refusal.
  const std::string key = controller::format_device_key(h.address(), 1);
  ASSERT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) "
                       "VALUES(?1,?2,1,'舊門','E',datetime('now'))",
                       key, h.address()));
  ASSERT_TRUE(db_->exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('a@1',10,'complete'),"
                        "('b@1',10,'reading'),('c@1',10,'dirty')"));
  // The body also lacks its relay times, yet the answer is about the controller, so the device is
  // looked up before the fields are read.
  EXPECT_EQ(apply(form({{"device", key}, {"kind", "relay"}}))["msg"], "指定卡機不在目前設定內，未傳送");
  // The inner query sorts by id because group_concat promises no order of its own. The scans
  // belong to other controllers than the one named in the request, and the complete and reading
  // ones turn dirty even though the request is refused.
  auto states = db_->query_text("SELECT group_concat(state,',') FROM (SELECT state FROM device_scans ORDER BY id)");
  EXPECT_EQ(states.value(), "dirty,dirty,dirty");
  EXPECT_TRUE(h.sim().requests().empty());
}

TEST_F(Params, AccessPasswordAndMasterBlocksAreWrittenAndReadBack) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  // Each call takes a new copy of the block, so it has to be called again after every write that
  // is to be checked.
  auto block = [&](std::uint8_t selector) {
    return h.sim().with_station(1, [&](sim::Station& s) { return s.param_blocks[selector]; });
  };

  EXPECT_EQ(apply(form({{"device", key}, {"kind", "access"}, {"capacity", "2"}, {"pin_mode", "8"}, {"free_main", "1"},
                        {"free_wg", "0"}, {"black_uid", "true"}})),
            json::parse(web::json_ok_msg(true, kMatches)));
  // The bytes are free_main, free_wg, black_uid, capacity and pin_mode, in that order.
  EXPECT_EQ(block(0x19), (controller::Bytes{1, 0, 1, 2, 8}));

  // Blanks around the number and a leading plus are accepted. 4294967295 is the largest value four
  // bytes can hold, so all of them must read 0xFF.
  EXPECT_EQ(apply(form({{"device", key}, {"kind", "editpw"}, {"pw", " +4294967295 "}}))["msg"], kMatches);
  auto q = block(0x00);
  EXPECT_EQ(controller::be32(q, 3), 0xFFFFFFFFu);  // the password lives in the option block as well

  EXPECT_EQ(apply(form({{"device", key}, {"kind", "master"}, {"m0", "1:2"}, {"m1", " "}, {"m2", "65539"}}))["msg"],
            kMatches);
  // Three slots of eight bytes each. "1:2" is 1 * 65536 + 2 and ends in 0, 1, 0, 2; the plain
  // decimal 65539 ends in 0, 1, 0, 3; a blank field fills its slot with 0xFF.
  EXPECT_EQ(block(0x04), (controller::Bytes{0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0, 0, 0, 0, 0, 1, 0, 3}));
  // Fields that are left out count as blank, so this body empties all three slots and still
  // succeeds.
  EXPECT_EQ(apply(form({{"device", key}, {"kind", "master"}}))["ok"], true);
  EXPECT_EQ(block(0x04), controller::Bytes(24, 0xFF));

  // Outcomes of the blocks this route writes itself: the write is sent once, under one hold of the lock.
  const struct {
    const char* what;
    Fault fault;
    const char* msg;
  } cases[] = {
      {"no acknowledgement", fault_on(FaultKind::Silence, 0x20, FaultMatch::writes), kNoAck},
      {"refused", fault_on(FaultKind::Nack, 0x20, FaultMatch::writes), kNoAck},
      {"not applied", fault_on(FaultKind::AckNotApplied, 0x20, FaultMatch::writes), kDiffers},
      {"read-back silent", fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, 3), kReadFailed},
      {"read-back short", short_read_reply(), kReadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one simulator, so what is left of the last fault and the last log has to go
    // before the new fault is set.
    h.sim().clear_faults();
    h.sim().clear_log();
    h.sim().inject(c.fault);
    EXPECT_EQ(apply(form({{"device", key}, {"kind", "editpw"}, {"pw", "777"}}))["msg"], c.msg);
    const auto sent = h.functions();
    // This kind does not read anything before it writes. That is why the read-back faults above
    // need no skip, unlike those for the relay times.
    EXPECT_EQ(sent.front(), 0x20);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x20), 1);
  }
}

TEST_F(Params, AccessModeFlagsAreSetByOneTrueOrOn) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  const struct {
    std::optional<std::string> value;  // none: the three fields are left out
    std::uint8_t sent;
  } cases[] = {{"1", 1}, {"true", 1}, {"on", 1}, {"0", 0}, {"", 0}, {"yes", 0}, {"ON", 0}, {" on", 0}, {std::nullopt, 0}};
  // Only "1", "true" and "on" set a flag. Case and blanks count, and an unknown word, an empty
  // value and an absent field all clear it instead of being refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    // Start from the opposite, so a flag that is not written shows.
    h.sim().with_station(1, [&](sim::Station& s) { s.param_blocks[0x19] = {!c.sent, !c.sent, !c.sent, 0, 4}; });
    std::string body = form({{"device", key}, {"kind", "access"}, {"capacity", "2"}, {"pin_mode", "8"}});
    if (c.value) {
      for (const char* flag : {"free_main", "free_wg", "black_uid"}) {
        // form puts separators only between the fields of one call, so the one before each added
        // flag is written here.
        body += '&';
        body += form({{flag, *c.value}});
      }
    }
    EXPECT_EQ(apply(body), json::parse(web::json_ok_msg(true, kMatches)));
    EXPECT_EQ(h.sim().with_station(1, [&](sim::Station& s) { return s.param_blocks[0x19]; }),
              (controller::Bytes{c.sent, c.sent, c.sent, 2, 8}));
  }
}

// The option block is written as a whole, so the route first reads it and changes only the bits
// its own fields stand for. Bits set by other means survive only because of that read.
TEST_F(Params, OptionsKeepAutoOpenBitsAndAreNotSentWhenTheBlockCannotBeRead) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  // These auto-open bits are not fields of the form below, so any change to them would come from
  // the route itself.
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][31] = 0x04, s.param_blocks[0][33] = 0x88; });
  const std::string body = form({{"device", key},          {"kind", "options"},      {"main_close_delay", "9"},
                                 {"wg_close_delay", "4"},   {"arm_delay", "2"},       {"alarm_delay", "1"},
                                 {"duress_code", "4321"},   {"max_error_lock", "6"},  {"main_antipassback", "1"},
                                 {"main_inhibit_keypad", "on"}, {"wg_fp_only", "1"}});
  EXPECT_EQ(apply(body)["msg"], kMatches);
  auto q = h.sim().with_station(1, [](sim::Station& s) { return s.param_blocks[0]; });
  // 0x04 | 0x80 gives 0x84, and in byte 33 0x88 | 0x04 gives 0x8C.
  EXPECT_EQ(q[31], 0x84);  // antipassback set, auto-open bit kept
  EXPECT_EQ(q[33], 0x8C);  // keypad off, auto-open bits kept
  EXPECT_EQ(q[35], 9);
  // The duress code takes bytes 17 and 18, high byte first.
  EXPECT_EQ(controller::be16(q, 17), 4321);

  h.sim().clear_log();
  // A count of -1 never runs out, so every try of the read goes unanswered.
  h.sim().inject(fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, -1));
  json r = apply(body);
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(r["msg"].get<std::string>().starts_with("無法先讀取選項參數，未傳送：")) << r["msg"];
  // Three tries of the read and no 0x20 after them. Writing without the current block would
  // overwrite the auto-open bits with a guess.
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x12, 0x12, 0x12}));
}

TEST_F(Params, TemplateCopiesOptionsAndReportsEachTarget) {
  SimHarness h({1, 2, 3}, sim::Series::E, 60);
  const std::string src = configure(h.address(), 1, "E", "來源");
  const std::string t2 = configure(h.address(), 2, "E", "二號");
  const std::string t3 = configure(h.address(), 3, "E", "三號");
  // The source gives byte 45 and the antipassback bit 0x80 to copy. Station 2 already has its own
  // auto-open bit 0x04 in that same byte 31, so the copy has to merge the two.
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][45] = 9, s.param_blocks[0][31] = 0x80; });
  h.sim().with_station(2, [](sim::Station& s) { s.param_blocks[0][31] = 0x04; });
  // Station 3 stops answering after the source's read: its option block cannot be read, so nothing is sent to it.
  h.sim().inject([] {
    Fault f;
    f.kind = FaultKind::Silence;
    f.station = 3;
    // The silence lasts for the rest of the test, so retries cannot get past it.
    f.times = -1;
    return f;
  }());

  // The target list has a padded key, the source itself and an empty item. Blanks are trimmed and
  // the other two dropped, which leaves two targets, in the order given.
  json r = post(handle_params_template_apply, "/api/params/template/apply",
                form({{"source", src}, {"targets", " " + t2 + " ," + src + ",," + t3}}));
  // ok speaks for the request as a whole. It stays true when a target fails, so a caller has to
  // read applied against total, or the single results.
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["applied"], 1);
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["source"], "來源");
  ASSERT_EQ(r["results"].size(), 2u);
  EXPECT_EQ(r["results"][0], (json{{"device", t2}, {"name", "二號"}, {"ok", true}, {"result", kMatches}}));
  EXPECT_EQ(r["results"][1]["ok"], false);
  EXPECT_TRUE(r["results"][1]["result"].get<std::string>().starts_with("無法先讀取選項參數，未傳送："));
  auto q2 = h.sim().with_station(2, [](sim::Station& s) { return s.param_blocks[0]; });
  EXPECT_EQ(q2[45], 9);
  // 0x80 from the source and 0x04 from the target together give 0x84.
  EXPECT_EQ(q2[31], 0x84);  // the source's flag over the target's own auto-open bit
  // Station 3 may be asked to read its block, but no write may reach it.
  for (const auto& req : h.sim().requests()) EXPECT_FALSE(req.node == 3 && req.func == 0x20);

  // Refusals contact no controller.
  h.sim().clear_log();
  ASSERT_TRUE(db_->exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('h:1@1','h:1',1,"
                        "'H 門','H'),('old:1@1','old:1',1,'舊','E')"));
  ASSERT_TRUE(db_->exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='old:1@1'"));
  // Targets are checked before anything is sent, so one bad target stops the whole request: in the
  // third case station 2 is a valid target and still gets nothing. An unknown key is shown as it
  // was typed, because there is no name for it.
  const struct {
    std::string body;
    const char* msg;
  } refusals[] = {
      {form({{"source", "none@1"}, {"targets", t2}}), "來源卡機不在目前設定內"},
      {form({{"source", src}, {"targets", " , " + src + " ,"}}), "請選擇至少一台目標卡機（不含來源）"},
      {form({{"source", src}, {"targets", t2 + ",h:1@1"}}), "目標「H 門」非 E 系列，未套用"},
      {form({{"source", src}, {"targets", "ghost@9"}}), "目標「ghost@9」非 E 系列，未套用"},
      {form({{"source", src}, {"targets", "old:1@1"}}), "目標卡機不在目前設定內"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(call(handle_params_template_apply, "POST", "/api/params/template/apply", c.body).body,
              web::json_ok_msg(false, c.msg));
  }
  EXPECT_TRUE(h.sim().requests().empty());
}

TEST_F(Params, SnapshotsAreStoredWithoutSecretsListedAndDeleted) {
  SimHarness h({1, 2}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E", "大門");
  // The simulator has stations 1 and 2 only, so node 9 is configured but never answers.
  const std::string silent = configure(h.address(), 9, "E", "沒回應");
  // Puts a duress code in the block, so that the snapshot has something to leave out.
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][17] = 0x12, s.param_blocks[0][18] = 0x34; });

  const std::string sixty(60, 'a');
  // Names are trimmed, and a blank one gets the default. Sixty characters are kept; with 61 the
  // name is not cut but replaced by the default.
  const struct {
    std::string name;
    std::string stored;
  } names[] = {{"", "參數快照"}, {"  週一  ", "週一"}, {sixty, sixty}, {sixty + "b", "參數快照"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(call(handle_params_snapshot_save, "POST", "/api/params/snapshot/save",
                   form({{"device", key}, {"name", n.name}}))
                  .body,
              web::json_ok_msg(true, "已讀回「大門」目前參數並存為快照：" + n.stored));
  }
  EXPECT_EQ(post(handle_params_snapshot_save, "/api/params/snapshot/save", form({{"device", silent}}))["msg"],
            "無法讀取卡機參數，未存檔");
  EXPECT_EQ(post(handle_params_snapshot_save, "/api/params/snapshot/save", form({{"device", "x@1"}}))["msg"],
            "請選擇使用中的卡機");

  json list = get(handle_params_snapshots, "/api/params/snapshots");
  // Four saves succeeded. The silent and the unknown controller left no row behind.
  ASSERT_EQ(list["snapshots"].size(), 4u);
  // The list starts with the newest snapshot, which is the one whose 61-character name was
  // replaced.
  const json& newest = list["snapshots"][0];
  EXPECT_EQ(newest["name"], "參數快照");
  EXPECT_EQ(newest["device_name"], "大門");
  EXPECT_EQ(newest["model"], "E");
  EXPECT_EQ(newest["data"]["ok"], true);
  EXPECT_EQ(newest["data"]["relay_main"], 5.0);
  EXPECT_FALSE(newest["data"].contains("edit_password"));
  EXPECT_FALSE(newest["data"].contains("general_password"));
  EXPECT_FALSE(newest["data"]["options"].contains("duress_code"));
  EXPECT_TRUE(newest["data"]["options"].contains("max_error_lock"));
  // The stored text is searched as well, since a filter applied only while listing would leave the
  // secrets in the database.
  auto stored = db_->query_text("SELECT group_concat(data,'') FROM param_snapshots").value().value();
  EXPECT_EQ(stored.find("password"), std::string::npos);
  EXPECT_EQ(stored.find("duress"), std::string::npos);

  // 21 more rows make 25. The list stops at 20, so it runs from id 25 down to id 6.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(db_->exec("INSERT INTO param_snapshots(device_key,device_name,model,name,data)"
                                                     " VALUES('k','n','E','x','{}')"));
  list = get(handle_params_snapshots, "/api/params/snapshots");
  ASSERT_EQ(list["snapshots"].size(), 20u);
  EXPECT_EQ(list["snapshots"][0]["id"], 25);
  EXPECT_EQ(list["snapshots"][19]["id"], 6);

  const std::string del = "/api/params/snapshot/delete";
  // Snapshot 1 is too old to be listed but can still be deleted. The second request finds no row,
  // which is reported apart from an id that is not a number or is missing.
  EXPECT_EQ(post(handle_params_snapshot_delete, del, "id=1"), json::parse(web::json_ok_msg(true, "已刪除快照")));
  EXPECT_EQ(post(handle_params_snapshot_delete, del, "id=1")["msg"], "找不到該快照");
  EXPECT_EQ(post(handle_params_snapshot_delete, del, "id=x")["msg"], "快照編號無效");
  EXPECT_EQ(post(handle_params_snapshot_delete, del, "")["msg"], "快照編號無效");
}

// Without the table the query fails, and that must not look like an empty list.
TEST_F(Params, SnapshotListFailureIsAServerError) {
  ASSERT_TRUE(db_->exec("DROP TABLE param_snapshots"));
  auto reply = call(handle_params_snapshots, "GET", "/api/params/snapshots");
  EXPECT_EQ(reply.status, "500 Internal Server Error");
}

// A controller user at a position, as the controller stores it.
void put_user(SimHarness& h, std::uint16_t pos, std::uint32_t card, std::uint16_t pin, const std::string& alias = "") {
  controller::CtrlUser u;
  u.user_addr = pos;
  u.card_tag = card;
  u.pin = pin;
  u.access_mode = 1;
  h.sim().with_station(1, [&](sim::Station& s) {
    s.users[pos] = test::stored_record(u);
    // With no alias given, the stored name of the position is left alone.
    if (!alias.empty()) {
      // A name is 16 bytes padded with spaces. The alias must not be longer than that, because the
      // copy does not check the length of the array.
      std::array<std::uint8_t, 16> name;
      name.fill(0x20);
      std::copy(alias.begin(), alias.end(), name.begin());
      s.names[pos] = name;
    }
  });
}

TEST_F(Params, UserImportTakesCardsPinsAndAliasesWithoutDuplicates) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  // The four people cover the starting points: nothing set, a PIN of 0 with an alias, a PIN of 5
  // with an empty alias, and a card that someone else's record will clash with.
  ASSERT_TRUE(db_->exec("INSERT INTO users(user_no,name,card_tag,pin,alias) VALUES"
                        "(1,'甲',NULL,NULL,NULL),(2,'乙',NULL,0,'Bob'),(3,'丙',NULL,5,''),(4,'丁',777,NULL,NULL)"));
  // The position on the controller is the person's user_no. A card or PIN of 0 there counts as
  // none and is not imported.
  put_user(h, 1, 65538, 1234, "Ann");
  put_user(h, 2, 0, 0, "Bob");
  put_user(h, 3, 777, 9999);  // 777 already belongs to 丁

  const std::string path = "/api/params/users/import";
  EXPECT_EQ(post(handle_params_users_import, path, form({{"device", key}, {"fields", "card,pin,alias"}}))["msg"],
            "已存回程式：卡號 1 · 密碼 1 · 別名 1 · 跳過重複卡號 1（只改程式，未變更卡機或通行）");
  auto rows = [&] {
    // NULL and an empty text look the same in these rows, so they show what a person has but not
    // which of the two is stored.
    auto stmt = db_->prepare("SELECT user_no||'|'||COALESCE(card_tag,'')||'|'||COALESCE(card_display,'')||'|'||"
                             "COALESCE(pin,'')||'|'||COALESCE(alias,'') FROM users ORDER BY user_no");
    std::vector<std::string> out;
    while (stmt->step().value_or(false)) out.push_back(stmt->text(0));
    return out;
  };
  // All three counts of 1 come from person 1. Person 3 keeps the PIN 5 because overwriting was not
  // asked for, and does not get card 777. Card 65538 is 1 * 65536 + 2, hence the display text
  // 1:00002.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|65538|1:00002|1234|Ann", "2|||0|Bob", "3|||5|", "4|777|||"}));

  // Overwrite: a PIN of 0 and an empty alias are still never written.
  EXPECT_EQ(post(handle_params_users_import, path,
                 form({{"device", key}, {"fields", "pin"}, {"overwrite", "1"}}))["msg"],
            "已存回程式：卡號 0 · 密碼 2 · 別名 0（只改程式，未變更卡機或通行）");
  // The two PINs counted are person 3's, changed from 5 to 9999, and person 1's, written again
  // with the same value.
  EXPECT_EQ(rows()[2], "3|||9999|");
  EXPECT_EQ(rows()[1], "2|||0|Bob");

  // Field names are matched exactly: " card" has a blank and "PIN" is in capitals, so nothing
  // valid is left and the request is refused.
  const struct {
    std::string body;
    const char* msg;
  } refusals[] = {
      {form({{"device", "x@1"}, {"fields", "card"}}), "請選擇使用中的卡機"},
      {form({{"device", key}, {"fields", " card,PIN"}}), "請選擇要存回的欄位（卡號／密碼／別名）"},
  };
  for (const auto& c : refusals) EXPECT_EQ(post(handle_params_users_import, path, c.body)["msg"], c.msg);
}

TEST_F(Params, UserImportSkipsACardWhoseUniquenessCannotBeChecked) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  ASSERT_TRUE(db_->exec("INSERT INTO users(user_no,name) VALUES(1,'甲')"));
  put_user(h, 1, 4242, 11);
  // Reads of users.card_tag inside a transaction are denied: the people query outside one still runs, the
  // uniqueness check inside the person's transaction fails.
  sqlite3_set_authorizer(
      db_->raw(),
      [](void* db, int action, const char* table, const char* column, const char*, const char*) {
        // SQLite passes null names for some actions, so both pointers are tested before a
        // string_view is made from them.
        const bool card = action == SQLITE_READ && table && column && std::string_view(table) == "users" &&
                          std::string_view(column) == "card_tag";
        // Autocommit is off while a transaction is open, which is how the callback tells the two
        // queries apart. The connection reaches it as the user data given below.
        return card && !sqlite3_get_autocommit(static_cast<sqlite3*>(db)) ? SQLITE_DENY : SQLITE_OK;
      },
      db_->raw());
  json r = post(handle_params_users_import, "/api/params/users/import",
                form({{"device", key}, {"fields", "card,pin"}}));
  // The hook stays on the connection until it is replaced, so it is taken off before the result is
  // read back.
  sqlite3_set_authorizer(db_->raw(), nullptr, nullptr);
  // The failed check costs the person the card but not the PIN. It is not counted as a duplicate
  // either, as the text has no such part.
  EXPECT_EQ(r["msg"], "已存回程式：卡號 0 · 密碼 1 · 別名 0（只改程式，未變更卡機或通行）");
  EXPECT_EQ(db_->query_int("SELECT card_tag FROM users WHERE user_no=1").value(), std::nullopt);
}

// Asking for aliases refuses the whole request, even though the card field alone would be a valid
// choice, and it does so before the controller is contacted.
TEST_F(Params, HSeriesImportHasNoAliases) {
  SimHarness h({1}, sim::Series::H);
  const std::string key = configure(h.address(), 1, "H");
  EXPECT_EQ(post(handle_params_users_import, "/api/params/users/import",
                 form({{"device", key}, {"fields", "card,alias"}}))["msg"],
            "H 系列沒有別名");
  EXPECT_TRUE(h.sim().requests().empty());
}

TEST_F(Params, ParallelReadKeepsListOrderAndOfflineEntries) {
  // With no controller configured the parameter read is an error, while the fingerprint list is a
  // success with nothing in it.
  EXPECT_EQ(call(handle_params_read, "GET", "/api/params").body, web::json_ok_msg(false, "未設定卡機"));
  EXPECT_EQ(get(handle_fingerprint_devices, "/api/fingerprint/devices"), (json{{"ok", true}, {"devices", json::array()}}));

  SimHarness slow({1}, sim::Series::E, 300);
  SimHarness fast({1}, sim::Series::H, 300);
  SimHarness down({1});
  // The first controller in the list is slowed by 150 ms so that the second can finish before it.
  // Entries placed in order of arrival would then come out swapped.
  slow.sim().inject([] {
    Fault f;
    f.kind = FaultKind::Delay;
    f.delay_ms = 150;
    f.times = -1;
    return f;
  }());
  const std::string k1 = configure(slow.address(), 1, "E");
  const std::string k2 = configure(fast.address(), 1, "H");
  const std::string k3 = configure(down.address(), 1, "E");
  // This row alone makes the controller count as offline. Its simulator is running and would
  // answer, so the empty request log checked below proves that it was not asked.
  ASSERT_TRUE(db_->run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", k3));

  json r = get(handle_params_read, "/api/params");
  ASSERT_EQ(r["controllers"].size(), 3u);
  EXPECT_EQ(r["controllers"][0]["device"], k1);
  EXPECT_EQ(r["controllers"][0]["ok"], true);
  EXPECT_EQ(r["controllers"][0]["ctrl_type"], 0xC2);
  EXPECT_EQ(r["controllers"][0]["edit_password"], 0);
  // Each of the three master slots is empty and reads as null.
  EXPECT_EQ(r["controllers"][0]["masters"], json::parse("[null,null,null]"));
  EXPECT_EQ(r["controllers"][1]["family"], "H");
  EXPECT_EQ(r["controllers"][1]["relay_main"], 5.0);
  EXPECT_EQ(r["controllers"][2],
            (json{{"device", k3}, {"node", 1}, {"ok", false}, {"msg", "卡機離線，未讀取參數"}}));
  EXPECT_TRUE(down.sim().requests().empty());
  // The offline entry's members stand in their fixed order.
  EXPECT_NE(call(handle_params_read, "GET", "/api/params").body.find("{\"device\":\"" + k3 +
                                                                    "\",\"node\":1,\"ok\":false,\"msg\":\"卡機離線，未讀取參數\"}]}"),
            std::string::npos);

  // The offline controller stays in its place in this list too, with no type and marked as
  // unsupported, so the list keeps one entry per controller.
  json fp = get(handle_fingerprint_devices, "/api/fingerprint/devices");
  ASSERT_EQ(fp["devices"].size(), 3u);
  EXPECT_EQ(fp["devices"][0]["device"], k1);
  EXPECT_EQ(fp["devices"][2], (json{{"device", k3}, {"ctrl_type", nullptr}, {"mode", "卡機離線，未讀取"}, {"supported", false}}));
}

TEST_F(Params, UserTableBesideThePeople) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  ASSERT_TRUE(db_->exec("INSERT INTO users(user_no,name,card_display,alias) VALUES(1,'甲','1:00002','A'),(2,'乙',NULL,NULL)"));
  controller::CtrlUser u;
  u.user_addr = 1;
  u.card_tag = 65538;
  u.pin = 0;
  u.access_mode = 3;
  u.zone = 5;
  u.doors = 3;
  // The year counts from 2000: 7, 3, 9 becomes 2007-03-09.
  u.expire = {7, 3, 9};
  u.antipassback = true;
  h.sim().with_station(1, [&](sim::Station& s) { s.users[1] = test::stored_record(u); });
  h.sim().inject(fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, 3, 1));  // position 2 does not answer

  json r = get(handle_params_users, "/api/params/users?device=" + web::percent_encode(key));
  EXPECT_EQ(r["model"], "E");
  ASSERT_EQ(r["users"].size(), 2u);
  // A stored PIN of 0 means there is none, hence pin null and has_pin false. The prog_ members
  // come from the database and the others from the controller, whose alias is empty although the
  // database has "A".
  EXPECT_EQ(r["users"][0], json::parse(R"({"user_no":1,"name":"甲","prog_card":"1:00002","prog_alias":"A","ok":true,)"
                                       R"("card":"1:00002","pin":null,"has_pin":false,"mode":"讀卡加密碼","zone":5,)"
                                       R"("doors":3,"expire":"2007-03-09","antipassback":true,"alias":""})"));
  // A position that was asked and did not answer keeps the person's database fields and gets ok
  // false, with none of the controller's values.
  EXPECT_EQ(r["users"][1], json::parse(R"({"user_no":2,"name":"乙","prog_card":"","prog_alias":"","ok":false})"));
  EXPECT_EQ(get(handle_params_users, "/api/params/users?device=x")["msg"], "請選擇使用中的卡機");
  EXPECT_EQ(get(handle_params_users, "/api/params/users")["msg"], "請選擇使用中的卡機");
}

TEST_F(Params, UserTableStopsAskingAControllerThatFellSilent) {
  SimHarness h({1}, sim::Series::E, 40);
  const std::string key = configure(h.address(), 1, "E");
  // Eight people are enough to leave three rows beyond the point where the route gives up.
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(db_->run("INSERT INTO users(user_no,name) VALUES(?1,'x')", i));
  h.sim().inject(fault_on(FaultKind::Silence, 0x87, FaultMatch::reads, -1, 2));  // answers positions 1 and 2 only
  json r = get(handle_params_users, "/api/params/users?device=" + web::percent_encode(key));
  ASSERT_EQ(r["users"].size(), 8u);
  // Three positions failing one after another end the reading. The table still has a row for
  // everyone, so its length does not tell that it was cut short.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r["users"][i]["ok"], i < 2) << i;
  // Positions 3 to 5 were each tried three times and failed; 6 to 8 were not asked, and their rows say so.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r["users"][i].contains("not_read")) << i;
  for (int i = 5; i < 8; ++i) {
    EXPECT_EQ(r["users"][i], json::parse(fmt::format(R"({{"user_no":{},"name":"x","prog_card":"","prog_alias":"",)"
                                                     R"("ok":false,"not_read":true}})",
                                                     i + 1)))
        << i;
  }
  const auto sent = h.functions();
  // Two positions answered at once and three used up three tries each, 11 requests in all. Asking
  // on to position 8 would have made 20.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x87), 2 + 3 * 3);
}

TEST_F(Params, HSeriesUserRowsCarryNoAlias) {
  SimHarness h({1}, sim::Series::H);
  const std::string key = configure(h.address(), 1, "H");
  ASSERT_TRUE(db_->exec("INSERT INTO users(user_no,name) VALUES(1,'甲')"));
  // The first four bytes are the card, 0, 1, 0, 2 for 1:00002, and the last one is zone 4.
  h.sim().with_station(1, [](sim::Station& s) { s.h_users[1] = {0, 1, 0, 2, 0x12, 0x34, 0x02, 4}; });
  json r = get(handle_params_users, "/api/params/users?device=" + web::percent_encode(key));
  EXPECT_EQ(r["model"], "H");
  // has_pin tells that a PIN is stored while pin itself stays null, so the value is not shown. The
  // alias is null because this series has none; an E row without a name has an empty text there.
  EXPECT_EQ(r["users"][0], json::parse(R"({"user_no":1,"name":"甲","prog_card":"","prog_alias":"","ok":true,)"
                                       R"("card":"1:00002","pin":null,"has_pin":true,"mode":"讀卡或密碼","zone":4,"alias":null})"));
}

TEST_F(Params, DutyReadGivesTokensAndRefusesBadRanges) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  h.sim().with_station(1, [](sim::Station& s) {
    // Every byte of weekday 0 is 0xFF, which makes its token easy to recognise: 40 bytes give 80
    // times "f".
    s.duty[0].fill(0xFF);
    s.duty[1] = {};
    // The first section takes its start and end, 8:00 to 17:30, from bytes 0 to 3. Byte 32 holds
    // two values for it: 0x21 is holiday 2 in the high half and workday 1 in the low half.
    s.duty[1][0] = 8, s.duty[1][2] = 17, s.duty[1][3] = 30, s.duty[1][32] = 0x21;
  });
  const std::string base = "/api/params/duty?device=" + web::percent_encode(key);

  json all = get(handle_params_duty_read, base);
  EXPECT_EQ(all["index"], 0);
  EXPECT_EQ(all["records"], 7);
  ASSERT_EQ(all["days"].size(), 7u);
  std::string joined;
  for (const auto& d : all["days"]) joined += d["token"].get<std::string>();
  // 7 days of 40 bytes, two hex digits each, make 560 characters, and the whole token is the daily
  // tokens in weekday order.
  EXPECT_EQ(all["token"].get<std::string>().size(), 560u);
  EXPECT_EQ(all["token"], joined);
  EXPECT_EQ(all["days"][0]["token"], std::string(80, 'f'));
  EXPECT_EQ(all["days"][1]["sections"][0], json::parse(R"({"sh":8,"sm":0,"eh":17,"em":30,"holiday":2,"workday":1})"));

  // 2 + 5 = 7 just reaches the end of the week.
  EXPECT_EQ(get(handle_params_duty_read, base + "&index=2&records=5")["records"], 5);
  // An index that is not a number falls back to 0, and a record count outside 1 to 7 falls back to
  // 7; neither is refused.
  EXPECT_EQ(get(handle_params_duty_read, base + "&index=x&records=9")["records"], 7);
  EXPECT_EQ(get(handle_params_duty_read, base + "&index=%200&records=0")["records"], 7);
  h.sim().clear_log();
  // The default count takes part in the check: index 3 without records asks for seven, and 3 + 7 =
  // 10 is too many. 5 + 3 = 8 is over as well, and 7 is past the last weekday.
  for (const char* q : {"&index=3", "&index=7&records=1", "&index=5&records=3"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(get(handle_params_duty_read, base + q)["msg"], "index 須 0~6，且 index+records 不超過 7");
  }
  EXPECT_TRUE(h.sim().requests().empty());

  Fault wed = fault_on(FaultKind::Silence, 0x12, FaultMatch::reads, -1);
  // The prefix narrows the fault to the request for weekday 3, so the weekday before it is read
  // normally.
  wed.data_prefix = {0x03, 0x03};
  h.sim().inject(wed);
  json failed = get(handle_params_duty_read, base + "&index=2&records=3");
  EXPECT_EQ(failed["ok"], false);
  // The first weekday that cannot be read ends the request, and the text names it.
  EXPECT_TRUE(failed["msg"].get<std::string>().starts_with("讀取週3失敗：")) << failed["msg"];
  EXPECT_EQ(h.functions().size(), 4u);  // weekday 2 once, weekday 3 three times, weekday 4 never

  EXPECT_EQ(get(handle_params_duty_read, "/api/params/duty?device=x")["msg"], "指定卡機不在目前設定內");
  SimHarness hs({1}, sim::Series::H);
  const std::string hkey = configure(hs.address(), 1, "H");
  EXPECT_EQ(get(handle_params_duty_read, "/api/params/duty?device=" + web::percent_encode(hkey))["msg"],
            "值班時段目前僅支援 E 系列");
}

TEST_F(Params, DutyReadTriesEachWeekdayThreeTimesWithEveryCheckAndPause) {
  SimHarness h({1}, sim::Series::E, 60);
  const std::string key = configure(h.address(), 1, "E");
  const std::string target = "/api/params/duty?device=" + web::percent_encode(key) + "&index=0&records=1";
  // Builds a well-formed frame around the given function and data, so a refusal comes from the
  // checks on the content and not from the framing.
  auto reply_of = [](std::uint8_t func, controller::Bytes data, int times) {
    Fault f = fault_on(FaultKind::RawReply, 0x12, FaultMatch::reads, times);
    f.bytes = controller::encode_frame(0, func, data);
    return f;
  };
  // A full reply is 41 bytes, the station and then 40 bytes of record. The first of these is one
  // byte short; the second has the right length but names station 2 where station 1 was asked.
  controller::Bytes short_record(40, 0), foreign(41, 0);
  short_record[0] = 1;  // the station, then 39 bytes
  foreign[0] = 2;
  const std::string kShape = "讀取週0失敗：值班時段回應長度或來源不符";
  const struct {
    const char* what;
    // Without a fault the station answers at the first try. A fault limited to two replies leaves
    // the third try to succeed, which shows that bad content is retried just as silence is.
    std::optional<Fault> fault;
    std::string msg;  // empty: read
    std::size_t attempts;
  } cases[] = {
      {"a 39-byte record", reply_of(0x03, short_record, 3), kShape, 3},
      {"a reply from another station", reply_of(0x03, foreign, 3), kShape, 3},
      {"not a data reply", reply_of(0x04, {}, 3), "讀取週0失敗：設定讀回的回應種類或長度不符", 3},
      {"two short records, then the record", reply_of(0x03, short_record, 2), "", 3},
      {"the record at once", std::nullopt, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.sim().clear_faults();
    h.sim().clear_log();
    if (c.fault) h.sim().inject(*c.fault);
    // The clock keeps moving from case to case, so each one measures from its own start.
    const std::int64_t before = platform::steady_ms();
    json r = get(handle_params_duty_read, target);
    EXPECT_EQ(r["ok"], c.msg.empty()) << r.dump();
    if (!c.msg.empty()) {
      EXPECT_EQ(r["msg"], c.msg);
    }
    // The round brackets matter: they make as many copies of 0x12 as there were attempts, where
    // braces would make a list of two elements.
    EXPECT_EQ(h.functions(), std::vector<std::uint8_t>(c.attempts, 0x12));
    // 80 ms after every failed attempt, the third included; the pauses go through the test's clock.
    EXPECT_EQ(platform::steady_ms() - before, 80 * static_cast<std::int64_t>(c.msg.empty() ? c.attempts - 1 : 3));
  }
}

TEST_F(Params, DoorsHeldOpenWeighCommandsAgainstReadBacks) {
  // Observations are stamped with the pinned clock's local time.
  const std::string now = core::format_local_datetime(clock_.unix_ms() / 1000);
  ASSERT_TRUE(db_->exec(
      "INSERT INTO configured_devices(device_key,address,node,name,model,door_name) VALUES"
      "('a@1','a',1,'一','E','前門'),('b@2','b',2,'二','E',''),('c@3','c',3,'三','E',''),"
      "('d@4','d',4,'四','E',''),('e@5','e',5,'五','E',''),('f@6','f',6,'六','E','')"));
  const std::string earlier = "2000-01-01 00:00:00";
  // ?1 is a time long before the clock's and ?2 is the clock's own second. Doors a@1 and b@2 have
  // a command and no observation, so the command decides, and an unconfirmed one is listed with
  // confirmed false. The failed hold on f@6 does not count against the confirmed closing before
  // it, so that door is not listed.
  ASSERT_TRUE(db_->run(
      "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state,created_at) VALUES"
      "('a@1',1,'主門・常開',1,'王','confirmed',?1),"
      "('b@2',2,'主門・常開',1,'李','sent_unconfirmed',?1),"
      "('c@3',3,'主門・常開',1,'陳','confirmed',?1),"
      "('e@5',5,'主門・常開',1,'林','confirmed',?2),"
      "('f@6',6,'主門・關門',1,'張','confirmed',?1),('f@6',6,'主門・常開',1,'張','failed',?1)",
      earlier, now));
  note_door_held_state("c@3", false);  // read back closed after the hold
  note_door_held_state("d@4", true);   // held open with no command known
  note_door_held_state("e@5", false);  // the same time text as the command: the command stands

  json r = get(handle_door_held, "/api/door/held");
  EXPECT_EQ(r["ok"], true);
  // d@4 is listed on its observation alone, so it has no actor and no time. c@3 is missing because
  // its later read-back found it closed.
  EXPECT_EQ(r["doors"], json::parse(R"([
    {"actor":"王","at":"2000-01-01 00:00:00","confirmed":true,"device":"a@1","door_name":"前門","name":"一","node":1},
    {"actor":"李","at":"2000-01-01 00:00:00","confirmed":false,"device":"b@2","door_name":"","name":"二","node":2},
    {"actor":null,"at":null,"confirmed":true,"device":"d@4","door_name":"","name":"四","node":4},
    {"actor":"林","at":")" + now + R"(","confirmed":true,"device":"e@5","door_name":"","name":"五","node":5}])"));
  // The comparison of parsed objects ignores the order of members, so the raw text is checked for
  // doors coming first.
  EXPECT_EQ(call(handle_door_held, "GET", "/api/door/held").body.substr(0, 9), "{\"doors\":");
  for (const char* k : {"c@3", "d@4", "e@5"}) forget_door_held_state(k);
  // Empty after just these three are forgotten, so the request itself added no observation of its
  // own.
  EXPECT_TRUE(held_door_observations().empty());
}

}  // namespace
}  // namespace vorn::devices
