// Lift cars and floors on a real database file: the save's refusals (each storing nothing), renames carried to
// every person, the entries of changed people, the one rule that normalises a floor list, the delete, and the
// lift page's data.
#include "access/lift_cars.h"

#include "access/lift_editor.h"
#include "lift_fixture.h"

namespace vorn::access {
namespace {

using LiftCars = test::LiftDb;

// Everything a refused save must leave as it was.
std::vector<std::string> snapshot(vorn::test::DbTest& t) {
  // The ORDER BY in all three queries fixes the row order, so two snapshots can be compared as
  // plain vectors of text.
  auto out = t.rows("SELECT id,name,device_key,boards FROM lift_cars ORDER BY id");
  for (auto& r : t.rows("SELECT car_id,seq,name,relay FROM lift_floors ORDER BY car_id,seq")) out.push_back(r);
  // updated_at is part of the row, so a save that rewrites a person with the very same list still
  // shows up as a change.
  for (auto& r : t.rows("SELECT user_no,lift_floors,updated_at FROM users ORDER BY user_no")) out.push_back(r);
  return out;
}

// The setup is one free H controller, one E controller already taken by 甲梯, and one retired
// controller. Each case then breaks one rule while the rest of its JSON is meant to pass.
TEST_F(LiftCars, RefusedSavesAnswerTheirTextAndStoreNothing) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  device("r:1@3", "E");
  // A retired controller has to be refused with the same text as x:1@9, a key that was never
  // configured.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='r:1@3'");
  saved(R"({"name":"甲梯","device_key":"e:1@2","floors":[{"name":"1F","relay":1},{"name":"B1"}]})");
  rider(1, "王", "1F");
  // The stamp is set after the setup writes, so only a write made by one of the cases below can
  // replace it.
  exec("UPDATE users SET updated_at='sentinel'");
  std::string cjk30, cjk31;
  // 梯 takes three bytes in UTF-8, so the 30 characters are 90 bytes. The accepting test stores
  // this length and the 31-character name is refused here, which pins the limit to characters.
  for (int i = 0; i < 30; ++i) cjk30 += "梯";
  cjk31 = cjk30 + "梯";
  // rest is pasted in raw behind the key, so it must be empty or start with a comma. Name and key
  // are not escaped either.
  auto car = [](const std::string& name, const std::string& key, const std::string& rest) {
    return R"({"name":")" + name + R"(","device_key":")" + key + "\"" + rest + "}";
  };
  const std::string floors = R"(,"floors":[{"name":"1F","relay":1}])";
  struct Case {
    std::string json;
    std::string text;
  };
  // Relay limits follow 16 per board: with 2 boards 32 is the last one, so 33 is refused, and with
  // boards left out 16 is. Floor names are trimmed before they are compared, which makes " 3F " a
  // duplicate of 3F, but a device key is taken literally, so " h:1@1" is unknown. An entry may
  // only name floors that have a relay, which is why B fails although the car has it.
  const Case cases[] = {
      {car("", "h:1@1", floors), "請填電梯名稱（30 字以內）"},
      {car("   ", "h:1@1", floors), "請填電梯名稱（30 字以內）"},
      {car(cjk31, "h:1@1", floors), "請填電梯名稱（30 字以內）"},
      {R"({"name":5,"device_key":"h:1@1","floors":[{"name":"1F","relay":1}]})", "請填電梯名稱（30 字以內）"},
      {car("乙梯", "x:1@9", floors), "請選擇電梯卡機"},
      {car("乙梯", "r:1@3", floors), "請選擇電梯卡機"},
      {car("乙梯", " h:1@1", floors), "請選擇電梯卡機"},
      {car("乙梯", "h:1@1", R"(,"boards":3)" + floors), "H 系列卡機每人只有 32 路，樓控板最多 2 片"},
      {car("乙梯", "h:1@1", R"(,"boards":0)" + floors), "H 系列卡機每人只有 32 路，樓控板最多 2 片"},
      {car("乙梯", "e:1@2", R"(,"boards":5)" + floors), "樓控板片數只能是 1～4"},
      {car("乙梯", "h:1@1", ""), "請至少設定一個樓層"},
      {car("乙梯", "h:1@1", R"(,"floors":[])"), "請至少設定一個樓層"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":" "}])"), "樓層名稱要填寫，10 字以內，不能有逗號"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"一二三四五六七八九十一"}])"),
       "樓層名稱要填寫，10 字以內，不能有逗號"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"3,F"}])"), "樓層名稱要填寫，10 字以內，不能有逗號"},
      {car("乙梯", "h:1@1", R"(,"floors":["1F"])"), "樓層名稱要填寫，10 字以內，不能有逗號"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"3F"},{"name":" 3F "}])"), "樓層名稱「3F」重複"},
      {car("乙梯", "h:1@1", R"(,"boards":2,"floors":[{"name":"33F","relay":33}])"),
       "「33F」的路數要在 1～32（2 片樓控板）"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"1F","relay":0}])"), "「1F」的路數要在 1～16（1 片樓控板）"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"1F","relay":-1}])"), "「1F」的路數要在 1～16（1 片樓控板）"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"1F","relay":2.5}])"), "「1F」的路數要在 1～16（1 片樓控板）"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"1F","relay":3},{"name":"2F","relay":3}])"), "第 3 路重複使用"},
      {car("乙梯", "e:1@2", floors), "這台卡機已經是「甲梯」的電梯卡機"},
      {car("甲梯", "h:1@1", floors), "已經有叫「甲梯」的電梯"},
      {R"({"id":999,"name":"乙梯","device_key":"h:1@1","floors":[{"name":"1F","relay":1}]})",
       "找不到這部電梯，請重新整理"},
      {car("乙梯", "h:1@1", floors + R"(,"users":{"x1":[]})"), "用戶位置「x1」無效"},
      {car("乙梯", "h:1@1", floors + R"(,"users":{"1":["9F"]})"), "用戶 1：這部電梯沒有「9F」"},
      {car("乙梯", "h:1@1", R"(,"floors":[{"name":"1F","relay":1},{"name":"B"}],"users":{"1":["B"]})"),
       "用戶 1：這部電梯沒有「B」"},
      {car("乙梯", "h:1@1", floors + R"(,"users":{"77":[]})"), "用戶位置 77 沒有人員"},
  };
  // One snapshot serves all cases, because no case may change anything. A case that did store
  // something would make the later comparisons fail as well.
  const auto before = snapshot(*this);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto id = save(c.json);
    // This has to be an ASSERT: error() on the next line needs a refused save, and an accepted one
    // would alter the data for the remaining cases.
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, c.text);
    EXPECT_EQ(snapshot(*this), before);
  }
}

