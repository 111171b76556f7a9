// The attendance policy, its webhook test notice and the mobile punch over real HTTP with the program's routes:
// what a save stores and audits, what it refuses without storing anything, who reads the webhook's secret
// members, the test notice reaching a receiver on loopback, and the punch of a linked employee's phone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "msg_body.h"
#include "attendance/policy_routes.h"
#include "attendance/webhook.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "support/http_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::make_caller;

// The exact reply of a saved policy. Tests compare whole bodies against it, so a change of wording
// in the save handler must be made here too.
const std::string kSaved = msg_body(true, "考勤規則已儲存；班表風險只依管理者設定門檻提示，不判定違法。");

// Numbers here are the values in force before any save: 660 minutes of rest, 6 days in a row, 480
// minutes to a leave day, radius 200. The wizard test builds its expectation by replacing "03:59"
// in this text, so the cut-off must stay its first occurrence.
const std::string kFreshPolicy =
    R"({"cutoff":"03:59","gps_lat":null,"gps_lng":null,"gps_radius_m":200,"leave_day_minutes":480,)"
    R"("mobile_punch_enabled":false,"notify_last_error":"","notify_on_review":true,"notify_on_submit":true,)"
    R"("notify_webhook_url":"","ok":true,"record_mode":"direction_or_first_last","warning_max_consecutive_days":6,)"
    R"("warning_min_rest_minutes":660})";

// Fixture that runs the real routes on a server with its own database and a clock that moves when
// told to. Requests go over HTTP through the route gate; direct() skips the gate and calls a
// handler on db_ with a made-up session.
class PolicyHttp : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  // The wait must come before the clock is put back: a notice still being sent could otherwise
  // read the clock during the switch, and clock_ is destroyed with the fixture.
  void TearDown() override {
    attendance::wait_for_attendance_notices();
    platform::set_clock(nullptr);
  }
  // "<absent>" keeps a missing row apart from a stored empty string, which several tests need to
  // tell a skipped section from a cleared one. A failed read gives the same text.
  std::string setting(const char* key) {
    auto v = core::get_setting(db_, key);
    return v && *v ? **v : "<absent>";
  }
  // Every attendance setting and the number of policy audit rows, to show that a refused save changed nothing.
  std::string state() {
    // The inner query sorts by key so that two snapshots of the same settings are equal as plain
    // strings. With no matching row group_concat gives NULL, which becomes empty text.
    auto rows = db_.query_text(
        "SELECT group_concat(key||'='||value,';') FROM (SELECT key,value FROM app_settings WHERE key LIKE 'attendance_%' "
        "ORDER BY key)");
    // Rows are counted whatever their outcome, so a refused save that wrote an audit row would
    // also change the snapshot.
    auto audits = db_.query_int("SELECT count(*) FROM auth_audit WHERE action='attendance_policy_save'");
    return rows.value().value_or("") + " audits=" + std::to_string(audits.value().value_or(-1));
  }
  // Makes an account with the given words and ties it to a person. Empty words give an account
  // whose access rests on the link alone. The callers insert the user row first.
  Caller linked(const std::string& name, const std::string& words, int user_no) {
    Caller c = make_caller(db_, name, words);
    EXPECT_TRUE(db_.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", c.id, user_no));
    return c;
  }
  // A handler called directly with a session of the given words and link, for what the route gate keeps from it.
  web::HttpReply direct(web::RouteHandler handler, const std::string& form, std::vector<std::string> words,
                        std::optional<std::uint32_t> person = std::nullopt) {
    // The form goes into both body fields, since a handler may read either; the request carries no
    // headers or path.
    web::HttpRequest request;
    request.method = "POST";
    request.body = request.body_text = form;
    web::WebSession session;
    session.username = "someone";
    // The account id is the admin's, while words and person link come from the arguments, so a
    // refusal comes from those two and not from an unknown account.
    session.id = admin_.id;
    session.permissions = std::move(words);
    session.person_user_no = person;
    web::Writer writer = [](std::string_view) -> Result<void> { return {}; };
    // The fields are filled by position, so a change in the order of RouteCall's members must be
    // followed here. The handler gets db_ itself, which lets a test break a row and have the
    // handler see it on the same connection.
    web::RouteCall call{request, web::ListenerKind::local, server_.db_path(), db_, &session, false, false, false,
                        writer, nullptr};
    // EXPECT is used because ASSERT cannot return from a function with a result. On failure an
    // empty reply goes back, so the caller's comparisons fail instead of reading a missing value.
    auto out = handler(call);
    EXPECT_TRUE(out && *out);
    return out && *out ? **out : web::HttpReply{};
  }
  vorn::test::HttpResponse save(const std::string& form) { return server_.post("/api/attendance/policy", form, admin_.headers(true)); }

  vorn::test::SteppedClock clock_;  // 2026-01-01 08:16:40 in Taipei
  AuthServer server_;
  // Opened from server_, as admin_ is made from db_. Members are initialised in the order they are
  // declared, so these lines must not be swapped; in destruction db_ goes before server_.
  core::Db db_ = server_.db();
  Caller admin_ = make_caller(db_, "admin", "system,attendance");
};

