// The collection status an operator reads: its exact empty form, and each part over a small fixture.
#include "events/collection_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "event_fixture.h"

namespace vorn::events {
namespace {

using nlohmann::json;
using Status = test::EventDb;

TEST_F(Status, AnEmptyDatabaseHasNothingToReport) {
  // Compared as raw text, so key order counts too, and empty parts must appear as [] or 0 instead
  // of being left out.
  EXPECT_EQ(collection_status_json(db()).value(),
            R"({"ok":true,"mode":"continuous","pending":0,"blocked":0,"discarded_recent":0,"warnings":[],)"
            R"("receipts":[],"transport":[],"queue_model":{"enabled":true,"confirmed":0,"holds":[]}})");
}

TEST_F(Status, ReportsReceiptsWarningsLinksAndHolds) {
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a:1@1','a:1',1,'甲'),('a:1@2','a:1',2,'乙'),"
       "('b:1@1','b:1',1,'丙')");
  exec("UPDATE configured_devices SET retired_at='2025-01-01' WHERE device_key='b:1@1'");
  // One receipt per state. The received one (3) gives pending 1, the rejected and collision ones
  // (2 and 4) give blocked 2, and the parsed one is not listed at all. The blobs differ in length
  // because the status reports bytes, not content.
  exec("INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version,state,detail,seen_count,"
       "last_seen) VALUES(1,'a:1@1',1,x'0102',1,'parsed','',1,'2025-11-08 01:00:00'),"
       "(2,'a:1@1',1,x'010203',1,'rejected','source_mismatch',3,'2025-11-08 02:00:00'),"
       "(3,'b:1@1',1,x'01',1,'received','',1,'2025-11-08 03:00:00'),"
       "(4,'a:1@2',2,x'0a',1,'collision','x',1,'2025-11-08 04:00:00')");
  // All three rows count as confirmed, but discarded_recent is 1: the first has no discard reason
  // and the third, two days old, is outside the recent window. The times are relative to now
  // because that window moves with the real clock.
  exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,reason,finished_at) VALUES"
       "(1,1,'a:1@1','E',1,x'','confirmed','',datetime('now')),"
       "(1,2,'a:1@1','E',2,x'','confirmed','discarded:source_mismatch',datetime('now','-2 hours')),"
       "(1,3,'a:1@1','E',3,x'','confirmed','discarded:not_event',datetime('now','-2 days'))");
  // The newest notice has kind other and must not show up among the warnings. The quotes in the
  // first detail check that text is escaped on its way into the JSON.
  exec("INSERT INTO event_collection_notices(source_device,kind,detail,last_seen,seen_count) VALUES"
       "('a:1@1','save_failed','disk \"full\"','2025-11-08 05:00:00',2),('a:1@2','save_failed','x','2025-11-08 06:00:00',1),"
       "('a:1@2','other','y','2025-11-08 07:00:00',1)");
  // The later successful run does not clear the warning: the failure of 2025-11-07 is still
  // reported, while the older one of 2025-11-06 is not.
  exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2025-11-06','failed','old'),"
       "('2025-11-07','failed','磁碟已滿'),('2025-11-08','ok','')");
  exec("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) VALUES"
       "('a:1@1','response',0,'2025-11-08 08:00:00','2025-11-08 08:00:00'),('a:1@2','transport_error',4,"
       "'2025-11-08 08:01:00',NULL),('b:1@1','response',0,'2025-11-08 08:02:00','2025-11-08 08:02:00')");
  // The first two holds store the same reason, but only a:1@1 has a receipt rejected for
  // source_mismatch, so the two must read differently in the report.
  exec("INSERT INTO queue_holds(device,reason,held_at) VALUES('a:1@1','receipt_not_verified','2025-11-08 09:00:00'),"
       "('a:1@2','receipt_not_verified','2025-11-08 09:01:00'),('b:1@1','send_result_unknown','2025-11-08 09:02:00')");

  const std::string text = collection_status_json(db()).value();
  // The head is checked before parsing because json keeps object keys sorted, which loses the
  // order in which they were written. The dumps below are therefore alphabetical.
  EXPECT_EQ(text.find(R"({"ok":true,"mode":"continuous","pending":1,"blocked":2,"discarded_recent":1,"warnings":[)"), 0u);
  json s = json::parse(text);
  EXPECT_EQ(s["receipts"].dump(),
            R"([{"bytes":3,"detail":"source_mismatch","device":"a:1@1","last_seen":"2025-11-08 02:00:00","receipt_id":2,)"
            R"("seen":3,"state":"rejected"},{"bytes":1,"detail":"x","device":"a:1@2","last_seen":"2025-11-08 04:00:00",)"
            R"("receipt_id":4,"seen":1,"state":"collision"},{"bytes":1,"detail":"","device":"b:1@1",)"
            R"("last_seen":"2025-11-08 03:00:00","receipt_id":3,"seen":1,"state":"received"}])");
  // Save failures newest first, then the latest failed backup, always last.
  ASSERT_EQ(s["warnings"].size(), 3u);
  EXPECT_EQ(s["warnings"][0]["device"], "a:1@2");
  EXPECT_EQ(s["warnings"][1]["detail"], "disk \"full\"");
  EXPECT_EQ(s["warnings"][2].dump(),
            R"({"detail":"磁碟已滿","device":"資料備份","kind":"backup_failed","last_seen":"2025-11-07","seen_count":1})");
  // A retired controller has no link state here, but its receipts and holds stay listed.
  EXPECT_EQ(s["transport"].dump(),
            R"([{"checked_at":"2025-11-08 08:00:00","device":"a:1@1","failures":0,"last_response_at":"2025-11-08 08:00:00",)"
            R"("state":"response"},{"checked_at":"2025-11-08 08:01:00","device":"a:1@2","failures":4,)"
            R"("last_response_at":null,"state":"transport_error"}])");
  EXPECT_EQ(s["queue_model"]["confirmed"], 3);
  std::vector<std::string> holds;
  for (const json& h : s["queue_model"]["holds"]) holds.push_back(h["device"].get<std::string>() + "|" + h["reason"].get<std::string>());
  // The a:1@1 hold takes its more exact reason from rejected receipt 2; the other two keep the
  // stored one.
  EXPECT_EQ(holds, (std::vector<std::string>{"a:1@1|receipt_source_mismatch", "a:1@2|receipt_not_verified",
                                             "b:1@1|send_result_unknown"}));
  // The refined reason exists only in the report; reading the status leaves the stored hold as it
  // was.
  EXPECT_EQ(one("SELECT reason FROM queue_holds WHERE device='a:1@1'"), "receipt_not_verified");

  // A part that cannot be read fails the whole result, so missing backup data is not mistaken for
  // having no warnings.
  exec("DROP TABLE scheduled_backup_runs");
  EXPECT_FALSE(collection_status_json(db()));
}

}  // namespace
}  // namespace vorn::events
