// The failure counters: the fixed rule of the local login and the settable rule of the remote logins, with time
// simulated by the stored rows (window_start and blocked_until moved into the past).
#include <gtest/gtest.h>

#include "auth/limits.h"
#include "cloud/pushed_settings.h"
#include "auth_db.h"

namespace vorn::auth {
namespace {

class Limits : public test::AuthDb {
 protected:
  // Every local attempt is counted twice, under the name and under the address, and each of the
  // two rows can lock on its own.
  Principals p = login_principals("alice", "10.0.0.5");
  // failures, seconds since window_start, seconds until blocked_until (0 means no lock was ever set)
  struct Row {
    std::int64_t failures, age, lock_left;
    bool operator==(const Row&) const = default;
  };
  // Times are read back relative to the database's current second, so expected rows can be written
  // as plain constants. A missing row gives -1 in every field, which no stored row of these tests
  // has.
  Row row(const std::string& principal) {
    auto stmt = db().prepare(
        "SELECT failures,unixepoch()-window_start,CASE WHEN blocked_until=0 THEN 0 ELSE blocked_until-unixepoch() END "
        "FROM auth_limits WHERE principal=?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, principal));
    if (!stmt->step().value_or(false)) return {-1, -1, -1};
    return {stmt->int64(0), stmt->int64(1), stmt->int64(2)};
  }
  // The reverse of row(): the age is subtracted from now and the lock is added to it. A negative
  // lock is one that has already run out, and 0 stores no lock at all.
  void put(const std::string& principal, std::int64_t failures, std::int64_t age, std::int64_t blocked_until_rel) {
    ASSERT_TRUE(db().run("INSERT OR REPLACE INTO auth_limits VALUES(?1,?2,unixepoch()-?3,CASE WHEN ?4=0 THEN 0 ELSE "
                         "unixepoch()+?4 END)",
                         principal, failures, age, blocked_until_rel));
  }
  bool locked(std::uint32_t minutes = 10) { return check_auth_limit(db(), p, minutes).value().has_value(); }
};

TEST_F(Limits, LocalRuleLocksAtTheFifthFailureWithinThreeHundredSeconds) {
  struct Case {
    const char* what;
    std::int64_t failures, age, lock;  // the stored row before the failure (failures -1: no row)
    Row after;
  };
  // The window is fixed: a counted failure keeps the old window start, so the age stays at 299 or
  // 300. At 300 s the failure still counts and 4 becomes 5 with a lock of 600 s. At 301 s the
  // count is 1 again with a new window.
  for (const Case& c : std::initializer_list<Case>{
           {"first failure", -1, 0, 0, {1, 0, 0}},
           {"fourth within the window", 3, 299, 0, {4, 299, 0}},
           {"fifth within the window locks for 600 s", 4, 299, 0, {5, 299, 600}},
           {"fifth exactly at 300 s still counts in the window", 4, 300, 0, {5, 300, 600}},
           {"a failure 301 s after the window opened starts over", 4, 301, 0, {1, 0, 0}},
           {"starting over clears an old lock", 7, 700, -100, {1, 0, 0}},
       }) {
    Row name, address;
    // Storing, counting and reading each ask for the current second. If it changed in between, an
    // age of 299 would read as 300. The body empties the table first, so it can be run again with
    // the same result.
    within_one_second([&] {
      ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
      if (c.failures >= 0) {
        put(p.name, c.failures, c.age, c.lock);
        put(p.address, c.failures, c.age, c.lock);
      }
      ASSERT_TRUE(record_local_login_failure(db(), p));
      name = row(p.name);
      address = row(p.address);
    });
    // Both rows started alike, so a difference here means that the rule treats name and address
    // differently.
    EXPECT_EQ(name, c.after) << c.what;
    EXPECT_EQ(address, c.after) << c.what;
  }
}

TEST_F(Limits, LockCheckLooksAtEitherPrincipalAndEndsWithTheLock) {
  EXPECT_FALSE(locked());
  // Only the address has a row, and that is enough to lock the pair.
  put(p.address, 5, 10, 600);
  EXPECT_EQ(check_auth_limit(db(), p, 10).value(), 10u);
  // The count is still 5. The lock time alone decides, not the number of failures.
  put(p.address, 5, 700, -1);  // the lock ran out a second ago
  EXPECT_FALSE(locked());
  bool still_locked = false;
  within_one_second([&] {
    put(p.name, 5, 10, 1);  // one second of lock left
    still_locked = locked();
  });
  EXPECT_TRUE(still_locked);
  // The minutes shown: 0 read as 1, at most 1440.
  EXPECT_EQ(check_auth_limit(db(), p, 0).value(), 1u);
  EXPECT_EQ(check_auth_limit(db(), p, 5000).value(), 1440u);
  // Clearing removes the name row and the address row together, so the table is empty again.
  ASSERT_TRUE(clear_auth_limits(db(), p));
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_limits"), 0);
}

TEST_F(Limits, RemoteRuleSlidesItsWindowAndHonoursTheSettableLimits) {
  // The prefix gives remote sign-ins rows of their own in the same table, so remote failures never
  // add to the local count of the same name.
  Principals r = remote_limit_key("alice", "10.0.0.5");
  EXPECT_EQ(r.name, "remote:user:alice");
  EXPECT_EQ(r.address, "remote:ip:10.0.0.5");
  struct Case {
    const char* what;
    std::uint32_t limit, minutes;
    std::int64_t failures, age, lock;
    Row after;
  };
  // The lock minutes are also the window: 15 minutes are 900 s, so an age of 899 counts and 900
  // starts over. Each failure moves the window start to now, which is why every expected age is 0.
  // After an expired lock the count restarts at 1, which with limit 1 is enough to lock again.
  // 5000 minutes become 1440 x 60 = 86400 s.
  for (const Case& c : std::initializer_list<Case>{
           {"first failure", 5, 15, -1, 0, 0, {1, 0, 0}},
           {"the window slides with every failure", 5, 15, 2, 800, 0, {3, 0, 0}},
           {"the limit within the window locks for the lock minutes", 5, 15, 4, 899, 0, {5, 0, 900}},
           {"a failure after the window starts over", 5, 15, 4, 900, 0, {1, 0, 0}},
           {"any lock, even expired, restarts the count", 5, 15, 9, 10, -30, {1, 0, 0}},
           {"limit 0 is read as 1: every failure locks", 0, 15, -1, 0, 0, {1, 0, 900}},
           {"limit 1 locks again after an expired lock", 1, 15, 3, 10, -30, {1, 0, 900}},
           {"lock minutes above 1440 are read as 1440", 2, 5000, 1, 10, 0, {2, 0, 86400}},
           {"lock minutes 0 are read as 1", 2, 0, 1, 10, 0, {2, 0, 60}},
       }) {
    Row got;
    within_one_second([&] {
      ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
      if (c.failures >= 0) put(r.name, c.failures, c.age, c.lock);
      ASSERT_TRUE(record_auth_failure(db(), r, c.limit, c.minutes));
      got = row(r.name);
    });
    EXPECT_EQ(got, c.after) << c.what;
  }
}

TEST_F(Limits, PolicyFromObjectOrArrayWithDefaults) {
  // A null document gives the defaults throughout.
  RemoteLoginPolicy d = load_auth_policy(nlohmann::json());
  EXPECT_EQ(d.code_minutes, 10u);
  EXPECT_EQ(d.code_attempts, 5u);
  EXPECT_EQ(d.remember_days, 30u);
  EXPECT_EQ(d.login_fail_limit, 5u);
  EXPECT_EQ(d.login_lock_minutes, 15u);
  // The negative remember_days is dropped in favour of the default 30, not raised to a minimum,
  // and the unknown member is ignored.
  auto o = load_auth_policy(nlohmann::json::parse(R"({"login_lock_minutes":60,"code_minutes":3,"other":1,
                                                      "remember_days":-4})"));
  EXPECT_EQ(o.login_lock_minutes, 60u);
  EXPECT_EQ(o.code_minutes, 3u);
  EXPECT_EQ(o.remember_days, 30u);
  // In the array form the position names the field: the first is code_minutes, the third
  // remember_days. Fields past the end keep their defaults, as login_fail_limit does here.
  auto a = load_auth_policy(nlohmann::json::parse("[1,2,3]"));
  EXPECT_EQ(a.code_minutes, 1u);
  EXPECT_EQ(a.remember_days, 3u);
  EXPECT_EQ(a.login_fail_limit, 5u);
}

TEST_F(Limits, RemoteAccountRowByName) {
  add_account("bob", "irrelevant-pw");
  // Two layers: the outer result tells whether the query worked, the inner optional whether there
  // is such an account. Both need checking before the row is used.
  auto row = remote_account_row(db(), "BOB");  // the column compares without case
  ASSERT_TRUE(row);
  ASSERT_TRUE(*row);
  EXPECT_EQ((*row)->username, "bob");
  EXPECT_EQ((*row)->role, "admin");
  EXPECT_TRUE((*row)->enabled);
  EXPECT_FALSE(remote_account_row(db(), "nobody").value());
}

// The remote-login limits come from the cloud link record beside the database: a pushed remote_login there,
// the five defaults while the site is not registered.
TEST_F(Limits, RemoteLoginPolicyFromTheCloudRecord) {
  // No record has been saved beside the database yet, so the defaults must come back without an
  // error.
  EXPECT_EQ(remote_login_policy(path_), RemoteLoginPolicy{});
  cloud::CloudState state;
  state.site_id = "s";
  state.secret = "x";
  auto pushed = core::parse_json(R"({"params":{"remote_login":{"code_minutes":3,"login_fail_limit":8}}})");
  ASSERT_TRUE(pushed);
  // The settings go into the state in memory, and saving writes them out. The policy is then read
  // by the database path alone, as it shares no object with this state.
  cloud::apply_cloud_params(state, *pushed, 1);
  ASSERT_TRUE(cloud::save_cloud_state(path_, state));
  const RemoteLoginPolicy p = remote_login_policy(path_);
  EXPECT_EQ(p.code_minutes, 3u);
  EXPECT_EQ(p.login_fail_limit, 8u);
  // The push named two of the five fields, and the other ones keep their defaults.
  EXPECT_EQ(p.code_attempts, 5u);
  EXPECT_EQ(p.login_lock_minutes, 15u);
}

}  // namespace
}  // namespace vorn::auth
