#pragma once
// A fresh database file for the event writers' tests, with the controllers, people and groups they look up, and
// builders of controller event replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "controller/event.h"
#include "controller/protocol.h"
#include "support/db_fixture.h"

namespace vorn::events::test {

inline constexpr const char* kAddress = "10.0.0.5:1621";
inline constexpr const char* kDevice = "10.0.0.5:1621@1";

// The fields of one event as a controller sends them; the defaults are a card pass of user 7 at door 1 on
// 2025-03-04 08:30:15 from station 1.
struct EventBytes {
  std::uint8_t func = 11;
  std::uint8_t station = 1;
  std::uint8_t year = 25, month = 3, day = 4, hour = 8, minute = 30, second = 15, weekday = 2;
  std::uint8_t port = 1;
  std::uint16_t user_no = 7;
  std::uint8_t detail = 0;
  std::uint32_t card = 0x00010001;
  std::uint8_t node = 0;        // the frame's node byte: 0 in every reply to the host
  std::size_t data_size = 21;   // bytes past 20 are zero

  std::vector<std::uint8_t> data() const {
    std::vector<std::uint8_t> d(data_size, 0);
    auto put = [&](std::size_t i, std::uint8_t v) {
      if (i < d.size()) d[i] = v;
    };
    put(0, station), put(1, second), put(2, minute), put(3, hour), put(4, weekday), put(5, day), put(6, month);
    put(7, year), put(8, port), put(9, static_cast<std::uint8_t>(user_no >> 8));
    put(10, static_cast<std::uint8_t>(user_no)), put(12, detail);
    put(15, static_cast<std::uint8_t>(card >> 24)), put(16, static_cast<std::uint8_t>(card >> 16));
    put(19, static_cast<std::uint8_t>(card >> 8)), put(20, static_cast<std::uint8_t>(card));
    return d;
  }
  std::vector<std::uint8_t> frame() const { return controller::encode_frame(node, func, data()); }
  controller::EventRecord record() const {
    return *controller::decode_event_record(controller::DeviceFrame{node, func, data()});
  }
};

class EventDb : public vorn::test::DbTest {
 protected:
  EventDb() : DbTest("vorn.db") {}

  // Controller kDevice (an H-series unit named 大門) and person 7 (王小明, card 0x00010001) in department 人事部 as
  // 專員, with an access row in group 2 (which has no doors anywhere yet).
  void seed_site() {
    exec("INSERT INTO configured_devices(device_key,address,node,name,model,area,door_name,direction) VALUES('" +
         std::string(kDevice) + "','" + kAddress + "',1,'大門','H','一樓','正門','in');"
         "INSERT INTO users(user_no,card_tag,name,alias,emp_id) VALUES(7,65537,'王小明','小明','E007');"
         "INSERT INTO person_identity(id,user_no) VALUES(70,7);"
         "INSERT INTO hr_departments(id,name) VALUES(5,'人事部');"
         "INSERT INTO hr_positions(id,name) VALUES(6,'專員');"
         "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
         "VALUES(70,5,6,'2024-01-01');"
         "INSERT INTO access_groups(id,name) VALUES(2,'辦公室');"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(7,1,0,2);");
  }
};

}  // namespace vorn::events::test
