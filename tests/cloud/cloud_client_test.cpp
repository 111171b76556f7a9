// The cloud client against the fake cloud service on loopback: the base address rule, the request it sends,
// the uniform failure texts, the checked call and what it records, and the two mail-code senders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cloud/cloud_client.h"
#include "cloud/mail_code.h"
#include "fake_cloud/fake_cloud.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "platform/environment.h"

namespace vorn::cloud {
namespace {

using fake_cloud::Fault;
using fake_cloud::FakeCloud;

// Sets the address for one scope. The variable belongs to the whole process, and the destructor
// removes it rather than putting back an earlier value, so two of these must not overlap.
struct CloudUrl {
  explicit CloudUrl(const std::string& value) { platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", value); }
  ~CloudUrl() { platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL"); }
};

TEST(CloudBaseUrl, OnlyALoopbackTestAddressReplacesTheBuiltInOne) {
  // These two checks need the variable to be unset when the test starts.
  EXPECT_EQ(cloud_base_url(), kDefaultCloudBaseUrl);
  EXPECT_FALSE(cloud_test_server(cloud_base_url()));
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"  http://127.0.0.1:9\t", "http://127.0.0.1:9"},
      {"https://127.0.0.1:8080", kDefaultCloudBaseUrl},
      {"http://localhost:8080", kDefaultCloudBaseUrl},
      {"http://127.0.0.1:8080/api", kDefaultCloudBaseUrl},
      {"http://127.0.0.1:", kDefaultCloudBaseUrl},
      {"http://127.0.0.1:80a", kDefaultCloudBaseUrl},
      {"http://127.0.0.2:80", kDefaultCloudBaseUrl},
      {"", kDefaultCloudBaseUrl},
  };
  for (const auto& [value, base] : cases) {
    CloudUrl env(value);
    EXPECT_EQ(cloud_base_url(), base) << value;
    // The string_view makes this a comparison of texts; two plain character pointers would be
    // compared by address.
    EXPECT_EQ(cloud_test_server(cloud_base_url()), std::string_view(base) != kDefaultCloudBaseUrl) << value;
  }
}

// A registered site beside a temp database, with a fake cloud that knows it.
struct Registered {
  Registered() {
    // The limit is shared by the whole process; the destructor sets it to 0 so that this value
    // does not carry over into the next test.
    testing::set_cloud_call_limit(std::chrono::milliseconds(2000));
    db = dir.file("vorn.db");
    cloud.set_code_required(false);
    // The sign-up goes through the plain post because the checked call needs a stored site, which
    // does not exist yet. The id and secret from the reply are then saved as that site.
    auto reply = cloud_post(cloud.base(), "/api/v1/register", std::nullopt,
                            R"({"email":"a@b.example","slug":"s1","terms_version":"2026-11-13"})");
    // Googletest's fatal ASSERT macros cannot be used in a constructor, so a failed sign-up is
    // reported here and the constructor carries on.
    EXPECT_TRUE(reply) << reply.error();
    CloudState s;
    s.site_id = cloud_reply_text(*reply, "site_id");
    s.secret = cloud_reply_text(*reply, "secret");
    EXPECT_TRUE(save_cloud_state(db, s));
  }
  ~Registered() { testing::set_cloud_call_limit(std::chrono::milliseconds(0)); }
  std::string file() const { return test::read_bytes(cloud_state_path(db)); }
  test::TempDir dir;
  std::string db;
  FakeCloud cloud;
};

TEST(CloudClient, SendsThePostAsTheServiceExpects) {
  Registered site;
  const auto stored = load_cloud_state(site.db);
  ASSERT_TRUE(stored);
  auto ok = cloud_call_checked(site.db, site.cloud.base(), "/api/v1/heartbeat", R"({"version":"1"})");
  ASSERT_TRUE(ok) << ok.error();
  auto got = site.cloud.requests_to("/api/v1/heartbeat");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  // The fake hands out the id and secret at sign-up, so the expected value is built from the saved
  // state.
  EXPECT_EQ(got[0].header("Authorization"), "Bearer " + stored->site_id + "." + stored->secret);
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  // Without an Expect header the client does not ask for an interim 100 reply before it sends the
  // body.
  EXPECT_EQ(got[0].header("Expect"), "");
  EXPECT_EQ(got[0].body, R"({"version":"1"})");
  // The sign-up call carries no credentials.
  EXPECT_EQ(site.cloud.requests_to("/api/v1/register")[0].header("Authorization"), "");
}

TEST(CloudClient, FailuresGiveTheUniformTexts) {
  Registered site;
  const std::pair<Fault, const char*> cases[] = {
      {Fault::refuse_500, "雲端服務暫時無法處理"},  // a 500 whose body is an ok-false object: its msg
      {Fault::ok_as_text, "字串的 ok"},            // "ok" as a text is a refusal with the reply's msg
      {Fault::array, "雲端服務的回應無法辨識"},
      {Fault::not_json, "雲端服務的回應無法辨識"},
      {Fault::oversize, "雲端服務的回應讀取失敗"},
      {Fault::stall, "無法連線雲端服務，請確認這台電腦可以上網"},
  };
  // This replaces the two seconds set by the fixture, so the stalled case gives up after 300 ms.
  testing::set_cloud_call_limit(std::chrono::milliseconds(300));
  for (const auto& [fault, text] : cases) {
    site.cloud.set_fault("/api/v1/contact", fault);
    const std::string before = site.file();
    auto r = cloud_call_checked(site.db, site.cloud.base(), "/api/v1/contact", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    // The files are compared byte by byte, so even a changed time stamp would show.
    EXPECT_EQ(site.file(), before);  // a refused call other than the heartbeat records nothing
    site.cloud.clear_faults();
  }
}

TEST(CloudClient, AnAcceptedCallAppliesThePushAndARefusedHeartbeatIsRecorded) {
  Registered site;
  site.cloud.set_push({{"params", {{"heartbeat_hours", 2}, {"remote_login", {{"code_minutes", 3}}}}}});
  auto ok = cloud_call_checked(site.db, site.cloud.base(), kHeartbeatPath, "{}");
  ASSERT_TRUE(ok);
  auto s = load_cloud_state(site.db);
  EXPECT_EQ(s->heartbeat_hours, 2u);
  EXPECT_EQ(s->remote_login.code_minutes, 3u);
  // The fixture saved only the id and the secret, so the slug was filled in by the accepted call.
  EXPECT_EQ(s->slug, "s1");
  EXPECT_GT(s->last_ok, 0u);

  site.cloud.set_fault(kHeartbeatPath, Fault::refuse_500);
  EXPECT_EQ(cloud_call_checked(site.db, site.cloud.base(), kHeartbeatPath, "{}").error(), "雲端服務暫時無法處理");
  s = load_cloud_state(site.db);
  EXPECT_EQ(s->last_error, "雲端服務暫時無法處理");
  EXPECT_GT(s->last_try, 0u);
  // The refused heartbeat records its error and keeps the parameters from the last accepted push.
  EXPECT_EQ(s->heartbeat_hours, 2u);

  site.cloud.stop();  // a closed port
  EXPECT_EQ(cloud_call_checked(site.db, site.cloud.base(), kHeartbeatPath, "{}").error(),
            "無法連線雲端服務，請確認這台電腦可以上網");
  EXPECT_EQ(load_cloud_state(site.db)->last_error, "無法連線雲端服務，請確認這台電腦可以上網");
}

TEST(CloudClient, AcceptedWithoutMsgSaysDoneAndUnregisteredSendsNothing) {
  test::TempDir dir;
  FakeCloud cloud;
  EXPECT_EQ(cloud_call_checked(dir.file("vorn.db"), cloud.base(), "/api/v1/contact", "{}").error(), "尚未註冊雲端服務");
  EXPECT_TRUE(cloud.requests().empty());
  Registered site;
  // The pushed empty msg takes the place of the fake's own text, so the call has to fall back to
  // its default wording.
  site.cloud.set_push({{"msg", ""}});
  EXPECT_EQ(*cloud_call_checked(site.db, site.cloud.base(), kHeartbeatPath, "{}"), "完成");
}

TEST(CloudClient, TheLockIsHeldAcrossTheExchange) {
  Registered site;
  // The time limit also bounds how long the stalled call holds the lock, and so how long the wait
  // below lasts.
  testing::set_cloud_call_limit(std::chrono::milliseconds(400));
  site.cloud.set_fault(kHeartbeatPath, Fault::stall);
  std::thread stalled([&] { (void)cloud_call_checked(site.db, site.cloud.base(), kHeartbeatPath, "{}"); });
  while (site.cloud.requests_to(kHeartbeatPath).empty()) std::this_thread::yield();
  // The stalled call holds the lock until its time limit; a writer waits for it rather than overlapping.
  if (cloud_state_lock().try_lock()) {
    // The lock has to be released here, or the lock_guard below would lock a mutex this thread
    // already holds.
    cloud_state_lock().unlock();
    // This failure is not fatal, so the test still reaches the join; returning earlier would
    // destroy a running thread object and end the process.
    ADD_FAILURE() << "the lock was free during the exchange";
  }
  {
    std::lock_guard waits(cloud_state_lock());
    // The error is already in the file when the lock becomes free, so the call records its outcome
    // before it lets go of the lock.
    EXPECT_EQ(load_cloud_state(site.db)->last_error, "無法連線雲端服務，請確認這台電腦可以上網");
  }
  stalled.join();
}

TEST(MailCode, SendsTheCodeThroughTheCloudService) {
  Registered site;
  // The mail senders take no address as an argument, so the fake is reached through the
  // environment variable.
  CloudUrl env(site.cloud.base());
  EXPECT_TRUE(send_login_code_mail(site.db, "u@x.example", "123456"));
  EXPECT_EQ(site.cloud.last_code("u@x.example"), "123456");
  EXPECT_TRUE(send_reset_code_mail(site.db, "u@x.example", "654321"));
  // The body is compared as text, which fixes the order of its keys as well as the purpose.
  EXPECT_EQ(site.cloud.requests_to("/api/v1/mail-code").back().body,
            R"({"email":"u@x.example","code":"654321","purpose":"reset"})");
  EXPECT_EQ(send_login_code_mail(site.db, "", "1").error().message, "缺少信箱或驗證碼");
  site.cloud.set_fault("/api/v1/mail-code", Fault::array);
  EXPECT_EQ(send_reset_code_mail(site.db, "u@x.example", "1").error().message, "雲端服務的回應無法辨識");

  // No state file lies beside this database. Each sender has its own text for that: the login one
  // points to signing in from the local network, the reset one to another administrator.
  test::TempDir other;
  EXPECT_EQ(send_login_code_mail(other.file("v.db"), "u@x.example", "1").error().message,
            "尚未註冊雲端服務，請從內網登入");
  EXPECT_EQ(send_reset_code_mail(other.file("v.db"), "u@x.example", "1").error().message,
            "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。");
}

}  // namespace
}  // namespace vorn::cloud
