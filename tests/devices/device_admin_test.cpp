// The controller administration on a real database: the save with its field checks, history sweep, busy guards,
// re-keying, model change, power-saver flag and H-series capacity warning; the door route; retire, restore and
// delete with the restore point; and the devices overview.
#include <nlohmann/json.hpp>

#include "controller/change_seq.h"
#include "devices/device_routes.h"
#include "devices/devices_overview.h"
#include "route_fixture.h"
#include "web/reply.h"

namespace vorn::devices {
namespace {

using nlohmann::json;

// A controller key is host:port@node, so an edit to the host, the port or the node gives the
// controller a new key. The default fields in add() and edit() spell out this same endpoint, and
// all three must be changed together.
constexpr const char* kKey = "192.168.1.50:1621@1";
// The plain success text. The capacity warning for H controllers is appended to it, so the tests
// compare the message with or without that suffix.
constexpr const char* kSaved = "連線設定已儲存，輪詢與後續操作會載入新設定；尚未驗證實體連線，未寫入卡機設定";

// Only the values are percent-encoded; field names go in as they are and must be plain. The & is
// put before each pair but the first, which the still empty string reveals. Fields keep the order
// given.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
  return out;
}

// The body a route answers with when it turns a request down: ok false plus the text. Comparing
// whole bodies also proves that no extra field slipped in.
std::string refusal(const std::string& text) { return web::json_ok_msg(false, text); }

// One row of a table that remembers a controller by its key; KEY stands for the key.
struct KeyRow {
  // Names the failing case in the trace and is the table emptied after each round, so it must
  // match the table that the insert writes to.
  const char* table;
  const char* sql;
};
// The rows that carry a state hold a finished one, such as verified, complete, closed or done.
// That way a refusal comes from the mere presence of history and not from open work. A new table
// that remembers controllers by key belongs here too.
const KeyRow kHistoryRows[] = {
    {"event_receipts",
     "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES('KEY',1,x'01',1)"},
    {"access_events", "INSERT INTO access_events(source_device,node,event_time) VALUES('KEY',1,'2025-01-01 08:00:00')"},
    {"door_commands",
     "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name) VALUES('KEY',1,'主門・常開',1,'a')"},
    {"device_upload_attempts",
     "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state) "
     "VALUES('KEY',1,'t',1,1,'verified')"},
    {"device_scans", "INSERT INTO device_scans(device_key,capacity,state) VALUES('KEY',10,'complete')"},
    {"queue_sessions", "INSERT INTO queue_sessions(device,epoch,state) VALUES('KEY','e','closed')"},
    {"queue_advances",
     "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
     "VALUES(1,1,'KEY','e',1,x'01','confirmed')"},
    {"pending_clear", "INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,1,'KEY','verified')"},
    {"apply_items",
     "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'KEY','f','done')"},
    {"fingerprint_jobs", "INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','KEY','x')"},
    {"fingerprint_job_items",
     "INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,1,'KEY','done')"},
};

// Fills a key into a statement template. Every KEY in capitals is replaced, even inside a longer
// word, so templates must not use those letters for anything else.
std::string with_key(std::string sql, const std::string& key) {
  // The search resumes behind the inserted key, so inserted text is never scanned again. With the
  // 19 characters of kKey, a match at position 40 is replaced and the next search starts at 59.
  for (auto at = sql.find("KEY"); at != std::string::npos; at = sql.find("KEY", at + key.size()))
    sql.replace(at, 3, key);
  return sql;
}

// Drives the routes through the fixture's call() and looks at the result in the database and in
// audit_. The helpers return just the response body, so a test that cares about the status uses
// call() itself.
class DeviceAdmin : public test::RouteFixture {
 protected:
  std::string save(std::initializer_list<std::pair<std::string, std::string>> fields) {
    return call(handle_device_save_route, "POST", "/api/device/save", form(fields)).body;
  }
  // The controller at 192.168.1.50, the given port and node 1, added through the route.
  std::string add(const std::string& name = "大門", const std::string& model = "E", const std::string& port = "1621") {
    return save({{"host", "192.168.1.50"}, {"port", port}, {"node", "1"}, {"name", name}, {"model", model}});
  }
  // Sends a complete edit form in which the given changes override the defaults. Since host, port
  // and node default to those of kKey, changing only "original" asks for another controller to be
  // moved onto kKey. Area and power_saver are not among the defaults, so they are absent from the
  // form unless a test passes them.
  std::string edit(std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::map<std::string, std::string> f{{"original", kKey}, {"host", "192.168.1.50"}, {"port", "1621"},
                                         {"node", "1"},      {"name", "大門"},         {"model", "E"}};
    // Assignment through the map replaces a default instead of sending the field twice, which
    // appending to a list would do.
    for (const auto& [k, v] : changes) f[k] = v;
    std::string body;
    for (const auto& [k, v] : f) body += (body.empty() ? "" : "&") + k + "=" + web::percent_encode(v);
    return call(handle_device_save_route, "POST", "/api/device/save", body).body;
  }
  std::string post(web::RouteHandler h, const std::string& path, const std::string& body) {
    return call(h, "POST", path, body).body;
  }
  // Expects a 200 for every query, so the failure case has to call the route directly.
  std::string overview(const std::string& query = "") {
    auto reply = call(handle_devices_overview_route, "GET", "/api/devices/overview" + query);
    EXPECT_EQ(reply.status, "200 OK");
    return reply.body;
  }
};

TEST_F(DeviceAdmin, ANewControllerIsCheckedAndStoredWithItsDefaults) {
  // One character over the limit of 60, used for both the name and the area.
  const std::string sixty_one(61, 'a');
  // Each row breaks a single rule and is otherwise valid, so the message shows which check fired.
  // The blank name mixes a space, a tab and a full-width space, which must all count as blank; the
  // model must match in case, so "e" is refused.
  const struct {
    std::initializer_list<std::pair<std::string, std::string>> fields;
    const char* want;
  } refused[] = {
      {{{"host", "0.0.0.0"}, {"port", "1621"}, {"node", "1"}, {"name", "A"}, {"model", "E"}},
       "不可使用未指定、廣播或多播位址"},
      {{{"branch", "7"}, {"host", "10.0.0.5"}, {"port", "1621"}, {"node", "1"}, {"name", "A"}, {"model", "E"}},
       "找不到這家分店，請重新整理後再選"},
      {{{"host", "192.168.1.50"}, {"port", "1621"}, {"node", "1"}, {"name", " \t　"}, {"model", "E"}},
       "設備名稱必填，最多 60 字"},
      {{{"host", "192.168.1.50"}, {"port", "1621"}, {"node", "1"}, {"name", sixty_one}, {"model", "E"}},
       "設備名稱必填，最多 60 字"},
      {{{"host", "192.168.1.50"}, {"port", "1621"}, {"node", "1"}, {"name", "A"}, {"model", "e"}}, "請選擇卡機型號"},
      {{{"host", "192.168.1.50"}, {"port", "1621"}, {"node", "1"}, {"name", "A"}, {"model", "E"}, {"area", sixty_one}},
       "區域名稱最多 60 字"},
  };
  for (const auto& c : refused) EXPECT_EQ(save(c.fields), refusal(c.want)) << c.want;
  // None of the refused forms may leave a row behind.
  EXPECT_EQ(count("configured_devices"), 0);

  // Read before the save, because the test is that an accepted save moves the counter on. The
  // exact step is left open.
  const std::uint64_t seq = controller::change_seq();
  // Exactly at the limit, so together with the 61 characters above it pins the boundary: 60
  // passes, 61 does not.
  const std::string sixty(60, 'x');
  EXPECT_EQ(save({{"host", "192.168.1.50"},
                  {"port", "1621"},
                  {"node", "1"},
                  {"name", " 大門 "},
                  {"model", "E"},
                  {"area", sixty}}),
            std::string("{\"key\":\"") + kKey + "\",\"msg\":\"" + kSaved + "\",\"ok\":true,\"warn\":false}");
  EXPECT_GT(controller::change_seq(), seq);
  // one() joins the columns with | and writes a null as NULL, which keeps it apart from an empty
  // string such as door_name here. SQLite's printf('%.60c','x') yields 60 times x, so the area
  // column reads 1 when it was stored whole. The name has lost its outer blanks.
  EXPECT_EQ(one("SELECT device_key,address,node,name,model,area=printf('%.60c','x'),door_name,direction,apply_target,"
                "power_saver,retired_at FROM configured_devices"),
            std::string(kKey) + "|192.168.1.50:1621|1|大門|E|1||single|1|0|NULL");
  // The endpoint decides, not the name: a different name does not make room for a second
  // controller at the same host, port and node.
  EXPECT_EQ(add("又一台"), refusal("相同 IP、連接埠與站號已存在"));
  // Neither the accepted save nor the refused ones add an audit entry.
  EXPECT_TRUE(audit_.empty());
}

TEST_F(DeviceAdmin, HistoryUnderAKeyKeepsANewControllerAndARekeyAway) {
  ASSERT_EQ(json::parse(add("舊門", "E", "1622"))["ok"], true);  // 192.168.1.50:1622@1, re-keyed onto kKey below
  // One table holds a row at a time, so each table is shown to block the endpoint on its own. The
  // row is removed at the end of the round; otherwise the next round would pass because of the
  // earlier table.
  for (const KeyRow& row : kHistoryRows) {
    SCOPED_TRACE(row.table);
    exec(with_key(row.sql, kKey));
    // Adding and moving are refused with different texts: the first sends the user to edit the old
    // controller, the second says that the target position is taken.
    EXPECT_EQ(add(), refusal("此連線位置留有舊設備歷史；請編輯原設備以保留歷史身分，不能另建同端點設備"));
    EXPECT_EQ(edit({{"original", "192.168.1.50:1622@1"}}),
              refusal("新連線位置已由其他設備或未完成工作使用，請先核對設備清單"));
    exec(std::string("DELETE FROM ") + row.table);
  }
  // Neither attempt changed anything: the one controller still has its old key, with port 1622.
  EXPECT_EQ(one("SELECT group_concat(device_key) FROM configured_devices"), "192.168.1.50:1622@1");
  // With the history gone the endpoint is free again.
  EXPECT_EQ(json::parse(add())["ok"], true);
}

// Contrast with the history rows: these rows are in unfinished or uncertain states and sit under
// the controller's own key. They block a change of endpoint or model, while name and area stay
// editable.
TEST_F(DeviceAdmin, BusyGuardsHoldBackARekeyAndAModelChangeButNotARename) {
  const struct {
    const char* what;
    const char* sql;
    const char* want;
  } guards[] = {
      {"uncertain advance",
       "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
       "VALUES(1,1,'KEY','e',1,x'01','uncertain')",
       "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"},
      {"hold", "INSERT INTO queue_holds(device,reason) VALUES('KEY','send_result_unknown')",
       "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"},
      {"pending upload",
       "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state) "
       "VALUES('KEY',1,'t',1,1,'pending')",
       "此卡機有人員寫入尚未讀回核對；請先在「同步卡機」完成核對，再修改連線或型號"},
      {"reading scan", "INSERT INTO device_scans(device_key,capacity,state) VALUES('KEY',10,'reading')",
       "此卡機正在讀取人員資料；請稍候完成，再修改連線或型號"},
      {"paused apply item",
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'KEY','f','paused')",
       "此卡機有未完成的套用工作；請先在「同步卡機」完成或取消，再修改連線或型號"},
      {"fingerprint item",
       "INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,1,'KEY','reconcile_queued')",
       "此卡機有未完成的指紋工作；請先在「指紋」完成或取消，再修改連線或型號"},
  };
  ASSERT_EQ(json::parse(add())["ok"], true);
  for (const auto& g : guards) {
    SCOPED_TRACE(g.what);
    exec(with_key(g.sql, kKey));
    // The new port alone makes this a re-key, from port 1621 to 1622; the next check keeps the
    // endpoint and changes the model. Both must give the same refusal.
    EXPECT_EQ(edit({{"port", "1622"}}), refusal(g.want));
    EXPECT_EQ(edit({{"model", "H"}}), refusal(g.want));
    // The guard's label goes into the name, so every round expects a different value and a name
    // left from the round before cannot satisfy the check.
    EXPECT_EQ(json::parse(edit({{"name", std::string("改名 ") + g.what}, {"area", "一樓"}}))["ok"], true);
    EXPECT_EQ(one("SELECT device_key,model,name,area FROM configured_devices"),
              std::string(kKey) + "|E|改名 " + g.what + "|一樓");
    // Clears all guard tables, whichever one was filled, so that the next guard is tested alone.
    exec(
        "DELETE FROM queue_advances; DELETE FROM queue_holds; DELETE FROM device_upload_attempts; "
        "DELETE FROM device_scans; DELETE FROM apply_items; DELETE FROM fingerprint_job_items");
  }
  // An edit whose original key is unknown is refused and does not turn into an add.
  EXPECT_EQ(edit({{"original", "10.0.0.9:1621@1"}}), refusal("原設備已不存在，請重新載入"));
}

