// The access rule store on a real database file: the upsert of a person's row, the refusal of retired time-zone
// numbers, and the built-in group behind the default access.
#include "access/access_store.h"

#include "support/db_fixture.h"

namespace vorn::access {
namespace {

using AccessStore = vorn::test::DbTest;

// The second save leaves guest and the other untouched fields at their struct defaults, so the
// first save's guest=true must not survive. The save replaces the whole row instead of merging
// into it.
TEST_F(AccessStore, SavingTwiceLeavesOneRowWithTheSecondValues) {
  PersonAccess first;
  first.group_id = 1;
  first.mode = 2;
  first.zone = 7;
  first.guest = true;
  ASSERT_TRUE(save_person_access(db(), 5, first));
  PersonAccess second;
  second.group_id = 3;
  second.mode = 3;
  second.zone = 0;
  second.zone2 = 12;
  second.fp_card_omit = false;
  second.expire_enable = true;
  second.antipassback = true;
  second.expire_y = 27;
  second.expire_m = 2;
  second.expire_d = 28;
  ASSERT_TRUE(save_person_access(db(), 5, second));
  // SELECT * prints the columns in table order: user 5, mode 3, zone 0, group 3, zone2 12, and at
  // the end the date 27, 2, 28. A column added to the table changes this text.
  EXPECT_EQ(rows("SELECT * FROM user_access"), (std::vector<std::string>{"5|3|0|3|12|0|0|1|1|0|0|1|27|2|28"}));
}

TEST_F(AccessStore, RetiredZoneNumbersAreRefusedAndNothingIsWritten) {
  exec("INSERT INTO timezone_retired(idx,reusable) VALUES(5,0)");
  struct Case {
    std::uint8_t zone, zone2;
    bool refused;
  };
  // Number 5 is refused in either slot, while its neighbours 4 and 6 pass, and so does 0/0.
  const Case cases[] = {{5, 0, true}, {0, 5, true}, {4, 6, false}, {0, 0, false}};
  for (const Case& c : cases) {
    PersonAccess a;
    a.group_id = 1;
    a.zone = c.zone;
    a.zone2 = c.zone2;
    auto saved = save_person_access(db(), 9, a);
    SCOPED_TRACE(std::to_string(c.zone) + "/" + std::to_string(c.zone2));
    EXPECT_EQ(!saved, c.refused);
    if (c.refused) {
      EXPECT_EQ(saved.error().message, "所選時段已移除，請重新載入人員並改選有效時段");
      // The count covers the whole table, so an accepted case has to delete its row before the
      // next case runs.
      EXPECT_EQ(count("user_access"), 0);
    } else {
      EXPECT_EQ(one("SELECT zone||'/'||zone2 FROM user_access WHERE user_no=9"),
                std::to_string(c.zone) + "/" + std::to_string(c.zone2));
      exec("DELETE FROM user_access");
    }
  }
  // Without the table no number counts as retired.
  exec("DROP TABLE timezone_retired");
  // The same zone 5 was refused above, when its row in timezone_retired still existed.
  PersonAccess a;
  a.group_id = 1;
  a.zone = 5;
  a.zone2 = 63;
  EXPECT_TRUE(save_person_access(db(), 9, a));
}

TEST_F(AccessStore, AValueTheTableRefusesIsTheDatabasesError) {
  PersonAccess a;
  a.group_id = 1;
  a.mode = 4;
  auto saved = save_person_access(db(), 9, a);
  ASSERT_FALSE(saved);
  // SQLite appends the constraint to these words, so the test searches for them and does not
  // compare the full message.
  EXPECT_NE(saved.error().message.find("CHECK constraint failed"), std::string::npos) << saved.error().message;
  EXPECT_EQ(count("user_access"), 0);
}

TEST_F(AccessStore, TheDefaultAccessNamesTheBuiltInGroup) {
  const std::int64_t all = std::stoll(one("SELECT id FROM access_groups WHERE builtin='all'"));
  EXPECT_EQ(one("SELECT name FROM access_groups WHERE builtin='all'"), "全部門（ALL）");
  EXPECT_EQ(builtin_all_group_id(db()).value(), all);
  PersonAccess expected;
  expected.group_id = all;
  EXPECT_EQ(default_person_access(db()).value(), expected);
  // Comparing two default-built values would not notice a changed default, so the defaults
  // themselves are pinned here.
  EXPECT_EQ(expected.mode, 1);
  EXPECT_TRUE(expected.fp_card_omit && expected.card_fp_omit);

  // Without the built-in row the query's own error comes back; no substitute group id is made up.
  exec("DELETE FROM access_groups WHERE builtin='all'");
  auto missing = default_person_access(db());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

}  // namespace
}  // namespace vorn::access
