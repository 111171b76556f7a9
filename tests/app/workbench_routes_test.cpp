// The workbench routes over real HTTP with the program's route table on a temp database: the configuration with
// the caller's capabilities, versions guarded by the revision with their audit rows, the grid's refusals, the cut
// of overlapping assignments, day drafts and publishing, and a confirmation bound to the day's publication.
#include "workbench_fixture.h"

namespace vorn::app {
namespace {

// The four capabilities belong to the staff caller, made with the attendance role, and revision 0
// is the state before the first write.
TEST_F(WorkbenchRoutes, ConfigCarriesTheCallersCapabilities) {
  auto r = get("/api/attendance/workbench/config", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  // nlohmann::json keeps an object's members sorted by key, so dumping the parsed value gives the
  // sorted, compact text that the raw body is held against below.
  const json c = json_of(r);
  EXPECT_EQ(c.at("capabilities"), (json{{"daily", true}, {"review", true}, {"schedule", true}, {"settings", true}}));
  EXPECT_EQ(c.at("revision"), 0);
  // Members in byte order at every level: the body is exactly what the ordered writer gives.
  EXPECT_EQ(r.body, c.dump());
  EXPECT_NE(r.body.find(R"("capabilities":{"daily":true,"review":true,"schedule":true,"settings":true})"),
            std::string::npos);
}

// A write sends the revision it last read. It succeeds when that is still current and moves it on
// by one; otherwise it is refused, so two screens cannot overwrite each other unnoticed.
TEST_F(WorkbenchRoutes, AVersionIsGuardedByTheRevisionAndAudited) {
  const std::string plan = week_plan("標準週");
  const std::string request = R"({"payload":)" + plan + R"(,"family":null,"revision":0})";
  auto r = post("plan", request);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.body,
            R"({"id":1,"msg":"已保存新版本，既有指派與歷史設定不變；可從指定日期重新指派。","ok":true,"revision":1})");
  // With family null the version starts a family of its own, numbered like its id, hence 1|1. The
  // payload column must equal the JSON that was sent.
  EXPECT_EQ(rows("SELECT id,family,kind,name,payload FROM attendance_wb_versions"), "1|1|plan|標準週|" + plan + ";");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='attendance_workbench_version'"), "kind=plan;version=1");
  // The same request again read revision 0: stale, and nothing written.
  r = post("plan", request);
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, refusal(attendance::kStaleRevisionText));
  EXPECT_EQ(revision(), 1);
  // A new version of the family; a shift cannot continue a plan family; no revision is never current.
  r = post("plan", R"({"payload":)" + plan + R"(,"family":1,"revision":1})");
  // The new version joins family 1 under its own id 2, and the revision is now 2.
  EXPECT_EQ(json_of(r).at("id"), 2);
  EXPECT_EQ(one("SELECT family FROM attendance_wb_versions WHERE id=2"), "1");
  // The shift names family 1 together with the current revision 2, so the refusal can come from
  // the kind of the family and not from a stale revision.
  const std::string shift = attendance::write_shift_json(day_shift());
  EXPECT_EQ(post("shift", R"({"payload":)" + shift + R"(,"family":1,"revision":2})").body,
            refusal(attendance::kVersionFamilyMissingText));
  EXPECT_EQ(post("shift", R"({"payload":)" + shift + "}").body, refusal(attendance::kStaleRevisionText));
  // Revision 2 is still accepted here, which shows that the refusals before it did not move it.
  EXPECT_EQ(json_of(post("shift", R"({"payload":)" + shift + R"(,"revision":2})")).at("id"), 3);
  // Not JSON on any writing route, before anything else.
  for (const char* route : {"shift", "plan", "assign", "draft", "publish", "confirm"}) {
    r = post(route, "abc");
    EXPECT_EQ(r.status, "400 Bad Request") << route;
    EXPECT_EQ(r.body, refusal("送出的考勤資料格式無效")) << route;
  }
}

// Bad parameters are not treated alike: a days value that is no number is refused, while an
// unreadable or empty page falls back to the first.
TEST_F(WorkbenchRoutes, TheGridRefusesItsRangeAndTheBoardTakesADepartment) {
  EXPECT_EQ(get("/api/attendance/workbench/grid?from=2025-03-01&days=abc", staff).body,
            refusal("日期範圍需為 1～31 天"));
  EXPECT_EQ(get("/api/attendance/workbench/grid?from=1999-12-01&days=7", staff).body,
            refusal("日期需介於 2000～2100 年"));
  const json grid = json_of(get("/api/attendance/workbench/grid?from=2025-03-01&days=7&page=abc", staff));
  EXPECT_EQ(grid.at("page"), 1) << grid.dump();
  // Both seeded people have no department and are found under the label 未分部門. A department that
  // nobody has gives a total of 0 and no refusal.
  auto r = get("/api/attendance/workbench/daily?date=2025-03-03&page=&department=" + web::percent_encode("未分部門"), staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(json_of(r).at("total"), 2);
  EXPECT_EQ(json_of(get("/api/attendance/workbench/daily?date=2025-03-03&department=X", staff)).at("total"), 0);
}

TEST_F(WorkbenchRoutes, AnAssignmentCutsTheRowsItOverlaps) {
  // The plans differ in id and name but not in their week, so the rows below are told apart by 7
  // and 9.
  exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(7,7,'plan','甲','" +
       week_plan("甲") + "',1),(9,9,'plan','乙','" + week_plan("乙") + "',1)");
  // Assignments refer to the identity row's id, which need not equal the user number 12.
  const std::string wang = one("SELECT id FROM person_identity WHERE user_no=12");
  exec("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) VALUES(" + wang +
       ",7,'2024-01-01',NULL,1)");
  // The to argument is pasted in as raw JSON, so callers bring their own quotes and an open end is
  // a pair of them. The revision is read afresh for the call, which keeps staleness from hiding
  // the refusal under test.
  const auto assign = [&](const std::string& users, const std::string& to, const std::string& reason) {
    return post("assign", R"({"user_nos":[)" + users + R"(],"plan_id":9,"from":"2024-03-01","to":)" + to +
                              R"(,"revision":)" + std::to_string(revision()) + R"(,"reason":")" + reason + "\"}");
  };
  // A past start needs a reason; repeated or no people are refused; none of it writes.
  EXPECT_EQ(assign("12", "\"2024-03-31\"", " ab ").body, refusal(attendance::kReasonNeededText));
  EXPECT_EQ(assign("12,12", "\"2024-03-31\"", "更正班表").body, refusal(attendance::kAssignPeopleText));
  EXPECT_EQ(assign("", "\"2024-03-31\"", "更正班表").body, refusal(attendance::kAssignPeopleText));
  EXPECT_EQ(assign("12", "\"2024-02-01\"", "更正班表").body, refusal(attendance::kAssignEndBeforeStartText));
  // Wang could take the plan, but Lin is now inactive, and one person out of range refuses the
  // request for both.
  exec("UPDATE users SET employment_status='inactive' WHERE user_no=13");
  EXPECT_EQ(assign("12,13", "\"2024-03-31\"", "更正班表").body, refusal("人員 #13 不在可指派的任職範圍"));
  EXPECT_EQ(rows("SELECT plan_id,starts_on,ends_on FROM attendance_wb_assignments"), "7|2024-01-01|-;");

  // The new span falls inside the open row of plan 7, which is split: its head ends on 2024-02-29,
  // the day before the start in a leap year, and its tail resumes on 2024-04-01 with no end.
  // Revision 1 in the reply shows that the refusals above did not count.
  auto r = assign("12", "\"2024-03-31\"", "更正班表");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.body, R"({"msg":"班表方案已指派；個別日期已發布的安排仍優先。","ok":true,"revision":1})");
  EXPECT_EQ(rows("SELECT plan_id,starts_on,ends_on FROM attendance_wb_assignments ORDER BY starts_on"),
            "7|2024-01-01|2024-02-29;9|2024-03-01|2024-03-31;7|2024-04-01|-;");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='attendance_workbench_assign'"),
            "plan=9;count=1;from=2024-03-01;to=2024-03-31;reason=更正班表");
  // The grid's cells carry the plan version of the assignment in force, null without one; a published day of
  // its own leaves it as it is.
  exec("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) VALUES(" + wang +
       ",'2024-03-01','{\"day_type\":\"rest\",\"shifts\":[],\"note\":\"\"}','',1)");
  // Builds one line per person, the name and then the plan id of each day, so 7,7,9 reads as three
  // consecutive dates.
  const auto plans_in_grid = [&](const std::string& from, int days) {
    const json grid = json_of(get(fmt::format("/api/attendance/workbench/grid?from={}&days={}&page=1", from, days), staff));
    std::string out;
    for (const json& person : grid.at("people")) {
      out += person.at("name").get<std::string>() + ":";
      for (const json& cell : person.at("days")) out += cell.at("plan_id").dump() + ",";
      out += ";";
    }
    return out;
  };
  // The range covers 28 and 29 February and 1 March, both sides of the cut. The last of them has a
  // published rest day and still shows plan 9. Lin is inactive without an end date and stays
  // listed.
  EXPECT_EQ(plans_in_grid("2024-02-28", 3), "Lin:null,null,null,;Wang:7,7,9,;");
  EXPECT_EQ(plans_in_grid("2024-03-31", 2), "Lin:null,null,;Wang:9,7,;");
  // Open-ended (to ""): nothing of the old rows survives from `from` onwards.
  ASSERT_EQ(assign("12", "\"\"", "重新指派").status, "200 OK");
  // The head of plan 7 is untouched, while the tail from 2024-04-01 and the earlier plan 9 row,
  // which ended on 2024-03-31, have made way for one open row.
  EXPECT_EQ(rows("SELECT plan_id,starts_on,ends_on FROM attendance_wb_assignments ORDER BY starts_on"),
            "7|2024-01-01|2024-02-29;9|2024-03-01|-;");
  // A closed month inside the range.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2024-05',1,'closed','{}','',1)");
  // May lies between the first and last month of the range, so checking the two ends alone would
  // miss it.
  EXPECT_EQ(assign("12", "\"2024-06-30\"", "重新指派").body, refusal(attendance::kAssignClosedMonthText));
}

