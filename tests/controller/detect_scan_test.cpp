// Model detection, the fingerprint controller entry and the network scan against simulators on loopback
// addresses: which probes go out, what counts as an answer, and which stations a scan visits.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "controller/model_detect.h"
#include "controller/protocol.h"
#include "controller/scan.h"
#include "platform/clock.h"
#include "support/sim_harness.h"

namespace vorn::controller {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimHarness;

constexpr std::int64_t kProbeMs = 100;

Fault reply_with(Bytes bytes, int skip = 0) {
  Fault f;
  f.kind = FaultKind::RawReply;
  f.func = 0x12;
  f.bytes = std::move(bytes);
  f.skip = skip;
  return f;
}

// The stations that received a request, in order of first request.
std::vector<int> stations_asked(const sim::Simulator& s) {
  std::vector<int> out;
  for (const auto& f : s.requests()) {
    if (std::find(out.begin(), out.end(), f.node) == out.end()) out.push_back(f.node);
  }
  return out;
}

TEST(ModelDetection, ESeriesIsToldByItsTypeByteAndTheHProbeIsNotSent) {
  SimHarness h({1}, sim::Series::E, 100);
  auto m = detect_device_model(h.address(), 1, kProbeMs);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (DetectedModel{"E", "VK-330Ev5/340E（型別 0xC2）"}));
  EXPECT_EQ(h.sim().requests().size(), 1u);
  EXPECT_EQ(hex_dump(h.sim().requests()[0].data), "00");
}

TEST(ModelDetection, HSeriesAnswersTheEepromProbe) {
  SimHarness h({3}, sim::Series::H, 100);
  auto m = detect_device_model(h.address(), 3, kProbeMs);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (DetectedModel{"H", "VK-110H／120H（H 系列）"}));
  ASSERT_EQ(h.sim().requests().size(), 2u);
  EXPECT_EQ(hex_dump(h.sim().requests()[1].data), "00 00 08");
}

TEST(ModelDetection, AnswersThatDoNotFitEitherFamilyGiveNone) {
  Bytes nine(9, 0), eight(8, 0), ten(10, 0);
  nine[0] = eight[0] = ten[0] = 1;
  Bytes other_station(65, 0);
  other_station[0] = 2, other_station[1] = 0xC2;
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::optional<DetectedModel> want;
  } cases[] = {
      {"type 0xB0, then an H answer of 8 bytes after the station", {reply_with(encode_frame(0, 0x03, nine), 1)},
       DetectedModel{"H", kHSeriesLabel}},
      {"type 0xB0, then 7 bytes after the station", {reply_with(encode_frame(0, 0x03, eight), 1)}, std::nullopt},
      {"type 0xB0, then 9 bytes after the station", {reply_with(encode_frame(0, 0x03, ten), 1)}, std::nullopt},
      {"an option block naming another station", {reply_with(encode_frame(0, 0x03, other_station))}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness h({1}, sim::Series::E, 100);
    h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][0] = 0xB0; });
    for (const Fault& f : c.faults) h.sim().inject(f);
    EXPECT_EQ(detect_device_model(h.address(), 1, kProbeMs), c.want);
    EXPECT_EQ(h.sim().requests().size(), 2u);
  }
  SimHarness h({1}, sim::Series::E, 100);
  EXPECT_FALSE(detect_device_model(h.address(), 9, kProbeMs));  // nobody answers station 9
  EXPECT_EQ(h.sim().requests().size(), 2u);
}

TEST(FingerprintEntry, ReportsTheUartModeOrThatItCannotTell) {
  platform::ManualClock clock;  // the retries of the unanswered read take no time
  platform::set_clock(&clock);
  SimHarness h({1}, sim::Series::E, 100);
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][42] = 0x07; });
  EXPECT_EQ(fingerprint_device_json(h.address(), 1),
            "{\"device\":\"" + h.address() + "@1\",\"ctrl_type\":194,\"mode\":\"Fingerprint 9000\",\"supported\":true}");
  h.sim().with_station(1, [](sim::Station& s) { s.param_blocks[0][42] = 0x01; });
  EXPECT_EQ(fingerprint_device_json(h.address(), 1),
            "{\"device\":\"" + h.address() + "@1\",\"ctrl_type\":194,\"mode\":\"其他 UART2 功能\",\"supported\":false}");
  EXPECT_EQ(fingerprint_device_json(h.address(), 9),
            "{\"device\":\"" + h.address() + "@9\",\"ctrl_type\":null,\"mode\":\"無法判定\",\"supported\":false}");
  platform::set_clock(nullptr);
}

