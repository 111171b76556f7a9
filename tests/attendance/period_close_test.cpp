// The month-close records: the snapshot text against a hand-written one, its digest, the closed_at form, and
// the valid close of a month on a real database.
#include "attendance/period_close.h"

#include <gtest/gtest.h>

#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

TEST(PeriodSnapshot, TheTextMemberByMemberAndItsDigest) {
  PeriodSnapshot s;
  s.month = "2024-02";
  s.from = "2024-02-01";
  s.to = "2024-02-29";
  s.closed_at = "2024-03-01T09:15:02.1234567+08:00";
  s.day_cutoff = "03:59";
  s.leave_day_minutes = 480;
  // Shifts and daily rows are ready-made JSON texts that the writer puts in as they are, in the
  // given order.
  s.shifts = {R"({"id":1,"name":"早班"})", R"({"id":2,"name":"晚班"})"};
  s.daily_rows = {R"({"a":1})", R"({"b":2})", R"({"c":3})"};
  const std::string text = write_period_snapshot(s);
  EXPECT_EQ(text,
            R"({"schema":2,"month":"2024-02","range":{"from":"2024-02-01","to":"2024-02-29"},)"
            R"("closed_at":"2024-03-01T09:15:02.1234567+08:00","rules":{"day_cutoff":"03:59","leave_day_minutes":480,)"
            R"("record_mode":"direction_or_first_last","shifts":[{"id":1,"name":"早班"},{"id":2,"name":"晚班"}]},)"
            R"("daily_rows":[{"a":1},{"b":2},{"c":3}]})");
  // Empty lists must still be written as [] and not left out.
  s.shifts.clear();
  s.daily_rows.clear();
  EXPECT_NE(write_period_snapshot(s).find(R"("shifts":[]},"daily_rows":[]})"), std::string::npos);

  // The published SHA-256 values of the empty text and of "abc", in lower-case hex.
  EXPECT_EQ(snapshot_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(snapshot_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  PeriodClose close;
  close.snapshot_json = text;
  close.snapshot_sha256 = snapshot_digest(text);
  EXPECT_TRUE(snapshot_digest_matches(close));
  // This replaces the brace that closes the last daily row. The digest covers the stored bytes, so
  // the text need not be valid JSON to be compared.
  close.snapshot_json[text.size() - 3] = '4';  // one character changed
  EXPECT_FALSE(snapshot_digest_matches(close));
}

TEST(PeriodSnapshot, ClosedAtIsLocalTimeWithTheFewestFractionDigits) {
  // Nanoseconds since the Unix epoch; the cases add a fraction of a second to it.
  constexpr std::int64_t k = 1709255702LL * 1'000'000'000;  // 2024-03-01 09:15:02 in Asia/Taipei
  // The fraction grows in groups of three digits: none, 3, 6 or 9. So 100 ms is written .100, and
  // 123,456,700 ns needs all nine digits.
  const std::pair<std::int64_t, const char*> cases[] = {
      {k, "2024-03-01T09:15:02+08:00"},
      {k + 123'000'000, "2024-03-01T09:15:02.123+08:00"},
      {k + 100'000'000, "2024-03-01T09:15:02.100+08:00"},
      {k + 123'456'000, "2024-03-01T09:15:02.123456+08:00"},
      {k + 123'456'700, "2024-03-01T09:15:02.123456700+08:00"},
      {k + 1, "2024-03-01T09:15:02.000000001+08:00"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(snapshot_time_text(ns), text);
}

class PeriodCloses : public test::DbTest {};

TEST_F(PeriodCloses, TheValidCloseIsTheClosedRowVersionsCountEveryRow) {
  // A month without a close is a successful result holding no value, not an error.
  EXPECT_FALSE(load_valid_close(db(), "2024-05").value().has_value());
  EXPECT_EQ(next_close_version(db(), "2024-05").value(), 1);
  // A reopened row no longer counts as the valid close but keeps its version number, so the next
  // close is 2 and not 1 again.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by,"
       "reopened_by,reopened_at,reopen_reason) VALUES('2024-05',1,'reopened','{\"v\":1}','a',3,4,'2024-06-03 10:00:00','補登')");
  EXPECT_FALSE(load_valid_close(db(), "2024-05").value().has_value());
  EXPECT_EQ(next_close_version(db(), "2024-05").value(), 2);
  // The digest 'b' does not belong to this snapshot, yet the row loads: load_valid_close leaves
  // checking to snapshot_digest_matches.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2024-05',2,'closed','{\"v\":2}','b',5)");
  const PeriodClose c = load_valid_close(db(), "2024-05").value().value();
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.status, "closed");
  EXPECT_EQ(c.snapshot_json, "{\"v\":2}");
  EXPECT_EQ(c.closed_by, 5);
  EXPECT_FALSE(c.reopened_by.has_value());
  // The insert gives no closed_at, so the table fills it in; 19 characters is the length of
  // "2024-06-03 10:00:00".
  EXPECT_EQ(c.closed_at.size(), 19u);
  EXPECT_EQ(next_close_version(db(), "2024-05").value(), 3);
  EXPECT_FALSE(load_valid_close(db(), "2024-06").value().has_value());

  // The second row's punch is dated 1 June but filed under May. Changes are selected by their
  // month column, so May has two and the June row stays out.
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,source,incorporated_close_id) "
       "VALUES('2024-05',7,'2024-05-31','18:00','live',1),('2024-05',NULL,'2024-06-01','01:00','dut',NULL),"
       "('2024-06',7,'2024-06-02','08:00','live',NULL)");
  const auto changes = load_period_changes(db(), "2024-05").value();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].incorporated_close_id, 1);
  // A change may belong to no person and to no later close; both come back as empty optionals
  // rather than as 0.
  EXPECT_EQ(changes[1].user_no, std::nullopt);
  EXPECT_EQ(changes[1].punch_time, "01:00");
  EXPECT_FALSE(changes[1].incorporated_close_id.has_value());
}

}  // namespace
}  // namespace vorn::attendance
