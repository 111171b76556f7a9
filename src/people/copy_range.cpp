#include "people/copy_range.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "access/access_store.h"
#include "controller/capacity.h"
#include "core/settings.h"
#include "core/text.h"
#include "people/hr.h"
#include "people/people_rows.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

constexpr std::array<std::string_view, 11> kItems = {"access", "zone",  "group", "expire",   "lift",   "dept",
                                                     "name",   "card",  "car",   "identity", "contact"};
// The 14 integer columns of an access row, in the order they are read.
constexpr std::string_view kAccessColumns =
    "mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,antipassback,"
    "expire_y,expire_m,expire_d";
enum AccessCol { mode, zone, group_id, zone2, patrol, fp_card_omit, card_fp_omit, expire_enable, guest, pwd_change,
                 antipassback, expire_y, expire_m, expire_d, access_cols };
using AccessRow = std::array<std::int64_t, access_cols>;
// The profile texts in the order read: gender, birthday, national_id, phone, email, address, car_no.
enum ProfileCol { gender, birthday, national_id, phone, email, address, car_no, profile_cols };
using Profile = std::array<std::optional<std::string>, profile_cols>;

bool chosen(const CopyRangeRequest& r, std::string_view item) {
  return std::find(r.items.begin(), r.items.end(), item) != r.items.end();
}
bool needs_access_row(const CopyRangeRequest& r) {
  return chosen(r, "access") || chosen(r, "zone") || chosen(r, "group") || chosen(r, "expire");
}

Result<std::optional<AccessRow>> read_access_row(core::Db& db, std::uint32_t user_no) {
  auto stmt = TRY(db.prepare("SELECT " + std::string(kAccessColumns) + " FROM user_access WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (!TRY(stmt.step())) return std::optional<AccessRow>{};
  AccessRow row{};
  for (int i = 0; i < access_cols; ++i) row[i] = stmt.int64(i);
  return std::optional<AccessRow>{row};
}

struct Source {
  std::string name, alias, emp_id, card_display, lift_floors;
  std::uint32_t card_tag = 0;
  std::optional<AccessRow> access;
  std::optional<HrPair> hr;  // none when both are absent
  Profile profile;
};

// Reads all of the pattern person; nothing is checked yet. None when the position holds no person.
Result<std::optional<Source>> read_source(core::Db& db, std::uint32_t user_no) {
  Source s;
  {
    auto stmt = TRY(db.prepare(
        "SELECT COALESCE(name,''),COALESCE(alias,''),COALESCE(emp_id,''),COALESCE(card_tag,0),"
        "COALESCE(card_display,''),COALESCE(lift_floors,'') FROM users WHERE user_no=?1"));
    TRY(stmt.bind(1, user_no));
    if (!TRY(stmt.step())) return std::optional<Source>{};
    s.name = stmt.text(0);
    s.alias = stmt.text(1);
    s.emp_id = stmt.text(2);
    s.card_tag = static_cast<std::uint32_t>(stmt.int64(3));
    s.card_display = stmt.text(4);
    s.lift_floors = stmt.text(5);
  }
  s.access = TRY(read_access_row(db, user_no));
  const HrPair hr = TRY(current_hr_pair(db, user_no));
  if (hr.department_id || hr.position_id) s.hr = hr;
  auto stmt = TRY(db.prepare(
      "SELECT CAST(gender AS TEXT),birthday,national_id,phone,email,address,car_no FROM legacy_user_profiles "
      "WHERE user_no=?1"));
  TRY(stmt.bind(1, user_no));
  if (TRY(stmt.step()))
    for (int i = 0; i < profile_cols; ++i) s.profile[i] = stmt.opt_text(i);
  return std::optional<Source>{std::move(s)};
}

Result<std::set<std::uint32_t>> read_positions(core::Db& db, std::string_view sql, std::uint32_t from,
                                               std::uint32_t to) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind_all(from, to));
  std::set<std::uint32_t> out;
  while (TRY(stmt.step())) out.insert(static_cast<std::uint32_t>(stmt.int64(0)));
  return out;
}

