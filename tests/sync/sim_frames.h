#pragma once
// The requests a simulator received, in a short form that a table can list: "W4" an E-series user write of 4
// records, "H5" an H-series write of position 5, "R10+3" a user read of 3 positions from 10, "N10+3" a name write
// and "n10+3" a name read.
#include <string>
#include <vector>
#include <fmt/format.h>

#include "controller_sim/simulator.h"
#include "support/sim_harness.h"

namespace vorn::sync::test {

using sim::Fault;
using sim::FaultKind;
using sim::FaultMatch;

inline std::vector<std::string> frames(vorn::test::SimHarness& h) {
  std::vector<std::string> out;
  for (const sim::SimFrame& f : h.sim().requests()) {
    auto be16 = [&](std::size_t at) { return std::to_string(f.data.at(at) << 8 | f.data.at(at + 1)); };
    switch (f.func) {
      case 0x83: out.push_back(f.data.size() == 10 ? fmt::format("H{}", be16(0)) : fmt::format("W{}", f.data.at(0))); break;
      case 0x87: out.push_back(fmt::format("R{}+{}", be16(0), f.data.at(2))); break;
      case 0x2E:
        out.push_back(fmt::format("{}{}+{}", f.data.size() == 4 ? "n" : "N", be16(1), f.data.at(3)));
        break;
      default: out.push_back(fmt::format("F{}", f.func));
    }
  }
  return out;
}

using vorn::test::differs_at;
using vorn::test::fault_on;

}  // namespace vorn::sync::test