TEST_F(LiftCars, AcceptedSavesStoreTrimmedNamesCountedInCharacters) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  std::string cjk30;
  for (int i = 0; i < 30; ++i) cjk30 += "梯";
  // The name is 32 characters with its two spaces and 30 without, so trimming must come before
  // counting. Relay 32 is the last relay of two boards, and the second floor name has exactly the
  // ten characters allowed.
  const auto h =
      saved(R"({"name":" )" + cjk30 +
            R"( ","device_key":"h:1@1","boards":2,)"
            R"("floors":[{"name":" 3F ","relay":32},{"name":"一二三四五六七八九十"},{"name":"B1","relay":null}]})");
  // A car name may hold a comma; boards may be 3 or 4 off the H series; a relay of the wrong type is no relay.
  const auto e =
      saved(R"({"id":"7","name":"A,B","device_key":"e:1@2","boards":3,"floors":[{"name":"1F","relay":"2"}]})");
  // The id "7" is text and selects no car, so the save inserts a new one. A numeric id without a
  // car would be refused, as 999 is in the test above.
  EXPECT_EQ(
      rows("SELECT id,name,device_key,boards FROM lift_cars ORDER BY id"),
      (std::vector<std::string>{std::to_string(h) + "|" + cjk30 + "|h:1@1|2", std::to_string(e) + "|A,B|e:1@2|3"}));
  // seq is the floor's place in the JSON array, counted from 0, and not its relay. A missing
  // relay, a null and the text "2" all end up as NULL.
  EXPECT_EQ(
      rows("SELECT car_id,seq,name,relay FROM lift_floors ORDER BY car_id,seq"),
      (std::vector<std::string>{std::to_string(h) + "|0|3F|32", std::to_string(h) + "|1|一二三四五六七八九十|NULL",
                                std::to_string(h) + "|2|B1|NULL", std::to_string(e) + "|0|1F|NULL"}));
  // Without boards one board is stored; an update keeps the id and rewrites the floors.
  EXPECT_EQ(saved("{\"id\":" + std::to_string(e) +
                  R"(,"name":"A,B","device_key":"e:1@2","floors":[{"name":"2F","relay":16}]})"),
            e);
  // The car had 3 boards before, so leaving boards out of an update resets the count to 1 and does
  // not keep the old value. Relay 16 is the highest that still fits.
  EXPECT_EQ(one("SELECT boards FROM lift_cars WHERE id=" + std::to_string(e)), "1");
  // 1F is gone: the floors sent replace the stored ones and are not merged with them.
  EXPECT_EQ(rows("SELECT name,relay FROM lift_floors WHERE car_id=" + std::to_string(e)),
            (std::vector<std::string>{"2F|16"}));
  // Only floors with a relay are controlled floors.
  EXPECT_EQ(controlled_floor_names(db()).value(), (std::vector<std::string>{"2F", "3F"}));
}

