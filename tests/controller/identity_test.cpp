/*
 * Checks how a user position gets a person identity, when a retired position may be used again,
 * and which identity a lookup returns. Retirement and pending clears are set up by direct SQL, so
 * each test controls the state that ensure_person_identity and find_person_id then read from the
 * same database.
 */
#include "controller/identity.h"

#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

using Identity = vorn::test::DbTest;

TEST_F(Identity, APositionGetsItsFirstIdentityOnceAndKeepsIt) {
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  // Comparing the whole row list also catches a second row left by the repeated call.
  EXPECT_EQ(rows("SELECT id,user_no,retired_at FROM person_identity WHERE user_no=7"),
            (std::vector<std::string>{one("SELECT id FROM person_identity WHERE user_no=7") + "|7|NULL"}));
}

TEST_F(Identity, ReuseWaitsUntilEveryClearOfEveryEarlierHolderIsVerified) {
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  const std::string first = one("SELECT id FROM person_identity WHERE user_no=7");
  // The first holder leaves; the slot must be cleared on two controllers.
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=7");
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(" + first + ",7,'a:1@1','verified'),(" +
       first + ",7,'a:1@2','pending')");
  // Person 9999 stands for another earlier holder of position 7, so looking only at the latest
  // holder's clears would miss this row.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(9999,7,'a:1@3','queued')");
  // Pass one is refused with both clears open; pass two is still refused because of a:1@3 alone,
  // queued rather than pending.
  for (const char* still_open : {"a:1@2", "a:1@3"}) {
    auto refused = ensure_person_identity(db(), 7);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "用戶位置仍有設備待清除，不能重用");
    EXPECT_EQ(one("SELECT COUNT(*) FROM person_identity WHERE user_no=7 AND retired_at IS NULL"), "0");
    exec(std::string("UPDATE pending_clear SET state='verified' WHERE device_key='") + still_open + "'");
  }
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  const std::string second = one("SELECT id FROM person_identity WHERE user_no=7 AND retired_at IS NULL");
  EXPECT_GT(std::stoll(second), std::stoll(first));
}

TEST_F(Identity, ThePersonIdIsTheActiveIdentityOnly) {
  // No active identity is a successful empty result, not an error.
  EXPECT_EQ(find_person_id(db(), 7).value(), std::nullopt);
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  const std::int64_t first = std::stoll(one("SELECT id FROM person_identity WHERE user_no=7"));
  EXPECT_EQ(find_person_id(db(), 7).value(), first);
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=7");
  EXPECT_EQ(find_person_id(db(), 7).value(), std::nullopt);
  ASSERT_TRUE(ensure_person_identity(db(), 7));
  EXPECT_GT(find_person_id(db(), 7).value().value(), first);
}

}  // namespace
}  // namespace vorn::controller