// The raw text is compared, not parsed JSON, so the key order and null as against a missing key
// are checked as well.
TEST_F(PolicyHttp, AFreshDatabaseAnswersTheDefaultsInNameOrder) {
  auto r = server_.get("/api/attendance/policy", admin_.headers(false));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, kFreshPolicy);
}

TEST_F(PolicyHttp, ASaveStoresWhatItReadsAndAuditsItInTheSameTransaction) {
  auto r = save("cutoff=7:5&warning_min_rest_minutes=600&leave_day_minutes=abc");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, kSaved);
  // The cut-off is padded on storing: "7:5" becomes "07:05". The audit text checked below keeps it
  // as typed.
  EXPECT_EQ(setting("attendance_day_cutoff"), "07:05");
  EXPECT_EQ(setting("attendance_leave_day_minutes"), "480");          // not a number: 480
  EXPECT_EQ(setting("attendance_warning_min_rest_minutes"), "600");
  EXPECT_EQ(setting("attendance_warning_max_consecutive_days"), "0");  // absent: 0
  EXPECT_EQ(setting("attendance_mobile_punch_enabled"), "<absent>");   // no mobile section
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "<absent>");     // no webhook section
  auto target = db_.query_text("SELECT target FROM auth_audit WHERE action='attendance_policy_save' AND outcome='saved'");
  ASSERT_TRUE(target && *target);
  // The left side of the arrow is the cut-off in force before the save, here the default 03:59;
  // the right side is the form's text. Fields the form left out appear with their fallback, such
  // as mobile=false and radius=200.
  EXPECT_EQ(**target, "cutoff=03:59->7:5; leave_day_minutes=480; warning_min_rest_minutes=600; "
                      "warning_max_consecutive_days=0; mobile=false; radius=200; mode=first_last");

  // Both sections, then a save without them leaves them as they are.
  r = save("cutoff=04:00&leave_day_minutes=420&mobile_punch_enabled=true&gps_lat=+25.0330&gps_lng=121.5654&"
           "gps_radius_m=150&notify_webhook_url=+https://chat.example/hook/s3cret+&notify_on_review=no");
  // A plus in a form is a space, so this save also shows that the latitude and the URL are
  // trimmed. The latitude is stored with six decimals, "true" switches punching on, "no" switches
  // the review notice off, and the submit switch, not sent, is on.
  EXPECT_EQ(r.body, kSaved);
  const std::string both = state();
  // Both fragments depend on the key order of state(). A new attendance setting whose name sorts
  // between two of these keys would break the match.
  for (const char* stored : {"attendance_gps_lat=25.033000;attendance_gps_lng=121.565400;attendance_gps_radius_m=150;"
                             "attendance_leave_day_minutes=420;",
                             "attendance_mobile_punch_enabled=1;attendance_notify_on_review=0;"
                             "attendance_notify_on_submit=1;attendance_notify_webhook_url=https://chat.example/hook/s3cret;"})
    EXPECT_NE(both.find(stored), std::string::npos) << both;
  EXPECT_EQ(save("cutoff=04:00&leave_day_minutes=420").body, kSaved);
  // The snapshot ends in "audits=2" after two saves. Replacing that last digit by 3 says that the
  // third save added one audit row and changed no setting.
  EXPECT_EQ(state(), both.substr(0, both.size() - 1) + "3");
  auto last = db_.query_text("SELECT target FROM auth_audit WHERE action='attendance_policy_save' ORDER BY id DESC LIMIT 1");
  // The audit describes the submitted form, not the resulting settings: the stored switch is still
  // 1 and the radius 150, yet a form without the mobile section is recorded as mobile=false and
  // radius=200.
  EXPECT_EQ(last.value().value_or(""), "cutoff=04:00->04:00; leave_day_minutes=420; warning_min_rest_minutes=0; "
                                       "warning_max_consecutive_days=0; mobile=false; radius=200; mode=first_last");

  // An empty URL with no switches sent: notices off, both switches on.
  EXPECT_EQ(save("cutoff=04:00&notify_webhook_url=").body, kSaved);
  // Clearing the URL stores an empty string and does not delete the row.
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "");
  EXPECT_EQ(setting("attendance_notify_on_submit"), "1");
  EXPECT_EQ(setting("attendance_notify_on_review"), "1");
}