TEST_F(DeviceAdmin, AModelChangeSettlesTheModelHoldAndDropsTheLinkState) {
  ASSERT_EQ(json::parse(add())["ok"], true);
  // The scan is complete and the hold is a model mismatch, so no guard stands in the way of this
  // change; the active session does not block it either. The remaining rows are link, clock and
  // poll readings gathered under the old model.
  exec(
      with_key("INSERT INTO queue_holds(device,reason) VALUES('KEY','model_mismatch_e');"
               "INSERT INTO device_scans(device_key,capacity,state) VALUES('KEY',10,'complete');"
               "INSERT INTO queue_sessions(device,epoch,state) VALUES('KEY','e','active');"
               "INSERT INTO device_clock(device_key,drift) VALUES('KEY',3);"
               "INSERT INTO device_probe_health(device_key,state) VALUES('KEY','response');"
               "INSERT INTO event_transport_health(source_device,state) VALUES('KEY','response');"
               "INSERT INTO event_transport_detail(source_device,detail) VALUES('KEY','x');"
               "INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('KEY','2025-01-01 08:00',1)",
               kKey));
  EXPECT_EQ(json::parse(edit({{"model", "H"}}))["ok"], true);
  EXPECT_EQ(count("queue_holds"), 0);
  EXPECT_EQ(one("SELECT model FROM configured_devices"), "H");
  // The scan row is kept but marked dirty, and the session row is closed. The five tables below
  // are emptied instead.
  EXPECT_EQ(one("SELECT state FROM device_scans"), "dirty");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "closed");
  for (const char* table :
       {"device_clock", "device_probe_health", "event_transport_health", "event_transport_detail", "device_poll_stats"})
    EXPECT_EQ(count(table), 0) << table;

  // Back to E is not what a model hold asks for: any hold refuses it.
  exec(with_key("INSERT INTO queue_holds(device,reason) VALUES('KEY','model_mismatch_e')", kKey));
  // The same hold reason let E become H above, yet it refuses H becoming E. The direction of the
  // change matters, not just the presence of a model hold.
  EXPECT_EQ(edit({{"model", "E"}}), refusal("此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"));
  // The refusal is complete: the model is unchanged and the hold is still there.
  EXPECT_EQ(one("SELECT model FROM configured_devices"), "H");
  EXPECT_EQ(count("queue_holds"), 1);
}

