// The cloud link record: the strict reader, the ordered writer and its file, and the pushed settings.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cloud/cloud_state.h"
#include "cloud/pushed_settings.h"
#include "core/json_writer.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::cloud {
namespace {

// Checks the cloud link record on three paths: text read strictly by read_cloud_state, a record
// written to cloud.json by save_cloud_state and loaded again, and a cloud reply merged into a
// record by apply_cloud_params. The json helper builds the parsed values the last two need; text
// that does not parse fails the test and yields a default value, so the caller never dereferences
// an empty result. Both save tests write the record made by full_record, each in its own temporary
// folder.
core::JsonValue json(std::string_view text) {
  auto v = core::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::JsonValue();
}

TEST(CloudStateReader, RefusesWhatMakesTheFileUnusable) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Numbers are tried on both sides of a limit or just past it: port 65535 loads and 70000 does
  // not, and 4294967296 is 2^32, one more than 32 unsigned bits hold. The last rows show the
  // tolerant side: trailing white space, unknown members, and null or a plain number in the
  // free-form members still load.
  const Case cases[] = {
      {"", false},
      {"{}", false},
      {R"({"site_id":"","secret":"x"})", false},
      {R"({"site_id":"s","secret":""})", false},
      {"\xEF\xBB\xBF{\"site_id\":\"s\",\"secret\":\"x\"}", false},  // byte-order mark
      {R"({"site_id":"s","secret":"x","site_id":"t"})", false},     // a member twice
      {R"({"site_id":"s","secret":"x","brand":{"name":"a","name":"b"}})", false},  // twice, deeper down
      {R"({"site_id":"s","secret":"x","remote_port":70000})", false},
      {R"({"site_id":"s","secret":"x","remote_port":65535})", true},
      {R"({"site_id":"s","secret":"x","heartbeat_hours":-1})", false},
      {R"({"site_id":"s","secret":"x","heartbeat_hours":1.5})", false},
      {R"({"site_id":"s","secret":"x","backup_keep":4294967296})", false},
      {R"({"site_id":"s","secret":"x","name":null})", false},
      {R"({"site_id":"s","secret":"x","email_verified":"true"})", false},
      {R"({"site_id":"s","secret":"x","remote_login":{"code_minutes":-3}})", false},
      {R"({"site_id":"s","secret":"x"} x)", false},  // text after the brace
      {"{\"site_id\":\"s\",\"secret\":\"x\"}\r\n\t ", true},
      {R"({"secret":"x","site_id":"s","unknown":[1,{"a":null}]})", true},
      {R"({"site_id":"s","secret":"x","notify":null,"brand":null,"remote_custom":7})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(read_cloud_state(c.text).has_value(), c.loads) << c.text;
}

TEST(CloudStateReader, AbsentMembersTakeTheirDefaults) {
  auto only_keys = read_cloud_state(R"({"site_id":"s","secret":"x"})");
  ASSERT_TRUE(only_keys);
  // Zero is kept as read and means no period was pushed; heartbeat_due then falls back to six
  // hours.
  EXPECT_EQ(only_keys->heartbeat_hours, 0u);
  EXPECT_EQ(only_keys->remote_login, RemoteLoginPolicy{});
  EXPECT_EQ(only_keys->remote_login.code_minutes, 10u);
  EXPECT_EQ(only_keys->remote_login.login_lock_minutes, 15u);
  EXPECT_EQ(only_keys->remote_custom.kind, core::JsonKind::null);

  // A nested object that is only partly there is filled member by member: code_minutes becomes 3
  // while the other limits keep their defaults instead of dropping to 0.
  auto partial = read_cloud_state(R"({"site_id":"s","secret":"x","remote_login":{"code_minutes":3}})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->remote_login.code_minutes, 3u);
  EXPECT_EQ(partial->remote_login.code_attempts, 5u);
  EXPECT_EQ(partial->remote_login.remember_days, 30u);
}

// Mixes values that are hard to write with ones left unset: a quote inside the secret needs
// escaping, the names are not ASCII, notify is an empty object, and members not named here must
// still appear in the file with their defaults.
CloudState full_record() {
  CloudState s;
  s.site_id = "site1";
  s.secret = "se\"cret";
  s.name = "總公司";
  s.email_verified = true;
  s.heartbeat_hours = 6;
  s.remote_login.code_minutes = 3;
  s.remote_port = 8443;
  s.remote_custom = json(R"({"host":"door.example.com","active":true})");
  s.tunnel_token = "tok";
  s.backup_fails = 2;
  s.backup_day = "2026-12-01";
  s.notify = json("{}");
  // Normalizing adds the brand members missing from the input, which is why the saved file can end
  // with an empty line_qr.
  s.brand = normalize_brand(json(R"({"name":"經銷商"})"));
  return s;
}

TEST(CloudStateFile, SavesTheFortyMembersInOrderAndReadsThemBack) {
  test::TempDir dir;
  const std::string db = dir.file("vorn.db");
  // An older file with a member the record does not know is already in place, so the save has to
  // replace the whole content, not merge into it.
  std::ofstream(dir.file("cloud.json")) << R"({"site_id":"old","secret":"x","extra":1})";
  ASSERT_TRUE(save_cloud_state(db, full_record()));
  const std::string text = test::read_bytes(dir.path() / "cloud.json");
  EXPECT_TRUE(text.starts_with("{\n  \"site_id\": \"site1\",\n  \"secret\": \"se\\\"cret\",\n  \"slug\": \"\",\n"));
  EXPECT_NE(text.find("  \"remote_login\": {\n    \"code_minutes\": 3,\n    \"code_attempts\": 5,\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  \"remote_custom\": {\n    \"host\": \"door.example.com\",\n    \"active\": true\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  \"notify\": {},\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"line_qr\": \"\"\n  }\n}"));  // brand last, no line break after the brace
  EXPECT_EQ(text.find("extra"), std::string::npos);          // unknown members are not kept
  // The forty names, each once, in the record's order.
  std::size_t at = 0, members = 0;
  // Ten names sample the order. Each search starts at the previous hit, so a name written too
  // early is not found and the assertion names it.
  for (const char* name : {"\"site_id\"", "\"secret\"", "\"remote_login\"", "\"last_ok\"", "\"remote_port\"",
                           "\"tunnel_token\"", "\"backup_enabled\"", "\"backup_max_mb\"", "\"notify\"", "\"brand\""}) {
    std::size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // A line break, two spaces and a quote match top-level members only, because nested members are
  // indented by four spaces.
  for (std::size_t p = text.find("\n  \""); p != std::string::npos; p = text.find("\n  \"", p + 1)) ++members;
  EXPECT_EQ(members, 40u);

  // It holds the secret and the tunnel token.
  if (auto mode = test::posix_mode(dir.file("cloud.json"))) {
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(*mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("cloud.json.tmp")));

  auto back = load_cloud_state(db);
  ASSERT_TRUE(back);
  // Comparing the rewritten text covers each written member at once, so a member that is written
  // but not read back shows up here if its value differs from the default.
  EXPECT_EQ(cloud_state_json(*back), text);  // read and written again: the same bytes
  EXPECT_EQ(back->remote_port, 8443);
  EXPECT_EQ(back->secret, "se\"cret");

  const backup::CloudBackupState backup = load_cloud_backup_state(db);
  EXPECT_EQ(backup.backup_fails, 2u);
  EXPECT_EQ(backup.backup_day, "2026-12-01");
  EXPECT_FALSE(backup.backup_enabled);
  std::filesystem::remove(dir.file("cloud.json"));
  // Without the file the backup state comes back with its defaults, not as an error, so the count
  // of 2 falls to 0.
  EXPECT_EQ(load_cloud_backup_state(db).backup_fails, 0u);
}

TEST(CloudStateFile, AFailedSaveLeavesTheOldFile) {
  test::TempDir dir;
  const std::string db = dir.file("vorn.db");
  std::ofstream(dir.file("cloud.json")) << R"({"site_id":"old","secret":"x"})";
  // A folder holding the temporary name blocks the write even for a user whom file permissions
  // would not stop.
  std::filesystem::create_directory(dir.file("cloud.json.tmp"));  // the temporary file cannot be made
  auto saved = save_cloud_state(db, full_record());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("無法寫入雲端服務設定：")) << saved.error().message;
  EXPECT_EQ(load_cloud_state(db)->site_id, "old");
}

TEST(PushedSettings, EachSourceChangesItsMemberAlone) {
  struct Case {
    const char* reply;
    std::function<void(const CloudState&)> check;
  };
  // Each row starts from the same record, built in the loop below. Whole numbers are clamped to 1
  // through 168, so 0 gives 1 and 500 gives 168, while -3 and 2.5 are ignored and leave the
  // starting 6.
  const Case cases[] = {
      {R"({"params":{"heartbeat_hours":0}})", [](const CloudState& s) { EXPECT_EQ(s.heartbeat_hours, 1u); }},
      {R"({"params":{"heartbeat_hours":500}})", [](const CloudState& s) { EXPECT_EQ(s.heartbeat_hours, 168u); }},
      {R"({"params":{"heartbeat_hours":-3}})", [](const CloudState& s) { EXPECT_EQ(s.heartbeat_hours, 6u); }},
      {R"({"params":{"heartbeat_hours":2.5}})", [](const CloudState& s) { EXPECT_EQ(s.heartbeat_hours, 6u); }},
      {R"({"remote":{"allowed":false}})",
       [](const CloudState& s) {
         EXPECT_TRUE(s.remote_blocked);
         EXPECT_FALSE(s.tunnel_ready);
       }},
      {R"({"remote":{"allowed":true}})",
       [](const CloudState& s) {
         EXPECT_FALSE(s.remote_blocked);
         EXPECT_TRUE(s.tunnel_ready);
       }},
      {R"({"remote":{"host":"AbC.Example.COM"}})",
       [](const CloudState& s) { EXPECT_EQ(s.remote_host, "abc.example.com"); }},
      {R"({"remote":{"custom":{"host":"Door.Example.com","status":"ok","active":"yes"}}})",
       [](const CloudState& s) {
         // The record is rebuilt with a fixed set of members: the host is lower-cased, absent
         // texts become empty, and active is true only for a real boolean, so "yes" gives false.
         EXPECT_EQ(core::json_compact(s.remote_custom),
                   R"({"host":"door.example.com","status":"ok","ssl_status":"","error":"","active":false,"target":""})");
       }},
      {R"({"remote":{"custom":{"host":"a b.com"}}})",
       [](const CloudState& s) { EXPECT_EQ(s.remote_custom.kind, core::JsonKind::null); }},
      {R"({"remote":{"custom":{"host":"a_b.com"}}})",
       [](const CloudState& s) { EXPECT_EQ(s.remote_custom.kind, core::JsonKind::null); }},
      {R"({"custom":{"host":"top.example"}})",
       [](const CloudState& s) { EXPECT_EQ(brand_text(s.remote_custom, "host"), "top.example"); }},
      {R"({"params":{"remote_login":{"code_minutes":3}}})",
       [](const CloudState& s) {
         EXPECT_EQ(s.remote_login.code_minutes, 3u);
         EXPECT_EQ(s.remote_login.login_fail_limit, 5u);
       }},
      {R"({"params":{"remote_login":"x"}})",
       [](const CloudState& s) { EXPECT_EQ(s.remote_login.code_minutes, 7u); }},
      {R"({"params":{"brand":{"name":"  )" "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十" R"(  ","logo":"ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789","line_qr":"abc"}}})",
       [](const CloudState& s) {
         // The name holds 70 characters between spaces. Trimming comes before the cut to 60
         // characters, and each takes 3 bytes in UTF-8, hence 180 bytes; cutting first would let
         // the leading spaces use up part of the limit.
         EXPECT_EQ(brand_text(s.brand, "name").size(), 60u * 3);
         EXPECT_EQ(brand_text(s.brand, "logo"), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
         // A value that is not a full hash is stored as empty text, and the member itself stays.
         EXPECT_EQ(brand_text(s.brand, "line_qr"), "");
         EXPECT_EQ(s.brand.members.size(), 6u);
       }},
      {R"({"params":{"brand":"text"}})", [](const CloudState& s) { EXPECT_EQ(brand_text(s.brand, "name"), "舊"); }},
      {R"({"name":"","email_verified":true,"status":"disabled"})",
       [](const CloudState& s) {
         // An empty text is a valid value and replaces the old name, whereas null in the next row
         // has the wrong type and changes nothing.
         EXPECT_EQ(s.name, "");
         EXPECT_TRUE(s.email_verified);
         EXPECT_EQ(s.status, "disabled");
       }},
      {R"({"name":null,"email_verified":"true"})",
       [](const CloudState& s) {
         EXPECT_EQ(s.name, "原名");
         EXPECT_FALSE(s.email_verified);
       }},
  };
  for (const Case& c : cases) {
    // The starting values differ from the defaults, so a member left alone can be told from one
    // that was reset: code_minutes is 7 here and 10 by default.
    CloudState s;
    s.heartbeat_hours = 6;
    s.tunnel_ready = true;
    s.name = "原名";
    s.remote_login.code_minutes = 7;
    s.brand = normalize_brand(json(R"({"name":"舊"})"));
    s.last_error = "舊錯誤";
    apply_cloud_params(s, json(c.reply), 1234);
    SCOPED_TRACE(c.reply);
    c.check(s);
    // Even a reply whose members were all ignored counts as a successful exchange: both times are
    // set and the old error is cleared.
    EXPECT_EQ(s.last_ok, 1234u);
    EXPECT_EQ(s.last_try, 1234u);
    EXPECT_EQ(s.last_error, "");
  }
}

TEST(PushedSettings, CustomHostLengthLimit) {
  // With no dot in the name, the total length alone decides: 253 letters are kept, and one more
  // gives a null record.
  std::string host(253, 'a');
  EXPECT_EQ(brand_text(custom_host_record(json("{\"host\":\"" + host + "\"}")), "host"), host);
  EXPECT_EQ(custom_host_record(json("{\"host\":\"" + host + "a\"}")).kind, core::JsonKind::null);
  EXPECT_EQ(custom_host_record(json("null")).kind, core::JsonKind::null);
}

}  // namespace
}  // namespace vorn::cloud
