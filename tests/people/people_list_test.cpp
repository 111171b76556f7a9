/*
 * Runs the people list query over five seeded people and checks who comes back, in which order and
 * on which page. SetUp writes the core rows with insert_person and then the access, department and
 * employment rows that filters and sorts look at. list() turns a filter, a sort and a page into
 * parsed JSON, and order() reduces that to the positions. Some checks compare the raw reply text
 * instead, which also fixes the order of its members. The expected tables rest on the seed, so
 * changing a seeded person moves several of them.
 */
#include "people/people_list.h"

#include "people/people_rows.h"
#include "people_fixture.h"

namespace vorn::people {
namespace {

using nlohmann::json;
using test_util::user_nos;

class PeopleList : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    add({1, 100, "0:00100", "E10", "王一", "甲", 0});
    add({2, 200, "0:00200", "E2", "林二", "", 0});
    add({3, 300, "0:00300", "E010", "Alice", "乙", 0});
    add({4, 50, "", "", "王", "", 1234});
    add({5, 0, "", "", "", "", 0});
    // Afterwards person 1 has access mode 3 and department 7, person 3 has mode 0 and department
    // 8, and persons 2, 4 and 5 have neither an access row nor a department. The UPDATEs need the
    // rows added above. The single controller is what makes person 1 unsynced, since nothing was
    // ever written to it.
    exec("UPDATE users SET employment_status='leave_pending' WHERE user_no=2;"
         "UPDATE users SET employment_status='inactive',employment_start='2020-01-01' WHERE user_no=3;"
         "UPDATE users SET name=NULL WHERE user_no=5;"
         "INSERT INTO access_groups(id,name) VALUES(50,'大門');"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,3,0,50),(3,0,0,50);"
         "INSERT INTO hr_departments(id,name) VALUES(7,'人事部'),(8,'工務部');"
         "INSERT INTO hr_positions(id,name) VALUES(1,'經理');"
         "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
         "SELECT id,7,1,'2024-01-01' FROM person_identity WHERE user_no=1;"
         "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
         "SELECT id,8,'2024-01-01' FROM person_identity WHERE user_no=3;"
         "INSERT INTO configured_devices(device_key,address,node,name) "
         "VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,'A');");
  }
  void add(const PersonCore& p) { ASSERT_TRUE(insert_person(db(), p)); }

  // A query error is reported as a test failure and gives a null JSON, so the caller's own
  // comparisons then fail instead of reading an error as text.
  json list(const PeopleListFilter& f, const PeopleListSort& s = {},
            std::optional<PeopleListPage> page = PeopleListPage{}, bool include_pin = true) {
    auto text = people_list_json(db(), include_pin, f, s, page);
    EXPECT_TRUE(text) << text.error().message;
    return text ? json::parse(*text) : json();
  }
  std::vector<std::uint32_t> order(const PeopleListFilter& f, const PeopleListSort& s = {}) {
    return user_nos(list(f, s)["users"]);
  }
};

