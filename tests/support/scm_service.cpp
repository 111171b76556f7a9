/*
 * Drives a real Windows service by two routes: sc.exe, run as a child process, creates and deletes
 * it, while the platform's service calls read its status and send the stop. A failure of sc.exe
 * comes back as a Result error, whereas a wait that runs out adds a gtest failure and still
 * returns a status. Both the status waits and the health request poll with a sleep between a
 * bounded number of tries, so a service that hangs fails the test instead of blocking it.
 */
#include "support/scm_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/http_client.h"

namespace vorn::test {

namespace {

// How long a state change may take before the test gives up instead of hanging.
constexpr int kPolls = 6000;
// 6000 polls with a pause of 10 ms make 60 s of sleeping; the time the queries take comes on top.
constexpr std::int64_t kPollPauseMs = 10;

Result<platform::ProcessOutput> sc(const std::vector<std::string>& args) {
  return platform::run_process("sc.exe", args, 60'000);
}

}  // namespace

Result<void> create_scm_service(std::string_view name, const std::filesystem::path& program,
                                const std::string& db_path, std::uint16_t port) {
  // Built in steps: g++ 12 warns wrongly (-Wrestrict) about one long chain of concatenations here.
  std::string command = "\"";
  // The program and the database path are quoted inside the single binPath= value, so that a space
  // in either does not split the service's command line.
  command += platform::path_utf8(program);
  command += "\" service \"";
  command += db_path;
  command += "\" 127.0.0.1:";
  command += std::to_string(port);
  // sc.exe expects an option's name with its equals sign and the value as separate arguments. TRY
  // hands on a failure to run sc.exe at all; its own refusal shows only in the exit code.
  auto created = TRY(sc({"create", std::string(name), "binPath=", command, "type=", "own", "start=", "demand"}));
  if (created.exit_code != 0) return fail("sc.exe create: " + created.out + created.err);
  return {};
}

Result<void> stop_and_delete_scm_service(std::string_view name) {
  const platform::ServiceHandle service{{}, std::string(name)};
  // When the query fails, for instance because there is no such service, the stop is skipped and
  // the delete reports the error.
  if (auto s = platform::query_service_status(service); s && s->state != platform::kServiceStopped) {
    (void)platform::send_service_control(service, platform::kControlStop);
    // Windows only marks a running service for deletion and keeps its name taken, so the stop has
    // to be complete before the delete. The result of the control is ignored because this wait
    // shows whether it worked.
    wait_for_service_state(service, platform::kServiceStopped);
  }
  auto deleted = TRY(sc({"delete", std::string(name)}));
  if (deleted.exit_code != 0) return fail("sc.exe delete: " + deleted.out + deleted.err);
  return {};
}

platform::ServiceStatus wait_for_service(const platform::ServiceHandle& service,
                                         const std::function<bool(const platform::ServiceStatus&)>& wish,
                                         std::vector<platform::ServiceStatus>* seen) {
  platform::ServiceStatus last;
  for (int i = 0; i < kPolls; ++i) {
    if (auto s = platform::query_service_status(service)) {
      // Repeated readings are folded: states 2, 2, 4, 4 add two entries. A state that comes and
      // goes between two polls is missed.
      if (seen && (seen->empty() || seen->back().state != s->state)) seen->push_back(*s);
      last = *s;
      if (wish(*s)) return last;
    }
    platform::sleep_ms(kPollPauseMs);
  }
  // ADD_FAILURE does not end the test, so the caller goes on with the last status read, or a
  // default one if no query succeeded.
  ADD_FAILURE() << "the service never reached the status waited for; last state " << last.state << ", exit code "
                << last.win32_exit_code;
  return last;
}

platform::ServiceStatus wait_for_service_state(const platform::ServiceHandle& service, std::uint32_t state,
                                               std::vector<platform::ServiceStatus>* seen) {
  return wait_for_service(service, [state](const platform::ServiceStatus& s) { return s.state == state; }, seen);
}

std::string health_version(std::uint16_t port) {
  // The service reports running once its listener is bound; the web server takes it over a moment later.
  for (int i = 0; i < 600; ++i) {
    const HttpResponse r = send_raw(port, build_request(port, "GET", "/api/health"), 5000);
    if (r.status == "200 OK") {
      // With exceptions turned off, bad JSON gives a discarded value that is not an object, so the
      // raw body is returned in angle brackets.
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("version") && body["version"].is_string())
        return body["version"].get<std::string>();
      return "<" + r.body + ">";
    }
    // Another status is a final answer; only an empty response is tried again, with 600 pauses of
    // 50 ms, or 30 s, at most.
    if (!r.empty()) return "<" + r.status + ">";
    platform::sleep_ms(50);
  }
  return "<no answer>";
}

}  // namespace vorn::test
