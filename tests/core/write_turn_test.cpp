// Immediate transactions of the process on one file take turns before SQLite's write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/db_busy.h"
#include "db_fixture.h"

namespace vorn::core {
namespace {

using test_util::one;
using test_util::open_ok;
using test_util::sql;

class WriteTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("turn.db");
    open_ok(path_);
    sql(path_, "CREATE TABLE IF NOT EXISTS turn_log(id INTEGER PRIMARY KEY, who TEXT)");
    open_ok(path_);  // stamps the schema with the table, so later opens write nothing
  }
  Db open() {
    auto db = open_database(path_);
    if (!db) {
      ADD_FAILURE() << db.error().message;
      std::abort();
    }
    return std::move(*db);
  }
  test::TempDir dir_;
  std::string path_;
};

TEST_F(WriteTurn, AWaitingWriterBeginsOnlyWhenTheHolderHasEnded) {
  Db a = open();
  auto held = Transaction::begin(a);
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(a.run("INSERT INTO turn_log(who) VALUES('a')"));

  std::atomic<bool> a_ended{false};
  auto b_saw = std::async(std::launch::async, [&] {
    Db b = open();
    auto tx = Transaction::begin(b);
    if (!tx) return std::string("begin failed: ") + tx.error().message;
    // What the holder wrote is there, and it had ended before this one began.
    std::string seen = std::to_string(b.query_int("SELECT COUNT(*) FROM turn_log").value().value_or(-1)) +
                       (a_ended.load() ? " after" : " before");
    (void)b.run("INSERT INTO turn_log(who) VALUES('b')");
    if (auto c = tx->commit(); !c) return std::string("commit failed: ") + c.error().message;
    return seen;
  });
  // b is waiting: it cannot begin while a holds its turn, however long a keeps it.
  EXPECT_EQ(b_saw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  a_ended = true;
  ASSERT_TRUE(held->commit());
  EXPECT_EQ(b_saw.get(), "1 after");
  EXPECT_EQ(one(path_, "SELECT group_concat(who,',') FROM turn_log"), "a,b");
}

TEST_F(WriteTurn, TheWaitEndsAtTheBusyTimeOutWithSQLitesOwnText) {
  Db a = open();
  auto held = Transaction::begin(a);
  ASSERT_TRUE(held);
  std::thread([&] {
    Db b = open();
    ASSERT_TRUE(b.exec("PRAGMA busy_timeout=50"));
    auto tx = Transaction::begin(b);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().message, kDatabaseBusyText);
    EXPECT_EQ(tx.error().code, SQLITE_BUSY);
    // Without a busy time-out it does not wait at all, as SQLite would not.
    ASSERT_TRUE(b.exec("PRAGMA busy_timeout=0"));
    EXPECT_FALSE(Transaction::begin(b));
    // Its own busy time-out is left as it was.
    EXPECT_EQ(b.query_int("PRAGMA busy_timeout").value(), 0);
  }).join();
}

TEST_F(WriteTurn, ABeginThatFailsGivesItsTurnBack) {
  Db b = open();
  // Another connection holds SQLite's write lock without a turn (as another program would).
  auto other = Db::open_raw(path_, kOpenFlags);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

  ASSERT_TRUE(b.exec("PRAGMA busy_timeout=50"));
  auto refused = Transaction::begin(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kDatabaseBusyText);
  EXPECT_EQ(b.query_int("PRAGMA busy_timeout").value(), 50);
  ASSERT_TRUE(other->exec("ROLLBACK"));

  // The turn is free again for this connection and for any other.
  auto again = Transaction::begin(b);
  ASSERT_TRUE(again) << again.error().message;
  again->rollback();
  Db c = open();
  ASSERT_TRUE(c.exec("PRAGMA busy_timeout=0"));
  auto next = Transaction::begin(c);
  ASSERT_TRUE(next) << next.error().message;
}

TEST_F(WriteTurn, ANestedBeginFailsAtOnceAsSQLiteHasIt) {
  Db a = open();
  auto outer = Transaction::begin(a);
  ASSERT_TRUE(outer);
  auto inner = Transaction::begin(a);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message, "cannot start a transaction within a transaction");
  // The failed inner one leaves the outer transaction and its turn in place.
  EXPECT_TRUE(a.in_transaction());
  ASSERT_TRUE(outer->commit());
  Db b = open();
  ASSERT_TRUE(b.exec("PRAGMA busy_timeout=0"));
  EXPECT_TRUE(Transaction::begin(b));
}

TEST_F(WriteTurn, ManyWritersOfOneFileAllGetTheirTurn) {
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Db db = open();
      for (int i = 0; i < kEach; ++i) {
        auto tx = Transaction::begin(db);
        if (!tx || !db.run("INSERT INTO turn_log(who) VALUES(?1)", std::to_string(t)) || !tx->commit()) ++failures;
        // Transactions ended by dropping them give their turn back too.
        auto dropped = Transaction::begin(db);
        if (!dropped) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM turn_log"), std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace vorn::core
