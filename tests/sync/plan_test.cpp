// The controller record of a person on a real database: the worked example as golden values, what changes the
// preview token and the fingerprint, the refusals, and how doors and access mode differ by controller.
#include "sync/plan.h"

#include "access/config_fingerprint.h"
#include "sync/sync_fixture.h"

namespace vorn::sync {
namespace {

using Plan = test::SyncDb;

TEST_F(Plan, TheWorkedExampleGivesItsRecordTextFingerprintAndToken) {
  controller("10.0.0.2:1621", 1);
  group(2, "大門");
  doors(2, "10.0.0.2:1621@1", 3);
  person(5, "1234567", "王小明", "A", 1, 2);
  ASSERT_EQ(one("SELECT id FROM person_identity WHERE user_no=5"), "1");
  auto plan = build_ctrl_user(db(), controllers(), 5);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->entries.size(), 1u);
  const PlanEntry& e = plan->entries[0];
  EXPECT_EQ(ctrl_user_text(e.ctrl),
            "CtrlUser { user_addr: 5, card_tag: 1234567, pin: 0, access_mode: 1, zone: 0, doors: 3, expire: (0, 0, "
            "0), level: 0, zone2: 0, patrol: false, fp_card_omit: true, card_fp_omit: true, expire_enable: false, "
            "guest: false, pwd_change: false, antipassback: false }");
  EXPECT_TRUE(e.allowed);
  EXPECT_FALSE(e.lift);
  EXPECT_EQ(compute_apply_fingerprint(*plan, e), "81ee1b7b21edc090a9728efc");
  EXPECT_EQ(plan->preview_token, "1d0d6f00a7c4c473");
  EXPECT_EQ(plan->name, "王小明");
  EXPECT_EQ(plan->alias, "A");
  EXPECT_EQ(plan->group_name, "大門");
  EXPECT_EQ(plan->user_no, 5u);

  // The same person twice: the same values. A slot scan changes the token only.
  auto again = load_person_apply_plan(db(), controllers(), 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->preview_token, plan->preview_token);
  EXPECT_EQ(compute_apply_fingerprint(*again, again->entries[0]), "81ee1b7b21edc090a9728efc");
  exec("INSERT INTO device_scans(id,device_key,capacity,state) VALUES(7,'10.0.0.2:1621@1',16384,'reading')");
  auto scanning = load_person_apply_plan(db(), controllers(), 5);
  ASSERT_TRUE(scanning);
  EXPECT_EQ(scanning->preview_token, "b37267161a09755a");
  EXPECT_EQ(compute_apply_fingerprint(*scanning, scanning->entries[0]), "81ee1b7b21edc090a9728efc");

