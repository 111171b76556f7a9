// The access log over one fixture of 28 mixed rows (card passes and refusals, exit buttons, unidentified and
// orphaned cards, a deleted controller, remote door commands): what each filter keeps, how rows are numbered,
// sorted and paged, who is hidden, and the export's columns, cells, file name and row limit.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "core/xlsx_reader.h"
#include "core/xlsx_sheet.h"
#include "core/xlsx_xml.h"
#include "event_fixture.h"
#include "events/access_log.h"
#include "events/access_log_export.h"
#include "events/access_log_kept.h"
#include "events/access_log_options.h"

namespace vorn::events {
namespace {

using nlohmann::json;

// The key is the controller's address, an @ and its node number. Tests compare these constants by
// pointer when they build the snapshots, so a row of kCards must name kA, kB or kC itself; an
// equal string written out again could compare unequal.
constexpr const char* kA = "10.0.0.1:1621@1";  // 大門, 一樓, door 正門, in
constexpr const char* kB = "10.0.0.1:1621@2";  // 側門, 一樓, door 正門, out
constexpr const char* kC = "10.0.0.2:1621@1";  // 倉庫, 二樓, door 倉庫門, single

// One row of access_events as the fixture stores it. Members marked as SQL go into the statement
// unquoted, so "NULL" there means a real NULL, while display and name are put between quotes by
// SetUp and must hold no quote of their own.
struct Card {
  int id;
  const char* time;  // nullptr: stored without a time
  int func;
  // nullptr stores NULL and "" stores an empty text. c15 and c14 cover the two, and for both the
  // log is expected to give a text of its own: 拒絕 for function code 59 and 讀卡 for 56.
  const char* event_name;
  const char* person;  // person_no_snapshot as SQL ("NULL" for none)
  // Stored apart from the person number: c13 has user_no 5 but no person_no_snapshot, and its log
  // row is expected to show no person.
  const char* user_no;
  const char* card;    // card_tag as SQL
  const char* display;
  const char* name;
  const char* device;  // a key above, or nullptr for an event without a controller
  // "" is stored as NULL. Only c4 and c22 carry no_door, which is what makes their refusals show
  // the person while c3, with the same function code and text, does not.
  const char* reason;
  int dept_id;
};

// Ordered by time; created_at is the event time plus one second (c24 has only a created_at).
const Card kCards[] = {
    {1, "2025-11-07 08:00:00", 11, "允許｜刷卡", "1", "1", "65537", "1:00001", "王小明", kA, "", 10},
    {2, "2025-11-07 08:05:00", 11, "允許｜刷卡", "2", "2", "65538", "1:00002", "林美麗", kB, "", 20},
    {3, "2025-11-07 09:00:00", 3, "拒絕｜卡片無效", "9", "9", "327685", "5:00005", "某人", kA, "", 0},
    {4, "2025-11-07 09:10:00", 3, "拒絕｜卡片無效", "2", "2", "65538", "1:00002", "林美麗", kC, "no_door", 20},
    {5, "2025-11-07 10:00:00", 16, "出門｜按鈕已按下", "1", "1", "NULL", "", "王小明", kA, "", 10},
    {6, "2025-11-07 11:00:00", 5, "拒絕｜時段不符", "3", "3", "65539", "1:00003", "陳大文", kC, "", 0},
    {7, "2025-11-07 12:00:00", 33, "系統｜開機", "0", "0", "0", "0:00000", "", kA, "", 0},
    {8, "2025-11-07 13:00:00", 45, "警報｜門未關", "0", "0", "0", "0:00000", "", kB, "", 0},
    {9, "2025-11-08 08:00:00", 11, "允許｜刷卡", "1", "1", "65537", "1:00001", "王小明", kA, "", 10},
    {10, "2025-11-08 08:01:00", 11, "允許｜刷卡", "2", "2", "65538", "1:00002", "林美麗", kB, "", 20},
    {11, "2025-11-08 08:02:00", 11, "允許｜刷卡", "3", "3", "65539", "1:00003", "陳大文", kC, "", 0},
    {12, "2025-11-08 08:03:00", 11, "允許｜刷卡", "42", "42", "2752554", "42:00042", "舊員工", kC, "", 0},
    {13, "2025-11-08 09:00:00", 0, "拒絕｜卡號不符", "NULL", "5", "99", "0:00099", "", kB, "", 0},
    {14, "2025-11-08 10:00:00", 56, "", "1", "1", "65537", "1:00001", "王小明", kA, "", 10},
    {15, "2025-11-08 10:30:00", 59, nullptr, "2", "2", "65538", "1:00002", "林美麗", kB, "", 20},
    {16, "2025-11-08 11:00:00", 12, "遠端｜開門", "0", "0", "0", "0:00000", "", kA, "", 0},
    {17, "2025-11-08 12:00:00", 11, "允許｜刷卡", "65535", "65535", "4294967295", "65535:65535", "x", kA, "", 0},
    {18, "2025-11-08 13:00:00", 11, "允許｜刷卡", "1", "1", "65537", "1:00001", "王小明", nullptr, "", 10},
    {19, "2025-11-08 14:00:00", 11, "允許｜刷卡", "2", "2", "65538", "1:00002", "林美麗", kA, "", 20},
    {20, "2025-11-09 08:00:00", 11, "允許｜刷卡", "1", "1", "65537", "1:00001", "王小明", kA, "", 10},
    {21, "2025-11-09 08:30:00", 11, "允許｜刷卡", "3", "3", "65539", "1:00003", "陳大文", kB, "", 0},
    {22, "2025-11-09 09:00:00", 3, "拒絕｜卡片無效", "1", "1", "65537", "1:00001", "王小明", kC, "no_door", 10},
    {23, "2025-11-09 10:00:00", 49, "節電器｜啟動", "0", "0", "0", "0:00000", "", kC, "", 0},
    {24, nullptr, 11, "允許｜刷卡", "2", "2", "65538", "1:00002", "林美麗", kA, "", 20},
};

// Cards and remote commands merged into one sequence, 24 and 4 of them. Two places are easy to
// break: r1 is recorded at 08:05:01, the same second as c2's created_at, and follows it; c24 has
// no event time and takes its place by its created_at of 11:00, between c23 at 10:00 and r4 at
// 12:00. New rows must be added here and in the filter cases they match.
const char* const kAll[] = {"c1",  "c2",  "r1",  "c3",  "c4",  "c5",  "c6",  "c7",  "c8",  "c9",
                            "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17", "r2",  "c18",
                            "c19", "c20", "c21", "c22", "r3",  "c23", "c24", "r4"};

// The fixture behind the filter, row, sort, options and export tests. Its 28 rows fit on one page
// of a hundred, so the helpers below read page 1 and still see every match.
class AccessLog : public test::EventDb {
 protected:
  // The base fixture has to open the database first. Rows are inserted with fixed ids because the
  // tests name them as c1 to c24 and r1 to r4.
  void SetUp() override {
    EventDb::SetUp();
    // kA and kB share the area 一樓 and the door 正門 and differ in direction and node, so filters by
    // device, area and direction give different answers. The fourth controller exists only to be
    // retired.
    exec("INSERT INTO configured_devices(device_key,address,node,name,model,area,door_name,direction) VALUES"
         "('10.0.0.1:1621@1','10.0.0.1:1621',1,'大門','E','一樓','正門','in'),"
         "('10.0.0.1:1621@2','10.0.0.1:1621',2,'側門','E','一樓','正門','out'),"
         "('10.0.0.2:1621@1','10.0.0.2:1621',1,'倉庫','E','二樓','倉庫門','single'),"
         "('10.0.0.9:1621@3','10.0.0.9:1621',3,'舊機','E','','','single')");
    // Retired after the insert, so that the options test can show that such a controller is not
    // offered.
    exec("UPDATE configured_devices SET retired_at='2025-01-01' WHERE device_key='10.0.0.9:1621@3'");
    // Department 30 is switched off below. It is left out of the offered departments, yet a person
    // assigned to it is still shown with its name.
    exec("INSERT INTO hr_departments(id,name) VALUES(10,'人事部'),(20,'業務部'),(30,'停用部')");
    exec("UPDATE hr_departments SET active=0 WHERE id=30");
    // Persons 3 and 4 hold the same card, 65539, which tests who counts as its owner. No person 42
    // is inserted, which makes c12 an orphan, while person 3 is inactive but present and so is
    // not.
    exec("INSERT INTO users(user_no,card_tag,name,employment_status) VALUES(1,65537,'王小明','active'),"
         "(2,65538,'林美麗','active'),(3,65539,'陳大文','inactive'),(4,65539,'同卡者','active')");
    // The identity ids equal the user numbers, so the assignments below can be read either way.
    // Person 4 gets no identity here; the options test adds a retired one.
    exec("INSERT INTO person_identity(id,user_no) VALUES(1,1),(2,2),(3,3)");
    // Person 3 has no assignment, which gives the options a person with an empty department.
    exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(1,10,'2024-01-01'),"
         "(2,20,'2024-01-01')");
    // Each card row is stored with the snapshots its controller and person would have had. The log
    // is expected to show these snapshots, so they are derived here from the device and person of
    // the row rather than repeated in kCards.
    for (const Card& c : kCards) {
      const char* dev = c.device;
      std::string device = dev ? "'" + std::string(dev) + "'" : "NULL";
      // These comparisons are between pointers, which works because kCards uses the same
      // constants. A row without a controller falls through to the empty text.
      std::string name_snap = dev == kA ? "大門" : dev == kB ? "側門" : dev == kC ? "倉庫" : "";
      std::string area = dev == kC ? "二樓" : dev ? "一樓" : "";
      std::string door = dev == kC ? "倉庫門" : dev ? "正門" : "";
      std::string dir = dev == kA ? "in" : dev == kB ? "out" : dev == kC ? "single" : "";
      // An event without a controller gets node 5, a number no configured controller here has. The
      // log has only that number to name it by, hence 已刪除的卡機 #5 in the tests.
      int node = dev == kB ? 2 : dev ? 1 : 5;
      std::string time = c.time ? "'" + std::string(c.time) + "'" : "NULL";
      // c24 needs a created_at of its own, since there is no event time to add a second to. 11:00
      // on the 9th puts it between c23 and r4.
      std::string created = c.time ? "datetime('" + std::string(c.time) + "','+1 second')" : "'2025-11-09 11:00:00'";
      std::string ev = c.event_name ? "'" + std::string(c.event_name) + "'" : "NULL";
      std::string dept = c.dept_id == 10 ? "'人事部'" : c.dept_id == 20 ? "'業務部'" : "NULL";
      // The alias is set on rows 1 and 9 only, the employee number on rows of person 1 and the
      // title on rows of person 2. The keyword e001 therefore finds rows of person 1, except c5,
      // whose person is hidden because it is an exit button.
      exec("INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no,card_tag,card_display,"
           "name_snapshot,device_name_snapshot,port,created_at,source_device,device_direction_snapshot,"
           "person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,title_snapshot,"
           "door_name_snapshot,area_snapshot,deny_reason_snapshot) VALUES(" +
           std::to_string(c.id) + "," + std::to_string(node) + "," + time + "," + std::to_string(c.func) + "," + ev +
           "," + c.user_no + "," + c.card + ",'" + c.display + "','" + c.name + "','" + name_snap + "',1," +
           created + "," + device + ",'" + dir + "'," + c.person + "," +
           (c.id == 1 || c.id == 9 ? "'小明'" : "NULL") + "," + (std::string(c.person) == "1" ? "'E001'" : "NULL") +
           "," + std::to_string(c.dept_id) + "," + dept + "," + (std::string(c.person) == "2" ? "'經理'" : "NULL") +
           ",'" + door + "','" + area + "'," + (*c.reason ? "'" + std::string(c.reason) + "'" : "NULL") + ")");
    }
    // One command for each of four states, since each state gives its own event text. r3 has an
    // unknown device key and no snapshots at all, so its row must be named from node 7 alone.
    exec("INSERT INTO door_commands(id,device_key,node,door,actor_id,actor_name,device_name_snapshot,"
         "device_node_snapshot,state,created_at,door_name_snapshot,area_snapshot,direction_snapshot) VALUES"
         "(1,'10.0.0.1:1621@1',1,'1',5,'管理員','大門',1,'confirmed','2025-11-07 08:05:01','正門','一樓','in'),"
         "(2,'10.0.0.1:1621@2',2,'1',5,'管理員','側門',2,'sending','2025-11-08 12:30:00','正門','一樓','out'),"
         "(3,'x:1@7',7,'2',5,'管理員','',NULL,'failed','2025-11-09 09:30:00',NULL,NULL,NULL),"
         "(4,'10.0.0.1:1621@1',1,'1',5,'管理員','大門',1,'sent_unconfirmed','2025-11-09 12:00:00','正門','一樓','in')");
  }

