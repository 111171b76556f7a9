/*
 * Records remote door commands and builds the JSON lists that show them beside the controllers'
 * events, along with the daily punch summary. A command row is inserted first and its id is then
 * used to set the outcome. The combined log reads both tables separately, gives their rows the
 * same members, and merges them in memory by creation time. Names are taken from the snapshots
 * stored in each row, so later changes to a controller do not rewrite the log. The access report
 * only fills a filter and leaves the work to access_log_page.
 */
#include "events/event_queries.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "controller/event_names.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "events/access_log.h"

namespace vorn::events {

namespace {
// Starts with a comma, so the object must already hold a member. The value is escaped but the name
// is not, so names must be plain constants.
void text_member(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":\"";
  out += core::escape_json_text(value);
  out += '"';
}

// Any state not listed, such as a command still in "sending", reads as an unknown result.
std::string_view state_text(std::string_view state) {
  if (state == "confirmed") return "卡機已回覆";
  if (state == "sent_unconfirmed") return "已送出，卡機未回覆確認";
  if (state == "failed") return "失敗或結果不明";
  return "結果不明";
}

// Keeps the raw creation time beside the finished JSON, so the merged list can be sorted without
// parsing it back.
struct LogEntry {
  std::string sort_key;
  std::string json;
};

// Minutes of the day of "HH:MM"; a part that is missing or not a number counts as 0.
std::int64_t minutes_of(std::string_view time) {
  auto colon = time.find(':');
  auto part = [](std::string_view text) { return core::parse_int<std::int64_t>(text).value_or(0); };
  // Text without a colon is taken as whole hours: "8" gives 480, while "08:30" gives 8 * 60 + 30 =
  // 510.
  if (colon == std::string_view::npos) return part(time) * 60;
  return part(time.substr(0, colon)) * 60 + part(time.substr(colon + 1));
}
}  // namespace

Result<std::int64_t> insert_door_command(core::Db& db, std::string_view device_key, std::uint8_t node,
                                         std::string_view door, std::int64_t actor_id, std::string_view actor_name) {
  // The one-row SELECT on the left of the join yields a row even when the controller is not
  // configured. Selecting from configured_devices directly would then insert nothing, and the
  // command would go unrecorded.
  TRY(db.run("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,"
             "device_node_snapshot,door_name_snapshot,area_snapshot,direction_snapshot) "
             "SELECT ?1,?2,?3,?4,?5,COALESCE(d.name,'已刪除的卡機 #'||?2),COALESCE(d.node,?2),COALESCE(d.door_name,''),"
             "COALESCE(d.area,''),COALESCE(d.direction,'single') "
             "FROM (SELECT 1) LEFT JOIN configured_devices d ON d.device_key=?1",
             device_key, static_cast<int>(node), door, actor_id, actor_name));
  // The rowid belongs to the connection's latest insert, so it must be read before anything else
  // is inserted there.
  return db.last_insert_rowid();
}

Result<void> set_door_command_state(core::Db& db, std::int64_t id, std::string_view state, std::string_view detail) {
  TRY(db.run("UPDATE door_commands SET state=?1,detail=?2 WHERE id=?3", state, detail, id));
  return {};
}

std::string door_command_state_text(std::string_view door, std::string_view state) {
  return "本系統｜遠端開門（" + std::string(door) + "）" + std::string(state_text(state));
}

// Only a NULL snapshot falls through to the CASE; a stored 0 is kept. Without a snapshot, user_no
// 57 gives 0 under func_code 3 but 57 under func_code 5.
std::string event_person_no_expr(std::string_view alias) {
  const std::string a(alias);
  return "COALESCE(" + a + ".person_no_snapshot, CASE WHEN " + a + ".func_code IN (0,3) THEN 0 ELSE COALESCE(" + a +
         ".user_no,0) END)";
}

// Takes up to 100 rows from each table, because either one alone might supply the whole newest
// hundred, then sorts at most 200 entries and cuts the list.
Result<std::string> door_log_json(core::Db& db) {
  std::vector<LogEntry> entries;
  {
    auto stmt = TRY(db.prepare(
        "SELECT created_at,COALESCE(device_node_snapshot,node),actor_name,door,state,device_key,device_name_snapshot,"
        "node FROM door_commands ORDER BY id DESC LIMIT 100"));
    while (TRY(stmt.step())) {
      LogEntry e;
      e.sort_key = stmt.text(0);
      std::string& j = e.json;
      j = "{\"time\":\"" + core::escape_json_text(e.sort_key) + "\"";
      j += ",\"node\":" + std::to_string(stmt.int64(1));
      j += ",\"user_no\":0";
      text_member(j, "card", "—");
      text_member(j, "name", stmt.text(2));
      text_member(j, "event", door_command_state_text(stmt.text(3), stmt.text(4)));
      text_member(j, "source_device", stmt.text(5));
      const std::string snapshot = stmt.text(6);
      text_member(j, "device_name", !snapshot.empty() ? snapshot : "已刪除的卡機 #" + std::to_string(stmt.int64(7)));
      // Members a command has no value for are written as constants, so both kinds of entry have
      // the same shape.
      j += ",\"source_known\":true,\"origin\":\"system\",\"func_code\":null,\"card_assigned\":false}";
      entries.push_back(std::move(e));
    }
  }
  {
    // Texts that an old or imported row left NULL read as empty, so one odd row cannot fail the whole list.
    auto stmt = TRY(db.prepare(
        "SELECT COALESCE(e.created_at,e.event_time,''),e.event_time,COALESCE(e.device_node_snapshot,e.node,0)," +
        event_person_no_expr("e") +
        ",e.card_display,e.name_snapshot,e.func_code,e.source_device,e.device_name_snapshot,COALESCE(e.node,0),"
        "e.card_tag IS NOT NULL AND e.card_tag NOT IN (0,4294967295) "
        "AND EXISTS(SELECT 1 FROM users u WHERE u.card_tag=e.card_tag) "
        "FROM access_events e ORDER BY e.id DESC LIMIT 100"));
    while (TRY(stmt.step())) {
      LogEntry e;
      // Events are sorted by when they were stored, falling back to event_time, while the time
      // shown is event_time itself. The displayed times can therefore appear out of order.
      e.sort_key = stmt.text(0);
      std::string& j = e.json;
      j = "{\"time\":\"" + core::escape_json_text(stmt.text(1)) + "\"";
      j += ",\"node\":" + std::to_string(stmt.int64(2));
      j += ",\"user_no\":" + std::to_string(stmt.int64(3));
      text_member(j, "card", stmt.text(4));
      text_member(j, "name", stmt.text(5));
      // NULL is tracked apart from the number because 0 is itself an event code. The range test
      // below keeps the cast to one byte from wrapping, which would turn 256 into 0.
      const bool has_func = !stmt.is_null(6);
      const std::int64_t func = stmt.int64(6);
      text_member(j, "event", has_func && func >= 0 && func <= 255
                                  ? controller::event_func_name(static_cast<std::uint8_t>(func))
                                  : std::string_view("其他事件"));
      text_member(j, "source_device", stmt.text(7));
      const std::string snapshot = stmt.text(8);
      text_member(j, "device_name", !snapshot.empty() ? snapshot : "已刪除的卡機 #" + std::to_string(stmt.int64(9)));
      j += ",\"source_known\":";
      j += stmt.is_null(7) ? "false" : "true";
      j += ",\"func_code\":" + (has_func ? std::to_string(func) : std::string("null"));
      j += ",\"card_assigned\":";
      j += stmt.int64(10) != 0 ? "true}" : "false}";
      entries.push_back(std::move(e));
    }
  }
  // Descending text order puts the newest first. The stable sort keeps equal times in the order
  // they were added: commands before events, and the higher id first within each table.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.sort_key > b.sort_key; });
  // The cut must follow the sort, or recent events could be lost behind older commands.
  if (entries.size() > 100) entries.resize(100);
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i].json;
  }
  out += ']';
  return out;
}

