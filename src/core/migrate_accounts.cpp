// The one-shot conversions of accounts and permissions: from per-account permission words of earlier versions
// to account groups, with the built-in groups, the later permission words devices and remote, and one group
// per account at the end.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/groups.h"
#include "core/migrations.h"

namespace vorn::core::migrate {

namespace {

// `builtin` is the mark stored in auth_groups.builtin, by which settle_groups finds the group
// again even under another name. The views point at string literals, so they stay valid.
struct BuiltinGroup {
  std::string_view builtin;
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> words;
};

// The order of the rows matters: accounts_into_groups takes row 0 as the full set for an admin
// without words, and pairs each row with the id at the same index. The system row must stay first.
const std::vector<BuiltinGroup>& builtin_groups() {
  static const std::vector<BuiltinGroup> groups = {
      {"system", "超級管理員", "全部功能；權限不可取消",
       {"system", "people", "attendance", "access", "payroll", "devices", "remote"}},
      {"access", "門禁管理員", "門禁全部功能與人員", {"access", "remote", "devices", "people"}},
      {"hr", "人事主管", "人員、考勤、薪資；審核請假、加班、補登", {"people", "attendance", "payroll"}},
  };
  return groups;
}

const std::vector<std::string_view> kInstallerWords = {"devices", "access", "people", "remote"};

using WordSet = std::set<std::string>;

// Takes a copy, so the caller's set keeps its words. Both sides of the comparison in
// accounts_into_groups go through here, which makes remote irrelevant to the match.
WordSet without_remote(WordSet words) {
  words.erase("remote");
  return words;
}

WordSet to_set(const std::vector<std::string_view>& words) {
  WordSet out;
  for (auto w : words) out.insert(std::string(w));
  return out;
}

Result<bool> group_name_taken(Db& db, const std::string& name) {
  return TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)", name)).value_or(0) != 0;
}

// "自訂：" and the username; when that is taken, the account id in brackets, and then further numbers until a
// free name is found, so that an administrator's own group name can never block an open.
Result<std::string> free_custom_group_name(Db& db, std::string_view username, std::int64_t account_id) {
  std::string name = "自訂：" + std::string(username);
  if (!TRY(group_name_taken(db, name))) return name;
  // The closing bracket is left off the base so that a number can still go inside it. For amy with
  // id 7 the names tried are 自訂：amy, then 自訂：amy（7）, then 自訂：amy（7-2）, then 自訂：amy（7-3）.
  std::string base = name + "（" + std::to_string(account_id);
  name = base + "）";
  for (int n = 2; TRY(group_name_taken(db, name)); ++n) name = base + "-" + std::to_string(n) + "）";
  return name;
}

// Writes the per-account words that accounts_into_groups reads, so it has to run before that
// conversion. OR IGNORE leaves a word that an admin already has.
Result<void> grant_to_admins(Db& db, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    TRY(db.run("INSERT OR IGNORE INTO auth_account_permissions(account_id,permission) SELECT id,?1 FROM "
               "auth_accounts WHERE role='admin'",
               word));
  }
  return {};
}

