/*
 * Answers the workbench requests: route_workbench takes the fields from the query string or the
 * body, dispatch picks the operation by the path, and the JSON value or the failure travels back
 * up as a Result to be written as the reply. The version, assignment and confirmation writers
 * parse and check what needs no database first, and only then enter in_workbench_write, so
 * malformed input does not take the write lock. Inside the transaction they read the current
 * state, compare it with what the screen had loaded, change rows and end with a raise of the
 * workbench revision.
 */
#include "attendance/workbench_routes.h"

#include <nlohmann/json.hpp>
#include <set>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "attendance/leave_rules.h"
#include "attendance/roster_import.h"
#include "attendance/roster_workbook.h"
#include "attendance/workbench_days.h"
#include "attendance/workbench_grid.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_versions.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/form.h"
#include "web/reply.h"
#include "web/session.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;
using Reply = Result<std::optional<web::HttpReply>>;

constexpr std::string_view kPrefix = "/api/attendance/workbench/";

// The field "data": "送出的考勤資料格式無效" for text that is no JSON, else the strict reader's tree, which keeps
// repeated members for the record readers to refuse.
Result<core::JsonValue> data_value(const web::FormFields& f) {
  // Called only for its failure; the value it gives is dropped and the field is read again by the
  // strict reader below.
  TRY(web::parse_workbench_data(f));
  auto value = core::parse_json(web::form_text(f, "data"));
  if (!value) return fail("送出的考勤資料格式無效");
  return std::move(*value);
}

// A missing member and one that as_int64 gives no number for look the same to the caller: both are
// none.
std::optional<std::int64_t> member_int64(const core::JsonValue& data, std::string_view name) {
  const core::JsonValue* v = data.find(name);
  return v ? v->as_int64() : std::nullopt;
}

// An unsigned decimal number as the grid and the board read them: `fallback` for anything else.
std::int64_t unsigned_field(const web::FormFields& f, std::string_view key, std::int64_t fallback) {
  const std::string text = web::form_text(f, key);
  // Digits only, so "-1", "+3" and " 5" all give the fallback, and the result is never negative
  // unless the fallback is.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  const auto n = core::parse_int<std::uint64_t>(text);
  if (!n) return fallback;
  // A number between INT64_MAX and UINT64_MAX is capped rather than refused: 9223372036854775808
  // gives 9223372036854775807.
  return *n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(*n);
}

// The date moved by `days`, so 2024-03-01 with -1 gives "2024-02-29". When add_days gives no date,
// the unmoved date is written instead.
std::string ymd_shifted(const web::CivilDate& date, std::int64_t days) {
  auto d = add_days(date, days);
  return d ? format_ymd(*d) : format_ymd(date);
}

// Adds to the stored configuration what the session may do, found by asking the route rules about
// one route per capability; "schedule", for instance, follows the draft route. A call without a
// session gets false for all four.
Result<json> config_reply(web::RouteCall& call) {
  json out = TRY(workbench_config(call.db));
  json caps = json::object();
  const auto allowed = [&](std::string_view method, std::string_view path) {
    return call.session != nullptr && web::auth_hooks()->route_allowed(*call.session, method, path);
  };
  caps["schedule"] = allowed("POST", "/api/attendance/workbench/draft");
  caps["settings"] = allowed("POST", "/api/attendance/workbench/shift");
  caps["review"] = allowed("POST", "/api/attendance/workbench/confirm");
  caps["daily"] = allowed("GET", "/api/attendance/workbench/daily");
  out["capabilities"] = std::move(caps);
  return out;
}

// The board builder returns JSON text, which is parsed back into a value so that this reply leaves
// through the same writer as the others.
Result<json> daily_reply(core::Db& db, const web::FormFields& f) {
  const std::string board =
      TRY(build_day_board(db, web::form_text(f, "date"), web::form_text(f, "q"), web::form_text(f, "filter"),
                          static_cast<std::uint64_t>(unsigned_field(f, "page", 1)), std::nullopt, false,
                          web::form_text(f, "department")));
  // The last argument turns exceptions off: bad text gives a discarded value, tested below,
  // instead of a throw.
  json value = json::parse(board, nullptr, false);
  if (value.is_discarded()) return fail("出勤看板資料格式無效");
  return value;
}

// Drafts and publishing differ only in the flag passed on. The batch is read before the
// transaction begins, so a malformed one fails without waiting for the lock.
Result<json> days_reply(core::Db& db, const web::FormFields& f, std::int64_t account, bool publish) {
  const core::JsonValue data = TRY(data_value(f));
  const Batch batch = TRY(batch_from_value(data));
  return in_workbench_write(db, [&] { return save_wb_days(db, batch, account, publish); });
}