TEST_F(DeviceAdmin, ARekeyCarriesTheLiveConfigurationAndLeavesTheHistory) {
  ASSERT_EQ(json::parse(add())["ok"], true);
  const std::string moved = "192.168.1.51:1621@2";
  // with_key covers the first part only; the last two inserts already carry the new key. They
  // stand for readings left at the target endpoint, which unlike history do not block the move but
  // must not be taken for the moved controller's own.
  exec(with_key("INSERT INTO access_groups(id,name) VALUES(5,'大廳');"
                "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(5,'KEY',3);"
                "INSERT INTO queue_sessions(device,epoch,state) VALUES('KEY','e','active');"
                "INSERT INTO pending_clear(person_id,user_no,device_key,state) "
                "VALUES(1,1,'KEY','pending'),(2,2,'KEY','verified');"
                "INSERT INTO access_events(source_device,node,event_time) VALUES('KEY',1,'2025-01-01 08:00:00');"
                "INSERT INTO device_clock(device_key,drift) VALUES('KEY',3);",
                kKey) +
       "INSERT INTO device_clock(device_key,drift) VALUES('" + moved +
       "',9);"
       "INSERT INTO event_transport_health(source_device,state) VALUES('" +
       moved + "','transport_error')");
  // Host, node, name and model change in one request, and the reply names the new key, which later
  // requests must use.
  EXPECT_EQ(edit({{"host", "192.168.1.51"}, {"node", "2"}, {"name", "新門"}, {"model", "H"}}),
            "{\"key\":\"" + moved + "\",\"msg\":\"" + kSaved + "\",\"ok\":true,\"warn\":false}");
  EXPECT_EQ(one("SELECT device_key,address,node,name,model FROM configured_devices"),
            moved + "|192.168.1.51:1621|2|新門|H");
  // The group row moves with its door bits intact, so the controller keeps its access rules.
  EXPECT_EQ(one("SELECT device_key||':'||door_bits FROM access_group_devices"), moved + ":3");
  // The session stays under the old key and is closed, rather than being carried to the new
  // endpoint.
  EXPECT_EQ(one("SELECT device||':'||state FROM queue_sessions"), std::string(kKey) + ":closed");
  // Open clears follow the controller, since they still have to be carried out there. The verified
  // one is history and keeps the old key. Note that a pending clear does not block the move.
  EXPECT_EQ(rows("SELECT person_id||':'||device_key FROM pending_clear ORDER BY person_id"),
            (std::vector<std::string>{"1:" + moved, std::string("2:") + kKey}));
  EXPECT_EQ(one("SELECT source_device FROM access_events"), kKey);
  // Zero means both rows are gone: the one under the old key and the one waiting at the new key.
  EXPECT_EQ(count("device_clock"), 0);
  EXPECT_EQ(count("event_transport_health"), 0);
  // The old endpoint keeps its history, so it cannot be added as a new controller.
  EXPECT_EQ(add(), refusal("此連線位置留有舊設備歷史；請編輯原設備以保留歷史身分，不能另建同端點設備"));
}

