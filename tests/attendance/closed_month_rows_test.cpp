// The frozen rows of closed months read at their places in the stored text, against the rows the whole text
// parsed at once gives (the reading every snapshot had before), on a real database file: stored texts of the
// writer's layout and of others, kept for the process or not; a text changed after the close, however it
// changes, is never shown.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "attendance/day_row.h"
#include "attendance/period_close.h"
#include "attendance/person_day.h"
#include "attendance/record_reader.h"
#include "core/change_watch.h"
#include "core/database.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

using nlohmann::json;

// What a reader of the whole text gives for each person and date: the row's value as text, "none", or "error: …".
std::vector<std::string> whole_text_rows(const std::string& text, const std::string& digest, std::int64_t version,
                                         const std::vector<std::pair<std::int64_t, std::string>>& keys) {
  // A text that does not parse gives its parse error for every key, before the digest is looked
  // at.
  auto parsed = core::parse_json(text);
  if (!parsed)
    return std::vector<std::string>(
        keys.size(), "error: " + reader::with_position(parsed.error().detail, parsed.error().pos));
  if (snapshot_digest(text) != digest) return std::vector<std::string>(keys.size(), "error: " + std::string(kSnapshotIntegrityText));
  // Only the member of the outermost object is taken, so a daily_rows inside a shift does not
  // count.
  const core::JsonValue* rows = parsed->find("daily_rows");
  // The first row of each person and date, as the rows were found before they were read at their places.
  std::map<std::pair<std::int64_t, std::string>, const core::JsonValue*> first;
  if (rows && rows->is_array()) {
    for (const core::JsonValue& row : rows->items) {
      const core::JsonValue* engine = row.find("engine");
      const core::JsonValue* person = row.find("person_id");
      const core::JsonValue* day = row.find("date");
      // A row of another engine, or one without a usable person or date, is passed over and is no
      // error.
      if (!engine || !engine->is_string() || engine->text != kDayRowEngine || !person || !day || !day->is_string() ||
          person->kind != core::JsonKind::number)
        continue;
      std::optional<std::int64_t> id = person->as_int64();
      if (!id) {
        // When as_int64 gives nothing, the number's text is read as a double and taken only if it
        // is whole: 3.0 becomes 3, while 3.5 casts to 3, differs from it and is skipped.
        char* end = nullptr;
        const double d = std::strtod(person->text.c_str(), &end);
        if (end == person->text.c_str() || d != static_cast<double>(static_cast<std::int64_t>(d))) continue;
        id = static_cast<std::int64_t>(d);
      }
      // emplace leaves an existing key alone, which makes the first row win. The pointers lead
      // into parsed, which lives until the return.
      first.emplace(std::pair{*id, day->text}, &row);
    }
  }
  std::vector<std::string> out;
  for (const auto& key : keys) {
    const auto found = first.find(key);
    // Exceptions are off, so a failed parse gives a discarded value. Like the null of a missing
    // key, it is not an object and becomes "none".
    json value = found == first.end() ? json() : json::parse(core::json_compact(*found->second), nullptr, false);
    if (!value.is_object()) {
      out.emplace_back("none");
      continue;
    }
    // The two members a frozen row carries beyond the stored ones. json keeps its members sorted
    // by name, so the dump does not depend on when they were added.
    value["frozen"] = true;
    value["close_version"] = version;
    out.push_back(value.dump());
  }
  return out;
}

// Turns the three outcomes (an error, no row, a row) into the same strings whole_text_rows gives,
// so the two lists can be compared directly.
std::string read_row(ClosedMonthRows& closed, core::Db& db, const std::string& date, std::int64_t person_id) {
  auto r = closed.frozen_row(db, date, person_id);
  if (!r) return "error: " + r.error().message;
  return *r ? (*r)->dump() : "none";
}

