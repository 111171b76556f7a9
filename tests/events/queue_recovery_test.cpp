// Start-up recovery: the probation wait, the hold flag, the queue repair, re-parsing and the supervision of the
// collection threads.
#include "events/queue_recovery.h"

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "controller/collection_hold.h"
#include "events/poll_interval.h"
#include "events/receipts.h"

namespace vorn::events {
namespace {

using test::card_pass;
using test::CollectionTest;

// The 1 given to event_data agrees with the requested_node of 1 that receipt() writes. If they
// differed, parsing the receipt would reject it as source_mismatch instead of giving an event.
sim::Bytes event_frame(const sim::SimEvent& e) { return sim::short_frame(0, e.func, sim::event_data(1, e)); }

class Recovery : public CollectionTest {
 public:
  // Writes a journal row directly instead of through store_event_receipt, so a test can choose a
  // state that the parser would not have given these bytes. The id comes from last_insert_rowid,
  // so it must be read before another insert on this connection.
  std::int64_t receipt(const sim::Bytes& raw, const std::string& state, const std::string& detail) {
    EXPECT_TRUE(db().run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,state,"
                         "detail) VALUES(?1,1,?2,1,?3,?4)",
                         device(), raw, state, detail));
    return db().last_insert_rowid();
  }
  // The one-byte raw_frame x'01' is there to be measured: a later length of 0 shows that the
  // repair emptied it, while 1 shows that it was left alone. The epoch 'E-x' has to match the one
  // given to the sessions.
  void advance(std::int64_t session, std::int64_t receipt_id, int position, const std::string& state,
               int send_started, const std::string& on = "a@1") {
    EXPECT_TRUE(db().run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,"
                         "send_started) VALUES(?1,?2,?3,'E-x',?4,x'01',?5,?6)",
                         session, receipt_id, on, position, state, send_started));
  }
};

// Three sessions cover three outcomes. Session 1 has two confirmed advances and an unsent one,
// session 2 has one that was sent but not confirmed, and session 3 is blocked with a hold on its
// device.
TEST_F(Recovery, TheRepairAbandonsTheUnsentPurgesSettledJournalRowsAndKeepsWhatWasSent) {
  exec("INSERT INTO queue_sessions(id,device,epoch,state) VALUES(1,'a@1','E-x','active'),(2,'b@1','E-x','active'),"
       "(3,'c@1','E-x','blocked')");
  std::int64_t rejected = receipt({0x7E, 0x05}, "rejected", "frame_length");
  std::int64_t parsed = receipt(event_frame(card_pass(7, 1)), "parsed", "");
  receipt({0x7E, 0x02, 0x00, 0x04, 0xFB, 0xFF}, "non_event", "not_event");  // never in a queue: purged
  std::int64_t prepared = receipt(event_frame(card_pass(8, 1)), "parsed", "");
  std::int64_t sent = receipt(event_frame(card_pass(9, 1)), "parsed", "");
  advance(1, rejected, 0, "confirmed", 1);
  advance(1, parsed, 1, "confirmed", 1);
  advance(1, prepared, 2, "prepared", 0);
  advance(2, sent, 0, "inflight", 1, "b@1");
  exec("INSERT INTO queue_holds(device,reason) VALUES('c@1','advance_not_proven')");

  ASSERT_TRUE(repair_event_queue(db()));
  // The confirmed advance of the rejected receipt keeps its row, but its frame goes from length 1
  // to 0, and its receipt_id now names a purged receipt. The confirmed advance of the parsed
  // receipt keeps its byte.
  EXPECT_EQ(rows("SELECT receipt_id,state,reason,length(raw_frame) FROM queue_advances ORDER BY id"),
            (std::vector<std::string>{std::to_string(rejected) + "|confirmed||0",
                                      std::to_string(parsed) + "|confirmed||1",
                                      std::to_string(prepared) + "|abandoned|restart_before_send|1",
                                      std::to_string(sent) + "|inflight||1"}));
  EXPECT_EQ(rows("SELECT id FROM event_receipts ORDER BY id"),
            (std::vector<std::string>{std::to_string(parsed), std::to_string(prepared), std::to_string(sent)}));
  // Session 1 closes once its unsent advance is abandoned. Session 2 stays active because its
  // advance had started sending and its outcome is still open, and a blocked session is not
  // released by a restart.
  EXPECT_EQ(rows("SELECT id,state FROM queue_sessions ORDER BY id"),
            (std::vector<std::string>{"1|closed", "2|active", "3|blocked"}));
  EXPECT_EQ(count("queue_holds"), 1);
}

