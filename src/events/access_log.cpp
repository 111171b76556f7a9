#include "events/access_log.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <fmt/format.h>

#include "core/json_text.h"
#include "core/text.h"
#include "events/access_log_kept.h"
#include "events/event_queries.h"

namespace vorn::events {

namespace {

// Parameter positions of the filter (fixed, so that every statement binds them the same way), then the row limit
// and the offset. Only conditions of active filters are written into the statement; their values are always
// bound, never spliced into the text.
enum Param {
  kFrom = 1, kTo, kDevice, kQ, kOrigin, kUserNo, kArea, kResult, kDevices, kDept, kDirection, kExclude, kCard,
  kUsers, kUserFrom, kUserTo, kDepts, kLimit, kOffset, kAfterEvent, kAfterCommand
};

std::string param(Param p) { return "?" + std::to_string(static_cast<int>(p)); }

// The filter as the query uses it.
struct Normalized {
  std::string from, to, device, q, origin, area, result, devices, direction, exclude, card, users, depts;
  std::int64_t user_no = 0, dept = 0, user_from = 0, user_to = 0;
  bool desc = false;
  std::string order;  // "time", "door", "name", "user_no", or "" for the row number
  // A date bound written as exactly YYYY-MM-DD-like ASCII compares on the time text itself, so that the time
  // index serves it; for the upper bound the text just above every time of that day.
  bool from_is_prefix = false;
  std::string to_bound;
};

bool ascii10(std::string_view s) {
  return s.size() == 10 && std::all_of(s.begin(), s.end(), [](char c) {
           return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
         });
}

// Keeps only digits and commas, and writes each number without leading zeros, so that "007" finds 7.
std::string number_list(std::string_view text) {
  std::string kept;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == ',') kept += c;
  std::string out;
  for (std::size_t i = 0; i <= kept.size();) {
    std::size_t comma = kept.find(',', i);
    if (comma == std::string::npos) comma = kept.size();
    std::string_view piece(kept.data() + i, comma - i);
    while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
    out += piece;
    if (comma < kept.size()) out += ',';
    i = comma + 1;
  }
  return out;
}

std::string exclude_list(std::string_view text) {
  std::string out;
  for (std::string_view piece : core::split(text, ',')) {
    piece = core::trim(piece);
    if (piece != "pass" && piece != "remote" && piece != "device" && piece != "system") continue;
    if (!out.empty()) out += ',';
    out += piece;
  }
  return out;
}

std::string pattern(std::string_view text) {
  std::string t(core::trim(text));
  return t.empty() ? t : "%" + t + "%";
}

Normalized normalize(const AccessLogFilter& f) {
  Normalized n;
  n.from = core::trim(f.from);
  n.to = core::trim(f.to);
  n.device = core::trim(f.device);
  n.q = pattern(f.q);
  n.origin = core::trim(f.origin);
  if (n.origin.empty()) n.origin = "all";
  n.user_no = f.user_no;
  n.area = core::trim(f.area);
  n.result = core::trim(f.result);
  if (n.result.empty()) n.result = "all";
  n.devices = core::trim(f.devices);
  n.dept = f.dept;
  std::string dir(core::trim(f.direction));
  n.direction = dir == "in" || dir == "out" ? dir : "";
  n.exclude = exclude_list(f.exclude);
  n.card = pattern(f.card);
  n.users = number_list(f.users);
  n.user_from = std::max<std::int64_t>(f.user_from, 0);
  n.user_to = std::max<std::int64_t>(f.user_to, 0);
  n.depts = number_list(f.depts);
  n.desc = f.sort == "desc";
  if (f.order == "date" || f.order == "time") n.order = "time";
  else if (f.order == "door" || f.order == "name" || f.order == "user_no") n.order = f.order;
  n.from_is_prefix = ascii10(n.from);
  if (ascii10(n.to) && n.to.back() != 0x7E) {
    n.to_bound = n.to;
    n.to_bound.back() = static_cast<char>(n.to_bound.back() + 1);
  }
  return n;
}

// The columns of a card row (one per access_events row). A card row's person is hidden for the refusals 0 and 3
// (unless the controller reported a missing door right), the exit button (16) and the person numbers 0 and
// 65535. The first three columns are the numbering order; they are also what the two indexes of the log serve.
std::string card_columns() {
  const std::string pno = event_person_no_expr("e");
  const std::string hidden = "((e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>'no_door') OR "
                             "e.func_code=16 OR " + pno + " IN (0,65535))";
  auto unless_hidden = [&](const std::string& value, const char* blank) {
    return "CASE WHEN " + hidden + " THEN " + blank + " ELSE " + value + " END";
  };
  return "COALESCE(e.created_at,e.event_time,'') AS recorded, 0 AS source_order, e.id AS id, "
         "e.event_time AS time, COALESCE(e.node,0) AS node, " +
         unless_hidden(pno, "0") + " AS user_no, "
         "CASE WHEN e.card_tag IS NULL OR e.card_tag IN (0,4294967295) THEN '—' ELSE COALESCE(e.card_display,'—') "
         "END AS card, " +
         unless_hidden("COALESCE(e.name_snapshot,'')", "''") + " AS name, "
         "CASE WHEN e.deny_reason_snapshot='no_door' THEN '拒絕｜沒有此門權限（卡機回報卡片無效）' "
         "WHEN COALESCE(e.event_name,'')<>'' THEN e.event_name WHEN e.func_code=56 THEN '讀卡' "
         "WHEN e.func_code=59 THEN '拒絕' ELSE '其他事件' END AS event, "
         "COALESCE(e.source_device,'') AS source_device, "
         "CASE WHEN e.device_name_snapshot<>'' THEN e.device_name_snapshot "
         "ELSE '已刪除的卡機 #' || COALESCE(e.node,0) END AS device_name, "
         "e.source_device IS NOT NULL AS source_known, COALESCE(e.func_code,-1) AS func_code, "
         "e.card_tag AS card_tag, 'card' AS origin, COALESCE(e.area_snapshot,'') AS area, "
         "COALESCE(e.device_direction_snapshot,'') AS direction, COALESCE(e.door_name_snapshot,'') AS door_name, " +
         unless_hidden("COALESCE(e.alias_snapshot,'')", "''") + " AS alias, " +
         unless_hidden("COALESCE(e.emp_id_snapshot,'')", "''") + " AS emp_id, " +
         unless_hidden("COALESCE(e.dept_name_snapshot,'')", "''") + " AS dept, " +
         unless_hidden("COALESCE(e.dept_id_snapshot,0)", "0") + " AS dept_id, " +
         unless_hidden("COALESCE(e.title_snapshot,'')", "''") + " AS title, "
         "COALESCE(e.deny_reason_snapshot,'') AS reason, "
         "CASE WHEN e.func_code IN (12,13) THEN 'remote' "
         "WHEN e.func_code IN (0,1,2,3,4,5,6,7,8,10,11,16,23,28,39,40,56,59) THEN 'pass' "
         "WHEN e.func_code IS NULL OR e.func_code IN (33,34) OR e.func_code<0 THEN 'system' ELSE 'device' END AS kind";
}

// The columns of a remote row (one per door_commands row), in the same order.
std::string remote_columns() {
  return "d.created_at AS recorded, 1 AS source_order, d.id AS id, d.created_at AS time, "
         "COALESCE(d.device_node_snapshot,d.node) AS node, 0 AS user_no, '—' AS card, '' AS name, "
         "'本系統｜遠端開門（' || d.door || '）' || CASE d.state WHEN 'confirmed' THEN '卡機已回覆' "
         "WHEN 'sent_unconfirmed' THEN '已送出，卡機未回覆確認' WHEN 'failed' THEN '失敗或結果不明' ELSE '結果不明' END "
         "AS event, d.device_key AS source_device, "
         "CASE WHEN d.device_name_snapshot<>'' THEN d.device_name_snapshot "
         "ELSE '已刪除的卡機 #' || COALESCE(d.node,0) END AS device_name, 1 AS source_known, -1 AS func_code, "
         "NULL AS card_tag, 'system' AS origin, COALESCE(d.area_snapshot,'') AS area, "
         "COALESCE(d.direction_snapshot,'') AS direction, COALESCE(d.door_name_snapshot,'') AS door_name, "
         "'' AS alias, '' AS emp_id, '' AS dept, 0 AS dept_id, '' AS title, '' AS reason, 'remote' AS kind";
}

// The conditions of the active filters over the named columns of either source.
std::string conditions(const Normalized& n) {
  std::vector<std::string> c;
  if (!n.from.empty())
    c.push_back(n.from_is_prefix ? "time>=" + param(kFrom) : "substr(time,1,10)>=" + param(kFrom));
  if (!n.to.empty())
    c.push_back(!n.to_bound.empty() ? "time<" + param(kTo) : "substr(time,1,10)<=" + param(kTo));
  if (!n.device.empty()) c.push_back("source_device=" + param(kDevice));
  if (!n.q.empty()) {
    std::string any;
    for (const char* col : {"name", "alias", "emp_id", "dept", "title", "card", "replace(card,':','')", "event",
                            "door_name", "area", "device_name", "source_device"}) {
      if (!any.empty()) any += " OR ";
      any += std::string(col) + " LIKE " + param(kQ);
    }
    c.push_back("(" + any + ")");
  }
  if (n.origin != "all") c.push_back("origin=" + param(kOrigin));
  if (n.user_no != 0) c.push_back("user_no=" + param(kUserNo));
  if (!n.area.empty()) c.push_back("area=" + param(kArea));
  if (n.result == "allow") c.push_back("substr(event,1,3)='允許｜'");
  else if (n.result == "deny") c.push_back("substr(event,1,3)='拒絕｜'");
  else if (n.result != "all") c.push_back("0");
  if (!n.devices.empty())
    c.push_back("instr(','||" + param(kDevices) + "||',', ','||source_device||',')>0");
  if (n.dept != 0) c.push_back("dept_id=" + param(kDept));
  if (!n.direction.empty()) c.push_back("direction=" + param(kDirection));
  if (!n.exclude.empty()) c.push_back("instr(','||" + param(kExclude) + "||',', ','||kind||',')=0");
  if (!n.card.empty())
    c.push_back("(card LIKE " + param(kCard) + " OR replace(card,':','') LIKE " + param(kCard) + ")");
  if (!n.users.empty()) c.push_back("instr(','||" + param(kUsers) + "||',', ','||user_no||',')>0");
  if (n.user_from != 0) c.push_back("user_no>=" + param(kUserFrom));
  if (n.user_to != 0) c.push_back("user_no<=" + param(kUserTo));
  if (n.user_from != 0 || n.user_to != 0) c.push_back("user_no>0");
  if (!n.depts.empty())
    c.push_back("user_no>0 AND instr(','||" + param(kDepts) + "||',', ','||dept_id||',')>0");
  std::string out;
  for (const auto& one : c) out += (out.empty() ? " WHERE " : " AND ") + one;
  return out;
}

// The matching rows of each source, with the numbering columns first. Conditions on the raw columns that an
// index can serve are repeated inside each source; the outer ones on the computed columns decide.
struct Sources {
  std::string card, remote;
};

// appended: only the rows after the ids bound as kAfterEvent and kAfterCommand, read by id alone (a few new rows
// among many in the date range).
Sources matched_sources(const Normalized& n, bool appended = false) {
  std::string card_raw, remote_raw;
  auto add = [](std::string& where, const std::string& cond) { where += (where.empty() ? " WHERE " : " AND ") + cond; };
  if (appended) {
    add(card_raw, "e.id>" + param(kAfterEvent));
    add(remote_raw, "d.id>" + param(kAfterCommand));
  }
  if (n.from_is_prefix) {
    add(card_raw, "e.event_time>=" + param(kFrom));
    add(remote_raw, "d.created_at>=" + param(kFrom));
  }
  if (!n.to_bound.empty()) {
    add(card_raw, "e.event_time<" + param(kTo));
    add(remote_raw, "d.created_at<" + param(kTo));
  }
  if (!n.device.empty()) {
    add(card_raw, "e.source_device=" + param(kDevice));
    add(remote_raw, "d.device_key=" + param(kDevice));
  }
  const std::string where = conditions(n);
  const char* by_id = appended ? " NOT INDEXED" : "";
  return {"SELECT * FROM (SELECT " + card_columns() + " FROM access_events e" + by_id + card_raw + ")" + where,
          "SELECT * FROM (SELECT " + remote_columns() + " FROM door_commands d" + by_id + remote_raw + ")" + where};
}

std::string matched_union(const Normalized& n) {
  const Sources s = matched_sources(n);
  return s.card + " UNION ALL " + s.remote;
}

// The count of matches: each source counted on its own, so that the database computes only the columns the
// conditions read (without any filter, a plain count of each table).
std::string matched_count(const Normalized& n) {
  const Sources s = matched_sources(n);
  return "SELECT (SELECT COUNT(*) FROM (" + s.card + "))+(SELECT COUNT(*) FROM (" + s.remote + "))";
}

// The columns a page row reads, over a matched row m. The card's owner is looked up afterwards, for the rows
// returned only (card_owner holds the card until then).
constexpr std::string_view kRowColumns =
    "m.time,m.node,m.user_no,m.card,m.name,m.event,m.source_device,m.device_name,m.source_known,m.func_code,"
    "CASE WHEN m.card_tag IS NOT NULL AND m.card_tag NOT IN (0,4294967295) THEN m.card_tag ELSE 0 END,"
    "m.reason,m.origin,m.id,m.area,m.direction,m.door_name,"
    "m.origin='card' AND m.user_no>0 AND NOT EXISTS(SELECT 1 FROM users x WHERE x.user_no=m.user_no),"
    "m.alias,m.emp_id,m.dept,m.dept_id,m.title,m.kind";

Result<void> bind_filter(core::Stmt& stmt, const Normalized& n) {
  const int count = sqlite3_bind_parameter_count(stmt.raw());
  auto bind = [&](Param p, const auto& value) -> Result<void> {
    if (static_cast<int>(p) > count) return {};
    return stmt.bind(static_cast<int>(p), value);
  };
  TRY(bind(kFrom, n.from));
  TRY(bind(kTo, n.to_bound.empty() ? n.to : n.to_bound));
  TRY(bind(kDevice, n.device));
  TRY(bind(kQ, n.q));
  TRY(bind(kOrigin, n.origin));
  TRY(bind(kUserNo, n.user_no));
  TRY(bind(kArea, n.area));
  TRY(bind(kResult, n.result));
  TRY(bind(kDevices, n.devices));
  TRY(bind(kDept, n.dept));
  TRY(bind(kDirection, n.direction));
  TRY(bind(kExclude, n.exclude));
  TRY(bind(kCard, n.card));
  TRY(bind(kUsers, n.users));
  TRY(bind(kUserFrom, n.user_from));
  TRY(bind(kUserTo, n.user_to));
  TRY(bind(kDepts, n.depts));
  return {};
}

Result<std::int64_t> count_rows(core::Db& db, const Normalized& n) {
  const std::string sql = matched_count(n);
  auto stmt = TRY(db.prepare(sql));
  TRY(bind_filter(stmt, n));
  TRY(stmt.step());
  return std::max<std::int64_t>(stmt.int64(0), 0);
}

AccessLogRow read_row(const core::Stmt& s, int first) {
  AccessLogRow r;
  int i = first;
  r.time = s.opt_text(i++);
  r.node = s.int64(i++);
  r.user_no = s.int64(i++);
  r.card = s.text(i++);
  r.name = s.text(i++);
  r.event = s.text(i++);
  r.source_device = s.text(i++);
  r.device_name = s.text(i++);
  r.source_known = s.int64(i++) != 0;
  const std::int64_t func = s.int64(i++);
  if (func >= 0) r.func_code = func;
  r.card_owner = s.int64(i++);
  r.reason = s.text(i++);
  r.origin = s.text(i++);
  r.id = s.int64(i++);
  r.area = s.text(i++);
  r.direction = s.text(i++);
  r.door_name = s.text(i++);
  r.orphan = s.int64(i++) != 0;
  r.alias = s.text(i++);
  r.emp_id = s.text(i++);
  r.dept = s.text(i++);
  r.dept_id = s.int64(i++);
  r.title = s.text(i++);
  r.kind = s.text(i++);
  return r;
}

// The owner of each row's card (the smallest user_no holding it now) and that person's name, in one query per
// batch of rows. Before this, card_owner holds the card (0 for none).
Result<void> fill_card_owners(core::Db& db, std::vector<AccessLogRow>& rows) {
  std::string list;
  for (const auto& r : rows)
    if (r.card_owner > 0) list += (list.empty() ? "" : ",") + std::to_string(r.card_owner);
  std::map<std::int64_t, std::pair<std::int64_t, std::string>> owners;  // card -> (user_no, name)
  if (!list.empty()) {
    auto stmt = TRY(db.prepare("SELECT card_tag,user_no,COALESCE(name,'') FROM users "
                               "WHERE card_tag IN (SELECT value FROM json_each(?1)) ORDER BY user_no"));
    TRY(stmt.bind(1, "[" + list + "]"));
    while (TRY(stmt.step())) owners.try_emplace(stmt.int64(0), stmt.int64(1), stmt.text(2));
  }
  for (auto& r : rows) {
    auto it = r.card_owner > 0 ? owners.find(r.card_owner) : owners.end();
    r.card_owner = it == owners.end() ? 0 : it->second.first;
    r.card_owner_name = it == owners.end() ? "" : it->second.second;
  }
  return {};
}

// Hands the rows on in batches, each completed with its card owners first.
class RowBatches {
 public:
  RowBatches(core::Db& db, const std::function<void(AccessLogRow&)>& visit) : db_(db), visit_(visit) {}
  Result<void> add(AccessLogRow row) {
    rows_.push_back(std::move(row));
    if (rows_.size() < kBatch) return {};
    return flush();
  }
  Result<void> flush() {
    TRY(fill_card_owners(db_, rows_));
    for (auto& r : rows_) visit_(r);
    rows_.clear();
    return {};
  }

