// Every route of the program's table asked by a signed-in administrator about things that do not exist (ids,
// positions, receipts, controllers, branches): whatever a route answers, a message it shows is in the system's
// own words, never a library's English text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "app/routes.h"
#include "core/db_busy.h"
#include "support/temp_dir.h"
#include "web/reply.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::make_caller;

// A value for every field a route reads an id, a position, a key or a name of something stored from, none of
// which exists in the fresh database; 4321 fits every kind of number (positions up to the capacity too). The
// dates and months are well formed, so that a route gets past reading them to its lookups.
constexpr std::string_view kMissing =
    "id=4321&ids=4321&user_no=4321&user_nos=4321&person_user_no=4321&receipt_id=4321&card_tag=4321"
    "&device=4321&device_id=4321&devices=4321&group_id=4321&shift_id=4321&roster_id=4321&template_id=4321"
    "&person_id=4321&position_id=4321&department_id=4321&parent_id=4321&job=4321&item=4321&branch=4321"
    "&branch_id=4321&lift=4321&room=4321&key=4321&token=4321&source_user=4321&target_user=4321"
    "&source_device=4321&target_device=4321&date=2099-03-03&day=2099-03-03&work_date=2099-03-03"
    "&start_date=2099-03-03&end_date=2099-03-03&punch_date=2099-03-03&from=2099-03-01&to=2099-03-31"
    "&month=2099-03&year=2099";

// Routes whose body is one JSON field rather than a form: the field that reaches their lookup of a stored thing.
const std::map<std::string, std::string> kJsonFields = {
    {"/api/timezones/edit", R"(payload={"op":"plan_load","id":4321})"},
    {"/api/attendance/workbench/assign",
     R"(data={"user_nos":[4321],"plan_id":4321,"from":"2099-03-03","to":null,"revision":0,"reason":""})"},
    {"/api/attendance/workbench/draft",
     R"(data={"revision":0,"edits":[{"user_no":4321,"date":"2099-03-03","arrangement":null}],"reason":""})"},
    {"/api/attendance/workbench/publish",
     R"(data={"revision":0,"edits":[{"user_no":4321,"date":"2099-03-03","arrangement":null}],"reason":""})"},
    {"/api/attendance/workbench/confirm",
     R"(data={"user_no":4321,"date":"2099-03-03","index":0,"source_revision":0,"reason":"核對班別"})"},
};

// The actions below the two routes that take every path under their own.
const std::map<std::string, std::vector<std::string>> kPrefixActions = {
    {"/api/branches", {"", "/code", "/rename", "/enable", "/unpair", "/delete"}},
    {"/api/branch-host", {"", "/pair", "/unpair"}},
};

// Routes the sweep leaves out, each for its reason.
const std::set<std::pair<std::string, std::string>> kLeftOut = {
    // Ends the session the sweep signs in with.
    {"POST", "/api/auth/logout"},
};

// The form with a JSON field's text percent-encoded.
std::string json_field(const std::string& field) {
  const auto eq = field.find('=');
  return field.substr(0, eq + 1) + web::percent_encode(field.substr(eq + 1));
}

// A variable of the environment for the life of the test, then as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    platform::set_environment_variable(name, value);
  }
  ~ScopedEnv() {
    if (old_) {
      platform::set_environment_variable(name_, *old_);
    } else {
      platform::unset_environment_variable(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool ascii_only(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The message of a reply that shows one: the "msg" or "error" member of a JSON object, or a plain-text body.
std::optional<std::string> shown_message(const vorn::test::HttpResponse& r) {
  const std::string type = r.header("Content-Type").value_or("");
  if (type.starts_with("application/json")) {
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    for (const char* member : {"msg", "error"}) {
      auto it = doc.find(member);
      if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    return std::nullopt;
  }
  if (type.starts_with("text/plain") && !r.body.empty()) return r.body;
  return std::nullopt;
}

TEST(RouteTexts, NoRouteAnswersAMissingThingInALibrarysEnglish) {
  // The drive paths map into a folder of the test; cloud calls meet a loopback port where nothing listens.
  vorn::test::TempDir windows;
  const ScopedEnv drives("VORN_WINDOWS_ROOT", windows.path().string());
  const ScopedEnv cloud("VORN_ACCESS_CLOUD_URL", "http://127.0.0.1:1");
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system,people,attendance,access,payroll,devices,remote");

  int asked = 0;
  for (const web::Route& route : program_routes()) {
    std::vector<std::string> methods;
    if (route.method) {
      methods.emplace_back(route.method);
    } else {
      methods = {"GET", "POST"};
    }
    std::vector<std::string> paths{route.path};
    if (auto actions = kPrefixActions.find(route.path); actions != kPrefixActions.end()) {
      paths.clear();
      for (const std::string& a : actions->second) paths.push_back(route.path + a);
    }
    for (const std::string& method : methods) {
      for (const std::string& path : paths) {
        if (kLeftOut.contains({method, path})) continue;
        std::string fields(kMissing);
        if (auto json = kJsonFields.find(path); json != kJsonFields.end()) {
          fields += '&';
          fields += json_field(json->second);
        }
        // A raw-target route takes no query string.
        const bool raw = route.match == web::RouteMatch::raw_target;
        const vorn::test::HttpResponse r = method == "GET"
                                               ? server.get(raw ? path : path + "?" + fields, admin.headers(false))
                                               : server.post(path, fields, admin.headers(true));
        ++asked;
        const auto message = shown_message(r);
        if (message) {
          EXPECT_FALSE(ascii_only(*message)) << method << " " << path << ": " << r.status << " " << *message;
        }
      }
    }
  }
  EXPECT_GT(asked, 300);
}

}  // namespace
}  // namespace vorn::app

namespace vorn::app {
namespace {

// Another program (a second server, a database browser) holding the write lock past the busy time-out: the write
// the request asked for is refused in the system's words, not with SQLite's "database is locked".
TEST(RouteTexts, AWriteRefusedByAnotherProgramsWriteLockIsAnsweredInChinese) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  core::set_database_busy_timeout_ms(50);

  sqlite3* foreign = nullptr;
  ASSERT_EQ(sqlite3_open_v2(server.db_path().c_str(), &foreign, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(foreign, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const vorn::test::HttpResponse refused = server.post("/api/auth/my-email", "email=a%40example.com", admin.headers(true));
  sqlite3_exec(foreign, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(foreign);
  core::set_database_busy_timeout_ms(10000);

  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(nlohmann::json::parse(refused.body)["msg"], core::kDatabaseBusyText);
  EXPECT_EQ(nlohmann::json::parse(server.post("/api/auth/my-email", "email=a%40example.com", admin.headers(true)).body)["ok"],
            true);
}

}  // namespace
}  // namespace vorn::app