Result<json> dispatch(web::RouteCall& call, std::string_view path, const web::FormFields& f, std::int64_t account) {
  core::Db& db = call.db;
  if (path.ends_with("/daily")) return daily_reply(db, f);
  // route_workbench has already checked the prefix, so substr cannot start past the end. A path
  // that is just the prefix gives an empty name and falls through to the unsupported text.
  const std::string_view name = path.substr(kPrefix.size());
  if (name == "config") return config_reply(call);
  if (name == "import-template") return build_roster_template(db, web::form_text(f, "month"));
  if (name == "import-preview") {
    const core::JsonValue data = TRY(data_value(f));
    auto input = input_from_value(data);
    if (!input) return fail("匯入預覽格式無效");
    // Judged against one consistent state; never committed, so a preview leaves nothing.
    auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
    return preview_reply(TRY(preview_roster_import(db, *input, account)));
  }
  if (name == "import-apply") {
    const core::JsonValue data = TRY(data_value(f));
    auto apply = apply_from_value(data);
    if (!apply) return fail("匯入草稿格式無效");
    return apply_roster_import(db, *apply, account);
  }
  if (name == "grid")
    return workbench_grid(db, web::form_text(f, "from"), unsigned_field(f, "days", 0), web::form_text(f, "q"),
                          web::form_text(f, "department"), unsigned_field(f, "page", 1));
  // The last part of the path doubles as the version's `kind`, stored as it stands in
  // attendance_wb_versions, so these two names must stay equal to the kinds the queries look for.
  if (name == "shift" || name == "plan") {
    const core::JsonValue data = TRY(data_value(f));
    return save_wb_version(db, name, data, account);
  }
  if (name == "assign") {
    const core::JsonValue data = TRY(data_value(f));
    const Assignment assignment = TRY(assignment_from_value(data));
    return assign_wb_plan(db, assignment, account);
  }
  if (name == "draft" || name == "publish") return days_reply(db, f, account, name == "publish");
  if (name == "confirm") {
    const core::JsonValue data = TRY(data_value(f));
    return confirm_wb_shift(db, data, account);
  }
  return fail(std::string(kUnsupportedWorkbenchText));
}

// Whether the path's fields come from the query string.
bool reads_query(std::string_view path) {
  // Has to agree with dispatch: an operation that takes its fields from the query string and is
  // not listed here would find the body's fields instead.
  return path.ends_with("/config") || path.ends_with("/grid") || path.ends_with("/daily") ||
         path.ends_with("/import-template");
}

}  // namespace

std::string write_workbench_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads, validates and rewrites the record before the transaction. What is stored is the writer's
// form of the parsed record, not the text that was sent. A missing revision is passed on as none,
// which save_wb_version_row refuses.
Result<json> save_wb_version(core::Db& db, std::string_view kind, const core::JsonValue& data,
                             std::int64_t account_id) {
  const std::optional<std::int64_t> family = member_int64(data, "family");
  const std::optional<std::int64_t> revision = member_int64(data, "revision");
  // Stands in for a missing payload, so that the record reader gets a value to judge and its own
  // message is returned. It is static because `payload` is a reference to it.
  static const core::JsonValue kAbsent;
  const core::JsonValue* payload_value = data.find("payload");
  const core::JsonValue& payload = payload_value ? *payload_value : kAbsent;
  std::string name;
  std::string text;
  if (kind == "shift") {
    const Shift shift = TRY(shift_from_value(payload));
    TRY(validate_shift(shift));
    name = shift.name;
    text = write_shift_json(shift);
  } else {
    const Plan plan = TRY(plan_from_value(payload));
    TRY(validate_plan(plan));
    name = plan.name;
    text = write_plan_json(plan);
  }
  const SavedWbVersion saved = TRY(in_workbench_write(
      db, [&] { return save_wb_version_row(db, kind, name, text, family, revision, account_id); }));
  return json{{"ok", true}, {"id", saved.id}, {"revision", saved.revision}, {"msg", kVersionSavedText}};
}