TEST_F(PolicyHttp, ARefusedSaveStoresNothing) {
  // The starting values differ from those in the refused forms, for example 05:00 against 04:00,
  // so a save that stored part of its fields before refusing would show in state().
  ASSERT_EQ(save("cutoff=05:00&mobile_punch_enabled=1&gps_lat=25&gps_lng=121&notify_webhook_url=http://a/b").body, kSaved);
  const std::string before = state();
  // Several numbers lie one past a limit: 59, 1441, 32 and 50001. Text in the consecutive-days
  // field is refused, whereas text in the leave-day field falls back to 480. With the radius left
  // out a location is required, and empty coordinates are refused even though 25 and 121 are
  // stored.
  const std::pair<const char*, const char*> refusals[] = {
      {"cutoff=24:00", "換日時間請使用 00:00 至 23:59"},
      {"cutoff=", "換日時間請使用 00:00 至 23:59"},
      {"leave_day_minutes=480", "換日時間請使用 00:00 至 23:59"},
      {"cutoff=04:00&leave_day_minutes=59", "假別額度換算工時需介於 60 至 1440 分鐘"},
      {"cutoff=04:00&warning_min_rest_minutes=1441", "班表間隔提醒門檻需介於 0 至 1440 分鐘"},
      {"cutoff=04:00&warning_max_consecutive_days=32", "連續排班提醒門檻需介於 0 至 31 天"},
      {"cutoff=04:00&warning_max_consecutive_days=abc", "連續排班提醒門檻需介於 0 至 31 天"},
      {"cutoff=04:00&mobile_punch_enabled=1&gps_radius_m=50001", "GPS 允許半徑需介於 0 至 50,000 公尺"},
      {"cutoff=04:00&mobile_punch_enabled=1&gps_lat=91&gps_lng=121", "緯度需介於 -90 至 90"},
      {"cutoff=04:00&mobile_punch_enabled=1&gps_lat=&gps_lng=", "啟用 GPS 範圍限制時，請設定公司緯度與經度"},
      {"cutoff=04:00&notify_webhook_url=ftp://chat.example/hook", "Webhook URL 需以 http:// 或 https:// 開頭，且不可超過 500 字元"},
  };
  // The snapshot is compared after each form, so the form that changed something is the one named
  // in the failure.
  for (auto [form, text] : refusals) {
    auto r = save(form);
    EXPECT_EQ(r.status, "400 Bad Request") << form;
    EXPECT_EQ(r.body, msg_body(false, text)) << form;
    EXPECT_EQ(state(), before) << form;
  }
  // Radius 0 with no coordinates saves and keeps the stored ones.
  EXPECT_EQ(save("cutoff=05:00&mobile_punch_enabled=1&gps_radius_m=0").body, kSaved);
  EXPECT_EQ(setting("attendance_gps_lat"), "25.000000");
  EXPECT_EQ(setting("attendance_gps_radius_m"), "0");

  // Without "system": the gate refuses, and so does the handler itself.
  Caller staff = make_caller(db_, "staff", "attendance,people");
  // A new snapshot is needed because the radius 0 save above was accepted and changed both
  // settings and audit count.
  const std::string now = state();
  EXPECT_EQ(server_.post("/api/attendance/policy", "cutoff=06:00", staff.headers(true)).status, "403 Forbidden");
  // Calling the handler past the gate proves its own check, which must hold even if the route were
  // registered with weaker words.
  auto r = direct(attendance::handle_attendance_policy_save, "cutoff=06:00", {"attendance", "people"});
  EXPECT_EQ(r.status, "403 Forbidden");
  EXPECT_EQ(r.body, msg_body(false, "需要系統管理權限修改考勤規則"));
  EXPECT_EQ(state(), now);
}