// The card's display: the high half padded to the width the source shows before its ":", the low half to five.
std::string card_display_for(std::uint32_t card, std::string_view source_display) {
  const auto colon = source_display.find(':');
  const std::size_t width = core::trim(source_display.substr(0, colon)).size();
  return fmt::format("{:0{}}:{:05}", card >> 16, width, card & 0xFFFF);
}

struct Owner {
  std::uint32_t user_no;
  std::string name;
};
Result<std::optional<Owner>> other_holder(core::Db& db, std::string_view sql, const auto& value, std::uint32_t target) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind_all(value, target));
  if (!TRY(stmt.step())) return std::optional<Owner>{};
  return std::optional<Owner>{Owner{static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1)}};
}

std::string text_of(unsigned __int128 n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n);
  return digits;
}

nlohmann::json text_or_null(const std::vector<std::string>& list, bool first) {
  if (list.empty()) return nullptr;
  return first ? list.front() : list.back();
}

// Writes one target; every step runs inside the caller's transaction.
Result<void> write_target(core::Db& db, const CopyRangeRequest& r, const Source& src, std::uint32_t target,
                          bool created, const std::string* emp_id, std::optional<std::pair<std::uint32_t, std::string>> card,
                          std::string_view today, std::string_view changed_by) {
  if (created) TRY(insert_person(db, PersonCore{.user_no = target}));
  if (chosen(r, "name"))
    TRY(db.run("UPDATE users SET name=?1,alias=?2,emp_id=?3,updated_at=datetime('now','localtime') WHERE user_no=?4",
               src.name, src.alias, emp_id ? *emp_id : std::string(), target));
  if (chosen(r, "lift"))
    TRY(db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2",
               src.lift_floors, target));
  if (card)
    TRY(db.run("UPDATE users SET card_tag=?1,card_display=?2,updated_at=datetime('now','localtime') WHERE user_no=?3",
               card->first, card->second, target));
  if (needs_access_row(r)) {
    const AccessRow& from = *src.access;
    AccessRow row = TRY(read_access_row(db, target)).value_or(from);
    if (chosen(r, "access"))
      for (int c : {mode, patrol, fp_card_omit, card_fp_omit, guest, antipassback}) row[c] = from[c];
    if (chosen(r, "zone")) row[zone] = from[zone];
    if (chosen(r, "group")) row[group_id] = from[group_id];
    if (chosen(r, "expire"))
      for (int c : {expire_enable, expire_y, expire_m, expire_d}) row[c] = from[c];
    if (!chosen(r, "group") && created) row[group_id] = TRY(access::builtin_all_group_id(db));
    if (TRY(db.query_int("SELECT employment_status='inactive' FROM users WHERE user_no=?1", target)).value_or(0))
      row[mode] = 0;
    auto small = [&](int c) { return static_cast<std::uint8_t>(row[c]); };
    TRY(access::save_person_access(
        db, target,
        access::PersonAccess{.group_id = row[group_id], .mode = small(mode), .zone = small(zone), .zone2 = small(zone2),
                             .expire_y = small(expire_y), .expire_m = small(expire_m), .expire_d = small(expire_d),
                             .patrol = row[patrol] != 0, .fp_card_omit = row[fp_card_omit] != 0,
                             .card_fp_omit = row[card_fp_omit] != 0, .expire_enable = row[expire_enable] != 0,
                             .guest = row[guest] != 0, .pwd_change = false, .antipassback = row[antipassback] != 0}));
  } else if (created) {
    TRY(access::save_person_access(db, target, TRY(access::default_person_access(db))));
  }
  if (chosen(r, "dept") && src.hr) {
    const HrPair now = TRY(current_hr_pair(db, target));
    if (!(now == *src.hr)) {
      auto moved = change_hr_assignment(db, target, src.hr->department_id, src.hr->position_id, today, changed_by);
      if (!moved) return fail(fmt::format("#{}：{}；整批未儲存", target, moved.error().message));
    }
  }
  struct Field {
    std::string_view item, column;
    int source;
  };
  constexpr Field kFields[] = {{"car", "car_no", car_no},     {"identity", "gender", gender},
                               {"identity", "national_id", national_id}, {"contact", "email", email},
                               {"contact", "phone", phone},   {"contact", "address", address}};
  if (chosen(r, "car") || chosen(r, "identity") || chosen(r, "contact")) {
    TRY(db.run("INSERT OR IGNORE INTO legacy_user_profiles(user_no) VALUES(?1)", target));
    for (const Field& f : kFields) {
      if (!chosen(r, f.item)) continue;
      const std::string sql =
          f.column == "gender"
              ? std::string("UPDATE legacy_user_profiles SET gender=CAST(?1 AS INTEGER),updated_at=datetime('now','localtime') WHERE user_no=?2")
              : fmt::format("UPDATE legacy_user_profiles SET {}=?1,updated_at=datetime('now','localtime') WHERE user_no=?2",
                            f.column);
      TRY(db.run(sql, src.profile[f.source], target));
    }
  }
  return {};
}

}  // namespace