  // A failed query is reported as a test failure with its message and then read as an empty
  // object, so the parser is never handed an error.
  json page(const AccessLogFilter& f, std::uint64_t p = 1) {
    auto text = access_log_page(db(), f, p);
    EXPECT_TRUE(text) << text.error().message;
    return json::parse(text.value_or("{}"));
  }
  // The rows of the first page as "c<id>" and "r<id>".
  std::vector<std::string> labels(const AccessLogFilter& f) {
    std::vector<std::string> out;
    // The page is kept in a named variable because the loop below refers into it. Looping over
    // page(f)["rows"] directly would, before C++23, destroy the page while its rows are still
    // being read.
    const json p = page(f);
    for (const json& r : p["rows"])
      out.push_back((r["origin"] == "card" ? "c" : "r") + std::to_string(r["id"].get<int>()));
    return out;
  }
  // The whole log in numbering order without the given labels. It compares text, not pointers, so
  // the literals passed in need not be those of kAll.
  static std::vector<std::string> all_but(std::initializer_list<const char*> left_out) {
    std::vector<std::string> out;
    for (const char* l : kAll)
      if (std::find_if(left_out.begin(), left_out.end(), [&](const char* x) { return std::string(x) == l; }) ==
          left_out.end())
        out.push_back(l);
    return out;
  }
  json row(const std::string& label) {
    // Reads the unfiltered log, so the row carries its number over all 28 matches. As in labels,
    // the page must outlive the loop.
    const json p = page({});
    for (const json& r : p["rows"])
      if ((r["origin"] == "card" ? "c" : "r") + std::to_string(r["id"].get<int>()) == label) return r;
    // An unknown label gives a null value, whose members do not equal the numbers and texts the
    // tests expect.
    return json();
  }
};

using L = std::vector<std::string>;

// Each case lists the exact rows in order, so it fails for a row too many, a row missing or a
// changed order. c24 has no event time and drops out of every case with a date, though it stays in
// the others.
TEST_F(AccessLog, EachFilterKeepsItsRowsInNumberingOrder) {
  struct Case {
    const char* what;
    // Members left out of the designated initialisers keep their defaults, which filter nothing,
    // as the first case shows.
    AccessLogFilter filter;
    L rows;
  };
  // Some results need a reason. "2025-11-08 1" sorts after the text "2025-11-08" and before
  // "2025-11-09", so as a start it leaves only the 9th. An unknown origin or result matches no
  // row, but an unknown direction filters nothing. The underscore in 王_明 works as a wildcard.
  // Person filters see only persons the log shows: c5, c3 and c17 store a number yet match none of
  // them, and department 0 means a shown person without a department, not a row without a person.
  const std::vector<Case> cases = {
      {"nothing", {}, L(std::begin(kAll), std::end(kAll))},
      {"from", {.from = "2025-11-08"},
       {"c9", "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17", "r2", "c18", "c19", "c20", "c21", "c22", "r3",
        "c23", "r4"}},
      {"from, padded", {.from = " 2025-11-09 "}, {"c20", "c21", "c22", "r3", "c23", "r4"}},
      {"to", {.to = "2025-11-07"}, {"c1", "c2", "r1", "c3", "c4", "c5", "c6", "c7", "c8"}},
      {"one day", {.from = "2025-11-08", .to = "2025-11-08"},
       {"c9", "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17", "r2", "c18", "c19"}},
      {"a date of other shape compares as text", {.from = "2025-11-08 1"}, {"c20", "c21", "c22", "r3", "c23", "r4"}},
      {"device", {.device = kA},
       {"c1", "r1", "c3", "c5", "c7", "c9", "c14", "c16", "c17", "c19", "c20", "c24", "r4"}},
      {"devices", {.devices = std::string(kA) + "," + kC},
       {"c1", "r1", "c3", "c4", "c5", "c6", "c7", "c9", "c11", "c12", "c14", "c16", "c17", "c19", "c20", "c22", "c23",
        "c24", "r4"}},
      {"devices, whole entries only", {.devices = "10.0.0.1:1621@"}, {}},
      {"keyword in names", {.q = "小明"}, {"c1", "c9", "c14", "c18", "c20", "c22"}},
      {"keyword in cards, with and without colon", {.q = "100003"}, {"c6", "c11", "c21"}},
      {"keyword in event texts", {.q = "遠端"}, {"r1", "c16", "r2", "r3", "r4"}},
      {"keyword in device names", {.q = "已刪除"}, {"c18", "r3"}},
      {"keyword wildcard", {.q = "王_明"}, {"c1", "c9", "c14", "c18", "c20", "c22"}},
      {"keyword ASCII case", {.q = "e001"}, {"c1", "c9", "c14", "c18", "c20", "c22"}},
      {"origin system", {.origin = "system"}, {"r1", "r2", "r3", "r4"}},
      {"origin card", {.origin = "card"}, all_but({"r1", "r2", "r3", "r4"})},
      {"origin unknown", {.origin = "other"}, {}},
      {"user_no", {.user_no = 2}, {"c2", "c4", "c10", "c15", "c19", "c24"}},
      {"area", {.area = "二樓"}, {"c4", "c6", "c11", "c12", "c22", "c23"}},
      {"allowed", {.result = "allow"},
       {"c1", "c2", "c9", "c10", "c11", "c12", "c17", "c18", "c19", "c20", "c21", "c24"}},
      {"refused", {.result = "deny"}, {"c3", "c4", "c6", "c13", "c22"}},
      {"result unknown", {.result = "maybe"}, {}},
      {"department", {.dept = 20}, {"c2", "c4", "c10", "c15", "c19", "c24"}},
      {"direction", {.direction = "in"},
       {"c1", "r1", "c3", "c5", "c7", "c9", "c14", "c16", "c17", "c19", "c20", "c24", "r4"}},
      {"direction unknown filters nothing", {.direction = "up"}, L(std::begin(kAll), std::end(kAll))},
      {"exclude pass and an unknown kind", {.exclude = "pass, foo"}, {"r1", "c7", "c8", "c16", "r2", "r3", "c23", "r4"}},
      {"exclude everything", {.exclude = "pass,remote,device,system"}, {}},
      {"card", {.card = "00001"}, {"c1", "c9", "c14", "c18", "c20", "c22"}},
      {"users", {.users = "1, 003"}, {"c1", "c6", "c9", "c11", "c14", "c18", "c20", "c21", "c22"}},
      {"users up to", {.user_to = 2}, {"c1", "c2", "c4", "c9", "c10", "c14", "c15", "c18", "c19", "c20", "c22", "c24"}},
      {"users from", {.user_from = 3}, {"c6", "c11", "c12", "c21"}},
      {"negative range reads as open", {.user_from = -4}, L(std::begin(kAll), std::end(kAll))},
      {"departments, 0 for none", {.depts = "0"}, {"c6", "c11", "c12", "c21"}},
      {"departments", {.depts = "10,20"},
       {"c1", "c2", "c4", "c9", "c10", "c14", "c15", "c18", "c19", "c20", "c22", "c24"}},
      {"together", {.from = "2025-11-08", .to = "2025-11-09", .result = "allow", .direction = "in"},
       {"c9", "c17", "c19", "c20"}},
  };
  // Three answers must agree for each filter: the rows listed, the total in the page and the
  // separate count.
  for (const Case& c : cases) {
    EXPECT_EQ(labels(c.filter), c.rows) << c.what;
    EXPECT_EQ(page(c.filter)["total"], c.rows.size()) << c.what;
    // The count is a function of its own, so a filter condition added to the page but not to the
    // count shows up here.
    EXPECT_EQ(access_log_count(db(), c.filter).value(), static_cast<std::int64_t>(c.rows.size())) << c.what;
  }
}

// Checks what a row says rather than which rows are found: whose name may be shown, what text
// replaces a missing one and how a deleted controller is called.
TEST_F(AccessLog, RowsAreNumberedOverTheMatchesAndCarryTheirSnapshots) {
  // The filter keeps 13 rows with gaps between their ids, such as c1, r1, c3. They must still be
  // numbered 1 to 13, which shows that numbers belong to the filtered result and not to the stored
  // event.
  json rows = page({.device = kA})["rows"];
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["seq"], i + 1);