  // A new card changes both.
  exec("UPDATE users SET card_tag=1234568 WHERE user_no=5");
  auto new_card = load_person_apply_plan(db(), controllers(), 5);
  ASSERT_TRUE(new_card);
  EXPECT_NE(new_card->preview_token, scanning->preview_token);
  EXPECT_NE(compute_apply_fingerprint(*new_card, new_card->entries[0]), "81ee1b7b21edc090a9728efc");
}

// The record text at the edges of every field: the widest numbers and each flag alone.
TEST(PlanText, RecordTextsAtTheEdges) {
  CtrlUser widest;
  widest.user_addr = 65535;
  widest.card_tag = 4294967295u;
  widest.pin = 65535;
  widest.access_mode = 255;
  widest.zone = 255;
  widest.doors = 65535;
  widest.expire = {255, 255, 255};
  widest.level = 255;
  widest.zone2 = 255;
  widest.patrol = widest.fp_card_omit = widest.card_fp_omit = widest.expire_enable = widest.guest = true;
  widest.pwd_change = widest.antipassback = true;
  EXPECT_EQ(ctrl_user_text(widest),
            "CtrlUser { user_addr: 65535, card_tag: 4294967295, pin: 65535, access_mode: 255, zone: 255, doors: "
            "65535, expire: (255, 255, 255), level: 255, zone2: 255, patrol: true, fp_card_omit: true, card_fp_omit: "
            "true, expire_enable: true, guest: true, pwd_change: true, antipassback: true }");
  CtrlUser last_flag;
  last_flag.antipassback = true;
  last_flag.expire = {26, 1, 9};
  EXPECT_EQ(ctrl_user_text(last_flag),
            "CtrlUser { user_addr: 0, card_tag: 0, pin: 0, access_mode: 0, zone: 0, doors: 0, expire: (26, 1, 9), "
            "level: 0, zone2: 0, patrol: false, fp_card_omit: false, card_fp_omit: false, expire_enable: false, "
            "guest: false, pwd_change: false, antipassback: true }");
  // The fingerprint's text takes the record text whole, and the lift mask after it.
  PersonApplyPlan plan;
  plan.user_no = 7;
  plan.alias = "甲|";
  PlanEntry entry;
  entry.address = "10.0.0.9:1621";
  entry.node = 255;
  entry.ctrl = last_flag;
  EXPECT_EQ(compute_apply_fingerprint(plan, entry),
            access::config_fingerprint("v1|7|甲||10.0.0.9:1621@255|false|0|" + ctrl_user_text(last_flag)));
  entry.lift = 4294967295u;
  EXPECT_EQ(compute_apply_fingerprint(plan, entry),
            access::config_fingerprint("v1|7|甲||10.0.0.9:1621@255|false|0|" + ctrl_user_text(last_flag) +
                                       "|lift=4294967295"));
}

TEST_F(Plan, RefusalsComeInOrderAndWriteNothing) {
  controller("10.0.0.2:1621", 1);
  group(2, "大門");
  struct Case {
    const char* what;
    const char* setup;
    std::uint32_t user_no;
    bool no_controllers;
    const char* text;
  };
  const Case cases[] = {
      {"no such person", "", 9, false, "找不到使用者"},
      {"NULL card", "UPDATE users SET card_tag=NULL", 5, false,
       "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作"},
      {"no access row", "DELETE FROM user_access", 5, false,
       "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限"},
      {"the group is gone", "DELETE FROM access_groups WHERE id=2", 5, false,
       "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限"},
      {"zone2 300 does not fit", "UPDATE user_access SET zone2=300", 5, false,
       "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限"},
      {"zone2 100", "UPDATE user_access SET zone2=100", 5, false, "通行設定超出支援範圍"},
      {"PIN change allowed", "UPDATE user_access SET pwd_change=1,zone2=100", 5, false,
       "舊設定允許卡機自行改密碼；請由管理者重新儲存人員設定後再套用"},
      {"no controllers", "", 5, true, "未設定卡機"},
      {"no active identity", "UPDATE person_identity SET retired_at=datetime('now')", 5, false, "找不到使用者"},
      {"a NULL name", "UPDATE users SET name=NULL", 5, false, "人員姓名未設定，無法建立卡機套用工作"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM users; DELETE FROM user_access; DELETE FROM person_identity; DELETE FROM access_groups "
         "WHERE id=2; INSERT INTO access_groups(id,name) VALUES(2,'大門')");
    person(5, "1234567", "王小明", "A", 1, 2);
    exec(c.setup);
    const int changes = sqlite3_total_changes(db().raw());
    auto list = controllers();
    auto plan = load_person_apply_plan(db(), c.no_controllers ? Controllers{} : Controllers(list), c.user_no);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.text);
    // The same refusal when the list's rows were read beforehand.
    ControllerFacts facts;
    ASSERT_TRUE(preload_people(db(), facts));
    auto preloaded = build_ctrl_user(db(), c.no_controllers ? Controllers{} : Controllers(list), c.user_no, &facts);
    ASSERT_FALSE(preloaded);
    EXPECT_EQ(preloaded.error().message, c.text);
    EXPECT_EQ(sqlite3_total_changes(db().raw()), changes);
  }
  // Card 0 is a person with a PIN only, not a missing card.
  exec("UPDATE users SET card_tag=0,name='王'; UPDATE person_identity SET retired_at=NULL");
  EXPECT_TRUE(build_ctrl_user(db(), controllers(), 5));
}

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<int*>(counter);
  return 0;
}