// The extra text is pasted in before the closing brace, so it is either empty or begins with its
// own comma.
std::string row(std::int64_t person, const std::string& date, const std::string& extra) {
  return R"({"engine":"workbench_v1","person_id":)" + std::to_string(person) + R"(,"date":")" + date + "\"" + extra +
         "}";
}

// Rows of three people on three dates, with strings that hold brackets, quotes and escapes, nested values, a
// person id written with a fraction, a row of another engine, and a second row of one key (the first counts).
std::vector<std::string> fixture_rows() {
  return {
      row(1, "2025-01-06", R"(,"status":"已打卡","note":"} ] { [ \" \\","pairs":[{"in":"08:00","out":[1,[2,{}]]}])"),
      row(1, "2025-01-07", R"(,"status":"缺卡","flags":["\"}","\\\\"],"x":null,"y":true,"z":-1.5e3)"),
      row(2, "2025-01-06", R"(,"status":"請假","name":"王\u5c0f明")"),
      R"({"engine":"workbench_v1","person_id":3.0,"date":"2025-01-06","status":"休息日"})",
      R"({"engine":"roster","person_id":3,"date":"2025-01-07","status":"別的"})",
      row(2, "2025-01-06", R"(,"status":"第二筆")"),
      row(3, "2025-01-08", R"(,"deep":[[[[{"a":[[[]]]}]]]])"),
      row(2, "2025-01-08", ""),
  };
}

PeriodSnapshot fixture_snapshot(std::vector<std::string> rows) {
  PeriodSnapshot s;
  s.month = "2025-01";
  s.from = "2025-01-01";
  s.to = "2025-01-31";
  s.closed_at = "2025-02-01T00:00:00+08:00";
  s.day_cutoff = "03:59";
  // The note holds text that looks like the start of the rows but lies inside a string; a reader
  // that searched the text without following strings could begin here.
  s.shifts = {R"({"id":1,"name":"日班","note":",\"daily_rows\":[ ]"})"};
  s.daily_rows = std::move(rows);
  return s;
}

// Puts a space and a line break between the bracket that opens the rows and the first row. The
// JSON means the same, but places and digest differ from the writer's.
std::string with_blanks(std::string text) {
  const auto at = text.find("[{\"engine\"");
  return text.substr(0, at + 1) + " \n" + text.substr(at + 1);
}

// Each test stores a text with store, then compares all_rows, the reader under test, with
// expected_rows, the whole-text reading. Both go through four people and four dates in the same
// order, because the lists are compared by position; the lists of 16 in the tests rest on this
// too.
class ClosedMonthRowsTest : public test::DbTest {
 protected:
  // The path as SQLite itself holds it for the open database, which is the form handed to
  // keep_closed_month_rows and tell_everything_changed.
  std::string file() { return sqlite3_db_filename(db().raw(), "main"); }
  // The digest is given apart from the text, so a case can store a pair that does not match.
  void store(const std::string& text, const std::string& digest, std::int64_t version = 1) {
    ASSERT_TRUE(db().run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                         "closed_by) VALUES('2025-01',?1,'closed',?2,?3,1)",
                         version, text, digest));
  }
  // Every person and date of the fixture, and one of neither, read by a fresh owner as one request does.
  std::vector<std::string> all_rows() {
    // A new owner on each call: what a second call still has from the first was kept outside the
    // owner.
    ClosedMonthRows closed;
    std::vector<std::string> out;
    for (std::int64_t person : {1, 2, 3, 9})
      for (const char* date : {"2025-01-06", "2025-01-07", "2025-01-08", "2025-01-20"})
        out.push_back(read_row(closed, db(), date, person));
    return out;
  }
  std::vector<std::string> expected_rows(const std::string& text, const std::string& digest, std::int64_t version) {
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (std::int64_t person : {1, 2, 3, 9})
      for (const char* date : {"2025-01-06", "2025-01-07", "2025-01-08", "2025-01-20"}) keys.emplace_back(person, date);
    return whole_text_rows(text, digest, version, keys);
  }
};

