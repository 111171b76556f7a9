// Old databases: each fixture builds an earlier shape of some tables with rows in them, opens the file once (in
// full) and checks that the rows are kept in the current shape. A second open must then find nothing due and
// change nothing.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace vorn::core {
namespace {

using namespace test_util;

// Holds a table of earlier table shapes and drives each through the same steps: build it by raw
// SQL in a new file, open it once through the migrations, compare query results, then open it
// again. A counter hooked into the open tells whether the full sequence ran, which must be so the
// first time and not the second. All inspection goes through bare connections, so looking at a
// file never upgrades it. A new shape needs only an entry in the table, with its SQL and the rows
// expected afterwards.
struct Check {
  std::string query;
  // Compared as a whole and in order, one text per row, so a query that returns several rows needs
  // an ORDER BY. A NULL reads as "NULL" unless the query replaces it.
  std::vector<std::string> expected;
};

// One earlier shape. It lists only the tables that matter to its case; the open has to create the
// rest, as the checks on person_identity and app_settings rely on.
struct OldShape {
  const char* name;
  // Runs as one batch with foreign keys enforced, so a parent row has to be inserted before its
  // children: group 10 before its permissions, user 5 before the profile with the e-mail.
  std::string setup;
  // Run after the first open and again after the second, so the queries must only read.
  std::vector<Check> checks;
};

// Shared by two shapes. The columns end at updated_at, and the first shape expects the newer ones
// after it in a fixed order, so moving a column here changes the expected list there.
const std::string kOldUsers =
    "CREATE TABLE users(user_no INTEGER PRIMARY KEY, card_tag INTEGER, card_display TEXT, emp_id TEXT, name TEXT, "
    "dept1 INTEGER, dept2 INTEGER, updated_at TEXT DEFAULT (datetime('now','localtime')));";

// Shared by two shapes. It has no source device and no device snapshots. For an event of node 3
// without a known device, the upgrade leaves the source NULL, builds the device name from the node
// number and sets the direction to single.
const std::string kOldEvents =
    "CREATE TABLE access_events(id INTEGER PRIMARY KEY AUTOINCREMENT, node INTEGER, event_time TEXT, func_code "
    "INTEGER, event_name TEXT, user_no INTEGER, card_tag INTEGER, card_display TEXT, name_snapshot TEXT, port "
    "INTEGER, created_at TEXT DEFAULT (datetime('now','localtime')));";

// Expected values that are derived and not copied: leave from 2025-02-27 to 2025-03-01 becomes
// three day rows, each of 1.0 unit over minutes 0 to 1440. An account whose username is an address
// takes it as its e-mail, a linked one takes the person's address trimmed and in lower case, and
// carol, who has neither, gets an empty text. Link health takes checked_at as the last response
// only where the state is response, so the row with transport_error stays NULL.
const std::vector<OldShape>& old_shapes() {
  // In the duplicate events the old index let copies in because created_at is part of its key.
  // Rows 1 and 2 differ only there, so 2 is folded into 1. Rows 3 and 4 also have a NULL port,
  // which a plain unique index treats as distinct, yet they are merged as well. Row 7 stays
  // because its port is 2. Links and receipts must follow the kept row: the receipt of event 2
  // then points to 1 and that of 4 to 3, while the two links of 3 and 4 become one.
  static const std::vector<OldShape> shapes = {
      {"users without employment columns",
       kOldUsers + "INSERT INTO users(user_no,card_tag,card_display,emp_id,name) VALUES(1,65537,'1:00001','E1','王小明'),"
                   "(2,2,'0:00002','E2','李四');",
       {{"SELECT user_no,name,employment_status,COALESCE(employment_start,'-'),COALESCE(employment_end,'-'),"
         "lift_floors FROM users ORDER BY user_no",
         {"1|王小明|active|-|-|", "2|李四|active|-|-|"}},
        {"SELECT group_concat(name) FROM pragma_table_info('users')",
         {"user_no,card_tag,card_display,emp_id,name,dept1,dept2,updated_at,alias,pin,employment_status,"
          "employment_end,employment_start,lift_floors"}},
        {"SELECT user_no,COUNT(*) FROM person_identity WHERE retired_at IS NULL GROUP BY user_no", {"1|1", "2|1"}},
        {"SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'",
         {R"({"completed":true,"step":8,"data":{}})"}}}},

      {"group permissions without devices and remote",
       "CREATE TABLE auth_groups(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
       "description TEXT NOT NULL DEFAULT '', builtin TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT "
       "(datetime('now','localtime')));"
       "CREATE TABLE auth_group_permissions(group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE, "
       "permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll')), "
       "PRIMARY KEY(group_id,permission));"
       "INSERT INTO auth_groups(id,name) VALUES(10,'警衛');"
       "INSERT INTO auth_group_permissions VALUES(10,'access'),(10,'people');"
       "CREATE TABLE configured_devices(device_key TEXT PRIMARY KEY, address TEXT NOT NULL, node INTEGER NOT NULL, "
       "name TEXT NOT NULL, UNIQUE(address,node));",
       {{"SELECT group_concat(permission) FROM (SELECT permission FROM auth_group_permissions WHERE group_id=10 "
         "ORDER BY permission)",
         {"access,devices,people,remote"}},
        {"SELECT instr(sql,'''devices''')>0 AND instr(sql,'''remote''')>0 FROM sqlite_master WHERE "
         "name='auth_group_permissions'",
         {"1"}},
        // The installer group of the devices conversion is retired again when nobody is in it.
        {"SELECT COUNT(*) FROM auth_groups WHERE name='裝機商' OR builtin='installer'", {"0"}}}},

      {"lift cars with one or two boards",
       "CREATE TABLE lift_cars(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, device_key TEXT NOT "
       "NULL UNIQUE, boards INTEGER NOT NULL DEFAULT 1 CHECK(boards IN (1,2)), created_at TEXT NOT NULL DEFAULT "
       "(datetime('now','localtime')));"
       "INSERT INTO lift_cars VALUES(5,'A 梯','10.0.0.5:1621@1',2,'2024-01-02 03:04:05'),"
       "(9,'B 梯','10.0.0.6:1621@1',1,'2024-02-03 04:05:06');",
       {{"SELECT id,name,device_key,boards,created_at FROM lift_cars ORDER BY id",
         {"5|A 梯|10.0.0.5:1621@1|2|2024-01-02 03:04:05", "9|B 梯|10.0.0.6:1621@1|1|2024-02-03 04:05:06"}},
        {"SELECT instr(sql,'IN (1,2)') FROM sqlite_master WHERE name='lift_cars'", {"0"}}}},

      {"leave requests without menstrual leave but with stages",
       "CREATE TABLE attendance_leave_requests(id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL, "
       "start_date TEXT NOT NULL, end_date TEXT NOT NULL, leave_type TEXT NOT NULL CHECK(leave_type IN "
       "('annual','sick','personal','official','other')), reason TEXT NOT NULL, status TEXT NOT NULL DEFAULT "
       "'pending', requested_by INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), "
       "reviewed_by INTEGER, reviewed_at TEXT, review_note TEXT NOT NULL DEFAULT '', stage INTEGER NOT NULL DEFAULT "
       "1);"
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by,"
       "stage) VALUES(3,7,'2025-02-27','2025-03-01','annual','旅遊','pending',1,2),"
       "(4,8,'2025-03-05','2025-03-05','sick','','approved',1,1);",
       {{"SELECT id,user_no,leave_type,status,stage,duration_kind,part FROM attendance_leave_requests ORDER BY id",
         {"3|7|annual|pending|2|full_day|", "4|8|sick|approved|1|full_day|"}},
        {"SELECT instr(sql,'''menstrual''')>0 FROM sqlite_master WHERE name='attendance_leave_requests'", {"1"}},
        {"SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='attendance_leave_requests' AND name IN "
         "('attendance_leave_dates','attendance_leave_person_overlap')",
         {"2"}},
        {"SELECT request_id,work_date,units,slot_start,slot_end FROM attendance_leave_days ORDER BY request_id,"
         "work_date",
         {"3|2025-02-27|1.0|0|1440", "3|2025-02-28|1.0|0|1440", "3|2025-03-01|1.0|0|1440",
          "4|2025-03-05|1.0|0|1440"}}}},

      {"duplicate events that collide on the de-duplication key",
       kOldEvents +
           "CREATE UNIQUE INDEX idx_event_dedup ON access_events(node,event_time,user_no,card_tag,func_code,port,"
           "created_at);"
           // 1 and 2 are one event; 3 and 4 another; 5 and 6 have no user and never collide.
           "INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no,card_tag,port,created_at) "
           "VALUES(1,1,'2025-03-01 08:00:00',11,'a',7,77,1,'x1'),(2,1,'2025-03-01 08:00:00',11,'a',7,77,1,'x2'),"
           "(3,1,'2025-03-01 09:00:00',11,'b',7,77,NULL,'x3'),(4,1,'2025-03-01 09:00:00',11,'b',7,77,NULL,'x4'),"
           "(5,1,'2025-03-01 10:00:00',11,'c',NULL,0,1,'x5'),(6,1,'2025-03-01 10:00:00',11,'c',NULL,0,1,'x6'),"
           "(7,1,'2025-03-01 08:00:00',11,'a',7,77,2,'x7');"
           "CREATE TABLE event_punch_links(event_id INTEGER PRIMARY KEY, user_no INTEGER NOT NULL, date TEXT NOT "
           "NULL, time TEXT NOT NULL);"
           "INSERT INTO event_punch_links VALUES(2,7,'2025-03-01','08:00'),(3,7,'2025-03-01','09:00'),"
           "(4,7,'2025-03-01','09:00');"
           "CREATE TABLE event_receipts(id INTEGER PRIMARY KEY AUTOINCREMENT, source_device TEXT NOT NULL, "
           "requested_node INTEGER NOT NULL, raw_frame BLOB NOT NULL, parser_version INTEGER NOT NULL, state TEXT "
           "NOT NULL DEFAULT 'received', event_id INTEGER, detail TEXT NOT NULL DEFAULT '', seen_count INTEGER NOT "
           "NULL DEFAULT 1, first_seen TEXT NOT NULL DEFAULT (datetime('now')), last_seen TEXT NOT NULL DEFAULT "
           "(datetime('now')), UNIQUE(source_device,raw_frame,parser_version));"
           "INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version,event_id) "
           "VALUES(1,'d',1,x'01',1,2),(2,'d',1,x'02',1,4),(3,'d',1,x'03',1,6);",
       {{"SELECT id FROM access_events ORDER BY id", {"1", "3", "5", "6", "7"}},
        {"SELECT event_id,time FROM event_punch_links ORDER BY event_id", {"1|08:00", "3|09:00"}},
        {"SELECT id,event_id FROM event_receipts ORDER BY id", {"1|1", "2|3", "3|6"}},
        {"SELECT COUNT(*) FROM sqlite_master WHERE name='idx_event_dedup'", {"0"}},
        {"SELECT COUNT(*) FROM sqlite_master WHERE name='idx_event_source_dedup'", {"1"}}}},

      {"old events without source or direction snapshots",
       kOldEvents +
           "INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no,card_tag,port) "
           "VALUES(1,3,'2025-03-01 08:00:00',11,'a',7,77,1);",
       {{"SELECT id,COALESCE(source_device,'NULL'),device_name_snapshot,device_node_snapshot,"
         "device_direction_snapshot FROM access_events",
         {"1|NULL|已刪除的卡機 #3|3|single"}}}},

      {"payroll sources with the old constraints and a reviewed date",
       "CREATE TABLE payroll_source_versions(id INTEGER PRIMARY KEY AUTOINCREMENT, source_key TEXT NOT NULL "
       "CHECK(source_key IN ('labor','health')), source_title TEXT NOT NULL, source_url TEXT NOT NULL, payload BLOB "
       "NOT NULL, sha256 TEXT NOT NULL, record_count INTEGER NOT NULL CHECK(record_count>0), effective_from TEXT NOT "
       "NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'pending', retrieved_at TEXT NOT NULL DEFAULT "
       "(datetime('now','localtime')), reviewed_by INTEGER, reviewed_at TEXT, UNIQUE(source_key,sha256));"
       "ALTER TABLE payroll_source_versions ADD COLUMN applicable_from TEXT NOT NULL DEFAULT '';"
       "INSERT INTO payroll_source_versions VALUES(4,'labor','勞保','https://example.test/a',x'00',"
       "'ab',3,'2025-01-01','active','2025-01-02 00:00:00',1,'2025-01-03','2025-02-01');",
       {{"SELECT id,source_key,record_count,status,reviewed_by,applicable_from FROM payroll_source_versions",
         {"4|labor|3|active|1|2025-02-01"}},
        {"SELECT instr(sql,'CHECK(source_key IN')+instr(sql,'UNIQUE(source_key,sha256)') FROM sqlite_master WHERE "
         "name='payroll_source_versions'",
         {"0"}},
        {"SELECT COUNT(*) FROM sqlite_master WHERE name='payroll_source_versions_latest'", {"1"}}}},

      {"accounts without e-mail",
       kOldUsers +
           "CREATE TABLE legacy_user_profiles(user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE "
           "CASCADE, email TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
           "INSERT INTO users(user_no,name) VALUES(5,'Bob');"
           "INSERT INTO legacy_user_profiles(user_no,email) VALUES(5,' Bob@Example.COM ');"
           "CREATE TABLE auth_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE COLLATE "
           "NOCASE, password_hash TEXT NOT NULL, role TEXT NOT NULL CHECK(role IN ('admin','viewer')), enabled "
           "INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
           "CREATE TABLE auth_account_people(account_id INTEGER PRIMARY KEY, user_no INTEGER NOT NULL UNIQUE, "
           "linked_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));"
           "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'alice@example.com','h','admin'),"
           "(2,'bob','h','viewer'),(3,'carol','h','viewer');"
           "INSERT INTO auth_account_people VALUES(2,5,'2025-01-01 00:00:00');",
       {{"SELECT id,email,must_change_password,COALESCE(disabled_reason,'-') FROM auth_accounts ORDER BY id",
         {"1|alice@example.com|0|-", "2|bob@example.com|0|-", "3||0|-"}}}},

      {"link health without the last response time",
       "CREATE TABLE event_transport_health(source_device TEXT PRIMARY KEY, state TEXT NOT NULL, failures INTEGER "
       "NOT NULL DEFAULT 0, checked_at TEXT NOT NULL DEFAULT (datetime('now')));"
       "INSERT INTO event_transport_health VALUES('a',  'response',0,'2025-03-01 01:02:03'),"
       "('b','transport_error',4,'2025-03-01 01:02:04');",
       {{"SELECT source_device,COALESCE(last_response_at,'NULL') FROM event_transport_health ORDER BY 1",
         {"a|2025-03-01 01:02:03", "b|NULL"}}}},
  };
  // The table is built at the first call, which comes from a test body, when the strings above
  // already exist. The reference stays valid for the rest of the run.
  return shapes;
}

// Conversion and repetition are checked together: a step that is right once but does not recognise
// its own result would run again at every start of the program.
TEST(Migrations, OldShapesUpgradeAndKeepTheirRows) {
  for (const OldShape& shape : old_shapes()) {
    SCOPED_TRACE(shape.name);
    // A new folder for each shape, so no table of an earlier one is left in the file.
    test::TempDir dir;
    std::string path = dir.file("old.db");
    // A fatal assertion inside this helper ends only the helper. The failure is recorded, but the
    // lines below still run on whatever the setup had built by then.
    sql(path, shape.setup);
    // Made anew for each shape: the constructor sets the shared count to zero and installs the
    // hook, and the destructor removes it, so opens in other tests are not counted.
    FullOpenCounter counter;
    EXPECT_TRUE(counter.open_was_full(path));
    // Expectations that do not stop the loop, so one run shows every check that fails for a shape,
    // each with its query.
    for (const Check& check : shape.checks) EXPECT_EQ(rows(path, check.query), check.expected) << check.query;
    // No setup writes user_version, so it starts at SQLite's default of 0 and the open has to
    // raise it.
    EXPECT_EQ(one(path, "PRAGMA user_version"), "7");

    // The second open finds nothing due and changes nothing.
    std::string schema = schema_dump(path);
    // Settings are compared besides the schema because the open writes there too, such as the
    // wizard state that the first shape checks. A rewrite of such a row would not show in the
    // schema.
    auto settings = rows(path, "SELECT key,value FROM app_settings ORDER BY key");
    // The same counter can serve again, since it compares the count before and after this one
    // open.
    EXPECT_FALSE(counter.open_was_full(path));
    EXPECT_EQ(schema_dump(path), schema);
    EXPECT_EQ(rows(path, "SELECT key,value FROM app_settings ORDER BY key"), settings);
    // Schema and settings say nothing about table rows. Repeating the checks catches a second open
    // that adds, merges or rewrites the rows they cover.
    for (const Check& check : shape.checks) EXPECT_EQ(rows(path, check.query), check.expected) << check.query;
  }
}

// The checks of the shape only show that the old limit is gone from the table's text. Here the
// rebuilt table is tried from both sides: four boards must be stored and five refused.
TEST(Migrations, LiftCarsAcceptFourBoardsAfterTheRebuild) {
  test::TempDir dir;
  std::string path = dir.file("lift.db");
  // Taken by position: the lift cars are the third entry, so a shape inserted before them, or a
  // new order, changes what this test builds.
  sql(path, old_shapes()[2].setup);
  open_ok(path);
  // The name and the device key must differ from those of the two old cars, as both columns are
  // unique; otherwise the insert would fail for a reason other than the boards.
  sql(path, "INSERT INTO lift_cars(name,device_key,boards) VALUES('C 梯','10.0.0.7:1621@1',4)");
  // The refused insert needs its own connection, because the sql helper would report the expected
  // error as a failure of the test.
  auto db = Db::open_raw(path, kOpenFlags);
  ASSERT_TRUE(db);
  // The name and key are new here too, which leaves the number of boards as the difference from
  // the insert that succeeded.
  EXPECT_FALSE(db->exec("INSERT INTO lift_cars(name,device_key,boards) VALUES('D 梯','10.0.0.8:1621@1',5)"));
}

}  // namespace
}  // namespace vorn::core