// Carries one day from draft to publication to confirmation. The confirmation is tied to the id of
// the publication it was made for, so each new publication of the day makes an older id unusable.
TEST_F(WorkbenchRoutes, DraftsPublishAndAConfirmationFollowsThePublication) {
  const auto arrangement = [](const attendance::Arrangement& a) { return attendance::write_arrangement_json(a); };
  // An auto day lists candidates in order: index 0 is the day shift and index 1 the late one. The
  // confirmations below pick by that index.
  const std::string autoday = arrangement({"auto", {day_shift(), late_shift()}, ""});
  // Reads the revision when called. A batch text built once and sent twice would be stale the
  // second time, because the first write moves the revision on.
  const auto batch = [&](const std::string& day) {
    return R"({"revision":)" + std::to_string(revision()) +
           R"(,"edits":[{"user_no":12,"date":"2025-03-10","arrangement":)" + day + R"(}],"reason":""})";
  };
  // Revision 0 is current here, so the empty list of edits is what gets refused.
  EXPECT_EQ(post("draft", R"({"revision":0,"edits":[],"reason":""})").body, refusal(attendance::kBatchSizeText));
  EXPECT_EQ(post("publish", R"({"revision":5,"edits":[{"user_no":12,"date":"2025-03-10","arrangement":)" + autoday +
                                R"(}],"reason":""})")
                .body,
            refusal(attendance::kStaleRevisionText));
  auto r = post("draft", batch(autoday));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(json_of(r).at("msg"), attendance::kDraftedText);
  r = post("publish", batch(autoday));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(json_of(r).at("msg"), attendance::kPublishedText);
  // The newest publication's id, which a confirmation has to name as its source. It is a different
  // number from the workbench revision.
  const std::string source = one("SELECT MAX(id) FROM attendance_wb_published");

  // The request carries no workbench revision; the source id takes its place as the guard.
  const auto confirm = [&](const std::string& index, const std::string& src, const std::string& reason) {
    return post("confirm", R"({"user_no":12,"date":"2025-03-10","index":)" + index + R"(,"source_revision":)" + src +
                               R"(,"reason":")" + reason + "\"}");
  };
  EXPECT_EQ(confirm("0", source, " ab ").body, refusal(attendance::kConfirmReasonText));
  // With two candidates the valid indexes are 0 and 1, so 2 is one past the end, and null names no
  // candidate at all.
  EXPECT_EQ(confirm("2", source, "晚到改班").body, refusal(attendance::kConfirmCandidateText));
  EXPECT_EQ(confirm("null", source, "晚到改班").body, refusal(attendance::kConfirmCandidateText));
  EXPECT_EQ(confirm("1", "0", "晚到改班").body, refusal(attendance::kConfirmSourceText));
  const std::int64_t before = revision();
  r = confirm("1", source, "晚到改班");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.body, R"({"msg":"班別已確認，出勤已依該班別重新核對，原始打卡保留。","ok":true})");
  // A confirmation moves the workbench revision too, although its reply does not mention the new
  // number. A screen that holds the old one will be stale at its next write.
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(rows("SELECT source_revision,shift_index,reason FROM attendance_wb_confirmations"),
            source + "|1|晚到改班;");
  // Republished, the day has a new source: the screen's old one no longer applies.
  ASSERT_EQ(post("publish", batch(autoday)).status, "200 OK");
  EXPECT_EQ(confirm("1", source, "晚到改班").body, refusal(attendance::kConfirmSourceText));
  // A work day has no candidates to confirm.
  ASSERT_EQ(post("publish", batch(arrangement({"work", {day_shift()}, ""}))).status, "200 OK");
  // The source is the current one and index 0 does name the listed shift, so the refusal comes
  // from the day's type alone.
  EXPECT_EQ(confirm("0", one("SELECT MAX(id) FROM attendance_wb_published"), "晚到改班").body,
            refusal(attendance::kConfirmCandidateText));
  // The one accepted confirmation is still stored after both later publications.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM attendance_wb_confirmations"), "1;");
}

