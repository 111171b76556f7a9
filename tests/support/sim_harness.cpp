/*
 * Runs a simulator for the length of a test and builds the faults and stored records that tests
 * put into it. The exchange time-out is a link setting held outside the harness: the constructor
 * saves and replaces it, and the destructor puts it back after stopping the simulator. Harnesses
 * that overlap must therefore end in reverse order, or a shortened time-out stays behind.
 */
#include "support/sim_harness.h"

#include <gtest/gtest.h>

#include "controller/exchange.h"
#include "controller/user_payload.h"

namespace vorn::test {

SimHarness::SimHarness(std::initializer_list<std::uint8_t> stations, sim::Series series,
                       std::int64_t exchange_timeout_ms)
    : saved_timeout_ms_(controller::link_timings().exchange_timeout_ms) {
  for (std::uint8_t s : stations) sim_.add_station(s, series);
  auto started = sim_.start();
  EXPECT_TRUE(started) << (started ? "" : started.error().message);
  address_ = sim_.address();
  controller::set_link_timings({exchange_timeout_ms});
}

SimHarness::~SimHarness() {
  sim_.stop();
  controller::set_link_timings({saved_timeout_ms_});
}

std::vector<std::uint8_t> SimHarness::functions() const {
  std::vector<std::uint8_t> out;
  for (const auto& f : sim_.requests()) out.push_back(f.func);
  return out;
}

sim::Fault fault_on(sim::FaultKind kind, std::uint8_t func, sim::FaultMatch match, int times, int skip) {
  sim::Fault f;
  f.kind = kind;
  f.func = func;
  f.match = match;
  f.times = times;
  f.skip = skip;
  return f;
}

// The fault fires once: with skip 2, two matching reads pass and the third is altered.
sim::Fault differs_at(std::uint8_t func, std::size_t offset, int skip) {
  sim::Fault f = fault_on(sim::FaultKind::ReadbackDiffers, func, sim::FaultMatch::reads, 1, skip);
  f.offset = offset;
  return f;
}

std::array<std::uint8_t, 24> stored_record(const controller::CtrlUser& user) {
  auto r = controller::encode_ctrl_user(user);
  std::array<std::uint8_t, 24> out{};
  // The first two encoded bytes are not part of the stored record. std::copy checks no bounds, so
  // the encoding may hold at most 26 bytes.
  std::copy(r.begin() + 2, r.end(), out.begin());
  return out;
}

}  // namespace vorn::test