// Checks the range and the people, then for each person cuts the overlapping assignments and
// inserts the new one. A failure at any person returns out of the transaction uncommitted, so
// people already handled keep their old rows.
Result<json> assign_wb_plan(core::Db& db, const Assignment& a, std::int64_t account_id) {
  std::optional<std::string> to = a.to;
  // An empty end means open-ended and has to become none: it is bound as NULL, and the queries
  // below recognise an open end only by NULL.
  if (to && to->empty()) to.reset();
  const web::CivilDate from = TRY(parse_wb_date(a.from));
  std::optional<web::CivilDate> to_date;
  if (to) {
    to_date = TRY(parse_wb_date(*to));
    // Dates are compared as text, here and in the SQL, which gives calendar order because year,
    // month and day stand in that order at fixed widths.
    if (*to < a.from) return fail(std::string(kAssignEndBeforeStartText));
  }
  // The set exposes duplicates by its size: user numbers 7, 7, 9 leave two members against three
  // sent, and the request is refused.
  const std::set<std::uint32_t> people(a.user_nos.begin(), a.user_nos.end());
  if (people.empty() || people.size() > 500 || people.size() != a.user_nos.size())
    return fail(std::string(kAssignPeopleText));
  // The last day of a part kept before the range and the first day of a part kept after it.
  // day_after stays empty for an open end, where no later part can exist.
  const std::string day_before = ymd_shifted(from, -1);
  const std::string day_after = to_date ? ymd_shifted(*to_date, 1) : std::string();
  return in_workbench_write(db, [&]() -> Result<json> {
    // Checked inside the transaction, so no other writer can raise the revision between this check
    // and the raise at the end.
    TRY(check_wb_revision(db, a.revision));
    TRY(check_correction_reason(db, a.from, a.reason));
    // Whole months are compared: 2024-03-15 to 2024-05-02 is refused if 2024-03, 2024-04 or
    // 2024-05 is closed. Without an end, any closed month from the first one on refuses it.
    const std::optional<std::string> last_month = to ? std::optional<std::string>(to->substr(0, 7)) : std::nullopt;
    if (TRY(db.query_int("SELECT 1 FROM attendance_period_closes WHERE status='closed' AND month>=?1 "
                         "AND (?2 IS NULL OR month<=?2) LIMIT 1",
                         a.from.substr(0, 7), last_month)))
      return fail(std::string(kAssignClosedMonthText));
    // The kind is part of the lookup, so the id of a shift version is not accepted as a plan.
    const auto payload =
        TRY(db.query_text("SELECT payload FROM attendance_wb_versions WHERE id=?1 AND kind='plan'", a.plan_id));
    if (!payload) return fail("找不到班表");
    // The parsed plan is dropped; the call makes an unreadable payload fail before any assignment
    // is touched.
    TRY(parse_plan_json(*payload));
    for (const std::uint32_t user_no : people) {
      const std::int64_t person = TRY(require_person_id(db, user_no));
      // The employment end is compared with the first day of the range only, and an end on that
      // very day still passes.
      if (!TRY(db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active' AND "
                            "(employment_end IS NULL OR employment_end='' OR employment_end>=?2)",
                            static_cast<std::int64_t>(user_no), a.from)))
        return fail("人員 #" + std::to_string(user_no) + " 不在可指派的任職範圍");
      struct Row {
        std::int64_t id, plan;
        std::string starts;
        std::optional<std::string> ends;
      };
      // The rows are collected first and the statement is closed with its block, because the loop
      // below deletes from and inserts into the table being read.
      std::vector<Row> rows;
      {
        auto stmt = TRY(db.prepare(
            "SELECT id,plan_id,starts_on,ends_on FROM attendance_wb_assignments WHERE person_id=?1 AND "
            "(ends_on IS NULL OR ends_on>=?2) AND (?3 IS NULL OR starts_on<=?3) ORDER BY id"));
        TRY(stmt.bind_all(person, a.from, to));
        while (TRY(stmt.step()))
          rows.push_back({stmt.int64(0), stmt.int64(1), stmt.text(2),
                          stmt.is_null(3) ? std::nullopt : std::optional<std::string>(stmt.text(3))});
      }
      // Each old row is replaced by what lies outside the new range. With a new range of
      // 2024-03-01 to 2024-03-31, a row of 2024-01-01 to 2024-12-31 leaves 2024-01-01 to
      // 2024-02-29 and 2024-04-01 to 2024-12-31. A row wholly inside leaves nothing, and an
      // open-ended row keeps its open end in the later part.
      for (const Row& row : rows) {
        TRY(db.run("DELETE FROM attendance_wb_assignments WHERE id=?1", row.id));
        if (row.starts < a.from)
          TRY(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                     "VALUES(?1,?2,?3,?4,?5)",
                     person, row.plan, row.starts, day_before, account_id));
        if (to && (!row.ends || *row.ends > *to))
          TRY(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                     "VALUES(?1,?2,?3,?4,?5)",
                     person, row.plan, day_after, row.ends, account_id));
      }
      TRY(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                 "VALUES(?1,?2,?3,?4,?5)",
                 person, a.plan_id, a.from, to, account_id));
    }
    // One raise and one audit row cover the whole request, however many people it names.
    const std::int64_t revision =
        TRY(bump_wb_revision(db, account_id, kAuditWbAssign,
                             "plan=" + std::to_string(a.plan_id) + ";count=" + std::to_string(people.size()) +
                                 ";from=" + a.from + ";to=" + to.value_or("") + ";reason=" + a.reason));
    return json{{"ok", true}, {"revision", revision}, {"msg", kAssignedText}};
  });
}

