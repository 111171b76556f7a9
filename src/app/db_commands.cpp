// init-db and show: create or upgrade a database file, and print its people and latest events.
#include <string>

#include "app/commands.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

// Pads on the right to a minimum width counted in characters (code points), not bytes or display cells.
std::string pad(const std::string& text, size_t width) {
  const size_t chars = core::utf8_char_count(text);
  std::string out = text;
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace

Result<void> cmd_init_db(Args args) {
  const std::string& path = args[0];
  { auto db = TRY(core::open_database(path)); }
  platform::write_stdout("已建立/開啟資料庫: " + path + "\n");
  return {};
}

Result<void> cmd_show(Args args) {
  auto db = TRY(core::open_database(args[0]));
  auto users = TRY(db.query_int("SELECT COUNT(*) FROM users")).value_or(0);
  auto events = TRY(db.query_int("SELECT COUNT(*) FROM access_events")).value_or(0);
  platform::write_stdout("users: " + std::to_string(users) + "   events: " + std::to_string(events) + "\n");

  // A NULL text (an old or imported row) prints as empty text instead of ending the listing.
  platform::write_stdout("\n-- users --\n");
  {
    auto stmt = TRY(db.prepare("SELECT user_no, card_display, emp_id, name FROM users ORDER BY user_no"));
    while (TRY(stmt.step())) {
      platform::write_stdout("  #" + pad(stmt.text(0), 4) + " " + pad(stmt.text(1), 14) + " " + pad(stmt.text(2), 6) +
                             " " + stmt.text(3) + "\n");
    }
  }

  platform::write_stdout("\n-- recent events --\n");
  auto stmt = TRY(db.prepare(
      "SELECT event_time, node, user_no, card_display, name_snapshot, event_name,source_device\n"
      "FROM access_events ORDER BY event_time DESC LIMIT 20"));
  while (TRY(stmt.step())) {
    std::string source = stmt.is_null(6) ? std::string("來源端點未記錄") : stmt.text(6);
    platform::write_stdout("  " + stmt.text(0) + "  " + source + " node" + stmt.text(1) + "  #" + pad(stmt.text(2), 4) +
                           " " + pad(stmt.text(3), 14) + " " + pad(stmt.text(4), 8) + " " + stmt.text(5) + "\n");
  }
  return {};
}

}  // namespace vorn::app