// Reads the produced file back with the program's own reader. The first sheet is for filling in;
// the second lists the codes and words that it takes.
TEST_F(WorkbenchRoutes, TheMonthsTemplateListsThePeopleAndTheCodes) {
  add_template_people();
  // Month 13 is caught by the date check, so the message speaks of the day format although a month
  // was asked for.
  EXPECT_EQ(get("/api/attendance/workbench/import-template?month=2025-13", staff).body,
            refusal("日期格式請使用 YYYY-MM-DD"));
  auto r = get("/api/attendance/workbench/import-template?month=2025-03", staff);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const json t = json_of(r);
  EXPECT_EQ(t.at("filename"), "排班範本-2025-03.xlsx");
  EXPECT_EQ(t.at("ok"), true);
  const auto bytes = core::base64_decode(t.at("base64").get<std::string>()).value();
  const std::string file(bytes.begin(), bytes.end());
  // The filter accepts every part name, so the sheets and the workbook part can be looked up from
  // one read.
  const auto parts = core::read_xlsx(file, [](std::string_view) { return true; }).value();
  EXPECT_EQ(sheet_texts(parts, "xl/worksheets/sheet1.xml", 9), template_roster());
  const Rows reference = sheet_texts(parts, "xl/worksheets/sheet2.xml", 4);
  // The header and the eight arrangement words make nine rows. There is one shift, so its code and
  // name stand beside the first word and do not shorten or lengthen the list.
  ASSERT_EQ(reference.size(), 9u);
  EXPECT_EQ(reference[0], (std::vector<std::string>{"班別代碼", "名稱", "安排選項", "月份"}));
  // A code is the letter S and the version's id, here 12.
  EXPECT_EQ(reference[1], (std::vector<std::string>{"S12", "日班", "指定班別", "2025-03"}));
  std::vector<std::string> words;
  for (std::size_t k = 1; k < reference.size(); ++k) words.push_back(reference[k][2]);
  EXPECT_EQ(words, (std::vector<std::string>{"指定班別", "自動判班", "排休", "例假", "休息日", "國定假日", "未排班",
                                             "恢復方案"}));
  const std::string book = std::string(*core::xlsx_entry(parts, "xl/workbook.xml"));
  EXPECT_NE(book.find("name=\"排班\""), std::string::npos);
  EXPECT_NE(book.find("name=\"班別與安排\""), std::string::npos);
}

