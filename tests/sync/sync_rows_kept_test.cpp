// Everyone's sync rows kept between requests on a real database file: after each kind of change that feeds them
// the kept rows are dropped and read again equal to a fresh read, a write of the controllers' monitor or of the
// collection leaves them kept, and a connection with changes of its own inside a transaction never gets them.
#include <gtest/gtest.h>

#include <functional>

#include "core/change_watch.h"
#include "core/database.h"
#include "sync/sync_state.h"
#include "support/db_fixture.h"

namespace vorn::sync {
namespace {

// The rows as one text, every member of every entry.
std::string text_of(const std::vector<PersonSyncRow>& rows) {
  std::string out;
  for (const PersonSyncRow& row : rows) {
    out += std::to_string(row.user_no) + "[" + row.plan_error.value_or("") + "]";
    for (const DeviceSyncEntry& e : row.entries)
      out += " " + e.device_key + ":" + std::string(sync_status_text(e.status)) + (e.allowed ? "+" : "-");
    out += "\n";
  }
  return out;
}

class KeptSyncRows : public test::DbTest {
 protected:
  void SetUp() override {
    test::DbTest::SetUp();
    ASSERT_TRUE(keep_people_sync_rows(file()));
    controller("a:1@1");
    controller("b:1@1");
    exec("INSERT INTO access_groups(id,name) VALUES(2,'大門');"
         "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'a:1@1',1)");
    person(1, "甲", "1,0,2");
    person(2, "乙", "0,0,2");
    person(3, "丙", "");
  }
  std::string file() { return sqlite3_db_filename(db().raw(), "main"); }
  bool kept() { return people_sync_rows_kept(file()); }

  void controller(const std::string& key) {
    const std::string address = key.substr(0, key.find('@'));
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + key + "','" + address + "'," +
         key.substr(key.find('@') + 1) + ",'卡機')");
  }
  void person(int user_no, const std::string& name, const std::string& access_row) {
    exec("INSERT INTO users(user_no,card_tag,name,alias) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(100 + user_no) + ",'" + name + "','');"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
    if (!access_row.empty())
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," +
           access_row + ")");
  }
  // The fingerprint the person's current plan gives at the controller.
  std::string current(int user_no, const std::string& key) {
    auto plan = load_person_apply_plan(db(), controller::list_device_addresses(db()).value(), user_no).value();
    return compute_apply_fingerprint(plan, *find_plan_entry(plan, key));
  }
  std::string identity(int user_no) {
    return one("SELECT id FROM person_identity WHERE retired_at IS NULL AND user_no=" + std::to_string(user_no));
  }

  // Everyone's rows as the callers ask them (kept when the file keeps them).
  std::string rows() {
    auto r = list_people_sync_rows(db());
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? text_of(**r) : "";
  }
  // The same read afresh twice over: through the positions' own rows, which are never kept, and through the
  // list with what the file keeps left alone.
  std::string fresh() {
    std::vector<std::uint32_t> everyone;
    for (const std::string& n : test::DbTest::rows("SELECT user_no FROM users ORDER BY user_no"))
      everyone.push_back(static_cast<std::uint32_t>(std::stoul(n)));
    const std::string by_positions = text_of(people_sync_rows(db(), everyone).value());
    SyncRowsReuse afresh(db(), false);
    EXPECT_EQ(text_of(*list_people_sync_rows(db()).value()), by_positions);
    return by_positions;
  }
};

