/*
 * Reads the configured_devices table as browser JSON, fills it once from the start-up list, and
 * answers which model a controller is. The list reports unreadable rows as errors, whereas the
 * model look-ups fall back to "E". Device keys are built with format_device_key throughout, so
 * seeding and look-ups agree on their form.
 */
#include "controller/devices.h"

#include "controller/address.h"
#include "core/database.h"
#include "core/json_text.h"

namespace vorn::controller {

namespace {
// A stored value of the wrong type or range, reported like SQLite's own type mismatch.
Error conversion_error(std::string_view column) {
  return Error("設備資料欄位無法讀取：" + std::string(column), SQLITE_MISMATCH);
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  out += core::json_escape(text);
  out += '"';
}
}  // namespace

Result<std::string> handle_devices(core::Db& db) {
  // The columns are read by position below, from 0 (device_key) to 10 (power_saver); inserting one
  // in the middle shifts the indexes.
  auto stmt = TRY(db.prepare(
      "SELECT device_key,address,node,name,retired_at,model,area,door_name,direction,apply_target,power_saver "
      "FROM configured_devices ORDER BY area,name,device_key"));
  std::string out = "{\"ok\":true,\"devices\":[";
  bool first = true;
  while (TRY(stmt.step())) {
    // These text columns may not be NULL. Column 4, retired_at, may be, and column 2, node, gets
    // its own range check because it must fit a byte.
    for (int col : {0, 1, 3, 5, 6, 7, 8})
      if (stmt.is_null(col)) return std::unexpected(conversion_error(sqlite3_column_name(stmt.raw(), col)));
    if (stmt.is_null(2) || stmt.int64(2) < 0 || stmt.int64(2) > 255)
      return std::unexpected(conversion_error("node"));
    const std::string model = stmt.text(5);
    if (!first) out += ',';
    first = false;
    out += "{\"key\":";
    append_string(out, stmt.text(0));
    out += ",\"address\":";
    append_string(out, stmt.text(1));
    out += ",\"node\":" + std::to_string(stmt.int64(2));
    out += ",\"name\":";
    append_string(out, stmt.text(3));
    out += ",\"retired_at\":";
    if (stmt.is_null(4)) out += "null";
    else append_string(out, stmt.text(4));
    out += ",\"model\":";
    append_string(out, model);
    out += ",\"area\":";
    append_string(out, stmt.text(6));
    out += ",\"door_name\":";
    append_string(out, stmt.text(7));
    out += ",\"direction\":";
    append_string(out, stmt.text(8));
    out += ",\"apply_target\":";
    out += stmt.int64(9) != 0 ? "true" : "false";
    out += ",\"power_saver\":";
    // A stored 1 counts only on an H row: the same value on an "E" row is sent as false.
    out += stmt.int64(10) != 0 && model == "H" ? "true" : "false";
    out += '}';
  }
  out += "]}";
  return out;
}

Result<void> seed_configured_devices(core::Db& db, std::span<const AddressNode> devices) {
  // The rows and the marker are committed together, so a bad node or a database error midway
  // leaves neither behind.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  // The marker decides, not an empty table; controllers deleted later therefore do not come back
  // at the next start.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM device_config_meta WHERE id=1)")).value_or(0) != 0)
    return tx.commit();
  for (const auto& [address, node] : devices) {
    if (node == 0 || node == 255) return fail("啟動參數站號須為 1~254");
    // A key that already has a row keeps it unchanged, which also covers a pair given twice.
    TRY(db.run("INSERT OR IGNORE INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
               format_device_key(address, node), address, static_cast<int>(node), "站號 " + std::to_string(node)));
  }
  // Written even when the list is empty, so a first run without devices uses up the seeding too.
  TRY(db.run("INSERT INTO device_config_meta(id) VALUES(1)"));
  return tx.commit();
}

std::string device_model(core::Db& db, std::string_view device_key) {
  auto stmt = db.prepare("SELECT model FROM configured_devices WHERE device_key=?1");
  if (!stmt || !stmt->bind(1, device_key)) return "E";
  auto row = stmt->step();
  // Requiring TEXT makes a NULL or numeric model count as "E" instead of being converted.
  if (!row || !*row || sqlite3_column_type(stmt->raw(), 0) != SQLITE_TEXT) return "E";
  return stmt->text(0);
}

bool is_h_series_device(core::Db& db, std::string_view device_key) { return device_model(db, device_key) == "H"; }

bool is_h_series_device(const std::string& db_path, std::string_view address, std::uint8_t node) {
  auto db = core::open_database(db_path);
  return db && is_h_series_device(*db, format_device_key(address, node));
}

std::optional<AddressNode> find_device_by_key(std::span<const AddressNode> devices, std::string_view key) {
  // Builds each pair's key and compares that, so the key text never has to be parsed.
  for (const auto& pair : devices)
    if (format_device_key(pair.first, pair.second) == key) return pair;
  return std::nullopt;
}

}  // namespace vorn::controller