TEST_F(ClosedMonthRowsTest, RowsAreThoseOfTheWholeTextForEveryLayout) {
  const std::string writer = write_period_snapshot(fixture_snapshot(fixture_rows()));
  std::string bad_row = writer;
  // Eight characters replace eight, so only this one value is broken. The whole text then fails to
  // parse, and the keys of sound rows must give the error as well.
  bad_row.replace(bad_row.find("\"x\":null"), 8, "\"x\":nul ");
  PeriodSnapshot nested = fixture_snapshot(fixture_rows());
  // The decoy has the key of a real row but no status; taking it would show up as a row with
  // members missing.
  nested.shifts = {R"({"id":1,"daily_rows":[{"engine":"workbench_v1","person_id":1,"date":"2025-01-06"}]})"};
  struct Case {
    const char* name;
    std::string text;
    std::string digest;  // empty: the text's own
  };
  const std::vector<Case> cases = {
      {"the writer's layout", writer, ""},
      {"blanks between the rows", with_blanks(writer), ""},
      {"no rows at all", write_period_snapshot(fixture_snapshot({})), ""},
      {"no daily_rows member", R"({"schema":2,"month":"2025-01"})", ""},
      {"a row that does not parse", bad_row, ""},
      {"cut short", writer.substr(0, writer.size() - 40), ""},
      {"text after the end", writer + "x", ""},
      {"another digest", writer, std::string(64, 'a')},
      {"an empty text", "", ""},
      {"a shift with a daily_rows member", write_period_snapshot(nested), ""},
  };
  // The pass without keeping goes first, because keep_closed_month_rows holds for the process and
  // nothing here turns it off again.
  for (const bool kept : {false, true}) {
    if (kept) {
      ASSERT_TRUE(keep_closed_month_rows(file()));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kept ? " (kept)" : ""));
      // Every case stores version 1 of the same month, so the row of the case before has to go.
      exec("DELETE FROM attendance_period_closes");
      const std::string digest = c.digest.empty() ? snapshot_digest(c.text) : c.digest;
      store(c.text, digest);
      const auto expected = expected_rows(c.text, digest, 1);
      EXPECT_EQ(all_rows(), expected);
      EXPECT_EQ(all_rows(), expected);  // again, from what was kept
    }
  }
  // The writer's rows are found: the fixture is not all "none".
  exec("DELETE FROM attendance_period_closes");
  store(writer, snapshot_digest(writer));
  ClosedMonthRows closed;
  // The fixture has two rows for this key; the status is that of the first, not 第二筆.
  EXPECT_EQ(json::parse(read_row(closed, db(), "2025-01-06", 2)).at("status"), "請假");
  EXPECT_EQ(json::parse(read_row(closed, db(), "2025-01-06", 3)).at("status"), "休息日");
  // Person 3 does have a row on this date, but it is of the engine "roster".
  EXPECT_EQ(read_row(closed, db(), "2025-01-07", 3), "none");
}