  // A refusal for an invalid card hides the person even with a stored person number...
  json c3 = row("c3");
  // Person 9 and the name 某人 are stored with the event, so the zero and the empty name come from
  // hiding them, not from missing data.
  EXPECT_EQ(c3["user_no"], 0);
  EXPECT_EQ(c3["name"], "");
  EXPECT_EQ(c3["card_assigned"], false);
  // ...unless the controller reported the missing door right.
  json c4 = row("c4");
  // The same function code and stored text as c3; the reason no_door is the only thing that lets
  // person 2 through. It also replaces the event text, as the next check shows.
  EXPECT_EQ(c4["user_no"], 2);
  EXPECT_EQ(c4["event"], "拒絕｜沒有此門權限（卡機回報卡片無效）");
  EXPECT_EQ(c4["dept_id"], 20);
  EXPECT_EQ(c4["reason"], "no_door");
  EXPECT_EQ(row("c5")["user_no"], 0);  // the exit button never shows a person
  EXPECT_EQ(row("c5")["card"], "—");
  // Its user_no column holds 5, which must not be shown in place of the missing snapshot.
  EXPECT_EQ(row("c13")["user_no"], 0);  // a card mismatch without a person number
  // The stored number is 65535 and the card is 65535:65535. Both are treated as no person and no
  // card, although the event is an allowed pass.
  EXPECT_EQ(row("c17")["user_no"], 0);
  EXPECT_EQ(row("c17")["card"], "—");
  EXPECT_EQ(row("c14")["event"], "讀卡");
  EXPECT_EQ(row("c15")["event"], "拒絕");
  // Person 42 appears in the event but not among the users. c11 belongs to person 3, who is
  // inactive yet still listed, and so is no orphan.
  EXPECT_EQ(row("c12")["orphan"], true);
  EXPECT_EQ(row("c11")["orphan"], false);

  // Two people hold card 65539 now: the owner is the lower number.
  json c6 = row("c6");
  EXPECT_EQ(c6["card_owner"], 3);
  EXPECT_EQ(c6["card_owner_name"], "陳大文");
  // A refusal counts as a pass too: the kind tells what sort of event it was, not how it ended.
  // That is why excluding pass also removes refusals.
  EXPECT_EQ(c6["kind"], "pass");

  json c18 = row("c18");
  // There is no source device to look up, so the name is made from node 5. The next two checks
  // show that the row also says its source is unknown and gives an empty key rather than null.
  EXPECT_EQ(c18["device_name"], "已刪除的卡機 #5");
  EXPECT_EQ(c18["source_known"], false);
  EXPECT_EQ(c18["source_device"], "");

  // The kind follows from the function code here: 33 is system, 45 is device and 12 is remote. The
  // exclude filter uses the same words.
  EXPECT_EQ(row("c7")["kind"], "system");
  EXPECT_EQ(row("c8")["kind"], "device");
  EXPECT_EQ(row("c16")["kind"], "remote");
  EXPECT_TRUE(row("c24")["time"].is_null());

  json r2 = row("r2");
  // The command is still in state sending, which the log reports as an unknown result instead of
  // claiming success or failure. The number in brackets is the door of the command.
  EXPECT_EQ(r2["event"], "本系統｜遠端開門（1）結果不明");
  EXPECT_EQ(r2["kind"], "remote");
  // A remote command has no controller code, and null keeps it apart from function code 0, which
  // c13 really has.
  EXPECT_TRUE(r2["func_code"].is_null());
  EXPECT_EQ(r2["user_no"], 0);
  EXPECT_EQ(r2["card"], "—");
  EXPECT_EQ(row("r1")["event"], "本系統｜遠端開門（1）卡機已回覆");
  // The key x:1@7 is not configured and no name was stored, so the row falls back to its node
  // number, as card events without a controller do.
  EXPECT_EQ(row("r3")["device_name"], "已刪除的卡機 #7");
  EXPECT_EQ(row("r3")["node"], 7);
  EXPECT_EQ(row("r4")["event"], "本系統｜遠端開門（1）已送出，卡機未回覆確認");

