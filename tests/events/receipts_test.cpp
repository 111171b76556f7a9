/*
 * Checks how one raw reply from a controller is journalled and settled. Storing first commits a
 * receipt with the bytes, then parses it in a second transaction that sets its state and detail
 * and, for a new valid event, writes the event rows. Because the steps are separate, a failed
 * parse leaves a receipt that parse_event_receipt can settle later. The same bytes from the same
 * device raise seen_count on the existing receipt instead of adding another. The tests read the
 * tables directly, so the state and detail texts are fixed here too.
 */
#include "events/receipts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "controller/change_seq.h"
#include "core/database.h"
#include "core/db_busy.h"
#include "event_fixture.h"

namespace vorn::events {
namespace {

using test::EventBytes;
using test::kAddress;
using test::kDevice;
using Bytes = std::vector<std::uint8_t>;

class Receipts : public test::EventDb {
 protected:
  // True means that a new event was stored. A rejected reply, a non-event, a repeat and a
  // collision are all a successful false; an error means that storing or parsing itself failed.
  Result<bool> store(const Bytes& raw, std::uint8_t node = 1) { return store_event_receipt(db(), kAddress, node, raw); }
  // Finds the receipt by its bytes alone, so it does not suit a test that stores the same bytes
  // from two controllers. A missing row comes back as text and shows up as a plain mismatch in the
  // comparison.
  std::string receipt(const Bytes& raw) {
    auto stmt = db().prepare(
        "SELECT state,detail,seen_count,COALESCE(event_id,'NULL') FROM event_receipts WHERE raw_frame=?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, raw));
    auto more = stmt->step();
    if (!more || !*more) return "<no receipt>";
    return stmt->text(0) + "|" + stmt->text(1) + "|" + stmt->text(2) + "|" + stmt->text(3);
  }
};

// The year byte counts from 2000: 24 is 2024 and 0 is 2000, both leap years, so 29 February passes
// for them and fails for 25.
Bytes with_date(std::uint8_t year, std::uint8_t month, std::uint8_t day) {
  EventBytes e;
  e.year = year, e.month = month, e.day = day;
  return e.frame();
}

// The cases run against one database, so those expected to be stored must differ in a field that
// belongs to the event; otherwise the later one would be a collision.
TEST_F(Receipts, EachReplyIsSettledWithTheOutcomeOfTheFirstFailingTest) {
  auto with = [](auto change) {
    EventBytes e;
    change(e);
    return e.frame();
  };
  Bytes good = EventBytes{}.frame();
  Bytes trailing = good;
  // The length byte is left as it was, so the frame is now one byte longer than it announces.
  trailing.push_back(0x00);
  Bytes bad_sum = good;
  // Flips one bit of the closing SUM and leaves the length right, so the frame check is the one
  // that fails.
  bad_sum.back() ^= 0x01;
  Bytes bad_start = good;
  bad_start[0] = 0x7F;
  // Function 3 alone does not decide what a reply is: with these 15 data bytes it is a status,
  // with 21 it is read as an event.
  Bytes status = controller::encode_frame(0, 3, Bytes(15, 0));

  // The order of the tests shows in replies with several faults. A lone 7E is no valid frame
  // either, but is reported as frame_length. In 7E 03 00 04 00 three bytes do follow the length
  // byte 3, so it gets past that test and fails as frame_invalid.
  struct Case {
    const char* name;
    Bytes raw;
    const char* outcome;  // state|detail
    bool stored;
  } cases[] = {
      {"event", good, "parsed|", true},
      {"one byte", Bytes{0x7E}, "rejected|frame_length", false},
      {"length byte short of the bytes", trailing, "rejected|frame_length", false},
      {"wrong SUM", bad_sum, "rejected|frame_invalid", false},
      {"wrong start byte", bad_start, "rejected|frame_invalid", false},
      {"length byte 3", Bytes{0x7E, 0x03, 0x00, 0x04, 0x00}, "rejected|frame_invalid", false},
      {"reply to a station", with([](EventBytes& e) { e.node = 1; }), "rejected|response_destination", false},
      {"status reply", status, "non_event|not_event", false},
      {"acknowledgement", controller::encode_frame(0, 4), "non_event|not_event", false},
      {"function 5, 20 bytes", with([](EventBytes& e) { e.func = 5, e.data_size = 20; }), "non_event|not_event",
       false},
      {"function 3, 21 bytes is an event", with([](EventBytes& e) { e.func = 3; }), "parsed|", true},
      {"event of 20 bytes", with([](EventBytes& e) { e.data_size = 20; }), "rejected|event_length", false},
      {"station 2 asked as 1", with([](EventBytes& e) { e.station = 2; }), "rejected|source_mismatch", false},
      {"29 Feb 2024", with_date(24, 2, 29), "parsed|", true},
      {"29 Feb 2000", with_date(0, 2, 29), "parsed|", true},
      {"29 Feb 2025", with_date(25, 2, 29), "rejected|event_time_invalid", false},
      {"31 Apr", with_date(25, 4, 31), "rejected|event_time_invalid", false},
      {"31 Dec", with_date(25, 12, 31), "parsed|", true},
      {"month 0", with_date(25, 0, 1), "rejected|event_time_invalid", false},
      {"month 13", with_date(25, 13, 1), "rejected|event_time_invalid", false},
      {"day 0", with_date(25, 1, 0), "rejected|event_time_invalid", false},
      {"year byte 100", with_date(100, 1, 1), "rejected|event_time_invalid", false},
      {"hour 24", with([](EventBytes& e) { e.hour = 24; }), "rejected|event_time_invalid", false},
      {"minute 60", with([](EventBytes& e) { e.minute = 60; }), "rejected|event_time_invalid", false},
      {"second 60", with([](EventBytes& e) { e.second = 60; }), "rejected|event_time_invalid", false},
      {"23:59:59 any weekday", with([](EventBytes& e) { e.hour = 23, e.minute = 59, e.second = 59, e.weekday = 99; }),
       "parsed|", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = store(c.raw);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, c.stored);
    std::string row = receipt(c.raw);
    // Cuts the row at its second bar to drop seen_count and the event id: "parsed||1|7" becomes
    // "parsed|", and "rejected|frame_length|1|NULL" becomes "rejected|frame_length".
    EXPECT_EQ(row.substr(0, row.find('|', row.find('|') + 1)), c.outcome);
    EXPECT_EQ(row.ends_with("|NULL"), !c.stored);
  }
  // One event for each case marked as stored; the others must leave no event row behind.
  EXPECT_EQ(count("access_events"), 6);
}

TEST_F(Receipts, AReceiptOfAnUnknownParserVersionIsRejected) {
  // The row is inserted by hand because storing writes parser version 1. The single byte 00 would
  // fail the length test as well, so the detail shows that the version is looked at first.
  exec("INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version) "
       "VALUES(9,'10.0.0.5:1621@1',1,x'00',2)");
  auto parsed = parse_event_receipt(db(), 9);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_FALSE(*parsed);
  EXPECT_EQ(one("SELECT state,detail FROM event_receipts WHERE id=9"), "rejected|parser_version_unknown");
}

TEST_F(Receipts, TheSameReplyStoredThreeTimesIsOneReceiptSeenThreeTimes) {
  // An earlier notice for the same device, which has to be gone once its replies are saved again.
  exec("INSERT INTO event_collection_notices(source_device,kind,detail) VALUES('10.0.0.5:1621@1','save_failed','x')");
  Bytes raw = EventBytes{}.frame();
  EXPECT_EQ(store(raw), true);
  EXPECT_EQ(store(raw), false);
  EXPECT_EQ(store(raw), false);
  EXPECT_EQ(one("SELECT source_device,requested_node,parser_version,state,seen_count FROM event_receipts"),
            "10.0.0.5:1621@1|1|1|parsed|3");
  EXPECT_EQ(count("access_events"), 1);
  EXPECT_EQ(count("punches"), 1);
  EXPECT_EQ(count("event_collection_notices"), 0);
}

// The weekday changes the bytes but no field of the event, so the second reply gets its own
// receipt. That receipt carries the id of the existing event, and no further punch link is made.
TEST_F(Receipts, ADifferentReplyOfAStoredEventIsACollisionPointingAtTheEvent) {
  EventBytes first;
  EventBytes second;
  second.weekday = 5;  // not part of the event
  ASSERT_EQ(store(first.frame()), true);
  EXPECT_EQ(store(second.frame()), false);
  std::string event_id = one("SELECT id FROM access_events");
  EXPECT_EQ(receipt(first.frame()), "parsed||1|" + event_id);
  EXPECT_EQ(receipt(second.frame()), "collision|different_raw_same_fields|1|" + event_id);
  EXPECT_EQ(count("access_events"), 1);
  EXPECT_EQ(count("event_punch_links"), 1);
}

// The source device is the address with the node appended, and it is part of what makes a receipt
// unique, so equal bytes from another address are not a repeat.
TEST_F(Receipts, TheSameBytesFromTwoControllersAreTwoReceiptsAndTwoEvents) {
  Bytes raw = EventBytes{}.frame();
  ASSERT_EQ(store_event_receipt(db(), kAddress, 1, raw), true);
  ASSERT_EQ(store_event_receipt(db(), "10.0.0.6:1621", 1, raw), true);
  EXPECT_EQ(rows("SELECT source_device,state,seen_count FROM event_receipts ORDER BY id"),
            (std::vector<std::string>{"10.0.0.5:1621@1|parsed|1", "10.0.0.6:1621@1|parsed|1"}));
  EXPECT_EQ(count("access_events"), 2);
  EXPECT_EQ(count("punches"), 1);  // one person, one minute
  EXPECT_EQ(count("event_punch_links"), 2);
}

TEST_F(Receipts, TheRowVariantAnswersTheIdOfTheReceiptItJournalledAgainOnARepeat) {
  Bytes raw = EventBytes{}.frame();
  // Another reply goes in first so that the receipt under test is not the first row of its table,
  // where a wrong id could match by chance.
  ASSERT_TRUE(store(with_date(24, 1, 2)));
  auto first = store_event_receipt_row(db(), kAddress, 1, raw);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->stored);
  auto repeat = store_event_receipt_row(db(), kAddress, 1, raw);
  ASSERT_TRUE(repeat);
  EXPECT_FALSE(repeat->stored);
  EXPECT_EQ(repeat->id, first->id);
  EXPECT_EQ(one("SELECT id||'|'||seen_count FROM event_receipts WHERE id=" + std::to_string(first->id)),
            std::to_string(first->id) + "|2");
}

TEST_F(Receipts, StoringIsRefusedBeforeAnyRowIsWritten) {
  Bytes raw = EventBytes{}.frame();
  Bytes long_reply(4097, 0x7E);
  EXPECT_FALSE(store_event_receipt(db(), kAddress, 1, long_reply));
  EXPECT_FALSE(store_event_receipt(db(), "", 1, raw));
  EXPECT_FALSE(store_event_receipt(db(), kAddress, 0, raw));
  EXPECT_FALSE(store_event_receipt(db(), kAddress, 255, raw));
  // Storing commits its own transactions, so it cannot run inside one that the caller has open and
  // answers SQLITE_MISUSE.
  exec("BEGIN");
  auto inside = store_event_receipt(db(), kAddress, 1, raw);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().code, SQLITE_MISUSE);
  exec("ROLLBACK");
  EXPECT_EQ(count("event_receipts"), 0);

