/*
 * Answers questions about a caller from the session's permission words, role and flags, without
 * touching a database or the request. The functions keep no state and the key table is constant
 * data.
 */
#include "web/permissions.h"

#include "web/reply.h"

namespace vorn::web {

namespace {
// denied_item_table hands out a span over this array. The array lives as long as the program, so a
// caller may keep the span, and the order here is the order callers see.
constexpr DeniedItem kDeniedItems[] = {
    {"log.all", ""},
    {"people.list", "people"},
    {"people.enroll", "people"},
    {"people.io", "people"},
    {"people.org", "people"},
    {"people.settings", "people"},
    {"access.groups", "access"},
    {"access.times", "access"},
    {"access.holidays", "access"},
    {"access.lifts", "access"},
    {"access.fingerprints", "access"},
    {"access.sync", "access"},
    {"attendance.daily", "attendance"},
    {"attendance.review", "attendance"},
    {"attendance.schedule", "attendance"},
    {"attendance.close", "attendance"},
    {"attendance.reports", "attendance"},
    {"attendance.settings", "attendance"},
    {"payroll.profiles", "payroll"},
    {"payroll.calculate", "payroll"},
    {"payroll.settings", "payroll"},
    {"system.accounts", "system"},
    {"system.modules", "system"},
    {"system.lan", "system"},
    {"system.cloud", "system"},
    {"system.backup", "system"},
    {"system.audit", "system"},
    {"system.updates", "system"},
    {"system.migration", "system"},
};
}  // namespace

// The first word has_permission accepts ends the search; an empty list runs through to false.
bool has_admin_domain(const std::vector<std::string>& words) {
  for (std::string_view w : {"access", "people", "system", "devices", "remote"}) {
    if (web::has_permission(words, w)) return true;
  }
  return false;
}

bool has_system_right(const web::WebSession& session) { return web::has_permission(session.permissions, "system"); }

// The role alone is not enough: a "viewer" that also holds one permission word fails the test.
bool is_viewer(const web::WebSession& session) {
  return session.role == "viewer" && session.permissions.empty() && !session.person_user_no && !session.is_manager;
}

// The initializer is positional and must follow the field order of SessionDomains. Several
// neighbours are bool, so two swapped values would still compile.
SessionDomains session_domains(const web::WebSession& session) {
  return SessionDomains{session.person_user_no, web::has_permission(session.permissions, "access"),
                        has_system_right(session), web::has_permission(session.permissions, "attendance"),
                        session.is_manager, session.id};
}

std::span<const DeniedItem> denied_item_table() { return kDeniedItems; }

}  // namespace vorn::web