 private:
  static constexpr std::size_t kBatch = 500;
  core::Db& db_;
  const std::function<void(AccessLogRow&)>& visit_;
  std::vector<AccessLogRow> rows_;
};

// Rows in the default order (the row number): the two sources are merged in numbering order straight from their
// indexes, so no row before the page is numbered or sorted. A page nearer the end is read backwards from the end.
Result<void> rows_by_number(core::Db& db, const Normalized& n, std::uint64_t limit, std::uint64_t offset,
                            std::int64_t total, const std::function<void(AccessLogRow&)>& visit) {
  const std::uint64_t utotal = static_cast<std::uint64_t>(total);
  if (offset >= utotal || limit == 0) return {};
  const std::uint64_t take = std::min(limit, utotal - offset);
  // Reading from the other end: the rows [offset, offset + take) in this order are, counted from the far end,
  // [total - offset - take, total - offset).
  const bool backwards = offset > utotal / 2;
  const bool descending = n.desc != backwards;
  const std::uint64_t start = backwards ? utotal - offset - take : offset;
  const char* d = descending ? " DESC" : "";
  std::string sql = "SELECT " + std::string(kRowColumns) + " FROM (" + matched_union(n) + " ORDER BY 1" + d + ",2" +
                    d + ",3" + d + " LIMIT " + param(kLimit) + " OFFSET " + param(kOffset) + ") m";
  auto stmt = TRY(db.prepare(sql));
  TRY(bind_filter(stmt, n));
  TRY(stmt.bind(kLimit, static_cast<std::int64_t>(take)));
  TRY(stmt.bind(kOffset, static_cast<std::int64_t>(start)));
  auto seq_of = [&](std::uint64_t i) -> std::int64_t {
    // i counts from the start of the page in the order asked for.
    return static_cast<std::int64_t>(n.desc ? utotal - offset - i : offset + i + 1);
  };
  if (!backwards) {
    // Streamed: an export of many rows keeps none of them.
    RowBatches out(db, visit);
    std::uint64_t i = 0;
    while (TRY(stmt.step())) {
      AccessLogRow r = read_row(stmt, 0);
      r.seq = seq_of(i++);
      TRY(out.add(std::move(r)));
    }
    return out.flush();
  }
  std::vector<AccessLogRow> rows;
  while (TRY(stmt.step())) rows.push_back(read_row(stmt, 0));
  std::reverse(rows.begin(), rows.end());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].seq = seq_of(i);
  TRY(fill_card_owners(db, rows));
  for (auto& r : rows) visit(r);
  return {};
}

