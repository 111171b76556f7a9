/*
 * Reads the organisation and one person's profile from the database and writes them as JSON text.
 * Each list is a query whose rows a small lambda formats and json_rows joins; the finished pieces
 * are then placed unescaped into an outer object, so each must already be valid JSON. The lambdas
 * address columns by position, which ties every SELECT list to the format below it. The two
 * handlers parse the query string, call the matching builder and turn its result into a reply.
 */
#include "people/hr_directory.h"

#include <fmt/format.h>

#include "core/parse.h"
#include "core/text.h"
#include "people/json_rows.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

constexpr std::string_view kPositionsSql = "SELECT id,name,active FROM hr_positions ORDER BY active DESC,name COLLATE NOCASE";
// Shared by the count and the page query, so both filter alike. ?1 is the bare search text, where
// empty matches everyone, and ?2 the same text between percent signs: "12" finds numbers 120 and
// 312 as well as matching employee ids and names.
constexpr std::string_view kMatch =
    "(?1='' OR CAST(u.user_no AS TEXT) LIKE ?2 OR COALESCE(u.emp_id,'') LIKE ?2 COLLATE NOCASE OR "
    "COALESCE(u.name,'') LIKE ?2 COLLATE NOCASE)";

// These supply complete JSON values, quotes included, which is why the formats below put no quotes
// around their placeholders.
constexpr auto text = json_text;
constexpr auto int_or_null = json_int_or_null;
// Gives the JSON literals true and false, where the stored number itself would come out as 0 or 1.
std::string flag(const core::Stmt& s, int col) { return s.int64(col) != 0 ? "true" : "false"; }

// The rows of a query, each written by row(), joined by commas between brackets.

// id, name and active: the position rows, and the departments' short rows of the profile.
Result<std::string> short_rows(core::Db& db, std::string_view sql) {
  // The query must select id, name and active in this order. Doubled braces in the format are
  // fmt's way of writing a literal brace.
  auto stmt = TRY(db.prepare(sql));
  return json_rows(stmt, [](const core::Stmt& s) {
    return fmt::format("{{\"id\":{},\"name\":{},\"active\":{}}}", s.int64(0), text(s, 1), flag(s, 2));
  });
}

}  // namespace

