// The notification rules and local choices, the detectors of one pass on seeded rows with a pinned clock, and the
// sender against the fake cloud service: its limit of 20, retries, refusals, a dropped connection, expiry and
// purge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "core/settings.h"
#include "core/text.h"
#include "dashboard/notify_outbox.h"
#include "dashboard/notify_pass.h"
#include "dashboard/notify_settings.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/clock.h"
#include "support/db_fixture.h"

namespace vorn::dashboard {
namespace {

using fake_cloud::FakeCloud;
using nlohmann::json;

// A text that does not parse marks the test as failed but still gives back a default value, so the
// caller can go on and report the rest of its cases.
core::JsonValue parsed(std::string_view text) {
  auto v = core::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::JsonValue{};
}

// Settings from the cloud are taken whole or not at all: one bad member gives the defaults for
// everything, so a half-read set of rules never takes effect.
TEST(NotifySettingsFromCloud, MembersArraysAndFaults) {
  const NotifySettings d = default_notify_settings();
  NotifySettings thirty = d;
  thirty.offline_minutes = 30;
  // In the array form the place gives the meaning: the first three members are events, line_events
  // and alarm_codes. Members missing at the end keep their defaults.
  NotifySettings arrayed = d;
  arrayed.events = {"alarm"};
  arrayed.line_events = {};
  arrayed.alarm_codes = {5};
  // Unknown members are skipped, but a number sent as text, a repeated member, a negative number,
  // a fraction or a text among the alarm codes throws away the good offline_minutes beside it too.
  // Null and a bare string also give the defaults.
  struct Case {
    const char* json;
    NotifySettings want;
  } cases[] = {
      {R"({"offline_minutes":30,"other":"skipped"})", thirty},
      {R"({"offline_minutes":30,"alarm_count":"3"})", d},
      {R"({"offline_minutes":30,"offline_minutes":31})", d},
      {R"({"recipient_max":-1})", d},
      {R"({"alarm_window_minutes":1.5})", d},
      {R"({"alarm_codes":[9,"17"]})", d},
      {R"([["alarm"],[],[5]])", arrayed},
      {R"([[],[],[],[],1,1,1,1,1,1,1,1,1])", d},
      {"null", d},
      {R"("text")", d},
  };
  for (const auto& c : cases) EXPECT_TRUE(notify_settings_from_json(parsed(c.json)) == c.want) << c.json;
  cloud::CloudState state;
  // Zero is a valid value and is kept here as it came; the pass applies its own minimum when it
  // uses it.
  state.notify = parsed(R"({"recipient_max":2,"expire_minutes":0})");
  EXPECT_EQ(notify_settings_from_cloud(state).recipient_max, 2u);
  EXPECT_EQ(notify_settings_from_cloud(state).expire_minutes, 0);
}

// Times in the database are local text, and the pass reckons in Unix seconds. Text in another form
// must give nothing, not a time that is nearly right.
TEST(NotifyLocalTime, ReadsTheFormOnly) {
  // Taipei: UTC+8 without daylight saving.
  EXPECT_EQ(local_text_to_unix("2026-12-27 10:00:00"), 1'798'336'800);
  // A fraction of a second is accepted and dropped.
  EXPECT_EQ(local_text_to_unix("2026-12-27 10:00:00.123"), 1'798'336'800);
  // Missing seconds, other separators, a letter among the digits and a multi-byte character in the
  // last place all fail. So does 30 February, which must not roll over into March as mktime would
  // do.
  for (const char* bad : {"2026-12-27 10:00", "2026/12/27 10:00:00", "2026-12-27T10:00:00", "2026-02-30 10:00:00",
                          "2026-12-27 1a:00:00", "2026-12-27 10:00:0\xE4\xB8\x80"})
    EXPECT_FALSE(local_text_to_unix(bad)) << bad;
  // Here the full form is followed by one stray byte of 0x80, which is neither a digit nor the
  // start of a fraction.
  EXPECT_FALSE(local_text_to_unix(std::string("2026-12-27 10:00:0") + "0\x80"));
}

// A zone with daylight saving for the two edge cases; the test main's Asia/Taipei comes back afterwards.
struct ZoneGuard {
  // The old zone is copied into a string before the switch, because the pointer from getenv need
  // not stay valid once the environment changes.
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    saved = old ? old : "";
    platform::use_time_zone(zone);
  }
  // Runs on any way out of the test, a failed assertion included, so later tests do not inherit
  // the foreign zone.
  ~ZoneGuard() { platform::use_time_zone(saved.c_str()); }
  std::string saved;
};

TEST(NotifyLocalTime, SkippedHourGivesNoneRepeatedHourTheEarlierInstant) {
#ifdef _WIN32
  // The skip returns from the test, so the zone is not touched on Windows.
  GTEST_SKIP() << "Windows takes local time from the system's zone, which a process cannot switch for itself";
#endif
  ZoneGuard zone("America/New_York");
  // 2026-03-08 02:30 does not exist there; 2026-11-01 01:30 happens first in EDT (UTC-4), then in EST.
  EXPECT_FALSE(local_text_to_unix("2026-03-08 02:30:00"));
  // 01:30 at UTC-4 is 05:30 UTC. The second 01:30, an hour later, is never given, so a time in
  // that hour can be read up to an hour early.
  EXPECT_EQ(local_text_to_unix("2026-11-01 01:30:00"), 1'793'511'000);
  // The zone is UTC-5 by now, so this is 08:00 UTC: 9,000 seconds after the line above although
  // the clocks show 1.5 hours.
  EXPECT_EQ(local_text_to_unix("2026-11-01 03:00:00"), 1'793'520'000);
}

// A database, a registered site at the fake cloud, notifications on; the pass runs at a pinned `now`.
class NotifyPass : public test::DbTest {
 protected:
  // The order matters: the base class sets up the database first, and the site must exist at the
  // fake service before register_site copies its id and secret.
  void SetUp() override {
    DbTest::SetUp();
    // Three seconds bound a cloud call, so a test with a broken connection does not hold up the
    // run.
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(3000));
    site = fake.add_site("site@example.com");
    register_site("null");
    local("notify_enabled", "1");
    // A cursor of 0 lies below every row id, so each event a test inserts counts as new.
    local("notify_event_cursor", "0");
  }
  void TearDown() override { cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(0)); }

  // Writes a fresh state under the cloud state lock, so anything a test had changed in it, such as
  // the backup fields, is reset. Tests call it again to change the rules between passes; "null"
  // means the defaults.
  void register_site(std::string_view rules) {
    cloud::CloudState state;
    state.site_id = site.site_id;
    state.secret = site.secret;
    state.email = site.email;
    state.notify = parsed(rules);
    std::lock_guard lock(cloud::cloud_state_lock());
    ASSERT_TRUE(cloud::save_cloud_state(path_, state));
  }
  void local(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_setting(db(), key, value)); }
  // One whole pass: the detectors queue their notices, then the sender posts what is pending. A
  // notice can therefore already be sent when the test looks at its row.
  void tick(std::int64_t now) { notify_tick(path_, fake.base(), now); }
  void device(const std::string& key, const std::string& name, int node) {
    exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + key + "','10.0.0." +
         std::to_string(node) + "'," + std::to_string(node) + ",'" + name + "')");
  }
  // The id of the row inserted here becomes part of the notice's key, so the order of these calls
  // fixes the keys a test expects.
  void link(const std::string& key, const std::string& state, long long at) {
    exec("INSERT INTO device_link_log(source_device,state,at) VALUES('" + key + "','" + state + "','" +
         core::format_local_datetime(at) + "')");
  }
  // An empty source is stored as NULL, not as an empty text.
  void event(const std::string& source, int code, long long at, const std::string& name = "大門") {
    // The counter gives each event its own user_no, so events alike in all else remain separate
    // rows.
    static int user = 0;
    exec("INSERT INTO access_events(source_device,node,event_time,func_code,user_no,card_tag,device_name_snapshot) "
         "VALUES(" + (source.empty() ? std::string("NULL") : "'" + source + "'") + ",3,'" +
         core::format_local_datetime(at) + "'," + std::to_string(code) + "," + std::to_string(++user) + ",0,'" +
         name + "')");
  }
  std::vector<std::string> outbox() { return rows("SELECT key||' '||body FROM notify_outbox ORDER BY key"); }
  // The bodies in order of arrival, which is how the tests see the order of sending.
  std::vector<json> posted() {
    std::vector<json> out;
    for (const auto& r : fake.requests_to("/api/v1/notify")) out.push_back(json::parse(r.body));
    return out;
  }

