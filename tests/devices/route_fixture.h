#pragma once
// Calls a route handler the way the request pipeline does, on a fresh database, with a fixture session whose
// permission words the test chooses, the controller list the test sets and audit rows kept in memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller/address.h"
#include "support/db_fixture.h"
#include "web/router.h"

namespace vorn::test {

struct AuditRecord {
  std::optional<std::int64_t> actor;
  std::string action, target, outcome;
};

class RouteFixture : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    web::AuthHooks hooks;
    hooks.write_audit = [this](core::Db&, std::optional<std::int64_t> actor, std::string_view action,
                               std::string_view target, std::string_view outcome) -> Result<void> {
      audit_.push_back({actor, std::string(action), std::string(target), std::string(outcome)});
      return {};
    };
    web::set_auth_hooks(std::move(hooks));
    session_.id = 42;
    session_.username = "admin";
  }
  void TearDown() override { web::set_auth_hooks({}); }

  void grant(std::vector<std::string> words) { session_.permissions = std::move(words); }

  // A configured controller named 大門 at address and node, listed for the router too; returns its key.
  std::string configure(const std::string& address, std::uint8_t node, const std::string& model) {
    const std::string key = controller::format_device_key(address, node);
    EXPECT_TRUE(db_->run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,'大門',?4)",
                         key, address, static_cast<int>(node), model));
    controllers_.push_back({address, node});
    return key;
  }

  // target holds the path and the query; body is the form body of a POST.
  web::HttpReply call(web::RouteHandler handler, const std::string& method, const std::string& target,
                      const std::string& body = "") {
    web::HttpRequest request;
    request.method = method;
    request.target = target;
    auto q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? "" : target.substr(q + 1);
    request.body = body;
    request.body_text = body;
    web::Writer writer = [](std::string_view) -> Result<void> { return {}; };
    web::RouteCall rc{request, web::ListenerKind::local, path_, *db_, &session_, false, false, false, writer,
                      &controllers_};
    auto out = handler(rc);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    if (!out || !*out) return {};
    return **out;
  }

  web::WebSession session_;
  std::vector<AuditRecord> audit_;
  std::vector<controller::DeviceAddressNode> controllers_;  // the controller list the router hands the handler
};

}  // namespace vorn::test