// Rows in another order: the matching rows are numbered first, then sorted by the key.
Result<void> rows_by_key(core::Db& db, const Normalized& n, std::uint64_t limit, std::uint64_t offset,
                         const std::function<void(AccessLogRow&)>& visit) {
  const char* d = n.desc ? " DESC" : " ASC";
  std::string order;
  if (n.order == "time") {
    order = std::string("m.time") + d + ",m.seq" + d;
  } else if (n.order == "door") {
    const std::string shown = "COALESCE(NULLIF(m.door_name,''),m.device_name)";
    order = "(" + shown + "='')," + shown + " COLLATE NOCASE" + d + ",m.seq ASC";
  } else if (n.order == "name") {
    order = std::string("(m.name=''),m.name COLLATE NOCASE") + d + ",m.seq ASC";
  } else {
    order = std::string("(m.user_no=0),m.user_no") + d + ",m.seq ASC";
  }
  std::string sql = "SELECT m.seq," + std::string(kRowColumns) +
                    " FROM (SELECT *,ROW_NUMBER() OVER (ORDER BY recorded,source_order,id) AS seq FROM (" +
                    matched_union(n) + ")) m ORDER BY " + order + " LIMIT " + param(kLimit) + " OFFSET " +
                    param(kOffset);
  auto stmt = TRY(db.prepare(sql));
  TRY(bind_filter(stmt, n));
  TRY(stmt.bind(kLimit, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX))));
  TRY(stmt.bind(kOffset, static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX))));
  RowBatches out(db, visit);
  while (TRY(stmt.step())) {
    AccessLogRow r = read_row(stmt, 1);
    r.seq = stmt.int64(0);
    TRY(out.add(std::move(r)));
  }
  return out.flush();
}