TEST_F(DeviceAdmin, PowerSaverFlagAndTheHSeriesCapacityWarning) {
  // The values sit around the limit: 1023 still fits, 1024 and 2000 do not, which gives the 2 in
  // the warning.
  exec("INSERT INTO users(user_no,card_tag,name) VALUES(1023,1,'a'),(1024,2,'b'),(2000,3,'c')");
  const std::string warned =
      std::string(kSaved) + "。注意：有 2 位人員的用戶位置超過 1,023，H 系列卡機存不下，請把他們改到 1,023 以內";
  auto h = json::parse(save({{"host", "192.168.1.50"},
                             {"port", "1621"},
                             {"node", "1"},
                             {"name", "H"},
                             {"model", "H"},
                             {"power_saver", "on"}}));
  // The capacity problem is a warning and not a refusal: the row is stored all the same, as the
  // flag read below shows.
  EXPECT_EQ(h["msg"], warned);
  EXPECT_EQ(h["warn"], true);
  EXPECT_EQ(one("SELECT power_saver FROM configured_devices"), "1");
  // An edit without the field leaves the flag; any value but 1, true or on switches it off.
  EXPECT_EQ(json::parse(edit({{"model", "H"}, {"name", "H2"}}))["msg"], warned);
  EXPECT_EQ(one("SELECT power_saver FROM configured_devices"), "1");
  // An unknown value is no error. The save succeeds and stores 0, so a misspelt value silently
  // switches the flag off.
  EXPECT_EQ(json::parse(edit({{"model", "H"}, {"power_saver", "yes"}}))["ok"], true);
  EXPECT_EQ(one("SELECT power_saver FROM configured_devices"), "0");
  EXPECT_EQ(json::parse(edit({{"model", "H"}, {"power_saver", "true"}}))["ok"], true);
  EXPECT_EQ(one("SELECT power_saver FROM configured_devices"), "1");

  // Same users and same flag, but model E: there is no warning and the flag is stored as 0. A
  // different host avoids the clash with the H controller.
  auto e = json::parse(save({{"host", "192.168.1.60"},
                             {"port", "1621"},
                             {"node", "1"},
                             {"name", "E"},
                             {"model", "E"},
                             {"power_saver", "on"}}));
  EXPECT_EQ(e["msg"], kSaved);
  EXPECT_EQ(e["warn"], false);
  EXPECT_EQ(one("SELECT power_saver FROM configured_devices WHERE model='E'"), "0");
  // Blanks clear the area.
  exec("UPDATE configured_devices SET area='舊區'");
  // The update above gave both controllers an area, hence the key in the query below. An empty
  // result means an empty string was stored, as a null would read NULL.
  EXPECT_EQ(json::parse(edit({{"model", "H"}, {"area", "  "}}))["ok"], true);
  EXPECT_EQ(one(std::string("SELECT area FROM configured_devices WHERE device_key='") + kKey + "'"), "");
}