TEST_F(Recovery, TheRepairIsAllOrNothing) {
  std::int64_t prepared = receipt(event_frame(card_pass(8, 1)), "parsed", "");
  exec("INSERT INTO queue_sessions(id,device,epoch) VALUES(1,'a@1','E-x')");
  advance(1, prepared, 0, "prepared", 0);
  // Makes the update of the session fail. The advance must then still read prepared, whichever of
  // the two tables the repair touches first.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON queue_sessions BEGIN SELECT RAISE(ABORT,'refused'); END");
  auto r = repair_event_queue(db());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  EXPECT_EQ(one("SELECT state FROM queue_advances"), "prepared");
}

TEST_F(Recovery, ACrashBetweenPrepareAndSendIsReadAgainInANewSession) {
  queue({card_pass(7, 1)});
  // What a crash right after the prepare leaves: the event stored, its advance prepared and never sent.
  sim::Bytes head = event_frame(card_pass(7, 1));
  ASSERT_TRUE(store_event_receipt(db(), address(), 1, head));
  exec("INSERT INTO queue_sessions(device,epoch) VALUES('" + device() + "','E-local-1-old')");
  // Session 1 and receipt 1 are literals, so the receipt and the session above must be the first
  // rows of their tables. State and send_started are left to the column defaults, which the repair
  // has to treat as prepared and unsent.
  ASSERT_TRUE(db().run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
                       "VALUES(1,1,?1,'E-local-1-old',0,?2)",
                       device(), head));
  ASSERT_TRUE(repair_event_queue(db()));
  EXPECT_EQ(drain(), 2);
  EXPECT_EQ(rows("SELECT session_id,state,reason FROM queue_advances ORDER BY id"),
            (std::vector<std::string>{"1|abandoned|restart_before_send", "2|confirmed|"}));
  // The abandoned advance was not sent, so the controller still holds the event and it is read
  // again. The same bytes match the stored receipt, which is why there are two advance rows but
  // one access event.
  EXPECT_EQ(advances_sent(), 1);
  EXPECT_EQ(count("access_events"), 1);
}

