/*
 * Seeds a server's temporary database by SQL, drives the workbench routes as a given caller and
 * reads the tables back, so that a test can hold a reply against what was stored. The clock is a
 * pointer shared by the whole process: SetUp installs the fixture's own and TearDown takes it
 * away. The import fixture adds employee numbers and four shifts on top of the base set-up. Its
 * path runs from rows through a base64 workbook and the input object to a preview, whose hash the
 * apply sends back with the same input.
 */
#pragma once
// The workbench routes over real HTTP on a temp database: the fixture of the route tests and of the roster
// import's tests, shared by the tests that open the workbooks in LibreOffice.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "../auth/auth_server.h"
#include "attendance/roster_workbook.h"
#include "attendance/workbench_days.h"
#include "attendance/workbench_records.h"
#include "attendance/workbench_routes.h"
#include "attendance/workbench_versions.h"
#include "core/base64.h"
#include "core/xlsx_reader.h"
#include "core/xlsx_sheet.h"
#include "core/xlsx_writer.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::app {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// The span is in minutes from midnight: 480 to 1020 is 08:00 to 17:00.
inline attendance::Shift day_shift() { return attendance::Shift{"日班", {{480, 1020}}, {}, 0, 0, 0, 120, 2, {}, "blue"}; }
// From 17:00 to 21:00, starting the minute the day shift ends, so both fit into one day without
// overlapping.
inline attendance::Shift late_shift() { return attendance::Shift{"晚班", {{1020, 1260}}, {}, 0, 0, 0, 120, 2, {}, "blue"}; }

// Five work days followed by two rest days. The text comes from the program's own writer, so a
// test can compare it with a stored payload byte for byte.
inline std::string week_plan(const std::string& name) {
  attendance::Plan plan{name, "fixed", {}, "", "follow"};
  for (int i = 0; i < 7; ++i)
    plan.days.push_back(i < 5 ? attendance::Arrangement{"work", {day_shift()}, ""}
                              : attendance::Arrangement{"rest", {}, ""});
  return attendance::write_plan_json(plan);
}

class WorkbenchRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [no, name] : std::initializer_list<std::pair<int, const char*>>{{12, "Wang"}, {13, "Lin"}}) {
      exec(fmt::format("INSERT INTO users(user_no,name) VALUES({},'{}')", no, name));
      exec(fmt::format("INSERT INTO person_identity(user_no) VALUES({})", no));
    }
    platform::set_clock(&clock_);
    // Dates in 2024 are therefore past, where an assignment needs a reason, and 2025-03-10 lies
    // ahead, where a draft passes with an empty one.
    clock_.set_unix_ms(1'740'794'400'000);  // 2025-03-01 10:00 in Taipei
  }
  // Members are destroyed in reverse order, so clock_ goes before server. The pointer has to be
  // cleared first, or the running server could read a dead clock.
  void TearDown() override { platform::set_clock(nullptr); }
  // A failed ASSERT returns from this helper alone; the calling test is marked as failed but goes
  // on.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::string one(const std::string& sql) {
    auto v = db.query_text(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : std::string("<null>");
  }
  // Columns are joined by |, a row ends with ; and a null prints as -, so an open-ended assignment
  // reads 7|2024-01-01|-; and no rows give an empty string.
  std::string rows(const std::string& sql) {
    auto stmt = db.prepare(sql).value();
    std::string out;
    while (stmt.step().value()) {
      for (int i = 0; i < stmt.column_count(); ++i) {
        if (i) out += '|';
        out += stmt.is_null(i) ? std::string("-") : stmt.text(i);
      }
      out += ";";
    }
    return out;
  }
  vorn::test::HttpResponse get(const std::string& target, const Caller& as) {
    return server.get(target, as.headers(false));
  }
  // The JSON travels as one form field, so it is percent-encoded; a bare & or + inside it would
  // otherwise be read as form syntax.
  vorn::test::HttpResponse post(const std::string& route, const std::string& data, int timeout_ms = 10000) {
    return server.post("/api/attendance/workbench/" + route, "data=" + web::percent_encode(data), staff.headers(true),
                       timeout_ms);
  }
  // Read from the table and not from a reply. The row must exist: without it one() gives <null>,
  // on which stoll throws.
  std::int64_t revision() { return std::stoll(one("SELECT value FROM app_settings WHERE key="
                                                  "'attendance_workbench_revision'")); }
  // People whose employment touches March 2025 (14 ends on its first day, so it is listed; 15 starts in April;
  // 16 is inactive without an end) and one shift, for the month's roster template.
  void add_template_people() {
    exec("UPDATE users SET emp_id='E012' WHERE user_no=12; UPDATE users SET emp_id='0013' WHERE user_no=13");
    for (auto [no, start, end, status] : std::initializer_list<std::tuple<int, const char*, const char*, const char*>>{
             {14, "2024-01-01", "2025-03-01", "inactive"}, {15, "2025-04-01", "", "active"}, {16, "", "", "inactive"}}) {
      exec(fmt::format("INSERT INTO users(user_no,name,emp_id,employment_start,employment_end,employment_status) "
                       "VALUES({0},'P{0}','E{0}','{1}','{2}','{3}'); INSERT INTO person_identity(user_no) VALUES({0})",
                       no, start, end, status));
    }
    // The id 12 matters: the template's reference sheet lists this shift under the code S12.
    exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(12,12,'shift','日班','" +
         attendance::write_shift_json(day_shift()) + "',1)");
  }
  // The roster sheet of March's template for add_template_people, rows padded to the nine columns.
  static Rows template_roster() {
    return {{"員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"},
            {"E012", "Wang", "", "", "", "", "", "", ""},
            {"0013", "Lin", "", "", "", "", "", "", ""},
            {"E14", "P14", "", "", "", "", "", "", ""}};
  }
  static std::string refusal(std::string_view msg) { return fmt::format(R"({{"ok":false,"msg":"{}"}})", msg); }

  // Declaration order counts: db is taken from server and the callers are made through db.
  AuthServer server;
  core::Db db = server.db();
  Caller staff = make_caller(db, "staff", "attendance");
  Caller viewer = make_caller(db, "viewer", "people");
  platform::ManualClock clock_;
};

