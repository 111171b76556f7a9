#pragma once
// The route table: every (method, path) the server answers, with the stage of the request pipeline at which it
// is matched and the handler that answers it. Each route is one entry; the pipeline and the second dispatch
// stage look entries up in table order. Feature folders sit above the server and hold their own handlers, so
// the full table lives with the program (src/app/routes.cpp) and is installed at start-up.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "web/reply.h"
#include "web/request.h"
#include "web/session.h"

namespace vorn::web {

// Everything a handler may use of the request it answers.
struct RouteCall {
  const HttpRequest& request;
  ListenerKind listener;
  const std::string& db_path;
  core::Db& db;
  const WebSession* session;  // none before the session is read, or when there is none
  bool needs_first_admin;
  bool https;
  bool forwarding_header;
  const Writer& writer;
  const std::vector<controller::DeviceAddressNode>* controllers;  // the second stage's controller list
  // The request's own connection, as the pipeline keeps it; none where a test calls the handler directly.
  std::optional<core::Db>* connection = nullptr;
};

// Gives the request's own database connection back (core/connection_pool.h), for a handler about to wait (the
// rooms long-poll): a parked request holds no connection. `call.db` must not be used afterwards.
void close_request_database(RouteCall& call);
// Hands a connection of the handler's own (from open_database) back to the request after it waited, so that the
// pipeline can still write the result audit of a POST.
void restore_request_database(RouteCall& call, core::Db db);

// The signed-in account of the call, none without a session: the actor of job creators and audit rows.
std::optional<std::int64_t> call_actor(const RouteCall& call);
// One audit row of a handler's own (besides the router's), on the request's connection; a row that cannot be
// written changes nothing of the handler's change or answer.
void audit_call(RouteCall& call, std::string_view action, std::string_view target, std::string_view outcome);

// A reply for the pipeline to write (and, in the second stage, to audit), or none when the handler has
// written its own reply. An error is an I/O or database failure that ends the request without a reply.
using RouteHandler = Result<std::optional<HttpReply>> (*)(RouteCall& call);

enum class RouteStage {
  before_session,  // answered before the session is read (health, workbench redirect, tray)
  any_session,     // answered with or without a session (certificate, branding, login pages, sign-in)
  first,           // signed-in account, set-up and administration routes; no request audit
  second_direct,   // second stage, answered before the self-service gate, without the result audit row
  second,          // feature routes: request and result audit rows around them
};

// raw_target compares the whole request target (a query string makes it miss), path the target up to "?",
// prefix the path itself and every path below it; sign_in is the password login's rule: the whole target on the
// local and LAN listeners, the path on the remote one.
enum class RouteMatch { raw_target, path, prefix, sign_in };

struct Route {
  RouteStage stage;
  const char* method;  // nullptr: any method
  RouteMatch match;
  const char* path;
  RouteHandler handler;
};

// The table every request is matched against: the one installed at start-up (the program's full table, which
// knows every feature's handlers), else the server's own routes.
std::span<const Route> route_table();
void install_route_table(std::span<const Route> table);
// The routes the web server answers itself (health, local port).
std::span<const Route> web_server_routes();
// The first route of the stage that matches the request as the listener receives it, none otherwise.
const Route* find_route(RouteStage stage, const HttpRequest& request, ListenerKind listener = ListenerKind::local);

// The result audit outcome of a POST's reply body: "sent_unconfirmed" when it contains "\"confirmed\":false";
// else, for a JSON object, "ok" when its top-level ok is true; for other bodies "ok" when it contains
// "\"ok\":true"; else "not_completed".
std::string result_audit_outcome(std::string_view body);

}  // namespace vorn::web