TEST_F(PeopleList, FiltersTable) {
  struct Case {
    const char* label;
    PeopleListFilter filter;
    std::vector<std::uint32_t> expected;
  };
  auto f = [](auto change) {
    PeopleListFilter filter;
    change(filter);
    return filter;
  };
  // The search text works as a LIKE pattern: E%0 finds E10 and E010 but not E2, and 王_ needs one
  // more character, so it finds 王一 but not 王. Searching 3 must not find person 4, whose PIN 1234
  // contains that digit. A depts that is present wins over dept even when empty, and then filters
  // nothing; a 0 inside it stands for people without a department.
  const Case cases[] = {
      {"all", {}, {1, 2, 3, 4, 5}},
      {"name", f([](auto& x) { x.search = " 王 "; }), {1, 4}},
      {"position number", f([](auto& x) { x.search = "3"; }), {3}},
      {"ascii case", f([](auto& x) { x.search = "alice"; }), {3}},
      {"card text", f([](auto& x) { x.search = "00200"; }), {2}},
      {"department name", f([](auto& x) { x.search = "工務"; }), {3}},
      {"underscore wildcard", f([](auto& x) { x.search = "王_"; }), {1}},
      {"wildcard", f([](auto& x) { x.search = "E%0"; }), {1, 3}},
      {"employment", f([](auto& x) { x.employment = "inactive"; }), {3}},
      {"unset", f([](auto& x) { x.access = "unset"; }), {2, 4, 5}},
      {"blocked", f([](auto& x) { x.access = "blocked"; }), {3}},
      {"allowed", f([](auto& x) { x.access = "allowed"; }), {1}},
      {"unsynced", f([](auto& x) { x.access = "unsynced"; }), {1}},
      {"range", f([](auto& x) { x.from = 2; x.to = 3; }), {2, 3}},
      {"dept", f([](auto& x) { x.dept = 7; }), {1}},
      {"depts with none", f([](auto& x) { x.depts = "8,0"; }), {2, 3, 4, 5}},
      {"depts present but empty", f([](auto& x) { x.dept = 7; x.depts = ""; }), {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    json page = list(c.filter);
    EXPECT_EQ(user_nos(page["users"]), c.expected) << c.label;
    // The total counts the people who match the filter, here the same as the rows because they fit
    // on one page.
    EXPECT_EQ(page["total"], c.expected.size()) << c.label;
  }
}

TEST_F(PeopleList, SortTable) {
  struct Case {
    const char* key;
    bool descending;
    std::vector<std::uint32_t> expected;
  };
  // Gives person 2 the one non-empty lift_floors, so the lift case has something to sort.
  exec("UPDATE users SET lift_floors='1-3' WHERE user_no=2");
  // Descending turns the key round but not the ties, which stay in ascending position: lift gives
  // 2 and then 1, 3, 4, 5. An unknown key falls back to the position itself, and there descending
  // does apply: 5, 4, 3, 2, 1.
  const Case cases[] = {
      {"name", false, {5, 4, 1, 2, 3}},       // NULL first, 王 < 王一 < 林二, Latin after Han
      {"name", true, {3, 2, 1, 4, 5}},
      {"emp_id", false, {4, 5, 2, 1, 3}},     // '' '' E2 E10=E010 (ties by position)
      {"card", false, {5, 4, 1, 2, 3}},
      {"access", false, {3, 2, 4, 5, 1}},     // mode 0, no row, other modes
      {"department", false, {2, 4, 5, 1, 3}}, // no department first
      {"department", true, {3, 1, 2, 4, 5}},
      {"title", false, {2, 3, 4, 5, 1}},
      {"group", false, {2, 4, 5, 1, 3}},
      {"alias", false, {2, 4, 5, 3, 1}},      // three empty aliases, then 乙 (1 stroke) before 甲 (5)
      {"start", true, {3, 1, 2, 4, 5}},
      {"lift", true, {2, 1, 3, 4, 5}},
      {"unknown", true, {5, 4, 3, 2, 1}},
      {"", false, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    PeopleListSort s;
    s.key = c.key;
    s.descending = c.descending;
    EXPECT_EQ(order({}, s), c.expected) << c.key << (c.descending ? " desc" : "");
  }
}

TEST_F(PeopleList, RemindersRankFailedPendingLeavingLeft) {
  // An unverified attempt at the only controller counts as failed. Person 3 is also inactive, but
  // the failure is the more urgent reminder and decides the rank.
  exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id) "
       "SELECT '10.0.0.1:1621@1',3,'t',1,1,'unverified',id FROM person_identity WHERE user_no=3");
  PeopleListSort s;
  s.key = "reminder";
  s.caller_has_access_right = true;
  json page = list({}, s);
  EXPECT_EQ(user_nos(page["users"]), (std::vector<std::uint32_t>{3, 1, 2, 4, 5}));
  std::vector<int> ranks;
  for (const json& r : page["users"]) ranks.push_back(r["reminder"].get<int>());
  // 1 is a failed write, 2 a pending one, 3 a person about to leave; 9 means no reminder.
  EXPECT_EQ(ranks, (std::vector<int>{1, 2, 3, 9, 9}));

  // Ranks 1, 2, 3 turn into 3, 2, 1, while the two people with 9 stay at the end instead of moving
  // to the front.
  s.descending = true;  // people with a reminder stay first
  EXPECT_EQ(order({}, s), (std::vector<std::uint32_t>{2, 1, 3, 4, 5}));

  // Without the access right only the employment rank counts, and the page computes no sync state.
  s.caller_has_access_right = false;
  s.descending = false;
  page = list({}, s);
  EXPECT_EQ(user_nos(page["users"]), (std::vector<std::uint32_t>{2, 3, 1, 4, 5}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM temp.people_list_sync"), "0");

  // With the access right and another sort, only the shown page is ranked.
  s.key = "name";
  s.caller_has_access_right = true;
  // By name the order is 5, 4, 1, 2, 3. Page 1 of two rows holds 5 and 4, who have no access row,
  // so no sync state is stored for them.
  page = list({}, s, PeopleListPage{1, 2});
  EXPECT_EQ(user_nos(page["users"]), (std::vector<std::uint32_t>{5, 4}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM temp.people_list_sync"), "0");
  // Page 3 holds only the fifth person, number 3, so the temporary table has that one row although
  // person 1 has access too.
  page = list({}, s, PeopleListPage{3, 2});
  EXPECT_EQ(user_nos(page["users"]), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(page["users"][0]["reminder"], 1);
  EXPECT_EQ(one("SELECT group_concat(user_no) FROM temp.people_list_sync"), "3");
}

TEST_F(PeopleList, PagingTable) {
  struct Case {
    std::optional<PeopleListPage> page;
    std::vector<std::uint32_t> expected;
    std::uint64_t page_out;
    std::uint64_t pages;
  };
  // Page 0 reads as page 1 and size 0 as size 1, so page 2 of size 0 is person 2 of five pages. A
  // page past the end is empty and keeps its number; no page at all lists everyone. For the last
  // case a plain (page-1)*size would wrap in 64 bits to -200 as a signed value, which SQLite takes
  // as offset 0, and would list people instead of none.
  const Case cases[] = {
      {PeopleListPage{1, 2}, {1, 2}, 1, 3}, {PeopleListPage{3, 2}, {5}, 3, 3},
      {PeopleListPage{0, 2}, {1, 2}, 1, 3}, {PeopleListPage{2, 0}, {2}, 2, 5},
      {PeopleListPage{9, 2}, {}, 9, 3},     {PeopleListPage{1, 250}, {1, 2, 3, 4, 5}, 1, 1},
      {std::nullopt, {1, 2, 3, 4, 5}, 1, 1}, {PeopleListPage{~0ull, 100}, {}, ~0ull, 1},
  };
  for (const Case& c : cases) {
    json page = list({}, {}, c.page);
    EXPECT_EQ(user_nos(page["users"]), c.expected);
    EXPECT_EQ(page["total"], 5);
    EXPECT_EQ(page["page"], c.page_out);
    EXPECT_EQ(page["pages"], c.pages);
  }
  PeopleListFilter none;
  none.search = "nobody";
  // Without a match there are 0 pages, yet the page number is still 1.
  EXPECT_EQ(people_list_json(db(), true, none, {}, std::nullopt).value(),
            "{\"ok\":true,\"total\":0,\"page\":1,\"pages\":0,\"users\":[]}");
}

TEST_F(PeopleList, ARowInFull) {
  PeopleListFilter f;
  f.from = f.to = 1;
  // The reminder is 9 although person 1 is unsynced, because the default sort carries no access
  // right. has_pin is false since the stored PIN is 0, not because PINs are withheld here.
  EXPECT_EQ(people_list_json(db(), false, f, {}, PeopleListPage{}).value(),
            "{\"ok\":true,\"total\":1,\"page\":1,\"pages\":1,\"users\":[{\"user_no\":1,\"card\":\"0:00100\","
            "\"emp_id\":\"E10\",\"name\":\"王一\",\"alias\":\"甲\",\"pin\":null,\"has_pin\":false,\"access_mode\":3,"
            "\"zone\":0,\"group_id\":50,\"zone2\":0,\"patrol\":0,\"fp_card_omit\":1,\"card_fp_omit\":1,"
            "\"expire_enable\":0,\"guest\":0,\"pwd_change\":0,\"antipassback\":0,\"expire_y\":0,\"expire_m\":0,"
            "\"expire_d\":0,\"employment_status\":\"active\",\"employment_end\":\"\",\"employment_start\":\"\","
            "\"department\":\"人事部\",\"position\":\"經理\",\"department_id\":7,\"reminder\":9,"
            "\"group_name\":\"大門\",\"lift_floors\":\"\"}]}");
}

TEST_F(PeopleList, APendingDeletionHidesThePersonFromListCountAndSelection) {
  exec("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(4,'t',0)");
  EXPECT_EQ(list({})["total"], 4);
  // A pending deletion whose person is already gone takes nothing off the count; the unfiltered count (from the
  // tables' own counts) agrees with the count of a filter that matches everyone (from the list's rows).
  exec("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(99,'u',0)");
  PeopleListFilter everyone;
  everyone.from = 1;
  for (const PeopleListFilter& f : {PeopleListFilter{}, everyone}) {
    // Four visible people in pages of three make two pages.
    json page = list(f, {}, PeopleListPage{1, 3});
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["pages"], 2);
    EXPECT_EQ(user_nos(page["users"]), (std::vector<std::uint32_t>{1, 2, 3}));
  }
  // The selection is not paged: it returns the position of each matching person, again without the
  // one awaiting deletion.
  EXPECT_EQ(handle_users_selection(db(), {}).value(), "{\"ok\":true,\"total\":4,\"user_nos\":[1,2,3,5]}");
  PeopleListFilter unsynced;
  unsynced.access = "unsynced";
  EXPECT_EQ(handle_users_selection(db(), unsynced).value(), "{\"ok\":true,\"total\":1,\"user_nos\":[1]}");
}

}  // namespace
}  // namespace vorn::people