  // Each test gets a new fixture and so a new fake service, with no requests or prepared replies
  // left from the test before.
  FakeCloud fake;
  fake_cloud::Site site;
  // 2026-12-27 10:00:00 in Taipei.
  const long long t0 = 1'798'336'800;
};

// Five devices cover the rule: two that stay offline, one that never was, and two that are offline
// but must not be told.
TEST_F(NotifyPass, OfflineAfterItsMinutesOnceThenOnlineOnlyAfterATellingOutage) {
  device("d1", "大門", 1);
  device("d2", "後門", 2);
  device("d3", "倉庫", 3);
  device("d4", "停用", 4);
  // A device that is retired, like d4, or held in queue_holds, like d5, gives no notice although
  // its link is down.
  exec("UPDATE configured_devices SET retired_at='2026-12-01 00:00:00' WHERE device_key='d4'");
  device("d5", "保留", 5);
  exec("INSERT INTO queue_holds(device,reason) VALUES('d5','held')");
  link("d1", "offline", t0);
  link("d2", "offline", t0);
  link("d3", "online", t0);  // never offline: no return to tell
  link("d4", "offline", t0);
  link("d5", "offline", t0);

  // The default is ten minutes, so at nine nothing is queued.
  tick(t0 + 9 * 60);
  EXPECT_TRUE(outbox().empty());
  // Exactly ten minutes is enough. The pass a minute later finds the same outage and adds nothing,
  // because the key is made of the device and the log row where the outage began.
  tick(t0 + 10 * 60);
  tick(t0 + 11 * 60);
  const std::string at = std::to_string(t0);
  // The time in the body is when the link went down, not when the pass noticed it; the numbers at
  // the end of the keys are the log ids 1 and 2.
  EXPECT_EQ(outbox(), (std::vector<std::string>{
                          "offline:d1:1 {\"at\":" + at + ",\"device\":\"大門\",\"minutes\":10}",
                          "offline:d2:2 {\"at\":" + at + ",\"device\":\"後門\",\"minutes\":10}"}));

  // d1 comes back after its told outage; d2's notice was given up; d3 had a short outage, never told.
  exec("UPDATE notify_outbox SET status='dropped' WHERE key='offline:d2:2'");
  // This is log row 6, and d3 is back two minutes later, long before the ten. The return of d1 is
  // row 7, which is the number in the key expected below.
  link("d3", "offline", t0 + 12 * 60);
  link("d1", "online", t0 + 13 * 60);
  link("d2", "online", t0 + 13 * 60);
  link("d3", "online", t0 + 14 * 60);
  tick(t0 + 15 * 60);
  tick(t0 + 16 * 60);
  // A return is told only when its outage was: d2's notice was dropped and d3's outage never had
  // one, so neither gets an "online".
  EXPECT_EQ(count("notify_outbox WHERE kind='online'"), 1);
  EXPECT_EQ(one("SELECT key||' '||body FROM notify_outbox WHERE kind='online'"),
            "online:d1:7 {\"at\":" + std::to_string(t0 + 13 * 60) + ",\"device\":\"大門\"}");
}

// Alarms of one device and one code are gathered in slices of the window length, and the cursor
// makes sure each event is looked at once.
TEST_F(NotifyPass, AlarmsBySliceCountAgeAndCursor) {
  // 10:01 and 10:03 share a 300-second slice; 10:04 and 10:06 do not.
  event("d1", 9, t0 + 60);
  event("d1", 9, t0 + 180);
  event("d2", 9, t0 + 240);
  event("d2", 9, t0 + 360);
  event("", 21, t0 + 300);           // no source: the key has two colons in a row
  event("d1", 1, t0 + 300);          // not an alarm code
  event("d3", 20, t0 + 300);         // optional, not added
  tick(t0 + 400);
  // t0 is 300 × 5,994,456, so a slice begins right at t0: 60, 180 and 240 seconds later still give
  // 5,994,456, while 300 and 360 give the next number.
  const long long slice = (t0 + 60) / 300;
  EXPECT_EQ(rows("SELECT key FROM notify_outbox ORDER BY key"),
            (std::vector<std::string>{"alarm::21:" + std::to_string((t0 + 300) / 300),
                                      "alarm:d1:9:" + std::to_string(slice),
                                      "alarm:d2:9:" + std::to_string((t0 + 240) / 300),
                                      "alarm:d2:9:" + std::to_string((t0 + 360) / 300)}));
  // The first event of d1 already made the row; the second falls in the same slice, has the same
  // key and leaves it as it was. So the count is 1 and the time that of the first event.
  EXPECT_EQ(one("SELECT body FROM notify_outbox WHERE key LIKE 'alarm:d1:%'"),
            "{\"at\":" + std::to_string(t0 + 60) + ",\"count\":1,\"device\":\"大門\",\"event\":\"警報｜脅迫按鈕觸發\",\"minutes\":5}");
  // Seven events were inserted, and the cursor stands at the last one, having passed those that
  // raised no alarm too.
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='notify_event_cursor'"), "7");

  // Count 3 in the window; an event first seen 11 minutes after its time is passed over.
  register_site(R"({"alarm_count":3})");
  // Empties the outbox so that the lists below show the new rules alone.
  exec("DELETE FROM notify_outbox");
  const long long t1 = t0 + 3600;
  event("d7", 17, t1);
  event("d7", 17, t1 + 60);
  event("d8", 17, t1 - 11 * 60);
  tick(t1 + 120);
  // Two events of d7 are below the count of three, and the one of d8 is too old.
  EXPECT_TRUE(outbox().empty());
  // The third event brings the five-minute window to three. The key takes the slice of this event,
  // and the earlier two count although the cursor has already passed them.
  event("d7", 17, t1 + 120);
  tick(t1 + 180);
  EXPECT_EQ(rows("SELECT key||' '||json_extract(body,'$.count')||' '||json_extract(body,'$.minutes') FROM notify_outbox"),
            (std::vector<std::string>{"alarm:d7:17:" + std::to_string((t1 + 120) / 300) + " 3 5"}));

  // Switched off: no scan, but the cursor follows, so those events are never alarmed later.
  local("notify_off", "alarm");
  event("d9", 9, t1 + 200);
  tick(t1 + 240);
  local("notify_off", "");
  // The event of d9 is only 50 seconds old now and its code would raise an alarm, so it is the
  // moved cursor alone that keeps it quiet.
  tick(t1 + 250);
  EXPECT_EQ(count("notify_outbox WHERE key LIKE 'alarm:d9:%'"), 0);
  // A cursor above the newest id is brought back down.
  local("notify_event_cursor", "999");
  tick(t1 + 260);
  // Left at 999, the cursor would hide each new event until the ids had grown past it.
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='notify_event_cursor'"), one("SELECT MAX(id) FROM access_events"));
}

// A run of failures is counted back from the newest finished run, for the daily backup and for the
// cloud upload separately.
TEST_F(NotifyPass, DailyAndCloudBackupFailures) {
  // Two failed nights follow a good one. The run of the 27th is still going and counts neither as
  // a failure nor as the end of the row.
  exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2026-12-24','ok',''),"
       "('2026-12-25','failed','磁碟已滿'),('2026-12-26','failed','找不到備份資料夾'),('2026-12-27','running','')");
  register_site(R"({"backup_fails":3})");
  tick(t0);
  EXPECT_TRUE(outbox().empty());
  // With a threshold of two the same nights are enough. The key holds the date of the last
  // failure, so the pass a minute later adds nothing, and the detail is the text of that same
  // night.
  register_site(R"({"backup_fails":2})");
  tick(t0);
  tick(t0 + 60);
  EXPECT_EQ(outbox(), (std::vector<std::string>{"backup:2026-12-26 {\"at\":" + std::to_string(t0) +
                                                ",\"count\":2,\"detail\":\"找不到備份資料夾\"}"}));