  // Members in their fixed order.
  auto text = access_log_page(db(), {.to = "2025-11-07", .users = "1"}, 1).value();
  // Compared as text, because the JSON library's default object sorts its members by name and
  // parsing would lose the order being tested. Person 1 has two rows up to the 7th, but c5 hides
  // its person, so only c1 matches. The missing title and reason are stored as NULL and appear as
  // empty texts.
  EXPECT_NE(text.find("{\"seq\":1,\"time\":\"2025-11-07 08:00:00\",\"node\":1,\"user_no\":1,\"card\":\"1:00001\","
                      "\"name\":\"王小明\",\"event\":\"允許｜刷卡\",\"source_device\":\"10.0.0.1:1621@1\","
                      "\"device_name\":\"大門\",\"source_known\":true,\"func_code\":11,\"card_assigned\":true,"
                      "\"card_owner\":1,\"card_owner_name\":\"王小明\",\"reason\":\"\",\"origin\":\"card\",\"id\":1,"
                      "\"area\":\"一樓\",\"direction\":\"in\",\"door_name\":\"正門\",\"orphan\":false,\"alias\":\"小明\","
                      "\"emp_id\":\"E001\",\"dept\":\"人事部\",\"dept_id\":10,\"title\":\"\",\"kind\":\"pass\"}"),
            std::string::npos)
      << text;
}

// A row keeps the number it has in time order however the page is sorted, so each label carries it
// after the #. In door order 倉庫門 comes before 已刪除的卡機 #7 and that before 正門; r3 has no door name
// and is sorted by its controller's name.
TEST_F(AccessLog, SortsByEachKeyWithRowNumbersKept) {
  auto order = [&](AccessLogFilter f) {
    std::vector<std::string> out;
    const json p = page(f);
    for (const json& r : p["rows"])
      out.push_back((r["origin"] == "card" ? "c" : "r") + std::to_string(r["id"].get<int>()) + "#" +
                    std::to_string(r["seq"].get<int>()));
    return out;
  };
  // A single day of six rows keeps the expected orders readable while still holding a repeated
  // name, rows without a person and a command without a door. c24 is not among them, having no
  // event time.
  const AccessLogFilter day{.from = "2025-11-09", .to = "2025-11-09"};  // c20 c21 c22 r3 c23 r4
  auto with = [&](const char* o, const char* s) {
    AccessLogFilter f = day;
    f.order = o;
    f.sort = s;
    return f;
  };
  EXPECT_EQ(order(day), (L{"c20#1", "c21#2", "c22#3", "r3#4", "c23#5", "r4#6"}));
  // An empty order means time, so this and the next line must agree.
  EXPECT_EQ(order(with("", "desc")), (L{"r4#6", "c23#5", "r3#4", "c22#3", "c21#2", "c20#1"}));
  EXPECT_EQ(order(with("time", "desc")), (L{"r4#6", "c23#5", "r3#4", "c22#3", "c21#2", "c20#1"}));
  // The column called date sorts as time does, including within one day.
  EXPECT_EQ(order(with("date", "")), (L{"c20#1", "c21#2", "c22#3", "r3#4", "c23#5", "r4#6"}));
  // Names: empty names last, ties by row number.
  EXPECT_EQ(order(with("name", "")), (L{"c20#1", "c22#3", "c21#2", "r3#4", "c23#5", "r4#6"}));
  // Only the names turn round. c20 and c22 share 王小明 and stay in ascending row number, and the
  // rows without a name stay last in ascending order too, so this is not the reverse of the line
  // above.
  EXPECT_EQ(order(with("name", "desc")), (L{"c21#2", "c20#1", "c22#3", "r3#4", "c23#5", "r4#6"}));
  // User numbers: rows without a person last.
  EXPECT_EQ(order(with("user_no", "desc")), (L{"c21#2", "c20#1", "c22#3", "r3#4", "c23#5", "r4#6"}));
  // Doors: door name, else controller name, case-insensitive.
  EXPECT_EQ(order(with("door", "")), (L{"c22#3", "c23#5", "r3#4", "c20#1", "c21#2", "r4#6"}));
}

TEST(AccessLogPaging, PagesOfAHundredWithTheLastPageForAnyPageBeyond) {
  vorn::test::TempDir dir;
  auto db = core::open_database(dir.file("p.db")).value();
  {
    // An empty log still has a page 1, not a page 0, and gives an empty array for its rows.
    auto empty = json::parse(access_log_page(db, {}, 1).value());
    EXPECT_EQ(empty.dump(), R"({"ok":true,"page":1,"page_size":100,"rows":[],"total":0})");
  }
  // Event i falls i minutes after midnight and belongs to user i. Id, user number and row number
  // therefore agree, which the checks below use.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
                      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,created_at) "
                      "SELECT 1,'2025-11-08 '||time(i*60,'unixepoch'),11,'允許｜刷卡',i,"
                      "'2025-11-08 '||time(i*60,'unixepoch') FROM n"));
  // What is asked for and what must come back. The first and last row numbers are given as they
  // stand on the page, so in a descending case the first is the larger.
  struct Case {
    std::uint64_t asked, page;
    const char* sort;
    int first_seq, last_seq, count;
  };
  // 250 rows make three pages, the last with 50. Page 0 gives page 1, and 7 or 1000000 give page
  // 3. Descending, page 3 holds the numbers 50 to 1: pages are cut from the sorted list, not from
  // the ascending one.
  const Case cases[] = {
      {0, 1, "", 1, 100, 100},        {2, 2, "", 101, 200, 100},      {3, 3, "", 201, 250, 50},
      {7, 3, "", 201, 250, 50},       {1000000, 3, "", 201, 250, 50}, {1, 1, "desc", 250, 151, 100},
      {3, 3, "desc", 50, 1, 50},      {2, 2, "desc", 150, 51, 100},
  };
  for (const Case& c : cases) {
    json p = json::parse(access_log_page(db, {.from = "2025-11-08", .sort = c.sort}, c.asked).value());
    EXPECT_EQ(p["total"], 250);
    EXPECT_EQ(p["page"], c.page) << c.asked;
    // This check stops the test when it fails, because front and back of an empty array below
    // would be undefined.
    ASSERT_EQ(p["rows"].size(), static_cast<std::size_t>(c.count)) << c.asked;
    EXPECT_EQ(p["rows"].front()["seq"], c.first_seq) << c.asked << c.sort;
    EXPECT_EQ(p["rows"].back()["seq"], c.last_seq) << c.asked << c.sort;
    // Row numbers follow the ids here, whichever end the page was read from.
    for (const json& r : p["rows"]) EXPECT_EQ(r["seq"], r["id"]);
  }
  // Descending by user, page 1 holds users 250 to 151, so page 2 starts at 150.
  json by_user = json::parse(access_log_page(db, {.sort = "desc", .order = "user_no"}, 2).value());
  EXPECT_EQ(by_user["rows"].front()["user_no"], 150);
  EXPECT_EQ(by_user["rows"].front()["seq"], 150);
  // The last two arguments are the limit and the offset: after 248 rows only two of the three
  // asked for are left.
  EXPECT_EQ(access_log_rows(db, {}, 3, 248).value().size(), 2u);
}