// The search text and page affect just the people list and its counters; departments, positions,
// members and history come back the same for any search.
Result<std::string> hr_organization_json(core::Db& db, std::string_view query, std::uint32_t page) {
  std::string departments;
  {
    // GROUP_CONCAT yields text such as "3,5", which the format's brackets turn into the array
    // [3,5]. It is NULL without approvers, and COALESCE makes that "", hence [].
    auto stmt = TRY(db.prepare(
        "SELECT id,code,name,active,parent_id,manager_user_no,COALESCE((SELECT GROUP_CONCAT(a.user_no) FROM "
        "hr_department_approvers a WHERE a.department_id=hr_departments.id),''),sort_order FROM hr_departments "
        "ORDER BY active DESC,sort_order,name COLLATE NOCASE"));
    departments = TRY(json_rows(stmt, [](const core::Stmt& s) {
      return fmt::format("{{\"id\":{},\"code\":{},\"name\":{},\"active\":{},\"parent_id\":{},\"manager_user_no\":{},"
                         "\"approvers\":[{}],\"sort_order\":{}}}",
                         s.int64(0), text(s, 1), text(s, 2), flag(s, 3), int_or_null(s, 4), int_or_null(s, 5),
                         s.text(6), s.int64(7));
    }));
  }
  const std::string positions = TRY(short_rows(db, kPositionsSql));

  // Trimmed first, so a search of blanks becomes "" and lists everyone.
  const std::string search(core::trim(query));
  const std::string pattern = "%" + search + "%";
  const std::int64_t total =
      TRY(db.query_int(fmt::format("SELECT COUNT(*) FROM users u WHERE {}", kMatch), search, pattern)).value_or(0);
  // Rounds up: 250 matches give (250+99)/100 = 3 pages. No match gives 0, raised to 1 so that
  // there is always a page to show.
  const std::int64_t pages = std::max<std::int64_t>(1, (total + kDirectoryPageSize - 1) / kDirectoryPageSize);
  // Page 0 becomes 1 and a page past the end becomes the last one, so page 9 of 3 shows page 3 and
  // the offset never turns negative.
  const std::int64_t shown = page == 0 ? 1 : std::min<std::int64_t>(page, pages);
  std::string people;
  {
    // The inner join keeps people with an active identity; the left joins keep those without
    // department or position. Active people come first, then those in 'leave_pending', then the
    // rest. The final user_no settles equal names, without which a person could appear on two
    // pages or on none.
    auto stmt = TRY(db.prepare(fmt::format(
        "SELECT p.id,u.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),u.employment_status,a.department_id,"
        "COALESCE(d.name,''),a.position_id,COALESCE(j.name,''),COALESCE(a.effective_from,'') FROM users u JOIN "
        "person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL LEFT JOIN hr_person_assignments a ON "
        "a.person_id=p.id LEFT JOIN hr_departments d ON d.id=a.department_id LEFT JOIN hr_positions j ON "
        "j.id=a.position_id WHERE {} ORDER BY CASE u.employment_status WHEN 'active' THEN 0 WHEN 'leave_pending' "
        "THEN 1 ELSE 2 END,u.name COLLATE NOCASE,u.user_no LIMIT ?3 OFFSET ?4",
        kMatch)));
    // Page 3 skips (3-1)*100 = 200 rows.
    TRY(stmt.bind_all(search, pattern, static_cast<std::int64_t>(kDirectoryPageSize),
                      (shown - 1) * static_cast<std::int64_t>(kDirectoryPageSize)));
    people = TRY(json_rows(stmt, [](const core::Stmt& s) {
      return fmt::format("{{\"person_id\":{},\"user_no\":{},\"emp_id\":{},\"name\":{},\"employment_status\":{},"
                         "\"department_id\":{},\"department\":{},\"position_id\":{},\"position\":{},"
                         "\"effective_from\":{}}}",
                         s.int64(0), s.int64(1), text(s, 2), text(s, 3), text(s, 4), int_or_null(s, 5), text(s, 6),
                         int_or_null(s, 7), text(s, 8), text(s, 9));
    }));
  }
  std::string history;
  {
    // Departments and positions are shown as the text stored with the change, while the person's
    // name is looked up now. The left join keeps entries whose users row is gone, with an empty
    // name. Descending id puts the newest entry first.
    auto stmt = TRY(db.prepare(
        "SELECT h.user_no,COALESCE(u.name,''),h.old_department,h.old_position,h.department,h.position,"
        "h.effective_from,h.changed_by,h.changed_at FROM hr_assignment_history h LEFT JOIN users u ON "
        "u.user_no=h.user_no ORDER BY h.id DESC LIMIT 100"));
    history = TRY(json_rows(stmt, [](const core::Stmt& s) {
      return fmt::format("{{\"user_no\":{},\"name\":{},\"old_department\":{},\"old_position\":{},\"department\":{},"
                         "\"position\":{},\"effective_from\":{},\"changed_by\":{},\"changed_at\":{}}}",
                         s.int64(0), text(s, 1), text(s, 2), text(s, 3), text(s, 4), text(s, 5), text(s, 6),
                         text(s, 7), text(s, 8));
    }));
  }
  std::string members;
  {
    // Lists people without paging, leaving out those waiting for deletion. Someone without a
    // department or position gets 0 here, where the people list gives null, so a reader must
    // handle both forms.
    auto stmt = TRY(db.prepare(
        "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),COALESCE(a.department_id,0),"
        "COALESCE(a.position_id,0),u.employment_status FROM users u JOIN person_identity p ON p.user_no=u.user_no "
        "AND p.retired_at IS NULL LEFT JOIN hr_person_assignments a ON a.person_id=p.id WHERE NOT EXISTS (SELECT 1 "
        "FROM pending_user_deletes pd WHERE pd.user_no=u.user_no) ORDER BY u.user_no"));
    members = TRY(json_rows(stmt, [](const core::Stmt& s) {
      return fmt::format("{{\"user_no\":{},\"name\":{},\"emp_id\":{},\"department_id\":{},\"position_id\":{},"
                         "\"employment_status\":{}}}",
                         s.int64(0), text(s, 1), text(s, 2), s.int64(3), s.int64(4), text(s, 5));
    }));
  }
  // people_page is the page really shown, after the limits above, and may differ from the one
  // asked for.
  return fmt::format("{{\"ok\":true,\"departments\":{},\"positions\":{},\"members\":{},\"people\":{},"
                     "\"people_total\":{},\"people_page\":{},\"people_pages\":{},\"history\":{}}}",
                     departments, positions, members, people, total, shown, pages, history);
}

