// Each person's state at each controller in use, from the newest evidence of the active identity and the plan
// that would be written now: the status rule as a table, the person state order, GET /api/sync's JSON on
// fixtures, the clear evidence, and the people list's reminders, which follow the same states.
#include "sync/sync_state.h"

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "people/people_list.h"
#include "support/db_fixture.h"

namespace vorn::people {
namespace {

using nlohmann::json;

// Builds small sites out of controllers, people and upload attempts, then checks the state worked
// out for each person at each controller. A state comes from comparing the newest attempt of the
// person's active identity with the fingerprint of the plan that would be written now. The helpers
// write rows with SQL and take fingerprints from the production code, so a fingerprint must be
// taken before the data it describes is changed. The same states are then followed into the
// summary reply, the row lists, the per-person upload states and the reminders of the people list.
class SyncState : public vorn::test::DbTest {
 protected:
  // The key is split at '@', so "a:1@1" gives address a:1 and node 1. The last argument goes into
  // the statement as an SQL expression without quotes: NULL for a controller in use,
  // datetime('now') for a retired one.
  void controller(const std::string& key, const std::string& retired = "NULL") {
    const std::string address = key.substr(0, key.find('@'));
    exec("INSERT INTO configured_devices(device_key,address,node,name,retired_at) VALUES('" + key + "','" + address +
         "'," + key.substr(key.find('@') + 1) + ",'卡機'," + retired + ")");
  }
  // Every person gets card 100 plus the position, so cards never collide. The access row is the
  // text "mode,zone,group" put into the statement as it is; an empty text leaves the person
  // without a user_access row, which differs from having mode 0.
  void person(int user_no, const std::string& name, const std::string& access_row) {
    exec("INSERT INTO users(user_no,card_tag,name,alias) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(100 + user_no) + ",'" + name + "','');"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
    if (!access_row.empty())
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," + access_row +
           ")");
  }
  // A reused position has several identities, and just one of them is not retired. Once a person's
  // identity is retired this finds nothing for them, so tests ask before retiring or select the
  // retired row themselves.
  std::string identity(int user_no) {
    return one("SELECT id FROM person_identity WHERE retired_at IS NULL AND user_no=" + std::to_string(user_no));
  }
  // The fingerprint the person's current plan gives at the controller.
  std::string current(int user_no, const std::string& key) {
    // The entry is used without a check, so the controller must be in use and the person's plan
    // must be buildable. The result reflects the data at the time of the call; a later change of
    // card makes it outdated, which several tests use on purpose.
    auto plan = sync::load_person_apply_plan(db(), controller::list_device_addresses(db()).value(), user_no).value();
    return sync::compute_apply_fingerprint(plan, *sync::find_plan_entry(plan, key));
  }
  // The identity and the fingerprint are inserted as SQL, so the caller supplies quotes around a
  // fingerprint or passes NULL. Allowed and door bits are 1 in every row, so a target reported as
  // not allowed gets that from the plan and not from the attempt.
  void attempt(const std::string& person_id, int user_no, const std::string& key, const std::string& state,
               const std::string& fingerprint) {
    exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
         "fingerprint) VALUES('" + key + "'," + std::to_string(user_no) + ",'t',1,1,'" + state + "'," + person_id +
         "," + fingerprint + ")");
  }
  json summary() { return json::parse(sync::people_sync_summary(db()).value()); }
};