// A rename is recognised by the relay: the same car and relay carry another name than before. The
// name 5F is put on both cars so that its removal can be tested in two steps.
TEST_F(LiftCars, ARenameReachesEveryPersonAndTheOldNameGoesOnlyWithItsLastCar) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  const auto a =
      saved(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1},{"name":"5F","relay":5}]})");
  const auto b = saved(R"({"name":"B","device_key":"e:1@2","floors":[{"name":"5F","relay":1}]})");
  rider(1, "甲", "5F,1F");
  rider(2, "乙", "5F");
  // This list has blanks, a duplicate and the unknown floor X, but not the renamed 5F, so it shows
  // that a rename also cleans lists it does not concern.
  rider(3, "丙", " 1F, 1F ,X");
  rider(4, "丁", "");
  exec("UPDATE users SET updated_at='sentinel'");
  const std::string a_floors =
      R"(,"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1},{"name":"5樓","relay":5}]})";
  // Relay 5 changes from 5F to 5樓, while relay 1 keeps its name and counts as no rename.
  saved("{\"id\":" + std::to_string(a) + a_floors);
  // Car B still has a 5F: the people keep it and get 5樓 beside it; every list is normalised.
  EXPECT_EQ(rows("SELECT user_no,lift_floors,updated_at='sentinel' FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|1F,5F,5樓|0", "2|5F,5樓|0", "3|1F|0", "4||1"}));
  // Once no car has 5F, renaming B's relay 1 to 6F removes it and adds 6F.
  saved("{\"id\":" + std::to_string(b) + R"(,"name":"B","device_key":"e:1@2","floors":[{"name":"6F","relay":1}]})");
  // 6F stands before 5樓 because it is on relay 1 and 5樓 on relay 5; sorting by name would turn
  // them round. Person 3 never had 5F and so gets no 6F.
  EXPECT_EQ(rows("SELECT user_no,lift_floors FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|1F,6F,5樓", "2|6F,5樓", "3|1F", "4|"}));
}