// Above this many matches a page in name order is not sorted from every match: see rows_by_name.
constexpr std::int64_t kNameSortInMemory = 20000;

// Where a row stands in the numbering order, which is also its row number's order.
struct NumberKey {
  std::string recorded;
  std::int64_t source_order = 0, id = 0;
  auto operator<=>(const NumberKey&) const = default;
};

// Rows in name order when many rows match. The order is: card rows whose shown name is not empty, by the name
// (NOCASE, either direction), then by row number; then every row with an empty name (hidden or blank names, remote
// rows) by row number. The first part comes straight from the name index of the stored events, so only the rows
// up to the page are read; the second part is a number-order read. The page's row numbers are then counted in
// one pass over the matches' numbering keys, instead of numbering and sorting every match.
Result<void> rows_by_name(core::Db& db, const Normalized& n, std::uint64_t limit, std::uint64_t offset,
                          const std::function<void(AccessLogRow&)>& visit) {
  const Sources s = matched_sources(n);
  const std::string named_where = conditions(n).empty() ? " WHERE " : " AND ";
  // The card source with the stored name beside the shown one, read through the name index: the planner would
  // rather read the date range by time and sort all of it.
  std::string named = s.card;
  const std::size_t from = named.find(" FROM access_events e");
  named.replace(from, std::string_view(" FROM access_events e").size(),
                ", e.name_snapshot AS name_key FROM access_events e INDEXED BY access_events_log_name");
  const std::string unnamed_card = s.card + named_where + "name=''";
  named += named_where + "name<>''";
  const char* d = n.desc ? " DESC" : " ASC";
  const std::string columns = "SELECT m.recorded,m.source_order," + std::string(kRowColumns);
  std::vector<std::pair<NumberKey, AccessLogRow>> rows;
  auto read = [&](const std::string& sql, std::uint64_t take, std::uint64_t skip) -> Result<void> {
    auto stmt = TRY(db.prepare(sql));
    TRY(bind_filter(stmt, n));
    TRY(stmt.bind(kLimit, static_cast<std::int64_t>(std::min<std::uint64_t>(take, INT64_MAX))));
    TRY(stmt.bind(kOffset, static_cast<std::int64_t>(std::min<std::uint64_t>(skip, INT64_MAX))));
    while (TRY(stmt.step())) {
      AccessLogRow row = read_row(stmt, 2);
      NumberKey key{stmt.text(0), stmt.int64(1), row.id};
      rows.emplace_back(std::move(key), std::move(row));
    }
    return {};
  };
  TRY(read(columns + " FROM (" + named + " ORDER BY name_key COLLATE NOCASE" + d + ",recorded,id LIMIT " +
               param(kLimit) + " OFFSET " + param(kOffset) + ") m",
           limit, offset));
  if (rows.size() < limit) {
    // The page reaches past the named rows: the empty names follow them.
    std::uint64_t named_count = 0;
    if (rows.empty()) {
      auto stmt = TRY(db.prepare("SELECT COUNT(*) FROM (" + named + ")"));
      TRY(bind_filter(stmt, n));
      TRY(stmt.step());
      named_count = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.int64(0), 0));
    } else {
      named_count = offset + rows.size();
    }
    const std::uint64_t skip = offset > named_count ? offset - named_count : 0;
    TRY(read(columns + " FROM (" + unnamed_card + " UNION ALL " + s.remote + " ORDER BY 1,2,3 LIMIT " +
                 param(kLimit) + " OFFSET " + param(kOffset) + ") m",
             limit - rows.size(), skip));
  }
  if (rows.empty()) return {};
  // Row numbers: for each page row, the matches before it in numbering order.
  std::vector<NumberKey> keys;
  for (const auto& r : rows) keys.push_back(r.first);
  std::sort(keys.begin(), keys.end());
  std::vector<std::int64_t> before(keys.size() + 1, 0);
  // Each source on its own, so that the database reads only the columns the keys and conditions need.
  for (const std::string* source : {&s.card, &s.remote}) {
    auto stmt = TRY(db.prepare("SELECT recorded,source_order,id FROM (" + *source + ")"));
    TRY(bind_filter(stmt, n));
    // The time is compared where SQLite holds it: a copy per match would cost more than the rest of the pass.
    auto after = [](const NumberKey& key, std::string_view recorded, std::int64_t source_order, std::int64_t id) {
      if (const int c = std::string_view(key.recorded).compare(recorded); c != 0) return c > 0;
      return std::pair{key.source_order, key.id} > std::pair{source_order, id};
    };
    while (TRY(stmt.step())) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 0));
      const std::string_view recorded(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 0)) : 0);
      const std::int64_t source_order = stmt.int64(1), id = stmt.int64(2);
      // The first page key after this match: the match counts for it and every key after it.
      const auto at = std::partition_point(keys.begin(), keys.end(), [&](const NumberKey& key) {
        return !after(key, recorded, source_order, id);
      });
      ++before[static_cast<std::size_t>(at - keys.begin())];
    }
  }
  for (std::size_t i = 1; i < before.size(); ++i) before[i] += before[i - 1];
  std::vector<AccessLogRow> page;
  page.reserve(rows.size());
  for (auto& [key, row] : rows) {
    row.seq = before[static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin())] + 1;
    page.push_back(std::move(row));
  }
  TRY(fill_card_owners(db, page));
  for (auto& r : page) visit(r);
  return {};
}

