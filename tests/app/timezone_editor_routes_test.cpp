// The time-zone editor's routes over real HTTP with the program's route table: the workspace read, a preview and
// a commit with the audit rows the router writes (none for a preview or plan_load), a whole-workspace replace far
// beyond the default body cap, and the .ZON export.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "web/reply.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;
using nlohmann::json;

std::vector<std::string> audit_rows(core::Db& db, const std::string& action) {
  std::vector<std::string> out;
  auto stmt = db.prepare("SELECT target,outcome FROM auth_audit WHERE action=?1 ORDER BY id").value();
  EXPECT_TRUE(stmt.bind(1, action));
  while (stmt.step().value()) out.push_back(stmt.text(0) + "|" + stmt.text(1));
  return out;
}

TEST(TimezoneEditorOverHttp, EditsArePreviewedCommittedAndAudited) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  auto edit = [&](json payload) {
    payload["token"] = json_of(server.get("/api/timezones/workspace", admin.headers(false))).at("token");
    return json_of(server.post("/api/timezones/edit", "payload=" + web::percent_encode(payload.dump()),
                               admin.headers(true)));
  };
  json days = json::array();
  for (int d = 0; d < 7; ++d) days.push_back(d >= 1 && d <= 5 ? json::array({{{"start", 480}, {"end", 720}},
                                                                               {{"start", 780}, {"end", 1020}}})
                                                             : json::array());
  const json doc = {{"root", 1}, {"name", "日班"}, {"holiday_pass", false}, {"level", 0}, {"end", 127}, {"days", days}};
  auto preview = edit({{"op", "save"}, {"new", true}, {"preview", true}, {"doc", doc}});
  EXPECT_EQ(preview.at("changed").dump(), "[1,2]") << preview.dump();
  EXPECT_TRUE(audit_rows(db, "timezones_edit").empty());
  auto saved = edit({{"op", "save"}, {"new", true}, {"doc", doc}});
  EXPECT_EQ(saved, preview);
  EXPECT_EQ(audit_rows(db, "timezones_edit"), (std::vector<std::string>{"save|時段設定已在電腦更新"}));
  auto slots = json_of(server.get("/api/timezones", admin.headers(false)));
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].at("link"), 2);

  EXPECT_EQ(edit({{"op", "plan_save"}, {"name", "平日"}}).at("msg"), "方案已更新");
  EXPECT_EQ(edit({{"op", "plan_load"}, {"id", 1}}).at("snapshot").at("zones").size(), 2u);
  EXPECT_EQ(audit_rows(db, "timezones_edit"),
            (std::vector<std::string>{"save|時段設定已在電腦更新", "plan_save|時段設定已在電腦更新"}));
  auto bad = server.post("/api/timezones/edit", "payload=abc", admin.headers(true));
  EXPECT_EQ(bad.status, "200 OK");
  EXPECT_EQ(json_of(bad).at("ok"), false);
  EXPECT_EQ(audit_rows(db, "timezones_edit").size(), 2u);

  // The file route writes no audit row of its own; the router's result row follows it.
  auto exported = json_of(server.post("/api/timezones/file", "payload=%7B%22op%22%3A%22export%22%7D", admin.headers(true)));
  EXPECT_EQ(exported.at("hex").get<std::string>().substr(60, 4), "0200");
  EXPECT_EQ(audit_rows(db, "result").back(), "/api/timezones/file|ok");

  auto clerk = make_caller(db, "clerk", "attendance");
  EXPECT_EQ(server.get("/api/timezones/workspace", clerk.headers(false)).status, "403 Forbidden");
}

TEST(TimezoneEditorOverHttp, AWholeWorkspaceReplaceFitsTheBodyCap) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  // 63 zones and their rules, each named with 40 Chinese characters: well over 64 KiB once percent-encoded.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "時";
  json zones = json::array(), editors = json::array();
  for (int idx = 1; idx <= 63; ++idx) {
    json d = json::array(), periods = json::array();
    for (int day = 0; day < 7; ++day) {
      d.push_back({60 * day, 60 * day + 30});
      periods.push_back(json::array({{{"start", 60 * day}, {"end", 60 * day + 30}, {"next", false}}}));
    }
    zones.push_back({{"idx", idx}, {"name", name}, {"holiday_pass", true}, {"link", 127}, {"level", 63}, {"days", d}});
    editors.push_back({{"doc", {{"root", idx}, {"name", name}, {"holiday_pass", true}, {"level", 63}, {"end", 127},
                                {"days", periods}}},
                       {"slots", {idx}}, {"signature", std::string(64, '0')}});
  }
  json payload = {{"op", "replace"}, {"snapshot", {{"zones", zones}, {"editors", editors}}}};
  payload["token"] = json_of(server.get("/api/timezones/workspace", admin.headers(false))).at("token");
  const std::string body = "payload=" + web::percent_encode(payload.dump());
  ASSERT_GT(body.size(), 65536u);
  auto r = json_of(server.post("/api/timezones/edit", body, admin.headers(true)));
  EXPECT_EQ(r.value("ok", false), true) << r.dump().substr(0, 300);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM time_zones WHERE length(name)=40").value().value_or(0), 63);
}

}  // namespace
}  // namespace vorn::app
