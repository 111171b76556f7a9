#pragma once
// The program's request handler as serve runs it (its route table and account hooks) on a temp database and a
// loopback port chosen by the system, for the tests that sign in over real HTTP.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace vorn::auth::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

class AuthServer {
 public:
  AuthServer();
  ~AuthServer();

  std::uint16_t port() const { return port_; }
  core::Db db();
  const std::string& db_path() const { return db_path_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  vorn::test::HttpResponse get(const std::string& target, const Headers& headers = {});
  // A browser POST from the local page: the Origin header is added.
  // timeout_ms: how long the reply may take (a large request in the sanitizer build on a loaded machine).
  vorn::test::HttpResponse post(const std::string& target, const std::string& form, Headers headers = {},
                                int timeout_ms = 10000);

  // The session cookie pair ("vorn_access_session=...") of a reply's Set-Cookie line; empty when none.
  static std::string session_cookie(const vorn::test::HttpResponse& r);

 private:
  vorn::test::TempDir dir_;
  std::string db_path_;
  std::uint16_t port_ = 0;
};

// A signed-in caller made directly in the database: its Cookie and X-CSRF-Token headers.
struct Caller {
  std::int64_t id = 0;
  std::string cookie;
  std::string csrf;
  Headers headers(bool post) const {
    Headers h{{"Cookie", cookie}};
    if (post) h.emplace_back("X-CSRF-Token", csrf);
    return h;
  }
};

// The JSON of a reply's body; a body that is not JSON fails the test.
inline nlohmann::json json_of(const vorn::test::HttpResponse& r) {
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.body;
  return doc;
}

// An account with the words (comma-separated, in a group of its own; "" for none) and a live session.
Caller make_caller(core::Db& db, const std::string& name, const std::string& words, bool must_change = false);

}  // namespace vorn::auth::test