TEST_F(SyncState, StatusRuleTable) {
  // The rule is tested on a plan made by hand with a single entry, so no table contents influence
  // the outcome.
  sync::PersonApplyPlan plan;
  plan.user_no = 5;
  sync::PlanEntry entry;
  entry.address = "a:1";
  entry.node = 1;
  entry.ctrl.user_addr = 5;
  plan.entries.push_back(entry);
  // This value only marks the cases that mean "the current fingerprint". The loop changes mode and
  // allowed for each case, which can change the fingerprint, so the marker is replaced there.
  const std::string now = sync::compute_apply_fingerprint(plan, entry);
  struct Case {
    const char* what;
    std::optional<sync::LatestAttempt> latest;
    std::uint8_t access_mode;
    bool allowed;
    sync::DeviceSyncStatus want;
  };
  // With no attempt, a person is synced only if there is nothing to write: mode 0 and not allowed.
  // Either one alone makes it pending. An attempt that was not verified is failed even when its
  // fingerprint is current, and a verified one counts only if its fingerprint equals that of the
  // plan.
  const Case cases[] = {
      {"never written, nothing to hold", std::nullopt, 0, false, sync::DeviceSyncStatus::synced},
      {"never written, a mode without doors", std::nullopt, 1, false, sync::DeviceSyncStatus::pending},
      {"never written, allowed", std::nullopt, 0, true, sync::DeviceSyncStatus::pending},
      {"not verified", sync::LatestAttempt{false, now}, 0, false, sync::DeviceSyncStatus::failed},
      {"verified without fingerprint", sync::LatestAttempt{true, std::nullopt}, 0, false, sync::DeviceSyncStatus::pending},
      {"verified, current", sync::LatestAttempt{true, now}, 1, true, sync::DeviceSyncStatus::synced},
      {"verified, another fingerprint", sync::LatestAttempt{true, "clear"}, 0, false, sync::DeviceSyncStatus::pending},
  };
  for (const Case& c : cases) {
    plan.entries[0].ctrl.access_mode = c.access_mode;
    plan.entries[0].allowed = c.allowed;
    const std::string fp = sync::compute_apply_fingerprint(plan, plan.entries[0]);
    std::optional<sync::LatestAttempt> latest = c.latest;
    // Only the marker is swapped for the fingerprint of this case's plan. A missing fingerprint
    // and the text "clear" do not equal it and stay as they are, so they remain mismatches.
    if (latest && latest->fingerprint == now) latest->fingerprint = fp;
    // A null pointer stands for "never written".
    EXPECT_EQ(sync::device_sync_status(latest ? &*latest : nullptr, plan, plan.entries[0]), c.want) << c.what;
  }
}

TEST_F(SyncState, AnEmptyDatabase) {
  // With no people and no controllers both lists are still present and empty.
  EXPECT_EQ(sync::people_sync_summary(db()).value(), R"({"ok":true,"people":[],"devices":[]})");
  EXPECT_TRUE(sync::people_sync_rows(db(), {}).value().empty());
}

