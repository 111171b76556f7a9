/*
 * Decides what the usage scenario, the module switches and the self-service switches allow. The
 * module functions take the attendance and payroll flags as arguments, so a caller reads them once
 * with read_usage_scenario and passes them on; employee_route_gate reads its switches from the
 * database itself. The gates cut the query off the path first and answer with a refusal text or
 * with nothing. save_modules and write_self_service make several writes and rely on the caller's
 * transaction.
 */
#include "web/modules.h"

#include <array>

#include "core/settings.h"
#include "web/reply.h"
#include "web/request.h"

namespace vorn::web {

namespace {
// Folds a failed read and an absent key into the same empty result, which lets read_usage_scenario
// fall back to defaults without an error path.
std::optional<std::string> setting(core::Db& db, std::string_view key) {
  auto v = core::get_setting(db, key);
  if (!v) return std::nullopt;
  return *v;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

// Ties the name used by callers to the stored settings key and to the value that holds while
// nothing is stored.
struct Switch {
  const char* name;
  const char* key;
  bool default_on;
  const char* label;  // in refusal texts; empty where none is used
};
// A switch that employee_route_gate can require needs a label here, because its refusal text
// quotes it.
constexpr std::array<Switch, 7> kSwitches{{
    {"log", "self_service_log", true, "我的進出紀錄"},
    {"leave", "self_service_leave", true, "請假"},
    {"view", "self_service_view", true, "查看打卡紀錄"},
    {"correction", "self_service_correction", false, "補登"},
    {"overtime", "self_service_overtime", false, "加班"},
    {"photos", "photos_enabled", false, ""},
    {"photo_upload", "self_service_photo_upload", false, ""},
}};

const Switch* find_switch(std::string_view name) {
  for (const Switch& s : kSwitches)
    if (name == s.name) return &s;
  return nullptr;
}

// Without a '?' find gives npos and substr keeps the whole path; "/api/payroll?m=1" becomes
// "/api/payroll".
std::string_view cut_query(std::string_view path) { return path.substr(0, path.find('?')); }
}  // namespace

ModuleState read_usage_scenario(core::Db& db) {
  ModuleState s;
  auto scenario = setting(db, "usage_scenario");
  // An unknown stored scenario is ignored, so the default "company" stays.
  if (scenario && (*scenario == "community" || *scenario == "lodging")) s.scenario = *scenario;
  // Only the exact text "off" turns a module off; an absent or unexpected value leaves it on.
  s.attendance = setting(db, "module_attendance").value_or("") != "off";
  // Payroll needs attendance data, so a stored payroll "on" still reads as false while attendance
  // is "off".
  s.payroll = s.attendance && setting(db, "module_payroll").value_or("") != "off";
  return s;
}

std::string modules_json(const ModuleState& s) {
  // The scenario is inserted without JSON escaping, which holds as long as it is one of the three
  // fixed words.
  return std::string("{\"attendance\":") + (s.attendance ? "true" : "false") +
         ",\"payroll\":" + (s.payroll ? "true" : "false") + ",\"scenario\":\"" + s.scenario + "\"}";
}

Result<std::string> save_modules(core::Db& db, std::string_view scenario, bool attendance, bool payroll) {
  if (scenario != "company" && scenario != "community" && scenario != "lodging")
    return fail("使用情境只能是公司、社區大樓或旅宿");
  // Both rules are checked before the first write, so a refused combination changes no setting.
  if (payroll && !attendance) return fail("薪資需要考勤資料；請先開啟考勤，再開啟薪資");
  // Must be read before the writes below, or the summary would show the new values on both sides.
  // The old payroll value is the combined one, not the raw stored text.
  ModuleState old = read_usage_scenario(db);
  TRY(core::set_setting(db, "usage_scenario", scenario));
  TRY(core::set_setting(db, "module_attendance", on_off(attendance)));
  TRY(core::set_setting(db, "module_payroll", on_off(payroll)));
  return "scenario=" + old.scenario + "->" + std::string(scenario) + "; attendance=" + on_off(old.attendance) +
         "->" + on_off(attendance) + "; payroll=" + on_off(old.payroll) + "->" + on_off(payroll);
}

std::optional<std::string> module_gate(bool attendance, bool payroll, std::string_view raw_path) {
  std::string_view path = cut_query(raw_path);
  if (!attendance && path_is_under(path, "/api/attendance")) return "考勤功能未啟用；請到「設定 → 使用情境與功能」開啟";
  if (!payroll && path_is_under(path, "/api/payroll")) return "薪資功能未啟用；請到「設定 → 使用情境與功能」開啟";
  return std::nullopt;
}

bool legacy_route_allowed(bool attendance, const std::vector<std::string>& words, std::string_view method,
                          std::string_view raw_path) {
  // The exception exists only while attendance is off and covers exact paths, so a longer path
  // below one of them does not pass.
  if (attendance || method != "POST") return false;
  if (!has_permission(words, "people")) return false;
  std::string_view path = cut_query(raw_path);
  return path == "/api/legacy/folder/preview" || path == "/api/legacy/folder/apply" ||
         path == "/api/legacy/install/preview" || path == "/api/legacy/install/apply";
}

std::string_view route_gate_refusal(const std::vector<std::string>& words, std::string_view method,
                                    std::string_view raw_path) {
  // Routes whose own check asks for the people word with this text: the gate refuses before that check runs,
  // so for an account without the word it answers with the route's text.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPeopleTextRoutes = {{
      {"GET", "/api/people/import/template"},
      {"GET", "/api/people/format"},
      {"GET", "/api/people/export"},
      {"GET", "/api/people/profile"},
      {"POST", "/api/people/import/convert"},
      {"POST", "/api/people/format/save"},
      {"POST", "/api/users/batch-hr"},
  }};
  const std::string_view path = cut_query(raw_path);
  // This chooses only the wording; the request is refused either way. Method and path must both
  // match a table row.
  if (!has_permission(words, "people"))
    for (const auto& [m, p] : kPeopleTextRoutes)
      if (m == method && p == path) return "需要人員權限";
  return "需要管理者權限";
}