Result<std::uint32_t> read_user_position_field(const web::FormFields& f, std::string_view key,
                                               std::string_view label) {
  auto n = web::form_u32(f, key);
  if (!n || *n < 1 || *n > 65535) return fail(std::string(label) + "須為 1～65535");
  return *n;
}

Result<CopyRangeRequest> handle_user_copy_range(const web::FormFields& f) {
  CopyRangeRequest r;
  r.source = TRY(read_user_position_field(f, "source", "來源用戶位置"));
  r.from = TRY(read_user_position_field(f, "from", "開始位置"));
  r.to = TRY(read_user_position_field(f, "to", "結束位置"));
  if (r.to < r.from) return fail("開始位置不可大於結束位置");
  if (r.to - r.from >= kCopyRangeMax) return fail(fmt::format("一次最多設定 {} 個用戶位置，請縮小範圍", kCopyRangeMax));
  const std::string items = web::form_text(f, "items");
  std::size_t start = 0;
  while (start <= items.size()) {
    const std::size_t comma = std::min(items.find(',', start), items.size());
    const std::string piece = items.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    if (std::find(kItems.begin(), kItems.end(), piece) == kItems.end()) return fail("不認得的項目：" + piece);
    if (std::find(r.items.begin(), r.items.end(), piece) == r.items.end()) r.items.push_back(piece);
  }
  if (r.items.empty()) return fail("請勾選要複製的項目");
  r.apply = web::form_text(f, "apply") == "1";
  return r;
}

bool copy_items_allowed(const std::vector<std::string>& items, const std::vector<std::string>& permissions) {
  const bool people = web::has_permission(permissions, "people");
  const bool access = web::has_permission(permissions, "access");
  if (!people && !access) return false;
  for (const std::string& item : items) {
    if (item == "card") continue;  // either word is enough
    const bool access_item = item == "access" || item == "zone" || item == "group" || item == "expire" || item == "lift";
    if (access_item ? !access : !people) return false;
  }
  return true;
}

std::optional<std::string> advance_emp_id(std::string_view emp_id, std::uint64_t n) {
  std::size_t start = emp_id.size();
  while (start > 0 && emp_id[start - 1] >= '0' && emp_id[start - 1] <= '9') --start;
  const std::string_view run = emp_id.substr(start);
  if (run.empty()) return std::nullopt;
  constexpr auto kMax = ~static_cast<unsigned __int128>(0);
  unsigned __int128 value = 0;
  for (char c : run) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value > kMax - n) return std::nullopt;
  std::string digits = text_of(value + n);
  if (digits.size() < run.size()) digits.insert(0, run.size() - digits.size(), '0');
  return std::string(emp_id.substr(0, start)) + digits;
}