TEST_F(LiftCars, WithoutRenamesOrEntriesNoPersonIsTouched) {
  device("h:1@1", "H");
  const std::string car =
      R"("name":"A","device_key":"h:1@1","boards":2,"floors":[{"name":"1F","relay":1},{"name":"17F","relay":17}])";
  const auto id = saved("{" + car + "}");
  // This list is out of order, repeats 1F and holds the unknown floor Z, so any normalising would
  // visibly change it.
  rider(1, "甲", "17F,1F,Z,1F");
  rider(2, "乙", "1F");
  rider(3, "丙", "1F");
  exec("UPDATE users SET updated_at='sentinel'");
  // The same floors again, and a floor moved to another relay under the same name: no rename.
  saved("{\"id\":" + std::to_string(id) + "," + car + "}");
  // 1F moves from relay 1 to relay 2, which had no name before. No relay goes from one name to
  // another, so nobody's list needs a change.
  saved("{\"id\":" + std::to_string(id) +
        R"(,"name":"A","device_key":"h:1@1","boards":2,"floors":[{"name":"1F","relay":2},{"name":"17F","relay":17}]})");
  // Even Z survives, because a save without renames or entries does not clean up the lists.
  EXPECT_EQ(rows("SELECT user_no,lift_floors,updated_at FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|17F,1F,Z,1F|sentinel", "2|1F|sentinel", "3|1F|sentinel"}));
  // One entry rewrites every list that is not normal, and only those.
  saved("{\"id\":" + std::to_string(id) +
        R"(,"name":"A","device_key":"h:1@1","boards":2,"floors":[{"name":"1F","relay":2},{"name":"17F","relay":17}],)"
        R"("users":{"2":["17F","1F"]}})");
  // The entry is for person 2, yet person 1 loses Z and the second 1F as well. Person 2's floors
  // were sent as 17F,1F and are stored as 1F,17F, relay 2 before relay 17. Person 3's list was
  // already normal, so it is not written and keeps its stamp.
  EXPECT_EQ(rows("SELECT user_no,lift_floors,updated_at='sentinel' FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|1F,17F|0", "2|1F,17F|0", "3|1F|1"}));
}

// 1F and 21F exist on both cars, 2F and 20F only on A, and G only on B. The shared names show what
// happens to a floor that one car gives up and the other keeps.
TEST_F(LiftCars, EntriesReplaceOnlyThisCarsFloorsAndDroppedFloorsLeaveEveryone) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  const auto a = saved(
      R"({"name":"A","device_key":"h:1@1","boards":2,)"
      R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"20F","relay":20},{"name":"21F","relay":21}]})");
  saved(
      R"({"name":"B","device_key":"e:1@2","floors":[{"name":"1F","relay":1},{"name":"21F","relay":2},{"name":"G","relay":3}]})");
  rider(1, "甲", "1F,2F,G");
  rider(2, "乙", "20F,21F,2F");
  rider(3, "丙", "G");
  // An empty entry takes this car's floor names from person 1 (1F too, which car B shares) and keeps car B's G;
  // every list is normalised on the way.
  saved("{\"id\":" + std::to_string(a) +
        R"(,"name":"A","device_key":"h:1@1","boards":2,"floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},)"
        R"({"name":"20F","relay":20},{"name":"21F","relay":21}],"users":{"1":[]}})");
  // The order fits the lowest relay a name has on any car, then the name: 21F is on relay 2 of car
  // B, 2F on relay 2 of car A, and 20F on relay 20. Sorting by name alone would put 20F first.
  EXPECT_EQ(rows("SELECT user_no,lift_floors FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|G", "2|21F,2F,20F", "3|G"}));
  // One board drops relays 17 to 32: 20F leaves everyone, 21F stays for car B; person 3 gets 2F.
  saved("{\"id\":" + std::to_string(a) +
        R"(,"name":"A","device_key":"h:1@1","boards":1,"floors":[{"name":"1F","relay":1},{"name":"2F","relay":2}],)"
        R"("users":{"3":["2F"]}})");
  // Person 3's entry lists only 2F, but G stays because it belongs to car B and an entry replaces
  // only names of the car being saved.
  EXPECT_EQ(rows("SELECT user_no,lift_floors FROM users ORDER BY user_no"),
            (std::vector<std::string>{"1|G", "2|21F,2F", "3|2F,G"}));
}