TEST_F(SyncState, PeopleAndControllersOnFixtures) {
  controller("a:1@1");
  controller("b:1@1");
  controller("c:1@1", "datetime('now')");
  // Group 2 opens a door at a and at the retired c but none at b, so its members have a target at
  // b that is not allowed.
  exec("INSERT INTO access_groups(id,name) VALUES(2,'大門');"
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'a:1@1',1),(2,'c:1@1',1)");
  person(1, "甲", "1,0,2");   // allowed at a, mode without doors at b
  person(2, "乙", "0,0,2");   // no access anywhere
  person(3, "丙", "");        // no access row yet
  person(4, "丁\"", "1,0,2");
  person(5, "戊", "1,0,2");   // a reused position
  exec("UPDATE users SET employment_status='leave_pending' WHERE user_no=4");
  // Person 1 gets current evidence at a and none at b. Mode 1 without doors still has to be
  // written, so b stays pending.
  attempt(identity(1), 1, "a:1@1", "verified", "'" + current(1, "a:1@1") + "'");
  attempt(identity(1), 1, "c:1@1", "unverified", "NULL");  // a retired controller never shows
  attempt(identity(4), 4, "a:1@1", "verified", "'" + current(4, "a:1@1") + "'");
  attempt(identity(4), 4, "b:1@1", "pending", "NULL");  // a write that never finished
  // The fingerprint is taken while the first holder is active. The position then gets a new
  // identity and the attempt is stored under the retired one, so it is evidence about somebody
  // else.
  const std::string old_fp = current(5, "a:1@1");
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=5;"
       "INSERT INTO person_identity(user_no) VALUES(5)");
  attempt(one("SELECT id FROM person_identity WHERE user_no=5 AND retired_at IS NOT NULL"), 5, "a:1@1", "verified",
          "'" + old_fp + "'");

  json s = summary();
  ASSERT_EQ(s["people"].size(), 5u);
  EXPECT_EQ(s["people"][0], json::parse(R"({"user_no":1,"name":"甲","state":"pending","employment_status":"active",)"
                                       R"("synced":1,"total":2,"targets":[{"device":"a:1@1","state":"synced",)"
                                       R"("allowed":true},{"device":"b:1@1","state":"pending","allowed":false}],)"
                                       R"("open":[{"device":"b:1@1","state":"pending"}],"reason":""})"));
  // One failed controller makes the person failed even when another is synced, as for person 4;
  // otherwise one pending controller makes the person pending. Person 2 has no access and was
  // never written, so both controllers count as synced.
  const std::vector<std::string> states{"pending", "synced", "unset", "failed", "pending"};
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(s["people"][i]["state"], states[i]) << i;
  EXPECT_EQ(s["people"][1]["synced"], 2);
  EXPECT_EQ(s["people"][2]["reason"], "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限");
  // A person without a plan has no targets at all, only the reason, and so adds nothing to the
  // controller counts.
  EXPECT_EQ(s["people"][2]["total"], 0);
  EXPECT_TRUE(s["people"][2]["targets"].empty());
  EXPECT_EQ(s["people"][3]["name"], "丁\"");
  EXPECT_EQ(s["people"][3]["employment_status"], "leave_pending");
  EXPECT_EQ(s["people"][3]["open"], json::parse(R"([{"device":"b:1@1","state":"failed"}])"));
  EXPECT_EQ(s["people"][4]["open"].size(), 2u);  // the earlier holder's evidence does not count
  std::map<std::string, std::pair<int, int>> devices;
  for (const json& d : s["devices"]) devices[d["device"]] = {d["pending"], d["failed"]};
  // At a:1@1 only person 5 is pending. At b:1@1 persons 1 and 5 are pending and person 4 has
  // failed. Filling a map first makes the check independent of the order of the controllers.
  EXPECT_EQ(devices, (std::map<std::string, std::pair<int, int>>{{"a:1@1", {1, 0}}, {"b:1@1", {2, 1}}}));

  // The text is built by hand: members in this order, no blanks, names escaped.
  const std::string text = sync::people_sync_summary(db()).value();
  // Parsing would lose the member order, so this looks for the exact text of person 4, whose name
  // also contains a quote to escape.
  EXPECT_NE(text.find(R"({"user_no":4,"name":"丁\"","state":"failed","employment_status":"leave_pending",)"
                      R"("synced":1,"total":2,"targets":[{"device":"a:1@1","state":"synced","allowed":true},)"
                      R"({"device":"b:1@1","state":"failed","allowed":false}],"open":[{"device":"b:1@1",)"
                      R"("state":"failed"}],"reason":""})"),
            std::string::npos)
      << text;

  // A card changed after the verified write: pending again.
  exec("UPDATE users SET card_tag=999 WHERE user_no=1");
  // The card is part of the fingerprint, so the attempt stays verified but no longer describes
  // what would be written now.
  EXPECT_EQ(summary()["people"][0]["targets"][0]["state"], "pending");

  // Rows in the given order, one per position asked; a position without a person has the plan's text.
  const std::uint32_t asked[] = {4, 9, 1};
  // Position 9 has nobody. That is reported in its own row as a plan error and does not make the
  // read fail for the others.
  auto rows = sync::people_sync_rows(db(), asked).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].user_no, 4u);
  EXPECT_EQ(rows[1].plan_error, "找不到使用者");
  EXPECT_EQ(rows[2].entries.size(), 2u);

  // The whole list reads every person's rows once beforehand; it equals the rows read person by person.
  exec("UPDATE users SET name=NULL WHERE user_no=2; UPDATE users SET card_tag=NULL WHERE user_no=5");
  // Two people are damaged first, one without a name and one without a card, so the comparison
  // covers plan errors as well as ordinary rows.
  const std::uint32_t everyone[] = {1, 2, 3, 4, 5};
  auto one_by_one = sync::people_sync_rows(db(), everyone).value();
  auto whole = *sync::list_people_sync_rows(db()).value();
  ASSERT_EQ(whole.size(), one_by_one.size());
  // Both ways of reading must agree on position, reason, and the key, status and permission of
  // every entry. The trace adds the position to any failure inside the loop.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(whole[i].user_no);
    EXPECT_EQ(whole[i].user_no, one_by_one[i].user_no);
    EXPECT_EQ(whole[i].plan_error, one_by_one[i].plan_error);
    ASSERT_EQ(whole[i].entries.size(), one_by_one[i].entries.size());
    for (std::size_t e = 0; e < whole[i].entries.size(); ++e) {
      EXPECT_EQ(whole[i].entries[e].device_key, one_by_one[i].entries[e].device_key);
      EXPECT_EQ(whole[i].entries[e].status, one_by_one[i].entries[e].status);
      EXPECT_EQ(whole[i].entries[e].allowed, one_by_one[i].entries[e].allowed);
    }
  }
  // Agreement alone could hide two equal mistakes, so the expected reason for person 2 is also
  // given as text.
  EXPECT_EQ(whole[1].plan_error, "人員姓名未設定，無法建立卡機套用工作");
}

