#pragma once
// A database with controllers, access groups and people for the lift tests, and the car save fed from JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "access/lift_editor.h"
#include "sync/sync_fixture.h"

namespace vorn::access::test {

class LiftDb : public vorn::sync::test::SyncDb {
 protected:
  // A configured controller "<address>@<node>" of model "E" or "H".
  void device(const std::string& key, const std::string& model, const std::string& name = "卡機") {
    const auto at = key.find('@');
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + key + "','" +
         key.substr(0, at) + "'," + key.substr(at + 1) + ",'" + name + "','" + model + "')");
  }
  // A person with a floor list and, when group is not 0, an access row.
  void rider(int user_no, const std::string& name, const std::string& floors, int mode = 1, int group = 0) {
    exec("INSERT INTO users(user_no,card_tag,name,lift_floors) VALUES(" + std::to_string(user_no) + ",1000," +
         (name.empty() ? std::string("NULL") : "'" + name + "'") + ",'" + floors + "')");
    if (group != 0)
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," +
           std::to_string(mode) + ",0," + std::to_string(group) + ")");
  }
  Result<std::int64_t> save(const std::string& json) { return handle_lifts_save(db(), nlohmann::json::parse(json)); }
  // A save that must succeed; its car id.
  std::int64_t saved(const std::string& json) {
    auto id = save(json);
    EXPECT_TRUE(id) << (id ? "" : id.error().message) << "\n" << json;
    return id ? *id : 0;
  }
  std::string floors_of(int user_no) {
    return one("SELECT lift_floors FROM users WHERE user_no=" + std::to_string(user_no));
  }
};

}  // namespace vorn::access::test
