// The collection loop against a simulated controller on loopback: draining a queue, the back-off, the holds it
// lifts by itself, the gate, and the advance command never being sent twice under the queue's faults.
#include "events/collection.h"

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "controller/collection_hold.h"
#include "core/database.h"
#include "controller_sim/queue_faults.h"
#include "events/queue_resolve.h"
#include "events/receipts.h"

namespace vorn::events {
namespace {

using test::card_pass;
using test::fault;
using test::CollectionTest;
using test::HCollectionTest;
using sim::Fault;
using sim::FaultKind;

// Both queue reads use function 0x25 and differ in payload alone: three 0xFF bytes ask for the
// queue status, an empty payload asks for the event at the head. The faults below name a payload
// to hit just that read.
const sim::Bytes kStatusRead{0xFF, 0xFF, 0xFF};
const sim::Bytes kHeadRead{};

// A pass takes one event from its read to a confirmed advance and returns a sleep of 0 while more
// may wait. The fourth pass finds the queue empty and returns the default idle sleep of 1500 ms.
TEST_F(CollectionTest, AQueueOfThreeIsDrainedInThreePassesWithoutSleeping) {
  queue({card_pass(7, 1), card_pass(8, 2), card_pass(9, 3)});
  std::int64_t start = clock_.steady_ms();
  for (int i = 0; i < 3; ++i) {
    PassResult r = pass();
    EXPECT_TRUE(r.reached && r.more_pending) << "pass " << i + 1;
    EXPECT_EQ(r.sleep_ms, 0) << "pass " << i + 1;
  }
  EXPECT_EQ(clock_.steady_ms(), start);
  PassResult idle = pass();
  EXPECT_FALSE(idle.more_pending);
  EXPECT_EQ(idle.sleep_ms, 1500);

  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(advances_sent(), 3);
  EXPECT_EQ(rows("SELECT user_no,event_time FROM access_events ORDER BY id"),
            (std::vector<std::string>{"7|2025-03-04 08:01:10", "8|2025-03-04 08:02:10", "9|2025-03-04 08:03:10"}));
  // An access event keeps its seconds, while the punch made from it is cut to the minute: 08:01:10
  // for user 7 becomes 08:01.
  EXPECT_EQ(rows("SELECT user_no,date,time,source FROM punches ORDER BY user_no"),
            (std::vector<std::string>{"7|2025-03-04|08:01|live", "8|2025-03-04|08:02|live", "9|2025-03-04|08:03|live"}));
  EXPECT_EQ(count("event_punch_links"), 3);
  // The position counts advances within one session, starting at 0. A confirmed advance of a
  // stored event carries no reason.
  EXPECT_EQ(rows("SELECT state,reason,position FROM queue_advances ORDER BY id"),
            (std::vector<std::string>{"confirmed||0", "confirmed||1", "confirmed||2"}));
  EXPECT_EQ(rows("SELECT state FROM queue_sessions"), (std::vector<std::string>{"active"}));
  EXPECT_EQ(count("event_receipts WHERE state='parsed'"), 3);
  EXPECT_EQ(one("SELECT state,failures FROM event_transport_health"), "response|0");
  EXPECT_EQ(count("queue_holds"), 0);
}

TEST_F(HCollectionTest, AnHSeriesQueueIsDrainedWithSessionPositions) {
  queue({card_pass(7, 1), card_pass(8, 2), card_pass(9, 3)});
  // drain() counts its passes, the idle one at the end included: three events give 3 + 1 = 4.
  EXPECT_EQ(drain(), 4);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(advances_sent(), 3);
  EXPECT_EQ(rows("SELECT state,position,substr(epoch,1,8) FROM queue_advances ORDER BY id"),
            (std::vector<std::string>{"confirmed|0|H-local-", "confirmed|1|H-local-", "confirmed|2|H-local-"}));
  for (const auto& f : sim().requests()) {
    if (f.func == 0x25) {
      EXPECT_TRUE(f.data.empty());  // the H series has no queue status to read
    }
  }
  EXPECT_EQ(sent(0x24), 1);                           // one clock read, at the idle pass
  EXPECT_EQ(count("access_events"), 3);
}

TEST_F(CollectionTest, TheIdleSleepFollowsTheSetting) {
  exec("INSERT INTO app_settings(key,value) VALUES('event_idle_poll_ms','800')");
  EXPECT_EQ(pass().sleep_ms, 800);
  // The trailing letter makes the whole value invalid: the default of 1500 applies, not the
  // leading digits 29999.
  exec("UPDATE app_settings SET value='29999x' WHERE key='event_idle_poll_ms'");
  EXPECT_EQ(pass().sleep_ms, 1500);
}

// The wait starts at 3000 ms and doubles with each failed pass. The sixth would be 96000 ms and is
// capped at 60000, while the failure count goes on rising.
TEST_F(CollectionTest, PassesWithNoControllerAnsweringBackOffUntilOneAnswers) {
  // The port is noted before the simulator stops, because its successor must come up at the same
  // address for the collector to reach it.
  std::uint16_t port = sim().port();
  sim().stop();  // the address now refuses connections
  std::vector<std::int64_t> sleeps;
  for (int i = 0; i < 7; ++i) sleeps.push_back(pass().sleep_ms);
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{3000, 6000, 12000, 24000, 48000, 60000, 60000}));
  EXPECT_EQ(collector().failure_count(), 7u);
  EXPECT_EQ(one("SELECT state FROM event_transport_health"), "transport_error");

