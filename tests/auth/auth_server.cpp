/*
 * Runs the program's real accept loop over a temp database and lets a test reach it in two ways,
 * by HTTP requests and by direct work on the same file. The constructor prepares the database,
 * hooks and routes before it starts accepting, so that the first request finds them in place.
 * make_caller writes an account, its group and a session straight into that database and returns
 * the cookie and token that get and post then send. The hooks, routes and listener generation
 * belong to the process and not to the object, so the destructor has to retire the loop before
 * another test starts one.
 */
#include "auth_server.h"

#include <stdexcept>

#include "app/routes.h"
#include "app/web_wiring.h"
#include "auth/sessions.h"
#include "core/groups.h"
#include "web/local_http.h"
#include "web/server.h"
#include "web/socket.h"

namespace vorn::auth::test {

AuthServer::AuthServer() : db_path_(dir_.file("server.db")) {
  if (!core::open_database(db_path_)) throw std::runtime_error("cannot prepare the test database");
  web::set_auth_hooks(app::server_auth_hooks());
  app::install_program_routes();
  // Port 0 lets the system pick a free port, which is read back before the listener is moved into
  // the thread.
  auto listener = web::bind_listener(web::loopback_v4(0));
  if (!listener) throw std::runtime_error(listener.error().message);
  port_ = listener->local_address()->port;
  if (!web::start_accept_thread(std::move(*listener), db_path_, web::listener_generation()))
    throw std::runtime_error("cannot start the accept loop");
}

// The connection gives an accept that is still waiting something to return with, so the loop can
// notice the new generation; its own result does not matter.
AuthServer::~AuthServer() {
  // Retire this loop so that it releases its port and stops touching the temp folder.
  web::raise_listener_generation();
  (void)web::connect_with_timeout(web::loopback_v4(port_), 500);
  web::testing::reset_local_listener_state();
}

core::Db AuthServer::db() {
  auto db = core::open_database(db_path_);
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

vorn::test::HttpResponse AuthServer::get(const std::string& target, const Headers& headers) {
  return vorn::test::send_raw(port_, vorn::test::build_request(port_, "GET", target, headers));
}

// headers is taken by value, so the additions here do not reach the caller's list.
vorn::test::HttpResponse AuthServer::post(const std::string& target, const std::string& form, Headers headers,
                                          int timeout_ms) {
  headers.emplace_back("Origin", origin());
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return vorn::test::send_raw(port_, vorn::test::build_request(port_, "POST", target, headers, form), timeout_ms);
}

std::string AuthServer::session_cookie(const vorn::test::HttpResponse& r) {
  auto line = r.header("Set-Cookie");
  if (!line) return "";
  // "name=value; Path=/" gives "name=value"; without a semicolon the whole line is kept.
  return line->substr(0, line->find(';'));
}

// The stored hash is just "-", because the session is created directly and no password is checked.
Caller make_caller(core::Db& db, const std::string& name, const std::string& words, bool must_change) {
  Caller c;
  if (!db.run("INSERT INTO auth_accounts(username,password_hash,role,must_change_password) VALUES(?1,'-',"
              "'viewer',?2)",
              name, must_change ? 1 : 0))
    throw std::runtime_error("cannot add the account");
  c.id = db.last_insert_rowid();
  if (!words.empty()) {
    if (!db.run("INSERT INTO auth_groups(name) VALUES(?1)", "group of " + name)) throw std::runtime_error("group");
    std::int64_t g = db.last_insert_rowid();
    // The words become a JSON array, so "people,access" is read as ["people","access"] and yields
    // two rows.
    if (!db.run("INSERT INTO auth_group_permissions SELECT ?1,value FROM json_each('[\"'||replace(?2,',','\",\"')||"
                "'\"]')",
                g, words) ||
        !db.run("INSERT INTO auth_account_groups VALUES(?1,?2)", c.id, g))
      throw std::runtime_error("cannot put the account in its group");
  }
  // The account was inserted as a viewer, and its role follows from its groups, so this must come
  // after the membership is written.
  if (!core::sync_account_roles(db)) throw std::runtime_error("cannot set the roles");
  auto session = create_session(db, c.id, name, "viewer", web::SessionKind::local);
  if (!session) throw std::runtime_error(session.error().message);
  c.cookie = session->cookie.substr(0, session->cookie.find(';'));
  c.csrf = session->csrf;
  return c;
}

}  // namespace vorn::auth::test
