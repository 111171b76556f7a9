#pragma once
// The password login of the local and LAN listeners: the failure limit and lock by login name and by client
// address, one full password verification per attempt (also for unknown names), then a local session.
#include <string_view>

#include "auth/sessions.h"
#include "core/db.h"

namespace vorn::auth {

inline constexpr const char* kWrongCredentials = "帳號或密碼錯誤";
inline constexpr const char* kLocalLocked = "嘗試次數過多，請於 10 分鐘後再試";

struct LoginOutcome {
  NewSession session;
  bool must_change_password = false;
};

// The session, or the message to answer with 401: kWrongCredentials for a wrong password, an unknown name or a
// disabled account alike (each counted and audited as "denied"); kLocalLocked while the name or the address is
// locked (nothing counted); a database or random-source message (rolled back, nothing counted).
Result<LoginOutcome> handle_login(core::Db& db, std::string_view username, std::string_view password,
                                  std::string_view client_address);

}  // namespace vorn::auth
