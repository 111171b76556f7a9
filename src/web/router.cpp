#include "web/router.h"

#include <atomic>
#include <list>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/connection_pool.h"

namespace vorn::web {

namespace {
std::atomic<const std::span<const Route>*> installed{nullptr};
}  // namespace

void close_request_database(RouteCall& call) {
  if (!call.connection || !*call.connection) return;
  core::give_back_database(call.db_path, std::move(**call.connection));
  call.connection->reset();
}

std::optional<std::int64_t> call_actor(const RouteCall& call) {
  return call.session ? std::optional<std::int64_t>(call.session->id) : std::nullopt;
}

void audit_call(RouteCall& call, std::string_view action, std::string_view target, std::string_view outcome) {
  (void)auth_hooks()->write_audit(call.db, call_actor(call), action, target, outcome);
}

void restore_request_database(RouteCall& call, core::Db db) {
  if (call.connection) call.connection->emplace(std::move(db));
}

void install_route_table(std::span<const Route> table) {
  // Installed once at start-up; a later install (tests) replaces it. Every installed span is kept for the life
  // of the process, since a request on another thread may still be reading the one it loaded.
  static std::mutex kept_lock;
  static std::list<std::span<const Route>> kept;
  std::lock_guard lock(kept_lock);
  kept.push_back(table);
  installed.store(&kept.back(), std::memory_order_release);
}

std::span<const Route> route_table() {
  const std::span<const Route>* t = installed.load(std::memory_order_acquire);
  return t ? *t : web_server_routes();
}

const Route* find_route(RouteStage stage, const HttpRequest& request, ListenerKind listener) {
  for (const Route& r : route_table()) {
    if (r.stage != stage) continue;
    if (r.method && request.method != r.method) continue;
    bool hit = false;
    switch (r.match) {
      case RouteMatch::raw_target:
        hit = request.target == r.path;
        break;
      case RouteMatch::path:
        hit = request.path == r.path;
        break;
      case RouteMatch::prefix:
        hit = path_is_under(request.path, r.path);
        break;
      case RouteMatch::sign_in:
        hit = (listener == ListenerKind::remote ? request.path : request.target) == r.path;
        break;
    }
    if (hit) return &r;
  }
  return nullptr;
}

std::string result_audit_outcome(std::string_view body) {
  if (body.find("\"confirmed\":false") != std::string_view::npos) return "sent_unconfirmed";
  // A nested "ok":true (per-item results) must not make a failed reply count as done: a JSON object is judged
  // by its own top-level member.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) {
    auto ok = doc.find("ok");
    return ok != doc.end() && ok->is_boolean() && ok->get<bool>() ? "ok" : "not_completed";
  }
  return body.find("\"ok\":true") != std::string_view::npos ? "ok" : "not_completed";
}

}  // namespace vorn::web
