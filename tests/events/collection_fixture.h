#pragma once
// A database file and a simulated controller on loopback for the collection tests: station 1 configured on the
// simulator's address, registry hooks that do what the registry does (and count the probes), a pinned clock, and
// helpers to put events into the controller's queue and to count what it was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/address.h"
#include "controller/clock.h"
#include "controller/device_lock.h"
#include "controller/event.h"
#include "events/collection.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/sim_harness.h"

namespace vorn::events::test {

// A fault of the simulator on requests of func (any function when 0) with exactly the given DATA (any DATA when
// none), taking `times` requests (-1: every one).
inline sim::Fault fault(sim::FaultKind kind, std::uint8_t func = 0, std::optional<sim::Bytes> data = std::nullopt,
                        int times = 1, sim::Bytes bytes = {}) {
  sim::Fault f;
  f.kind = kind;
  if (func != 0) f.func = func;
  f.data = std::move(data);
  f.times = times;
  f.bytes = std::move(bytes);
  return f;
}

// One card pass of user user_no at minute `minute` of 2025-03-04 08:xx.
inline sim::SimEvent card_pass(std::uint16_t user_no, std::uint8_t minute) {
  sim::SimEvent e;
  e.func = 11;
  e.user_no = user_no;
  e.card = 0x00010000u + user_no;
  e.year = 25, e.month = 3, e.day = 4, e.weekday = 3, e.hour = 8, e.minute = minute, e.second = 10;
  return e;
}

class CollectionTest : public vorn::test::DbTest {
 public:
  explicit CollectionTest(sim::Series series = sim::Series::E) : DbTest("vorn.db"), harness_({1}, series, 150) {}

  void SetUp() override {
    platform::set_clock(&clock_);
    DbTest::SetUp();
    configure(1, harness_.sim().with_station(1, [](sim::Station& s) { return s.series; }) == sim::Series::H ? "H"
                                                                                                          : "E");
    exec("INSERT INTO users(user_no,card_tag,name) VALUES(7,65543,'王小明'),(8,65544,'林小華'),(9,65545,'陳大同')");
  }
  void TearDown() override { platform::set_clock(nullptr); }

  const std::string& address() const { return harness_.address(); }
  std::string device(std::uint8_t node = 1) const { return controller::format_device_key(address(), node); }
  sim::Simulator& sim() { return harness_.sim(); }

  void configure(std::uint8_t node, const std::string& model) {
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + device(node) + "','" +
         address() + "'," + std::to_string(node) + ",'門" + std::to_string(node) + "','" + model + "')");
  }
  void queue(std::initializer_list<sim::SimEvent> events, std::uint8_t station = 1) {
    sim().with_station(station, [&](sim::Station& s) {
      for (const auto& e : events) s.record_event(e);
    });
  }
  std::size_t waiting(std::uint8_t station = 1) {
    return sim().with_station(station, [](sim::Station& s) { return s.events.size(); });
  }
  // Requests of a function code received by the simulator.
  int sent(std::uint8_t func) {
    int n = 0;
    for (const auto& f : sim().requests()) n += f.func == func;
    return n;
  }
  int advances_sent() { return sent(controller::kFuncQueueAdvance); }

  CollectionHooks hooks() {
    CollectionHooks h;
    h.device_model = [](core::Db& db, std::string_view key) -> Result<std::string> {
      auto m = TRY(db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", key));
      return m.value_or("E");
    };
    h.detect_device_model = [this](std::string_view, std::uint8_t, std::int64_t) -> std::optional<std::string> {
      ++probes_;
      return probe_answer_;
    };
    h.record_probe_health = [](core::Db& db, std::string_view key, bool answered,
                               std::string_view detail) -> Result<void> {
      TRY(db.run("INSERT INTO device_probe_health(device_key,state,detail) VALUES(?1,?2,?3) ON CONFLICT(device_key) "
                 "DO UPDATE SET state=?2,detail=?3",
                 key, std::string_view(answered ? "response" : "transport_error"), detail));
      return {};
    };
    h.read_device_clock = [](std::string_view address, std::uint8_t node) {
      auto lock = controller::device_lock(address);
      std::lock_guard guard(*lock);
      return controller::read_clock(address, node);
    };
    h.record_device_clock = [](core::Db& db, std::string_view key, std::optional<std::int64_t> drift,
                               std::string_view time) -> Result<void> {
      TRY(db.run("INSERT INTO device_clock(device_key,drift,device_time) VALUES(?1,?2,?3) ON CONFLICT(device_key) "
                 "DO UPDATE SET drift=?2,device_time=?3",
                 key, drift, time));
      return {};
    };
    return h;
  }
  AddressCollector& collector() {
    if (!collector_) collector_.emplace(path_, address(), hooks());
    return *collector_;
  }
  PassResult pass() { return collector().run_pass(); }
  // Passes until one has nothing pending (at most limit); gives how many ran.
  int drain(int limit = 20) {
    for (int i = 1; i <= limit; ++i)
      if (!pass().more_pending) return i;
    return limit;
  }

  platform::ManualClock clock_;
  vorn::test::SimHarness harness_;
  std::optional<AddressCollector> collector_;
  std::atomic<int> probes_{0};
  std::optional<std::string> probe_answer_ = std::string("VK-330Ev5/340E（型別 0xC2）");
};

class HCollectionTest : public CollectionTest {
 protected:
  HCollectionTest() : CollectionTest(sim::Series::H) {}
};

}  // namespace vorn::events::test
