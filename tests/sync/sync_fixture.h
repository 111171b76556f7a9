#pragma once
// A database with people, access groups and controllers for the synchronisation tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::sync::test {

class SyncDb : public vorn::test::DbTest {
 protected:
  // A configured controller; model "E" or "H".
  void controller(const std::string& address, int node, const std::string& model = "E") {
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + address + "@" +
         std::to_string(node) + "','" + address + "'," + std::to_string(node) + ",'卡機','" + model + "')");
  }
  // A person with an active identity and, when group is not 0, an access row.
  void person(int user_no, const std::string& card, const std::string& name, const std::string& alias, int mode,
              int group, int pin = 0) {
    exec("INSERT INTO users(user_no,card_tag,name,alias,pin) VALUES(" + std::to_string(user_no) + "," + card + ",'" +
         name + "','" + alias + "'," + std::to_string(pin) + ");"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
    if (group != 0)
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," +
           std::to_string(mode) + ",0," + std::to_string(group) + ")");
  }
  void group(int id, const std::string& name) {
    exec("INSERT INTO access_groups(id,name) VALUES(" + std::to_string(id) + ",'" + name + "')");
  }
  void doors(int group_id, const std::string& key, int bits) {
    exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(" + std::to_string(group_id) + ",'" +
         key + "'," + std::to_string(bits) + ")");
  }
  int all_group() { return std::stoi(one("SELECT id FROM access_groups WHERE builtin='all'")); }
  std::vector<controller::DeviceAddressNode> controllers() { return controller::list_device_addresses(db()).value(); }
};

// The same with a pinned clock and apply job 1, for the tests that carry out apply items.
class ApplyDb : public SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    platform::set_clock(&clock_);
    exec("INSERT INTO apply_jobs(id,label) VALUES(1,'同步卡機：人員卡片')");
  }
  void TearDown() override { platform::set_clock(nullptr); }

  platform::ManualClock clock_;
};

}  // namespace vorn::sync::test
