/*
 * Checks a submitted person form and stores it as one transaction. Rules that need only the
 * request run first; then the write lock is taken, the position is settled, and rules that depend
 * on stored rows run against data no other writer can change. The writes come last: the person
 * row, then employment history, employment fields and access settings, with profile and assignment
 * only when the form carries them. A refusal at any point returns before the commit, so the order
 * of checks decides which message the user sees.
 */
#include "people/person_save.h"

#include <optional>

#include "access/access_store.h"
#include "access/lift_cars.h"
#include "controller/capacity.h"
#include "core/parse.h"
#include "core/person_checks.h"
#include "core/text.h"
#include "people/hr.h"
#include "people/people_rows.h"
#include "web/handler_helpers.h"

namespace vorn::people {

namespace {

// Appended to messages from the shared field checks, so that the user learns the whole save was
// refused.
constexpr std::string_view kNotSaved = "，未儲存";

// An absent field reads as false, so an option the form leaves out is treated as switched off, not
// as unchanged.
bool flag(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  return it != f.end() && (it->second == "1" || it->second == "true" || it->second == "on");
}

// Keeps "not sent" apart from "sent empty". The start date depends on this: absent keeps the
// stored date, empty clears it.
std::optional<std::string> field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  return it->second;
}

std::string trimmed(const web::FormFields& f, std::string_view key) {
  return std::string(core::trim(web::form_text(f, key)));
}

// The whole field as sent: an unsigned decimal number of at most 255.
std::optional<std::uint8_t> small_number(const web::FormFields& f, std::string_view key) {
  // Absent and unreadable both give an empty optional. The 8-bit parse also sets the upper limit:
  // 255 is read, 256 is not. Narrower limits such as 63 for zones are left to the caller.
  auto text = field(f, key);
  if (!text) return std::nullopt;
  auto n = core::parse_int<std::uint8_t>(*text);
  if (!n) return std::nullopt;
  return *n;
}

bool all_digits(std::string_view text) {
  // Empty text is refused explicitly, since the loop alone would accept it.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The PIN the request asks for (check 24 without the uniqueness test), or the refusal.
Result<std::uint16_t> requested_pin(core::Db& db, std::string_view action, std::string_view pin,
                                    std::uint32_t user_no, bool create_only) {
  // A new enrolment has no PIN to keep. Otherwise the stored one is returned, with 0, meaning no
  // PIN, when the position has no row yet.
  if (action == "preserve") {
    if (create_only) return std::uint16_t{0};
    auto stored = db.query_int("SELECT COALESCE((SELECT pin FROM users WHERE user_no=?1),0)", user_no);
    if (!stored) return fail("無法保留既有密碼：" + stored.error().message);
    return static_cast<std::uint16_t>(stored->value_or(0));
  }
  if (action == "clear") return std::uint16_t{0};
  if (action == "set") {
    // Exactly four digits are required, but the value is kept as a number: "0042" becomes 42.
    // "0000" would become 0, which means no PIN elsewhere in this code.
    if (pin.size() != 4 || !all_digits(pin)) return fail("密碼須為 4 碼數字，未儲存");
    if (pin == "0000" || pin == "1234" || pin == "4321") return fail("0000、1234、4321 不能當開門密碼，請換一組；未儲存");
    return static_cast<std::uint16_t>(std::stoi(std::string(pin)));
  }
  if (action == "legacy") {
    if (pin.empty()) return std::uint16_t{0};
    // The digit and length tests must precede stoul, which throws on text it cannot convert. Five
    // digits always fit, so the last test only has to catch values such as 70000.
    if (!all_digits(pin) || pin.size() > 5 || std::stoul(std::string(pin)) > 65535)
      return fail("密碼須為 0~65535 的數字，未儲存");
    return static_cast<std::uint16_t>(std::stoul(std::string(pin)));
  }
  return fail("密碼操作無效，未儲存");
}

// An empty member is stored as NULL, so it means "no value", not "leave as it is".
struct Profile {
  std::optional<std::int64_t> gender;
  std::optional<std::string> birthday, national_id, phone, email, address, car_no;
};

Result<std::optional<std::string>> profile_text(const web::FormFields& f, std::string_view key, std::string_view label,
                                                std::size_t limit) {
  const std::string value = trimmed(f, key);
  // The limit counts UTF-8 characters, not bytes: a name of 10 Chinese characters takes 30 bytes
  // but counts as 10.
  if (core::utf8_char_count(value) > limit)
    return fail(std::string(label) + "最多 " + std::to_string(limit) + " 字" + std::string(kNotSaved));
  if (value.empty()) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

Result<Profile> read_profile(const web::FormFields& f) {
  Profile p;
  // Gender has three valid inputs: "0", "1" and empty, which leaves it unset. Anything else
  // refuses the save.
  const std::string gender = trimmed(f, "gender");
  if (gender == "0" || gender == "1") p.gender = gender == "1" ? 1 : 0;
  else if (!gender.empty()) return fail("性別無效" + std::string(kNotSaved));
  p.birthday = TRY(profile_text(f, "birthday", "生日", 10));
  if (p.birthday && !web::is_valid_ymd(*p.birthday)) return fail("生日格式須為 YYYY-MM-DD" + std::string(kNotSaved));
  p.email = TRY(profile_text(f, "email", "Email", 120));
  if (p.email && (p.email->find('@') == std::string::npos || p.email->find(' ') != std::string::npos))
    return fail("Email 格式無效" + std::string(kNotSaved));
  p.national_id = TRY(profile_text(f, "national_id", "身分證", 20));
  p.phone = TRY(profile_text(f, "phone", "手機", 30));
  p.address = TRY(profile_text(f, "address", "地址", 200));
  p.car_no = TRY(profile_text(f, "car_no", "車號", 20));
  return p;
}

// Holds the requested assignment until the person row exists; from stays plain text and is passed
// on unchecked here.
struct Assignment {
  std::optional<std::int64_t> department_id, position_id;
  std::string from;
};

}  // namespace

// Picks a position for a new person, preferring numbers never used before. The maximum includes
// retired identities, so gaps are not refilled while there is room above. With capacity 1000 and a
// highest number of 640 the result is 641; at a highest number of 1000, 1001 no longer fits and
// the search for a free gap begins.
Result<std::optional<std::uint32_t>> choose_user_position(core::Db& db, std::uint32_t capacity) {
  const std::int64_t next = TRY(db.query_int("SELECT COALESCE(MAX(user_no),0)+1 FROM person_identity")).value_or(1);
  if (next <= capacity) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(next));
  // Counts from 1 up to the capacity and takes the first number with no current identity, no user
  // row and no unfinished clearing. If 1 and 2 are in use and 3 still has a pending_clear row that
  // is not verified, the answer is 4. The last condition keeps a newcomer off a position whose old
  // data may still be on a controller.
  auto lowest = TRY(db.query_int(
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM seq WHERE x<?1) SELECT x FROM seq "
      "WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=x AND retired_at IS NULL) "
      "AND NOT EXISTS(SELECT 1 FROM users WHERE user_no=x) "
      "AND NOT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=x AND state<>'verified') LIMIT 1",
      capacity));
  // An empty optional means every position is taken; a database failure is returned as an error
  // instead.
  if (!lowest) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*lowest));
}