// Does not compare the workbench revision; the day's source takes that role, so changes to other
// days or people do not refuse a confirmation.
Result<json> confirm_wb_shift(core::Db& db, const core::JsonValue& data, std::int64_t account_id) {
  // Read leniently: a member of another type or out of range takes its default.
  const auto text_member = [&](std::string_view name) {
    const core::JsonValue* v = data.find(name);
    return v && v->is_string() ? v->text : std::string();
  };
  // Stays 0 unless the number fits 32 bits; the bound keeps the cast from wrapping a larger number
  // onto another user's.
  std::uint32_t user_no = 0;
  if (const core::JsonValue* v = data.find("user_no"))
    if (auto n = v->as_uint64(); n && *n < 4294967296ULL) user_no = static_cast<std::uint32_t>(*n);
  // Kept optional because 0 is a real choice, the first candidate; a missing index must not turn
  // into it.
  std::optional<std::uint64_t> index;
  if (const core::JsonValue* v = data.find("index")) index = v->as_uint64();
  const std::int64_t source_revision = member_int64(data, "source_revision").value_or(0);
  const std::string date = text_member("date");
  const std::string reason = text_member("reason");
  // The minimum counts the trimmed text and the maximum the text as sent: "  ab  " is too short,
  // and 300 characters plus a trailing space are too long. The reason is stored untrimmed.
  if (core::utf8_char_count(core::trim_unicode_space(reason)) < 3 || core::utf8_char_count(reason) > 300)
    return fail(std::string(kConfirmReasonText));
  const web::CivilDate day = TRY(parse_wb_date(date));
  return in_workbench_write(db, [&]() -> Result<json> {
    TRY(ensure_month_open(db, date));
    const std::int64_t person = TRY(require_person_id(db, user_no));
    const auto resolved = TRY(resolve_arrangement(db, person, day));
    if (!resolved) return fail(std::string(kNoArrangementText));
    // If the screen showed plan version 12 (source -12) and a day with row id 41 has since been
    // published, the source is now 41 and the confirmation is refused.
    if (source_revision != resolved->source) return fail(std::string(kConfirmSourceText));
    // The index counts from 0: with two candidate shifts, 0 and 1 pass and 2 is refused.
    if (resolved->arrangement.day_type != "auto" || !index || *index >= resolved->arrangement.shifts.size())
      return fail(std::string(kConfirmCandidateText));
    TRY(db.run("INSERT INTO attendance_wb_confirmations(person_id,work_date,source_revision,shift_index,reason,"
               "created_by) VALUES(?1,?2,?3,?4,?5,?6)",
               person, date, resolved->source, static_cast<std::int64_t>(*index), reason, account_id));
    // Raising the revision also makes screens loaded before this confirmation stale for the writes
    // that check it.
    TRY(bump_wb_revision(db, account_id, kAuditWbConfirm,
                         "person=" + std::to_string(person) + ";date=" + date +
                             ";candidate=" + std::to_string(*index) + ";reason=" + reason));
    return json{{"ok", true}, {"msg", kConfirmedText}};
  });
}

Result<std::optional<web::HttpReply>> route_workbench(web::RouteCall& call) {
  const std::string& path = call.request.path;
  const web::FormFields f =
      web::parse_form_fields(reads_query(path) ? call.request.query : call.request.body_text);
  // A call without an actor is recorded under account 0.
  const std::int64_t account = call_actor(call).value_or(0);
  auto reply = path.starts_with(kPrefix) ? dispatch(call, path, f, account)
                                         : Result<json>(fail(std::string(kUnsupportedWorkbenchText)));
  // A failed operation becomes a finished 400 reply here, so the router receives a successful
  // Result either way.
  if (!reply) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, reply.error().message));
  return std::optional<web::HttpReply>(
      web::HttpReply{"200 OK", "application/json", write_workbench_json(*reply)});
}

}  // namespace vorn::attendance
