/*
 * Checks what is recorded after each poll of a controller: its current health, the latest failure
 * text, counters in ten-minute buckets and a log of going offline and online. One call to
 * record_transport_health updates these, and a change of state also advances the sequence number
 * that waiting readers follow. The tests run on a manual clock, so times are compared exactly.
 * Health rows and buckets are in UTC, while the link log is in Taipei time, eight hours ahead.
 */
#include "events/transport_health.h"

#include <gtest/gtest.h>

#include "controller/change_seq.h"
#include "event_fixture.h"
#include "events/poll_stats.h"
#include "platform/clock.h"

namespace vorn::events {
namespace {

using test::kDevice;

// 2026-01-01 08:23:45 UTC (16:23:45 in Taipei).
constexpr std::int64_t kStartMs = 1'767'255'825'000;

class TransportHealth : public test::EventDb {
 protected:
  void SetUp() override {
    EventDb::SetUp();
    platform::set_clock(&clock_);
  }
  // The clock is a member of the fixture, so the global pointer to it must be dropped before the
  // fixture is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }

  // The failure text is passed for an answered poll as well; the recorder is expected to store an
  // empty detail in that case.
  void poll(bool answered, std::string_view device = kDevice) {
    auto r = record_transport_health(db(), device, answered, "逾時未回應");
    ASSERT_TRUE(r) << r.error().message;
  }
  std::string health() {
    return one("SELECT state,failures,checked_at,COALESCE(last_response_at,'NULL') FROM event_transport_health "
               "WHERE source_device='10.0.0.5:1621@1'");
  }
  std::vector<std::string> link_log() { return rows("SELECT state,at FROM device_link_log ORDER BY id"); }
  std::vector<std::string> buckets() {
    return rows("SELECT source_device,bucket,ok,fail,drops FROM device_poll_stats ORDER BY source_device,bucket");
  }