// The whole reply on a site with every kind of state, byte for byte: names that need escaping, people whose plan
// cannot be built for each reason, leavers, a reused position, a retired controller, and evidence of every kind.
TEST_F(SyncState, TheWholeReplyOnAVariedSite) {
  // Three controllers are in use, one of them at node 2; c is retired and must be missing from
  // every target list and from the counts.
  controller("a:1@1");
  controller("b:1@2");
  controller("c:1@1", "datetime('now')");
  controller("d:1@1");
  // Group 2 covers a and b, group 3 covers d and has a row for a with door bits 0, which gives no
  // permission there. Group 4 has no rows of its own: as the built-in "all" group it allows every
  // controller, as persons 5, 6 and 11 show.
  exec("INSERT INTO access_groups(id,name) VALUES(2,'大門'),(3,'倉庫');"
       "INSERT INTO access_groups(id,name,builtin) VALUES(4,'全部','all');"
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'a:1@1',1),(2,'b:1@2',3),"
       "(3,'d:1@1',2),(3,'a:1@1',0)");
  person(1, "甲", "1,0,2");
  person(2, "乙\"\\", "0,0,2");
  person(3, "丙\n\x01", "");
  person(4, "丁", "1,0,3");
  person(5, "戊", "1,0,4");
  person(6, "己", "2,0,4");
  person(7, "庚", "1,0,2");
  person(8, "辛", "3,0,3");
  person(9, "壬", "1,0,2");
  person(10, "癸", "1,0,2");
  person(11, "子", "1,0,4");
  person(12, "丑", "1,0,2");
  // The status is set directly, without the save that would also remove access, so person 4 is
  // inactive yet still allowed at d. The missing card of 9, the missing name of 10 and the
  // password flag of 8 each prevent a plan, with a reason of their own.
  exec("UPDATE users SET employment_status='inactive' WHERE user_no IN (4,7);"
       "UPDATE users SET employment_status='leave_pending' WHERE user_no=5;"
       "UPDATE users SET card_tag=NULL WHERE user_no=9; UPDATE users SET name=NULL WHERE user_no=10;"
       "UPDATE user_access SET pwd_change=1 WHERE user_no=8;");
  // Person 1 has current evidence at all three controllers in use, which gives 3 of 3.
  for (const char* key : {"a:1@1", "b:1@2", "d:1@1"}) attempt(identity(1), 1, key, "verified", "'" + current(1, key) + "'");
  attempt(identity(4), 4, "d:1@1", "unverified", "NULL");
  // Person 5 combines three kinds of verified evidence: no fingerprint at a, the current one at b
  // and an outdated one at d. Only b counts as synced.
  attempt(identity(5), 5, "a:1@1", "verified", "NULL");
  attempt(identity(5), 5, "b:1@2", "verified", "'" + current(5, "b:1@2") + "'");
  attempt(identity(5), 5, "d:1@1", "verified", "'stale'");
  attempt(identity(6), 6, "a:1@1", "failed", "NULL");
  // This row must be inserted after the failed one, because the newest attempt decides.
  attempt(identity(6), 6, "a:1@1", "verified", "'" + current(6, "a:1@1") + "'");  // the newer attempt counts
  attempt(identity(6), 6, "c:1@1", "failed", "NULL");                             // a retired controller
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=7");   // left, nobody to write
  // The fingerprint has to be taken before the card changes on the next line; afterwards it would
  // match the new card and the target would be synced.
  attempt(identity(12), 12, "a:1@1", "verified", "'" + current(12, "a:1@1") + "'");
  exec("UPDATE users SET card_tag=4242 WHERE user_no=12");  // written before the card changed
  // The totals at the end can be counted from the people: a is pending for 4, 5, 11 and 12, b for
  // 4, 6, 11 and 12, and d for 5, 6, 11 and 12, while d has failed for 4. People whose state is
  // unset are in no count.
  EXPECT_EQ(sync::people_sync_summary(db()).value(),
            R"({"ok":true,"people":[{"user_no":1,"name":"甲","state":"synced","employment_status":"active",)"
            R"("synced":3,"total":3,"targets":[{"device":"a:1@1","state":"synced","allowed":true},{"device":"b:1@2",)"
            R"("state":"synced","allowed":true},{"device":"d:1@1","state":"synced","allowed":false}],"open":[],)"
            R"("reason":""},{"user_no":2,"name":"乙\"\\","state":"synced","employment_status":"active","synced":3,)"
            R"("total":3,"targets":[{"device":"a:1@1","state":"synced","allowed":false},{"device":"b:1@2",)"
            R"("state":"synced","allowed":false},{"device":"d:1@1","state":"synced","allowed":false}],"open":[],)"
            R"("reason":""},{"user_no":3,"name":"丙\u000a\u0001","state":"unset","employment_status":"active",)"
            R"("synced":0,"total":0,"targets":[],"open":[],"reason":"請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限"},)"
            R"({"user_no":4,"name":"丁","state":"failed","employment_status":"inactive","synced":0,"total":3,)"
            R"("targets":[{"device":"a:1@1","state":"pending","allowed":false},{"device":"b:1@2","state":"pending",)"
            R"("allowed":false},{"device":"d:1@1","state":"failed","allowed":true}],"open":[{"device":"a:1@1",)"
            R"("state":"pending"},{"device":"b:1@2","state":"pending"},{"device":"d:1@1","state":"failed"}],)"
            R"("reason":""},{"user_no":5,"name":"戊","state":"pending","employment_status":"leave_pending",)"
            R"("synced":1,"total":3,"targets":[{"device":"a:1@1","state":"pending","allowed":true},{"device":"b:1@2",)"
            R"("state":"synced","allowed":true},{"device":"d:1@1","state":"pending","allowed":true}],"open":[{"device":"a:1@1",)"
            R"("state":"pending"},{"device":"d:1@1","state":"pending"}],"reason":""},{"user_no":6,"name":"己",)"
            R"("state":"pending","employment_status":"active","synced":1,"total":3,"targets":[{"device":"a:1@1",)"
            R"("state":"synced","allowed":true},{"device":"b:1@2","state":"pending","allowed":true},{"device":"d:1@1",)"
            R"("state":"pending","allowed":true}],"open":[{"device":"b:1@2","state":"pending"},{"device":"d:1@1",)"
            R"("state":"pending"}],"reason":""},{"user_no":7,"name":"庚","state":"unset","employment_status":"inactive",)"
            R"("synced":0,"total":0,"targets":[],"open":[],"reason":"找不到使用者"},{"user_no":8,"name":"辛",)"
            R"("state":"unset","employment_status":"active","synced":0,"total":0,"targets":[],"open":[],"reason":"舊設定允許卡機自行改密碼；請由管理者重新儲存人員設定後再套用"},)"
            R"({"user_no":9,"name":"壬","state":"unset","employment_status":"active","synced":0,"total":0,)"
            R"("targets":[],"open":[],"reason":"人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作"},)"
            R"({"user_no":10,"name":"","state":"unset","employment_status":"active","synced":0,"total":0,)"
            R"("targets":[],"open":[],"reason":"人員姓名未設定，無法建立卡機套用工作"},)"
            R"({"user_no":11,"name":"子","state":"pending","employment_status":"active","synced":0,"total":3,)"
            R"("targets":[{"device":"a:1@1","state":"pending","allowed":true},{"device":"b:1@2","state":"pending",)"
            R"("allowed":true},{"device":"d:1@1","state":"pending","allowed":true}],"open":[{"device":"a:1@1",)"
            R"("state":"pending"},{"device":"b:1@2","state":"pending"},{"device":"d:1@1","state":"pending"}],)"
            R"("reason":""},{"user_no":12,"name":"丑","state":"pending","employment_status":"active","synced":0,)"
            R"("total":3,"targets":[{"device":"a:1@1","state":"pending","allowed":true},{"device":"b:1@2",)"
            R"("state":"pending","allowed":true},{"device":"d:1@1","state":"pending","allowed":false}],"open":[{"device":"a:1@1",)"
            R"("state":"pending"},{"device":"b:1@2","state":"pending"},{"device":"d:1@1","state":"pending"}],)"
            R"("reason":""}],"devices":[{"device":"a:1@1","pending":4,"failed":0},{"device":"b:1@2","pending":4,)"
            R"("failed":0},{"device":"d:1@1","pending":4,"failed":1}]})");
}