// With many matches a page in name order is read from the name index; its rows, order and row numbers are those
// of numbering and sorting every match (access_log_rows, which the export uses), in both directions, for pages of
// named rows, the page where the empty names begin and pages of empty names only. The names repeat in two cases,
// some rows hide their person (refusals 3, exit buttons) and remote commands sit among the events.
TEST(AccessLogPaging, NameOrderOfManyMatchesIsTheSortOfEveryMatch) {
  vorn::test::TempDir dir;
  auto db = core::open_database(dir.file("n.db")).value();
  // 37 and 24000 share no factor, so i*37%24000 gives each event a different second and scatters
  // the ids over time. Halving it for created_at makes events share a recorded second in pairs, so
  // ties must be broken the same way by both paths. The commands come every 40 seconds and fall
  // inside the same span.
  ASSERT_TRUE(db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<24000) "
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,name_snapshot,created_at) "
      "SELECT 1,datetime('2025-11-01','+'||(i*37%24000)||' seconds'),CASE WHEN i%17=0 THEN 3 WHEN i%19=0 THEN 16 "
      "ELSE 11 END,'允許｜刷卡',1+i%300,CASE WHEN i%23=0 THEN '' WHEN i%2=0 THEN 'amy'||(i%150) ELSE 'AMY'||(i%150) "
      "END,datetime('2025-11-01','+'||(i*37%24000/2)||' seconds') FROM n; "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
      "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state,created_at) "
      "SELECT 'k',1,'1',1,'a','confirmed',datetime('2025-11-01','+'||(i*40)||' seconds') FROM n"));
  const AccessLogFilter filters[] = {{.from = "2025-11-01", .sort = "", .order = "name"},
                                     {.from = "2025-11-01", .sort = "desc", .order = "name"}};
  const std::int64_t total = access_log_count(db, filters[0]).value();
  // Guards the size of the data: a fixture shrunk below this might no longer reach the path for
  // many matches that the test is about. It now holds 24000 events and 300 commands, all on the
  // first of the month.
  ASSERT_GT(total, 20000);
  // The number of pages rounded up: 24300 rows give (24300 + 99) / 100 = 243.
  const std::uint64_t last = static_cast<std::uint64_t>(total + 99) / 100;
  for (const AccessLogFilter& f : filters) {
    // Every match numbered and sorted; the empty names begin on page `boundary`.
    const auto every = access_log_rows(db, f, 1000000, 0).value();
    ASSERT_EQ(every.size(), static_cast<std::size_t>(total));
    const auto first_empty = std::find_if(every.begin(), every.end(), [](const AccessLogRow& r) { return r.name.empty(); });
    // Pages count from 1, so a first empty name at index 2050, say, would be on page 21. Hidden
    // persons count as empty names here as well.
    const std::uint64_t boundary = static_cast<std::uint64_t>(first_empty - every.begin()) / 100 + 1;
    // With the next check this makes the pages around the boundary real ones: boundary - 1 is past
    // page 1, and boundary + 1 is not past the last page.
    ASSERT_GT(boundary, 2u);
    ASSERT_LT(boundary, last);
    // Read by the query, then with the file's orders kept: read once, then answered from what was kept.
    for (int pass = 0; pass < 3; ++pass) {
      // Keeping is switched on between the passes, under the name of the database file. The call
      // comes again for the second filter and has to succeed then too.
      if (pass == 1) {
        ASSERT_TRUE(keep_access_log_orders(sqlite3_db_filename(db.raw(), "main")));
      }
      // Both ends of the log and the three pages where named rows give way to empty names, the
      // places where a page put together from two parts can lose or repeat a row.
      for (std::uint64_t page : {std::uint64_t{1}, std::uint64_t{2}, boundary - 1, boundary, boundary + 1, last}) {
        SCOPED_TRACE(f.sort + " page " + std::to_string(page) + " pass " + std::to_string(pass));
        const json got = json::parse(access_log_page(db, f, page).value());
        // The slice of the full sort that the page should hold. The end is clipped because the
        // last page may be short.
        const std::size_t from = (page - 1) * 100, to = std::min<std::size_t>(from + 100, every.size());
        ASSERT_EQ(got["rows"].size(), to - from);
        // The expected row goes through the same JSON writer and is parsed as well, so the row
        // number and every other member are compared, not just the order.
        for (std::size_t i = from; i < to; ++i)
          EXPECT_EQ(got["rows"][i - from], json::parse(access_log_row_json(every[i])));
      }
    }
  }
  // One order for each direction, however many of its pages were read.
  EXPECT_EQ(kept_access_log_orders(sqlite3_db_filename(db.raw(), "main")), 2u);
}

// A file that keeps its log orders in memory answers every page as the query does (inside a transaction nothing
// is kept or taken), on a site of five pages whose sort keys tie: names that differ in case only, repeated doors,
// times and user numbers, card rows and remote commands recorded at the same second, events without a time or
// without a recorded time, hidden persons and empty names.
class KeptAccessLog : public ::testing::Test {
 protected:
  // Builds 460 events and 40 commands, 500 rows or five full pages. The arithmetic on i is chosen
  // for ties, so changing a factor can quietly remove a case the tests rely on.
  void SetUp() override {
    auto opened = core::open_database(dir_.file("k.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    // Minutes repeat after 230 events, so events 1 and 231 share a time. Since 7 is odd, the same
    // name occurs in both cases: event 2 is amy2 and event 9 is AMY2. Doors named Gate and gate
    // tie with commands that have no door name and a controller called GATE. The update further
    // down takes ids 82 and 246, multiples of 41 that already lack an event time, and removes
    // their recorded time too.
    ASSERT_TRUE(db_->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<460) "
        "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,person_no_snapshot,name_snapshot,"
        "device_name_snapshot,door_name_snapshot,source_device,created_at) "
        "SELECT 1+i%3,CASE WHEN i%41=0 THEN NULL ELSE datetime('2025-11-08','+'||(i*7%230)||' minutes') END,"
        "CASE WHEN i%17=0 THEN 3 WHEN i%19=0 THEN 16 WHEN i%29=0 THEN 33 ELSE 11 END,"
        "CASE WHEN i%17=0 THEN '拒絕｜卡片無效' ELSE '允許｜刷卡' END,1+i%9,CASE WHEN i%37=0 THEN 65535 END,"
        "CASE WHEN i%23=0 THEN '' WHEN i%31=0 THEN NULL WHEN i%5=0 THEN '王小明' WHEN i%2=0 THEN 'amy'||(i%7) "
        "ELSE 'AMY'||(i%7) END,CASE WHEN i%4=0 THEN '' ELSE '北門' END,"
        "CASE i%3 WHEN 0 THEN 'Gate' WHEN 1 THEN 'gate' ELSE '' END,'k'||(i%3),"
        "CASE WHEN i%13=0 THEN NULL WHEN i%43=0 THEN '2025-11-09 00:00:00' "
        "ELSE datetime('2025-11-08','+'||(i*7%230)||' minutes') END FROM n; "
        "UPDATE access_events SET created_at=NULL,event_time=NULL WHERE id IN (82,246); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40) "
        "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,state,created_at,"
        "door_name_snapshot) SELECT 'k'||(i%3),1,'1',1,'a',CASE WHEN i%2=0 THEN 'GATE' ELSE '' END,'confirmed',"
        "datetime('2025-11-08','+'||(i*11%230)||' minutes'),'' FROM n"));
  }
  core::Db& db() { return *db_; }
  // Orders are kept for a database file and not for a connection, so the tests pass this name to
  // switch keeping on and to count what is kept.
  std::string file() const { return sqlite3_db_filename(db_->raw(), "main"); }
  // Returns the raw text, so comparisons cover member order and formatting as well as values.
  std::string page(const AccessLogFilter& f, std::uint64_t p) {
    auto text = access_log_page(db(), f, p);
    EXPECT_TRUE(text) << text.error().message;
    return text.value_or("");
  }
  // The yardstick for the kept pages: within a transaction the answer has to come from the query.
  // It must not be called with a transaction already open, since SQLite refuses a second BEGIN.
  std::string fresh(const AccessLogFilter& f, std::uint64_t p) {
    EXPECT_TRUE(db().exec("BEGIN"));
    std::string text = page(f, p);
    EXPECT_TRUE(db().exec("COMMIT"));
    return text;
  }
  // Declared before the connection so that it is destroyed after it: the database is closed while
  // its directory object still exists.
  vorn::test::TempDir dir_;
  // Optional because the database can be opened only in SetUp, where a failure can be reported.
  std::optional<core::Db> db_;
};

// Each of the test's filters in every order, both ways.
std::vector<AccessLogFilter> every_order(std::initializer_list<AccessLogFilter> filters) {
  std::vector<AccessLogFilter> asked;
  // Five orders in two directions give ten filters for each base. The empty order and time are
  // both asked although they sort alike, and the tests count them as separate kept orders.
  for (const AccessLogFilter& base : filters)
    for (const char* order : {"", "time", "door", "name", "user_no"})
      for (const char* sort : {"", "desc"}) {
        AccessLogFilter f = base;
        f.order = order;
        f.sort = sort;
        asked.push_back(f);
      }
  return asked;
}