  sim::Simulator back(sim::Simulator::Options{"127.0.0.1", port});
  back.add_station(1, sim::Series::E);
  ASSERT_TRUE(back.start());
  PassResult r = pass();
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(r.sleep_ms, 1500);
  EXPECT_EQ(collector().failure_count(), 0u);
  back.stop();
}

// The clock of a collection thread: records every sleep, and retires the controller after the given number of
// them, so that the thread's next pass ends it.
class SleepRecorder : public platform::ManualClock {
 public:
  SleepRecorder(std::string db_path, std::size_t sleeps_before_retiring)
      : db_path_(std::move(db_path)), limit_(sleeps_before_retiring) {}
  // The sleep is recorded before the device is retired, so with a limit of 7 the list holds seven
  // entries when the next pass finds nothing configured.
  void sleep_ms(std::int64_t ms) override {
    platform::ManualClock::sleep_ms(ms);
    sleeps.push_back(ms);
    if (sleeps.size() == limit_) {
      auto db = core::open_database(db_path_);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("UPDATE configured_devices SET retired_at=datetime('now')"));
    }
  }
  std::vector<std::int64_t> sleeps;

 private:
  std::string db_path_;
  std::size_t limit_;
};

// A controller that takes the connection and then says nothing, or hangs up without a byte, did not answer
// either: the thread backs off as for one that is switched off, and the first answer ends the back-off.
TEST_F(CollectionTest, AControllerThatAcceptsButNeverAnswersBacksOffAsWell) {
  for (sim::FaultKind kind : {sim::FaultKind::Silence, sim::FaultKind::Close}) {
    SCOPED_TRACE(kind == sim::FaultKind::Silence ? "silent" : "closes at once");
    exec("UPDATE configured_devices SET retired_at=NULL");
    // Function 0 without a payload matches any request, and the count of -1 keeps the fault active
    // until clear_faults().
    sim().inject(fault(kind, 0, std::nullopt, -1));
    SleepRecorder clock(path_, 7);
    // collect_device_events takes no clock, so the recorder is installed as the platform clock. It
    // lives for one round of the loop, so the fixture's clock must be back in place before the
    // recorder goes out of scope.
    platform::set_clock(&clock);
    auto running = std::make_shared<RunningAddresses>();
    running->addresses.insert(address());
    collect_device_events(path_, address(), running, hooks());
    platform::set_clock(&clock_);
    EXPECT_EQ(clock.sleeps, (std::vector<std::int64_t>{3000, 6000, 12000, 24000, 48000, 60000, 60000}));
    EXPECT_TRUE(running->addresses.empty());
    EXPECT_EQ(one("SELECT state FROM event_transport_health"), "transport_error");
    EXPECT_EQ(advances_sent(), 0);

    // The recorder left the device retired, and the passes below need it configured. Dropping the
    // fixture's collector lets them start with no failures counted.
    exec("UPDATE configured_devices SET retired_at=NULL");
    collector_.reset();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(pass().reached);
    // After three failed passes a fourth failure would sleep 24000 ms. The answered pass returns
    // the idle 1500 instead and sets the count back to 0.
    sim().clear_faults();
    PassResult r = pass();
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(r.sleep_ms, 1500);
    EXPECT_EQ(collector().failure_count(), 0u);
  }
}

