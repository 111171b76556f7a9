// The records of the people read routes on a real database: which rows each reads and how each member is made.
#include "people/read_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/db_fixture.h"

namespace vorn::people {
namespace {

// Fills the tables with SQL, calls the read functions behind the people pages and checks the JSON
// text they return. Where member order or the whole reply matters the text is compared as it is;
// elsewhere it is parsed first. Expected event and identity ids rely on each test starting with
// empty tables that number from 1.
class ReadRecords : public vorn::test::DbTest {
 protected:
  // A failed read is reported and parsed as null, so the test goes on to its own checks without
  // touching a missing value.
  nlohmann::json json(const Result<std::string>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return nlohmann::json::parse(r ? *r : "null");
  }
};

TEST_F(ReadRecords, CardReadsSkipEmptyCardsAndNameAHolder) {
  exec("INSERT INTO users(user_no,name,card_tag) VALUES(1,'甲',500),(2,'乙',500)");
  // Only events 1 and 4 can be returned for a@1: 2 and 3 carry the empty card values 0 and
  // 4294967295, and 5 belongs to b@1.
  exec("INSERT INTO access_events(node,event_time,card_tag,card_display,event_name,source_device) VALUES"
       "(1,'t1',500,'0:00500','刷卡','a@1'),(1,'t2',0,'','x','a@1'),(1,'t3',4294967295,'','x','a@1'),"
       "(1,'t4',777,'0:00777','刷卡','a@1'),(1,'t5',777,'0:00777','刷卡','b@1')");
  // Without a starting point the reply has no cards, just the newest event id to continue from. It
  // is 5, an event of another controller.
  EXPECT_EQ(*enroll_card_reads_json(db(), "a@1", std::nullopt), "{\"ok\":true,\"since\":5,\"cards\":[]}");
  auto reads = json(enroll_card_reads_json(db(), "a@1", 0));
  ASSERT_EQ(reads["cards"].size(), 2u) << reads.dump();
  // Two people hold card 500, and either may be named.
  EXPECT_TRUE(reads["cards"][0]["user_no"] == 1 || reads["cards"][0]["user_no"] == 2);
  EXPECT_TRUE(reads["cards"][1]["user_no"].is_null());
  EXPECT_EQ(reads["cards"][1]["user_name"], "");
  // The starting id is exclusive: from 1, only event 4 is left.
  EXPECT_EQ(json(enroll_card_reads_json(db(), "a@1", 1))["cards"].size(), 1u);
  // The member order is fixed.
  EXPECT_EQ(*enroll_card_reads_json(db(), "a@1", 3),
            "{\"ok\":true,\"since\":3,\"cards\":[{\"id\":4,\"time\":\"t4\",\"card_tag\":777,\"card\":\"0:00777\","
            "\"event\":\"刷卡\",\"user_no\":null,\"user_name\":\"\"}]}");
}

TEST_F(ReadRecords, PositionsAndReservedCardsShowPlaceholdersAndHideRealCards) {
  // A placeholder is a card number equal to the position, such as card 2 at position 2. Card
  // 123456 is a real one, and position 70000 lies beyond the limit passed below.
  exec("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(1,'無卡',0,''),(2,'佔位',2,''),"
       "(3,'佔位顯示',3,'0:00003'),(4,'真卡',123456,'1:57920'),(70000,'遠',70000,'')");
  exec("INSERT INTO person_identity(user_no) SELECT user_no FROM users");
  auto rows = json(enroll_positions_json(db(), 65535));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["card"], "");
  EXPECT_EQ(rows[1]["card"], "0:00002");
  EXPECT_EQ(rows[2]["card"], "0:00003");
  // Null tells the caller that a real card exists without showing it, while an empty text means no
  // card.
  EXPECT_TRUE(rows[3]["card"].is_null());
  EXPECT_EQ(rows[3]["person_id"].dump(), one("SELECT id FROM person_identity WHERE user_no=4"));
  auto reserved = json(reserved_cards_json(db()));
  ASSERT_EQ(reserved.size(), 2u);
  EXPECT_EQ(reserved[0]["user_no"], 2);
  EXPECT_EQ(reserved[0]["card"], "0:00002");
}

TEST_F(ReadRecords, UnregisteredCardsAreTheNewestTenByCard) {
  exec("INSERT INTO users(user_no,card_tag) VALUES(1,100)");
  // Cards run from 100 to 111, and 100 is registered, which leaves eleven. The newest ten drop
  // card 107, last seen at event 19.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<30) INSERT INTO access_events(node,"
       "event_time,card_tag,card_display,source_device) SELECT 1,'t'||i,100+i%12,'c'||(100+i%12),'a@1' FROM n");
  auto cards = json(unregistered_cards_json(db()));
  ASSERT_EQ(cards.size(), 10u) << cards.dump();
  EXPECT_EQ(cards[0]["card"], "c106");  // event 30 is card 106
  EXPECT_EQ(cards[0]["time"], "t30");
  EXPECT_EQ(cards[0]["device"], "a@1");
  for (const auto& c : cards) EXPECT_NE(c["card"], "c100");
}

TEST_F(ReadRecords, HistoryKeepsTheNewestFiftyAndUploadsTheLatestPerController) {
  // Of 60 changes the reply keeps u60 down to u11, newest first.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) INSERT INTO employment_history("
       "user_no,old_status,new_status,changed_by) SELECT 5,'active','inactive','u'||i FROM n");
  auto history = json(employment_history_json(db(), 5));
  ASSERT_EQ(history["history"].size(), 50u);
  EXPECT_EQ(history["history"][0]["actor"], "u60");
  EXPECT_EQ(*employment_history_json(db(), 6), "{\"ok\":true,\"history\":[]}");

  exec("INSERT INTO users(user_no,name) VALUES(5,'p')");
  exec("INSERT INTO person_identity(user_no,retired_at) VALUES(5,'2020-01-01')");
  exec("INSERT INTO person_identity(user_no) VALUES(5)");
  // The active identity is number 2, so the row of person 1 at c@1 belongs to the earlier holder
  // and is left out. At a@1 the later verified row replaces the failed one.
  exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id) VALUES"
       "('b@1',5,'t',1,3,'verified',2),('a@1',5,'t',0,0,'failed',2),('a@1',5,'t',1,65535,'verified',2),"
       "('c@1',5,'t',1,1,'verified',1)");
  auto uploads = json(last_uploads_json(db(), 5));
  ASSERT_EQ(uploads.size(), 2u) << uploads.dump();
  EXPECT_EQ(uploads[0]["device"], "a@1");
  EXPECT_EQ(uploads[0]["doors"], 65535);
  EXPECT_EQ(uploads[0]["allowed"], true);
  EXPECT_EQ(uploads[1]["device"], "b@1");
}

}  // namespace
}  // namespace vorn::people
