// The operator's actions on a held controller, against the simulator: isolating an old power-restore event that
// names another station (exactly one queue advance, proven, receipt purged, hold kept), every refusal before
// anything is sent, the candidates list, and resolving a controller whose advance is in doubt.
#include "events/queue_isolation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collection_fixture.h"
#include "controller/collection_hold.h"
#include "events/event_text.h"
#include "events/queue_head.h"
#include "events/queue_resolve.h"
#include "events/queue_session.h"
#include "events/receipts.h"

namespace vorn::events {
namespace {

using sim::FaultKind;
using test::card_pass;
using test::CollectionTest;
using test::fault;

const sim::Bytes kHeadRead{};

// A power-restore event of 2019-05-01 10:20:30.
sim::SimEvent power_restore(std::uint8_t year = 19, std::uint8_t month = 5, std::uint8_t day = 1) {
  sim::SimEvent e;
  e.func = 24;
  e.year = year, e.month = month, e.day = day, e.hour = 10, e.minute = 20, e.second = 30;
  return e;
}

class Isolation : public CollectionTest {
 public:
  void SetUp() override {
    CollectionTest::SetUp();
    exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(1,'admin','x','admin',1),"
         "(2,'viewer','x','viewer',1),(3,'off','x','admin',0)");
    // The controller answers its head with the station byte of another station.
    queue({power_restore()});
    sim().inject(fault(FaultKind::WrongStation, 0x25, kHeadRead, -1));
    auto raw = read_queue_head_frame(address(), 1, false);
    ASSERT_TRUE(raw) << raw.error().message;
    raw_ = *raw;
    ASSERT_TRUE(store_event_receipt(db(), address(), 1, raw_));
    ASSERT_EQ(one("SELECT state||'|'||detail FROM event_receipts"), "rejected|source_mismatch");
    receipt_ = std::stoll(one("SELECT id FROM event_receipts"));
    ASSERT_TRUE(set_queue_hold(db(), device(), "receipt_source_mismatch"));
    sim().clear_log();
  }
  void TearDown() override {
    controller::set_collection_hold_flag(false);
    CollectionTest::TearDown();
  }
  std::string isolate(std::int64_t account = 1, std::optional<std::int64_t> receipt = std::nullopt) {
    auto r = isolate_queue_event(db(), receipt.value_or(receipt_), account);
    return r ? "ok" : r.error().message;
  }
  std::string hold() { return one("SELECT COALESCE((SELECT reason FROM queue_holds WHERE device='" + device() + "'),'')"); }
  std::vector<std::string> audit() { return rows("SELECT action||'|'||target||'|'||outcome FROM auth_audit ORDER BY id"); }

