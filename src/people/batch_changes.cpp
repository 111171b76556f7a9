#include "people/batch_changes.h"

#include <fmt/format.h>

#include "access/access_store.h"
#include "core/audit.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "people/hr.h"
#include "people/person_deletes.h"
#include "people/read_records.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

Result<std::vector<std::uint32_t>> user_no_field(std::string_view text) {
  auto list = parse_user_no_list(text);
  if (list) return *list;
  if (list.error() == UserNoListFault::bad_part) return fail("人員位置格式錯誤");
  return fail("請選取 1 到 65,535 位人員");
}

// A field given when present and not empty, checked to lie in [low, high].
Result<std::optional<std::int64_t>> ranged(const web::FormFields& f, std::string_view key, std::int64_t low,
                                           std::int64_t high, std::string_view refusal) {
  const std::string text = web::form_text(f, key);
  if (text.empty()) return std::optional<std::int64_t>();
  auto n = core::parse_int<std::int64_t>(text);
  if (!n || *n < low || *n > high) return fail(std::string(refusal));
  return std::optional<std::int64_t>(*n);
}


// The defaults of the table for a person without a row.
access::PersonAccess table_default_access() {
  access::PersonAccess a;
  a.mode = 0;
  return a;
}

Result<bool> group_exists(core::Db& db, std::int64_t id) {
  return TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1)", id)).value_or(0) != 0;
}

std::string gone_text(std::uint32_t user_no) { return fmt::format("位置 #{} 已不存在；整批未修改", user_no); }

}  // namespace

Result<std::string> batch_set_access(core::Db& db, const web::FormFields& f, std::optional<std::int64_t> actor_id) {
  if (!f.contains("user_nos")) return fail(std::string(kNoPeopleSelectedText));
  const std::vector<std::uint32_t> user_nos = TRY(user_no_field(web::form_text(f, "user_nos")));
  const auto mode = TRY(ranged(f, "mode", 0, 3, "通行狀態無效"));
  const auto zone = TRY(ranged(f, "zone", 0, 63, "通行時段須為 0 到 63"));
  const auto group = TRY(ranged(f, "group", 1, INT64_MAX, "門組無效"));
  const std::string expire(core::trim(web::form_text(f, "expire")));
  std::optional<web::CivilDate> expire_date;
  if (!expire.empty() && expire != "none") {
    expire_date = web::is_valid_ymd(expire);
    if (!expire_date) return fail("期限日期格式須為 YYYY-MM-DD");
  }
  if (!mode && !zone && !group && expire.empty()) return fail("請選擇要變更的通行設定");
  if (group && !TRY(group_exists(db, *group))) return fail("門組不存在，尚未修改任何人員");

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  for (std::uint32_t user_no : user_nos) {
    auto status = TRY(db.query_text("SELECT employment_status FROM users WHERE user_no=?1", user_no));
    if (!status) return fail(gone_text(user_no));
    const auto stored = TRY(access::read_person_access(db, user_no));
    access::PersonAccess a = stored.value_or(table_default_access());
    if (mode) a.mode = static_cast<std::uint8_t>(*mode);
    if (zone) a.zone = static_cast<std::uint8_t>(*zone);
    if (group) a.group_id = *group;
    if (expire == "none") {
      a.expire_enable = false;
      a.expire_y = a.expire_m = a.expire_d = 0;
    } else if (expire_date) {
      a.expire_enable = true;
      a.expire_y = static_cast<std::uint8_t>(expire_date->year % 100);
      a.expire_m = static_cast<std::uint8_t>(expire_date->month);
      a.expire_d = static_cast<std::uint8_t>(expire_date->day);
    }
    if (*status == "inactive") a.mode = 0;
    if (a.group_id < 1 || !TRY(group_exists(db, a.group_id)))
      return fail(fmt::format("位置 #{} 尚未設定有效門組；請選擇門組後再套用，整批未修改", user_no));
    if (!stored && !(mode && group && zone))
      return fail(fmt::format("位置 #{} 尚無通行設定；首次設定請同時選擇通行狀態、門組與時段，整批未修改", user_no));
    TRY(access::save_person_access(db, user_no, a));
  }
  TRY(core::write_audit(db, actor_id, "users_batch_access_save", std::to_string(user_nos.size()), "ok"));
  TRY(tx.commit());
  return fmt::format("已一次儲存 {} 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。",
                     user_nos.size());
}