WebSession apply_modules_to_session(WebSession session, bool attendance, bool payroll) {
  // Remembered before the erase to tell a viewer who lost the last word from one who never had
  // any. With attendance off, a viewer holding only "attendance" becomes "restricted", while a
  // viewer without words stays a viewer.
  bool had_words = !session.permissions.empty();
  std::erase_if(session.permissions, [&](const std::string& w) {
    return (!attendance && w == "attendance") || (!payroll && w == "payroll");
  });
  if (!attendance) session.is_manager = false;
  if (had_words && session.permissions.empty() && session.role == "viewer") session.role = "restricted";
  return session;
}

bool self_service_switches(core::Db& db, std::string_view name) {
  const Switch* s = find_switch(name);
  if (!s) return false;
  auto v = core::get_setting(db, s->key);
  // A failed read and an absent key both give the table's default.
  if (!v || !*v) return s->default_on;
  // Once a value is stored, anything but "1" means off, even for a switch that is on by default.
  return **v == "1";
}

Result<void> save_self_service(core::Db& db, std::optional<std::int64_t> actor,
                               const std::vector<std::pair<std::string, bool>>& switches) {
  // The transaction is opened here and not in write_self_service, so that one can also run inside
  // a larger save. An early return skips the commit.
  auto tx = TRY(core::Transaction::begin(db));
  TRY(write_self_service(db, actor, switches));
  return tx.commit();
}

Result<void> write_self_service(core::Db& db, std::optional<std::int64_t> actor,
                                const std::vector<std::pair<std::string, bool>>& switches) {
  std::string target;
  for (const auto& [name, on] : switches) {
    const Switch* s = find_switch(name);
    // An ignored name is left out of the audit text too, so the row lists just what was stored.
    if (!s) continue;
    TRY(core::set_setting(db, s->key, on ? "1" : "0"));
    if (!target.empty()) target += ",";
    // Builds text such as "log=1,overtime=0". A name given twice is written twice, the later value
    // stays, and both appear here.
    target += name + "=" + (on ? "1" : "0");
  }
  // Written even when no name matched, then with an empty target; if it fails, the error reaches
  // the caller before any commit.
  TRY(auth_hooks()->write_audit(db, actor, "self_service_save", target, "ok"));
  return {};
}

std::optional<std::string> settings_domain(std::string_view key) {
  if (key == "photos" || key == "photo_upload") return "people";
  if (key == "log" || key == "leave" || key == "view" || key == "correction" || key == "overtime" ||
      key == "approval_levels" || key == "approval_overdue_days")
    return "attendance";
  return std::nullopt;
}

std::optional<std::string> employee_route_gate(core::Db& db, const WebSession& session, std::string_view method,
                                               std::string_view raw_path) {
  std::string_view path = cut_query(raw_path);
  bool linked = session.person_user_no.has_value();
  if (method == "GET" &&
      (path == "/api/access/log" || path == "/api/access/log/xlsx" || path == "/api/access/log/options")) {
    // The log routes are closed only to a linked account with no permission words at all; a single
    // word of any kind passes this gate.
    if (linked && session.permissions.empty() && !self_service_switches(db, "log"))
      return "員工的「我的進出紀錄」目前未開放，請洽管理者";
    return std::nullopt;
  }
  if (!linked) return std::nullopt;
  // An account with the attendance word is not limited by the employee switches on the routes
  // below.
  if (has_permission(session.permissions, "attendance")) return std::nullopt;
  // Stays null when the route belongs to no switch, and the request then passes.
  const char* needed = nullptr;
  if (method == "GET" && (path == "/api/attendance/self" || path == "/api/attendance/self/month")) needed = "view";
  else if (method == "POST" && path == "/api/attendance/leave/create") needed = "leave";
  else if (method == "POST" && path == "/api/attendance/overtime/create") needed = "overtime";
  else if (method == "POST" && path == "/api/attendance/correction/create") needed = "correction";
  if (!needed || self_service_switches(db, needed)) return std::nullopt;
  // needed is one of four names that are all in kSwitches, so the lookup cannot return null. With
  // "leave" off, the text quotes 「請假」.
  return std::string("員工自助的「") + find_switch(needed)->label + "」目前未開放，請洽管理者";
}

}  // namespace vorn::web