  sim::Bytes raw_;
  std::int64_t receipt_ = 0;
};

TEST_F(Isolation, RemovesExactlyTheOneEventProvesItAndKeepsTheHold) {
  EXPECT_EQ(isolate(), "ok");
  EXPECT_EQ(advances_sent(), 1);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(count("event_receipts"), 0);
  EXPECT_EQ(one("SELECT state||'|'||reason||'|'||length(raw_frame) FROM queue_advances"),
            "confirmed|discarded:source_mismatch|0");
  EXPECT_EQ(one("SELECT epoch FROM queue_sessions").rfind("E-isolate-", 0), 0u);
  EXPECT_EQ(hold(), "receipt_source_mismatch");
  const std::string id = std::to_string(receipt_);
  EXPECT_EQ(audit(), (std::vector<std::string>{"event_receipt_isolate_approve|" + id + "|approved",
                                               "event_receipt_isolate_result|" + id + "|confirmed_and_purged"}));
  // The receipt is gone: a second attempt is refused without a word to the controller.
  EXPECT_EQ(isolate(), "這筆收據已變更或不是來源站號不符");
  EXPECT_EQ(advances_sent(), 1);
}

TEST_F(Isolation, RefusalsBeforeTheAdvanceSendNothingAndLeaveTheHold) {
  struct Case {
    const char* what;
    std::function<void(Isolation&)> setup;
    std::int64_t account;
    const char* message;
    const char* hold;
  };
  const Case cases[] = {
      {"maintenance", [](Isolation&) { controller::set_collection_hold_flag(true); }, 1, "系統更新準備中，請稍後重試",
       "receipt_source_mismatch"},
      {"receipt changed", [](Isolation& t) { t.exec("UPDATE event_receipts SET state='parsed'"); }, 1,
       "這筆收據已變更或不是來源站號不符", "receipt_source_mismatch"},
      {"H series", [](Isolation& t) { t.exec("UPDATE configured_devices SET model='H'"); }, 1,
       "只允許對仍啟用的 E 系列來源站號不符事件執行此操作", "receipt_source_mismatch"},
      {"retired", [](Isolation& t) { t.exec("UPDATE configured_devices SET retired_at='2025-01-01'"); }, 1,
       "只允許對仍啟用的 E 系列來源站號不符事件執行此操作", "receipt_source_mismatch"},
      {"another node", [](Isolation& t) { t.exec("UPDATE configured_devices SET node=3"); }, 1,
       "只允許對仍啟用的 E 系列來源站號不符事件執行此操作", "receipt_source_mismatch"},
      {"held for another reason", [](Isolation& t) { t.exec("UPDATE queue_holds SET reason='send_result_unknown'"); },
       1, "設備目前不是因未核對事件而暫停", "send_result_unknown"},
      {"open advance",
       [](Isolation& t) {
         t.exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
                "VALUES(9,9,'" + t.device() + "','E-x',1,x'00','uncertain')");
       },
       1, "設備有尚未核對的移除工作；先完成唯讀狀態確認", "receipt_source_mismatch"},
      {"a viewer", [](Isolation&) {}, 2, "admin_required_for_event_isolation", "receipt_source_mismatch"},
      {"a disabled administrator", [](Isolation&) {}, 3, "admin_required_for_event_isolation",
       "receipt_source_mismatch"},
      {"blocked session",
       [](Isolation& t) {
         t.exec("INSERT INTO queue_sessions(device,epoch,state) VALUES('" + t.device() + "','E-x','blocked')");
       },
       1, "佇列工作階段已停住；不可自動略過或重送", "receipt_source_mismatch"},
      {"head changed", [](Isolation& t) { t.sim().with_station(1, [](sim::Station& s) { s.events.front().minute = 21; }); },
       1, "卡機最舊事件已變更；維持暫停，沒有移除任何事件", "receipt_source_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on the state SetUp left: undo what the case before changed.
    exec("DELETE FROM queue_advances; DELETE FROM queue_sessions; DELETE FROM auth_audit;"
         "UPDATE event_receipts SET state='rejected';"
         "UPDATE configured_devices SET model='E',retired_at=NULL,node=1;"
         "UPDATE queue_holds SET reason='receipt_source_mismatch'");
    sim().with_station(1, [](sim::Station& s) { s.events.front().minute = 20; });
    controller::set_collection_hold_flag(false);
    sim().clear_log();
    c.setup(*this);
    EXPECT_EQ(isolate(c.account), c.message);
    EXPECT_EQ(advances_sent(), 0);
    EXPECT_EQ(waiting(), 1u);
    EXPECT_EQ(hold(), c.hold);
    EXPECT_EQ(count("auth_audit"), 0);
    EXPECT_EQ(count("queue_advances WHERE state<>'uncertain'"), 0);
  }
  // A refused right or a failed check before the controller is asked sends it nothing at all.
  exec("UPDATE configured_devices SET model='E',retired_at=NULL; UPDATE event_receipts SET state='rejected'");
  sim().clear_log();
  EXPECT_EQ(isolate(2), "admin_required_for_event_isolation");
  EXPECT_TRUE(sim().requests().empty());
  // A receipt that was never stored, and one whose controller has no row (any more): the texts of the nearest
  // checks, not the database's words.
  EXPECT_EQ(isolate(1, 987654), "這筆收據已變更或不是來源站號不符");
  exec("UPDATE event_receipts SET source_device='gone'");
  EXPECT_EQ(isolate(1), "只允許對仍啟用的 E 系列來源站號不符事件執行此操作");
  EXPECT_TRUE(sim().requests().empty());
  EXPECT_EQ(count("auth_audit"), 0);
}

TEST_F(Isolation, AnAdvanceInDoubtBecomesTheHoldAndIsAudited) {
  sim().inject(fault(FaultKind::Silence, controller::kFuncQueueAdvance));
  EXPECT_EQ(isolate(), "移除結果未能核實，設備維持暫停：send_result_unknown");
  EXPECT_EQ(advances_sent(), 1);
  EXPECT_EQ(hold(), "send_result_unknown");
  EXPECT_EQ(one("SELECT state FROM queue_advances"), "uncertain");
  EXPECT_EQ(audit().back(), "event_receipt_isolate_result|" + std::to_string(receipt_) + "|unconfirmed:send_result_unknown");
  // Nothing is sent again: a second isolation is refused because of the hold and the open advance.
  EXPECT_EQ(isolate(), "設備目前不是因未核對事件而暫停");
  EXPECT_EQ(advances_sent(), 1);
}

TEST_F(Isolation, CandidatesAreTheEligibleReceiptsOfDevicesHeldForThem) {
  // A second receipt on the same device that is too recent, and one of a device held for another reason.
  sim::SimEvent recent = power_restore(25, 12, 1);
  ASSERT_TRUE(store_event_receipt(db(), address(), 1, sim::short_frame(0, 24, sim::event_data(2, recent))));
  configure(2, "E");
  ASSERT_TRUE(store_event_receipt(db(), address(), 2, sim::short_frame(0, 24, sim::event_data(3, power_restore()))));
  ASSERT_TRUE(set_queue_hold(db(), device(2), "send_result_unknown"));
  auto text = isolation_candidates_json(db());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "{\"ok\":true,\"receipts\":[{\"id\":" + std::to_string(receipt_) + ",\"device\":\"" + device() +
                       "\",\"node\":1,\"source_node\":2,\"time\":\"2019-05-01 10:20:30\",\"event\":\"" +
                       std::string(event_display_name(24, 0)) + "\"}]}");
}

