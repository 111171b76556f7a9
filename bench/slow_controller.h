// A one-station simulated controller on loopback that answers every request delay_ms late, for benchmarks that
// price the controller exchange.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "controller/address.h"
#include "controller/device_addresses.h"
#include "controller_sim/simulator.h"
#include "core/database.h"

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

// A site database of `count` E-series controllers, each a slow controller on an address of its own, and the
// router's list of them.
struct SlowSite {
  std::string db_path;
  std::vector<std::unique_ptr<vorn::sim::Simulator>> sims;
  std::vector<controller::DeviceAddressNode> controllers;
};

inline SlowSite slow_site(int count, const std::string& name, int delay_ms) {
  SlowSite site;
  site.db_path = (bench_dir() / (name + ".db")).string();
  remove_database_files(site.db_path);
  core::Db db = must(core::open_database(site.db_path));
  for (int i = 0; i < count; ++i) {
    site.sims.push_back(slow_controller(vorn::sim::Series::E, delay_ms));
    const std::string address = site.sims.back()->address();
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,'E')",
                controller::format_device_key(address, 1), address, "門 " + std::to_string(i)));
    site.controllers.push_back({address, 1});
  }
  return site;
}

}  // namespace vorn::bench
