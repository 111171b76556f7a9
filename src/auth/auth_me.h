#pragma once
// The description of the signed-in caller that the browser UI reads at start-up.
#include <string>

#include "web/session.h"

namespace vorn::auth {

// {"ok":true,"id":N,"username":"...","role":"...","person_user_no":N|null,"is_manager":B,
// "must_change_password":B,"permissions":[...],"denied":[...],"csrf":"...","support":B}, without blanks and in
// that order; support is true for a vendor support session (negative id).
std::string handle_auth_me(const web::WebSession& session);

}  // namespace vorn::auth