TEST_F(DeviceAdmin, DoorNameAndDirection) {
  ASSERT_EQ(json::parse(add())["ok"], true);
  const std::string key = std::string("key=") + web::percent_encode(kKey);
  // Captures by reference, so key must outlive it. Both values are encoded because they contain
  // blanks and non-ASCII text.
  auto door = [&](const std::string& name, const std::string& direction) {
    return post(handle_device_door_route, "/api/device/door",
                key + "&door_name=" + web::percent_encode(name) + "&direction=" + web::percent_encode(direction));
  };
  std::string sixty;
  // The character takes three bytes in UTF-8, so the 60 characters are 180 bytes. A limit counted
  // in bytes would refuse this name.
  for (int i = 0; i < 60; ++i) sixty += "門";
  EXPECT_EQ(door(sixty + "門", "in"), refusal("門名最多 60 字"));
  // The direction is compared exactly: no case folding, no trimming and no default for an empty
  // value.
  for (const char* bad : {"IN", " in", ""}) EXPECT_EQ(door("x", bad), refusal("方向只能是單機、進或出")) << bad;
  EXPECT_EQ(post(handle_device_door_route, "/api/device/door", "key=10.0.0.1%3A1621%401&direction=out"),
            refusal("找不到這台卡機"));
  EXPECT_TRUE(audit_.empty());

  // With its two outer blanks the name is 62 characters long, so it passes only if it is trimmed
  // before the length is checked.
  EXPECT_EQ(door(" " + sixty + " ", "in"), web::json_ok_msg(true, "已儲存門名與方向；未寫入卡機"));
  // length() counts characters for text, so 60 also proves that the blanks were not stored.
  EXPECT_EQ(one("SELECT door_name=printf('%.60c','門') OR length(door_name)=60,direction FROM configured_devices"),
            "1|in");
  // Unlike the controller's name, the door name may be blank; it is then stored as an empty
  // string.
  EXPECT_EQ(door("  ", "single"), web::json_ok_msg(true, "已儲存門名與方向；未寫入卡機"));
  EXPECT_EQ(one("SELECT door_name||'|'||direction FROM configured_devices"), "|single");
  // Two entries for the two accepted saves and none for the refusals. The second has an empty door
  // name, so its outcome starts with the blank before the direction.
  ASSERT_EQ(audit_.size(), 2u);
  EXPECT_EQ(audit_[1].actor, 42);
  EXPECT_EQ(audit_[1].action + "|" + audit_[1].target + "|" + audit_[1].outcome,
            std::string("device_door_save|") + kKey + "| single");
}