TEST_F(KeptAccessLog, EveryPageOfEveryOrderIsThePageOfTheQuery) {
  // Three bases give 30 filters. The second leaves out rows by date and kind, the third by
  // keyword, so their totals and last pages differ.
  const std::vector<AccessLogFilter> asked =
      every_order({{}, {.from = "2025-11-08", .to = "2025-11-08", .exclude = "system"}, {.q = "amy"}});
  const std::uint64_t pages[] = {1, 2, 3, 4, 5, 6, 0};  // 6: past the last page
  // All expected pages are collected before keeping is switched on, so none of them can come from
  // a kept order.
  std::vector<std::string> expected;
  for (const AccessLogFilter& f : asked)
    for (std::uint64_t p : pages) expected.push_back(page(f, p));
  // Makes sure the fixture still fills five pages; with fewer rows the later page numbers would
  // all be answered with the same last page.
  ASSERT_EQ(json::parse(expected.front())["total"], 500);
  ASSERT_TRUE(keep_access_log_orders(file()));
  // Both passes walk filters and pages in the same nesting as the loop that filled expected,
  // because i is the only link between a page and its expected text.
  for (int pass = 0; pass < 2; ++pass) {  // the first reads each order, the second answers from it
    std::size_t i = 0;
    for (const AccessLogFilter& f : asked)
      for (std::uint64_t p : pages) {
        SCOPED_TRACE("pass " + std::to_string(pass) + " order '" + f.order + "' " + f.sort + " q '" + f.q +
                     "' page " + std::to_string(p));
        EXPECT_EQ(page(f, p), expected[i++]);
      }
    // The same count after both passes: the second must add nothing, and no order may have been
    // pushed out.
    EXPECT_EQ(kept_access_log_orders(file()), asked.size());
  }
}