Result<nlohmann::json> copy_person_to_range(core::Db& db, const CopyRangeRequest& r, std::string_view changed_by,
                                            bool apply) {
  // The apply holds the write lock from its first read, so the scan below still holds when the writes land.
  std::optional<core::Transaction> tx;
  if (apply) tx.emplace(TRY(core::Transaction::begin(db)));

  const auto found = TRY(read_source(db, r.source));
  if (!found) return fail("找不到這位人員，請重新整理");
  const Source& src = *found;
  if (needs_access_row(r) && !src.access) return fail("這位人員還沒有通行設定，無法複製管制模式、時段、門組或期限");
  if (chosen(r, "card") && src.card_tag == 0) return fail("這位人員沒有卡號，無法依序產生卡號");
  if (chosen(r, "dept") && !src.hr) return fail("這位人員沒有部門或職稱，無法複製");
  const bool with_emp_id = chosen(r, "name") && !src.emp_id.empty();
  if (with_emp_id && !advance_emp_id(src.emp_id, 1))
    return fail("這位人員的工號結尾不是數字，無法依序遞增；請先修改工號或不要勾選「姓名＋別名＋工號」");
  if (const std::uint32_t capacity = controller::user_capacity(db); r.to > capacity)
    return fail("結束位置超過上限；" + controller::capacity_overflow_text(db, capacity));
  std::vector<std::uint32_t> targets;
  for (std::uint32_t n = r.from; n <= r.to; ++n)
    if (n != r.source) targets.push_back(n);
  if (targets.empty()) return fail("範圍內只有這位人員自己");

  const auto existing = TRY(read_positions(db, "SELECT user_no FROM users WHERE user_no BETWEEN ?1 AND ?2", r.from, r.to));
  std::set<std::uint32_t> no_access;
  if (needs_access_row(r))
    no_access = TRY(read_positions(db,
                                   "SELECT user_no FROM users u WHERE user_no BETWEEN ?1 AND ?2 AND NOT EXISTS "
                                   "(SELECT 1 FROM user_access a WHERE a.user_no=u.user_no)",
                                   r.from, r.to));

  // A holder inside the range (not the source) is about to be overwritten, so only others are conflicts.
  auto conflicts = [&](const std::optional<Owner>& owner) {
    return owner && !(owner->user_no >= r.from && owner->user_no <= r.to && owner->user_no != r.source);
  };
  // The holders of the emp_ids the range gets, read in one pass in position order (emp_id has no index, and one
  // search per target would read the whole table 5,000 times).
  std::unordered_map<std::string, std::vector<Owner>> emp_holders;
  if (with_emp_id) {
    for (std::uint64_t k = 1; k <= targets.size(); ++k) emp_holders.try_emplace(advance_emp_id(src.emp_id, k).value_or(""));
    auto stmt = TRY(db.prepare("SELECT emp_id,user_no,COALESCE(name,'') FROM users WHERE emp_id IS NOT NULL ORDER BY user_no"));
    while (TRY(stmt.step()))
      if (auto at = emp_holders.find(stmt.text(0)); at != emp_holders.end())
        at->second.push_back(Owner{static_cast<std::uint32_t>(stmt.int64(1)), stmt.text(2)});
  }
  // The first holder of the emp_id other than the target, as "emp_id=? AND user_no<>? LIMIT 1" finds it.
  auto emp_holder = [&](const std::string& emp_id, std::uint32_t target) {
    const auto at = emp_holders.find(emp_id);
    if (at != emp_holders.end())
      for (const Owner& o : at->second)
        if (o.user_no != target) return std::optional<Owner>(o);
    return std::optional<Owner>();
  };
  std::vector<std::pair<std::uint32_t, std::string>> cards;
  std::vector<std::string> emp_ids;
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::uint32_t target = targets[i];
    const std::uint64_t k = i + 1;
    if (chosen(r, "card")) {
      const std::uint64_t card = src.card_tag + k;
      if (card >= 0xFFFFFFFFull) return fail("卡號超出範圍，請縮小範圍");
      const auto tag = static_cast<std::uint32_t>(card);
      cards.emplace_back(tag, card_display_for(tag, src.card_display));
      auto owner = TRY(other_holder(db, "SELECT user_no,COALESCE(name,'') FROM users WHERE card_tag=?1 AND user_no<>?2 LIMIT 1",
                                    tag, target));
      if (conflicts(owner))
        problems.push_back(fmt::format("卡號 {}（給 #{}）已屬於 #{} {}", cards.back().second, target, owner->user_no,
                                       owner->name));
    }
    if (with_emp_id) {
      emp_ids.push_back(advance_emp_id(src.emp_id, k).value_or(""));
      const auto owner = emp_holder(emp_ids.back(), target);
      if (conflicts(owner))
        problems.push_back(fmt::format("工號 {}（給 #{}）已屬於 #{} {}", emp_ids.back(), target, owner->user_no,
                                       owner->name));
    }
    if (problems.size() > 19) break;
  }

  std::size_t update = 0;
  for (std::uint32_t t : targets) update += existing.contains(t);
  nlohmann::json reply = {
      {"ok", problems.empty()},
      {"targets", targets.size()},
      {"update", update},
      {"create", targets.size() - update},
      {"unset_access", std::count_if(targets.begin(), targets.end(), [&](auto t) { return no_access.contains(t); })},
      {"card_first", nullptr},
      {"card_last", nullptr},
      {"emp_first", text_or_null(emp_ids, true)},
      {"emp_last", text_or_null(emp_ids, false)},
      {"problems", problems},
      {"user_nos", targets},
  };
  if (!cards.empty()) {
    reply["card_first"] = cards.front().second;
    reply["card_last"] = cards.back().second;
  }
  if (!problems.empty()) {
    reply["msg"] = apply ? "有卡號或工號和其他人員重複，整批未儲存" : "有卡號或工號和其他人員重複，整批不會儲存；請調整範圍或取消勾選";
    return reply;
  }
  if (!apply) return reply;

  const std::string today = core::format_local_date(core::unix_now());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::optional<std::pair<std::uint32_t, std::string>> card;
    if (!cards.empty()) card = cards[i];
    TRY(write_target(db, r, src, targets[i], !existing.contains(targets[i]), emp_ids.empty() ? nullptr : &emp_ids[i],
                     card, today, changed_by));
  }
  TRY(tx->commit());
  reply["msg"] = fmt::format("已設定 {} 位（更新 {}、新增 {}）；只存在電腦，寫入卡機請按「同步卡機」", targets.size(), update,
                             targets.size() - update);
  return reply;
}

Reply handle_user_copy_range_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto request = handle_user_copy_range(f);
  if (!request) return web::json_msg_reply("200 OK", false, request.error().message);
  if (!call.session || !copy_items_allowed(request->items, call.session->permissions))
    return web::json_msg_reply("403 Forbidden", false, "沒有權限設定勾選的項目");
  auto reply = copy_person_to_range(call.db, *request, call.session->username, request->apply);
  if (!reply) return web::json_msg_reply("200 OK", false, reply.error().message);
  if (request->apply && (*reply)["ok"] == true) {
    std::string items;
    for (const std::string& item : request->items) items += (items.empty() ? "" : ",") + item;
    web::audit_call(call, "person_copy_range", fmt::format("#{} → {}-{}", request->source, request->from, request->to),
                    fmt::format("{} {}", items, (*reply)["targets"].get<std::size_t>()));
  }
  return web::HttpReply{"200 OK", "application/json",
                        reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace vorn::people
