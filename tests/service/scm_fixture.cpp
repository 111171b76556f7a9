#include "scm_fixture.h"

#include <nlohmann/json.hpp>

#include "../platform/service_manager_lock.h"
#include "app/server_lock.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_client.h"

namespace vorn::service_test {

namespace {

// How long a state change may take before the test gives up instead of hanging.
constexpr int kPolls = 6000;
constexpr std::int64_t kPollPauseMs = 10;

Result<platform::ProcessOutput> sc(const std::vector<std::string>& args) {
  return platform::run_process("sc.exe", args, 60'000);
}

}  // namespace

void ScmFixture::SetUp() {
  auto taken = test::take_service_manager_lock(lock_);
  ASSERT_TRUE(taken) << taken.error().message;
  platform::unset_environment_variable("VORN_REGISTRY_DIR");  // the registry the service writes to
  name_ = "VornAccessTest" + std::to_string(platform::process_id());
}

void ScmFixture::TearDown() {
  if (!created_) return;
  if (auto s = platform::query_service_status(handle()); s && s->state != platform::kServiceStopped) {
    (void)platform::send_service_control(handle(), platform::kControlStop);
    wait_for_state(platform::kServiceStopped);
  }
  auto deleted = sc({"delete", name_});
  EXPECT_TRUE(deleted && deleted->exit_code == 0) << (deleted ? deleted->out : deleted.error().message);
}

std::filesystem::path ScmFixture::build_dir() {
  // build/windows/tests/service/<this program>
  return platform::own_program_path().value().parent_path().parent_path().parent_path();
}

void ScmFixture::create(const std::filesystem::path& program, const std::string& db_path, std::uint16_t port) {
  ASSERT_TRUE(std::filesystem::exists(program)) << platform::path_utf8(program);
  // Built in steps: g++ 12 warns wrongly (-Wrestrict) about one long chain of concatenations here.
  std::string command = "\"";
  command += platform::path_utf8(program);
  command += "\" service \"";
  command += db_path;
  command += "\" 127.0.0.1:";
  command += std::to_string(port);
  auto created = sc({"create", name_, "binPath=", command, "type=", "own", "start=", "demand"});
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_EQ(created->exit_code, 0) << created->out << created->err;
  created_ = true;
}

platform::ServiceStatus ScmFixture::wait_for(const std::function<bool(const platform::ServiceStatus&)>& wish,
                                             std::vector<platform::ServiceStatus>* seen) {
  platform::ServiceStatus last;
  for (int i = 0; i < kPolls; ++i) {
    if (auto s = platform::query_service_status(handle())) {
      if (seen && (seen->empty() || seen->back().state != s->state)) seen->push_back(*s);
      last = *s;
      if (wish(*s)) return last;
    }
    platform::sleep_ms(kPollPauseMs);
  }
  ADD_FAILURE() << "the service never reached the status waited for; last state " << last.state << ", exit code "
                << last.win32_exit_code;
  return last;
}

platform::ServiceStatus ScmFixture::wait_for_state(std::uint32_t state, std::vector<platform::ServiceStatus>* seen) {
  return wait_for([state](const platform::ServiceStatus& s) { return s.state == state; }, seen);
}

std::string ScmFixture::health_version(std::uint16_t port) {
  // The service reports running once its listener is bound; the web server takes it over a moment later.
  for (int i = 0; i < 600; ++i) {
    const test::HttpResponse r = test::send_raw(port, test::build_request(port, "GET", "/api/health"), 5000);
    if (r.status == "200 OK") {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("version") && body["version"].is_string())
        return body["version"].get<std::string>();
      return "<" + r.body + ">";
    }
    if (!r.empty()) return "<" + r.status + ">";
    platform::sleep_ms(50);
  }
  return "<no answer>";
}

void ScmFixture::wait_database_released(const std::string& db_path) {
  for (int i = 0; i < kPolls; ++i) {
    if (auto lock = app::take_server_lock(db_path)) return;
    platform::sleep_ms(kPollPauseMs);
  }
  ADD_FAILURE() << "the last service never let go of " << db_path;
}

std::string ScmFixture::program_version(const std::filesystem::path& program) {
  auto out = platform::run_process(platform::path_utf8(program), {"version"}, 60'000);
  if (!out || out->exit_code != 0) return "<version failed>";
  std::string v = out->out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  return v;
}

}  // namespace vorn::service_test