TEST_F(DeviceAdmin, RetireRestoreAndDeleteWithTheRestorePoint) {
  ASSERT_EQ(json::parse(add())["ok"], true);
  // The leading & lets the key follow the action field; remove() sends the key alone and therefore
  // cuts that character off.
  const std::string key = std::string("&key=") + web::percent_encode(kKey);
  auto retire = [&](const std::string& action) {
    return post(handle_device_retire_route, "/api/device/retire", "action=" + web::percent_encode(action) + key);
  };
  auto remove = [&] { return post(handle_device_delete_route, "/api/device/delete", key.substr(1)); };
  // A mix of rows that deletion treats differently: configuration and readings to remove, an open
  // and a verified clear, history to keep, and a blocked session. Neither the pending clear nor
  // the blocked session counts as open work for the delete.
  exec(with_key(
      "INSERT INTO access_groups(id,name) VALUES(5,'大廳');"
      "INSERT INTO access_group_devices(group_id,device_key) VALUES(5,'KEY'),(1,'KEY');"
      "INSERT INTO pending_clear(person_id,user_no,device_key,state) "
      "VALUES(1,1,'KEY','pending'),(2,2,'KEY','verified');"
      "INSERT INTO access_events(source_device,node,event_time) VALUES('KEY',1,'2025-01-01 08:00:00');"
      "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES('KEY',1,x'01',1);"
      "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name) VALUES('KEY',1,'主門・常開',1,'a');"
      "INSERT INTO queue_sessions(device,epoch,state) VALUES('KEY','e','blocked');"
      "INSERT INTO device_probe_health(device_key,state) VALUES('KEY','response')",
      kKey));

  // The restore point is made before the checks, so even a refused delete creates one and names
  // it. The numbers in the later replies depend on this: every attempt with a key uses up one.
  EXPECT_EQ(remove(), refusal("設備未刪除（已建立安全還原點編號 1）：請先停用設備，再確認刪除"));
  EXPECT_EQ(one("SELECT id,label,kind FROM migration_backups"), "1|刪除設備前安全還原點|restore_guard");
  EXPECT_EQ(retire("retire"), web::json_ok_msg(true, "設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除"));
  EXPECT_EQ(one("SELECT retired_at IS NOT NULL FROM configured_devices"), "1");
  // The slot clear waits for the controller's return.
  EXPECT_EQ(count("pending_clear WHERE state='pending'"), 1);
  // Repeating an action is refused rather than accepted as a no-op, and the action word must match
  // exactly, including case and blanks.
  EXPECT_EQ(retire("retire"), refusal("設備已停用"));
  for (const char* bad : {"Retire", "retire ", ""}) EXPECT_EQ(retire(bad), refusal("未知的操作")) << bad;
  EXPECT_EQ(retire("restore"), web::json_ok_msg(true, "設備已重新啟用：恢復唯讀輪詢，原有系統設定仍保留"));
  EXPECT_EQ(retire("restore"), refusal("設備不存在或未停用"));
  EXPECT_EQ(count("pending_clear WHERE state='pending'"), 1);
  // Deletion demands a retired controller, so it is retired again after the restore.
  EXPECT_EQ(retire("retire"), web::json_ok_msg(true, "設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除"));

  // Open work keeps the controller; the point made before the check is named.
  exec(with_key("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'KEY','f','review')",
                kKey));
  EXPECT_EQ(remove(),
            refusal("設備未刪除（已建立安全還原點編號 2）：設備仍有未完成或結果不明的工作；先完成核對後再刪除"));
  EXPECT_EQ(count("configured_devices"), 1);
  exec("UPDATE apply_items SET state='done'");
  // Up to here there were retirements, a restore and two refused deletes; none of them writes an
  // audit entry.
  EXPECT_TRUE(audit_.empty());

  EXPECT_EQ(remove(), web::json_ok_msg(true,
                                       "設備設定已移除，刪除前安全還原點編號 "
                                       "3。歷史通行與開門紀錄保留；控制器內的人員資料未清除，重新使用前請另行核對。"));
  EXPECT_EQ(count("configured_devices"), 0);
  EXPECT_EQ(count("access_group_devices"), 0);
  EXPECT_EQ(count("device_probe_health"), 0);
  // The open clear goes with the controller, the verified one stays as history.
  EXPECT_EQ(one("SELECT group_concat(state) FROM pending_clear"), "verified");
  EXPECT_EQ(one("SELECT state FROM queue_sessions"), "closed");
  for (const char* kept : {"access_events", "event_receipts", "door_commands", "apply_items"})
    EXPECT_EQ(count(kept), 1) << kept;
  EXPECT_EQ(one("SELECT group_concat(kind) FROM migration_backups"), "restore_guard,restore_guard,restore_guard");
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].actor, 42);
  EXPECT_EQ(audit_[0].action + "|" + audit_[0].target + "|" + audit_[0].outcome,
            std::string("device_delete|") + kKey +
                "|host_configuration_removed;controller_memory_unchanged;history_preserved");

  // A key without a controller still costs a restore point, number 4. The empty key further down
  // is refused before that step, so the count stays at 4.
  EXPECT_EQ(remove(), refusal("設備未刪除（已建立安全還原點編號 4）：設備不存在，請重新載入"));
  EXPECT_EQ(retire("retire"), refusal("設備不存在，請重新載入"));
  EXPECT_EQ(post(handle_device_delete_route, "/api/device/delete", "key="), refusal("請先選擇要刪除的設備"));
  EXPECT_EQ(count("migration_backups"), 4);
}