// The back-off belongs to the address, not to a station: station 1 answers, so the silence of
// station 2 does not make the pass a failed one.
TEST_F(CollectionTest, OneControllerAnsweringIsEnoughToAvoidTheBackOff) {
  configure(2, "E");  // not on the line: it never answers
  queue({card_pass(7, 1)});
  EXPECT_EQ(drain(), 2);
  EXPECT_EQ(collector().failure_count(), 0u);
  EXPECT_EQ(count("access_events"), 1);
}

TEST_F(CollectionTest, WhileCollectionIsHeldNoQueueIsTouchedButTheClockCheckAndSleepRun) {
  queue({card_pass(7, 1)});
  // The flag is set through a free function, not on the collector, so it is put back right after
  // the pass to keep it from holding later passes.
  controller::set_collection_hold_flag(true);
  PassResult r = pass();
  controller::set_collection_hold_flag(false);
  // No queue read goes out, so it is the answered clock read, function 0x24, that makes this pass
  // count as reached.
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(r.sleep_ms, 1500);
  EXPECT_EQ(sent(0x25), 0);
  EXPECT_EQ(sent(0x24), 1);
  EXPECT_EQ(waiting(), 1u);
  EXPECT_EQ(drain(), 2);
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(CollectionTest, TheLastRetiredControllerEndsTheThreadAndLeavesTheRunningSet) {
  auto running = std::make_shared<RunningAddresses>();
  running->addresses.insert(address());
  // The device is retired before the thread function starts, so that function must return without
  // sending a request and still take its address out of the shared set.
  exec("UPDATE configured_devices SET retired_at=datetime('now')");
  collect_device_events(path_, address(), running, hooks());  // returns: nothing is configured here any more
  EXPECT_TRUE(running->addresses.empty());
  EXPECT_EQ(sim().requests().size(), 0u);
}

TEST_F(CollectionTest, TheClockIsReadAtMostEveryTenMinutesAndStoredWithItsDrift) {
  // The simulated clock reads 2025-06-15 14:45:30; the host is 30.5 s behind it.
  std::tm host{};
  // std::tm counts years from 1900 and months from 0, so 125 and 5 mean June 2025. With the 500 ms
  // added below, the host stands at 14:44:59.5.
  host.tm_year = 125, host.tm_mon = 5, host.tm_mday = 15, host.tm_hour = 14, host.tm_min = 44, host.tm_sec = 59;
  clock_.set_unix_ms(platform::local_to_unix(host) * 1000 + 500);
  pass();
  // The drift is controller time minus host time in whole seconds: 14:45:30 less 14:44:59.5 is
  // 30.5, stored as 30.
  EXPECT_EQ(one("SELECT drift,device_time FROM device_clock"), "30|2025-06-15 14:45:30");
  // After 599 s no read is due. One more second completes the 600 s, and the limit itself already
  // counts as due.
  clock_.advance_ms(599'000);
  pass();
  EXPECT_EQ(sent(0x24), 1);
  clock_.advance_ms(1'000);
  pass();
  EXPECT_EQ(sent(0x24), 2);
}

TEST_F(CollectionTest, AnEventThatCannotBeStoredIsNotRemovedAndTheNoticeIsCut) {
  std::string long_error;
  // The character takes three bytes in UTF-8, so the text has 600 bytes. The notice keeps 180
  // characters, which is 540 bytes, and splits none of them.
  for (int i = 0; i < 200; ++i) long_error += "錯";
  exec("CREATE TRIGGER refuse BEFORE INSERT ON event_receipts BEGIN SELECT RAISE(ABORT,'" + long_error + "'); END");
  queue({card_pass(7, 1)});
  PassResult r = pass();
  // Without more_pending the caller sleeps before the next try instead of repeating the failing
  // store at once.
  EXPECT_FALSE(r.more_pending);
  EXPECT_TRUE(r.reached);  // a database error is not a silent controller
  EXPECT_EQ(advances_sent(), 0);
  EXPECT_EQ(waiting(), 1u);
  EXPECT_EQ(one("SELECT detail FROM event_collection_notices WHERE kind='save_failed'"), long_error.substr(0, 180 * 3));
  // The same failure raises seen_count on the existing notice.
  pass();
  EXPECT_EQ(one("SELECT seen_count FROM event_collection_notices"), "2");

  exec("DROP TRIGGER refuse");
  drain();
  EXPECT_EQ(count("access_events"), 1);
  EXPECT_EQ(count("event_collection_notices"), 0);  // a successful store clears it
}

// ---- holds ----------------------------------------------------------------------------------------------------

TEST_F(CollectionTest, AHeldDeviceIsOnlyProbedAndAtMostEveryThirtySeconds) {
  queue({card_pass(7, 1)});
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + device() + "','head_changed')");
  probe_answer_.reset();
  // Two passes at the same clock time share one probe. The next is due when the full 30000 ms have
  // passed.
  pass();
  pass();
  EXPECT_EQ(probes_.load(), 1);
  clock_.advance_ms(30'000);
  PassResult r = pass();
  EXPECT_EQ(probes_.load(), 2);
  // An unanswered probe of a held device does not make the pass a failed one, so it does not start
  // the back-off.
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(sent(0x25), 0);
  EXPECT_EQ(waiting(), 1u);
  EXPECT_EQ(one("SELECT state,detail FROM device_probe_health"),
            "transport_error|無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
}

// The first advance takes effect but cannot be confirmed at once. Status reads alone settle it
// later, so the two events end with two advances and none is repeated.
TEST_F(CollectionTest, APostflightReadFailureIsRecheckedReadOnlyAndLifted) {
  queue({card_pass(7, 1), card_pass(8, 2)});
  // The two status reads after the advance command go unanswered: the postflight read and the first re-check.
  sim().set_request_hook([this](const sim::SimFrame& f) {
    // The fault is injected when the advance arrives, so the status reads before it are still
    // answered. The count already includes the request at hand: 1 means the first advance, and the
    // second event runs without the fault.
    if (f.func == controller::kFuncQueueAdvance && advances_sent() == 1)
      sim().inject(fault(FaultKind::Silence, 0x25, kStatusRead, 2));
  });
  pass();
  EXPECT_EQ(one("SELECT reason FROM queue_holds"), "postflight_read_failed");
  // send_started is 1 because the command went out. Its effect is unknown, so the advance is
  // uncertain and the session is blocked.
  EXPECT_EQ(one("SELECT state,reason,send_started FROM queue_advances"), "uncertain|postflight_read_failed|1");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "blocked");

  pass();  // the re-check fails the same way: nothing changes
  EXPECT_EQ(one("SELECT reason FROM queue_holds"), "postflight_read_failed");
  int reads = sent(0x25);
  pass();  // within 5 s of that re-check: the controller is not asked again
  EXPECT_EQ(sent(0x25), reads);
  clock_.advance_ms(5'000);
  // This re-check gets its status reply and proves that the queue moved. The same advance row
  // turns from uncertain to confirmed, and its session continues.
  PassResult r = pass();
  EXPECT_TRUE(r.more_pending);
  EXPECT_EQ(count("queue_holds"), 0);
  EXPECT_EQ(one("SELECT state FROM queue_advances"), "confirmed");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "active");
  drain();
  EXPECT_EQ(advances_sent(), 2);
  EXPECT_EQ(count("access_events"), 2);
}

TEST_F(CollectionTest, ADatabaseLockedHoldIsClearedWhenNothingWasSent) {
  // In the fresh database this session gets id 1, which the advance row below names as its
  // session_id.
  exec("INSERT INTO queue_sessions(device,epoch) VALUES('" + device() + "','E-local-1-x')");
  exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,reason) VALUES(1,1,'" +
       device() + "','E-local-1-x',0,x'00','discard:not_event')");
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + device() + "','database is locked')");
  PassResult r = pass();
  EXPECT_TRUE(r.more_pending);
  // The advance row kept the default state and send_started, so no command went out for it. It is
  // abandoned with its old reason kept behind the prefix, and the next event needs a new session.
  EXPECT_EQ(one("SELECT state,reason FROM queue_advances"), "abandoned|database_lock_before_send:discard:not_event");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "closed");
  EXPECT_EQ(count("queue_holds"), 0);
}