TEST_F(PolicyHttp, StoredValuesReadAsTheTableSaysAndSecretsOnlyForSystem) {
  // The cut-off is updated because a new database already holds that row; the others are inserted
  // because theirs do not exist yet.
  ASSERT_TRUE(db_.exec(
      "UPDATE app_settings SET value='4:00' WHERE key='attendance_day_cutoff';"
      "INSERT INTO app_settings(key,value) VALUES('attendance_warning_min_rest_minutes','abc'),"
      "('attendance_warning_max_consecutive_days','2000'),('attendance_gps_lat','nan'),('attendance_gps_lng','121.5'),"
      "('attendance_gps_radius_m',' 5'),('attendance_mobile_punch_enabled','true'),('attendance_notify_on_submit','no'),"
      "('attendance_notify_webhook_url','https://chat.example/hook/s3cret'),"
      "('attendance_notify_last_error','2026-01-01 08:00「新請假申請」Webhook 發送失敗：伺服器回覆 HTTP 500')"));
  // Unreadable numbers fall back: "abc" to 660, " 5" to 200, "nan" to null. A readable one is
  // shown even beyond what a save accepts, as 2000 days is. Stored switches are read more strictly
  // than form fields: "true" does not count as on, nor "no" as off.
  const std::string shown =
      R"({"cutoff":"4:00","gps_lat":null,"gps_lng":121.5,"gps_radius_m":200,"leave_day_minutes":480,)"
      R"("mobile_punch_enabled":false,"notify_last_error":"%E","notify_on_review":true,"notify_on_submit":true,)"
      R"("notify_webhook_url":"%U","ok":true,"record_mode":"direction_or_first_last","warning_max_consecutive_days":2000,)"
      R"("warning_min_rest_minutes":660})";
  // Fills the two placeholders. The error text goes in first, so it must not contain "%U" itself.
  auto with = [&](std::string e, std::string u) {
    std::string s = shown;
    s.replace(s.find("%E"), 2, e);
    s.replace(s.find("%U"), 2, u);
    return s;
  };
  EXPECT_EQ(server_.get("/api/attendance/policy", admin_.headers(false)).body,
            with("2026-01-01 08:00「新請假申請」Webhook 發送失敗：伺服器回覆 HTTP 500", "https://chat.example/hook/s3cret"));
  ASSERT_TRUE(db_.exec("INSERT INTO users(user_no,name) VALUES(7,'王小明')"));
  // No words at all, just the link to person 7: enough to read the policy, but the webhook URL and
  // the last error come back empty.
  Caller employee = linked("emp", "", 7);
  auto r = server_.get("/api/attendance/policy", employee.headers(false));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, with("", ""));

  // The save's audit names the cut-off as it was stored.
  EXPECT_EQ(save("cutoff=05:00").body, kSaved);
  // Reads without an order, which works because this test has made a single save so far.
  auto target = db_.query_text("SELECT target FROM auth_audit WHERE action='attendance_policy_save'");
  EXPECT_TRUE(target.value().value_or("").starts_with("cutoff=4:00->05:00; ")) << target.value().value_or("");

  // Without the leave-day row the read fails rather than showing a default (every open of the database seeds
  // the row again, so the handler is called on this connection).
  ASSERT_TRUE(db_.exec("DELETE FROM app_settings WHERE key='attendance_leave_day_minutes'"));
  // The session has "system", so the 500 comes from the missing row and not from a refusal.
  auto failed = direct(attendance::handle_attendance_policy, "", {"system"});
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body, msg_body(false, "資料讀取失敗，請稍後重試"));
}