TEST_F(Recovery, ProbationIsWaitedOutInOneSecondSteps) {
  // The deadline is stored as text in whole unix seconds, while the clock counts milliseconds,
  // hence the division by 1000.
  exec("INSERT INTO app_settings(key,value) VALUES('update_probation_until','" +
       std::to_string(clock_.unix_ms() / 1000 + 30) + "')");
  std::int64_t start = clock_.steady_ms();
  wait_out_probation(path_);
  EXPECT_EQ(clock_.steady_ms() - start, 30'000);

  // None of these values is a time still to come, so the clock must not move by even one step.
  for (const char* value : {"abc", "-5", ""}) {
    exec(std::string("UPDATE app_settings SET value='") + value + "' WHERE key='update_probation_until'");
    start = clock_.steady_ms();
    wait_out_probation(path_);
    EXPECT_EQ(clock_.steady_ms(), start) << value;
  }
  start = clock_.steady_ms();
  wait_out_probation(dir_.file("missing/none.db"));  // cannot be opened: no wait
  EXPECT_EQ(clock_.steady_ms(), start);
}

TEST_F(Recovery, TheStoredHoldLoadsTheFlagAndAnUnreadableOneHoldsToo) {
  exec("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1')");
  load_collection_hold(db());
  EXPECT_TRUE(controller::collection_hold_flag());
  exec("UPDATE app_settings SET value='0' WHERE key='restore_collection_hold'");
  load_collection_hold(db());
  EXPECT_FALSE(controller::collection_hold_flag());
  // With the table renamed the read itself fails. The flag was just cleared, so finding it set
  // shows that a failed read turns the hold on instead of keeping the earlier value.
  exec("ALTER TABLE app_settings RENAME TO app_settings_gone");
  load_collection_hold(db());
  EXPECT_TRUE(controller::collection_hold_flag());
  // The flag lives outside the fixture and its database, so leaving it set would carry the hold
  // into later tests.
  controller::set_collection_hold_flag(false);
}

TEST_F(Recovery, ReceiptsLeftUnparsedAreParsedAHundredAtATime) {
  for (int i = 0; i < 150; ++i) {
    sim::SimEvent e = card_pass(static_cast<std::uint16_t>(100 + i), static_cast<std::uint8_t>(i % 60));
    // Spreads the events over three hours so that the minute stays below 60: i = 149 gives 10:29
    // and number 249. Each event is distinct, so none ends as a repeat or a collision.
    e.hour = static_cast<std::uint8_t>(8 + i / 60);
    receipt(event_frame(e), "received", "");
  }
  // One call settles at most 100 receipts, so 150 leave 50 and a second call is needed to finish.
  ASSERT_TRUE(reparse_received_receipts(db()));
  EXPECT_EQ(count("event_receipts WHERE state='received'"), 50);
  ASSERT_TRUE(reparse_received_receipts(db()));
  EXPECT_EQ(count("event_receipts WHERE state='received'"), 0);
  EXPECT_EQ(count("access_events"), 150);
}

TEST_F(Recovery, EveryConfiguredAddressGetsOneCollectorAndAnEndedOneAnother) {
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.9:1621@1','10.0.0.9:1621',1,'x'),"
       "('10.0.0.9:1621@2','10.0.0.9:1621',2,'y'),('10.0.0.8:1621@1','10.0.0.8:1621',1,'z')");
  exec("INSERT INTO configured_devices(device_key,address,node,name,retired_at) VALUES('10.0.0.7:1621@1',"
       "'10.0.0.7:1621',1,'old',datetime('now'))");
  RunningAddresses running;
  std::vector<std::string> started;
  // The callback just records the address. That the next call starts nothing therefore shows that
  // start_missing_collectors itself enters what it starts in running.
  auto start = [&](const std::string& a) { started.push_back(a); };
  start_missing_collectors(db(), running, start);
  EXPECT_EQ(started, (std::vector<std::string>{"10.0.0.8:1621", "10.0.0.9:1621", address()}));
  start_missing_collectors(db(), running, start);
  EXPECT_EQ(started.size(), 3u);
  running.addresses.erase("10.0.0.8:1621");  // its thread ended
  start_missing_collectors(db(), running, start);
  EXPECT_EQ(started.back(), "10.0.0.8:1621");
}

// ---- the idle interval settings -------------------------------------------------------------------------------

TEST_F(Recovery, PollIntervalsReadInRangeOrAsTheirDefault) {
  EXPECT_EQ(*read_event_idle_poll_ms(db()), 1500u);
  EXPECT_EQ(*read_branch_event_idle_poll_ms(db()), 3000u);
  // Creates the row that the loop updates; without it each UPDATE would change nothing and the
  // default would be read every time.
  exec("INSERT INTO app_settings(key,value) VALUES('event_idle_poll_ms','')");
  // Both ends of 500 to 30000 are accepted. A value outside falls back to the default and is not
  // clamped: 499 reads as 1500, not 500. A leading plus is accepted, a leading space is not, and
  // twenty digits overflow to the default.
  for (auto [stored, read] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"abc", 1500}, {"-5", 1500}, {"499", 1500}, {"30001", 1500}, {"+800", 800}, {" 800", 1500},
           {"99999999999999999999", 1500}, {"30000", 30000}, {"500", 500}}) {
    exec(std::string("UPDATE app_settings SET value='") + stored + "' WHERE key='event_idle_poll_ms'");
    EXPECT_EQ(*read_event_idle_poll_ms(db()), read) << stored;
  }
  // Saving is stricter than reading: 400 is an error instead of becoming the default, and the 500
  // left by the last loop case stays stored.
  auto low = save_event_idle_poll_ms(db(), 400);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, "輪詢間隔須介於 500 至 30000 毫秒");
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='event_idle_poll_ms'"), "500");
  ASSERT_TRUE(save_branch_event_idle_poll_ms(db(), 5000));
  EXPECT_EQ(*read_branch_event_idle_poll_ms(db()), 5000u);
}

}  // namespace
}  // namespace vorn::events