// The key of a filter and its order among the kept orders: every normalised field, each with its length.
std::string kept_key(const Normalized& n) {
  std::string key;
  auto add = [&](std::string_view value) {
    key += std::to_string(value.size());
    key += ':';
    key += value;
  };
  for (const std::string* text : {&n.from, &n.to, &n.device, &n.q, &n.origin, &n.area, &n.result, &n.devices,
                                  &n.direction, &n.exclude, &n.card, &n.users, &n.depts, &n.order})
    add(*text);
  for (std::int64_t number : {n.user_no, n.dept, n.user_from, n.user_to}) add(std::to_string(number));
  add(n.desc ? "desc" : "asc");
  return key;
}

std::string_view column_text(const core::Stmt& s, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), col));
  return {text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), col)) : 0};
}

// Texts side by side in one buffer, each with its end (a missing one as empty and marked).
struct Texts {
  std::string bytes;
  std::vector<std::uint32_t> ends;
  std::vector<bool> nulls;
  std::string_view at(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(from, ends[i] - from);
  }
  // False when the buffer would outgrow its offsets.
  bool add(std::string_view text, bool null = false) {
    if (bytes.size() + text.size() > UINT32_MAX) return false;
    bytes += text;
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    nulls.push_back(null);
    return true;
  }
};

// SQLite's NOCASE folds ASCII letters only; folded once here, its comparison is that of the bytes.
void fold_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The distinct values of a sort key, each row holding the number of its value: a log has far fewer names, doors
// or people than rows, so that the order sorts the values once and then places the rows in one pass.
template <class Value>
struct Interned {
  std::unordered_map<Value, std::uint32_t> ids;
  std::vector<Value> values;
  std::vector<std::uint32_t> of_row;
  void add(const Value& value) {
    auto [it, added] = ids.try_emplace(value, static_cast<std::uint32_t>(values.size()));
    if (added) values.push_back(value);
    of_row.push_back(it->second);
  }
  // Each row number's place when the rows are ordered by their value's rank (`before` ordering the values), rows
  // of the same value by row number. read_at gives the read row of each row number.
  template <class Before>
  std::vector<std::uint32_t> places(const std::vector<std::uint32_t>& read_at, Before before) const {
    std::vector<std::uint32_t> by_rank(values.size());
    std::iota(by_rank.begin(), by_rank.end(), 0u);
    std::sort(by_rank.begin(), by_rank.end(),
              [&](std::uint32_t a, std::uint32_t b) { return before(values[a], values[b]); });
    std::vector<std::uint32_t> rank(values.size()), start(values.size() + 1, 0);
    for (std::uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
    for (std::uint32_t row : of_row) ++start[rank[row] + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::uint32_t> out(read_at.size());
    for (std::uint32_t number = 0; number < read_at.size(); ++number)
      out[start[rank[of_row[read_at[number]]]]++] = number;
    return out;
  }
};

// The sort key of a kept order over the columns of either source, and how its values compare.
enum class KeyKind { number, time, text, user };

KeyKind key_kind(const Normalized& n) {
  if (n.order == "time") return KeyKind::time;
  if (n.order == "door" || n.order == "name") return KeyKind::text;
  if (n.order == "user_no") return KeyKind::user;
  return KeyKind::number;
}

std::string key_column(const Normalized& n) {
  if (n.order == "time") return "time";
  if (n.order == "door") return "COALESCE(NULLIF(door_name,''),device_name)";
  if (n.order == "name") return "name";
  if (n.order == "user_no") return "user_no";
  return "NULL";
}

// Whether a row read as (recorded, id, key) holds values of the kinds the kept orders compare: a time recorded as
// text, an id whose code fits, and a key of the order's kind (a text key without a NUL).
bool comparable(const core::Stmt& stmt, KeyKind kind) {
  if (sqlite3_column_type(stmt.raw(), 0) != SQLITE_TEXT) return false;
  const std::int64_t id = stmt.int64(1);
  if (id > INT64_MAX / 2 - 1 || id < INT64_MIN / 2 + 1) return false;
  const int type = sqlite3_column_type(stmt.raw(), 2);
  switch (kind) {
    case KeyKind::time: return type == SQLITE_TEXT || type == SQLITE_NULL;
    case KeyKind::text: return type == SQLITE_TEXT && column_text(stmt, 2).find('\0') == std::string_view::npos;
    case KeyKind::user: return type == SQLITE_INTEGER;
    case KeyKind::number: return true;
  }
  return false;
}

// Every match in row-number order, and for another order each row's place in it. Each source is read once as it
// lies (sorting a large range in the database costs more than the read), and the numbering and the order are
// sorted here as the numbering and the order clause of rows_by_key sort. None when there are more matches than
// are kept, or a value is not of the kind these comparisons assume (a time recorded or sort key of another type, a
// name holding a NUL): the page is then answered by the query itself. last_event and last_command are the highest
// ids of the snapshot read.
Result<std::shared_ptr<KeptLogOrder>> read_order(core::Db& db, const Normalized& n, std::int64_t last_event,
                                                 std::int64_t last_command) {
  const Sources s = matched_sources(n);
  const KeyKind kind = key_kind(n);
  const std::shared_ptr<KeptLogOrder> none;

  std::vector<std::int64_t> codes;  // id * 2 + source, as read
  Texts recorded, times;
  Interned<std::string> texts;
  Interned<std::int64_t> users;
  std::string folded;
  for (const int source : {0, 1}) {
    auto stmt = TRY(db.prepare("SELECT recorded,id," + key_column(n) + " FROM (" + (source == 0 ? s.card : s.remote) +
                               ")"));
    TRY(bind_filter(stmt, n));
    while (TRY(stmt.step())) {
      if (codes.size() >= kKeptLogMatches || !comparable(stmt, kind) || !recorded.add(column_text(stmt, 0)))
        return none;
      codes.push_back(stmt.int64(1) * 2 + source);
      if (kind == KeyKind::time) {
        if (!times.add(column_text(stmt, 2), sqlite3_column_type(stmt.raw(), 2) == SQLITE_NULL)) return none;
      } else if (kind == KeyKind::text) {
        folded = column_text(stmt, 2);
        fold_ascii(folded);
        texts.add(folded);
      } else if (kind == KeyKind::user) {
        users.add(stmt.int64(2));
      }
    }
  }

  // The numbering: by the time recorded, card rows before remote rows, then by id.
  const std::size_t total = codes.size();
  std::vector<std::uint32_t> read_at(total);  // the read row at each row number
  std::iota(read_at.begin(), read_at.end(), 0u);
  std::sort(read_at.begin(), read_at.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (const int c = recorded.at(a).compare(recorded.at(b)); c != 0) return c < 0;
    if ((codes[a] & 1) != (codes[b] & 1)) return (codes[a] & 1) < (codes[b] & 1);
    return codes[a] < codes[b];  // the same source: by id
  });
  auto order = std::make_shared<KeptLogOrder>();
  order->descending = n.desc;
  order->last_event = last_event;
  order->last_command = last_command;
  order->by_number.reserve(total);
  for (std::uint32_t r : read_at) order->by_number.push_back(codes[r]);
  if (kind == KeyKind::text) {
    // Empty texts last, then the text either way; the same text by row number ascending.
    order->places = texts.places(read_at, [&](const std::string& x, const std::string& y) {
      if (x.empty() != y.empty()) return y.empty();
      return n.desc ? x > y : x < y;
    });
  } else if (kind == KeyKind::user) {
    // Rows without a person last, then the number either way; the same number by row number ascending.
    order->places = users.places(read_at, [&](std::int64_t x, std::int64_t y) {
      if ((x == 0) != (y == 0)) return y == 0;
      return n.desc ? x > y : x < y;
    });
  } else if (kind == KeyKind::time) {
    // Time, then row number, both the same way; a missing time is the smallest.
    std::vector<std::uint32_t>& places = order->places;
    places.resize(total);
    std::iota(places.begin(), places.end(), 0u);
    std::sort(places.begin(), places.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t x = read_at[a], y = read_at[b];
      if (times.nulls[x] != times.nulls[y]) return static_cast<bool>(times.nulls[x]);
      if (const int c = times.at(x).compare(times.at(y)); c != 0) return c < 0;
      return a < b;
    });
    if (n.desc) std::reverse(places.begin(), places.end());
  }
  return order;
}

