/*
 * Lists, saves and deletes the account groups, each with its permission words and its switched-off
 * items. The listing reads four tables or joins separately and puts them together in memory by
 * group id. Save and delete keep their database checks and their writes inside one transaction,
 * and both end in the same order: account roles are brought into line, the remaining system
 * account is checked, the audit row is written and the commit comes last. A refusal on the way
 * returns before the commit.
 */
#include "auth/group_admin.h"

#include <algorithm>
#include <map>
#include <set>

#include "cloud/support_settings.h"
#include "core/audit.h"
#include "core/groups.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/permissions.h"

namespace vorn::auth {

namespace {
constexpr const char* kNameRule = "請填寫群組名稱（最多 40 字）";
constexpr const char* kDescriptionRule = "群組說明最多 200 字";
constexpr const char* kInvalidItems = "權限設定包含無效項目";
constexpr const char* kNameTaken = "群組名稱已存在";
constexpr const char* kSystemGroupKept = "超級管理員群組不能刪除";
constexpr const char* kSupportGroupInUse =
    "這個群組正用在「廠商遠端協助」的權限，請先到「系統設定 → 雲端服務」改選其他群組";
// Both limits count UTF-8 characters, not bytes: a name of 40 Chinese characters passes although
// it takes 120 bytes.
constexpr std::size_t kMaxNameChars = 40;
constexpr std::size_t kMaxDescriptionChars = 200;

bool is_permission_word(std::string_view word) {
  return std::find(std::begin(core::kPermissionWords), std::end(core::kPermissionWords), word) != std::end(core::kPermissionWords);
}

// The result points into the table and is not owned by the caller; nullptr means that the key is
// unknown.
const web::DeniedItem* find_item(std::string_view key) {
  for (const web::DeniedItem& item : web::denied_item_table()) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

// The set is sorted, so the audit text does not depend on the order sent: "b" and "a" give "a,b".
std::string joined(const std::set<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

// The code core::kRefusal sets a broken rule apart from a database failure passed up by TRY.
Result<void> refuse(const char* message) { return fail(message, core::kRefusal); }
}  // namespace

// Empty pieces are dropped, so " a, ,b," gives "a" and "b". Duplicates stay in the list; the save
// drops them by using sets.
std::vector<std::string> split_trimmed_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : core::split(text, ',')) {
    std::string_view t = core::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

GroupSaveRequest parse_group_save_request(const web::FormFields& fields) {
  GroupSaveRequest r;
  web::PositiveId id = web::form_positive_id(fields, "id");
  // The id stays empty unless the field holds a positive number, and an empty id makes the save
  // create a group.
  if (auto* n = std::get_if<std::int64_t>(&id)) r.id = *n;
  r.name = web::form_text(fields, "name");
  r.description = web::form_text(fields, "description");
  r.permissions = split_trimmed_list(web::form_text(fields, "permissions"));
  r.denied = split_trimmed_list(web::form_text(fields, "denied"));
  return r;
}

Result<nlohmann::json> listed_groups(core::Db& db) {
  std::map<std::int64_t, std::set<std::string>> words;
  {
    auto s = TRY(db.prepare("SELECT group_id,permission FROM auth_group_permissions"));
    while (TRY(s.step())) words[s.int64(0)].insert(s.text(1));
  }
  std::map<std::int64_t, nlohmann::json> members;
  {
    auto s = TRY(
        db.prepare("SELECT ag.group_id,a.id,a.username,a.enabled FROM auth_account_groups ag JOIN auth_accounts a ON "
                   "a.id=ag.account_id ORDER BY a.username"));
    while (TRY(s.step())) {
      // The first row of a group creates its array and later rows append to it, so the members
      // keep the username order of the query.
      auto& list = members.try_emplace(s.int64(0), nlohmann::json::array()).first->second;
      list.push_back({{"id", s.int64(1)}, {"username", s.text(2)}, {"enabled", s.int64(3) != 0}});
    }
  }
  std::map<std::int64_t, nlohmann::json> denied;
  {
    auto s = TRY(db.prepare("SELECT group_id,item FROM auth_group_denied ORDER BY item"));
    while (TRY(s.step())) denied.try_emplace(s.int64(0), nlohmann::json::array()).first->second.push_back(s.text(1));
  }
  nlohmann::json groups = nlohmann::json::array();
  auto s = TRY(db.prepare("SELECT id,name,description,builtin FROM auth_groups ORDER BY id"));
  while (TRY(s.step())) {
    std::int64_t id = s.int64(0);
    nlohmann::json held = nlohmann::json::array();
    // Walking the fixed word table gives every group the same word order and leaves out stored
    // words that the table does not know.
    for (std::string_view word : core::kPermissionWords) {
      if (words[id].contains(std::string(word))) held.push_back(word);
    }
    auto m = members.find(id);
    auto d = denied.find(id);
    // A group without denied items or members gets an empty array, not null, so a reader can loop
    // over it without a test.
    groups.push_back({{"id", id},
                      {"name", s.text(1)},
                      {"description", s.text(2)},
                      {"builtin", s.text(3)},
                      {"permissions", held},
                      {"denied", d == denied.end() ? nlohmann::json::array() : d->second},
                      {"members", m == members.end() ? nlohmann::json::array() : m->second}});
  }
  return groups;
}

Result<std::string> handle_auth_groups(core::Db& db) {
  nlohmann::json doc;
  doc["groups"] = TRY(listed_groups(db));
  doc["ok"] = true;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> handle_auth_group_save(core::Db& db, const web::WebSession& session, const GroupSaveRequest& request) {
  if (!web::has_system_right(session)) return refuse(kNeedAdministrator);
  std::string name(core::trim(request.name));
  if (name.empty() || core::utf8_char_count(name) > kMaxNameChars) return refuse(kNameRule);
  std::string description(core::trim(request.description));
  if (core::utf8_char_count(description) > kMaxDescriptionChars) return refuse(kDescriptionRule);
  std::set<std::string> words;
  for (const std::string& w : request.permissions) {
    if (!is_permission_word(w)) return refuse(kInvalidItems);
    words.insert(w);
  }
  // Must follow the loop above, because it looks in the finished set of words. An unknown key
  // refuses the whole save, while a known key whose word was not granted is dropped without a
  // message.
  std::set<std::string> items;
  for (const std::string& key : request.denied) {
    const web::DeniedItem* item = find_item(key);
    if (!item) return refuse(kInvalidItems);
    // An item only means something under its own word; log.all belongs to none and is always kept.
    if (item->module.empty() || words.contains(std::string(item->module))) items.insert(key);
  }

  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the groups between the checks and the writes.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (request.id) {
    auto builtin = TRY(db.query_text("SELECT builtin FROM auth_groups WHERE id=?1", *request.id));
    // The system group keeps all permission words and no denied items whatever was requested; only
    // its name and description can change.
    if (builtin == "system") {
      words = std::set<std::string>(std::begin(core::kPermissionWords), std::end(core::kPermissionWords));
      items.clear();
    }
  }
  // IS NOT also works with NULL. For a new group ?2 is NULL, so each row with this name counts;
  // for group 5 its own row is left out and it may keep its name. With <> the NULL case would
  // match nothing.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1 AND id IS NOT ?2)", name, request.id))
          .value_or(0))
    return refuse(kNameTaken);

  std::int64_t group_id;
  if (request.id) {
    group_id = *request.id;
    // SQLite counts matched rows even when the values stay the same, so 0 means that the group no
    // longer exists.
    if (TRY(db.run("UPDATE auth_groups SET name=?1,description=?2 WHERE id=?3", name, description, group_id)) == 0)
      return refuse(kGroupGone);
    // The words are replaced as a whole, which also removes those that the request no longer
    // lists.
    TRY(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", group_id));
    for (const std::string& w : words) {
      TRY(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group_id, w));
    }
  } else {
    std::vector<std::string_view> list(words.begin(), words.end());
    group_id = TRY(core::insert_auth_group(db, name, description, "", list));
  }
  TRY(db.run("DELETE FROM auth_group_denied WHERE group_id=?1", group_id));
  for (const std::string& item : items) {
    TRY(db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group_id, item));
  }
  TRY(core::sync_account_roles(db));
  // Has to come after the writes and the role update, since it must judge the state they leave; a
  // failure here stops the save before the commit.
  TRY(core::ensure_system_account_remains(db));
  // Written in the same transaction, so the entry is stored only together with the change it
  // reports.
  TRY(core::write_audit(db, session.id, "group_save", name + ";permissions=" + joined(words) + ";off=" + joined(items),
                  "ok"));
  return tx.commit();
}

Result<void> handle_auth_group_delete(core::Db& db, const web::WebSession& session, std::int64_t id) {
  if (!web::has_system_right(session)) return refuse(kNeedAdministrator);
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::string name;
  bool system_group = false;
  {
    auto s = TRY(db.prepare("SELECT name,builtin FROM auth_groups WHERE id=?1"));
    TRY(s.bind(1, id));
    if (!TRY(s.step())) return refuse(kGroupGone);
    // Copied now because the audit entry needs the name after the row has been deleted.
    name = s.text(0);
    system_group = s.text(1) == "system";
  }
  if (system_group) return refuse(kSystemGroupKept);
  // Checked before the first delete, so the remote-support setting is not left naming a group that
  // is gone.
  if (TRY(cloud::support_group_setting(db)) == id) return refuse(kSupportGroupInUse);
  // Dependent rows go first and the group itself last, so at no step does one of them refer to a
  // missing group.
  TRY(db.run("DELETE FROM auth_group_denied WHERE group_id=?1", id));
  TRY(db.run("DELETE FROM auth_account_groups WHERE group_id=?1", id));
  TRY(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", id));
  TRY(db.run("DELETE FROM auth_groups WHERE id=?1", id));
  // Runs once the memberships are gone, so the roles of former members are worked out without this
  // group.
  TRY(core::sync_account_roles(db));
  TRY(core::ensure_system_account_remains(db));
  TRY(core::write_audit(db, session.id, "group_delete", name, "ok"));
  return tx.commit();
}

}  // namespace vorn::auth
