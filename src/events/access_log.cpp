#include "events/access_log.h"

#include <algorithm>

#include "core/json_text.h"
#include "core/text.h"
#include "events/event_queries.h"

namespace vorn::events {

namespace {
// The merged list: card rows from access_events, remote rows from door_commands. A card row's person is hidden
// for the refusals 0 and 3 (unless the controller reported no door right), the exit button (16) and the
// person numbers 0 and 65535.
std::string merged_sql() {
  const std::string pno = event_person_no_expr("e");
  return R"(
WITH card AS (
  SELECT e.*, )" + pno + R"( AS pno,
         ((e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>'no_door') OR e.func_code=16
          OR )" + pno + R"( IN (0,65535)) AS hidden
  FROM access_events e
),
merged AS (
  SELECT COALESCE(created_at, event_time, '') AS recorded, event_time AS time, COALESCE(node,0) AS node,
         CASE WHEN hidden THEN 0 ELSE pno END AS user_no,
         CASE WHEN card_tag IS NULL OR card_tag IN (0,4294967295) THEN '—' ELSE COALESCE(card_display,'—') END AS card,
         CASE WHEN hidden THEN '' ELSE COALESCE(name_snapshot,'') END AS name,
         CASE WHEN deny_reason_snapshot='no_door' THEN '拒絕｜沒有此門權限（卡機回報卡片無效）'
              WHEN COALESCE(event_name,'')<>'' THEN event_name
              WHEN func_code=56 THEN '讀卡' WHEN func_code=59 THEN '拒絕' ELSE '其他事件' END AS event,
         COALESCE(source_device,'') AS source_device,
         CASE WHEN device_name_snapshot<>'' THEN device_name_snapshot
              ELSE '已刪除的卡機 #' || COALESCE(node,0) END AS device_name,
         source_device IS NOT NULL AS source_known,
         COALESCE(func_code,-1) AS func_code,
         CASE WHEN card_tag IS NOT NULL AND card_tag NOT IN (0,4294967295)
              THEN COALESCE((SELECT MIN(u.user_no) FROM users u WHERE u.card_tag=card.card_tag),0) ELSE 0 END
           AS card_owner,
         'card' AS origin, id, COALESCE(area_snapshot,'') AS area,
         COALESCE(device_direction_snapshot,'') AS direction, COALESCE(door_name_snapshot,'') AS door_name,
         CASE WHEN hidden THEN '' ELSE COALESCE(alias_snapshot,'') END AS alias,
         CASE WHEN hidden THEN '' ELSE COALESCE(emp_id_snapshot,'') END AS emp_id,
         CASE WHEN hidden THEN '' ELSE COALESCE(dept_name_snapshot,'') END AS dept,
         CASE WHEN hidden THEN 0 ELSE COALESCE(dept_id_snapshot,0) END AS dept_id,
         CASE WHEN hidden THEN '' ELSE COALESCE(title_snapshot,'') END AS title,
         COALESCE(deny_reason_snapshot,'') AS reason, 0 AS source_order
  FROM card
  UNION ALL
  SELECT created_at, created_at, COALESCE(device_node_snapshot,node), 0, '—', '',
         '本系統｜遠端開門（' || door || '）' || CASE state WHEN 'confirmed' THEN '卡機已回覆'
           WHEN 'sent_unconfirmed' THEN '已送出，卡機未回覆確認' WHEN 'failed' THEN '失敗或結果不明' ELSE '結果不明' END,
         device_key,
         CASE WHEN device_name_snapshot<>'' THEN device_name_snapshot ELSE '已刪除的卡機 #' || node END,
         1, -1, 0, 'system', id, COALESCE(area_snapshot,''), COALESCE(direction_snapshot,''),
         COALESCE(door_name_snapshot,''), '', '', '', 0, '', '', 1
  FROM door_commands
),
matched AS (
  SELECT *, ROW_NUMBER() OVER (ORDER BY recorded, source_order, id) AS seq FROM merged
  WHERE (?1='' OR (time IS NOT NULL AND substr(time,1,10)>=?1))
    AND (?2='' OR (time IS NOT NULL AND substr(time,1,10)<=?2))
    AND (?3='' OR source_device=?3)
    AND (?4='' OR name LIKE ?4 OR alias LIKE ?4 OR emp_id LIKE ?4 OR dept LIKE ?4 OR title LIKE ?4
         OR card LIKE ?4 OR replace(card,':','') LIKE ?4 OR event LIKE ?4 OR door_name LIKE ?4 OR area LIKE ?4
         OR device_name LIKE ?4 OR source_device LIKE ?4)
    AND (?5='all' OR origin=?5)
))";
}

Result<void> bind_filter(core::Stmt& stmt, const AccessLogFilter& filter) {
  const std::string q(core::trim(filter.q));
  std::string origin(core::trim(filter.origin));
  if (origin.empty()) origin = "all";
  TRY(stmt.bind(1, core::trim(filter.from)));
  TRY(stmt.bind(2, core::trim(filter.to)));
  TRY(stmt.bind(3, core::trim(filter.device)));
  TRY(stmt.bind(4, q.empty() ? std::string() : "%" + q + "%"));
  TRY(stmt.bind(5, origin));
  return {};
}

void text_member(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":\"";
  out += core::json_escape(value);
  out += '"';
}

void number_member(std::string& out, const char* name, std::int64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

void bool_member(std::string& out, const char* name, bool value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += value ? "true" : "false";
}

// The kind of a row, for the result filters of the screen.
std::string_view row_kind(std::string_view origin, std::int64_t func) {
  if (origin == "system" || func == 12 || func == 13) return "remote";
  static constexpr int kPass[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 16, 23, 28, 39, 40, 56, 59};
  if (std::find(std::begin(kPass), std::end(kPass), func) != std::end(kPass)) return "pass";
  if (func == 33 || func == 34 || func < 0) return "system";
  return "device";
}
}  // namespace

Result<std::int64_t> access_log_count(core::Db& db, const AccessLogFilter& filter) {
  auto stmt = TRY(db.prepare(merged_sql() + " SELECT COUNT(*) FROM matched"));
  TRY(bind_filter(stmt, filter));
  TRY(stmt.step());
  return std::max<std::int64_t>(stmt.int64(0), 0);
}

Result<std::string> access_log_page(core::Db& db, const AccessLogFilter& filter, std::uint64_t requested) {
  const std::int64_t total = TRY(access_log_count(db, filter));
  const std::uint64_t pages =
      std::max<std::uint64_t>((static_cast<std::uint64_t>(total) + kAccessLogPageSize - 1) / kAccessLogPageSize, 1);
  const std::uint64_t page = std::min(std::max<std::uint64_t>(requested, 1), pages);

  auto stmt = TRY(db.prepare(merged_sql() + R"(
SELECT m.seq, m.time, m.node, m.user_no, m.card, m.name, m.event, m.source_device, m.device_name, m.source_known,
       m.func_code, m.card_owner, COALESCE((SELECT o.name FROM users o WHERE o.user_no=m.card_owner AND m.card_owner>0),''),
       m.reason, m.origin, m.id, m.area, m.direction, m.door_name,
       m.origin='card' AND m.user_no>0 AND NOT EXISTS(SELECT 1 FROM users x WHERE x.user_no=m.user_no),
       m.alias, m.emp_id, m.dept, m.dept_id, m.title
FROM matched m ORDER BY m.seq ASC LIMIT ?6 OFFSET ?7)"));
  TRY(bind_filter(stmt, filter));
  TRY(stmt.bind(6, static_cast<std::int64_t>(kAccessLogPageSize)));
  TRY(stmt.bind(7, static_cast<std::int64_t>((page - 1) * kAccessLogPageSize)));
  std::string rows;
  while (TRY(stmt.step())) {
    if (!rows.empty()) rows += ',';
    rows += "{\"seq\":" + std::to_string(stmt.int64(0));
    rows += ",\"time\":";
    rows += stmt.is_null(1) ? "null" : "\"" + core::json_escape(stmt.text(1)) + "\"";
    number_member(rows, "node", stmt.int64(2));
    number_member(rows, "user_no", stmt.int64(3));
    text_member(rows, "card", stmt.text(4));
    text_member(rows, "name", stmt.text(5));
    text_member(rows, "event", stmt.text(6));
    text_member(rows, "source_device", stmt.text(7));
    text_member(rows, "device_name", stmt.text(8));
    bool_member(rows, "source_known", stmt.int64(9) != 0);
    const std::int64_t func = stmt.int64(10);
    rows += ",\"func_code\":" + (func < 0 ? std::string("null") : std::to_string(func));
    bool_member(rows, "card_assigned", stmt.int64(11) > 0);
    number_member(rows, "card_owner", stmt.int64(11));
    text_member(rows, "card_owner_name", stmt.text(12));
    text_member(rows, "reason", stmt.text(13));
    const std::string origin = stmt.text(14);
    text_member(rows, "origin", origin);
    number_member(rows, "id", stmt.int64(15));
    text_member(rows, "area", stmt.text(16));
    text_member(rows, "direction", stmt.text(17));
    text_member(rows, "door_name", stmt.text(18));
    bool_member(rows, "orphan", stmt.int64(19) != 0);
    text_member(rows, "alias", stmt.text(20));
    text_member(rows, "emp_id", stmt.text(21));
    text_member(rows, "dept", stmt.text(22));
    number_member(rows, "dept_id", stmt.int64(23));
    text_member(rows, "title", stmt.text(24));
    text_member(rows, "kind", row_kind(origin, func));
    rows += '}';
  }
  return "{\"ok\":true,\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
         ",\"page_size\":" + std::to_string(kAccessLogPageSize) + ",\"rows\":[" + rows + "]}";
}

}  // namespace vorn::events
