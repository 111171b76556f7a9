#pragma once
// The route gate: whether a signed-in caller may call METHOD PATH, decided from the session alone by fixed
// tables of exact (method, path) pairs. Accounts that must change their password are held to the password
// routes, employees and managers get a fixed self-service list, everything else comes from permission words and
// the items their groups deny. Handlers still check their own finer rules.
#include <span>
#include <string_view>

#include "web/session.h"

namespace vorn::auth {

// The query (from the first '?') is cut off before any comparison.
bool route_allowed(const web::WebSession& session, std::string_view method, std::string_view target);

struct RouteKey {
  std::string_view method;
  std::string_view path;
};

// The routes a permission word opens (empty for a text that is not one of the seven).
std::span<const RouteKey> word_routes(std::string_view word);
// The routes opened only to a caller holding both people and attendance.
std::span<const RouteKey> people_with_attendance_routes();

// One deniable item with the routes it closes.
struct ItemRoutes {
  std::string_view item;
  std::string_view module;
  std::span<const RouteKey> routes;
};
// The 26 items that close routes, in their fixed order.
std::span<const ItemRoutes> item_routes();

}  // namespace vorn::auth
