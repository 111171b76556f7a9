// Webhook notices against receivers started on loopback: the notice text, one post and its errors, the https
// trust, and the background notice with its one retry and the last-error setting, under a clock whose sleeps
// take no time.
#include <gtest/gtest.h>

#include <atomic>

#include "attendance/webhook.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/http_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::attendance {
namespace {

using vorn::test::FixtureReply;
using vorn::test::HttpFixture;

FixtureReply with_status(int status) {
  FixtureReply r;
  r.status = status;
  return r;
}

// Gives each test a database and installs the stepped clock as the process clock, so the
// background notices and the test read the same time. Expected timestamps can then be written as
// fixed text.
class Webhook : public vorn::test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::set_clock(&clock_);
  }
  // The wait has to come first: a notice still running may be sleeping on clock_ or using the
  // database. Only then is the process clock reset, before clock_ is destroyed along with the
  // fixture.
  void TearDown() override {
    wait_for_attendance_notices();
    platform::set_clock(nullptr);
  }
  std::string setting(const char* key) {
    return core::get_setting(db(), key).value().value_or("<none>");
  }
  void set(const char* key, const std::string& value) { ASSERT_TRUE(core::set_setting(db(), key, value)); }

  vorn::test::SteppedClock clock_;
};

TEST_F(Webhook, TheNoticeHoldsItsSixMembersInNameOrder) {
  // The stepped clock starts at 2026-01-01 00:16:40 UTC, 08:16:40 in Taipei.
  EXPECT_EQ(build_attendance_notice("test", "Vorn Access 推播測試", "由 admin 發送"),
            R"({"content":"[Vorn Access] Vorn Access 推播測試\n由 admin 發送","event":"test","message":"由 admin 發送",)"
            R"("text":"[Vorn Access] Vorn Access 推播測試\n由 admin 發送","timestamp":"2026-01-01T08:16:40+08:00",)"
            R"("title":"Vorn Access 推播測試"})");
  const std::int64_t second = 1'767'225'600'000'000;  // 2026-01-01 08:00:00 in Taipei, in microseconds
  // The fraction has as many digits as needed, in groups of three: none on a whole second, three
  // for 250,000 microseconds (.250) and six for 123 (.000123). One microsecond before the second
  // must borrow through to 07:59:59.999999.
  for (auto [us, text] : {std::pair{second, "2026-01-01T08:00:00+08:00"},
                          std::pair{second + 250'000, "2026-01-01T08:00:00.250+08:00"},
                          std::pair{second + 123, "2026-01-01T08:00:00.000123+08:00"},
                          std::pair{second - 1, "2026-01-01T07:59:59.999999+08:00"}})
    EXPECT_EQ(rfc3339_local(us), text);
}

TEST_F(Webhook, OnePostIsAJsonPostAndItsErrorsNameNoUrl) {
  // The path selects the reply, so one receiver serves a success, a redirect and a server error,
  // and its running count of targets covers the whole test.
  HttpFixture receiver([](const std::string& target) {
    if (target.starts_with("/moved")) return vorn::test::redirect_to("/elsewhere");
    if (target.starts_with("/broken")) return with_status(500);
    return with_status(204);
  });
  // The blanks around the URL must be trimmed before it is used, while the query string has to
  // reach the request line unchanged.
  auto status = post_webhook_json("  " + receiver.base() + "/hook?token=s3cret ", R"({"a":1})");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 204);
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].head.starts_with("POST /hook?token=s3cret HTTP/1.1\r\n")) << requests[0].head;
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].body, R"({"a":1})");

  // A redirect is the answer: the post is not sent on.
  EXPECT_EQ(post_webhook_json(receiver.base() + "/moved", "{}").value(), 302);
  // The two targets are /hook and /moved; following the redirect would have added /elsewhere as a
  // third.
  EXPECT_EQ(receiver.targets().size(), 2u);

  // The path carries a secret segment, and the comparison below is with the whole message, so a
  // URL leaking into the error text would fail it.
  auto failed = post_webhook_json(receiver.base() + "/broken/s3cret", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Webhook 發送失敗：伺服器回覆 HTTP 500");

  for (auto [url, text] : {std::pair{"", "尚未設定 Webhook URL"}, std::pair{"   ", "尚未設定 Webhook URL"},
                           std::pair{"ftp://127.0.0.1/x", "Webhook URL 需以 http:// 或 https:// 開頭"},
                           std::pair{"HTTP://127.0.0.1/x", "Webhook URL 需以 http:// 或 https:// 開頭"}}) {
    auto r = post_webhook_json(url, "{}");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message, text) << url;
  }
  // Still three, for /hook, /moved and /broken: none of the refused URLs produced a request.
  EXPECT_EQ(receiver.targets().size(), 3u);
}

TEST_F(Webhook, AnHttpsReceiverIsReachedOnlyWhenItsAuthorityIsTrusted) {
  HttpFixture receiver([](const std::string&) { return with_status(200); }, HttpFixture::Scheme::https);
  // The receiver's certificate is accepted only through the authority file passed here. The second
  // post goes to the same address without these options, so trust is the only difference between
  // the two.
  WebhookPostOptions trusted;
  trusted.ca_file = receiver.ca_file();
  EXPECT_EQ(post_webhook_json(receiver.base() + "/hook", "{}", trusted).value(), 200);
  auto refused = post_webhook_json(receiver.base() + "/hook", "{}");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Webhook 發送失敗：")) << refused.error().message;
  EXPECT_EQ(receiver.requests().size(), 1u);  // the refused client never sent its request
}