TEST_F(CollectionTest, ADatabaseLockedHoldStaysWhenAnAdvanceMayHaveBeenSent) {
  exec("INSERT INTO queue_sessions(device,epoch) VALUES('" + device() + "','E-local-1-x')");
  // This row is in flight with send_started 1, so the command may have reached the controller.
  // Abandoning it could lead to a second advance for the same event, so the pass leaves row and
  // hold as they are.
  exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,send_started) "
       "VALUES(1,1,'" + device() + "','E-local-1-x',0,x'00','inflight',1)");
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + device() + "','database is locked')");
  EXPECT_FALSE(pass().more_pending);
  EXPECT_EQ(one("SELECT state FROM queue_advances"), "inflight");
  EXPECT_EQ(count("queue_holds"), 1);
}

TEST_F(CollectionTest, AVerificationHoldIsLiftedOnceTheNewestSettledReceiptProves) {
  exec("INSERT INTO queue_holds(device,reason) VALUES('" + device() + "','receipt_not_verified')");
  pass();  // no settled receipt yet: the hold stays and the device is only probed
  EXPECT_EQ(count("queue_holds"), 1);
  EXPECT_EQ(probes_.load(), 1);

  queue({card_pass(7, 1)});
  // Builds the reply the controller would give for the event at its head. Storing it below
  // supplies the settled receipt that the first pass did not find.
  sim::Bytes head = sim().with_station(1, [](sim::Station& s) {
    return sim::short_frame(0, 11, sim::event_data(1, s.events.front()));
  });
  ASSERT_TRUE(store_event_receipt(db(), address(), 1, head));
  // The clock has not moved since the probe, so lifting this hold does not wait for the 30 s probe
  // interval. The event is then read from the queue again and still ends as one access event.
  PassResult r = pass();
  EXPECT_TRUE(r.more_pending);
  EXPECT_EQ(count("queue_holds"), 0);
  drain();
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(count("access_events"), 1);
}