TEST_F(DeviceAdmin, OverviewOfAControllerWithoutHistory) {
  ASSERT_EQ(json::parse(add())["ok"], true);
  // A window that is not a number does not fail the request. The body is compared as text, which
  // also fixes the field order and the difference between null for "never seen" and 0 for
  // counters.
  EXPECT_EQ(overview("?hours=abc"),
            std::string("{\"ok\":true,\"monitor_at\":null,\"devices\":[{\"key\":\"") + kKey +
                "\",\"name\":\"大門\",\"area\":\"\",\"model\":\"E\",\"retired_at\":null,\"link\":null,\"failures\":0,"
                "\"checked_at\":null,\"hold\":null,\"pending\":0,\"failed\":0,\"drift\":null,\"clock_at\":null,"
                "\"address\":\"192.168.1.50:1621\",\"node\":1,\"probe_state\":null,\"probe_detail\":null,"
                "\"probe_at\":null,\"link_detail\":null,\"last_response_at\":null,\"last_event_at\":null,"
                "\"door_name\":\"\",\"direction\":\"single\",\"no_group\":false,\"power_saver\":false,\"poll_ok\":0,"
                "\"poll_fail\":0,\"poll_drops\":0}]}");
  // Removing one table the query needs forces a read error. The reply is a 500 with a general text
  // and no database detail.
  exec("DROP TABLE device_clock");
  auto broken = call(handle_devices_overview_route, "GET", "/api/devices/overview");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, refusal("資料讀取失敗，請稍後重試"));
}

