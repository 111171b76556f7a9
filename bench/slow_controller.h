// A one-station simulated controller on loopback that answers every request delay_ms late, for benchmarks that
// price the controller exchange.
#pragma once

#include <memory>

#include "bench_support.h"
#include "controller_sim/simulator.h"

namespace vorn::bench {

inline std::unique_ptr<vorn::sim::Simulator> slow_controller(vorn::sim::Series series, int delay_ms = 0) {
  auto sim = std::make_unique<vorn::sim::Simulator>();
  sim->add_station(1, series);
  if (delay_ms > 0) {
    vorn::sim::Fault late;
    late.kind = vorn::sim::FaultKind::Delay;
    late.times = -1;
    late.delay_ms = delay_ms;
    sim->inject(late);
  }
  must(sim->start());
  return sim;
}

}  // namespace vorn::bench