// Every write of an access event or a door command (new events, a changed name, a remote command, a write of a
// connection the file's watch does not see) changes the next page, and only those: a page answered after another
// write still shows it, as the card's holder read for each page.
TEST_F(KeptAccessLog, EveryWriteOfTheLogChangesTheNextPage) {
  ASSERT_TRUE(keep_access_log_orders(file()));
  // Ascending names and, below, descending row numbers, so an early name or a late record each
  // reaches the first page of one of the two.
  const AccessLogFilter by_name{.from = "2025-11-08", .order = "name"};
  const AccessLogFilter by_number{.sort = "desc"};
  // raw marks a write made through a separately opened connection instead of the fixture's own.
  struct Step {
    const char* what;
    std::string sql;
    bool raw = false;
  };
  // Each write is chosen to show on a first page. Aaron sorts before every amy, and its record at
  // 23:59:59 is late in the log; event 10 is 王小明 until the last step renames it aaa.
  const Step steps[] = {
      {"new event", "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,name_snapshot,created_at) "
                    "VALUES(1,'2025-11-08 09:00:00',11,'允許｜刷卡',4,'Aaron','2025-11-08 23:59:59')"},
      {"changed name", "UPDATE access_events SET name_snapshot='ZOE' WHERE name_snapshot='amy1'"},
      {"removed event", "DELETE FROM access_events WHERE id=2"},
      {"remote command", "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state,created_at) "
                         "VALUES('k1',1,'1',1,'a','failed','2025-11-08 00:00:00')"},
      {"another connection", "UPDATE access_events SET name_snapshot='aaa' WHERE id=10", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string name_page = page(by_name, 1), number_page = page(by_number, 1);
    // The same page again, now with its order already kept; the count below shows that two orders
    // are held before each write.
    EXPECT_EQ(page(by_name, 1), name_page);
    EXPECT_EQ(kept_access_log_orders(file()), 2u);
    if (step.raw) {
      // The second connection lives only in this block and is closed before the pages are read
      // again.
      auto other = core::Db::open_raw(file(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->exec(step.sql));
    } else {
      ASSERT_TRUE(db().exec(step.sql));
    }
    const std::string name_after = page(by_name, 1), number_after = page(by_number, 1);
    // The pages are joined because a write need not touch both: it is enough that one of them
    // changes. The two checks after it then compare each page with the query.
    EXPECT_NE(name_after + number_after, name_page + number_page);
    EXPECT_EQ(name_after, fresh(by_name, 1));
    EXPECT_EQ(number_after, fresh(by_number, 1));
  }
  // The card's holder is not part of what is kept.
  ASSERT_TRUE(db().exec("UPDATE access_events SET card_tag=777,card_display='0:00777' WHERE id=43"));
  // Event 43 is recorded at midnight on the 9th, among the latest rows, so it is on the first page
  // in descending order. The update before this line dropped both kept orders and only this one is
  // read again, hence the count of 1.
  const std::string before = page(by_number, 1);
  ASSERT_EQ(kept_access_log_orders(file()), 1u);
  // Writes to the users, not to the log. The order must stay kept, and yet the next page must name
  // the new holder, so the holder cannot be stored along with the order.
  ASSERT_TRUE(db().exec("INSERT INTO users(user_no,card_tag,name) VALUES(9,777,'持卡人')"));
  EXPECT_EQ(kept_access_log_orders(file()), 1u);
  const std::string after = page(by_number, 1);
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("持卡人"), std::string::npos);
  EXPECT_EQ(after, fresh(by_number, 1));
}

// Commits that only append events or door commands keep every order, each merging the new rows it matches in:
// every page of every order is then the page of the query. The appends tie with kept rows on every sort key
// (the same time recorded, names equal but for case, the same doors, times and people), come before every kept
// row (nothing recorded) and after it, match some filters only, and come one by one, as a batch and with door
// commands in one commit.
TEST_F(KeptAccessLog, AppendedRowsAreMergedIntoEveryKeptOrder) {
  const std::vector<AccessLogFilter> asked = every_order(
      {{}, {.from = "2025-11-08", .to = "2025-11-08", .exclude = "system"}, {.device = "k1"}});
  // Asking for page 1 is enough to have the whole order kept; the other pages are read from it
  // later.
  ASSERT_TRUE(keep_access_log_orders(file()));
  for (const AccessLogFilter& f : asked) page(f, 1);
  ASSERT_EQ(kept_access_log_orders(file()), asked.size());
  const std::string into_events =
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,person_no_snapshot,name_snapshot,"
      "device_name_snapshot,door_name_snapshot,source_device,created_at)";
  const std::string events = into_events + " VALUES";
  const std::string commands =
      "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,state,created_at,"
      "door_name_snapshot) VALUES";
  // Each entry is one commit. The first ties with events 1 and 231 at 00:07, and the command at
  // 00:11 ties with the fixture's first command. The batch also holds rows that some filters must
  // leave out: one from the 7th, one without an event time and a system event.
  const std::string appends[] = {
      events + "(1,'2025-11-08 00:07:00',11,'允許｜刷卡',4,NULL,'AMY1','北門','Gate','k1','2025-11-08 00:07:00')",
      events + "(2,'2025-11-08 00:07:00',11,'允許｜刷卡',4,NULL,'amy1','','gate','k2','2025-11-08 00:07:00'),"
               "(1,NULL,11,'允許｜刷卡',5,NULL,'王小明','北門','','k1','2025-11-08 01:10:00'),"
               "(1,'2025-11-07 23:00:00',11,'允許｜刷卡',6,NULL,'amy2','北門','Gate','k0','2025-11-07 23:00:01'),"
               "(1,'2025-11-08 02:00:00',33,'系統｜開機',0,NULL,'','北門','','k1','2025-11-08 02:00:00'),"
               "(1,'2025-11-08 03:00:00',3,'拒絕｜卡片無效',7,65535,'amy5','北門','Gate','k1','2025-11-08 03:00:00')",
      commands + "('k1',1,'1',1,'a','GATE','confirmed','2025-11-08 00:07:00',''),"
                 "('k2',1,'1',1,'a','','failed','2025-11-08 00:11:00','')",
      // Recorded after every kept row: the kept rows keep their numbers.
      events + "(1,'2025-11-08 11:00:00',11,'允許｜刷卡',2,NULL,'AMY1','北門','Gate','k1','2025-11-10 00:00:00'),"
               "(2,'2025-11-08 00:07:00',11,'允許｜刷卡',3,NULL,'bob','','','k2','2025-11-10 00:00:00')",
      events + "(1,NULL,11,'允許｜刷卡',8,NULL,'Zed','','','k1',NULL),"
               "(1,'2025-11-09 10:00:00',11,'允許｜刷卡',8,NULL,'zed','北門','gate','k1','2025-11-09 10:00:00')",
      "BEGIN; " + events + "(3,'2025-11-08 00:11:00',11,'允許｜刷卡',1,NULL,'amy3','北門','Gate','k1',"
                           "'2025-11-08 00:11:00'); " +
          commands + "('k1',1,'2',1,'a','','sent_unconfirmed','2025-11-08 00:11:00','Gate'); COMMIT",
      "WITH RECURSIVE n(i) AS (SELECT 461 UNION ALL SELECT i+1 FROM n WHERE i<560) " + into_events +
          " SELECT 1+i%3,datetime('2025-11-08','+'||(i*7%230)||' minutes'),11,'允許｜刷卡',1+i%9,NULL,"
          "CASE WHEN i%5=0 THEN 'AMY'||(i%7) ELSE 'amy'||(i%7) END,'北門',CASE i%2 WHEN 0 THEN 'gate' ELSE '' END,"
          "'k'||(i%3),datetime('2025-11-08','+'||(i*13%230)||' minutes') FROM n",
  };
  // After the last append there are 614 rows and so seven pages. Until then the highest numbers
  // also test a page past the end.
  const std::uint64_t pages[] = {1, 2, 4, 6, 7, 0};
  for (const std::string& sql : appends) {
    SCOPED_TRACE(sql.substr(0, 120));
    ASSERT_TRUE(db().exec(sql));
    // Counted before any page is read, since reading would bring back an order that had been
    // dropped and hide the loss.
    EXPECT_EQ(kept_access_log_orders(file()), asked.size());  // none dropped
    for (const AccessLogFilter& f : asked)
      for (std::uint64_t p : pages) {
        SCOPED_TRACE("order '" + f.order + "' " + f.sort + " q '" + f.q + "' device '" + f.device + "' page " +
                     std::to_string(p));
        // The fresh page comes from a transaction, so it neither uses the kept order nor renews
        // it.
        EXPECT_EQ(page(f, p), fresh(f, p));
      }
    EXPECT_EQ(kept_access_log_orders(file()), asked.size());
  }
  // 500 rows and 114 appended: 1, 5, 2, 2, 2, 2 and then 100.
  ASSERT_EQ(json::parse(page({}, 1))["total"], 614);
}

// What is not an append of this process drops the kept orders: an update, a removal, a door command's new state,
// a replaced row, a row given an id among those read, and another program's append (the watch sees only that
// the file changed). The next pages are those of the query.
TEST_F(KeptAccessLog, WritesOtherThanAppendsDropTheKeptOrders) {
  const std::vector<AccessLogFilter> asked = every_order({{}, {.q = "amy"}});
  ASSERT_TRUE(keep_access_log_orders(file()));
  // other_program marks a write through another connection, for which the kept orders go only at
  // the next look.
  struct Step {
    const char* what;
    std::string sql;
    bool other_program = false;
  };
  // The order of the first two steps matters. Id 10000 lies above everything read and is merged;
  // 9000 is also unused, but now lies below the highest id read, so it can no longer pass for an
  // append.
  const Step steps[] = {
      {"an append given a high id", "INSERT INTO access_events(id,node,event_time,func_code,name_snapshot,created_at) "
                                    "VALUES(10000,1,'2025-11-08 05:00:00',11,'amy9','2025-11-08 05:00:00')"},
      {"an append given an id among those read",
       "INSERT INTO access_events(id,node,event_time,func_code,name_snapshot,created_at) "
       "VALUES(9000,1,'2025-11-08 05:00:00',11,'amy9','2025-11-08 05:00:00')"},
      {"an update", "UPDATE access_events SET name_snapshot='amy0' WHERE id=12"},
      {"a removal", "DELETE FROM access_events WHERE id=13"},
      {"a door command's state", "UPDATE door_commands SET state='failed' WHERE id=3"},
      {"a replaced row", "INSERT OR REPLACE INTO access_events(id,node,event_time,func_code,name_snapshot,created_at) "
                         "VALUES(14,1,'2025-11-08 06:00:00',11,'AMY2','2025-11-08 06:00:00')"},
      {"another program's append",
       "INSERT INTO access_events(node,event_time,func_code,name_snapshot,created_at) "
       "VALUES(1,'2025-11-08 07:00:00',11,'amy4','2025-11-08 07:00:00')",
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Every round starts with all 20 orders kept, because the round before may have dropped them.
    for (const AccessLogFilter& f : asked) page(f, 1);
    ASSERT_EQ(kept_access_log_orders(file()), asked.size());
    if (step.other_program) {
      auto other = core::Db::open_raw(file(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->exec(step.sql));
      // This look drops all the orders and reads its own again, which is why the count is 1 and
      // not 0.
      page({}, 1);  // the first look after it sees the other writer
      EXPECT_EQ(kept_access_log_orders(file()), 1u);
    } else {
      ASSERT_TRUE(db().exec(step.sql));
      // The first step only appends: it is merged, not dropped.
      EXPECT_EQ(kept_access_log_orders(file()), &step == &steps[0] ? asked.size() : 0u);
    }
    // Whether an order was merged, dropped or read again, its pages must match the query. Page 6
    // reaches past the fifth page.
    for (const AccessLogFilter& f : asked)
      for (std::uint64_t p : {1, 3, 5, 6}) EXPECT_EQ(page(f, p), fresh(f, p)) << f.order << f.sort << " page " << p;
  }
}

// However many filters are asked, only a bounded number of orders is kept.
TEST_F(KeptAccessLog, KeepsABoundedNumberOfOrders) {
  ASSERT_TRUE(keep_access_log_orders(file()));
  // 80 different filters in one order, more than may be kept.
  for (int user = 1; user <= 80; ++user) page({.user_no = user}, 1);
  EXPECT_GT(kept_access_log_orders(file()), 0u);
  // The test fixes the bound of 64 and not which orders stay, so the rule for choosing what to
  // drop can change freely.
  EXPECT_LE(kept_access_log_orders(file()), 64u);
}

// The second argument limits the answer to one person, whose number is the third; without the
// limit that number may be left empty.
TEST_F(AccessLog, OptionsOfferActiveDepartmentsPeopleAndControllers) {
  json all = json::parse(access_log_options(db(), false, std::nullopt).value());
  EXPECT_EQ(all["departments"].dump(), R"([{"id":10,"name":"人事部"},{"id":20,"name":"業務部"}])");
  // An inactive person is still offered, with a flag, because old events can be theirs. Person 4
  // has no identity yet and so no department.
  EXPECT_EQ(all["people"].dump(),
            R"([{"dept":"人事部","inactive":false,"name":"王小明","user_no":1},)"
            R"({"dept":"業務部","inactive":false,"name":"林美麗","user_no":2},)"
            R"({"dept":"","inactive":true,"name":"陳大文","user_no":3},)"
            R"({"dept":"","inactive":false,"name":"同卡者","user_no":4}])");
  std::vector<std::string> keys;
  for (const json& d : all["devices"]) keys.push_back(d["key"]);
  EXPECT_EQ(keys, (L{kA, kB, kC}));  // by area, door name, node; the retired one left out
  EXPECT_EQ(all["devices"][0].dump(),
            R"({"area":"一樓","direction":"in","door_name":"正門","key":"10.0.0.1:1621@1","name":"大門","node":1})");
  // Someone limited to their own records is offered no departments and only themselves, still with
  // their department's name.
  json own = json::parse(access_log_options(db(), true, 2).value());
  EXPECT_TRUE(own["departments"].empty());
  ASSERT_EQ(own["people"].size(), 1u);
  EXPECT_EQ(own["people"][0]["user_no"], 2);
  EXPECT_EQ(own["people"][0]["dept"], "業務部");
  // A retired identity's assignment is not the person's; a department switched off still names its people.
  exec("INSERT INTO person_identity(id,user_no,retired_at) VALUES(4,4,'2025-01-01')");
  // Person 3 gets the department that is switched off, identity 4 an active one. The first must be
  // named and the second must not, since that identity is retired.
  exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(3,30,'2024-01-01'),"
       "(4,10,'2024-01-01')");
  json again = json::parse(access_log_options(db(), false, std::nullopt).value());
  EXPECT_EQ(again["people"][2]["dept"], "停用部");
  EXPECT_EQ(again["people"][3]["dept"], "");
  EXPECT_EQ(json::parse(access_log_options(db(), true, 4).value())["people"][0]["dept"], "");
  // Limited to one person but with no person given, the list is empty; it must not fall back to
  // everybody.
  EXPECT_TRUE(json::parse(access_log_options(db(), true, std::nullopt).value())["people"].empty());
}

// Reads an exported workbook back as plain text cells, so the export tests check what a reader of
// the file gets and not the writer's internals.
std::vector<std::vector<std::string>> sheet_rows(const std::string& bytes) {
  auto entries = core::read_xlsx(bytes, core::is_sheet_part);
  EXPECT_TRUE(entries);
  // Stops before the missing value would be used; the failure has already been reported above.
  if (!entries) return {};
  // The shared strings are optional: without that part the list stays empty.
  std::vector<std::string> shared;
  if (auto s = core::xlsx_entry(*entries, "xl/sharedStrings.xml"))
    shared = core::read_shared_strings(core::strip_xml_prefixes(*s)).value();
  auto rows = core::read_sheet_rows(core::strip_xml_prefixes(core::xlsx_entry(*entries, "xl/worksheets/sheet1.xml").value()),
                                    shared, 200000, 64, false);
  // Row 0 is the title and row 1 the headings, so the padding below starts at row 2 and takes its
  // width from row 1.
  std::vector<std::vector<std::string>> out;
  for (const auto& r : rows.value()) {
    out.emplace_back();
    for (const auto& c : r.cells) out.back().push_back(c.value);
  }
  // Empty cells are not written, so a row ends at its last text: pad the data rows to the headings.
  for (std::size_t i = 2; i < out.size(); ++i)
    if (out[i].size() < out[1].size()) out[i].resize(out[1].size());
  return out;
}

TEST_F(AccessLog, ExportWritesTheChosenColumnsOfTheFilteredRows) {
  // No choice of columns means the default nine.
  EXPECT_EQ(access_log_columns(""), (L{"seq", "date", "time", "door", "direction", "user_no", "name", "dept", "result"}));
  // Spaces are trimmed, the unknown x is dropped and a repeated name counts once. The next line
  // shows that the chosen order is kept and not put back into the default one.
  EXPECT_EQ(access_log_columns("name, x ,name"), (L{"name"}));
  EXPECT_EQ(access_log_columns("event,card,device,area"), (L{"event", "card", "device", "area"}));
  // The same column is headed by the kind of site: a department in a company, a household in a
  // community and a room in lodging.
  EXPECT_EQ(access_log_heading("dept", "company"), "部門");
  EXPECT_EQ(access_log_heading("dept", "community"), "戶別");
  EXPECT_EQ(access_log_heading("dept", "lodging"), "房號");
  EXPECT_EQ(access_log_heading("emp_id", "lodging"), "編號");
  EXPECT_EQ(access_log_heading("title", "community"), "身分");

  // Equal dates are written once. A range missing either end gets a name without dates, as the
  // last two of these checks show.
  EXPECT_EQ(access_log_file_name("2025-11-08", "2025-11-08"), "進出紀錄_20251108.xlsx");
  EXPECT_EQ(access_log_file_name(" 2025-11-01", "2025-11-08 "), "進出紀錄_20251101-20251108.xlsx");
  EXPECT_EQ(access_log_file_name("", "2025-11-08"), "進出紀錄.xlsx");
  EXPECT_EQ(access_log_file_name("2025-11-08", ""), "進出紀錄.xlsx");

  // 2025-11-09 17:05 in Taipei.
  EXPECT_EQ(access_log_export_title("", 1762679100, "admin"), "進出紀錄　查詢條件：全部　匯出：2025-11-09 17:05 admin");
  // A description is used as given, while the empty one above reads 全部. The time is given in
  // seconds since 1970 and written in Taipei time, eight hours ahead of UTC.
  EXPECT_EQ(access_log_export_title("2025-11-08；結果：通過", 1762679100, "甲"),
            "進出紀錄　查詢條件：2025-11-08；結果：通過　匯出：2025-11-09 17:05 甲");
  // The limit is 500 characters and not bytes. Below, 300 letters leave room for 200 of the 300
  // Chinese characters at three bytes each, so the result is 900 bytes and no character is cut in
  // half.
  EXPECT_EQ(access_log_export_desc(std::string(600, 'a')).size(), 500u);
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "中";
  EXPECT_EQ(access_log_export_desc(std::string(300, 'a') + wide).size(), 300u + 200u * 3);

  // Sorted descending, so the row numbered 9 comes first. The nine rows of the 7th follow the
  // title and headings, which puts number n at rows[11 - n].
  auto book = access_log_xlsx(db(), {.from = "2025-11-07", .to = "2025-11-07", .sort = "desc"},
                              access_log_columns("seq,date,time,door,direction,user_no,name,card,result,device,dept"),
                              "community", "TITLE");
  ASSERT_TRUE(book) << book.error().message;
  EXPECT_EQ(book->count, 9u);
  auto rows = sheet_rows(book->bytes);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], (L{"TITLE"}));
  EXPECT_EQ(rows[1], (L{"流水號", "日期", "時間", "門", "方向", "用戶位置", "姓名", "卡號", "結果", "卡機（站號）", "戶別"}));
  // c8 is an alarm: it has a door and a direction but neither a person nor a result, and those
  // cells stay empty.
  EXPECT_EQ(rows[2], (L{"9", "2025-11-07", "13:00:00", "正門", "出", "", "", "", "", "2 · 側門", ""}));
  EXPECT_EQ(rows[5], (L{"6", "2025-11-07", "10:00:00", "正門", "進", "", "", "", "", "1 · 大門", ""}));
  // c4 is the refusal for a missing door right, so its person is written. Its door has the
  // direction single, which is left blank.
  EXPECT_EQ(rows[6], (L{"5", "2025-11-07", "09:10:00", "倉庫門", "", "2", "林美麗", "1:00002", "拒絕", "1 · 倉庫", "業務部"}));
  // Remote command r1 takes its place by time among the events, with its door and direction but no
  // result.
  EXPECT_EQ(rows[8], (L{"3", "2025-11-07", "08:05:01", "正門", "進", "", "", "", "", "1 · 大門", ""}));
  EXPECT_EQ(rows[10], (L{"1", "2025-11-07", "08:00:00", "正門", "進", "1", "王小明", "1:00001", "通過", "1 · 大門", "人事部"}));

  // The columns come out in the order asked for. With no door name stored, the door column uses
  // the controller's name, here the one made up from the node number.
  auto deleted = access_log_xlsx(db(), {.q = "已刪除"}, {"door", "device", "date", "time"}, "company", "t");
  ASSERT_TRUE(deleted);
  auto drows = sheet_rows(deleted->bytes);
  ASSERT_EQ(drows.size(), 4u);
  EXPECT_EQ(drows[2], (L{"已刪除的卡機 #5", "5 · 已刪除的卡機 #5", "2025-11-08", "13:00:00"}));
  EXPECT_EQ(drows[3], (L{"已刪除的卡機 #7", "7 · 已刪除的卡機 #7", "2025-11-09", "09:30:00"}));
}

