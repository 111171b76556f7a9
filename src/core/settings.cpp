/*
 * Reads and upserts app_settings rows through the caller's Db, and cuts the platform's millisecond
 * clock to seconds.
 */
#include "core/settings.h"

#include "platform/clock.h"

namespace vorn::core {

Result<std::optional<std::string>> get_setting(Db& db, std::string_view key) {
  auto stmt = TRY(db.prepare("SELECT value FROM app_settings WHERE key=?1"));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

Result<int> set_setting(Db& db, std::string_view key, std::string_view value) {
  // The upsert needs a unique key column; ?2 supplies both the inserted and the replacing value.
  return db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2", key,
                value);
}

long long unix_now() {
  long long ms = platform::unix_ms();
  // The division drops the fraction: 1999 ms gives 1.
  return ms < 0 ? 0 : ms / 1000;
}

}  // namespace vorn::core