// One row's values as a kept order compares them: the time recorded and the sort key (a text folded as above).
struct OrderValue {
  std::string recorded;
  bool null = false;  // a missing time
  std::string text;
  std::int64_t user = 0;
};

OrderValue order_value(const core::Stmt& stmt, KeyKind kind) {
  OrderValue v;
  v.recorded = column_text(stmt, 0);
  if (kind == KeyKind::time) {
    v.null = sqlite3_column_type(stmt.raw(), 2) == SQLITE_NULL;
    v.text = column_text(stmt, 2);
  } else if (kind == KeyKind::text) {
    v.text = column_text(stmt, 2);
    fold_ascii(v.text);
  } else if (kind == KeyKind::user) {
    v.user = stmt.int64(2);
  }
  return v;
}

// Whether row a comes before row b in the numbering (codes as in KeptLogOrder::by_number).
bool numbered_before(const OrderValue& a, std::int64_t code_a, const OrderValue& b, std::int64_t code_b) {
  if (const int c = a.recorded.compare(b.recorded); c != 0) return c < 0;
  if ((code_a & 1) != (code_b & 1)) return (code_a & 1) < (code_b & 1);
  return code_a < code_b;
}

// Whether row a (at row-number index number_a) comes before row b on the pages of an order other than the row
// number: the comparisons of read_order.
bool paged_before(KeyKind kind, bool desc, const OrderValue& a, std::uint32_t number_a, const OrderValue& b,
                  std::uint32_t number_b) {
  switch (kind) {
    case KeyKind::text:
      if (a.text.empty() != b.text.empty()) return b.text.empty();
      if (a.text != b.text) return desc ? a.text > b.text : a.text < b.text;
      return number_a < number_b;
    case KeyKind::user:
      if ((a.user == 0) != (b.user == 0)) return b.user == 0;
      if (a.user != b.user) return desc ? a.user > b.user : a.user < b.user;
      return number_a < number_b;
    case KeyKind::time: {
      if (desc) return paged_before(kind, false, b, number_b, a, number_a);
      if (a.null != b.null) return a.null;
      if (const int c = a.text.compare(b.text); c != 0) return c < 0;
      return number_a < number_b;
    }
    case KeyKind::number: return number_a < number_b;
  }
  return false;
}

// The first place in [from, to) whose element is not before the new row (before(place) telling whether it is):
// places before it all are, those from it on none are.
template <class Before>
Result<std::size_t> first_not_before(std::size_t from, std::size_t to, Before before) {
  while (from < to) {
    const std::size_t mid = from + (to - from) / 2;
    if (TRY(before(mid))) from = mid + 1;
    else to = mid;
  }
  return from;
}

// The same, looking from the end first: rows appended are mostly numbered after every kept row.
template <class Before>
Result<std::size_t> first_not_before_from_end(std::size_t from, std::size_t to, Before before) {
  std::size_t step = 1, hi = to;  // no place from hi on is before
  while (hi > from) {
    const std::size_t probe = hi - std::min(step, hi - from);
    if (TRY(before(probe))) return first_not_before(probe + 1, hi, before);
    hi = probe;
    step *= 2;
  }
  return from;
}

