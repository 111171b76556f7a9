#pragma once
// The records of a closed attendance month. attendance_period_closes keeps one row per close version: the
// month's snapshot text exactly as hashed and its SHA-256 (64 lower-case hex digits). A month has at most one row
// with status 'closed', its valid close; a reopen turns it 'reopened' and a later close adds the next version.
// The text and digest never change after the insert, and readers recompute the digest before they trust the
// text. attendance_period_changes keeps the punches stored for a month after it was closed, until a close takes
// them in (incorporated_close_id).
//
// The snapshot text (schema 2) is one JSON object built by concatenation, without blanks, members in this order:
//   {"schema":2,"month":"YYYY-MM","range":{"from":"YYYY-MM-DD","to":"YYYY-MM-DD"},"closed_at":"<RFC 3339>",
//    "rules":{"day_cutoff":"HH:MM","leave_day_minutes":N,"record_mode":"direction_or_first_last","shifts":[…]},
//    "daily_rows":[…]}
// The shift texts and day row texts go in as they are, separated by commas; closed_at is local time with a
// numeric offset ("2024-03-01T09:15:02.123456700+08:00"), its fraction left out when zero, else of 3, 6 or 9
// digits, the fewest that show every non-zero digit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::string_view kCloseClosed = "closed";
inline constexpr std::string_view kCloseReopened = "reopened";
inline constexpr std::string_view kSnapshotRecordMode = "direction_or_first_last";

struct PeriodClose {
  std::int64_t id = 0;
  std::string month;
  std::int64_t version = 0;
  std::string status;
  std::string snapshot_json;
  std::string snapshot_sha256;
  std::int64_t closed_by = 0;
  std::string closed_at;
  std::optional<std::int64_t> reopened_by;
  std::optional<std::string> reopened_at;
  std::string reopen_reason;
};

struct PeriodChange {
  std::int64_t id = 0;
  std::string month;
  std::optional<std::int64_t> user_no;
  std::string punch_date;
  std::string punch_time;
  std::string source;
  std::string received_at;
  std::optional<std::int64_t> incorporated_close_id;
};

struct PeriodSnapshot {
  std::string month;
  std::string from;
  std::string to;
  std::string closed_at;  // snapshot_time_text
  std::string day_cutoff;
  std::int64_t leave_day_minutes = 480;
  std::vector<std::string> shifts;      // legacy shift texts, in id order
  std::vector<std::string> daily_rows;  // day board row texts, byte for byte
};

// The snapshot text of schema 2.
std::string write_period_snapshot(const PeriodSnapshot& snapshot);
// The same with daily_rows written from `joined_daily_rows`, the row texts joined by commas (append_snapshot_row),
// in place of snapshot.daily_rows: a close of a large month then holds its rows as one text, not as one string
// per row.
std::string write_period_snapshot(const PeriodSnapshot& snapshot, std::string_view joined_daily_rows);
// The same with the joined rows in parts (each joined by append_snapshot_row, empty parts passed over) written one
// after another, as if joined into one text first: a month close keeps one part per date and so never copies
// the month's rows into one more text of their size.
std::string write_period_snapshot(const PeriodSnapshot& snapshot, std::span<const std::string_view> joined_parts);
void append_snapshot_row(std::string& joined, std::string_view row);
// The lower-case hex SHA-256 of the text's bytes.
std::string snapshot_digest(std::string_view text);
// Whether the stored digest is the digest of the stored text.
bool snapshot_digest_matches(const PeriodClose& close);
// closed_at of a Unix time given in nanoseconds, in the host's local zone.
std::string snapshot_time_text(std::int64_t unix_ns);

// The month's valid close (its 'closed' row of the highest version), none when the month is open.
Result<std::optional<PeriodClose>> load_valid_close(core::Db& db, std::string_view month);
// The version the month's next close gets: one above its highest, whatever the status.
Result<std::int64_t> next_close_version(core::Db& db, std::string_view month);
// The month's changes, in id order.
Result<std::vector<PeriodChange>> load_period_changes(core::Db& db, std::string_view month);

}  // namespace vorn::attendance
