#pragma once
// The body of a route's plain reply: {"ok":…,"msg":"…"}.
#include <string>

namespace vorn::app {

inline std::string msg_body(bool ok, const std::string& msg) {
  return std::string(ok ? R"({"ok":true,"msg":")" : R"({"ok":false,"msg":")") + msg + "\"}";
}

}  // namespace vorn::app