  // Cloud uploads: 3 failures and no success yet.
  exec("DELETE FROM notify_outbox");
  // The daily runs are still failing and would queue their notice again; switched off, they leave
  // the outbox to the cloud upload. Its notice is a kind of its own and is not silenced by this.
  local("notify_off", "backup");
  {
    // Loading, changing and saving happen under one lock, so no other writer can come between. The
    // braces give it back before the next pass starts.
    std::lock_guard lock(cloud::cloud_state_lock());
    auto state = cloud::load_cloud_state(path_);
    ASSERT_TRUE(state);
    state->backup_enabled = true;
    state->backup_fails = 3;
    state->backup_error = "上傳逾時";
    ASSERT_TRUE(cloud::save_cloud_state(path_, *state));
  }
  tick(t0 + 120);
  // With no successful upload to name, the key ends in "none".
  EXPECT_EQ(rows("SELECT key||' '||body FROM notify_outbox"),
            (std::vector<std::string>{"cloud_backup:none {\"at\":" + std::to_string(t0 + 120) +
                                      ",\"count\":3,\"detail\":\"上傳逾時\"}"}));
}

// Being switched off and being unregistered both stop the whole pass, the upkeep of the outbox
// included.
TEST_F(NotifyPass, NothingWhileOffOrUnregistered) {
  ASSERT_TRUE(queue_notification(db(), "backup:x", "backup", json::object(), t0));
  local("notify_enabled", "0");
  // Two hours are past the default expiry of an hour, so a running pass would have dropped the
  // row; it stays pending with no try.
  tick(t0 + 7200);
  EXPECT_EQ(one("SELECT status||' '||tries FROM notify_outbox"), "pending 0");
  local("notify_enabled", "1");
  // Without its state file the installation counts as unregistered, even with notifications
  // switched on.
  std::filesystem::remove(cloud::cloud_state_path(path_));
  tick(t0 + 30);
  EXPECT_EQ(one("SELECT status||' '||tries FROM notify_outbox"), "pending 0");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NotifyPass, SenderLimitOrderAndMessage) {
  // Each pair shares a created_at, and its keys run against the order of insertion: y100 goes in
  // before x101. The order of sending thus shows whether ties are broken by key.
  for (int i = 0; i < 25; ++i) {
    const std::string key = "backup:" + std::string(1, static_cast<char>('y' - i % 2)) + std::to_string(100 + i);
    ASSERT_TRUE(queue_notification(db(), key, "backup", json{{"n", i}}, t0 + i / 2));
  }
  // A stored body that is not JSON is posted as the three members alone.
  exec("INSERT INTO notify_outbox(key,kind,body,created_at) VALUES('zz','backup','not json'," + std::to_string(t0 - 1) + ")");
  // The list is cut to recipient_max.
  register_site(R"({"recipient_max":2})");
  local("notify_recipients", "a@x.example,b@x.example,c@x.example");
  tick(t0 + 60);
  auto sent = posted();
  ASSERT_EQ(sent.size(), 20u);
  // "zz" comes first although its key sorts last, because it is one second older than the rest:
  // age goes before key. The third recipient is left out.
  EXPECT_EQ(fake.requests_to("/api/v1/notify")[0].body,
            R"({"key":"zz","kind":"backup","to":["a@x.example","b@x.example"]})");
  EXPECT_EQ(fake.requests_to("/api/v1/notify")[0].header("Authorization"), "Bearer " + site.site_id + "." + site.secret);
  EXPECT_EQ(sent[1]["key"], "backup:x101");  // same created_at: ordered by key
  EXPECT_EQ(sent[2]["key"], "backup:y100");
  EXPECT_EQ(sent[2]["n"], 0);
  // 26 rows were waiting and one pass sends at most 20.
  EXPECT_EQ(count("notify_outbox WHERE status='pending'"), 6);
  tick(t0 + 120);
  EXPECT_EQ(posted().size(), 26u);
  // A row that went through has one try, no error text and the time it was finished.
  EXPECT_EQ(count("notify_outbox WHERE status='sent' AND tries=1 AND error='' AND done_at>0"), 26);

  // With no recipients and admins off there is no "to" at all.
  local("notify_recipients", "");
  ASSERT_TRUE(queue_notification(db(), "backup:none", "backup", json{{"at", 1}}, t0 + 120));
  tick(t0 + 180);
  EXPECT_EQ(fake.requests_to("/api/v1/notify").back().body, R"({"at":1,"key":"backup:none","kind":"backup"})");
}