TEST_F(PolicyHttp, TheWizardsCompanyStepKeepsTheWarningDefaults) {
  auto r = server_.post("/api/setup-wizard/company", "company_name=%E7%94%B2&attendance_day_cutoff=05:00",
                        admin_.headers(true));
  ASSERT_EQ(r.body, R"({"ok":true,"msg":"公司資料與換日時間已保存"})");
  // Only the cut-off may differ from a fresh policy. A policy save that leaves out the two warning
  // fields stores 0 for them; the wizard's step must leave 660 and 6 in force.
  std::string expected = kFreshPolicy;
  expected.replace(expected.find("03:59"), 5, "05:00");
  EXPECT_EQ(server_.get("/api/attendance/policy", admin_.headers(false)).body, expected);
}

TEST_F(PolicyHttp, TheTestNoticeReachesTheReceiverAndNamesItsStatus) {
  // The path picks the answer: anything starting with /broken gets 500, the rest 204, so one
  // receiver serves both the success and the failure case.
  vorn::test::HttpFixture receiver([](const std::string& target) {
    vorn::test::FixtureReply reply;
    reply.status = target.starts_with("/broken") ? 500 : 204;
    return reply;
  });
  auto r = server_.post("/api/attendance/notify/test", "webhook_url=+" + receiver.base() + "/hook+", admin_.headers(true));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"測試推播已送出（HTTP 204）"})");
  auto requests = receiver.requests();
  // ASSERT, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
  // In a raw string the \n stays a backslash and an n, which is how the line break appears inside
  // the JSON body. The same text is expected under both "content" and "text".
  const std::string text = R"([Vorn Access] Vorn Access 推播測試\n由 admin 發送的測試通知，表示 Webhook 連線正常。)";
  EXPECT_EQ(requests[0].body, R"({"content":")" + text + R"(","event":"test","message":"由 admin 發送的測試通知，表示 )"
                                  R"(Webhook 連線正常。","text":")" + text +
                                  R"(","timestamp":"2026-01-01T08:16:40+08:00","title":"Vorn Access 推播測試"})");

  // Without the field the stored URL is used; its failure is a 200 with the error, and nothing is stored.
  ASSERT_TRUE(core::set_setting(db_, "attendance_notify_webhook_url", receiver.base() + "/broken"));
  r = server_.post("/api/attendance/notify/test", "", admin_.headers(true));
  EXPECT_EQ(r.body, msg_body(false, "Webhook 發送失敗：伺服器回覆 HTTP 500"));
  // A failed test notice is reported to the person who asked and must not overwrite the last error
  // kept for real notices.
  EXPECT_EQ(setting("attendance_notify_last_error"), "<absent>");
  r = server_.post("/api/attendance/notify/test", "webhook_url=ftp://127.0.0.1/hook", admin_.headers(true));
  EXPECT_EQ(r.body, msg_body(false, "Webhook URL 需以 http:// 或 https:// 開頭"));
  ASSERT_TRUE(core::set_setting(db_, "attendance_notify_webhook_url", ""));
  EXPECT_EQ(server_.post("/api/attendance/notify/test", "", admin_.headers(true)).body,
            msg_body(false, "尚未設定 Webhook URL"));
  // One request to /hook and one to /broken. The ftp URL and the empty setting were answered
  // without a call to the receiver.
  EXPECT_EQ(receiver.requests().size(), 2u);

  Caller staff = make_caller(db_, "staff", "attendance");
  EXPECT_EQ(server_.post("/api/attendance/notify/test", "webhook_url=" + receiver.base() + "/hook", staff.headers(true)).status,
            "403 Forbidden");
  auto refused = direct(attendance::handle_attendance_notify_test, "webhook_url=" + receiver.base() + "/hook", {"attendance"});
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, msg_body(false, "需要系統管理權限測試推播"));
  // Still two: neither the gate's refusal nor the handler's let a request out.
  EXPECT_EQ(receiver.requests().size(), 2u);
}

// The company at Taipei 101; 0.0018 degrees of latitude is about 200.2 m, so the test positions lie due north.
constexpr double kLat = 25.033964;
// Both constants have six decimals, the number std::to_string prints, so the saved company
// position is exact.
constexpr double kLng = 121.564468;

