#pragma once
// A controller simulator for one test: started on a free loopback port with the stations asked for, and the
// link's exchange time-out shortened so that a silent station costs milliseconds. Both are undone at the end.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "controller/ctrl_user.h"
#include "controller_sim/simulator.h"

namespace vorn::test {

class SimHarness {
 public:
  explicit SimHarness(std::initializer_list<std::uint8_t> stations = {1}, sim::Series series = sim::Series::E,
                      std::int64_t exchange_timeout_ms = 300);
  ~SimHarness();
  SimHarness(const SimHarness&) = delete;

  sim::Simulator& sim() { return sim_; }
  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }

  // The functions of the requests received, in order.
  std::vector<std::uint8_t> functions() const;

 private:
  sim::Simulator sim_;
  std::string address_;
  std::int64_t saved_timeout_ms_;
};

// A fault on requests of one function: `times` of them (-1 for all) after `skip` let through.
sim::Fault fault_on(sim::FaultKind kind, std::uint8_t func, sim::FaultMatch match = sim::FaultMatch::any, int times = 1,
                    int skip = 0);
// A read whose reply has DATA byte `offset` inverted (the station byte of a data reply is DATA[0]).
sim::Fault differs_at(std::uint8_t func, std::size_t offset, int skip = 0);

// The 24-byte E-series stored record (the 0x87 reply form) of a CtrlUser, as the controller keeps it after a write.
std::array<std::uint8_t, 24> stored_record(const controller::CtrlUser& user);

}  // namespace vorn::test