  platform::ManualClock clock_{kStartMs};
};

// Without an earlier answer the state is transport_error from the first failure, but the offline
// entry and the drop wait for the third.
TEST_F(TransportHealth, ANeverAnsweringControllerFailsAtOnceAndGoesOfflineAtTheThirdFailure) {
  poll(false);
  EXPECT_EQ(health(), "transport_error|1|2026-01-01 08:23:45|NULL");
  EXPECT_EQ(one("SELECT detail,checked_at FROM event_transport_detail"), "逾時未回應|2026-01-01 08:23:45");
  EXPECT_EQ(buckets(), (std::vector<std::string>{"10.0.0.5:1621@1|2026-01-01 08:20|0|1|0"}));
  EXPECT_TRUE(link_log().empty());

  clock_.advance_ms(2'000);
  poll(false);
  poll(false);
  EXPECT_EQ(health(), "transport_error|3|2026-01-01 08:23:47|NULL");
  EXPECT_EQ(link_log(), (std::vector<std::string>{"offline|2026-01-01 16:23:47"}));
  EXPECT_EQ(buckets(), (std::vector<std::string>{"10.0.0.5:1621@1|2026-01-01 08:20|0|3|1"}));

  // A fourth failure raises the fail count to 4 and nothing else: going offline is logged and
  // counted as a drop once.
  poll(false);
  EXPECT_EQ(link_log().size(), 1u);
  EXPECT_EQ(buckets(), (std::vector<std::string>{"10.0.0.5:1621@1|2026-01-01 08:20|0|4|1"}));
}

TEST_F(TransportHealth, AnAnsweringControllerStaysUpThroughTwoFailuresAndComesBackOnline) {
  poll(true);
  EXPECT_EQ(health(), "response|0|2026-01-01 08:23:45|2026-01-01 08:23:45");
  clock_.advance_ms(60'000);
  poll(false);
  poll(false);
  // Two failures leave the state at response. checked_at moves with each poll, while
  // last_response_at keeps the time of the last answer.
  EXPECT_EQ(health(), "response|2|2026-01-01 08:24:45|2026-01-01 08:23:45");
  EXPECT_TRUE(link_log().empty());

  poll(false);
  EXPECT_EQ(health(), "transport_error|3|2026-01-01 08:24:45|2026-01-01 08:23:45");
  EXPECT_EQ(link_log(), (std::vector<std::string>{"offline|2026-01-01 16:24:45"}));

  // Ten minutes take the clock from 08:24:45 to 08:34:45, so the answers below are counted in the
  // 08:30 bucket.
  clock_.advance_ms(600'000);
  poll(true);
  EXPECT_EQ(health(), "response|0|2026-01-01 08:34:45|2026-01-01 08:34:45");
  EXPECT_EQ(one("SELECT detail FROM event_transport_detail"), "");
  EXPECT_EQ(link_log(), (std::vector<std::string>{"offline|2026-01-01 16:24:45", "online|2026-01-01 16:34:45"}));
  poll(true);
  EXPECT_EQ(link_log().size(), 2u);  // a controller that never went offline again logs nothing
  EXPECT_EQ(buckets(), (std::vector<std::string>{"10.0.0.5:1621@1|2026-01-01 08:20|1|3|1",
                                                 "10.0.0.5:1621@1|2026-01-01 08:30|2|0|0"}));
}

TEST_F(TransportHealth, TheFirstPollOfANewBucketPurgesThatDevicesBucketsOlderThan30Days) {
  // Thirty days before the start is 2025-12-02 08:23:45, so the 08:10 bucket falls just outside
  // and the 08:30 one just inside.
  exec("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES"
       "('10.0.0.5:1621@1','2025-12-02 08:10',1),"   // older than 30 days
       "('10.0.0.5:1621@1','2025-12-02 08:30',1),"   // within 30 days
       "('10.0.0.9:1621@1','2025-11-01 00:00',1)");  // another device's
  poll(true);
  EXPECT_EQ(buckets(), (std::vector<std::string>{"10.0.0.5:1621@1|2025-12-02 08:30|1|0|0",
                                                 "10.0.0.5:1621@1|2026-01-01 08:20|1|0|0",
                                                 "10.0.0.9:1621@1|2025-11-01 00:00|1|0|0"}));
  // Within the same bucket nothing is purged, whatever the age of the rows.
  exec("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('10.0.0.5:1621@1','2025-01-01 00:00',1)");
  // Six minutes lead to 08:29:45, still in the 08:20 bucket, so the poll updates an existing row
  // and the year-old one survives.
  clock_.advance_ms(6 * 60'000);
  poll(false);
  EXPECT_EQ(buckets().size(), 4u);
  EXPECT_EQ(one("SELECT ok,fail FROM device_poll_stats WHERE bucket='2026-01-01 08:20'"), "1|1");
}

TEST_F(TransportHealth, ClearingPollStatisticsTakesOneDeviceOrAll) {
  poll(true);
  poll(true, "10.0.0.9:1621@1");
  poll(true, "10.0.0.9:1621@2");
  // The result is the number of buckets removed. The three health rows stay, and an empty device
  // name clears every device.
  EXPECT_EQ(clear_device_poll_stats(db(), kDevice), 1);
  EXPECT_EQ(buckets().size(), 2u);
  EXPECT_EQ(count("event_transport_health"), 3);
  EXPECT_EQ(clear_device_poll_stats(db(), ""), 2);
  EXPECT_TRUE(buckets().empty());
}

TEST_F(TransportHealth, OnlyAChangeOfStateWakesWaitingReaders) {
  std::uint64_t seq = controller::change_seq();
  poll(true);  // first seen
  EXPECT_EQ(controller::change_seq(), seq + 1);
  poll(true);
  poll(false);
  poll(false);
  EXPECT_EQ(controller::change_seq(), seq + 1);
  poll(false);  // to transport_error
  EXPECT_EQ(controller::change_seq(), seq + 2);
  poll(false);
  // This answer ends the transport_error state, which makes the third change; the failure just
  // before it changed nothing.
  poll(true);
  EXPECT_EQ(controller::change_seq(), seq + 3);
}

TEST_F(TransportHealth, APollFailureCarriesTheGenericTextAndAnAnswerClearsIt) {
  ASSERT_TRUE(record_poll_failure(db(), kDevice, false));
  EXPECT_EQ(one("SELECT detail FROM event_transport_detail"), "連線或回應失敗");
  // The last argument says whether the controller answered, so despite the function's name true
  // records an answer and empties the text.
  ASSERT_TRUE(record_poll_failure(db(), kDevice, true));
  EXPECT_EQ(one("SELECT detail FROM event_transport_detail"), "");
}

// A caller must have ended its own transaction before it records a poll.
TEST_F(TransportHealth, RecordingInsideATransactionIsAnErrorAndWritesNothing) {
  exec("BEGIN");
  EXPECT_FALSE(record_transport_health(db(), kDevice, true, ""));
  exec("ROLLBACK");
  EXPECT_EQ(count("event_transport_health"), 0);
}

}  // namespace
}  // namespace vorn::events