TEST_F(CollectionTest, ABlockedSessionWithoutAnOpenAdvanceHoldsTheDevice) {
  // The session is blocked but has no advance that a re-check could settle, so the pass records a
  // hold and leaves the event queued.
  exec("INSERT INTO queue_sessions(device,epoch,state) VALUES('" + device() + "','E-local-1-x','blocked')");
  queue({card_pass(7, 1)});
  pass();
  EXPECT_EQ(one("SELECT reason FROM queue_holds"), "session_blocked");
  EXPECT_EQ(advances_sent(), 0);
}

// ---- the queue's faults: never a second advance ---------------------------------------------------------------

struct QueueFault {
  const char* name;
  // Runs after the three events are queued and before the first pass, so a case may also change
  // the queue itself, as pointer_wrap does.
  std::function<void(CollectionTest&)> inject;
  int advances;      // 0x37 requests the controller receives over all passes
  const char* hold;  // the hold left, "" for none
  long long stored;  // access events stored
};

// CollectionTest already derives from testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would add a second Test base.
class QueueFaults : public CollectionTest, public ::testing::WithParamInterface<QueueFault> {};

TEST_P(QueueFaults, TheAdvanceCommandIsNeverSentASecondTime) {
  const QueueFault& c = GetParam();
  queue({card_pass(7, 1), card_pass(8, 2), card_pass(9, 3)});
  c.inject(*this);
  // Three events and an idle pass need four passes. The other eight give a repeated advance room
  // to show up.
  for (int i = 0; i < 12; ++i) {
    pass();
    clock_.advance_ms(31'000);  // lets probes and re-checks run between passes
  }
  EXPECT_EQ(advances_sent(), c.advances);
  EXPECT_EQ(one("SELECT COALESCE((SELECT reason FROM queue_holds),'')"), c.hold);
  EXPECT_EQ(count("access_events"), c.stored);
  // Every confirmed advance removed an event the database holds (or a reply that holds none).
  EXPECT_EQ(count("queue_advances WHERE state='confirmed' AND reason='' AND receipt_id NOT IN (SELECT id FROM "
                  "event_receipts WHERE state='parsed')"),
            0);
}

void on_advance(CollectionTest& t, Fault f) {
  // Replaces the function the fault was built with, so it hits the advance command and leaves the
  // queue reads alone.
  f.func = controller::kFuncQueueAdvance;
  t.sim().inject(f);
}

// Cases with one advance and one stored event share a path: event 1 is stored before its advance
// is sent, and the hold that follows an unproven result keeps events 2 and 3 from being collected.
INSTANTIATE_TEST_SUITE_P(
    Faults, QueueFaults,
    ::testing::Values(
        QueueFault{"no_reply", [](auto& t) { on_advance(t, fault(FaultKind::Silence)); }, 1,
                   "send_result_unknown", 1},
        QueueFault{"applied_without_reply", [](auto& t) { on_advance(t, fault(FaultKind::AppliedNotAcked)); },
                   1, "send_result_unknown", 1},
        QueueFault{"ack_for_another_station",
                   [](auto& t) {
                     // The payload names station 2 while the command went to station 1, so this
                     // reply proves nothing about the advance.
                     const std::uint8_t other[1] = {2};
                     on_advance(t, fault(FaultKind::RawReply, 0, std::nullopt, 1, sim::short_frame(0, 4, other)));
                   },
                   1, "response_not_verified_ack", 1},
        QueueFault{"six_byte_ack_from_an_e_series",
                   [](auto& t) {
                     const std::uint8_t h_ack[6] = {0, 0, 0, 0, 0, 0};
                     on_advance(t, fault(FaultKind::RawReply, 0, std::nullopt, 1, sim::short_frame(0, 4, h_ack)));
                   },
                   1, "response_not_verified_ack", 1},
        QueueFault{"ack_without_moving", [](auto& t) { on_advance(t, fault(FaultKind::AckNotApplied)); }, 1,
                   "advance_not_proven", 1},
        QueueFault{"wrong_station_in_ack", [](auto& t) { on_advance(t, fault(FaultKind::WrongStation)); }, 1,
                   "response_not_verified_ack", 1},
        QueueFault{"pointer_wrap",
                   [](auto& t) { t.sim().with_station(1, [](sim::Station& s) { sim::place_queue_at(s, 0xFFFFFF); }); },
                   1, "advance_not_proven", 1},
        // Another reader takes event 1 between the two status reads of the first observation: that observation
        // is void, and events 2 and 3 are collected afterwards.
        QueueFault{"queue_moves_while_observed",
                   [](auto& t) { sim::queue_moves_before(t.sim(), 1, sim::QueueRead::status, 3); }, 2, "", 2},
        // ... or between preparing event 1 and sending its advance: nothing is sent and the device waits.
        QueueFault{"queue_moves_before_the_send",
                   [](auto& t) { sim::queue_moves_before(t.sim(), 1, sim::QueueRead::status, 6); }, 0, "head_changed",
                   1},
        // Events whose station byte names another station hold no event: each is removed once, unstored.
        QueueFault{"station_byte_not_the_node",
                   [](auto& t) {
                     t.sim().inject(fault(FaultKind::WrongStation, 0x25, kHeadRead, -1));
                   },
                   3, "", 0},
        QueueFault{"silent_controller", [](auto& t) { t.sim().inject(fault(FaultKind::Silence, 0, std::nullopt, -1)); },
                   0, "", 0},
        QueueFault{"status_in_another_format",
                   [](auto& t) {
                     // The reply arrives with 14 zero data bytes, so its content raises the hold.
                     // Plain silence, as in the case above, leaves none.
                     t.sim().inject(fault(FaultKind::RawReply, 0x25, kStatusRead, -1, sim::short_frame(0, 3, sim::Bytes(14, 0))));
                   },
                   0, "model_mismatch_e", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The removal is confirmed as usual, but the data read is not kept: the receipt is deleted and the
// frame in the advance row is emptied to length 0. The reason still tells what happened.
TEST_F(CollectionTest, SourceMismatchEventsAreRemovedWithTheirReceiptsPurged) {
  queue({card_pass(7, 1)});
  sim().inject(fault(FaultKind::WrongStation, 0x25, kHeadRead, -1));
  drain();
  EXPECT_EQ(one("SELECT state,reason,length(raw_frame) FROM queue_advances"), "confirmed|discarded:source_mismatch|0");
  EXPECT_EQ(count("event_receipts"), 0);
  EXPECT_EQ(count("access_events"), 0);
}

TEST_F(CollectionTest, AfterAnOperatorResolveNoEventIsStoredTwice) {
  queue({card_pass(7, 1), card_pass(8, 2), card_pass(9, 3)});
  on_advance(*this, fault(FaultKind::Silence));  // the first advance is lost: the event stays queued
  pass();
  EXPECT_EQ(one("SELECT reason FROM queue_holds"), "send_result_unknown");
  drain();
  EXPECT_EQ(advances_sent(), 1);

  // Resolving changes the records alone: the open advance is abandoned with the hold's reason
  // behind the prefix, and the session is closed. The passes after it read event 1 again.
  ASSERT_TRUE(resolve_queue(db(), device()));
  EXPECT_EQ(one("SELECT state,reason FROM queue_advances"), "abandoned|manual_resolved:send_result_unknown");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "closed");
  drain();
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(rows("SELECT user_no,COUNT(*) FROM access_events GROUP BY user_no"),
            (std::vector<std::string>{"7|1", "8|1", "9|1"}));
  EXPECT_EQ(count("punches"), 3);
  EXPECT_EQ(one("SELECT seen_count FROM event_receipts ORDER BY id LIMIT 1"), "2");  // read again, not stored again
  // Four advances went out for three events: the lost one is abandoned, the other three are
  // confirmed.
  EXPECT_EQ(count("queue_advances WHERE state='confirmed'"), 3);

  auto again = resolve_queue(db(), device());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "此設備目前沒有暫停");
}

TEST_F(CollectionTest, AResolveAfterAnAdvanceThatDidTakeEffectLosesNothing) {
  queue({card_pass(7, 1), card_pass(8, 2)});
  // The controller drops event 1 but its reply is missing. The event was stored before the command
  // went out, so after the resolve collection goes on with event 2. The two advances are one
  // abandoned and one confirmed.
  on_advance(*this, fault(FaultKind::AppliedNotAcked));
  pass();
  ASSERT_TRUE(resolve_queue(db(), device()));
  drain();
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(rows("SELECT user_no,COUNT(*) FROM access_events GROUP BY user_no"),
            (std::vector<std::string>{"7|1", "8|1"}));
  EXPECT_EQ(advances_sent(), 2);
}

}  // namespace
}  // namespace vorn::events