TEST_F(ClosedMonthRowsTest, RowsAcrossThePartsOfALongTextAreThoseOfTheWholeText) {
  // Some 2.5 MB of rows, so that rows, strings and escapes fall across the 1 MiB parts the text is read in.
  std::vector<std::string> rows;
  for (int person = 1; person <= 1500; ++person) {
    for (const char* date : {"2025-01-06", "2025-01-07"}) {
      std::string pad;
      // The number of pieces varies from 80 to 169, so rows do not fall at a regular distance from
      // the part borders. Person 1 gets 80 + 37 = 117 pieces of six bytes each, 702 in all; every
      // seventh is an escaped quote followed by brackets.
      for (int k = 0; k < 80 + (person * 37) % 90; ++k) pad += (k % 7 == 0) ? "\\\"}{][" : "打卡";
      rows.push_back(row(person, date, R"(,"pad":")" + pad + R"(","n":[)" + std::to_string(person) + "]"));
    }
  }
  const std::string text = write_period_snapshot(fixture_snapshot(rows));
  // More than 2 MiB means at least three parts, so at least two borders are crossed.
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  const std::string digest = snapshot_digest(text);
  store(text, digest);
  std::vector<std::pair<std::int64_t, std::string>> keys;
  // Person 1501 and the date 2025-01-08 have no rows, so keys that are not found are asked for
  // too.
  for (int person = 1; person <= 1501; ++person)
    for (const char* date : {"2025-01-06", "2025-01-07", "2025-01-08"}) keys.emplace_back(person, date);
  const auto expected = whole_text_rows(text, digest, 1, keys);
  for (const bool kept : {false, true}) {
    if (kept) {
      ASSERT_TRUE(keep_closed_month_rows(file()));
    }
    ClosedMonthRows closed;
    std::vector<std::string> got;
    for (const auto& [person, date] : keys) got.push_back(read_row(closed, db(), date, person));
    EXPECT_EQ(got, expected);
    // The rows were read at their places in the stored text, not from a month parsed whole (which would go on
    // giving them): the text changed on the connection is refused at once by the same owner.
    std::string changed = text;
    // The search starts in the middle, far from person 1's row at the front. One three-byte
    // character replaces another, so length and places stay the same, and only the digest over the
    // whole text can tell.
    changed.replace(changed.find("打卡", text.size() / 2), std::string("打").size(), "卡");
    ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1", changed));
    EXPECT_EQ(read_row(closed, db(), "2025-01-06", 1), "error: " + std::string(kSnapshotIntegrityText));
    // The second pass reads the same stored row and needs the original text back.
    ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1", text));
  }
}

TEST_F(ClosedMonthRowsTest, AChangedTextIsNeverShown) {
  ASSERT_TRUE(keep_closed_month_rows(file()));
  const std::string text = write_period_snapshot(fixture_snapshot(fixture_rows()));
  const std::string digest = snapshot_digest(text);
  store(text, digest);
  const auto closed_rows = expected_rows(text, digest, 1);
  // This first read also fills what is kept, so the changes below meet rows that have already been
  // read.
  ASSERT_EQ(all_rows(), closed_rows);

  std::string same_length = text;
  // 已 and 未 take three bytes each, so the length does not change.
  same_length.replace(same_length.find("已打卡"), std::string("已打卡").size(), "未打卡");
  std::string longer = text;
  // The text is still valid JSON, ten bytes longer, so the refusal can come only from the digest.
  longer.insert(longer.find("\"status\":\"缺卡\""), "\"added\":1,");
  // Keys without a row are refused as well: until the digest fits, "none" cannot be told either.
  const std::vector<std::string> refused(16, "error: " + std::string(kSnapshotIntegrityText));

  int copies = 0;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;  // stores the text given
  };
  const std::vector<Case> cases = {
      {"updated on this connection",
       [&](const std::string& t) { ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1", t)); }},
      {"updated by another process",
       [&](const std::string& t) {
         // The write goes through a separate connection, so the change counts SQLite keeps for
         // db() do not move.
         auto other = core::Db::open_raw(path_, core::kOpenFlags);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->run("UPDATE attendance_period_closes SET snapshot_json=?1", t));
       }},
      {"the whole file restored from a copy",
       [&](const std::string& t) {
         // Each restore takes a new file name, since a file used before already holds a row with
         // id 1.
         const std::string copy = dir_.file("copy-" + std::to_string(++copies) + ".db");
         {
           // The inner block closes this connection before the file is opened again for reading.
           // The row gets the original digest, so a changed text does not fit it.
           auto source = core::open_database(copy);
           ASSERT_TRUE(source);
           ASSERT_TRUE(source->run("INSERT INTO attendance_period_closes(id,month,version,status,snapshot_json,"
                                   "snapshot_sha256,closed_by) VALUES(1,'2025-01',1,'closed',?1,?2,1)",
                                   t, digest));
         }
         auto source = core::Db::open_raw(copy, SQLITE_OPEN_READONLY);
         // SQLite refuses to start a backup into a connection with an open read transaction, so
         // cached statements are dropped first.
         db().clear_statement_cache();
         ASSERT_TRUE(source);
         sqlite3_backup* backup = sqlite3_backup_init(db().raw(), "main", source->raw(), "main");
         ASSERT_NE(backup, nullptr) << sqlite3_errmsg(db().raw());
         // A step of -1 copies all pages at once, and SQLITE_DONE means that the copy is complete.
         ASSERT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
         ASSERT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
         // The backup replaces pages without running an UPDATE on db(), so the change is announced
         // by hand.
         core::tell_everything_changed(file());
       }},
  };
  for (const Case& c : cases) {
    for (const std::string* changed : {&same_length, &longer}) {
      SCOPED_TRACE(std::string(c.name) + (changed == &longer ? ", longer" : ", same length"));
      c.change(*changed);
      EXPECT_EQ(all_rows(), refused);
      // Putting the text back must bring the rows back, so a refusal may not stick.
      c.change(text);
      EXPECT_EQ(all_rows(), closed_rows);
    }
  }

  // The text and its digest changed together read as the new text.
  ASSERT_TRUE(db().run("UPDATE attendance_period_closes SET snapshot_json=?1,snapshot_sha256=?2", same_length,
                       snapshot_digest(same_length)));
  EXPECT_EQ(all_rows(), expected_rows(same_length, snapshot_digest(same_length), 1));
}

