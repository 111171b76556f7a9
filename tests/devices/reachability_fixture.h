#pragma once
// Route calls of the reachability tests, with the probe and scan time limits a test sets put back after it.
#include <algorithm>
#include <string>
#include <vector>

#include "controller_sim/simulator.h"
#include "devices/reachability.h"
#include "route_fixture.h"
#include "web/reply.h"

namespace vorn::devices {

inline std::string refusal(const std::string& text) { return web::json_ok_msg(false, text); }

// The stations that received a request, in order of first request.
inline std::vector<int> stations_asked(const sim::Simulator& s) {
  std::vector<int> out;
  for (const auto& f : s.requests())
    if (std::find(out.begin(), out.end(), f.node) == out.end()) out.push_back(f.node);
  return out;
}

class Reachability : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    saved_ = reachability_limits();
  }
  void TearDown() override {
    set_reachability_limits(saved_);
    RouteFixture::TearDown();
  }
  void limits(std::int64_t probe_ms) {
    ReachabilityLimits l = saved_;
    l.probe_exchange_ms = probe_ms;
    l.scan_probe_ms = probe_ms;
    l.scan_connect_ms = 400;
    set_reachability_limits(l);
  }
  std::string post(web::RouteHandler h, const std::string& path, const std::string& body) {
    return call(h, "POST", path, body).body;
  }
  ReachabilityLimits saved_;
};

}  // namespace vorn::devices
