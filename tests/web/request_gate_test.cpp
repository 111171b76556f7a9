// The request gate: maintenance POSTs run alone, other POSTs share, everything else passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "web/request_gate.h"

namespace vorn::web {
namespace {

TEST(RequestGate, ModesFollowMethodAndPath) {
  // The method decides first: a GET of the restore path is not gated at all.
  EXPECT_EQ(gate_mode("GET", "/api/legacy/backups/restore"), GateMode::none);
  EXPECT_EQ(gate_mode("HEAD", "/api/x"), GateMode::none);
  EXPECT_EQ(gate_mode("POST", "/api/x"), GateMode::shared);
  // The query string plays no part in matching the path.
  EXPECT_EQ(gate_mode("POST", "/api/legacy/backups/restore?x=1"), GateMode::exclusive);
  EXPECT_EQ(gate_mode("POST", "/api/people/import/apply"), GateMode::exclusive);
  EXPECT_EQ(gate_mode("POST", "/api/people/import/preview"), GateMode::shared);
  // Methods are compared with case, so "post" does not count as a POST.
  EXPECT_EQ(gate_mode("post", "/api/legacy/backups/restore"), GateMode::none);
}

TEST(RequestGate, AMaintenancePostHoldsBackOtherPostsButNotReads) {
  GateGuard restore = maintenance_gate("POST", "/api/legacy/backups/restore");
  std::atomic<bool> read_done{false}, post_done{false};
  std::thread reader([&] {
    GateGuard g = maintenance_gate("GET", "/api/overview");
    read_done = true;
  });
  std::thread writer([&] {
    GateGuard g = maintenance_gate("POST", "/api/user/save");
    post_done = true;
  });
  // Joined while the maintenance guard is still held: a read that waited for the gate would hang
  // the test here.
  reader.join();
  EXPECT_TRUE(read_done);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(post_done);
  // Assigning monostate destroys the lock held in the guard. This must come before the join, or
  // the writer would wait forever.
  restore = std::monostate{};
  writer.join();
  EXPECT_TRUE(post_done);
}

TEST(RequestGate, AWaitingMaintenancePostIsNotStarvedByNewPosts) {
  GateGuard first = maintenance_gate("POST", "/api/user/save");
  std::atomic<bool> maintenance_in{false}, late_post_in{false};
  // This thread has to wait, because the first POST still holds its share of the gate.
  std::thread maintenance([&] {
    GateGuard g = maintenance_gate("POST", "/api/legacy/backups/create");
    maintenance_in = true;
    // Holding the gate a while gives the late POST time to slip in, if the gate wrongly let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(late_post_in);
  });
  // Lets the maintenance POST reach the gate before the late one starts; the test depends on that
  // order.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::thread late([&] {
    GateGuard g = maintenance_gate("POST", "/api/user/save");
    late_post_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(late_post_in);  // queued behind the waiting maintenance POST
  first = std::monostate{};
  maintenance.join();
  late.join();
  EXPECT_TRUE(maintenance_in);
  EXPECT_TRUE(late_post_in);
}

}  // namespace
}  // namespace vorn::web
