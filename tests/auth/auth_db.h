#pragma once
// A real database in a temp folder with helpers that put accounts and groups in place directly, for the tests
// of sessions, limits and logins. Passwords of these accounts are hashed with a tiny Argon2 cost so that each
// verification takes microseconds; the stored text says its cost, which is how verification reads it.
#include <gtest/gtest.h>

#include <argon2.h>

#include <string>
#include <fmt/format.h>

#include "auth/password.h"
#include "support/db_fixture.h"

namespace vorn::auth::test {

// verify_password's answer; a refusal for want of a hashing turn fails the test.
inline bool verified(std::string_view password, const std::optional<std::string>& stored) {
  auto r = verify_password(password, stored);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r && *r;
}

inline std::string cheap_hash(std::string_view password) {
  char encoded[256];
  const char salt[] = "fixed-test-salt!";
  if (argon2id_hash_encoded(1, 8, 1, password.data(), password.size(), salt, 16, 32, encoded, sizeof encoded) !=
      ARGON2_OK)
    return "";
  return encoded;
}

class AuthDb : public vorn::test::DbTest {
 protected:
  AuthDb() : DbTest("auth.db") {}
  // The first column of the first row as a number (-999 when none), in place of DbTest's text.
  std::int64_t one(const std::string& sql) { return db().query_int(sql).value().value_or(-999); }
  std::string text(const std::string& sql) { return db().query_text(sql).value().value_or("<none>"); }
  std::int64_t db_now() { return one("SELECT unixepoch()"); }
  // Runs steps until they happen within one second of the database clock, so that rows stored "n seconds ago"
  // are still exactly that old when the statement under test reads them.
  template <typename F>
  void within_one_second(F steps) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::int64_t before = db_now();
      steps();
      if (db_now() == before) return;
    }
    ADD_FAILURE() << "the database clock kept moving";
  }

  // An account in the built-in group of that key ('system', 'access', 'hr'), or in no group for "".
  std::int64_t add_account(const std::string& name, const std::string& password, const std::string& builtin = "system",
                           bool enabled = true) {
    EXPECT_TRUE(db().run("INSERT INTO auth_accounts(username,password_hash,role,enabled) VALUES(?1,?2,'viewer',?3)",
                         name, cheap_hash(password), enabled ? 1 : 0));
    std::int64_t id = db().last_insert_rowid();
    if (!builtin.empty()) {
      EXPECT_TRUE(db().run("INSERT INTO auth_account_groups SELECT ?1,id FROM auth_groups WHERE builtin=?2", id,
                           builtin));
    }
    EXPECT_TRUE(db().exec("UPDATE auth_accounts AS a SET role=CASE WHEN EXISTS(SELECT 1 FROM auth_account_groups ag "
                          "JOIN auth_group_permissions gp ON gp.group_id=ag.group_id WHERE ag.account_id=a.id AND "
                          "gp.permission='system') THEN 'admin' ELSE 'viewer' END"));
    return id;
  }
  // A group of its own with the words (comma-separated) and denied items, the account's only group.
  std::int64_t put_in_group(std::int64_t account, const std::string& words, const std::string& denied = "") {
    EXPECT_TRUE(db().run("INSERT INTO auth_groups(name) VALUES(?1)", fmt::format("g{}", ++groups_)));
    std::int64_t g = db().last_insert_rowid();
    EXPECT_TRUE(db().run(
        "INSERT INTO auth_group_permissions SELECT ?1,value FROM json_each('[\"'||replace(?2,',','\",\"')||'\"]') "
        "WHERE value<>''",
        g, words));
    if (!denied.empty()) {
      EXPECT_TRUE(db().run("INSERT INTO auth_group_denied SELECT ?1,value FROM json_each('[\"'||replace(?2,',','\",\"')"
                           "||'\"]')",
                           g, denied));
    }
    EXPECT_TRUE(db().run("DELETE FROM auth_account_groups WHERE account_id=?1", account));
    EXPECT_TRUE(db().run("INSERT INTO auth_account_groups VALUES(?1,?2)", account, g));
    return g;
  }

  int groups_ = 0;
};

}  // namespace vorn::auth::test