Result<std::string> batch_set_employment(core::Db& db, const web::FormFields& f, std::string_view changed_by,
                                         std::optional<std::int64_t> actor_id) {
  const std::vector<std::uint32_t> user_nos = TRY(user_no_field(core::trim(web::form_text(f, "user_nos"))));
  const web::KeepClearOrNumber department = TRY(web::form_keep_clear_or_number(f, "department_id"));
  const web::KeepClearOrNumber position = TRY(web::form_keep_clear_or_number(f, "position_id"));
  std::string status(core::trim(web::form_text(f, "employment_status")));
  if (status == "keep") status.clear();
  if (!status.empty() && status != "active" && status != "leave_pending" && status != "inactive")
    return fail("任職狀態無效");
  const std::string end(core::trim(web::form_text(f, "employment_end")));
  if ((status == "leave_pending" || status == "inactive") && !web::is_valid_ymd(end))
    return fail("待離職或已離職需要離職生效日（YYYY-MM-DD）");
  const bool keep_department = std::holds_alternative<web::FieldKeep>(department);
  const bool keep_position = std::holds_alternative<web::FieldKeep>(position);
  if (keep_department && keep_position && status.empty()) return fail("請選擇要變更的項目");
  std::string assign_from(core::trim(web::form_text(f, "assign_from")));
  if (assign_from.empty()) assign_from = core::format_local_date(core::unix_now());
  auto requested = [](const web::KeepClearOrNumber& v, std::optional<std::int64_t> current) {
    if (std::holds_alternative<web::FieldKeep>(v)) return current;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::optional<std::int64_t>(*n);
    return std::optional<std::int64_t>();
  };
  const std::optional<std::string> new_end = status == "active" ? std::nullopt : std::optional<std::string>(end);

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  for (std::uint32_t user_no : user_nos) {
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no)).value_or(0) == 0)
      return fail(gone_text(user_no));
    if (!keep_department || !keep_position) {
      const HrPair old = TRY(current_hr_pair(db, user_no));
      const HrPair now{requested(department, old.department_id), requested(position, old.position_id)};
      if (now != old) {
        if (!now.department_id && !now.position_id)
          return fail(fmt::format("位置 #{}：部門與職稱不能同時清空；整批未修改", user_no));
        auto changed = change_hr_assignment(db, user_no, now.department_id, now.position_id, assign_from, changed_by);
        if (!changed) return fail(fmt::format("位置 #{}：{}；整批未修改", user_no, changed.error().message));
      }
    }
    if (!status.empty()) {
      TRY(db.run("INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,"
                 "changed_by) SELECT user_no,employment_status,?1,employment_start,employment_start,employment_end,?2,"
                 "?3 FROM users WHERE user_no=?4 AND (employment_status<>?1 OR "
                 "COALESCE(employment_end,'')<>COALESCE(?2,''))",
                 status, new_end, changed_by, user_no));
      TRY(db.run("UPDATE users SET employment_status=?1,employment_end=?2 WHERE user_no=?3", status, new_end, user_no));
      if (status == "inactive") TRY(db.run("UPDATE user_access SET mode=0 WHERE user_no=?1", user_no));
    }
  }
  TRY(core::write_audit(db, actor_id, "users_batch_hr_save", std::to_string(user_nos.size()), "ok"));
  TRY(tx.commit());
  return fmt::format("已一次儲存 {} 位人員；卡機尚未變更。", user_nos.size());
}

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply answer(const Result<std::string>& outcome) {
  return web::json_msg_reply("200 OK", outcome.has_value(), outcome ? *outcome : outcome.error().message);
}

std::optional<std::int64_t> actor_of(const web::RouteCall& call) {
  if (!call.session) return std::nullopt;
  return call.session->id;
}

}  // namespace

Reply handle_users_batch_access(web::RouteCall& call) {
  return answer(batch_set_access(call.db, web::parse_form_fields(call.request.body_text), actor_of(call)));
}

Reply handle_users_batch_hr(web::RouteCall& call) {
  const std::string login = call.session ? call.session->username : std::string();
  return answer(batch_set_employment(call.db, web::parse_form_fields(call.request.body_text), login, actor_of(call)));
}

Reply handle_employment_history(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  Result<std::string> json = user_no ? employment_history_json(call.db, *user_no) : fail("");
  return web::HttpReply{"200 OK", "application/json", json ? *json : std::string("{\"ok\":false,\"history\":[]}")};
}

}  // namespace vorn::people