// The cell texts of a workbook part, rows padded to `width`.
inline std::vector<std::vector<std::string>> sheet_texts(const std::vector<core::XlsxEntry>& parts, const std::string& name,
                                                  std::size_t width) {
  const auto xml = core::xlsx_entry(parts, name);
  if (!xml) return {};
  std::vector<std::vector<std::string>> out;
  const std::vector<core::SheetRow> rows = core::read_sheet_rows(*xml, {}, 20000, 128, true).value();
  for (const core::SheetRow& row : rows) {
    std::vector<std::string> texts;
    for (const core::SheetCell& c : row.cells) texts.push_back(c.value);
    // Short rows are filled with empty texts, while a row wider than asked keeps its extra cells,
    // so unexpected columns still show in a comparison.
    texts.resize(std::max(width, texts.size()));
    out.push_back(std::move(texts));
  }
  return out;
}

// A roster workbook as our writer makes it: the header row, then the given rows (A to I and beyond).
inline std::string roster_base64(const std::vector<std::vector<std::string>>& rows) {
  core::XlsxSheet sheet{.name = "任意名稱"};
  sheet.rows.push_back({"員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"});
  for (const auto& r : rows) sheet.rows.push_back(r);
  return core::base64_encode(std::string_view(core::write_xlsx({sheet})));
}

class RosterImport : public WorkbenchRoutes {
 protected:
  void SetUp() override {
    // The base must run first, as the update below needs the rows of users 12 and 13.
    WorkbenchRoutes::SetUp();
    exec("UPDATE users SET emp_id='E012' WHERE user_no=12; UPDATE users SET emp_id='E013' WHERE user_no=13");
    for (int no : {14, 15}) {
      exec(fmt::format("INSERT INTO users(user_no,name,emp_id) VALUES({0},'P{0}','{1}'); INSERT INTO "
                       "person_identity(user_no) VALUES({0})",
                       no, "SAME"));
    }
    // The ids 1 to 4 give the codes S1 to S4. The night shift runs from 22:00 to 30:00, which is
    // 06:00 the next day, and the early one from 05:00 to 10:00, so the two collide on consecutive
    // days.
    exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(1,1,'shift','日班','" +
         attendance::write_shift_json(day_shift()) + "',1),(2,2,'shift','晚班','" +
         attendance::write_shift_json(late_shift()) + "',1),(3,3,'shift','夜班','" +
         attendance::write_shift_json(attendance::Shift{"夜班", {{1320, 1800}}, {}, 0, 0, 0, 120, 2, {}, "blue"}) +
         "',1),(4,4,'shift','早班','" +
         attendance::write_shift_json(attendance::Shift{"早班", {{300, 600}}, {}, 0, 0, 0, 120, 2, {}, "blue"}) +
         "',1)");
  }
  json input(const std::string& workbook, const json& review = json::object()) {
    return {{"month", "2025-03"}, {"workbook", workbook}, {"review", review}};
  }
  vorn::test::HttpResponse preview(const json& in) { return post("import-preview", in.dump()); }
  vorn::test::HttpResponse apply(const json& in, const std::string& hash, const std::string& reason = "") {
    return post("import-apply", json{{"input", in}, {"preview", hash}, {"reason", reason}}.dump());
  }
  // status|message of each listed row, in order.
  static std::string judged(const json& p) {
    // A row reads as number:status|message|proposed; and an empty message leaves two bars
    // together, as in 2:new||日班;.
    std::string out;
    for (const json& r : p.at("rows"))
      out += std::to_string(r.at("row").get<int>()) + ":" + r.at("status").get<std::string>() + "|" +
             r.at("message").get<std::string>() + "|" + r.at("proposed").get<std::string>() + ";";
    return out;
  }
};

}  // namespace vorn::app
