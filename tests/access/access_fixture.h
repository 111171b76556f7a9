#pragma once
// The route handlers of the access rules called as the router calls them, on a real database, with the controller
// list of the configured controllers in use and a pinned clock (2026-06-15 10:00 in Asia/Taipei), whose sleeps
// take no time.
#include <nlohmann/json.hpp>

#include <string>

#include "controller/device_addresses.h"
#include "devices/route_fixture.h"
#include "platform/clock.h"

namespace vorn::access::test {

inline constexpr std::int64_t k20260615Ten = 1781488800000;

class AccessRoutes : public vorn::test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    platform::set_clock(&clock_);
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    RouteFixture::TearDown();
  }

  // A configured controller (model "E" or "H"), its device key; the controller list follows.
  std::string controller(const std::string& address, int node, const std::string& model = "E") {
    const std::string key = address + "@" + std::to_string(node);
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + key + "','" + address +
         "'," + std::to_string(node) + ",'卡機','" + model + "')");
    reload_controllers();
    return key;
  }
  void reload_controllers() { controllers_ = controller::list_device_addresses(db()).value(); }

  nlohmann::json post(web::RouteHandler handler, const std::string& target, const std::string& body) {
    return parsed(call(handler, "POST", target, body));
  }
  nlohmann::json get(web::RouteHandler handler, const std::string& target) {
    return parsed(call(handler, "GET", target));
  }
  static nlohmann::json parsed(const web::HttpReply& reply) {
    auto doc = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << reply.body;
    return doc;
  }
  // The msg of a reply that must be a refusal.
  std::string refusal(web::RouteHandler handler, const std::string& target, const std::string& body) {
    auto j = post(handler, target, body);
    EXPECT_EQ(j.value("ok", true), false) << j.dump();
    return j.value("msg", "");
  }

  platform::ManualClock clock_{k20260615Ten};
};

}  // namespace vorn::access::test
