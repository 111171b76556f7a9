#include "auth/auth_me.h"

#include "web/reply.h"

namespace vorn::auth {

namespace {
const char* flag(bool b) { return b ? "true" : "false"; }

// Words and item keys are fixed texts of the program; escaping leaves them as they are and keeps the reply valid
// whatever a hand-edited row may hold.
std::string word_array(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ',';
    out += '"' + web::json_escape(words[i]) + '"';
  }
  return out + "]";
}
}  // namespace

std::string handle_auth_me(const web::WebSession& s) {
  std::string out = "{\"ok\":true,\"id\":" + std::to_string(s.id);
  out += ",\"username\":\"" + web::json_escape(s.username) + "\"";
  out += ",\"role\":\"" + web::json_escape(s.role) + "\"";
  out += ",\"person_user_no\":" + (s.person_user_no ? std::to_string(*s.person_user_no) : std::string("null"));
  out += std::string(",\"is_manager\":") + flag(s.is_manager);
  out += std::string(",\"must_change_password\":") + flag(s.must_change_password);
  out += ",\"permissions\":" + word_array(s.permissions);
  out += ",\"denied\":" + word_array(s.denied);
  out += ",\"csrf\":\"" + web::json_escape(s.csrf) + "\"";
  out += std::string(",\"support\":") + flag(s.id < 0) + "}";
  return out;
}

}  // namespace vorn::auth
