/*
 * Reads and writes small texts per caller and key, in one of two tables chosen by the sign of the
 * caller's id. Both functions check the key first and must pick the table by the same test, or a
 * saved value would not be found again.
 */
#include "auth/prefs.h"

#include "core/groups.h"

namespace vorn::auth {

namespace {
bool known_key(std::string_view key) {
  return key == "access_log_columns" || key == "access_log_view" || key == "people_columns";
}
}  // namespace

Result<std::string> handle_prefs(core::Db& db, std::int64_t caller_id, std::string_view key) {
  if (!known_key(key)) return fail(kUnknownPreference, core::kRefusal);
  // An id of 0 or more reads the account table; an id of -5 reads the support table, with -5
  // itself in account_id.
  auto value = TRY(caller_id >= 0
                       ? db.query_text("SELECT value FROM auth_account_prefs WHERE account_id=?1 AND key=?2",
                                       caller_id, key)
                       : db.query_text("SELECT value FROM auth_support_prefs WHERE account_id=?1 AND key=?2",
                                       caller_id, key));
  return value.value_or("");
}

Result<void> handle_prefs_save(core::Db& db, std::int64_t caller_id, std::string_view key, std::string_view value) {
  if (!known_key(key)) return fail(kUnknownPreference, core::kRefusal);
  // size() counts bytes, not characters: 2000 pass and 2001 are refused.
  if (value.size() > kMaxPreferenceBytes) return fail(kPreferenceTooLong, core::kRefusal);
  bool account = caller_id >= 0;
  // Deleting loses nothing for the reader, since a missing row reads back as an empty text.
  if (value.empty()) {
    TRY(db.run(account ? "DELETE FROM auth_account_prefs WHERE account_id=?1 AND key=?2"
                       : "DELETE FROM auth_support_prefs WHERE account_id=?1 AND key=?2",
               caller_id, key));
  } else {
    // A second save of the same key hits the conflict clause and overwrites the row, so there is
    // one row per caller and key.
    TRY(db.run(account ? "INSERT INTO auth_account_prefs(account_id,key,value) VALUES(?1,?2,?3) ON "
                         "CONFLICT(account_id,key) DO UPDATE SET value=excluded.value,"
                         "updated_at=datetime('now','localtime')"
                       : "INSERT INTO auth_support_prefs(account_id,key,value) VALUES(?1,?2,?3) ON "
                         "CONFLICT(account_id,key) DO UPDATE SET value=excluded.value,"
                         "updated_at=datetime('now','localtime')",
               caller_id, key, value));
  }
  return {};
}

}  // namespace vorn::auth