// Takes one workbook through the whole import: judged as it stands, repaired by review entries,
// applied, applied again, and published. The later counts depend on the rows stored at the start.
TEST_F(RosterImport, EveryRowIsJudgedAndAReviewEntryFixesOne) {
  // Wang has a published day on the 11th and a draft on the 12th.
  const std::string wang = one("SELECT id FROM person_identity WHERE user_no=12");
  const auto stored = [](const attendance::Arrangement& a) { return attendance::write_arrangement_json(a); };
  // The 13th is published with the day shift as well, so row 5 asks for what is already in force
  // and is skipped.
  exec("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) VALUES(" + wang +
       ",'2025-03-11','" + stored({"work", {day_shift()}, ""}) + "','',1),(" + wang + ",'2025-03-13','" +
       stored({"work", {day_shift()}, ""}) + "','',1)");
  exec("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(" + wang + ",'2025-03-12','" +
       stored({"rest", {}, ""}) + "',1)");
  const std::string book = roster_base64({
      {"E012", "Wang", "2025-03-10", "指定班別", "S2", "S1"},        // 2: new, reordered by start
      {"E012", "Wang", "2025-03-11", "排休"},                        // 3: replace over the published day
      {"E012", "Wang", "2025-03-12", "指定班別", "S1"},              // 4: held by the differing draft
      {"E012", "Wang", "2025-03-13", "指定班別", "S1"},              // 5: same as in force
      {"X999", "?", "2025-03-14", "排休"},                           // 6: nobody: fixed by the review
      {"SAME", "?", "2025-03-14", "排休"},                           // 7: two people share it
      {"E013", "Lin", "2025-04-01", "排休"},                         // 8: outside the month
      {"E013", "Lin", "2025-03-02", "自動判班", "S2", "S1"},         // 9: auto keeps column order
      {"E013", "Lin", "2025-03-03", "恢復方案", "", "", "", "", "x"},  // 10: inherit with a note
      {"E013", "Lin", "2025-03-04", "", "", "", "", "", "只有備註"},   // 11: note without arrangement
      {"E013", "Lin", "2025-03-05", ""},                             // 12: dropped
      {"E013", "Lin", "2025-03-06", "休假"},                         // 13: unknown word
      {"E013", "Lin", "2025-03-07", "指定班別", "S1", "S1"},         // 14: code twice
      {"E013", "Lin", "2025-03-08", "指定班別", "S9"},               // 15: unknown code
      {"E013", "Lin", "2025-03-09", "排休"},                         // 16 and 17: the same person and day
      {"E013", "Lin", "2025-03-09", "例假"},
      {"E013", "Lin", "2025-03-20", "指定班別", "S3"},               // 18: night to 30:00, then 05:00 next day
      {"E013", "Lin", "2025-03-21", "指定班別", "S4"},               // 19
      {"E013", "Lin", "2025-03-22", "排休", "", "", "", "", "", "多餘"},  // 20: beyond column I
  });
  auto r = preview(input(book));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  json p = json_of(r);
  // Row 12 is absent because it has no arrangement, shift or note. In row 2 S2 and S1 are put in
  // order of start, 08:00 before 17:00, while the auto row 9 keeps its columns. Row 18's night
  // ends at 06:00 on the 21st, after row 19 begins at 05:00, and both rows are flagged.
  EXPECT_EQ(judged(p),
            "2:new||日班＋晚班;3:replace||排休;4:held|保留既有草稿，可選擇替換|日班;5:skipped|與目前安排相同|日班;"
            "6:issue|員工編號無法唯一對應，請指定正確的用戶位置|;7:issue|員工編號無法唯一對應，請指定正確的用戶位置|;"
            "8:issue|出勤日期超出所選月份|;9:new||自動判班 · 晚班＋日班;10:issue|恢復方案的班別和備註須留空|;"
            "11:issue|有班別或備註，請填寫安排欄位|;13:issue|安排無法辨識，請依範本的安排選項填寫|;"
            "14:issue|同一列重複填寫班別代碼|;15:issue|找不到目前可用的班別代碼 S9|;"
            "16:issue|同一人同一天有多列，請保留其中一列|排休;17:issue|同一人同一天有多列，請保留其中一列|例假;"
            "18:issue|2025-03-20 與 2025-03-21 的班次跨夜重疊|夜班;19:issue|2025-03-20 與 2025-03-21 的班次跨夜重疊|早班;"
            "20:issue|請貼上純值並移除範本外的欄位|;");
  EXPECT_EQ(p.at("rows").at(0).at("person"), "Wang · #12");
  // The counts cover the 18 listed rows, 2 to 20 without 12. The changes below are the two new
  // rows and the one replacement; the held row is not among them.
  EXPECT_EQ(p.at("counts"), (json{{"held", 1}, {"issue", 13}, {"new", 2}, {"replace", 1}, {"skipped", 1}}));
  EXPECT_EQ(p.at("changes"), 3);
  EXPECT_EQ(p.at("people"), 2);
  EXPECT_EQ(p.at("historical"), false);
  EXPECT_EQ(p.at("shifts").at(0), json::array({"S1", "日班"}));
  EXPECT_EQ(p.at("preview").get<std::string>().size(), 64u);
  // The same request again: the same hash; the apply refuses while issues remain.
  EXPECT_EQ(json_of(preview(input(book))).at("preview"), p.at("preview"));
  EXPECT_EQ(apply(input(book), p.at("preview")).body, refusal("請修正或明確略過所有問題列，再儲存草稿"));
  // The one draft is the row stored before the preview, so the refused apply wrote nothing.
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_wb_days"), "1");

  // The review: row 6 names user 15, row 4 replaces the draft, every other issue row is skipped.
  json review = json::object();
  // Employee number SAME belongs to users 14 and 15, and X999 to nobody. Naming the user number
  // settles row 6 whatever its cell says.
  review["6"] = {{"user_no", 15}};
  review["4"] = {{"replace", true}};
  for (int row : {7, 8, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20}) review[std::to_string(row)] = {{"skip", true}};
  // The sheet ends at row 20, so an entry for row 99 refuses the whole preview instead of being
  // ignored.
  EXPECT_EQ(preview(input(book, json{{"99", {{"skip", true}}}})).body, refusal("指定列不在原始工作表內"));
  const json in = input(book, review);
  p = json_of(preview(in));
  // New are rows 2, 6 and 9, replacing are 3 and 4, and the 13 skipped are row 5 and the twelve
  // that the review leaves out. The total is still 18.
  EXPECT_EQ(p.at("counts"), (json{{"held", 0}, {"issue", 0}, {"new", 3}, {"replace", 2}, {"skipped", 13}}))
      << judged(p);
  const std::string hash = p.at("preview");
  // A text that cannot be a preview hash gets the answer to preview first. The next case has the
  // right length but the wrong letters, and is told that the data has changed.
  EXPECT_EQ(apply(in, "abc").body, refusal("請先預覽 Excel 差異"));
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made of digits alone has no letters to raise and would equal the original, so the case
  // is left out then.
  if (upper != hash) {
    EXPECT_EQ(apply(in, upper).body, refusal("班表或人員資料已更新，請重新預覽後再儲存"));
  }
  const std::int64_t before = revision();
  r = apply(in, hash);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  // The five drafts, three new and two replacing, are one write and move the revision by one.
  EXPECT_EQ(json_of(r), (json{{"count", 5}, {"msg", "已儲存 5 筆排班草稿"}, {"ok", true}, {"revision", before + 1}}));
  // Repeated: the identical reply, drafts written once.
  EXPECT_EQ(apply(in, hash).body, r.body);
  EXPECT_EQ(revision(), before + 1);
  // Wang's draft for the 12th was replaced in place, so one old and four added rows make five.
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_wb_days"), "5");
  // A repeat counts as the same request if its reason matches too; with another reason the stored
  // preview is refused instead of answered again.
  EXPECT_EQ(apply(in, hash, "別的原因").body, refusal("此預覽已儲存，請重新預覽後再變更"));
  // A fresh preview now sees the drafts; the drafts then publish.
  EXPECT_EQ(json_of(preview(in)).at("counts").at("skipped"), 18);
  EXPECT_EQ(one("SELECT payload FROM attendance_wb_days WHERE work_date='2025-03-10'"),
            stored({"work", {day_shift(), late_shift()}, ""}));
  // The arrangement of each edit is taken from the stored draft, so what is published is what the
  // import wrote. The five pairs are the five drafts, and publishing them empties the draft table.
  json edits = json::array();
  for (auto [no, date] : std::initializer_list<std::pair<int, const char*>>{
           {12, "2025-03-10"}, {12, "2025-03-11"}, {12, "2025-03-12"}, {15, "2025-03-14"}, {13, "2025-03-02"}})
    edits.push_back(json::parse(R"({"user_no":)" + std::to_string(no) + R"(,"date":")" + date + R"(","arrangement":)" +
                                one(fmt::format("SELECT d.payload FROM attendance_wb_days d JOIN person_identity p ON "
                                                "p.id=d.person_id WHERE p.user_no={} AND d.work_date='{}'",
                                                no, date)) +
                                "}"));
  r = post("publish", json{{"revision", revision()}, {"edits", edits}, {"reason", ""}}.dump());
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_wb_days"), "0");
}