// Rows kept for one reply are handed out again only while the file stays as it was: a change of this connection
// and a commit of another one are both seen by the next read.
TEST_F(SyncState, RowsKeptForOneReplyFollowEveryChange) {
  controller("a:1@1");
  person(1, "甲", "1,0,1");
  // Anything other than one row with one entry is returned as failed, a state no check in this
  // test expects, so a wrong shape cannot pass unnoticed.
  auto state = [&] {
    auto rows = *sync::list_people_sync_rows(db()).value();
    return rows.size() == 1 && rows[0].entries.size() == 1 ? rows[0].entries[0].status : sync::DeviceSyncStatus::failed;
  };
  // While this object lives, rows read through the connection may be handed out again, so every
  // read below must prove that they are still right.
  sync::SyncRowsReuse reuse(db());
  EXPECT_EQ(state(), sync::DeviceSyncStatus::pending);
  // Nothing changed since the first read, so this is the case in which the kept rows may be used.
  EXPECT_EQ(state(), sync::DeviceSyncStatus::pending);
  // The attempt is written through the same connection, and the next read has to see it and turn
  // to synced.
  attempt(identity(1), 1, "a:1@1", "verified", "'" + current(1, "a:1@1") + "'");
  EXPECT_EQ(state(), sync::DeviceSyncStatus::synced);
  {
    sync::SyncRowsReuse inner(db());  // an inner one keeps the outer one's rows
    EXPECT_EQ(state(), sync::DeviceSyncStatus::synced);
  }
  // The inner object is gone by now, and the outer one must still give the right answer.
  EXPECT_EQ(state(), sync::DeviceSyncStatus::synced);
  // The second connection to the same file commits a change the first one did not make itself. The
  // new card makes the verified attempt outdated, so the state has to return to pending.
  core::Db other = core::open_database(path_).value();
  ASSERT_TRUE(other.exec("UPDATE users SET card_tag=777 WHERE user_no=1"));
  EXPECT_EQ(state(), sync::DeviceSyncStatus::pending);
  // The summary must follow the change as well: no target and no person in it may still be synced.
  EXPECT_EQ(sync::people_sync_summary(db()).value().find("\"state\":\"synced\""), std::string::npos);
}