TEST_F(Plan, PreloadedPeopleGiveTheSamePlansWithoutAStatementPerPerson) {
  controller("10.0.0.2:1621", 1, "E");
  controller("10.0.0.3:1621", 1, "H");
  group(2, "大門");
  doors(2, "10.0.0.2:1621@1", 3);
  // People of every kind: full, PIN only, all doors, no access row, no card, no name, no identity, mode 0.
  person(1, "1001", "甲", "A", 1, 2, 4321);
  person(2, "0", "乙", "", 2, all_group());
  person(3, "1003", "丙", "", 1, 0);
  person(4, "NULL", "丁", "", 1, 2);
  person(5, "1005", "戊", "", 1, 2);
  exec("UPDATE users SET name=NULL WHERE user_no=5");
  person(6, "1006", "己", "", 1, 2);
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=6");
  person(7, "1007", "庚", "", 0, 2);
  // An access row whose group is gone, and a position held before by someone who left.
  exec("INSERT INTO access_groups(id,name) VALUES(9,'舊門')");
  person(9, "1009", "辛", "", 1, 9);
  exec("DELETE FROM access_groups WHERE id=9");
  person(10, "1010", "壬", "", 1, 2);
  exec("UPDATE person_identity SET retired_at=datetime('now') WHERE user_no=10;"
       "INSERT INTO person_identity(user_no) VALUES(10)");
  auto list = controllers();
  ControllerFacts facts;
  int statements = 0;
  sqlite3_trace_v2(db().raw(), SQLITE_TRACE_STMT, count_statement, &statements);
  ASSERT_TRUE(preload_people(db(), facts));
  EXPECT_EQ(statements, 2);  // the count that sizes the list, and the list
  for (std::uint32_t user_no = 1; user_no <= 10; ++user_no) {  // 8: no such person
    SCOPED_TRACE(user_no);
    auto alone = build_ctrl_user(db(), list, user_no);
    auto preloaded = build_ctrl_user(db(), list, user_no, &facts);
    // Without its token (as the sync states ask it): the same plan, only the token left empty.
    auto unsigned_plan = build_ctrl_user(db(), list, user_no, &facts, PreviewToken::skip);
    ASSERT_EQ(preloaded.has_value(), alone.has_value());
    ASSERT_EQ(unsigned_plan.has_value(), alone.has_value());
    if (!alone) {
      EXPECT_EQ(preloaded.error().message, alone.error().message);
      EXPECT_EQ(unsigned_plan.error().message, alone.error().message);
      continue;
    }
    EXPECT_EQ(preloaded->preview_token, alone->preview_token);
    EXPECT_EQ(alone->preview_token.size(), 16u);
    EXPECT_EQ(unsigned_plan->preview_token, "");
    for (const PersonApplyPlan* p : {&*preloaded, &*unsigned_plan}) {
      EXPECT_EQ(p->name, alone->name);
      EXPECT_EQ(p->alias, alone->alias);
      EXPECT_EQ(p->group_name, alone->group_name);
      EXPECT_EQ(p->user_no, alone->user_no);
      ASSERT_EQ(p->entries.size(), alone->entries.size());
      for (std::size_t i = 0; i < alone->entries.size(); ++i) {
        EXPECT_EQ(ctrl_user_text(p->entries[i].ctrl), ctrl_user_text(alone->entries[i].ctrl));
        EXPECT_EQ(p->entries[i].allowed, alone->entries[i].allowed);
        EXPECT_EQ(p->entries[i].lift, alone->entries[i].lift);
        EXPECT_EQ(compute_apply_fingerprint(*p, p->entries[i]), compute_apply_fingerprint(*alone, alone->entries[i]));
      }
    }
  }
  // Once the controllers' facts are known too, the whole list again runs no statement at all.
  const int before = statements;
  for (std::uint32_t user_no = 1; user_no <= 10; ++user_no) (void)build_ctrl_user(db(), list, user_no, &facts);
  EXPECT_EQ(statements, before);
  sqlite3_trace_v2(db().raw(), 0, nullptr, nullptr);
}