TEST_F(Webhook, ANoticeFailingTwiceIsRetriedOnceAndKeptAsTheLastError) {
  HttpFixture receiver([](const std::string&) { return with_status(500); });
  set("attendance_notify_webhook_url", receiver.base() + "/hook/s3cret?token=abc");
  const std::int64_t before = clock_.steady_ms();
  // Capturing has to span both the dispatch and the wait, because the error is printed by the
  // background work and not by the dispatching call.
  testing::internal::CaptureStderr();
  dispatch_attendance_notice(path_, "leave_submit", "新請假申請", "王小明 申請特休");
  wait_for_attendance_notices();
  const std::string err = testing::internal::GetCapturedStderr();
  // Two attempts fail but only one line is printed, so the first failure is not reported by
  // itself.
  EXPECT_EQ(err, "attendance webhook notify error: Webhook 發送失敗：伺服器回覆 HTTP 500\n");
  EXPECT_EQ(receiver.requests().size(), 2u);
  EXPECT_EQ(clock_.steady_ms() - before, 5000);  // the retry waited its 5 seconds on the process clock
  // The retry moves the clock from 08:16:40 to 08:16:45, so the minute is the same whether the
  // time is taken before or after it. The text holds neither the path nor the token of the URL.
  EXPECT_EQ(setting("attendance_notify_last_error"), "2026-01-01 08:16「新請假申請」Webhook 發送失敗：伺服器回覆 HTTP 500");
  for (const auto& r : receiver.requests()) {
    EXPECT_NE(r.body.find(R"("event":"leave_submit")"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("text":"[Vorn Access] 新請假申請\n王小明 申請特休")"), std::string::npos) << r.body;
  }
}

TEST_F(Webhook, ANoticeDeliveredOnItsRetryEmptiesTheLastError) {
  std::atomic<int> calls{0};
  // The first call gets 503 and later ones 200, so delivery succeeds only if the retry happens.
  HttpFixture receiver([&](const std::string&) { return with_status(++calls == 1 ? 503 : 200); });
  set("attendance_notify_webhook_url", receiver.base() + "/hook");
  set("attendance_notify_last_error", "2025-12-31 09:00「新加班申請」Webhook 發送失敗：無法連線到主機");
  testing::internal::CaptureStderr();
  dispatch_attendance_notice(path_, "leave_review", "請假申請審核結果", "已核准");
  wait_for_attendance_notices();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(setting("attendance_notify_last_error"), "");
}

TEST_F(Webhook, NoticesSwitchedOffStartNoThread) {
  HttpFixture receiver([](const std::string&) { return with_status(200); });
  set("attendance_notify_last_error", "kept");
  // No URL, a URL of blanks, then a URL with the submission switch off: nothing is sent and nothing written.
  dispatch_attendance_notice(path_, "leave_submit", "新請假申請", "m");
  set("attendance_notify_webhook_url", "   ");
  dispatch_attendance_notice(path_, "leave_submit", "新請假申請", "m");
  set("attendance_notify_webhook_url", receiver.base() + "/hook");
  set("attendance_notify_on_submit", "0");
  dispatch_attendance_notice(path_, "overtime_submit", "新加班申請", "m");
  // Read before waiting, since after the wait the count would be zero even if a notice had been
  // started.
  EXPECT_EQ(attendance_notices_in_flight(), 0);
  wait_for_attendance_notices();
  EXPECT_TRUE(receiver.requests().empty());
  EXPECT_EQ(setting("attendance_notify_last_error"), "kept");
  // The decision switch is absent, which sends; then "0" stops decisions too.
  dispatch_attendance_notice(path_, "correction_review", "補登打卡審核結果", "m");
  wait_for_attendance_notices();
  // The submission switch is still "0" at this point, so this delivery shows that review notices
  // follow their own switch.
  EXPECT_EQ(receiver.requests().size(), 1u);
  set("attendance_notify_on_review", "0");
  dispatch_attendance_notice(path_, "correction_review", "補登打卡審核結果", "m");
  wait_for_attendance_notices();
  EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST_F(Webhook, SavingTheSettingsChecksTheUrl) {
  ASSERT_TRUE(save_attendance_webhook(db(), "  https://chat.example/hook  ", true, false));
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "https://chat.example/hook");
  EXPECT_EQ(setting("attendance_notify_on_submit"), "1");
  EXPECT_EQ(setting("attendance_notify_on_review"), "0");
  // An empty URL is accepted and clears the stored one. The switches saved here, off and on, are
  // the state against which the refusals below are checked.
  ASSERT_TRUE(save_attendance_webhook(db(), "", false, true));
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "");
  const std::string too_long = "https://chat.example/" + std::string(480, 'a');
  for (const std::string& url : {std::string("ftp://chat.example/hook"), std::string("chat.example"), too_long}) {
    auto r = save_attendance_webhook(db(), url, true, true);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message, "Webhook URL 需以 http:// 或 https:// 開頭，且不可超過 500 字元");
  }
  // Every refused call passed true for this switch, so a partial write would have turned the "0"
  // into "1".
  EXPECT_EQ(setting("attendance_notify_on_submit"), "0");  // the refusals wrote nothing
  ASSERT_TRUE(save_attendance_webhook(db(), "https://chat.example/" + std::string(479, 'a'), true, true));
}

}  // namespace
}  // namespace vorn::attendance
