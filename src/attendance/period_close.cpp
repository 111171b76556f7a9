/*
 * Writes the snapshot text of a closed month, computes and compares its digest, and reads the
 * stored closes and later changes back. The overloads of write_period_snapshot all end in the one
 * taking parts, so the same rows give the same bytes however they were joined. Nothing here
 * inserts or updates a row; storing the text with its digest is left to the caller.
 */
#include "attendance/period_close.h"

#include <fmt/format.h>

#include "core/sha256.h"
#include "platform/clock.h"

namespace vorn::attendance {

namespace {

void append_joined(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += texts[i];
  }
  out += ']';
}

}  // namespace

// An empty `joined` marks the first row, so each text must start out empty.
void append_snapshot_row(std::string& joined, std::string_view row) {
  if (!joined.empty()) joined += ',';
  joined += row;
}

std::string write_period_snapshot(const PeriodSnapshot& s) {
  std::string joined;
  for (const std::string& row : s.daily_rows) append_snapshot_row(joined, row);
  return write_period_snapshot(s, joined);
}

std::string write_period_snapshot(const PeriodSnapshot& s, std::string_view joined_daily_rows) {
  // The span covers the parameter itself and is valid only during this call.
  return write_period_snapshot(s, std::span(&joined_daily_rows, 1));
}

std::string write_period_snapshot(const PeriodSnapshot& s, std::span<const std::string_view> joined_parts) {
  std::string out = "{\"schema\":2,\"month\":\"" + s.month + "\",\"range\":{\"from\":\"" + s.from + "\",\"to\":\"" +
                    s.to + "\"},\"closed_at\":\"" + s.closed_at + "\",\"rules\":{\"day_cutoff\":\"" + s.day_cutoff +
                    "\",\"leave_day_minutes\":" + std::to_string(s.leave_day_minutes) + ",\"record_mode\":\"" +
                    std::string(kSnapshotRecordMode) + "\",\"shifts\":";
  append_joined(out, s.shifts);
  out += "},\"daily_rows\":[";
  // Two bytes for the closing "]}" and one per part for its comma, so the rows are appended
  // without the text growing again.
  std::size_t size = out.size() + 2;
  for (std::string_view part : joined_parts) size += part.size() + 1;
  out.reserve(size);
  // A flag and not the index decides on the comma, because empty parts are skipped: "a", "", "b"
  // gives "a,b".
  bool first = true;
  for (std::string_view part : joined_parts) {
    if (part.empty()) continue;
    if (!first) out += ',';
    out += part;
    first = false;
  }
  out += "]}";
  return out;
}

std::string snapshot_digest(std::string_view text) { return core::sha256_hex(text); }

// Hashes the stored bytes as they are; parsing and rewriting the JSON first could change the
// digest.
bool snapshot_digest_matches(const PeriodClose& close) {
  return snapshot_digest(close.snapshot_json) == close.snapshot_sha256;
}

std::string snapshot_time_text(std::int64_t unix_ns) {
  std::int64_t seconds = unix_ns / 1'000'000'000;
  std::int64_t nanos = unix_ns % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 ns becomes
  // second -1 and 999,999,999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const std::tm t = platform::local_tm(seconds);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                t.tm_hour, t.tm_min, t.tm_sec);
  // Tries the shortest form first: 120,000,000 ns gives ".120", 500,000 gives ".000500" and
  // 123,456,700 needs all nine digits.
  if (nanos % 1'000'000 == 0 && nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) out += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0) out += fmt::format(".{:09}", nanos);
  const long offset = t.tm_gmtoff;
  // The sign is written apart from the digits: -12,600 seconds gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

Result<std::optional<PeriodClose>> load_valid_close(core::Db& db, std::string_view month) {
  auto stmt = TRY(db.prepare(
      "SELECT id,month,version,status,snapshot_json,snapshot_sha256,closed_by,closed_at,reopened_by,reopened_at,"
      "reopen_reason FROM attendance_period_closes WHERE month=?1 AND status='closed' ORDER BY version DESC LIMIT 1"));
  TRY(stmt.bind_all(month));
  // An open month is an empty result, not an error. The digest is not checked here; that takes
  // snapshot_digest_matches.
  if (!TRY(stmt.step())) return std::optional<PeriodClose>();
  PeriodClose c;
  c.id = stmt.int64(0);
  c.month = stmt.text(1);
  c.version = stmt.int64(2);
  c.status = stmt.text(3);
  c.snapshot_json = stmt.text(4);
  c.snapshot_sha256 = stmt.text(5);
  c.closed_by = stmt.int64(6);
  c.closed_at = stmt.text(7);
  c.reopened_by = stmt.opt_int64(8);
  c.reopened_at = stmt.opt_text(9);
  c.reopen_reason = stmt.text(10);
  return std::optional<PeriodClose>(std::move(c));
}

Result<std::int64_t> next_close_version(core::Db& db, std::string_view month) {
  // Without a close MAX is null and the result is 1. Reopened versions count too, so no number is
  // used twice. The number is only read, not reserved.
  return TRY(db.query_int("SELECT COALESCE(MAX(version),0)+1 FROM attendance_period_closes WHERE month=?1", month))
      .value_or(1);
}

Result<std::vector<PeriodChange>> load_period_changes(core::Db& db, std::string_view month) {
  auto stmt = TRY(db.prepare(
      "SELECT id,month,user_no,punch_date,punch_time,source,received_at,incorporated_close_id "
      "FROM attendance_period_changes WHERE month=?1 ORDER BY id"));
  TRY(stmt.bind_all(month));
  std::vector<PeriodChange> out;
  while (TRY(stmt.step())) {
    // Filled by position, so the selected columns must keep the member order of PeriodChange.
    out.push_back(PeriodChange{stmt.int64(0), stmt.text(1), stmt.opt_int64(2), stmt.text(3), stmt.text(4),
                               stmt.text(5), stmt.text(6), stmt.opt_int64(7)});
  }
  return out;
}

}  // namespace vorn::attendance