// The only controller is retired, so there is nothing to write for anybody. This holds even for
// person 2, who has no access row and would be unset if a controller were in use.
TEST_F(SyncState, WithoutControllersEveryoneIsSynced) {
  person(1, "甲", "1,0,1");
  person(2, "乙", "");
  controller("c:1@1", "datetime('now')");
  EXPECT_EQ(sync::people_sync_summary(db()).value(),
            R"({"ok":true,"people":[{"user_no":1,"name":"甲","state":"synced","employment_status":"active",)"
            R"("synced":0,"total":0,"targets":[],"open":[],"reason":""},{"user_no":2,"name":"乙","state":"synced",)"
            R"("employment_status":"active","synced":0,"total":0,"targets":[],"open":[],"reason":""}],"devices":[]})");
}

// The caller passes in a plan it has already loaded, and the answer has one pair per controller of
// that plan, in the same order. At a nothing was ever written but mode 1 has to be, so it is
// pending.
TEST_F(SyncState, PersonDeviceUploadStatesFollowThePlan) {
  controller("a:1@1");
  controller("b:1@1");
  person(1, "甲", "1,0,1");
  attempt(identity(1), 1, "b:1@1", "verified", "'" + current(1, "b:1@1") + "'");
  auto plan = sync::load_person_apply_plan(db(), controller::list_device_addresses(db()).value(), 1).value();
  auto states = sync::person_device_upload_states(db(), plan).value();
  EXPECT_EQ(states, (std::vector<std::pair<std::string, sync::DeviceSyncStatus>>{{"a:1@1", sync::DeviceSyncStatus::pending},
                                                                           {"b:1@1", sync::DeviceSyncStatus::synced}}));
}