Result<SavedPerson> save_person(core::Db& db, const web::FormFields& f, std::string_view actor) {
  // Checks 2 to 9 read the request alone.
  const std::string name = trimmed(f, "name");
  if (name.empty()) return fail("姓名必填");
  // A missing status counts as active, and the rules below then require the end date to be empty.
  const std::string status = field(f, "employment_status").value_or("active");
  if (status != "active" && status != "leave_pending" && status != "inactive") return fail("任職狀態無效");
  const std::string end = trimmed(f, "employment_end");
  if (!end.empty() && !web::is_valid_ymd(end)) return fail("離職生效日格式須為 YYYY-MM-DD");
  std::string start = trimmed(f, "employment_start");
  if (!start.empty() && !web::is_valid_ymd(start)) return fail("到職生效日格式須為 YYYY-MM-DD");
  // Status and end date must agree in both directions: leave_pending and inactive need a date,
  // active must not have one.
  if (status != "active" && end.empty()) return fail("待離職或已離職人員必須設定離職生效日");
  if (status == "active" && !end.empty()) return fail("在職人員不可保留離職生效日");
  const std::string user_no_text = trimmed(f, "user_no");
  std::optional<std::uint32_t> asked;
  if (!user_no_text.empty()) {
    auto n = core::parse_int<std::uint32_t>(user_no_text);
    if (!n || *n < 1 || *n > 65535) return fail("用戶位置須為 1~65535");
    asked = *n;
  }
  const bool create_only = web::form_text(f, "create_only") == "1";
  // Enrolment is for a position the caller has already picked, so it never falls through to
  // automatic choice.
  if (create_only && !asked) return fail("請指定要建立人員的用戶位置");

  // From here on under the write lock: the position, new-or-existing and every uniqueness test.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::uint32_t user_no = 0;
  if (asked) {
    user_no = *asked;
  } else {
    const std::uint32_t capacity = controller::user_capacity(db);
    auto chosen = choose_user_position(db, capacity);
    if (!chosen || !*chosen)
      return fail("用戶位置已用完（" + controller::capacity_overflow_text(db, capacity) + "），未儲存");
    user_no = **chosen;
  }
  // New or existing is decided by the users table alone; a position with only an identity row
  // counts as new here, and the enrolment path tests that separately below.
  const bool is_new = TRY(db.query_int("SELECT NOT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no)).value_or(1);
  if (create_only && !is_new) return fail("位置 " + std::to_string(user_no) + " 已有人員，請重新核對");
  // Capacity limits new people only, so someone already stored above it can still be edited.
  if (is_new) {
    if (auto cap = controller::check_user_capacity(db, user_no); !cap) return fail(cap.error().message + "；未儲存");
  }
  if (user_no > 65535) return fail("沒有可用的用戶位置");
  // Keeps the stored start date when the form does not send the field, so a form without it cannot
  // erase the date. Enrolment skips this and leaves the date empty.
  if (!field(f, "employment_start") && !create_only) {
    auto kept = db.query_text("SELECT COALESCE((SELECT employment_start FROM users WHERE user_no=?1),'')", user_no);
    if (!kept) return fail("無法保留既有到職日：" + kept.error().message);
    start = kept->value_or("");
  }
  // YYYY-MM-DD text sorts in date order, so a string comparison is enough. It has to wait until
  // here because the start date may have come from the stored row.
  if (!start.empty() && !end.empty() && start > end) return fail("到職日不可晚於離職日");
  const std::string emp_id = trimmed(f, "emp_id");
  if (!emp_id.empty()) {
    // Excluding the person's own position lets an unchanged employee number be saved again.
    auto other = db.query_int("SELECT user_no FROM users WHERE emp_id=?1 AND user_no<>?2 LIMIT 1", emp_id, user_no);
    if (!other) return fail("無法檢查工號：" + other.error().message);
    if (*other) return fail("工號已被其他人員使用，請確認後再儲存");
  }
  const auto mode = small_number(f, "access_mode");
  if (!mode || *mode > 3) return fail("請選擇通行狀態");
  const auto zone = small_number(f, "zone");
  if (!zone || *zone > 63) return fail("時段須為 0~63");
  const auto zone2 = small_number(f, "zone2");
  if (zone2 && *zone2 > 63) return fail("WG 時段2 須為 0~63");
  const auto group_id = core::parse_int<std::int64_t>(web::form_text(f, "group_id"));
  if (!group_id) return fail("請選擇門組");
  if (TRY(db.query_int("SELECT COUNT(*) FROM access_groups WHERE id=?1", *group_id)).value_or(0) != 1)
    return fail("門組不存在");
  if (flag(f, "pwd_change")) return fail("開門密碼僅由管理者設定，不允許啟用卡機自行改密碼");
  const std::string expire_until = trimmed(f, "expire_until");
  const auto expiry = expire_until.empty() ? std::nullopt : web::is_valid_ymd(expire_until);
  if (!expire_until.empty() && !expiry) return fail("指定期限日格式須為 YYYY-MM-DD");
  const std::string card_display = trimmed(f, "card");
  const std::uint32_t card = web::parse_card_text(card_display);
  // Card 0 means no card and may be shared by many people, so only real numbers are tested for
  // another holder.
  if (card != 0) {
    auto holder = TRY(db.prepare("SELECT user_no,name FROM users WHERE card_tag=?1 AND user_no!=?2 LIMIT 1"));
    TRY(holder.bind_all(card, user_no));
    if (TRY(holder.step()))
      return fail("卡號已屬於 #" + std::to_string(holder.int64(0)) + " " + holder.text(1) + "，未儲存");
  }
  const std::string pin_action = field(f, "pin_action").value_or("legacy");
  const std::uint16_t pin = TRY(requested_pin(db, pin_action, trimmed(f, "pin"), user_no, create_only));
  // A preserved PIN is not tested again, so an old duplicate does not block an unrelated edit; 0
  // is no PIN and cannot clash.
  if (pin_action != "preserve" && pin != 0) {
    auto holder = core::check_pin_unique(db, pin, user_no);
    if (!holder) return fail("無法檢查密碼是否重複：" + holder.error().message);
    if (*holder)
      return fail("密碼與 #" + std::to_string((*holder)->user_no) + " " + (*holder)->name + " 相同，請換一組；未儲存");
  }
  // An inactive person gets mode 0 whatever the form says. The PIN test therefore uses the
  // effective mode: mode 3 without a PIN is refused for an active person but accepted for an
  // inactive one.
  const std::uint8_t effective_mode = status == "inactive" ? 0 : *mode;
  if (effective_mode == 3 && pin == 0)
    return fail("管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，未儲存");
  std::optional<Profile> profile;
  // The field's presence is the switch: without it the stored profile stays untouched.
  if (f.contains("profile")) profile = TRY(read_profile(f));
  std::optional<Assignment> assignment;
  if (f.contains("assign")) {
    auto dept = web::parse_opt_id(trimmed(f, "department_id"));
    if (!dept) return fail(dept.error().message + std::string(kNotSaved));
    auto position = web::parse_opt_id(trimmed(f, "position_id"));
    if (!position) return fail(position.error().message + std::string(kNotSaved));
    assignment = Assignment{*dept, *position, trimmed(f, "assign_from")};
  }
  std::optional<std::string> lift_floors;
  // The text is processed before any write so that a refusal comes early; the returned value is
  // stored once the person row exists.
  if (auto text = field(f, "lift_floors")) lift_floors = TRY(access::set_person_lift_floors(db, *text));

  // The enrolment path repeats what a competing station could have changed since it read the position.
  if (create_only) {
    TRY(controller::check_user_capacity(db, user_no));
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1) OR EXISTS(SELECT 1 FROM "
                         "person_identity WHERE user_no=?1 AND retired_at IS NULL)",
                         user_no))
            .value_or(0))
      return fail("位置 " + std::to_string(user_no) + " 已有人員，請重新核對");
    if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE card_tag=?1)", card)).value_or(0))
      return fail("卡號已登記，請重新核對");
    // An ordinary save may leave the card out, but enrolment has to register one, so 0 and the
    // all-ones value are refused.
    if (card == 0 || card == 0xFFFFFFFFu) return fail("卡號無效");
  }

  // Runs for new and existing people alike and must come first: the statements below find the row
  // by user_no.
  TRY(insert_person(db, PersonCore{user_no, card, card_display, emp_id, name, trimmed(f, "alias"), pin, 0, 0}));
  if (lift_floors) TRY(db.run("UPDATE users SET lift_floors=?1 WHERE user_no=?2", *lift_floors, user_no));
  const std::optional<std::string> start_value = start.empty() ? std::nullopt : std::optional(start);
  const std::optional<std::string> end_value = end.empty() ? std::nullopt : std::optional(end);
  // Copies the old values straight from the users row, so it must run before the UPDATE that
  // overwrites them. The WHERE clause adds a row only if the status or a date differs; COALESCE
  // lets NULL compare as empty text, since a plain comparison with NULL would never be true.
  const int history = TRY(db.run(
      "INSERT INTO employment_history(user_no,old_status,new_status,old_start,new_start,old_end,new_end,changed_by) "
      "SELECT user_no,employment_status,?2,employment_start,?3,employment_end,?4,?5 FROM users WHERE user_no=?1 AND "
      "(employment_status<>?2 OR COALESCE(employment_start,'')<>COALESCE(?3,'') OR "
      "COALESCE(employment_end,'')<>COALESCE(?4,''))",
      user_no, status, start_value, end_value, actor));
  TRY(db.run("UPDATE users SET employment_status=?1,employment_start=?2,employment_end=?3 WHERE user_no=?4", status,
             start_value, end_value, user_no));
  // Starts from a fresh object instead of the stored settings, so this form replaces the access
  // options as a whole.
  access::PersonAccess access;
  access.mode = effective_mode;
  access.zone = *zone;
  access.group_id = *group_id;
  access.zone2 = zone2.value_or(0);
  access.patrol = flag(f, "patrol");
  access.fp_card_omit = flag(f, "fp_card_omit");
  access.card_fp_omit = flag(f, "card_fp_omit");
  access.expire_enable = flag(f, "expire_enable");
  access.guest = flag(f, "guest");
  access.antipassback = flag(f, "antipassback");
  if (expiry) {
    // The year is reduced to two digits to fit one byte: 2031 is stored as 31.
    access.expire_y = static_cast<std::uint8_t>(expiry->year % 100);
    access.expire_m = static_cast<std::uint8_t>(expiry->month);
    access.expire_d = static_cast<std::uint8_t>(expiry->day);
  }
  TRY(access::save_person_access(db, user_no, access));
  // The upsert overwrites all seven profile columns, so a blank field in a submitted profile
  // erases the stored value.
  if (profile)
    TRY(db.run("INSERT INTO legacy_user_profiles(user_no,gender,birthday,national_id,phone,email,address,car_no) "
               "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(user_no) DO UPDATE SET gender=excluded.gender,"
               "birthday=excluded.birthday,national_id=excluded.national_id,phone=excluded.phone,email=excluded.email,"
               "address=excluded.address,car_no=excluded.car_no,updated_at=datetime('now','localtime')",
               user_no, profile->gender, profile->birthday, profile->national_id, profile->phone, profile->email,
               profile->address, profile->car_no));
  // Every assignment the request carries is the assignment change's to judge: a new date alone is a change, and
  // its refusals (nothing to assign, nothing changed) refuse the whole save.
  if (assignment)
    TRY(change_hr_assignment(db, user_no, assignment->department_id, assignment->position_id, assignment->from, actor));
  TRY(tx.commit());
  std::string msg = "已儲存使用者 #" + std::to_string(user_no);
  // history is the number of rows added above, so saving an inactive person again without changes
  // omits the note, while a changed date alone brings it back.
  if (history > 0 && status == "inactive") msg += "（已改為離職，門禁已設為不可通行，請確認同步工作完成）";
  return SavedPerson{user_no, msg};
}

}  // namespace vorn::people