  // 4096 bytes is still kept, as the reply it is.
  EXPECT_EQ(store_event_receipt(db(), kAddress, 1, Bytes(4096, 0x7E)), false);
  EXPECT_EQ(one("SELECT length(raw_frame),detail FROM event_receipts"), "4096|frame_length");
}

TEST_F(Receipts, AFailedParseLeavesTheReceiptReceivedWithNoEventRows) {
  // The failure comes at the link between event and punch. Both counts below being 0 shows that
  // the three inserts stand or fall together.
  exec("CREATE TEMP TRIGGER refuse_links BEFORE INSERT ON event_punch_links BEGIN SELECT RAISE(ABORT,'disk full'); "
       "END");
  Bytes raw = EventBytes{}.frame();
  auto failed = store(raw);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  // The receipt outlives the failed parse because it was committed before the parse began. Its
  // state stays received, which is what allows the retry below.
  EXPECT_EQ(receipt(raw), "received||1|NULL");
  EXPECT_EQ(count("access_events"), 0);
  EXPECT_EQ(count("punches"), 0);
  EXPECT_FALSE(db().in_transaction());

  exec("DROP TRIGGER refuse_links");
  std::int64_t id = std::stoll(one("SELECT id FROM event_receipts"));
  EXPECT_EQ(parse_event_receipt(db(), id), true);
  EXPECT_EQ(parse_event_receipt(db(), id), false);  // settled: never parsed again
  EXPECT_EQ(receipt(raw).substr(0, 9), "parsed||1");
  EXPECT_EQ(count("event_punch_links"), 1);
}

// The receipt's own commit holds the turn of the process's writers: another connection of the process that wants
// to write meanwhile is kept back by the turn and never meets SQLite's lock in its busy handler.
TEST_F(Receipts, TheReceiptsOwnCommitHoldsTheWritersTurn) {
  auto other = core::open_database(path_);
  ASSERT_TRUE(other) << other.error().message;
  int busy_calls = 0;
  // A connection has one busy handler, so this replaces whatever open_database set. Returning 0
  // tells SQLite to give up at once, and the counter shows whether its lock was met at all.
  sqlite3_busy_handler(
      other->raw(),
      [](void* calls, int) {
        ++*static_cast<int*>(calls);
        return 0;
      },
      &busy_calls);
  struct Probe {
    core::Db* other;
    std::optional<std::string> met;  // what a writer on the other connection met during the first commit
  } probe{&*other, std::nullopt};
  // SQLite calls the hook while the commit is still under way, on the thread that commits, so the
  // probe runs at the moment the turn should be held. Returning 0 lets the commit go on; any other
  // value would turn it into a rollback.
  sqlite3_commit_hook(
      db().raw(),
      [](void* arg) {
        auto* p = static_cast<Probe*>(arg);
        // Keeps what the first commit met, which is the receipt's own; the later commit of the
        // parse must not overwrite it.
        if (!p->met) {
          auto tx = core::Transaction::begin(*p->other);
          p->met = tx ? std::string("begun") : tx.error().message;
        }
        return 0;
      },
      &probe);
  Bytes raw = EventBytes{}.frame();
  auto stored = store(raw);
  // Removed before the assertions, since a failing ASSERT leaves the function while the hook would
  // still point at the local probe.
  sqlite3_commit_hook(db().raw(), nullptr, nullptr);
  ASSERT_EQ(stored, true);
  // The busy text together with no call of the handler means that the writer was turned away
  // before it reached SQLite's lock.
  EXPECT_EQ(probe.met, std::string(core::kDatabaseBusyText));
  EXPECT_EQ(busy_calls, 0);
  EXPECT_EQ(receipt(raw).substr(0, 9), "parsed||1");
}

TEST_F(Receipts, AMissingReceiptIsAnError) {
  // An id without a row is an error, unlike a receipt that is already settled, which answers
  // false. The transaction must be closed on this path too.
  auto parsed = parse_event_receipt(db(), 404);
  ASSERT_FALSE(parsed);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(Receipts, ANewPowerSaverEventAdvancesTheChangeSequence) {
  EventBytes e;
  e.func = 49;
  e.detail = 1;
  std::uint64_t before = controller::change_seq();
  ASSERT_EQ(store(e.frame()), true);
  EXPECT_GT(controller::change_seq(), before);
  EXPECT_EQ(one("SELECT event_name FROM access_events"), "節電器｜啟動");

  // Read again so that the last check covers just these two stores: a repeated power saver event
  // and a new card event, neither of which may advance the sequence.
  before = controller::change_seq();
  ASSERT_EQ(store(e.frame()), false);
  EventBytes card_pass;
  ASSERT_EQ(store(card_pass.frame()), true);
  EXPECT_EQ(controller::change_seq(), before);
}

}  // namespace
}  // namespace vorn::events