TEST_F(SyncState, ClearEvidenceLeavesAnActivePersonPending) {
  controller("a:1@1");
  person(1, "甲", "1,0,1");
  attempt(identity(1), 1, "a:1@1", "verified", "'" + current(1, "a:1@1") + "'");
  // A clear that was read back is itself stored as a verified attempt. Its fingerprint is the word
  // "clear", which does not equal that of a plan, so an active person becomes pending and is due
  // to be written again.
  ASSERT_TRUE(sync::record_clear_readback(db(), "a:1@1", 1));
  // The newest row comes first, so this reads the clear and not the earlier upload. It is filed
  // under the active identity, with no doors allowed and a finish time set.
  EXPECT_EQ(one("SELECT device_key||'|'||user_no||'|'||person_id||'|'||preview_token||'|'||allowed||'|'||door_bits||"
                "'|'||state||'|'||operation||'|'||(finished_at IS NOT NULL)||'|'||fingerprint FROM "
                "device_upload_attempts ORDER BY id DESC"),
            "a:1@1|1|" + identity(1) + "|clear|0|0|verified|readback|1|clear");
  EXPECT_EQ(summary()["people"][0]["state"], "pending");
  // A position without an active identity gets no row.
  ASSERT_TRUE(sync::record_clear_readback(db(), "a:1@1", 8));
  // The two rows are the upload and the clear of position 1; position 8 added none.
  EXPECT_EQ(count("device_upload_attempts"), 2);
}

TEST_F(SyncState, ThePeopleListsRemindersAgreeWithTheSummary) {
  controller("a:1@1");
  controller("b:1@1");
  exec("INSERT INTO access_groups(id,name) VALUES(2,'大門');"
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'a:1@1',1),(2,'b:1@1',1)");
  person(1, "甲", "1,0,2");
  person(2, "乙", "1,0,2");
  person(3, "丙", "1,0,2");
  person(4, "丁", "0,0,2");
  person(5, "戊", "");
  // Persons 1 and 2 start out synced at both controllers; the card change below then makes 2
  // pending at both.
  for (const char* key : {"a:1@1", "b:1@1"}) {
    attempt(identity(1), 1, key, "verified", "'" + current(1, key) + "'");
    attempt(identity(2), 2, key, "verified", "'" + current(2, key) + "'");
  }
  // One unverified write is enough to make person 3 failed, although b was never written.
  attempt(identity(3), 3, "a:1@1", "unverified", "NULL");
  exec("UPDATE users SET card_tag=555 WHERE user_no=2");  // verified before the card changed

  PeopleListSort sort;
  sort.key = "reminder";
  sort.caller_has_access_right = true;
  json page = json::parse(people_list_json(db(), false, {}, sort, std::nullopt).value());
  json s = summary();
  // Failed ranks before pending. Synced and unset share rank 9, so the list reminds of neither
  // person 4, who has nothing to write, nor person 5, who has no access row.
  std::map<std::string, int> rank_of{{"failed", 1}, {"pending", 2}, {"synced", 9}, {"unset", 9}};
  for (const json& row : page["users"]) {
    // The summary is indexed by position minus one, which works because positions 1 to 5 are
    // filled without gaps and listed in that order.
    const int user_no = row["user_no"];
    EXPECT_EQ(row["reminder"], rank_of[s["people"][user_no - 1]["state"]]) << user_no;
  }
  PeopleListFilter unsynced;
  unsynced.access = "unsynced";
  // The filter has to pick the pending person 2 and the failed person 3, and leave out person 5,
  // whose state is unset.
  EXPECT_EQ(handle_users_selection(db(), unsynced).value(), R"({"ok":true,"total":2,"user_nos":[2,3]})");
}

}  // namespace
}  // namespace vorn::people
