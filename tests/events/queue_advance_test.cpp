// The proof of storage, the advance's guarded states and the head observation, called directly.
#include "events/queue_advance.h"

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "controller_sim/queue_faults.h"
#include "events/queue_head.h"
#include "events/receipts.h"

namespace vorn::events {
namespace {

using test::card_pass;
using test::CollectionTest;
using test::fault;
using test::HCollectionTest;
using sim::FaultKind;

sim::Bytes event_frame(const sim::SimEvent& e, std::uint8_t station = 1) {
  return sim::short_frame(0, e.func, sim::event_data(station, e));
}

class Verification : public CollectionTest {
 public:
  // A receipt row as given, bypassing the parser.
  std::int64_t receipt(const sim::Bytes& raw, const std::string& state, const std::string& detail,
                       std::optional<std::int64_t> event_id, int version = 1) {
    auto r = db().run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,state,detail,"
                      "event_id) VALUES(?1,1,?2,?3,?4,?5,?6)",
                      device(), raw, version, state, detail, event_id);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return db().last_insert_rowid();
  }
  std::string verify(std::int64_t id) {
    auto v = verify_receipt_stored(db(), id);
    return v ? "ok" : v.error().message;
  }
};

TEST_F(Verification, EachReceiptIsProvenOrGivesTheFirstFailingCheck) {
  sim::SimEvent pass7 = card_pass(7, 1);
  sim::Bytes good = event_frame(pass7);
  ASSERT_TRUE(store_event_receipt(db(), address(), 1, good));
  std::int64_t event_id = std::stoll(one("SELECT id FROM access_events"));
  std::int64_t stored = std::stoll(one("SELECT id FROM event_receipts"));
  sim::Bytes bad_sum = good;
  bad_sum.back() ^= 0x01;
  sim::Bytes short_data = sim::short_frame(0, 11, sim::Bytes(10, 1));

  EXPECT_EQ(verify(stored), "ok");
  auto proven = verify_receipt_stored(db(), stored);
  EXPECT_EQ(proven->source_device, device());
  EXPECT_EQ(proven->raw_frame, good);
  EXPECT_EQ(proven->requested_node, 1);

  struct Case {
    const char* name;
    std::int64_t id;
    const char* result;
  } cases[] = {
      {"unreadable reply with bytes", receipt({0x7E, 0x01, 0x02}, "rejected", "frame_length", std::nullopt), "ok"},
      {"unreadable reply without bytes", receipt({}, "rejected", "frame_length", std::nullopt),
       "receipt_not_verified"},
      {"collision whose event is stored", receipt(sim::Bytes{1, 2, 3}, "collision", "different_raw_same_fields", event_id),
       "ok"},
      {"collision without event", receipt(sim::Bytes{1, 2, 4}, "collision", "different_raw_same_fields", std::nullopt),
       "receipt_not_verified"},
      {"source mismatch", receipt(event_frame(card_pass(8, 2), 3), "rejected", "source_mismatch", std::nullopt), "ok"},
      {"not parsed yet", receipt(event_frame(card_pass(8, 3)), "received", "", std::nullopt), "receipt_not_verified"},
      {"unknown parser version", receipt(event_frame(card_pass(8, 4)), "parsed", "", event_id, 2),
       "receipt_not_verified"},
      {"checks do not hold", receipt(bad_sum, "parsed", "", event_id), "receipt_checksum"},
      {"no whole event", receipt(short_data, "parsed", "", event_id), "receipt_payload"},
      {"another station", receipt(event_frame(pass7, 2), "parsed", "", event_id), "receipt_source"},
      {"fields differ from the stored event", receipt(event_frame(card_pass(7, 9)), "parsed", "", event_id),
       "persisted_event_mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(c.id), c.result) << c.name;

  exec("DELETE FROM event_punch_links");
  EXPECT_EQ(verify(stored), "persisted_attendance_missing");
  exec("PRAGMA synchronous=NORMAL");
  EXPECT_EQ(verify(stored), "full_durability_required");
}

TEST(DiscardReason, OnlyReceiptsThatHoldNoEventOfTheirOwnMayLeaveWithoutOne) {
  struct Case {
    const char* state;
    const char* detail;
    bool has_event;
    std::optional<std::string> reason;
  } cases[] = {
      {"rejected", "source_mismatch", false, "source_mismatch"},
      {"isolated", "source_mismatch", false, "source_mismatch"},
      {"parsed", "source_mismatch", true, std::nullopt},
      {"rejected", "event_time_invalid", false, "event_time_invalid"},
      {"rejected", "something_else", false, std::nullopt},
      {"non_event", "not_event", false, "not_event"},
      {"collision", "different_raw_same_fields", true, "duplicate_fields"},
      {"collision", "different_raw_same_fields", false, std::nullopt},
      {"parsed", "", true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(receipt_discard_reason(c.state, c.detail, c.has_event), c.reason) << c.state << " " << c.detail;
}

TEST_F(CollectionTest, AnAdvanceThatIsNotPreparedIsNeverSentAgain) {
  queue({card_pass(7, 1)});
  pass();
  ASSERT_EQ(one("SELECT state FROM queue_advances"), "confirmed");
  QueueTarget target{1, device(), one("SELECT epoch FROM queue_sessions"), &db(), address(), 1, false};
  auto again = send_queue_advance(db(), 1, target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no_automatic_resend");
  EXPECT_EQ(advances_sent(), 1);

  auto marked = mark_advance_uncertain(db(), 1, 1, "advance_not_proven");
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message, "attempt_state_changed");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "active");
}

TEST_F(CollectionTest, AFailedPreflightLeavesAnUnsentUncertainAdvanceThatCannotBeReconciled) {
  sim::Bytes head = event_frame(card_pass(7, 1));
  ASSERT_TRUE(store_event_receipt(db(), address(), 1, head));
  exec("INSERT INTO queue_sessions(device,epoch) VALUES('" + device() + "','E-local-1-x')");
  auto inserted = db().run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
                           "VALUES(1,1,?1,'E-local-1-x',0,?2)",
                           device(), head);
  ASSERT_TRUE(inserted);
  sim().stop();  // the head cannot be read again
  QueueTarget target{1, device(), "E-local-1-x", &db(), address(), 1, false};
  auto sent_now = send_queue_advance(db(), 1, target);
  ASSERT_FALSE(sent_now);
  EXPECT_EQ(sent_now.error().message, "preflight_read_failed");
  EXPECT_EQ(one("SELECT state,reason,send_started FROM queue_advances"), "uncertain|preflight_read_failed|0");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "blocked");
  auto reconciled = reconcile_queue_advance(db(), 1, target);
  ASSERT_FALSE(reconciled);
  EXPECT_EQ(reconciled.error().message, "no_send_attempt_to_reconcile");

  auto tx = core::Transaction::begin(db());
  ASSERT_TRUE(tx);
  EXPECT_EQ(send_queue_advance(db(), 1, target).error().message, "outer_transaction");
  EXPECT_EQ(reconcile_queue_advance(db(), 1, target).error().message, "outer_transaction");
}

// ---- head observation -----------------------------------------------------------------------------------------

class Observation : public CollectionTest {
 public:
  QueueTarget target(std::string epoch = "E-local-1-x", std::optional<std::int64_t> session = std::nullopt) {
    return QueueTarget{session, device(), std::move(epoch), &db(), address(), 1, false};
  }
  std::string observe(const QueueTarget& t, std::optional<HeadObservation>* out = nullptr) {
    auto o = observe_queue_head(t, device());
    if (!o) return o.error().message;
    if (out) *out = *o;
    return (o->head ? "head@" : "empty@") + std::to_string(o->position);
  }
};

TEST_F(Observation, AnESeriesQueueIsObservedAtItsOutPointer) {
  sim().with_station(1, [](sim::Station& s) { sim::place_queue_at(s, 41); });
  EXPECT_EQ(observe(target()), "empty@41");
  EXPECT_EQ(sent(0x25), 2);  // two status reads, no head read
  queue({card_pass(7, 1)});
  std::optional<HeadObservation> o;
  EXPECT_EQ(observe(target(), &o), "head@41");
  EXPECT_EQ(*o->head, event_frame(card_pass(7, 1)));

  sim::queue_moves_before(sim(), 1, sim::QueueRead::status, 2);
  EXPECT_EQ(observe(target()), "queue_moved_during_observe");
}

TEST_F(Observation, AnotherDeviceIsRefusedWithoutAnyExchange) {
  auto o = observe_queue_head(target(), controller::format_device_key(address(), 2));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message, "device_mismatch");
  EXPECT_TRUE(sim().requests().empty());
}

class HObservation : public Observation {
 public:
  HObservation() { harness_.sim().add_station(1, sim::Series::H); }
};

TEST_F(HObservation, HSeriesRepliesAndPositions) {
  QueueTarget h = target("H-local-1-x");
  EXPECT_EQ(observe(h), "empty@0");  // an acknowledgement: the queue is empty

  const std::uint8_t three[3] = {1, 2, 3};
  sim().inject(fault(FaultKind::RawReply, 0x25, sim::Bytes{}, 2, sim::short_frame(0, 5, three)));
  EXPECT_EQ(observe(h), "head_reply_unrecognized");
  sim().inject(fault(FaultKind::RawReply, 0x25, sim::Bytes{}, 2, sim::short_frame(0, 4, three)));
  EXPECT_EQ(observe(h), "empty@0");

  queue({card_pass(7, 1), card_pass(8, 2)});
  sim::queue_moves_before(sim(), 1, sim::QueueRead::head, 2);
  EXPECT_EQ(observe(h), "queue_moved_during_observe");
  sim().set_request_hook(nullptr);

  exec("INSERT INTO queue_sessions(device,epoch) VALUES('" + device() + "','H-local-1-x')");
  QueueTarget in_session = target("H-local-1-x", 1);
  EXPECT_EQ(observe(in_session), "head@0");  // no advance in the session yet
  sim::Bytes head = event_frame(card_pass(8, 2));
  ASSERT_TRUE(db().run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
                       "VALUES(1,1,?1,'H-local-1-x',4,?2,'confirmed')",
                       device(), head));
  EXPECT_EQ(observe(in_session), "head@4");  // still the last advance's event
  exec("UPDATE queue_advances SET raw_frame=x'00'");
  EXPECT_EQ(observe(in_session), "head@5");
}

}  // namespace
}  // namespace vorn::events