// auth_groups_v1: the built-in groups, then one group for every account that had words of its own.
Result<void> accounts_into_groups(Db& db) {
  std::vector<std::int64_t> builtin_ids;
  for (const BuiltinGroup& g : builtin_groups()) {
    // A group that already bears the name is used as it stands, with neither its words nor its
    // mark changed here; settle_groups later resets groups by their mark.
    auto found = TRY(db.query_int("SELECT id FROM auth_groups WHERE name=?1", g.name));
    builtin_ids.push_back(found ? *found : TRY(core::insert_auth_group(db, g.name, g.description, g.builtin, g.words)));
  }

  struct Account {
    std::int64_t id;
    std::string username;
    std::string role;
    bool linked;
    bool has_team;
  };
  std::vector<Account> accounts;
  {
    // The accounts are read to the end and the statement left behind before the loop below starts
    // writing.
    auto stmt = TRY(db.prepare(
        "SELECT a.id,a.username,a.role,EXISTS(SELECT 1 FROM auth_account_people p WHERE p.account_id=a.id),"
        "EXISTS(SELECT 1 FROM auth_account_team t WHERE t.account_id=a.id) FROM auth_accounts a ORDER BY a.id"));
    while (TRY(stmt.step()))
      accounts.push_back({stmt.int64(0), stmt.text(1), stmt.text(2), stmt.int64(3) != 0, stmt.int64(4) != 0});
  }

  for (const Account& account : accounts) {
    WordSet words;
    {
      auto stmt = TRY(db.prepare("SELECT permission FROM auth_account_permissions WHERE account_id=?1"));
      TRY(stmt.bind(1, account.id));
      while (TRY(stmt.step())) words.insert(stmt.text(0));
    }
    // An admin with no stored words counts as having full rights: the set becomes that of row 0,
    // so the loop below picks the system group.
    if (words.empty() && account.role == "admin") words = to_set(builtin_groups()[0].words);
    // Self-service logins get no group.
    if (account.role == "viewer" && (account.linked || account.has_team)) continue;
    if (words.empty()) continue;

    std::optional<std::int64_t> group;
    // The first equal set wins and ends the loop. An account with access, devices and people
    // matches the row of the access group although that row also lists remote; one with people
    // alone matches none and gets a group of its own.
    for (size_t i = 0; i < builtin_groups().size() && !group; ++i) {
      if (without_remote(to_set(builtin_groups()[i].words)) == without_remote(words)) group = builtin_ids[i];
    }
    if (!group) {
      std::string name = TRY(free_custom_group_name(db, account.username, account.id));
      // The views point into `words`, which must stay unchanged until insert_auth_group returns.
      std::vector<std::string_view> list(words.begin(), words.end());
      group = TRY(core::insert_auth_group(db, name, "由舊版帳號權限轉入", "", list));
    }
    TRY(db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account.id, *group));
  }
  return core::sync_account_roles(db);
}

// auth_groups_v2: the built-in groups 'employee' and 'manager' are gone; one that grants words stays as an
// ordinary group with its members.
Result<void> retire_employee_manager_groups(Db& db) {
  std::vector<std::pair<std::int64_t, bool>> groups;
  {
    auto stmt = TRY(db.prepare(
        "SELECT g.id,EXISTS(SELECT 1 FROM auth_group_permissions p WHERE p.group_id=g.id) FROM auth_groups g WHERE "
        "g.builtin IN ('employee','manager') ORDER BY g.id"));
    while (TRY(stmt.step())) groups.emplace_back(stmt.int64(0), stmt.int64(1) != 0);
  }
  for (auto [id, has_words] : groups) {
    if (has_words) {
      TRY(db.run("UPDATE auth_groups SET builtin='' WHERE id=?1", id));
    } else {
      // This branch has no permission rows to remove, since has_words is false. Memberships go
      // before the group so that none is left pointing at a deleted id.
      TRY(db.run("DELETE FROM auth_account_groups WHERE group_id=?1", id));
      TRY(db.run("DELETE FROM auth_groups WHERE id=?1", id));
    }
  }
  return core::sync_account_roles(db);
}

Result<void> grant_devices(Db& db, bool prior_data) {
  if (!prior_data) return {};
  TRY(db.exec("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) SELECT group_id,'devices' FROM "
              "auth_group_permissions WHERE permission='access'"));
  // Either the name or the mark counts as present: a renamed installer group is not made a second
  // time, and a group that merely bears the name also stops the insert.
  bool exists = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1 OR builtin=?2)", "裝機商",
                                 "installer"))
                    .value_or(0);
  if (!exists) {
    TRY(core::insert_auth_group(db, "裝機商", "卡機與門設定、控制器參數；可看人員以便協助", "installer",
                                kInstallerWords));
  }
  return {};
}

Result<void> grant_remote(Db& db, bool prior_data) {
  if (!prior_data) return {};
  return db.exec("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) SELECT group_id,'remote' FROM "
                 "auth_group_permissions WHERE permission='access'");
}