TEST_F(KeptSyncRows, KeptRowsEqualAFreshReadAfterEachChange) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool keeps;  // whether the kept rows outlive the change
  };
  const Case cases[] = {
      {"nothing changed", [] {}, true},
      {"a person added", [&] { person(4, "丁", "1,0,2"); }, false},
      {"an access change", [&] { exec("UPDATE user_access SET mode=0 WHERE user_no=1"); }, false},
      {"a door group's doors at a controller",
       [&] { exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'b:1@1',3)"); }, false},
      {"a card changed", [&] { exec("UPDATE users SET card_tag=999 WHERE user_no=2"); }, false},
      {"a controller added", [&] { controller("c:1@1"); }, false},
      {"a controller retired", [&] { exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE "
                                          "device_key='b:1@1'"); }, false},
      {"an upload attempt recorded",
       [&] {
         exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
              "person_id) VALUES('a:1@1',1,'t',1,1,'pending'," + identity(1) + ")");
       },
       false},
      {"the attempt verified",
       [&] {
         exec("UPDATE device_upload_attempts SET state='verified',finished_at=datetime('now'),fingerprint='" +
              current(1, "a:1@1") + "' WHERE user_no=1");
       },
       false},
      {"an identity retired",
       [&] {
         exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=1;"
              "INSERT INTO person_identity(user_no) VALUES(1)");
       },
       false},
      {"probe health stored",
       [&] {
         exec("INSERT INTO device_probe_health(device_key,state,detail) VALUES('a:1@1','response','') "
              "ON CONFLICT(device_key) DO UPDATE SET state='transport_error'");
       },
       true},
      {"poll stats stored",
       [&] {
         exec("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('a:1@1',strftime('%Y-%m-%d %H:00:00',"
              "'now'),1) ON CONFLICT(source_device,bucket) DO UPDATE SET ok=ok+1");
       },
       true},
      {"transport health and a link change stored",
       [&] {
         exec("INSERT INTO event_transport_health(source_device,state,failures) VALUES('a:1@1','response',0) "
              "ON CONFLICT(source_device) DO UPDATE SET checked_at=datetime('now')");
         exec("INSERT INTO device_link_log(source_device,state) VALUES('a:1@1','online')");
       },
       true},
      {"a pass collected",
       [&] {
         exec("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES('a:1@1',1,"
              "x'01',1)");
         exec("INSERT INTO access_events(node,event_time,event_name,user_no,card_display,name_snapshot,"
              "device_name_snapshot,device_node_snapshot,source_device) VALUES(1,'2025-03-20 09:58:00',"
              "'允許｜刷卡開門',1,'1:00101','甲','卡機',1,'a:1@1')");
       },
       true},
      {"another connection's commit",
       [&] {
         core::Db other = core::open_database(path_).value();
         ASSERT_TRUE(other.exec("UPDATE users SET card_tag=777 WHERE user_no=1"));
       },
       false},
      {"another process's commit",
       [&] {
         // A connection without this process's change watch, as another program would write.
         auto other = core::Db::open_raw(path_, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("UPDATE users SET card_tag=778 WHERE user_no=1"));
       },
       false},
      {"a restore told", [&] { core::tell_everything_changed(file()); }, false},
  };
  EXPECT_EQ(rows(), fresh());
  ASSERT_TRUE(kept());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = rows();
    c.change();
    // Another process's commit is looked for when the rows are next asked.
    if (std::string_view(c.name) != "another process's commit") {
      EXPECT_EQ(kept(), c.keeps);
    }
    const std::string after = rows();
    EXPECT_EQ(after, fresh());
    if (c.keeps) {
      EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(kept());
    EXPECT_EQ(rows(), after);  // again with nothing changed
  }
}

// A connection that changed the file inside its own open transaction sees its own rows, never the kept ones;
// the kept rows stay those of the file, which a rollback leaves as it was.
TEST_F(KeptSyncRows, NeverServedToAConnectionWithChangesOfItsOwn) {
  const std::string committed = rows();
  ASSERT_TRUE(kept());
  core::Db other = core::open_database(path_).value();
  {
    auto tx = core::Transaction::begin(db(), core::Transaction::Kind::immediate).value();
    exec("UPDATE user_access SET mode=0 WHERE user_no=1");
    const std::string own = rows();
    EXPECT_NE(own, committed);
    EXPECT_EQ(own, fresh());
    // Another connection reads what the file holds: the kept rows.
    EXPECT_EQ(text_of(*list_people_sync_rows(other).value()), committed);
    tx.rollback();
  }
  EXPECT_TRUE(kept());
  EXPECT_EQ(rows(), committed);
  EXPECT_EQ(rows(), fresh());
}

// Within one reply on a connection in a transaction of its own, rows reused are those of its own changes, and
// rows read while it had changes are not handed out after a rollback took them back.
TEST_F(KeptSyncRows, OneReplysRowsFollowARollback) {
  const std::string committed = rows();
  SyncRowsReuse reuse(db());
  {
    auto tx = core::Transaction::begin(db(), core::Transaction::Kind::immediate).value();
    EXPECT_EQ(rows(), committed);
    exec("UPDATE user_access SET mode=0 WHERE user_no=1");
    const std::string own = rows();
    EXPECT_NE(own, committed);
    EXPECT_EQ(rows(), own);
    tx.rollback();
  }
  {
    // The same again in a transaction of its own, with the changes gone.
    auto tx = core::Transaction::begin(db(), core::Transaction::Kind::deferred).value();
    EXPECT_EQ(rows(), committed);
    EXPECT_EQ(rows(), committed);
  }
  EXPECT_EQ(rows(), committed);
}

}  // namespace
}  // namespace vorn::sync