TEST_F(ClosedMonthRowsTest, AReopenAndANewCloseAreSeen) {
  ASSERT_TRUE(keep_closed_month_rows(file()));
  const std::string first = write_period_snapshot(fixture_snapshot(fixture_rows()));
  store(first, snapshot_digest(first), 1);
  ASSERT_EQ(all_rows(), expected_rows(first, snapshot_digest(first), 1));
  exec("UPDATE attendance_period_closes SET status='reopened' WHERE version=1");
  // The text and digest are still stored and still fit; the status alone takes the rows away, as
  // "none" and not as an error.
  EXPECT_EQ(all_rows(), std::vector<std::string>(16, "none"));
  const std::string second = write_period_snapshot(fixture_snapshot({row(1, "2025-01-06", R"(,"status":"重結")")}));
  store(second, snapshot_digest(second), 2);
  const auto rows = all_rows();
  // The second close has a single row. The other keys must give "none" and not fall back to the
  // rows of version 1.
  EXPECT_EQ(rows, expected_rows(second, snapshot_digest(second), 2));
  EXPECT_EQ(json::parse(rows.front()).at("close_version"), 2);
}

TEST_F(ClosedMonthRowsTest, OwnersOnManyConnectionsAtOnceReadTheSameRows) {
  ASSERT_TRUE(keep_closed_month_rows(file()));
  const std::string text = write_period_snapshot(fixture_snapshot(fixture_rows()));
  store(text, snapshot_digest(text));
  const auto expected = expected_rows(text, snapshot_digest(text), 1);
  // One owner serves all six threads, while each thread opens a connection of its own.
  ClosedMonthRows shared;
  // Sized before the threads start, so each thread fills only its own element and the outer vector
  // does not move under them.
  std::vector<std::vector<std::string>> got(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      auto own = core::open_database(path_);
      // A thread that cannot open the database leaves its list empty, and the comparison after the
      // joins then fails.
      if (!own) return;
      for (std::int64_t person : {1, 2, 3, 9})
        for (const char* date : {"2025-01-06", "2025-01-07", "2025-01-08", "2025-01-20"})
          got[i].push_back(read_row(shared, *own, date, person));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& rows : got) EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace vorn::attendance
