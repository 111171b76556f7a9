// The enrolment reads over loopback HTTP with a signed-in session: the controller must be one in use, since is
// checked, only that controller's real card reads come back, and the position lists show reserved cards and the
// positions that cannot take a new person.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "controller/address.h"
#include "web/reply.h"

namespace vorn::people {
namespace {

using auth::test::json_of;

TEST(EnrollReadsOverHttp, ReadsOfOneControllerSinceAnEvent) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people,access");
  // The key is built from the same address and node as the row, so the configured controller and
  // the query below name the same device.
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,'10.0.0.5',1,'大門','E')",
                     controller::format_device_key("10.0.0.5", 1)));
  const std::string key = controller::format_device_key("10.0.0.5", 1);
  auto get = [&](const std::string& query) { return json_of(server.get("/api/enroll?" + query, admin.headers(false))); };

  EXPECT_EQ(get("device=" + key)["since"], 0);  // an empty log starts at 0
  EXPECT_EQ(get("device=other%401")["msg"], "請選擇使用中的卡機");
  // The device is checked before since: a valid since does not help when no controller is named.
  EXPECT_EQ(get("since=0")["msg"], "請選擇使用中的卡機");
  // A since that is present but empty is refused, unlike one left out, which asks for the starting
  // point.
  for (const char* since : {"abc", "", "1.5"}) EXPECT_EQ(get("device=" + key + "&since=" + since)["msg"], "起點無效") << since;

  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag) VALUES(7,'王',555)"));
  // The events get ids 1 to 5. Tags 0 and 4294967295 are no card reads and 777 came from another
  // controller, so just events 1 and 5 are left for this device.
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,card_tag,card_display,event_name,source_device) VALUES"
                     "(1,'t1',555,'0:00555','刷卡',?1),(1,'t2',0,'','x',?1),(1,'t3',4294967295,'','x',?1),"
                     "(1,'t4',777,'0:00777','刷卡','b@1'),(1,'t5',888,'0:00888','刷卡',?1)",
                     key));
  // -1 is accepted and echoed back; it lies below the first id, so the whole log is searched.
  auto reads = get("device=" + key + "&since=-1");
  EXPECT_EQ(reads["since"], -1);
  ASSERT_EQ(reads["cards"].size(), 2u) << reads.dump();
  EXPECT_EQ(reads["cards"][0]["user_no"], 7);
  EXPECT_EQ(reads["cards"][0]["user_name"], "王");
  EXPECT_EQ(reads["cards"][1]["id"], 5);
  // since is exclusive: event 1 itself drops out and event 5 remains.
  EXPECT_EQ(get("device=" + key + "&since=1")["cards"].size(), 1u);
}

TEST(EnrollReadsOverHttp, PositionsReservedAndUnregistered) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people,access");
  // The four people differ in what the list must show: no card, the small tag 2 without a display
  // text, an ordinary card, and a position above the capacity.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(1,'甲',0,''),(2,'乙',2,''),"
                     "(3,'丙',123456,'1:57920'),(6000,'遠',0,'')"));
  // Identity 9 has no matching user row, which is what makes position 9 blocked later.
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(1),(2),(3),(6000),(9)"));
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(50,4,'a@1'),(51,5,'a@1')"));
  // A verified clear no longer holds its position, so 5 is missing from the blocked list while 4
  // stays in it.
  ASSERT_TRUE(db.run("UPDATE pending_clear SET state='verified' WHERE user_no=5"));
  // Card 900 was read twice and is listed once, with the time and device name of the later read.
  // 123456 belongs to a person, so it is not unregistered.
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,card_tag,card_display,event_name,source_device,"
                     "device_name_snapshot) VALUES(1,'t1',900,'0:00900','刷卡','a@1',''),"
                     "(1,'t2',900,'0:00900','刷卡','a@1','大門'),(1,'t3',123456,'1:57920','刷卡','a@1','')"));

  auto positions = json_of(server.get("/api/enroll/positions", admin.headers(false)));
  EXPECT_EQ(positions["capacity"], 5000);
  ASSERT_EQ(positions["users"].size(), 3u) << positions.dump();  // 6000 lies above the capacity
  EXPECT_EQ(positions["users"][0]["card"], "");
  // The row has no display text, so the list makes one from the tag. The next person's ordinary
  // card is given as null, which differs from the empty text for no card.
  EXPECT_EQ(positions["users"][1]["card"], "0:00002");
  EXPECT_TRUE(positions["users"][2]["card"].is_null());
  EXPECT_EQ(positions["blocked"], nlohmann::json({4, 9}));

  EXPECT_EQ(server.get("/api/enroll/reserved", admin.headers(false)).body,
            R"({"ok":true,"users":[{"user_no":2,"name":"乙","alias":"","card":"0:00002"}]})");
  EXPECT_EQ(server.get("/api/enroll/unregistered", admin.headers(false)).body,
            R"({"ok":true,"cards":[{"card":"0:00900","time":"t2","device":"大門"}]})");
}

// The apply route tells the preview from the apply only by whether the form has a token field at all.
TEST(EnrollCardsOverHttp, AnApplyWithoutATokenFieldIsThePreview) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people,access");
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(5,'王小明',55,'0:00055')"));
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(5)"));
  // The entry must name the person behind the position as well, and that id is known only after
  // the insert.
  const std::string id = std::to_string(db.query_int("SELECT id FROM person_identity WHERE user_no=5")->value());
  // The entry gives the card held now (55) as expected, next to the new value 0. The JSON is
  // percent-encoded so that it passes through the form body as one field.
  const std::string entries =
      "entries=" + web::percent_encode("[{\"user_no\":5,\"person_id\":" + id + ",\"expected\":55,\"card\":0}]");
  auto preview = server.post("/api/enroll/cards/preview", entries, admin.headers(true));
  ASSERT_EQ(preview.status, "200 OK");
  EXPECT_EQ(json_of(preview)["ok"], true) << preview.body;
  auto apply = server.post("/api/enroll/cards/apply", entries, admin.headers(true));
  EXPECT_EQ(apply.status, preview.status);
  // The bodies match to the byte, so the call without a token ran the preview; the card and the
  // empty job table below confirm that nothing was applied.
  EXPECT_EQ(apply.body, preview.body);
  EXPECT_EQ(db.query_int("SELECT card_tag FROM users WHERE user_no=5")->value(), 55);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM apply_jobs")->value(), 0);
  // An empty token is a token, and a stale one.
  EXPECT_EQ(json_of(server.post("/api/enroll/cards/apply", entries + "&token=", admin.headers(true)))["msg"],
            "本次卡號或卡機範圍已變更，請重新預覽");
}

}  // namespace
}  // namespace vorn::people