// Here an unknown floor is refused by name, whereas a car save drops it silently from the lists it
// normalises.
TEST_F(LiftCars, APersonsFloorTextIsNormalisedOrRefused) {
  device("h:1@1", "H");
  saved(
      R"({"name":"A","device_key":"h:1@1","boards":2,"floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"M"}]})");
  struct Case {
    const char* text;
    const char* result;  // or the refusal
    bool ok;
  };
  // Blank parts are skipped, so " , " is a valid empty list. Of X and Y only the first is
  // reported, and M is refused like an unknown floor because it has no relay.
  const Case cases[] = {
      {" 2F , ,1F, 2F ", "1F,2F", true},
      {"", "", true},
      {" , ", "", true},
      {"2F,X,Y", "沒有「X」這個受控樓層；請先到「門禁 → 電梯」設定", false},
      {"M", "沒有「M」這個受控樓層；請先到「門禁 → 電梯」設定", false},
  };
  for (const Case& c : cases) {
    auto got = set_person_lift_floors(db(), c.text);
    SCOPED_TRACE(c.text);
    // The next line reads either the value or the error depending on c.ok, so the test must stop
    // here when the outcome differs.
    ASSERT_EQ(bool(got), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().message, c.result);
  }
}

TEST_F(LiftCars, LookUpsFindTheCarOfAController) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  device("h:1@3", "H");
  const auto h =
      saved(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1},{"name":"B","relay":null}]})");
  saved(R"({"name":"B","device_key":"e:1@2","floors":[{"name":"1F","relay":1}]})");
  EXPECT_TRUE(is_h_lift_device(db(), "h:1@1"));
  EXPECT_FALSE(is_h_lift_device(db(), "e:1@2"));
  EXPECT_FALSE(is_h_lift_device(db(), "h:1@3"));  // no car
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='h:1@1'");
  EXPECT_TRUE(is_h_lift_device(db(), "h:1@1"));  // retired still counts
  auto car = find_lift_car(db(), "h:1@1");
  // There are two layers: the outer result says whether the read worked, the inner optional
  // whether the controller has a car.
  ASSERT_TRUE(car && *car);
  EXPECT_EQ((*car)->id, h);
  ASSERT_EQ((*car)->floors.size(), 2u);
  EXPECT_EQ((*car)->floors[1].relay, std::nullopt);
  // Floor B has no relay, so it is in the car's floors but not in the relay map.
  EXPECT_EQ(floor_relays(**car), (FloorRelays{{"1F", 1}}));
  // A controller without a car is a successful read with an empty optional, not an error.
  EXPECT_FALSE(*find_lift_car(db(), "h:1@3"));
  // A stored relay that is no 8-bit number is a read error.
  exec("UPDATE lift_floors SET relay=300 WHERE name='B'");
  // The UPDATE goes by floor name and so hits floor B of car A, not the car called B. One
  // unreadable floor fails the whole look-up.
  EXPECT_EQ(find_lift_car(db(), "h:1@1").error().message, "電梯設定的資料格式不符");
}

TEST_F(LiftCars, DeletingTwiceAnswersNotFoundAndKeepsPeoplesFloors) {
  device("h:1@1", "H");
  const auto id = saved(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1}]})");
  rider(1, "甲", "1F");
  ASSERT_TRUE(handle_lifts_delete(db(), id));
  EXPECT_EQ(count("lift_cars"), 0);
  EXPECT_EQ(count("lift_floors"), 0);
  // The person's text still names 1F although no car has it any more; the delete removes only the
  // car and its floors.
  EXPECT_EQ(floors_of(1), "1F");
  EXPECT_EQ(handle_lifts_delete(db(), id).error().message, "找不到這部電梯，請重新整理");
}

