#pragma once
// The signed-in caller of the administration tests, made directly as the request handler would build it.
#include <string>
#include <vector>

#include "web/session.h"

namespace vorn::auth::test {

inline web::WebSession session_of(std::int64_t id, std::vector<std::string> words, const std::string& name = "boss") {
  web::WebSession s;
  s.id = id;
  s.username = name;
  s.role = "viewer";
  s.permissions = std::move(words);
  return s;
}

}  // namespace vorn::auth::test