// The kept order with the rows appended since it was read merged in: the matching rows after its last ids, each
// placed by the numbering and the page order as read_order places every row. Rows kept already keep their order
// among themselves, so each new row's place is found by halving over them, reading the values of the few rows
// it is compared with. None when read_order would keep none.
Result<std::shared_ptr<KeptLogOrder>> merge_appended(core::Db& db, const Normalized& n, const KeptLogOrder& kept,
                                                     std::int64_t last_event, std::int64_t last_command) {
  const KeyKind kind = key_kind(n);
  const std::shared_ptr<KeptLogOrder> none;
  struct Fresh {
    std::int64_t code;
    OrderValue value;
    std::uint32_t number = 0;  // its index in the merged numbering
  };
  std::vector<Fresh> fresh;
  const Sources s = matched_sources(n, true);
  for (const int source : {0, 1}) {
    auto stmt = TRY(db.prepare("SELECT recorded,id," + key_column(n) + " FROM (" + (source == 0 ? s.card : s.remote) +
                               ")"));
    TRY(bind_filter(stmt, n));
    if (source == 0) TRY(stmt.bind(kAfterEvent, kept.last_event));
    else TRY(stmt.bind(kAfterCommand, kept.last_command));
    while (TRY(stmt.step())) {
      if (kept.size() + fresh.size() >= kKeptLogMatches || !comparable(stmt, kind)) return none;
      fresh.push_back({stmt.int64(1) * 2 + source, order_value(stmt, kind)});
    }
  }

  // The values of kept rows, read by id as they are compared with (the first halvings compare with the same rows).
  std::unordered_map<std::int64_t, OrderValue> known;
  std::optional<core::Stmt> by_id[2];
  auto value_of = [&](std::int64_t code) -> Result<const OrderValue*> {
    if (auto it = known.find(code); it != known.end()) return &it->second;
    const std::int64_t source = code & 1;
    std::optional<core::Stmt>& stmt = by_id[source];
    if (!stmt)
      stmt.emplace(TRY(db.prepare("SELECT recorded,id," + key_column(n) + " FROM (SELECT " +
                                  (source == 0 ? card_columns() + " FROM access_events e WHERE e.id=?1"
                                               : remote_columns() + " FROM door_commands d WHERE d.id=?1") +
                                  ")")));
    else sqlite3_reset(stmt->raw());
    TRY(stmt->bind(1, (code - source) / 2));
    // A kept row gone or changed would have dropped the order.
    if (!TRY(stmt->step()) || !comparable(*stmt, kind)) return fail("存取紀錄的排序已與資料庫不符");
    return &known.emplace(code, order_value(*stmt, kind)).first->second;
  };

  // The numbering: the new rows in their own order, each after the kept rows numbered before it.
  std::sort(fresh.begin(), fresh.end(),
            [](const Fresh& a, const Fresh& b) { return numbered_before(a.value, a.code, b.value, b.code); });
  const std::size_t total = kept.size();
  std::vector<std::size_t> at(fresh.size());  // the kept row each new row goes before (total: after all)
  std::size_t from = 0;
  for (std::size_t j = 0; j < fresh.size(); ++j) {
    at[j] = TRY(first_not_before_from_end(from, total, [&](std::size_t i) -> Result<bool> {
      const OrderValue* v = TRY(value_of(kept.by_number[i]));
      return numbered_before(*v, kept.by_number[i], fresh[j].value, fresh[j].code);
    }));
    from = at[j];
  }
  // Mostly every new row is numbered after the kept ones, which then keep their numbers.
  const bool renumbers = !fresh.empty() && at.front() < total;
  auto order = std::make_shared<KeptLogOrder>();
  order->descending = kept.descending;
  order->last_event = last_event;
  order->last_command = last_command;
  order->by_number.reserve(total + fresh.size());
  // Each kept row's new index, where it moves: the kept rows between two new ones move by as many new rows as
  // come before them.
  std::vector<std::uint32_t> renumbered(kind == KeyKind::number || !renumbers ? 0 : total);
  for (std::size_t i = 0, j = 0;; ++j) {
    const std::size_t upto = j < fresh.size() ? at[j] : total;
    for (std::size_t k = i; k < upto && !renumbered.empty(); ++k) renumbered[k] = static_cast<std::uint32_t>(k + j);
    order->by_number.insert(order->by_number.end(), kept.by_number.begin() + static_cast<std::ptrdiff_t>(i),
                            kept.by_number.begin() + static_cast<std::ptrdiff_t>(upto));
    i = upto;
    if (j == fresh.size()) break;
    fresh[j].number = static_cast<std::uint32_t>(order->by_number.size());
    order->by_number.push_back(fresh[j].code);
  }
  if (kind == KeyKind::number) return order;
  auto number_of = [&](std::uint32_t i) { return renumbered.empty() ? i : renumbered[i]; };

  // The page order likewise, over the kept rows' places.
  std::sort(fresh.begin(), fresh.end(), [&](const Fresh& a, const Fresh& b) {
    return paged_before(kind, n.desc, a.value, a.number, b.value, b.number);
  });
  from = 0;
  for (std::size_t j = 0; j < fresh.size(); ++j) {
    at[j] = TRY(first_not_before(from, total, [&](std::size_t q) -> Result<bool> {
      const std::uint32_t i = kept.places[q];
      const OrderValue* v = TRY(value_of(kept.by_number[i]));
      return paged_before(kind, n.desc, *v, number_of(i), fresh[j].value, fresh[j].number);
    }));
    from = at[j];
  }
  order->places.reserve(total + fresh.size());
  for (std::size_t q = 0, j = 0;; ++j) {
    const std::size_t upto = j < fresh.size() ? at[j] : total;
    if (renumbered.empty())
      order->places.insert(order->places.end(), kept.places.begin() + static_cast<std::ptrdiff_t>(q),
                           kept.places.begin() + static_cast<std::ptrdiff_t>(upto));
    else
      for (std::size_t k = q; k < upto; ++k) order->places.push_back(renumbered[kept.places[k]]);
    q = upto;
    if (j == fresh.size()) break;
    order->places.push_back(fresh[j].number);
  }
  return order;
}

// The highest access event and door command ids of the snapshot (0 for none).
Result<std::pair<std::int64_t, std::int64_t>> last_ids(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT (SELECT COALESCE(MAX(id),0) FROM access_events),"
                             "(SELECT COALESCE(MAX(id),0) FROM door_commands)"));
  TRY(stmt.step());
  return std::pair{stmt.int64(0), stmt.int64(1)};
}

// A page of a kept order: its rows read by id. False when a row is not there (then the page is answered by the
// query itself).
Result<bool> rows_of_order(core::Db& db, const KeptLogOrder& order, std::uint64_t limit, std::uint64_t offset,
                           const std::function<void(AccessLogRow&)>& visit) {
  const std::uint64_t total = order.size();
  if (offset >= total || limit == 0) return true;
  const std::uint64_t take = std::min(limit, total - offset);
  std::vector<std::uint32_t> numbers;  // places in by_number, in page order
  std::string cards, remotes;
  for (std::uint64_t p = offset; p < offset + take; ++p) {
    const auto number = static_cast<std::uint32_t>(!order.places.empty() ? order.places[p]
                                                   : order.descending   ? total - 1 - p
                                                                        : p);
    numbers.push_back(number);
    const std::int64_t code = order.by_number[number], source = code & 1;
    std::string& list = source == 0 ? cards : remotes;
    list += (list.empty() ? "" : ",") + std::to_string((code - source) / 2);
  }
  std::unordered_map<std::int64_t, AccessLogRow> found;  // by code
  auto read = [&](const std::string& columns, const char* table, const char* alias, const std::string& ids,
                  int source) -> Result<void> {
    if (ids.empty()) return {};
    auto stmt = TRY(db.prepare("SELECT " + std::string(kRowColumns) + " FROM (SELECT " + columns + " FROM " + table +
                               " " + alias + " WHERE " + alias + ".id IN (SELECT value FROM json_each(?1))) m"));
    TRY(stmt.bind(1, "[" + ids + "]"));
    while (TRY(stmt.step())) {
      AccessLogRow r = read_row(stmt, 0);
      found.emplace(r.id * 2 + source, std::move(r));
    }
    return {};
  };
  TRY(read(card_columns(), "access_events", "e", cards, 0));
  TRY(read(remote_columns(), "door_commands", "d", remotes, 1));
  std::vector<AccessLogRow> page;
  page.reserve(numbers.size());
  for (std::uint32_t number : numbers) {
    auto it = found.find(order.by_number[number]);
    if (it == found.end()) return false;
    page.push_back(it->second);
    page.back().seq = static_cast<std::int64_t>(number) + 1;
  }
  TRY(fill_card_owners(db, page));
  for (auto& r : page) visit(r);
  return true;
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

}  // namespace