// A ZIP file of stored parts (the reader checks no CRC-32, so none is written); `declared` overrides a part's
// stated size.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& parts, std::uint32_t declared = 0) {
  // Writes a number with its lowest byte first, as ZIP requires: 0x04034B50 becomes 50 4B 03 04,
  // where the first two bytes spell PK.
  const auto put = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out, central;
  for (const auto& [name, data] : parts) {
    const std::uint32_t crc = 0;
    // A zero means the real size. An override goes into the uncompressed size of all parts, while
    // the compressed size stays true, so the reader still finds the data.
    const std::uint32_t size = declared ? declared : static_cast<std::uint32_t>(data.size());
    // Taken before the local header is appended, since the directory entry has to point at that
    // header's first byte.
    const auto offset = out.size();
    // The local header and the directory entry share most fields, so one loop writes both, and the
    // fields for the directory alone are put in where the format wants them. The order of the
    // calls is the layout.
    for (std::string* h : {&out, &central}) {
      put(*h, h == &out ? 0x04034B50 : 0x02014B50, 4);
      if (h == &central) put(*h, 20, 2);
      put(*h, 20, 2), put(*h, 0, 2), put(*h, 0, 2), put(*h, 0, 4), put(*h, crc, 4);
      put(*h, data.size(), 4), put(*h, size, 4), put(*h, name.size(), 2), put(*h, 0, 2);
      if (h == &central) put(*h, 0, 2), put(*h, 0, 2), put(*h, 0, 2), put(*h, 0, 4), put(*h, offset, 4);
      *h += name;
      if (h == &out) *h += data;
    }
  }
  // Noted before the directory is appended, because the end record states where the directory
  // starts. That record gives the part count twice, for this disk and in total.
  const auto directory = out.size();
  out += central;
  put(out, 0x06054B50, 4), put(out, 0, 4), put(out, parts.size(), 2), put(out, parts.size(), 2);
  put(out, central.size(), 4), put(out, directory, 4), put(out, 0, 2);
  return core::base64_encode(std::string_view(out));
}