// auth_groups_v3: current names and default words of the built-in groups, installer groups retired, and at
// most one group per account.
Result<void> settle_groups(Db& db) {
  // The rename is skipped when some group already bears the new name, and the system group then
  // keeps its old one. A system group under any other name is left alone too.
  TRY(db.run("UPDATE auth_groups SET name=?1 WHERE builtin='system' AND name='系統管理員' AND NOT EXISTS(SELECT 1 "
             "FROM auth_groups WHERE name=?1)",
             "超級管理員"));

  for (const BuiltinGroup& g : builtin_groups()) {
    std::vector<std::int64_t> ids;
    {
      auto stmt = TRY(db.prepare("SELECT id FROM auth_groups WHERE builtin=?1"));
      TRY(stmt.bind(1, g.builtin));
      while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
    }
    for (std::int64_t id : ids) {
      TRY(db.run("UPDATE auth_groups SET description=?1 WHERE id=?2", g.description, id));
      // Deleting first makes the stored words exactly those of the table above: words added to a
      // built-in group earlier are lost, and its denied rows go with them.
      TRY(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", id));
      TRY(db.run("DELETE FROM auth_group_denied WHERE group_id=?1", id));
      for (std::string_view word : g.words) {
        TRY(db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", id, word));
      }
    }
  }

  std::vector<std::pair<std::int64_t, bool>> installers;
  {
    auto stmt = TRY(db.prepare(
        "SELECT g.id,EXISTS(SELECT 1 FROM auth_account_groups ag WHERE ag.group_id=g.id) FROM auth_groups g WHERE "
        "g.builtin='installer' ORDER BY g.id"));
    while (TRY(stmt.step())) installers.emplace_back(stmt.int64(0), stmt.int64(1) != 0);
  }
  for (auto [id, used] : installers) {
    if (used) {
      TRY(db.run("UPDATE auth_groups SET builtin='' WHERE id=?1", id));
    } else {
      TRY(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", id));
      TRY(db.run("DELETE FROM auth_groups WHERE id=?1", id));
    }
  }

  std::vector<std::int64_t> multi;
  {
    auto stmt = TRY(db.prepare(
        "SELECT account_id FROM auth_account_groups GROUP BY account_id HAVING COUNT(*)>1 ORDER BY account_id"));
    while (TRY(stmt.step())) multi.push_back(stmt.int64(0));
  }
  for (std::int64_t account : multi) {
    // Membership in a system group outranks the others: the account keeps that one, the lowest id
    // if there are several, and no merged group is made.
    auto keep = TRY(db.query_int(
        "SELECT g.id FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id WHERE ag.account_id=?1 AND "
        "g.builtin='system' ORDER BY g.id LIMIT 1",
        account));
    if (!keep) {
      std::string username =
          TRY(db.query_text("SELECT username FROM auth_accounts WHERE id=?1", account)).value_or("");
      // Read before the memberships are deleted below; the order must stay, as the merged group is
      // to carry what the account has now.
      std::vector<std::string> words = TRY(core::account_permissions(db, account));
      std::vector<std::string_view> list(words.begin(), words.end());
      std::string name = TRY(free_custom_group_name(db, username, account));
      keep = TRY(core::insert_auth_group(db, name, "由多個群組合併", "", list));
    }
    TRY(db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account));
    TRY(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, *keep));
  }
  return core::sync_account_roles(db);
}

// access_log_seq_v1: the marker is written as applied at once; the conversion runs only when that insert
// added it.
Result<void> access_log_seq(Db& db) {
  int inserted = TRY(db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES('access_log_seq_v1','applied')"));
  if (inserted == 1) {
    // The commas put around both sides make seq match as a whole name: 'time,door' becomes
    // 'seq,time,door', 'time,seq' stays, and a name such as 'seq2' does not count as seq.
    TRY(db.exec("UPDATE auth_account_prefs SET value='seq,'||value WHERE key='access_log_columns' AND value<>'' AND "
                "instr(','||value||',',',seq,')=0"));
  }
  return after_one_shot("access_log_seq_v1");
}

}  // namespace

// The order follows from what each step reads. The first two grants fill the per-account words
// that auth_groups_v1 turns into groups, and the devices and remote grants extend the words of
// groups. auth_groups_v3 comes after them because it resets the built-in words; moved earlier, it
// would miss the installer group that auth_devices_v1 can create.
Result<void> account_migrations(Db& db, bool prior_data) {
  TRY(one_shot(db, "auth_permissions_compat_v1",
               [&] { return grant_to_admins(db, {"system", "people", "attendance", "access"}); }));
  TRY(one_shot(db, "auth_admin_payroll_default_v1", [&] { return grant_to_admins(db, {"payroll"}); }));
  TRY(one_shot(db, "auth_groups_v1", [&] { return accounts_into_groups(db); }));
  TRY(one_shot(db, "auth_groups_v2", [&] { return retire_employee_manager_groups(db); }));
  TRY(rebuild_group_permissions_devices(db));
  TRY(one_shot(db, "auth_devices_v1", [&] { return grant_devices(db, prior_data); }));
  TRY(rebuild_group_permissions_remote(db));
  TRY(one_shot(db, "auth_remote_v1", [&] { return grant_remote(db, prior_data); }));
  TRY(one_shot(db, "auth_groups_v3", [&] { return settle_groups(db); }));
  TRY(access_log_seq(db));
  return {};
}

}  // namespace vorn::core::migrate