Result<std::optional<core::Transaction>> read_snapshot(core::Db& db) {
  if (db.in_transaction()) return std::optional<core::Transaction>();
  return std::optional<core::Transaction>(TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred)));
}

Result<std::int64_t> access_log_count(core::Db& db, const AccessLogFilter& filter) {
  return count_rows(db, normalize(filter));
}

Result<void> for_each_access_log_row(core::Db& db, const AccessLogFilter& filter, std::uint64_t limit,
                                     std::uint64_t offset, std::optional<std::int64_t> total,
                                     const std::function<void(const AccessLogRow&)>& visit) {
  const Normalized n = normalize(filter);
  auto each = [&](AccessLogRow& r) { visit(r); };
  if (!n.order.empty()) return rows_by_key(db, n, limit, offset, each);
  auto snapshot = TRY(read_snapshot(db));
  const std::int64_t count = total ? *total : TRY(count_rows(db, n));
  return rows_by_number(db, n, limit, offset, count, each);
}

Result<std::vector<AccessLogRow>> access_log_rows(core::Db& db, const AccessLogFilter& filter, std::uint64_t limit,
                                                  std::uint64_t offset) {
  std::vector<AccessLogRow> rows;
  TRY(for_each_access_log_row(db, filter, limit, offset, std::nullopt,
                              [&](const AccessLogRow& r) { rows.push_back(r); }));
  return rows;
}

std::string access_log_row_json(const AccessLogRow& r) {
  std::string out = "{\"seq\":" + std::to_string(r.seq);
  out += ",\"time\":";
  out += r.time ? fmt::format("\"{}\"", core::json_escape(*r.time)) : std::string("null");
  number_member(out, "node", r.node);
  number_member(out, "user_no", r.user_no);
  text_member(out, "card", r.card);
  text_member(out, "name", r.name);
  text_member(out, "event", r.event);
  text_member(out, "source_device", r.source_device);
  text_member(out, "device_name", r.device_name);
  bool_member(out, "source_known", r.source_known);
  out += ",\"func_code\":" + (r.func_code ? std::to_string(*r.func_code) : std::string("null"));
  bool_member(out, "card_assigned", r.card_owner > 0);
  number_member(out, "card_owner", r.card_owner);
  text_member(out, "card_owner_name", r.card_owner_name);
  text_member(out, "reason", r.reason);
  text_member(out, "origin", r.origin);
  number_member(out, "id", r.id);
  text_member(out, "area", r.area);
  text_member(out, "direction", r.direction);
  text_member(out, "door_name", r.door_name);
  bool_member(out, "orphan", r.orphan);
  text_member(out, "alias", r.alias);
  text_member(out, "emp_id", r.emp_id);
  text_member(out, "dept", r.dept);
  number_member(out, "dept_id", r.dept_id);
  text_member(out, "title", r.title);
  text_member(out, "kind", r.kind);
  out += '}';
  return out;
}

Result<std::string> access_log_page(core::Db& db, const AccessLogFilter& filter, std::uint64_t requested) {
  const Normalized n = normalize(filter);
  const auto kept = KeptLogOrders::open(db);
  auto snapshot = TRY(read_snapshot(db));
  std::shared_ptr<const KeptLogOrder> order;
  if (kept) {
    // The snapshot begins with a read, so that an order found unchanged since open is the one this snapshot sees.
    auto probe = TRY(db.prepare("SELECT 1 FROM access_events LIMIT 1"));
    TRY(probe.step());
    const std::string key = kept_key(n);
    const auto [last_event, last_command] = TRY(last_ids(db));
    order = kept->find(key);
    if (order && (order->last_event > last_event || order->last_command > last_command)) {
      // Kept by a page whose snapshot began after this one: this page is answered by the query itself.
      order = nullptr;
    } else if (order && (order->last_event < last_event || order->last_command < last_command)) {
      std::shared_ptr<KeptLogOrder> merged = TRY(merge_appended(db, n, *order, last_event, last_command));
      if (merged) kept->keep(key, merged);
      else kept->forget(key);
      order = std::move(merged);
    } else if (!order) {
      std::shared_ptr<KeptLogOrder> read = TRY(read_order(db, n, last_event, last_command));
      if (read) kept->keep(key, read);
      order = std::move(read);
    }
  }
  std::int64_t total = 0;
  std::uint64_t page = 1, offset = 0;
  auto place = [&](std::int64_t matches) {
    total = matches;
    const std::uint64_t pages =
        std::max<std::uint64_t>((static_cast<std::uint64_t>(total) + kAccessLogPageSize - 1) / kAccessLogPageSize, 1);
    page = std::min(std::max<std::uint64_t>(requested, 1), pages);
    offset = (page - 1) * kAccessLogPageSize;
  };
  std::string rows;
  auto add = [&](AccessLogRow& r) {
    if (!rows.empty()) rows += ',';
    rows += access_log_row_json(r);
  };
  if (order) {
    place(static_cast<std::int64_t>(order->size()));
    if (!TRY(rows_of_order(db, *order, kAccessLogPageSize, offset, add))) {
      order = nullptr;
      rows.clear();
    }
  }
  if (!order) {
    place(TRY(count_rows(db, n)));
    if (n.order.empty()) TRY(rows_by_number(db, n, kAccessLogPageSize, offset, total, add));
    else if (n.order == "name" && total > kNameSortInMemory) TRY(rows_by_name(db, n, kAccessLogPageSize, offset, add));
    else TRY(rows_by_key(db, n, kAccessLogPageSize, offset, add));
  }
  return "{\"ok\":true,\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
         ",\"page_size\":" + std::to_string(kAccessLogPageSize) + ",\"rows\":[" + rows + "]}";
}

}  // namespace vorn::events