TEST_F(DeviceAdmin, OverviewWindowPeopleCountsCoverageAndLinkState) {
  // The window is held between 1 and 720 hours: 0 and -5 become 1, 5000 becomes 720.
  const struct { std::int64_t hours, window; } windows[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {720, 720}, {5000, 720}};
  for (const auto& w : windows) EXPECT_EQ(overview_window_hours(w.hours), w.window) << w.hours;

  // The poll buckets are relative to the current time because the window is measured from it: one
  // lies inside the last hour, the other three hours back. Controller a is model E but has the
  // flag set in the table, and c is retired with a later check time than a.
  exec(
      "INSERT INTO configured_devices(device_key,address,node,name,model,area,power_saver) VALUES"
      "('a:1@1','a:1',1,'甲','E','一樓',1),('b:1@1','b:1',1,'乙','H','一樓',1),('c:1@1','c:1',1,'丙','E','',0);"
      "UPDATE configured_devices SET retired_at='2025-01-01 00:00:00' WHERE device_key='c:1@1';"
      "INSERT INTO device_poll_stats(source_device,bucket,ok,fail,drops) VALUES"
      "('a:1@1',strftime('%Y-%m-%d %H:%M','now','-30 minutes'),5,1,0),"
      "('a:1@1',strftime('%Y-%m-%d %H:%M','now','-3 hours'),7,2,1);"
      "INSERT INTO event_transport_health(source_device,state,failures,checked_at) VALUES"
      "('a:1@1','response',0,'2025-03-01 10:00:00'),('c:1@1','transport_error',4,'2025-04-01 10:00:00');"
      "INSERT INTO queue_holds(device,reason) VALUES('b:1@1','session_blocked');"
      "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,last_seen) VALUES"
      "('a:1@1',1,x'01',1,'2025-03-01 09:00:00'),('a:1@1',1,x'02',1,'2025-03-02 09:00:00');"
      // Three people in a group made by users that opens controller a only; one of them failed at a.
      "INSERT INTO access_groups(id,name) VALUES(5,'大廳');"
      "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(5,'a:1@1',1),(5,'b:1@1',0);"
      "INSERT INTO users(user_no,card_tag,name) VALUES(1,11,'x'),(2,12,'y'),(3,13,'z');"
      "INSERT INTO person_identity(user_no) VALUES(1),(2),(3);"
      "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,5),(2,1,0,5),(3,1,0,5);"
      "INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state) "
      "SELECT 'a:1@1',3,id,'t',1,1,'failed' FROM person_identity WHERE user_no=3");
  // Indexes the list by key for the single checks. The map sorts its entries, so the order of the
  // reply has to be read from the JSON itself.
  auto by_key = [](const json& j) {
    std::map<std::string, json> out;
    for (const json& d : j["devices"]) out[d["key"]] = d;
    return out;
  };
  const json day = json::parse(overview());
  EXPECT_EQ(day["monitor_at"], "2025-03-01 10:00:00");  // the retired controller's check does not count
  auto d = by_key(day);
  std::vector<std::string> order;
  for (const json& x : day["devices"]) order.push_back(x["key"]);
  // The order follows the area and then the name: c has an empty area, and of the two that share
  // one, 乙 (U+4E59) comes before 甲 (U+7532). Retired controllers are listed too.
  EXPECT_EQ(order, (std::vector<std::string>{"c:1@1", "b:1@1", "a:1@1"}));
  // The default window takes in both buckets: 5+7=12 good polls, 1+2=3 failed ones and 0+1=1 drop.
  EXPECT_EQ(d["a:1@1"]["poll_ok"], 12);
  EXPECT_EQ(d["a:1@1"]["poll_fail"], 3);
  EXPECT_EQ(d["a:1@1"]["poll_drops"], 1);
  // Three people should be on controller a. The one whose upload failed counts as failed and not
  // as pending, which leaves 2 and 1.
  EXPECT_EQ(d["a:1@1"]["pending"], 2);
  EXPECT_EQ(d["a:1@1"]["failed"], 1);
  EXPECT_EQ(d["a:1@1"]["last_event_at"], "2025-03-02 09:00:00");
  // The stored flag is 1, yet it is reported as off because the controller is model E.
  EXPECT_EQ(d["a:1@1"]["power_saver"], false);
  EXPECT_EQ(d["b:1@1"]["power_saver"], true);
  EXPECT_EQ(d["b:1@1"]["hold"], "session_blocked");
  EXPECT_EQ(d["a:1@1"]["no_group"], false);
  EXPECT_EQ(d["b:1@1"]["no_group"], true);  // its only group row opens no door
  EXPECT_EQ(d["c:1@1"]["retired_at"], "2025-01-01 00:00:00");
  EXPECT_EQ(d["c:1@1"]["failures"], 4);
  EXPECT_EQ(d["c:1@1"]["pending"], 0);
  EXPECT_EQ(d["c:1@1"]["no_group"], true);

  // -5 is raised to one hour, so the bucket from three hours ago drops out and 5 and 1 remain.
  const json hour = json::parse(overview("?hours=-5"));
  EXPECT_EQ(by_key(hour)["a:1@1"]["poll_ok"], 5);
  EXPECT_EQ(by_key(hour)["a:1@1"]["poll_fail"], 1);

  // Anyone in the group of every door, or a single controller in service, covers every controller.
  exec(
      "INSERT INTO users(user_no,card_tag,name) VALUES(4,14,'w');"
      "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT 4,1,0,id FROM access_groups WHERE builtin='all'");
  EXPECT_EQ(by_key(json::parse(overview()))["b:1@1"]["no_group"], false);
  // The person in the group of every door is removed first, so that b being covered can come only
  // from its being the last controller in service.
  exec(
      "DELETE FROM user_access WHERE user_no=4; UPDATE configured_devices SET retired_at='2025-01-01' WHERE "
      "device_key='a:1@1'");
  const json single = json::parse(overview());
  EXPECT_EQ(by_key(single)["b:1@1"]["no_group"], false);
  // Both health rows now belong to retired controllers and b has none, so there is no check time
  // to show.
  EXPECT_EQ(single["monitor_at"], nullptr);
}

TEST_F(DeviceAdmin, LossClearNeedsTheDevicesWordAndClearsOneOrAll) {
  exec(
      "INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('a:1@1','2025-01-01 08:00',1),"
      "('a:1@1','2025-01-01 08:10',1),('b:1@1','2025-01-01 08:00',1)");
  // Sent before the grant, so the route itself must turn it down; the same request succeeds once
  // the word is held.
  auto refused = call(handle_devices_loss_clear_route, "POST", "/api/devices/loss/clear", "device=a%3A1%401");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, refusal("需要門禁管理權限"));
  grant({"devices"});
  const std::string cleared = web::json_ok_msg(true, "損失率統計已清除，從現在重新計算");
  EXPECT_EQ(post(handle_devices_loss_clear_route, "/api/devices/loss/clear", "device=a%3A1%401"), cleared);
  // Both buckets of the named controller are gone and the other controller's row is untouched.
  EXPECT_EQ(one("SELECT group_concat(source_device) FROM device_poll_stats"), "b:1@1");
  // Without a device field the clear applies to every controller, so a caller that forgets the
  // field wipes all the statistics.
  EXPECT_EQ(post(handle_devices_loss_clear_route, "/api/devices/loss/clear", ""), cleared);
  EXPECT_EQ(count("device_poll_stats"), 0);
  exec("DROP TABLE device_poll_stats");
  auto broken = call(handle_devices_loss_clear_route, "POST", "/api/devices/loss/clear", "");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, refusal("資料讀取失敗，請稍後重試"));
}

}  // namespace
}  // namespace vorn::devices