TEST(AccessLogExport, RefusesMoreThanAHundredThousandRowsAndWritesExactlyThatMany) {
  vorn::test::TempDir dir;
  auto db = core::open_database(dir.file("x.db")).value();
  // One row over the limit, a second apart, so the row numbers follow the ids.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100001) "
                      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,created_at) "
                      "SELECT 1,datetime(1762560000+i,'unixepoch'),11,'允許｜刷卡',i%500,"
                      "datetime(1762560000+i,'unixepoch') FROM n"));
  // The export is refused as a whole rather than cut short, and the message gives the real number
  // of matches so that the user can judge how far to narrow the filter.
  auto refused = access_log_xlsx(db, {}, access_log_columns(""), "company", "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "符合條件的紀錄有 100001 筆，超過單次匯出上限 100000 筆，請縮小日期範圍或加上篩選。");
  // Removing a row from the middle gives exactly the limit and leaves a gap in the ids. The
  // numbers must close it: the last row is number 100000 although its id is 100001.
  ASSERT_TRUE(db.exec("DELETE FROM access_events WHERE id=50000"));
  auto book = access_log_xlsx(db, {}, {"seq", "user_no"}, "company", "t");
  ASSERT_TRUE(book) << book.error().message;
  EXPECT_EQ(book->count, 100000u);
  auto rows = sheet_rows(book->bytes);
  // The title and the headings come on top of the limit, which counts log rows only.
  ASSERT_EQ(rows.size(), 100002u);
  EXPECT_EQ(rows[2], (L{"1", "1"}));
  EXPECT_EQ(rows.back(), (L{"100000", "1"}));  // id 100001, user 100001 % 500
}

}  // namespace
}  // namespace vorn::events