void one_address_job(ScanJob& job, const std::string& address, std::uint8_t first, std::uint8_t last) {
  job.queue.push_back(address);
  job.connect_timeout_ms = 500;
  // Generous beside the other tests: the scan's probes run in parallel with the whole suite, and a late answer
  // would read as a silent station.
  job.probe_timeout_ms = 500;
  job.first_station = first;
  job.last_station = last;
}

TEST(ScanWorker, StopsAfterFourMissesInARow) {
  {
    SimHarness h({1}, sim::Series::E, 100);
    ScanJob job;
    one_address_job(job, h.address(), 1, 8);
    run_scan_worker(job);
    EXPECT_EQ(stations_asked(h.sim()), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(job.results->take(), (std::vector<ScanHit>{{h.address(), 1, "E", "VK-330Ev5/340E（型別 0xC2）"}}));
  }
  {
    SimHarness h({1, 4}, sim::Series::E, 100);
    ScanJob job;
    one_address_job(job, h.address(), 1, 8);
    run_scan_worker(job);
    EXPECT_EQ(stations_asked(h.sim()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(job.results->take().size(), 2u);
  }
}

TEST(ScanWorker, EndsAtStation255WithoutWrapping) {
  SimHarness h({251, 254}, sim::Series::H, 100);
  ScanJob job;
  one_address_job(job, h.address(), 250, 255);
  job.results->close();  // the collector is gone: hits are dropped and the worker goes on
  run_scan_worker(job);
  EXPECT_EQ(stations_asked(h.sim()), (std::vector<int>{250, 251, 252, 253, 254, 255}));
  EXPECT_TRUE(job.results->take().empty());
}

// Two simulators on one port of two loopback addresses (all of 127/8 is loopback here).
struct TwoSimulators {
  std::unique_ptr<sim::Simulator> a, b;
  std::uint16_t port = 0;
};

TwoSimulators start_two() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    TwoSimulators t;
    t.a = std::make_unique<sim::Simulator>(sim::Simulator::Options{"127.0.0.2", 0});
    t.a->add_station(1, sim::Series::E);
    if (!t.a->start()) continue;
    t.port = t.a->port();
    t.b = std::make_unique<sim::Simulator>(sim::Simulator::Options{"127.0.0.3", t.port});
    t.b->add_station(2, sim::Series::H);
    if (t.b->start()) return t;
  }
  return {};
}

TEST(NetworkScan, FindsExactlyTheSimulatorsOnALoopbackRange) {
  TwoSimulators sims = start_two();
  ASSERT_TRUE(sims.b) << "no common free port on 127.0.0.2 and 127.0.0.3";
  ScanJob job;
  const std::string port = std::to_string(sims.port);
  for (int host = 1; host <= 6; ++host) job.queue.push_back("127.0.0." + std::to_string(host) + ":" + port);
  job.connect_timeout_ms = 500;
  // Generous beside the other tests: the scan's probes run in parallel with the whole suite, and a late answer
  // would read as a silent station.
  job.probe_timeout_ms = 500;
  job.first_station = 1;
  job.last_station = 4;
  auto hits = run_scan(job);
  std::sort(hits.begin(), hits.end(), [](const ScanHit& x, const ScanHit& y) { return x.address < y.address; });
  EXPECT_EQ(hits, (std::vector<ScanHit>{{"127.0.0.2:" + port, 1, "E", "VK-330Ev5/340E（型別 0xC2）"},
                                        {"127.0.0.3:" + port, 2, "H", kHSeriesLabel}}));
  EXPECT_TRUE(job.queue.empty());
  EXPECT_EQ(stations_asked(*sims.a), (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vorn::controller
