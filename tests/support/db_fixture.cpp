/*
 * Runs SQL against a test database and turns errors into gtest failures; every query here ends in
 * db_rows, and SetUp must have filled db_ before a DbTest method uses it.
 */
#include "support/db_fixture.h"

#include "core/database.h"

namespace vorn::test {

std::vector<std::string> db_rows(core::Db& db, const std::string& query) {
  std::vector<std::string> out;
  auto stmt = db.prepare(query);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message << "\n" << query;
    return out;
  }
  while (true) {
    auto more = stmt->step();
    // Rows read before a failed step stay in out, so the caller gets them beside the recorded
    // failure.
    if (!more) {
      ADD_FAILURE() << more.error().message << "\n" << query;
      break;
    }
    if (!*more) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i) line += "|";
      line += stmt->is_null(i) ? std::string("NULL") : stmt->text(i);
    }
    out.push_back(line);
  }
  return out;
}

std::string db_one(core::Db& db, const std::string& query) {
  auto r = db_rows(db, query);
  return r.empty() ? std::string("<no row>") : r.front();
}

void DbTest::SetUp() {
  auto opened = core::open_database(path_);
  ASSERT_TRUE(opened) << opened.error().message;
  db_.emplace(std::move(*opened));
}

void DbTest::exec(const std::string& sql) {
  auto r = db_->exec(sql);
  ASSERT_TRUE(r) << r.error().message << "\n" << sql;
}

// A failed query makes one() give "<no row>", on which std::stoll throws std::invalid_argument.
long long DbTest::count(const std::string& from) { return std::stoll(one("SELECT COUNT(*) FROM " + from)); }

}  // namespace vorn::test