// With the flag set the first cell gains a formula but keeps its correct text, so a refusal can
// only come from the formula.
std::string header_cells(bool formula_in_a = false) {
  std::string out = "<row r=\"1\">";
  const char* headers[] = {"員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"};
  for (int i = 0; i < 9; ++i)
    out += std::string("<c t=\"inlineStr\">") + (formula_in_a && i == 0 ? "<f>A2</f>" : "") + "<is><t>" + headers[i] +
           "</t></is></c>";
  return out + "</row>";
}

std::string workbook_xml(bool date1904) {
  return std::string("<workbook><workbookPr") + (date1904 ? " date1904=\"true\"" : "") + "/></workbook>";
}

// Builds the sheet XML by hand to reach cells that the program's own writer is not used for here:
// number cells, shared strings, date serials, and sizes that do not match the data.
TEST_F(RosterImport, HandWrittenWorkbooksDatesNumbersAndCaps) {
  // Number cells: an employee number typed as a number, and date serials in both date systems.
  const std::string rows =
      "<row r=\"2\"><c t=\"n\"><v>12</v></c><c t=\"inlineStr\"><is><t>n</t></is></c><c><v>{0}</v></c><c t=\"inlineStr\"><is><t>排休</t></is></c></row>"
      "<row r=\"3\"><c t=\"inlineStr\"><is><t>E013</t></is></c><c t=\"inlineStr\"><is><t>n</t></is></c><c><v>{0}</v></c>"
      "<c t=\"inlineStr\"><is><t>排休</t></is></c></row>"
      "<row r=\"4\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>n</t></is></c><c><v>45717.5</v></c><c t=\"s\"><v>1</v></c></row>";
  // Row 4 points into this table: index 0 is its employee number and index 1 its arrangement.
  const std::string strings = "<sst><si><t>E012</t></si><si><t>排休</t></si></sst>";
  // The serial fills {0} in rows 2 and 3. Row 4 has a fixed 45717.5, half a day past midnight, and
  // is refused for its time under both date systems.
  const auto book = [&](bool date1904, const std::string& serial, const std::string& shared) {
    return stored_zip({{"xl/workbook.xml", workbook_xml(date1904)},
                       {"xl/sharedStrings.xml", shared},
                       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + header_cells() +
                                                        fmt::format(fmt::runtime(rows), serial) +
                                                        "</sheetData></worksheet>"}});
  };
  const std::string want =
      "2:issue|員工編號須為文字，以保留前導零。也可在此列指定用戶位置|;3:new||排休;"
      "4:issue|Excel 日期須為完整日期，請移除時間或填 YYYY-MM-DD|;";
  json p = json_of(preview(input(book(false, "45717", strings))));
  // A refused import replies without rows; stopping here prints that reply, where the lookups
  // below would throw.
  ASSERT_TRUE(p.contains("rows")) << p.dump();
  EXPECT_EQ(judged(p), want);
  EXPECT_EQ(p.at("rows").at(1).at("date"), "2025-03-01");
  // The 1904 system starts 1462 days later, and 45717 less 1462 is 44255, so both books mean
  // 2025-03-01.
  p = json_of(preview(input(book(true, "44255", strings))));
  EXPECT_EQ(judged(p), want);
  EXPECT_EQ(p.at("rows").at(1).at("date"), "2025-03-01");
  // Serial 0 in the 1904 system is 1904-01-01: outside the years a day may have.
  EXPECT_EQ(json_of(preview(input(book(true, "0", strings)))).at("rows").at(1).at("message"),
            "日期需介於 2000～2100 年");
  // The review names the person of the number cell.
  EXPECT_EQ(judged(json_of(preview(input(book(false, "45717", strings), json{{"2", {{"user_no", 12}}}})))),
            "2:new||排休;3:new||排休;4:issue|Excel 日期須為完整日期，請移除時間或填 YYYY-MM-DD|;");
  // A shared text over 4,096 bytes fails the whole import even unused.
  EXPECT_EQ(json_of(preview(input(book(false, "45717", "<sst><si><t>E012</t></si><si><t>排休</t></si><si><t>" +
                                                          std::string(4097, 'x') + "</t></si></sst>"))))
                .at("msg"),
            "工作表含超過 4096 位元組的文字欄位，請精簡後再匯入");
  // A formula in a header cell; a sheet part that declares more than 64 MiB; no workbook part.
  EXPECT_EQ(json_of(preview(input(stored_zip({{"xl/workbook.xml", workbook_xml(false)},
                                              {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" +
                                                                               header_cells(true) +
                                                                               "</sheetData></worksheet>"}}))))
                .at("msg"),
            attendance::kRosterHeaderText);
  // The sheet part is 12 bytes long but states 67108865, one byte over 64 MiB. The stated size is
  // enough for the refusal, so a test needs no large file.
  EXPECT_EQ(json_of(preview(input(stored_zip({{"xl/workbook.xml", workbook_xml(false)},
                                              {"xl/worksheets/sheet1.xml", "<worksheet/>"}},
                                             (64u << 20) + 1))))
                .at("msg"),
            "Excel 檔案內容過大，請拆分後再匯入");
  // The sheet is there, but no workbook part names it, and that has a message of its own.
  EXPECT_EQ(json_of(preview(input(stored_zip({{"xl/worksheets/sheet1.xml", "<worksheet/>"}})))).at("msg"),
            "找不到 Excel 工作簿");
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_wb_days"), "0");
}