// The whole answer is compared as one string, so key order and list order are part of what is
// tested.
TEST_F(LiftCars, ThePageListsCarsControllersPeopleAndTheirRideableCars) {
  // The keys are chosen so that the orders differ: cars come in the order they were saved, A
  // first, while the controllers come by device key, e:1@1 first.
  device("h:1@2", "H", "電梯A");
  device("e:1@1", "E", "電梯B");
  device("gone:1@5", "H", "舊");
  const auto a = saved(
      R"({"name":"A","device_key":"h:1@2","floors":[{"name":"2F","relay":2},{"name":"1F","relay":1},{"name":"M"}]})");
  // Relay 17 is on the second board, so this save would be refused without boards 2.
  const auto b = saved(R"({"name":"B","device_key":"e:1@1","boards":2,"floors":[{"name":"1F","relay":17}]})");
  const auto c = saved(R"({"name":"C","device_key":"gone:1@5","floors":[{"name":"9F","relay":1}]})");
  // The controller is retired only after the save, which would refuse a retired one. Car C stays
  // on the page, while its controller disappears from the devices on offer.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='gone:1@5'");
  group(7, "七樓");
  // Door bits 0 give the group no access at this controller, so person 2 can ride car B only.
  doors(7, "h:1@2", 0);
  doors(7, "e:1@1", 3);
  // The empty name is stored as NULL and comes back as "". The built-in group needs no door rows,
  // so this person gets all three cars.
  rider(1, "", "1F", 1, all_group());
  rider(2, "乙\"", "2F", 1, 7);
  // Mode 0 takes away every car even in the built-in group; person 4 gets the same empty list for
  // want of an access row.
  rider(3, "丙", "", 0, all_group());
  rider(4, "丁", "");
  // Department 5 is inactive and must be missing from the page. 一課 comes before its parent because
  // the list goes by sort order, 1 before 2, and a NULL parent is shown as 0.
  exec(
      "INSERT INTO hr_departments(id,name,parent_id,sort_order) "
      "VALUES(3,'工程',NULL,2),(4,'一課',3,1),(5,'停用',NULL,0);"
      "UPDATE hr_departments SET active=0 WHERE id=5;"
      "INSERT INTO person_identity(user_no) VALUES(2);"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
      "SELECT id,4,'2024-01-01' FROM person_identity WHERE user_no=2");
  const std::string ids[] = {std::to_string(a), std::to_string(b), std::to_string(c)};
  // The floor choices leave out M, which has no relay, and name 1F once although two cars have it.
  // They stand by name here: 9F is last although it is on relay 1 and 2F on relay 2. The range
  // [1,100] is the default, since nothing has been stored yet.
  EXPECT_EQ(
      handle_lifts(db()).value(),
      R"({"cars":[{"boards":1,"device_key":"h:1@2","device_name":"電梯A","floors":[{"name":"2F","relay":2},)"
      R"({"name":"1F","relay":1},{"name":"M","relay":null}],"id":)" +
          ids[0] +
          R"(,"name":"A","series":"H"},)"
          R"({"boards":2,"device_key":"e:1@1","device_name":"電梯B","floors":[{"name":"1F","relay":17}],"id":)" +
          ids[1] +
          R"(,"name":"B","series":"E"},{"boards":1,"device_key":"gone:1@5","device_name":"舊","floors":[{"name":"9F","relay":1}],"id":)" +
          ids[2] +
          R"(,"name":"C","series":"E"}],)"
          R"("depts":[{"id":4,"name":"一課","parent_id":3,"sort":1},{"id":3,"name":"工程","parent_id":0,"sort":2}],)"
          R"("devices":[{"device_key":"e:1@1","name":"電梯B","series":"E"},{"device_key":"h:1@2","name":"電梯A","series":"H"}],)"
          R"("floors":["1F","2F","9F"],"ok":true,"range":[1,100],"users":[)"
          R"({"cars":[)" +
          ids[0] + "," + ids[1] + "," + ids[2] +
          R"(],"dept":0,"floors":"1F","name":"","user_no":1},)"
          R"({"cars":[)" +
          ids[1] +
          R"(],"dept":4,"floors":"2F","name":"乙\"","user_no":2},)"
          R"({"cars":[],"dept":0,"floors":"","name":"丙","user_no":3},{"cars":[],"dept":0,"floors":"","name":"丁","user_no":4}]})");
  // The remembered range comes back as stored, or [1, 100] when it does not read as two numbers.
  const std::pair<const char*, const char*> ranges[] = {
      {"200-10", "[200,10]"}, {"5", "[1,100]"}, {"a-b", "[1,100]"}, {"3-", "[1,100]"}, {" 3-4", "[1,100]"}};
  for (const auto& [stored, shown] : ranges) {
    // Replacing the row lets each round start from its own value under the same key. Stored text
    // such as 200-10 is shown without being put in order.
    exec(std::string("INSERT OR REPLACE INTO app_settings(key,value) VALUES('lift_range','") + stored + "')");
    auto page = nlohmann::json::parse(handle_lifts(db()).value());
    EXPECT_EQ(page["range"].dump(), shown) << stored;
  }
}