// The reply decides what becomes of a row: a request to retry leaves it pending for the next pass,
// and any other answer that is not a success drops it for good.
TEST_F(NotifyPass, SenderOutcomes) {
  for (const char* key : {"a", "b", "c", "d", "e"})
    ASSERT_TRUE(queue_notification(db(), key, "backup", json::object(), t0));
  // Replies are used up in order, one for each post, and the rows go out as a to e since they are
  // equally old. The last one has the text "true" where a boolean belongs, which must not pass for
  // success.
  fake.set_notify_replies({json{{"retry", true}},
                           json{{"ok", false}, {"retry", true}, {"msg", "稍後再試"}},
                           json{{"ok", false}, {"msg", "信箱無效"}},
                           json::object(),
                           json{{"ok", "true"}}});
  tick(t0 + 60);
  // Each post counts as a try, whatever comes back. The service's own message is kept when there
  // is one, otherwise a standard text stands in. A pending row has a finish time of 0.
  EXPECT_EQ(rows("SELECT key||'|'||status||'|'||tries||'|'||error||'|'||done_at FROM notify_outbox ORDER BY key"),
            (std::vector<std::string>{"a|pending|1|雲端服務暫時無法發送|0", "b|pending|1|稍後再試|0",
                                      "c|dropped|1|信箱無效|" + std::to_string(t0 + 60),
                                      "d|dropped|1|雲端服務拒絕了這則通知|" + std::to_string(t0 + 60),
                                      "e|dropped|1|雲端服務拒絕了這則通知|" + std::to_string(t0 + 60)}));

  // A dropped connection: the oldest pending row keeps the client's text, the rest wait.
  fake.set_fault("/api/v1/notify", fake_cloud::Fault::drop);
  const auto before = fake.requests_to("/api/v1/notify").size();
  tick(t0 + 120);
  // A failed connection ends the pass after one request, since the other rows would fail the same
  // way. So "b" keeps its one try and its earlier message.
  EXPECT_EQ(fake.requests_to("/api/v1/notify").size(), before + 1);
  EXPECT_EQ(rows("SELECT key||'|'||tries||'|'||error FROM notify_outbox WHERE status='pending' ORDER BY key"),
            (std::vector<std::string>{"a|2|" + std::string(cloud::kCloudConnectFailed), "b|1|稍後再試"}));
  fake.clear_faults();

  // Long texts are cut to 200 characters.
  fake.set_notify_replies({json{{"ok", false}, {"msg", std::string(300, 'x')}}});
  tick(t0 + 180);
  // SQLite's length counts characters, not bytes, so the check also fits the Chinese messages.
  EXPECT_EQ(one("SELECT length(error) FROM notify_outbox WHERE key='a'"), "200");
}

