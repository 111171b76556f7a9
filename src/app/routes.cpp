// The route table of the whole program. Within a stage, routes are matched in the order written here; each
// route is one line.
#include "app/routes.h"

#include "auth/auth_routes.h"
#include "devices/device_routes.h"
#include "events/event_routes.h"
#include "people/people_routes.h"
#include "web/local_http.h"
#include "web/public_routes.h"

namespace vorn::app {

namespace {
using enum web::RouteStage;
using enum web::RouteMatch;

const web::Route kRoutes[] = {
    // Before the session.
    {before_session, "GET", raw_target, "/api/health", web::handle_health},

    // Sign-in, with or without a session.
    {any_session, "POST", raw_target, "/api/auth/login", auth::handle_login_route},
    {any_session, "POST", raw_target, "/api/auth/setup", auth::handle_setup_route},

    // First stage: the signed-in account.
    {first, "GET", path, "/api/auth/me", auth::handle_me_route},
    {first, "POST", path, "/api/auth/my-email", auth::handle_my_email_route},
    {first, "POST", path, "/api/auth/password/change", auth::handle_password_change_route},
    {first, "GET", path, "/api/auth/audit", auth::handle_audit_route},
    {first, "POST", raw_target, "/api/auth/logout", auth::handle_logout_route},
    // First stage: signed-in account and administration routes.
    {first, "GET", path, "/api/settings/capacity", devices::handle_settings_capacity_route},
    {first, "POST", raw_target, "/api/settings/capacity/save", devices::handle_settings_capacity_save_route},

    // Second stage: feature routes.
    {second, "GET", path, "/api/rooms", devices::handle_rooms},
    {second, "GET", path, "/api/local-port", web::handle_local_port},
    {second, "POST", path, "/api/local-port/save", web::handle_local_port_save},
    {second, "GET", path, "/api/prefs", auth::handle_prefs_route},
    {second, "POST", path, "/api/prefs/save", auth::handle_prefs_save_route},
    {second, "GET", path, "/api/users", people::handle_users},
    {second, "GET", path, "/api/users/page", people::handle_users_page},
    {second, "GET", path, "/api/users/selection", people::handle_users_selection_route},
    {second, "GET", path, "/api/events", events::handle_events},
    {second, "GET", path, "/api/attendance", events::handle_attendance_summary},
    {second, "GET", path, "/api/reports/access", events::handle_reports_access},
    {second, "GET", path, "/api/devices", devices::handle_devices_route},
    {second, "POST", path, "/api/rooms/save", devices::handle_rooms_save_route},
    {second, "GET", path, "/api/ledger", devices::handle_ledger},
};
}  // namespace

std::span<const web::Route> program_routes() { return kRoutes; }

void install_program_routes() { web::install_route_table(kRoutes); }

}  // namespace vorn::app
