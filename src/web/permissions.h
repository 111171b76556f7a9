#pragma once
// What a signed-in caller is, derived from its session alone: viewer, administrative domain, system right, the
// domains the dashboard reads, and the fixed table of item keys a group may deny.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/session.h"

namespace vorn::web {

// The list holds at least one of access, people, system, devices, remote (attendance and payroll alone are not
// administrative).
bool has_admin_domain(const std::vector<std::string>& words);
// The session holds the word system.
bool has_system_right(const web::WebSession& session);
// Role "viewer" with no permission word, no linked person and no manager flag.
bool is_viewer(const web::WebSession& session);

struct SessionDomains {
  std::optional<std::uint32_t> person_user_no;
  bool access = false;
  bool system = false;
  bool attendance = false;
  bool is_manager = false;
  std::int64_t account_id = 0;  // 0 for a caller without an account (the tray)
};
SessionDomains session_domains(const web::WebSession& session);

// One key a group may deny, with the permission word it belongs to ("" for log.all).
struct DeniedItem {
  std::string_view key;
  std::string_view module;
};
// The 29 keys in their fixed order: log.all, then the items of people, access, attendance, payroll, system.
std::span<const DeniedItem> denied_item_table();

}  // namespace vorn::web
