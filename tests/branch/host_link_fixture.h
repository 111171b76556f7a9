#pragma once
// A branch host's link to a head office served on loopback by the real endpoint: the head office's database is
// the test's, the branch host's is a second file; the link runs on a thread of its own until stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "branch/host_link.h"
#include "branch/host_routes.h"
#include "branch/host_state.h"
#include "branch/links.h"
#include "branch/wire.h"
#include "cloud/remote_state.h"
#include "core/database.h"
#include "endpoint_server.h"
#include "support/db_fixture.h"
#include "web/form.h"

namespace vorn::branch::testkit {

class HostLink : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    install_branch_route();
    testing::set_host_link_timings({});
    branch_link_restart.store(false);
    hq_.emplace(path_, true);
    cloud::publish_remote_host("127.0.0.1:" + std::to_string(hq_->port()));
    auto b = core::open_database(branch_path_);
    ASSERT_TRUE(b);
    branch_db_.emplace(std::move(*b));
  }
  void TearDown() override {
    stop_link();
    hq_.reset();
    cloud::publish_remote_host("");
    testing::set_host_link_timings({});
  }
  // Pairs the branch host through its own route with the code the head office issued.
  void pair(const std::string& code) {
    web::FormFields f{{"text", "http://127.0.0.1:" + std::to_string(hq_->port()) + "/" + code}};
    const auto r = branch_host_api(branch_path_, *branch_db_, "POST", "/api/branch-host/pair", f, 1);
    ASSERT_EQ(r.status, "200 OK") << r.body;
  }
  void start_link() {
    link_ = std::thread([this] { outcome_ = connect_head_office(*load_host_state(branch_path_), branch_path_); });
  }
  void stop_link() {
    if (!link_.joinable()) return;
    branch_link_restart.store(true);
    link_.join();
    branch_link_restart.store(false);
  }
  bool online(std::int64_t id) { return lock_live_links()->contains(id); }

  std::optional<Endpoint> hq_;
  vorn::test::TempDir branch_dir_;
  std::string branch_path_ = branch_dir_.file("branch.db");
  std::optional<core::Db> branch_db_;
  std::thread link_;
  LinkOutcome outcome_;
};

}  // namespace vorn::branch::testkit