TEST_F(Plan, DoorsAndAccessModeByControllerAndGroup) {
  controller("10.0.0.2:1621", 1, "E");
  controller("10.0.0.3:1621", 1, "H");
  controller("10.0.0.4:1621", 1, "E");
  group(2, "大門");
  doors(2, "10.0.0.4:1621@1", 0x10005);  // only the low 16 bits are doors
  doors(2, "10.0.0.3:1621@1", 0);
  person(5, "77", "甲", "", 2, 2);
  exec("UPDATE user_access SET antipassback=1");
  struct Want {
    std::uint8_t access_mode;
    std::uint16_t doors;
    bool allowed, antipassback;
  };
  auto check = [&](const std::vector<Want>& want) {
    auto plan = build_ctrl_user(db(), controllers(), 5);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(entry_device_key(plan->entries[i]));
      EXPECT_EQ(plan->entries[i].ctrl.access_mode, want[i].access_mode);
      EXPECT_EQ(plan->entries[i].ctrl.doors, want[i].doors);
      EXPECT_EQ(plan->entries[i].allowed, want[i].allowed);
      EXPECT_EQ(plan->entries[i].ctrl.antipassback, want[i].antipassback);
    }
  };
  // No row on the E controller keeps the mode there; a zero row on the H controller clears it.
  check({{2, 0, false, false}, {0, 0, false, false}, {2, 5, true, true}});
  exec("UPDATE user_access SET group_id=" + std::to_string(all_group()));
  check({{2, 65535, true, true}, {2, 65535, true, true}, {2, 65535, true, true}});
  exec("UPDATE user_access SET mode=0");
  check({{0, 0, false, false}, {0, 0, false, false}, {0, 0, false, false}});
}

TEST_F(Plan, AnHSeriesLiftControllerCarriesThePersonsFloorMask) {
  controller("10.0.0.2:1621", 1, "H");  // lift car, H series
  controller("10.0.0.3:1621", 1, "E");  // lift car, E series: no mask in the record
  controller("10.0.0.4:1621", 1, "H");  // no lift car
  exec("INSERT INTO lift_cars(id,name,device_key) VALUES(1,'A','10.0.0.2:1621@1'),(2,'B','10.0.0.3:1621@1');"
       "INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(1,0,'1F',1),(1,1,'3F',3),(1,2,'M',NULL),(2,0,'1F',1)");
  person(5, "77", "甲", "", 1, all_group());
  exec("UPDATE users SET lift_floors='3F, 1F,M' WHERE user_no=5");
  auto plan = build_ctrl_user(db(), controllers(), 5);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->entries.size(), 3u);
  EXPECT_EQ(plan->entries[0].lift, std::optional<std::uint32_t>(5));
  EXPECT_EQ(plan->entries[1].lift, std::nullopt);
  EXPECT_EQ(plan->entries[2].lift, std::nullopt);
  // With the controllers' facts remembered over a list, each person still gets their own mask, and the plans are
  // those built alone, token and fingerprints alike.
  person(6, "78", "乙", "", 1, all_group());
  exec("UPDATE users SET lift_floors='1F' WHERE user_no=6");
  ControllerFacts facts;
  for (std::uint32_t user_no : {5u, 6u, 5u}) {
    SCOPED_TRACE(user_no);
    auto alone = build_ctrl_user(db(), controllers(), user_no);
    auto listed = build_ctrl_user(db(), controllers(), user_no, &facts);
    ASSERT_TRUE(alone && listed);
    EXPECT_EQ(listed->entries[0].lift, std::optional<std::uint32_t>(user_no == 5 ? 5 : 1));
    EXPECT_EQ(listed->preview_token, alone->preview_token);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(listed->entries[i].lift, alone->entries[i].lift);
      EXPECT_EQ(compute_apply_fingerprint(*listed, listed->entries[i]),
                compute_apply_fingerprint(*alone, alone->entries[i]));
    }
  }
  const std::string before = compute_apply_fingerprint(*plan, plan->entries[0]);
  // Mode 0 gives the empty mask, which still changes the item's fingerprint.
  exec("UPDATE user_access SET mode=0");
  auto none = build_ctrl_user(db(), controllers(), 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->entries[0].lift, std::optional<std::uint32_t>(0));
  EXPECT_NE(compute_apply_fingerprint(*none, none->entries[0]), before);
}

}  // namespace
}  // namespace vorn::sync
