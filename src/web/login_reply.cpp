/*
 * Turns the outcome of a remote sign-in step into one HTTP reply. login_reply lets reply_for
 * choose the status, JSON body and cookie lines from the outcome's type, then passes them to the
 * writer in a single call. Among the failures, restart_login is true exactly where the pending
 * challenge cookie is cleared as well, so body and cookies agree on whether the sign-in starts
 * over.
 */
#include "web/login_reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace vorn::web {

namespace {
// Each line ends with its own CRLF, so several cookies are joined by plain concatenation.
std::string cookie_line(std::string_view cookie) { return "Set-Cookie: " + std::string(cookie) + "\r\n"; }

// Members in key order, as the JSON writer emits them.
std::string failure_body(std::string_view msg, bool restart) {
  // The JSON writer throws on text that is not valid UTF-8, so msg must be UTF-8.
  nlohmann::json doc;
  doc["msg"] = msg;
  doc["ok"] = false;
  doc["restart_login"] = restart;
  return doc.dump();
}

struct Reply {
  std::string status, body, headers;
};

Reply reply_for(const RemoteLoginOutcome& outcome) {
  using namespace login_outcome;
  const std::string cleared = cookie_line(kClearedChallengeCookie);
  return std::visit(
      [&](const auto& o) -> Reply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, SignedIn>) {
          // Secure is appended to the session cookie here, while the device cookie goes out as it
          // stands. The challenge has served its purpose, so it is cleared in the same reply.
          std::string headers = cookie_line(o.session_cookie + "; Secure") + cleared;
          if (o.device_cookie) headers += cookie_line(*o.device_cookie);
          return {"200 OK", "{\"ok\":true}", headers};
        } else if constexpr (std::is_same_v<T, CodeRequired>) {
          nlohmann::json doc;
          doc["code_required"] = true;
          doc["ok"] = false;
          doc["remember_days"] = o.remember_days;
          return {"200 OK", doc.dump(), cookie_line(o.challenge_cookie)};
        } else if constexpr (std::is_same_v<T, TooManyAttempts>) {
          return {"429 Too Many Requests",
                  failure_body(fmt::format("外網登入嘗試次數過多，請於 {} 分鐘後再試", o.minutes), true), cleared};
        } else if constexpr (std::is_same_v<T, WrongCode>) {
          // No cookie line is sent, so the browser keeps its challenge and another code can be
          // entered.
          return {"401 Unauthorized", failure_body("驗證碼不正確", false), ""};
        } else if constexpr (std::is_same_v<T, CodeExpired>) {
          return {"401 Unauthorized", failure_body("驗證碼已失效，請重新登入", true), cleared};
        } else if constexpr (std::is_same_v<T, AccountWithoutEmail>) {
          return {"403 Forbidden", failure_body("此帳號沒有 Email。請先從內網登入，依畫面補上 Email。", false), ""};
        } else if constexpr (std::is_same_v<T, ServiceError>) {
          return {"503 Service Unavailable", failure_body(o.text, false), ""};
        } else if constexpr (std::is_same_v<T, BadRequest>) {
          return {"400 Bad Request", failure_body(o.text, false), ""};
        } else if constexpr (std::is_same_v<T, RemoteLoginUnavailable>) {
          return {"503 Service Unavailable", failure_body("暫時無法完成外網登入，請稍後再試", false), ""};
        } else {
          // Takes WrongCredentials, and would also take a new variant member that is given no
          // branch of its own.
          return {"401 Unauthorized", failure_body("帳號或密碼錯誤", false), ""};
        }
      },
      outcome);
}
}  // namespace

Result<void> login_reply(const Writer& writer, const RemoteLoginOutcome& outcome) {
  Reply r = reply_for(outcome);
  return write_http_reply(writer, r.status, "application/json", r.body, r.headers);
}

}  // namespace vorn::web