TEST(IsolationEligibility, OnlyOldPowerRestoresFromAnotherStationQualify) {
  const std::int64_t now = 1'767'225'600;  // 2026-01-01
  auto check = [&](const sim::Bytes& raw, std::uint8_t node = 1) {
    auto r = check_isolation_eligible(raw, node, now);
    return r ? std::string("ok") : r.error().message;
  };
  sim::SimEvent old = power_restore();
  sim::Bytes good = sim::short_frame(0, 24, sim::event_data(2, old));
  sim::Bytes bad_sum = good;
  bad_sum.back() ^= 1;
  sim::SimEvent feb30 = power_restore(19, 2, 30);
  sim::SimEvent leap = power_restore(20, 2, 29);
  sim::SimEvent late = old;
  late.hour = 24;
  sim::SimEvent y2000 = power_restore(0, 1, 1);
  EXPECT_EQ(check(good), "ok");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, leap))), "ok");
  EXPECT_EQ(check(bad_sum), "receipt_checksum");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::Bytes(10, 1))), "receipt_payload");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(1, y2000))),
            "isolation_requires_old_power_restore_source_mismatch");
  EXPECT_EQ(check(sim::short_frame(0, 11, sim::event_data(2, old))), "isolation_requires_old_power_restore_source_mismatch");
  EXPECT_EQ(check(sim::short_frame(1, 24, sim::event_data(2, old))), "isolation_requires_old_power_restore_source_mismatch");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, feb30))), "event_time_invalid");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, late))), "event_time_invalid");
  // A year byte above 99 still counts from 2000: 2150 is a valid date, and not an old one; 2101 has no 29 February.
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, power_restore(150, 1, 1)))), "isolation_event_not_old");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, power_restore(101, 2, 29)))), "event_time_invalid");
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, power_restore(104, 2, 29)))), "isolation_event_not_old");
  // 1825 days before now is 2021-01-02 00:00:00: only strictly earlier events qualify.
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, power_restore(21, 1, 1)))), "ok");
  sim::SimEvent edge = power_restore(21, 1, 2);
  edge.hour = edge.minute = edge.second = 0;
  EXPECT_EQ(check(sim::short_frame(0, 24, sim::event_data(2, edge))), "isolation_event_not_old");
}

TEST_F(CollectionTest, ResolvingADeviceInDoubtAbandonsItsAdvanceAndCollectsTheEventOnce) {
  queue({card_pass(7, 1), card_pass(8, 2)});
  sim().inject(fault(FaultKind::Silence, controller::kFuncQueueAdvance));
  pass();
  ASSERT_EQ(one("SELECT reason FROM queue_holds"), "send_result_unknown");
  ASSERT_EQ(count("access_events"), 1);
  ASSERT_EQ(advances_sent(), 1);
  EXPECT_EQ(resolve_queue(db(), "10.0.0.9:1621@1").error().message, "此設備目前沒有暫停");

  ASSERT_TRUE(resolve_queue(db(), device()));
  EXPECT_EQ(one("SELECT state||'|'||reason FROM queue_advances"), "abandoned|manual_resolved:send_result_unknown");
  EXPECT_EQ(count("queue_sessions WHERE state<>'closed'"), 0);
  EXPECT_EQ(count("queue_holds"), 0);
  EXPECT_EQ(resolve_queue(db(), device()).error().message, "此設備目前沒有暫停");

  // The silent advance was in fact not applied: the next passes read event 7 again without storing it twice.
  drain();
  EXPECT_EQ(count("access_events"), 2);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(advances_sent(), 3);
}

}  // namespace
}  // namespace vorn::events