TEST_F(RosterImport, TheWorkbookIsReadWithinItsLimits) {
  // A preview that succeeds has no msg member, so it shows as <ok> and can be told from a refusal
  // in one comparison.
  const auto msg = [&](const json& in) { return json_of(preview(in)).value("msg", "<ok>"); };
  EXPECT_EQ(post("import-preview", R"({"month":"2025-03"})").body, refusal("匯入預覽格式無效"));
  EXPECT_EQ(post("import-apply", R"({"preview":"x"})").body, refusal("匯入草稿格式無效"));
  // A header row in another order, or a formula in a header cell.
  core::XlsxSheet wrong{.name = "排班", .rows = {{"姓名", "員工編號"}}};
  EXPECT_EQ(msg(input(core::base64_encode(std::string_view(core::write_xlsx({wrong}))))),
            attendance::kRosterHeaderText);
  EXPECT_EQ(msg(input("!!!")), "檔案內容編碼無效");
  // The base64 is valid here, so the failure moves on from the decoding to the ZIP reader and its
  // own message.
  EXPECT_EQ(msg(input(core::base64_encode(std::string_view("not a zip")))), core::invalid_xlsx_error());
  // 15,501 review entries are refused before decoding; 15,502 rows by the sheet reader.
  json review = json::object();
  for (int i = 2; i < 2 + 15501; ++i) review[std::to_string(i)] = {{"skip", true}};
  // The workbook text is the one that failed to decode above. Getting the size message instead
  // proves that the entries, numbered 2 to 15502, are counted first.
  EXPECT_EQ(msg(input("!!!", review)), "檔案超過 4 MB 或調整列數過多，請拆分後再匯入");
  // With the header this makes 15502 rows. Dropping one leaves 15501, the header and 15500 people
  // rows, which is the most that the reader takes.
  std::vector<std::vector<std::string>> many(15501, std::vector<std::string>{"E012"});
  EXPECT_EQ(msg(input(roster_base64(many))), "Excel 列數超過匯入上限，請拆分檔案");
  many.pop_back();
  // The largest workbook admitted is judged whole: give its preview the time a sanitizer build needs under load.
  EXPECT_EQ(json_of(post("import-preview", input(roster_base64(many)).dump(), 180000)).value("msg", "<ok>"), "<ok>");
  EXPECT_EQ(one("SELECT COUNT(*) FROM attendance_wb_days"), "0");
}

}  // namespace
}  // namespace vorn::app
