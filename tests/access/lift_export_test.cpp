// The legacy lift floor file, decoded back with the Big5 decoder: four label lines whatever the boards, the car's

#include <fmt/format.h>
// place among all cars as its number, node 0 for a deleted controller, people's floors by relay, and a floor name
// outside Big5 as a numeric character reference.
#include "access/lift_export.h"

#include "core/big5.h"
#include "lift_fixture.h"

namespace vorn::access {
namespace {

using LiftExport = test::LiftDb;

std::string labels(unsigned first, const std::map<unsigned, std::string>& names) {
  std::string line = fmt::format("L{:02}{}", first, first + 15);
  for (unsigned r = first; r < first + 16; ++r)
    line += "," + (names.contains(r) ? names.at(r) : "FL" + std::to_string(r));
  return line + ",  #Floor " + (first < 10 ? "0" : "") + std::to_string(first) + " ~ " + std::to_string(first + 15) +
         " Label Name\r\n";
}

TEST_F(LiftExport, TheFileHoldsTheHeaderFourLabelLinesAndThePeopleOfTheCar) {
  device("h:1@7", "H");
  device("e:1@8", "E");
  const auto a =
      saved(R"({"name":"甲,梯","device_key":"h:1@7","boards":2,)"
            R"("floors":[{"name":"3F","relay":3},{"name":"1F","relay":1},{"name":"樓😀","relay":17},{"name":"B"}]})");
  saved(R"({"name":"乙","device_key":"e:1@8","floors":[{"name":"9F","relay":1}]})");
  rider(1, "", "3F,1F");
  rider(2, "", "9F");
  rider(3, "", " 樓😀 ,X");
  rider(4, "", "");
  rider(5, "", "B");
  auto file = handle_lifts_export(db(), a);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "LiftFloor01.txt");
  // The encoder wrote the emoji as a character reference, which decodes as the six characters.
  EXPECT_NE(file->bytes.find("&#128512;"), std::string::npos);
  EXPECT_EQ(core::big5_decode(file->bytes), "EANF,01,甲,梯,0,7,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\n" +
                                                labels(1, {{1, "1F"}, {3, "3F"}}) + labels(17, {{17, "樓&#128512;"}}) +
                                                labels(33, {}) + labels(49, {}) +
                                                "U00001,1F,3F,\r\nU00003,樓&#128512;,\r\n");
}

TEST_F(LiftExport, TheNumberIsTheCarsPlaceAndADeletedControllerIsNodeZero) {
  device("e:1@2", "E");
  device("e:1@3", "E");
  device("e:1@4", "E");
  device("e:1@5", "E");
  for (int n = 2; n <= 4; ++n)
    saved(R"({"name":"C)" + std::to_string(n) + R"(","device_key":"e:1@)" + std::to_string(n) +
          R"(","floors":[{"name":"1F","relay":1}]})");
  exec("INSERT INTO lift_cars(id,name,device_key,boards) VALUES(9,'第四','e:1@5',1)");
  exec("DELETE FROM configured_devices WHERE device_key='e:1@5'");
  auto file = handle_lifts_export(db(), 9);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "LiftFloor04.txt");
  const std::string text = core::big5_decode(file->bytes);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "EANF,04,第四,0,0,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags");
  // A car without floors still names all 64 relays.
  EXPECT_EQ(text.substr(text.find("\r\n") + 2), labels(1, {}) + labels(17, {}) + labels(33, {}) + labels(49, {}));
  EXPECT_EQ(handle_lifts_export(db(), 10).error().message, "找不到這部電梯，請重新整理");
}

}  // namespace
}  // namespace vorn::access