// A number with no stored data is no error: the profile stays {} and the assignment null, and the
// reply is still ok with both lists to choose from.
Result<std::string> people_profile_json(core::Db& db, std::uint32_t user_no) {
  std::string profile = "{}";
  {
    auto stmt = TRY(db.prepare(
        "SELECT gender,birthday,national_id,phone,email,address,car_no FROM legacy_user_profiles WHERE user_no=?1"));
    TRY(stmt.bind(1, user_no));
    if (TRY(stmt.step())) {
      // Keeps a missing value apart from an empty one: NULL becomes null, a stored empty string
      // stays a string.
      auto opt = [&](int col) { return stmt.is_null(col) ? std::string("null") : text(stmt, col); };
      profile = fmt::format("{{\"gender\":{},\"birthday\":{},\"national_id\":{},\"phone\":{},\"email\":{},"
                            "\"address\":{},\"car_no\":{}}}",
                            int_or_null(stmt, 0), opt(1), opt(2), opt(3), opt(4), opt(5), opt(6));
    }
  }
  std::string assignment = "null";
  {
    auto stmt = TRY(db.prepare(
        "SELECT a.department_id,a.position_id,a.effective_from FROM hr_person_assignments a JOIN person_identity p "
        "ON p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1"));
    TRY(stmt.bind(1, user_no));
    if (TRY(stmt.step()))
      assignment = fmt::format("{{\"department_id\":{},\"position_id\":{},\"effective_from\":{}}}",
                               int_or_null(stmt, 0), int_or_null(stmt, 1), text(stmt, 2));
  }
  // Sorted by name within active and inactive, not by sort_order as in the organisation's list.
  // Inactive departments are included with their flag, so an assignment to one can still be
  // matched to its name.
  const std::string departments =
      TRY(short_rows(db, "SELECT id,name,active FROM hr_departments ORDER BY active DESC,name COLLATE NOCASE"));
  const std::string positions = TRY(short_rows(db, kPositionsSql));
  return fmt::format("{{\"ok\":true,\"profile\":{},\"assignment\":{},\"departments\":{},\"positions\":{}}}", profile,
                     assignment, departments, positions);
}

Result<std::optional<web::HttpReply>> handle_hr_organization(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto page = core::parse_int<std::uint32_t>(web::form_text(f, "page"));
  // A missing or unreadable page means the first; the upper limit is applied in the builder, where
  // the number of matches is known.
  return web::json_reply_or_500(hr_organization_json(call.db, web::form_text(f, "q"), page ? *page : 1));
}

Result<std::optional<web::HttpReply>> handle_people_profile(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  // An unreadable number is answered with status 200 and a false result plus the message, before
  // any query runs.
  if (!user_no) return web::json_msg_reply("200 OK", false, "人員編號無效");
  return web::json_reply_or_500(people_profile_json(call.db, *user_no));
}

}  // namespace vorn::people