Result<std::string> daily_punch_summary(core::Db& db) {
  // The left join keeps punches whose person has no users row, with an empty name. The limit
  // counts person-days, not punches.
  auto stmt = TRY(db.prepare(
      "SELECT p.date,p.user_no,COALESCE(u.name,''),MIN(p.time),MAX(p.time),COUNT(*) FROM punches p "
      "LEFT JOIN users u ON u.user_no=p.user_no GROUP BY p.date,p.user_no ORDER BY p.date DESC,p.user_no ASC "
      "LIMIT 200"));
  std::string out = "[";
  bool first = true;
  while (TRY(stmt.step())) {
    if (!first) out += ',';
    first = false;
    const std::string in = stmt.text(3), last = stmt.text(4);
    out += "{\"date\":\"" + core::escape_json_text(stmt.text(0)) + "\"";
    out += ",\"user_no\":" + std::to_string(stmt.int64(1));
    text_member(out, "name", stmt.text(2));
    text_member(out, "in", in);
    text_member(out, "out", last);
    out += ",\"count\":" + std::to_string(stmt.int64(5));
    // First 08:30 and last 17:45 give (1065 - 510) / 60 = 9.25. A single punch is both first and
    // last, so its hours are 0.00. Breaks between punches are not deducted.
    out += fmt::format(",\"hours\":{:.2f}}}", static_cast<double>(minutes_of(last) - minutes_of(in)) / 60.0);
  }
  out += ']';
  return out;
}

Result<std::string> access_report_page(core::Db& db, std::string_view from, std::string_view to,
                                       std::string_view device, std::string_view q, std::string_view origin,
                                       std::uint64_t page) {
  AccessLogFilter filter;
  filter.from = from;
  filter.to = to;
  filter.device = device;
  filter.q = q;
  filter.origin = origin;
  return access_log_page(db, filter, page);
}

}  // namespace vorn::events