// Rows leave in two steps: a pending one that waited too long is dropped, and old ones are later
// deleted.
TEST_F(NotifyPass, ExpiryAndPurge) {
  // The default keeps a pending notice for 60 minutes, so one of these is just over and the other
  // just under.
  ASSERT_TRUE(queue_notification(db(), "old", "backup", json::object(), t0 - 61 * 60));
  ASSERT_TRUE(queue_notification(db(), "new", "backup", json::object(), t0 - 59 * 60));
  // Both rows are 31 days old and are gone after one pass, whether sent or still pending, so
  // neither shows in the list below.
  exec("INSERT INTO notify_outbox(key,kind,body,created_at,status) VALUES('sent31','backup','{}'," +
       std::to_string(t0 - 31 * 86400) + ",'sent'),('pend31','backup','{}'," + std::to_string(t0 - 31 * 86400) +
       ",'pending')");
  fake.set_notify_replies({json{{"retry", true}}});
  tick(t0);
  // The dropped row has no try: expiry comes before sending, so a stale notice is not posted one
  // last time.
  EXPECT_EQ(rows("SELECT key||'|'||status||'|'||tries||'|'||error FROM notify_outbox ORDER BY key"),
            (std::vector<std::string>{"new|pending|1|雲端服務暫時無法發送", "old|dropped|0|超過保留時間，沒有送出"}));
  for (const auto& m : posted()) EXPECT_EQ(m["key"], "new");
  // The cloud's 0 minutes count as one.
  register_site(R"({"expire_minutes":0})");
  tick(t0 + 59 * 60 + 61);
  EXPECT_EQ(one("SELECT status FROM notify_outbox WHERE key='new'"), "dropped");
  // Purged a pass after it finished more than 30 days ago.
  tick(t0 + 32 * 86400);
  EXPECT_EQ(count("notify_outbox"), 0);
}

// Local choices are read from plain text settings, so a missing or odd value has to end in
// something harmless.
TEST_F(NotifyPass, LocalSettingsRead) {
  // Removes what the fixture stored, to show the values that hold when nothing has ever been set:
  // all off and all lists empty.
  exec("DELETE FROM app_settings WHERE key LIKE 'notify_%'");
  NotifyLocalSettings l = load_notify_local(db());
  EXPECT_FALSE(l.enabled);
  EXPECT_FALSE(l.admins);
  EXPECT_TRUE(l.off.empty() && l.recipients.empty() && l.alarm_extra.empty());
  // Spaces around a number are ignored, and entries that are empty or not a number are passed over
  // without losing the good ones beside them.
  local("notify_alarm_extra", "20,x, 22 ,");
  local("notify_enabled", "true");
  l = load_notify_local(db());
  EXPECT_EQ(l.alarm_extra, (std::vector<std::int64_t>{20, 22}));
  // The switch is stored as "1"; the word "true" does not turn notifications on.
  EXPECT_FALSE(l.enabled);
}

}  // namespace
}  // namespace vorn::dashboard
