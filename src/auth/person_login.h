#pragma once
// Logins for the site's own people: the people screen gives a person a self-service account linked to them
// (role viewer, no group, must change its password) and shows a one-time password once; the login can later be
// renamed, disabled, enabled again or given a new one-time password. Holders of the word people may manage only
// logins that carry no permission word; holders of system may manage any.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kChoosePerson = "請先選擇人員";
inline constexpr const char* kNeedPeopleRight = "需要人員權限";
inline constexpr const char* kLoginResetDone = "已產生新的一次性密碼；本人登入後必須修改";
inline constexpr std::string_view kOneTimeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kOneTimeLength = 14;

// 14 characters of kOneTimeAlphabet (no I, O, l, 0 or 1, which read alike), one random byte each taken modulo
// the alphabet's length; "無法取得安全亂數" when the random source fails.
Result<std::string> one_time_password();

struct PersonLogin {
  std::int64_t id = 0;
  std::string username;
  bool enabled = false;
};

// The person's employment_status, or "找不到這位人員，請重新整理".
Result<std::string> person_employment_status(core::Db& db, std::uint32_t user_no);
// The account linked to the person, if any.
Result<std::optional<PersonLogin>> person_login_of(core::Db& db, std::uint32_t user_no);
// Whether another account than own_id already uses the name (compared without regard to case).
Result<bool> login_name_taken(core::Db& db, std::string_view name, std::optional<std::int64_t> own_id);
// Whether the caller may change that login: system may change any, people only one without permission words.
Result<void> ensure_may_manage_login(core::Db& db, const web::WebSession& caller, std::int64_t account_id);

// {"ok":true,"username":...,"enabled":...,"must_change_password":...,"manageable":...} for a person with a login,
// {"manageable":true,"ok":true,"username":null} without one.
Result<std::string> person_login_status(core::Db& db, const web::WebSession& caller, std::uint32_t user_no);

struct PersonLoginOutcome {
  std::string msg;
  std::optional<std::string> one_time_password;
};
// Creates (a new name for a person without a login), renames or enables again (a name for a person with one) or
// disables (an empty name) the person's login.
Result<PersonLoginOutcome> create_person_login(core::Db& db, const web::WebSession& caller, std::uint32_t user_no,
                                               std::string_view login);
// A new one-time password for an enabled login: its sessions end and its local login lock is lifted.
Result<PersonLoginOutcome> reset_person_login(core::Db& db, const web::WebSession& caller, std::uint32_t user_no);

}  // namespace vorn::auth
