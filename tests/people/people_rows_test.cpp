/*
 * Checks the core person row from three sides: writing it with insert_person, exporting it as JSON
 * text, and deriving from it the sync state at each controller. Test rows that insert_person does
 * not cover, such as access, controllers and upload attempts, are written with plain SQL. The sync
 * test builds on both, because a verified attempt carries the fingerprint of the plan computed
 * from the person, the access row and the controllers, so those must exist before the plan is
 * loaded.
 */
#include "people/people_rows.h"

#include <fmt/format.h>

#include "controller/device_addresses.h"
#include "people_fixture.h"
#include "sync/sync_state.h"

namespace vorn::people {
namespace {

using PeopleRows = vorn::test::DbTest;

TEST_F(PeopleRows, InsertPersonUpsertsTheCoreRowAndKeepsTheRest) {
  // The card number and its text agree: 12 * 65536 + 345 = 786777.
  ASSERT_TRUE(insert_person(db(), {7, 786777, "12:00345", "E7", "王小明", "Ming", 4321, 2, 3}));
  exec("UPDATE users SET employment_status='inactive',lift_floors='1-2',employment_start='2024-01-01' WHERE user_no=7");
  // Read before the second insert, so the last check can show that the identity was neither
  // replaced nor joined by another.
  const std::string identity = one("SELECT id FROM person_identity WHERE user_no=7 AND retired_at IS NULL");
  ASSERT_TRUE(insert_person(db(), {7, 5, "0:00005", "E8", "王大明", "", 0, 0, 0}));
  // The second insert replaces card, numbers, names, PIN and departments, even with empty or zero
  // values, while status, floors and start date survive. Joining with || gives NULL as soon as one
  // column is NULL, so this also shows that none is.
  EXPECT_EQ(one("SELECT card_tag||'|'||card_display||'|'||emp_id||'|'||name||'|'||alias||'|'||pin||'|'||dept1||'|'||"
                "dept2||'|'||employment_status||'|'||lift_floors||'|'||employment_start FROM users"),
            "5|0:00005|E8|王大明||0|0|0|inactive|1-2|2024-01-01");
  EXPECT_EQ(one("SELECT group_concat(id) FROM person_identity WHERE user_no=7"), identity);
}

TEST_F(PeopleRows, APendingClearRefusesThePositionAndLeavesUsersAlone) {
  // The position is free in users, but a controller may still hold the earlier person under number
  // 7; a new person there would be mixed up with the old one.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,7,'a@1','pending')");
  auto r = insert_person(db(), {7, 1, "", "", "x", "", 0, 0, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "用戶位置仍有設備待清除，不能重用");
  // The refusal must come before the write or undo it, so no half-made person remains.
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "0");
}

TEST_F(PeopleRows, TheExportShowsAccessSettingsAndPinsOnlyWhenAllowed) {
  ASSERT_TRUE(insert_person(db(), {1, 65537, "1:00001", "E\"1", "王\t一", "", 1234, 0, 0}));
  ASSERT_TRUE(insert_person(db(), {2, 0, "", "", "林", "", 0, 0, 0}));
  // Person 2 has no access row, NULL texts and a scheduled deletion. The export still includes
  // such a person, and writes the NULL texts as empty strings.
  exec("INSERT INTO user_access(user_no,mode,zone,group_id,zone2,expire_y) VALUES(1,2,5,9,3,26);"
       "UPDATE users SET card_display=NULL,emp_id=NULL WHERE user_no=2;"
       "INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(2,'t',0)");
  const std::string person1_tail =
      "\"has_pin\":true,\"access_mode\":2,\"zone\":5,\"group_id\":9,\"zone2\":3,\"patrol\":0,\"fp_card_omit\":1,"
      "\"card_fp_omit\":1,\"expire_enable\":0,\"guest\":0,\"pwd_change\":0,\"antipassback\":0,\"expire_y\":26,"
      "\"expire_m\":0,\"expire_d\":0,\"employment_status\":\"active\",\"employment_end\":\"\","
      "\"employment_start\":\"\",\"lift_floors\":\"\"}";
  // Without an access row mode, zone and group are null and the other settings 0, whereas person 1
  // gets 1 for the two omit settings. PIN2 is replaced below for each expected reply.
  const std::string person2 =
      "{\"user_no\":2,\"card\":\"\",\"emp_id\":\"\",\"name\":\"林\",\"alias\":\"\",\"pin\":PIN2,\"has_pin\":false,"
      "\"access_mode\":null,\"zone\":null,\"group_id\":null,\"zone2\":0,\"patrol\":0,\"fp_card_omit\":0,"
      "\"card_fp_omit\":0,\"expire_enable\":0,\"guest\":0,\"pwd_change\":0,\"antipassback\":0,\"expire_y\":0,"
      "\"expire_m\":0,\"expire_d\":0,\"employment_status\":\"active\",\"employment_end\":\"\","
      "\"employment_start\":\"\",\"lift_floors\":\"\"}";
  auto with = [&](const std::string& pin1, const std::string& pin2) {
    std::string p2 = person2;
    p2.replace(p2.find("PIN2"), 4, pin2);
    return "[{\"user_no\":1,\"card\":\"1:00001\",\"emp_id\":\"E\\\"1\",\"name\":\"王\\t一\",\"alias\":\"\",\"pin\":" +
           pin1 + "," + person1_tail + "," + p2 + "]";
  };
  EXPECT_EQ(export_people_rows(db(), true).value(), with("1234", "0"));
  // has_pin stays true for person 1 when the PIN itself is hidden.
  EXPECT_EQ(export_people_rows(db(), false).value(), with("null", "null"));
}

TEST_F(PeopleRows, SyncStatesComeFromTheLatestAttemptOfTheActiveIdentity) {
  ASSERT_TRUE(insert_person(db(), {1, 1, "", "", "a", "", 0, 0, 0}));
  ASSERT_TRUE(insert_person(db(), {2, 2, "", "", "b", "", 0, 0, 0}));
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('d:1@1','d:1',1,'x'),('d:1@2','d:1',2,'y'),"
       "('d:1@3','d:1',3,'z');"
       "UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='d:1@3';"
       "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT 1,3,0,id FROM access_groups WHERE builtin='all';"
       "INSERT INTO person_identity(user_no,retired_at) VALUES(1,datetime('now'));");
  const std::string active = one("SELECT id FROM person_identity WHERE user_no=1 AND retired_at IS NULL");
  const std::string retired = one("SELECT id FROM person_identity WHERE user_no=1 AND retired_at IS NOT NULL");
  // Loaded after the access row and the controllers are in place, since the fingerprints below are
  // computed from this plan.
  auto plan = sync::load_person_apply_plan(db(), controller::list_device_addresses(db()).value(), 1).value();
  auto current = [&](const char* device) {
    // The quotes belong to the value because attempt() pastes it into the SQL as it is, which lets
    // the same parameter also be a bare NULL.
    return fmt::format("'{}'", sync::compute_apply_fingerprint(plan, *sync::find_plan_entry(plan, device)));
  };
  auto attempt = [&](const std::string& person, const char* device, const char* state, const std::string& fp) {
    exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
         "fingerprint) VALUES('" + std::string(device) + "',1,'t',1,1,'" + state + "'," + person + "," + fp + ")");
  };
  attempt(active, "d:1@1", "unverified", "NULL");
  // Inserted after the unverified attempt at the same controller, so the later row decides and the
  // state is synced.
  attempt(active, "d:1@1", "verified", current("d:1@1"));
  attempt(retired, "d:1@2", "verified", current("d:1@2"));  // another holder's evidence never counts
  auto all = sync::list_user_numbers(db());
  ASSERT_TRUE(all) << all.error().message;
  // The retired third controller is left out, so each person's states run parallel to these two
  // keys.
  EXPECT_EQ(all->devices, (std::vector<std::string>{"d:1@1", "d:1@2"}));
  ASSERT_EQ(all->people.size(), 2u);
  EXPECT_FALSE(all->people[0].no_access);
  EXPECT_EQ(all->people[0].states, (std::vector<sync::DeviceSyncStatus>{sync::DeviceSyncStatus::synced, sync::DeviceSyncStatus::pending}));
  EXPECT_TRUE(all->people[1].no_access);
  EXPECT_TRUE(all->people[1].states.empty());  // no plan without an access row

  // The newest attempt at the second controller never got beyond pending, which counts as failed,
  // unlike a controller without an attempt, which counts as pending.
  attempt(active, "d:1@2", "pending", "NULL");
  // Nobody has position 9, so it yields no entry rather than an empty one.
  const std::uint32_t asked[] = {9, 1};
  auto some = sync::people_device_sync_states(db(), asked);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->people.size(), 1u);
  EXPECT_EQ(some->people[0].states, (std::vector<sync::DeviceSyncStatus>{sync::DeviceSyncStatus::synced, sync::DeviceSyncStatus::failed}));

  // One entry per given position that has a person, in the given order.
  const std::uint32_t reversed[] = {2, 9, 1};
  auto ordered = sync::people_device_sync_states(db(), reversed);
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->people.size(), 2u);
  EXPECT_EQ(ordered->people[0].user_no, 2u);
  EXPECT_TRUE(ordered->people[0].no_access);
  EXPECT_EQ(ordered->people[1].user_no, 1u);
  EXPECT_EQ(ordered->people[1].states,
            (std::vector<sync::DeviceSyncStatus>{sync::DeviceSyncStatus::synced, sync::DeviceSyncStatus::failed}));
}

}  // namespace
}  // namespace vorn::people