// Adds an employed person 7 with a linked account, and person 8 who no longer works here. Punching
// itself stays off until a test saves the policy.
class MobilePunchHttp : public PolicyHttp {
 protected:
  void SetUp() override {
    PolicyHttp::SetUp();
    ASSERT_TRUE(db_.exec("INSERT INTO users(user_no,name) VALUES(7,'王小明'),(8,'林美麗');"
                         "UPDATE users SET employment_status='inactive' WHERE user_no=8"));
    // Assigned here and not at its declaration, because the user row it links to is inserted just
    // above.
    employee_ = linked("emp", "", 7);
  }
  vorn::test::HttpResponse punch(const Caller& c, const std::string& form) {
    return server_.post("/api/self/punch", form, c.headers(true));
  }
  // Moves along the meridian at 111,195 m to a degree, leaving the longitude alone. Six decimals
  // are steps of about 0.11 m: 199.9 m gives latitude 25.035762, about 199.93 m away, so rounding
  // does not carry it over the 200 m limit.
  std::string north(double metres) {
    return "lat=" + std::to_string(kLat + metres / 111'195.0) + "&lng=" + std::to_string(kLng);
  }
  long long punches() { return db_.query_int("SELECT count(*) FROM punches").value().value_or(-1); }
  Caller employee_;
};

TEST_F(MobilePunchHttp, APunchIsCheckedAgainstTheSwitchThePersonAndThePosition) {
  EXPECT_EQ(punch(employee_, "kind=in").body, msg_body(false, "管理者尚未開啟手機網頁打卡功能"));
  ASSERT_EQ(save("cutoff=03:59&mobile_punch_enabled=1&gps_lat=" + std::to_string(kLat) + "&gps_lng=" +
                 std::to_string(kLng) + "&gps_radius_m=200").body,
            kSaved);

  // The gate admits only linked accounts; the handler refuses any other session itself (below).
  auto r = punch(admin_, "kind=in");
  EXPECT_EQ(r.status, "403 Forbidden");

  // The first two forms carry a good position, so the kind alone is at fault: it is case-sensitive
  // and, unlike the policy's fields, not trimmed. In the last, 10 m is well inside the radius, but
  // an error of 201 m is too large to prove it.
  const std::pair<std::string, std::string> refusals[] = {
      {"kind=IN&" + north(10), "打卡類型需為上班(in)或下班(out)"},
      {"kind=+in&" + north(10), "打卡類型需為上班(in)或下班(out)"},
      {"kind=in", "請允許瀏覽器取得 GPS 定位後再進行手機打卡"},
      {"kind=in&lat=91&lng=121", "GPS 座標格式無效"},
      {"kind=in&lat=25&lng=-180.5", "GPS 座標格式無效"},
      {"kind=in&" + north(250), "目前位置距離公司約 250 公尺，超出允許打卡範圍（200 公尺）"},
      {"kind=in&" + north(10) + "&accuracy=201", "目前定位誤差約 201 公尺，太大無法確認是否在公司範圍內；請到窗邊或室外、開啟 Wi-Fi 後再試"},
  };
  for (const auto& [form, text] : refusals) {
    r = punch(employee_, form);
    // A refused punch answers 200 with ok false, unlike a refused policy save, which answers 400.
    EXPECT_EQ(r.status, "200 OK") << form;
    EXPECT_EQ(r.body, msg_body(false, text)) << form;
  }
  auto unlinked = direct(attendance::handle_self_punch, "kind=in&" + north(10), {"system"});
  // The word "system" does not replace the link to a person.
  EXPECT_EQ(unlinked.status, "403 Forbidden");
  EXPECT_EQ(unlinked.body, msg_body(false, "此帳號尚未綁定人員，無法使用手機打卡"));
  // Person 8 is linked and in range, so the employment status is what refuses the punch.
  EXPECT_EQ(direct(attendance::handle_self_punch, "kind=in&" + north(10), {}, 8).body, msg_body(false, "找不到在職人員"));
  EXPECT_EQ(punches(), 0);
  // Refused punches leave no audit row either.
  EXPECT_EQ(db_.query_int("SELECT count(*) FROM auth_audit WHERE action='self_mobile_punch'").value().value_or(-1), 0);

  // About 199.9 m, inside the radius: stored at the server's minute (08:16 in Taipei) with its distance.
  r = punch(employee_, "kind=in&" + north(199.9) + "&accuracy=150.4");
  ASSERT_EQ(r.status, "200 OK");
  auto doc = auth::test::json_of(r);
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["msg"], "手機上班打卡成功（2026-01-01 08:16，距離公司約 200 公尺）");
  EXPECT_EQ(doc["date"], "2026-01-01");
  EXPECT_EQ(doc["time"], "08:16");
  EXPECT_EQ(doc["kind"], "in");
  // Metres are reported as whole numbers: about 199.93 becomes 200, and the accuracy 150.4 becomes
  // 150.
  EXPECT_EQ(doc["distance_m"], 200);
  EXPECT_EQ(doc["accuracy"], "±150m");
  auto row = db_.query_text("SELECT user_no||'|'||date||'|'||time||'|'||source||'|'||direction FROM punches");
  EXPECT_EQ(row.value().value_or(""), "7|2026-01-01|08:16|mobile_gps|in");
  EXPECT_EQ(db_.query_int("SELECT count(*) FROM attendance_period_changes").value().value_or(-1), 0);

