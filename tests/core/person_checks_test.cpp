// The shared PIN and lift slot checks.
#include <gtest/gtest.h>

#include "core/person_checks.h"
#include "db_fixture.h"

namespace vorn::core {
namespace {

// The person being edited is left out of the search and the lowest remaining number wins: PIN 1234
// is held by 3 and 9, so person 3 is told 9 while persons 1 and 9 are told 3.
TEST(PersonChecks, PinHolderIsTheLowestOtherPerson) {
  test::TempDir dir;
  std::string path = dir.file("pin.db");
  auto db = open_database(path);
  ASSERT_TRUE(db);
  // Person 9 has a NULL name, which must come back as empty text, and two people share PIN 0,
  // which still counts as no clash.
  ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name,pin) VALUES(3,'丙',1234),(9,NULL,1234),(2,'乙',0),(4,'丁',0),"
                       "(5,'戊',777)"));
  struct Case {
    std::uint16_t pin;
    std::uint32_t user_no;
    std::optional<std::uint32_t> holder;
    std::string name;
  };
  for (const Case& c : {Case{1234, 1, 3u, "丙"}, Case{1234, 3, 9u, ""}, Case{1234, 9, 3u, "丙"},
                        Case{0, 1, std::nullopt, ""}, Case{777, 5, std::nullopt, ""}, Case{4321, 1, std::nullopt, ""}}) {
    auto found = check_pin_unique(*db, c.pin, c.user_no);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->has_value(), c.holder.has_value()) << c.pin << " for " << c.user_no;
    if (c.holder) {
      EXPECT_EQ((*found)->user_no, *c.holder);
      EXPECT_EQ((*found)->name, c.name);
    }
  }
  // PIN 0 never touches the database, so it answers even without the table.
  ASSERT_TRUE(db->exec("DROP TABLE users"));
  EXPECT_TRUE(check_pin_unique(*db, 0, 1));
  // Any other PIN needs the query, so a missing table is reported as an error and not as a free
  // PIN.
  EXPECT_FALSE(check_pin_unique(*db, 1, 1));
}

// The ends may come in either order and are returned sorted, 5 and 3 as 3 to 5. Both must lie
// within 1 to 1023, so one bad end refuses the whole range.
TEST(PersonChecks, LiftSlotRange) {
  struct Case {
    std::uint32_t a, b;
    bool ok;
    std::uint32_t first, last;
  };
  for (const Case& c : {Case{5, 3, true, 3, 5}, Case{3, 5, true, 3, 5}, Case{1023, 1023, true, 1023, 1023},
                        Case{1, 1023, true, 1, 1023}, Case{0, 10, false, 0, 0}, Case{1, 1024, false, 0, 0},
                        Case{2000, 0, false, 0, 0}}) {
    auto range = lift_slot_range(c.a, c.b);
    ASSERT_EQ(range.has_value(), c.ok) << c.a << "," << c.b;
    if (c.ok) {
      EXPECT_EQ(range->first, c.first);
      EXPECT_EQ(range->last, c.last);
    } else {
      EXPECT_EQ(range.error().message, "範圍要在 1～1023");
    }
  }
}

}  // namespace
}  // namespace vorn::core