// People who share a group with different modes, a group with a zero door row on a car, people without an access
// row, and departments of current and retired identities: each person keeps the list and department of their own.
TEST_F(LiftCars, EachPersonGetsTheCarsOfTheirOwnGroupAndModeAndTheDepartmentOfTheirActiveIdentity) {
  device("h:1@2", "H", "電梯A");
  device("h:1@3", "H", "電梯B");
  const auto a = saved(R"({"name":"A","device_key":"h:1@2","floors":[{"name":"1F","relay":1}]})");
  const auto b = saved(R"({"name":"B","device_key":"h:1@3","floors":[{"name":"2F","relay":1}]})");
  // Group 7 opens only car B, since its row for car A has no door bits. Group 8 opens only car A,
  // having no row at all for car B.
  group(7, "七樓");
  doors(7, "h:1@2", 0);
  doors(7, "h:1@3", 5);
  group(8, "八樓");
  doors(8, "h:1@2", 1);
  // Persons 1 to 3 share group 7 with modes 1, 0 and 3. Only mode 0 loses the car, so a car list
  // worked out once per group would be wrong for person 2.
  rider(1, "甲", "1F", 1, 7);
  rider(2, "乙", "2F", 0, 7);
  rider(3, "丙", "", 3, 7);
  rider(4, "丁", "1F", 2, 8);
  rider(5, "戊", "", 0, all_group());
  rider(6, "己", "1F", 1, all_group());
  rider(7, "庚", "");
  // No group 99 is set up and it has no door rows, so this person gets no cars although the mode
  // is 1.
  rider(8, "辛", "2F", 1, 99);
  // The order of the statements matters: department 3 is assigned while person 1 has only the
  // retired identity, so it sticks to that one. The current identity is inserted afterwards and
  // gets department 4, the one the page must show. Person 6 has an assignment without a
  // department, which reads as 0.
  exec(
      "INSERT INTO hr_departments(id,name,parent_id,sort_order) VALUES(3,'工程',NULL,1),(4,'業務',NULL,2);"
      "INSERT INTO person_identity(user_no,retired_at) VALUES(1,'2024-01-01 00:00:00');"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
      "SELECT id,3,'2023-01-01' FROM person_identity WHERE user_no=1;"
      "INSERT INTO person_identity(user_no) VALUES(1),(4),(6);"
      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
      "SELECT id,CASE user_no WHEN 1 THEN 4 ELSE 3 END,'2024-01-01' FROM person_identity "
      "WHERE retired_at IS NULL AND user_no IN (1,4);"
      "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
      "SELECT id,NULL,NULL,'2024-01-01' FROM person_identity WHERE retired_at IS NULL AND user_no=6");
  const std::string page = handle_lifts(db()).value();
  const std::string ab = std::to_string(a) + "," + std::to_string(b), bonly = std::to_string(b),
                    aonly = std::to_string(a);
  // Only the tail from "users" on is compared, which keeps the cars and devices of the page out of
  // this test.
  EXPECT_EQ(page.substr(page.find(R"("users":)")),
            R"("users":[{"cars":[)" + bonly + R"(],"dept":4,"floors":"1F","name":"甲","user_no":1},)"
            R"({"cars":[],"dept":0,"floors":"2F","name":"乙","user_no":2},)"
            R"({"cars":[)" + bonly + R"(],"dept":0,"floors":"","name":"丙","user_no":3},)"
            R"({"cars":[)" + aonly + R"(],"dept":3,"floors":"1F","name":"丁","user_no":4},)"
            R"({"cars":[],"dept":0,"floors":"","name":"戊","user_no":5},)"
            R"({"cars":[)" + ab + R"(],"dept":0,"floors":"1F","name":"己","user_no":6},)"
            R"({"cars":[],"dept":0,"floors":"","name":"庚","user_no":7},)"
            R"({"cars":[],"dept":0,"floors":"2F","name":"辛","user_no":8}]})");
}

}  // namespace
}  // namespace vorn::access