  // A second punch in the same minute answers ok and stores nothing more.
  r = punch(employee_, "kind=out&" + north(5));
  // The clock has not moved, so both punches fall in 08:16. The kind differs, which shows that
  // person and minute alone make a duplicate.
  EXPECT_EQ(auth::test::json_of(r)["msg"], "同一分鐘（2026-01-01 08:16）已有打卡紀錄");
  EXPECT_EQ(auth::test::json_of(r)["ok"], true);
  EXPECT_EQ(punches(), 1);
}

TEST_F(MobilePunchHttp, WithoutARadiusOrALocationThePositionIsOptional) {
  ASSERT_EQ(save("cutoff=03:59&mobile_punch_enabled=1&gps_lat=" + std::to_string(kLat) + "&gps_lng=" +
                 std::to_string(kLng) + "&gps_radius_m=0").body,
            kSaved);
  auto r = punch(employee_, "kind=out&accuracy=");
  // A position that was not sent gives a null distance, and the message drops its distance part.
  EXPECT_EQ(r.body, R"({"accuracy":"","date":"2026-01-01","distance_m":null,"kind":"out",)"
                    R"("msg":"手機下班打卡成功（2026-01-01 08:16）","ok":true,"time":"08:16"})");
  auto target = db_.query_text("SELECT target FROM auth_audit WHERE action='self_mobile_punch' AND outcome='ok'");
  EXPECT_EQ(target.value().value_or(""), "user=7;kind=out;lat=;lng=;dist=;accuracy=");

  // Radius 0 still reports a distance beyond any limit.
  clock_.advance(60'000);
  r = punch(employee_, "kind=in&" + north(250) + "&accuracy=35.2");
  EXPECT_EQ(auth::test::json_of(r)["msg"], "手機上班打卡成功（2026-01-01 08:17，距離公司約 250 公尺）");
  target = db_.query_text("SELECT target FROM auth_audit WHERE action='self_mobile_punch' ORDER BY id DESC LIMIT 1");
  // The audit keeps the coordinates with six decimals and rounds distance and accuracy, here 35.2
  // to 35.
  EXPECT_EQ(target.value().value_or(""),
            "user=7;kind=in;lat=" + fmt::format("{:.6f}", kLat + 250 / 111'195.0) + ";lng=121.564468;dist=250;accuracy=35");

  // No company location: a position is accepted and no distance computed.
  ASSERT_TRUE(db_.exec("DELETE FROM app_settings WHERE key IN ('attendance_gps_lat','attendance_gps_lng');"
                       "UPDATE app_settings SET value='200' WHERE key='attendance_gps_radius_m'"));
  // The settings above are written straight into the table, since a save that enables punching
  // with a radius but empty coordinates is refused. The step to 08:18 again avoids the duplicate
  // answer.
  clock_.advance(60'000);
  r = punch(employee_, "kind=out&lat=25&lng=121");
  EXPECT_EQ(auth::test::json_of(r)["distance_m"], nullptr);
  EXPECT_EQ(auth::test::json_of(r)["msg"], "手機下班打卡成功（2026-01-01 08:18）");
  // One punch for each of the minutes 08:16, 08:17 and 08:18.
  EXPECT_EQ(punches(), 3);
}

}  // namespace
}  // namespace vorn::app
