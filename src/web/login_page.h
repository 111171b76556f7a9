#pragma once
// The sign-in page served at "/" and "/login" without a session.
#include <string>

namespace vorn::web {

// A minimal page until the assembled browser UI (skeleton and embedded parts) is served in its place.
const std::string& login_page_html();

}  // namespace vorn::web
