// The runs list's check of a stored snapshot against the library's own, nlohmann::json::accept, which it stands in
// for: the same answer on hand-picked texts at every rule's edge, on a stored snapshot of the fixture month and on
// thousands of its mutations, and on random texts of JSON's tokens.
#include "core/json_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "calculation_fixture.h"
#include "payroll/payroll_calculation.h"
#include "payroll/payroll_json.h"
#include "platform/clock.h"
#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::payroll {
namespace {

using core::is_json_text;

// Puts the same bytes through two JSON checkers and fails where they differ, so no expected
// verdict is written down, except that the unmutated snapshot must pass. The hand-picked texts go
// through this helper. The two random tests call the checkers themselves, because they also count
// how many texts were accepted. Those counts keep the agreement from resting on rejected texts
// alone. The snapshot comes from a real calculation over a temporary database, which needs a clock
// installed while it runs.
void expect_same(const std::string& text) {
  EXPECT_EQ(is_json_text(text), nlohmann::json::accept(text)) << "text: " << ::testing::PrintToString(text);
}

TEST(JsonCheck, HandPickedTextsAtEveryRulesEdge) {
  // A text with a NUL inside is built with its length, since a plain literal would end at the NUL.
  // The long runs of nines sit on both sides of the largest double: 308 nines are just under 1e308
  // and finite, while 309 nines come to about 1e309 and overflow.
  const std::vector<std::string> texts = {
      "", " ", "{}", "[]", " {} ", "{", "}", "[", "]", "[}", "{]", "{}{}", "{} x", "[] ,", "null", "nul", "nulll",
      "true", "tru", "truex", "false", "fals", "[true,false,null]", "[true false]", "[,]", "[1,]", "[,1]", "[1,,2]",
      "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":1,\"b\":2}", "{\"a\" : 1 , \"b\" :[ ] }", "{a:1}", "{'a':1}",
      "{\"a\":1 \"b\":2}", "{1:1}", "{\"a\":{\"b\":{\"c\":[[[]]]}}}", "[[[[[[[[[[]]]]]]]]]]", "[[[[[[[[[[]]]]]]]]]",
      " \t\n\r[ \t\n\r1 \t\n\r] \t\n\r", "\f[]", "[\v1]", "\xC2\xA0[]",
      // numbers
      "0", "-0", "00", "01", "-01", "1.", ".1", "1.0", "-1.5e10", "1e", "1e+", "1e-", "1E+2", "1e+2", "1e-2", "+1", "-",
      "--1", "0x10", "1.5.2", "1e5e5", "0e0", "-0.0e-0", "123456789012345678901234567890", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e308", "1.7976931348623157e308",
      "1.7976931348623159e308", "1e309", "-1e309", "1e400", "1e-400", "-1e-400", "4.9e-324", "2e-324",
      std::string(308, '9'), std::string(309, '9'), "[1e400]", "{\"a\":1e999}", "1 2", "[1 2]", "NaN", "Infinity",
      // strings
      "\"\"", "\"a\"", "\"", "\"a", "a\"", "\"\\\"\"", "\"\\\\\"", "\"\\/\"", "\"\\b\\f\\n\\r\\t\"", "\"\\a\"", "\"\\x41\"",
      "\"\\u0041\"", "\"\\u00e9\"", "\"\\u00E9\"", "\"\\u004\"", "\"\\u00g1\"", "\"\\u\"", "\"\\", "\"\\u12", "\"\\uD83D\\uDE00\"",
      "\"\\uD83D\"", "\"\\uD83Dx\"", "\"\\uD83D\\u0041\"", "\"\\uDE00\"", "\"\\uDBFF\\uDFFF\"", "\"\\uD800\\uDC00\"",
      "\"\\uD83D\\\"", "\"\\uD83D\\u\"", std::string("\"a\0b\"", 5), std::string("\0", 1), std::string("[]\0", 3), std::string("[]\0x", 4), std::string(" 1 \0 2", 6),
      std::string("[\0]", 3), std::string("[1\0", 3), std::string("tr\0ue", 5), std::string("1\0", 2), std::string("\xEF\xBB\xBF\0", 4),
      "\"\x01\"", "\"\x1F\"", "\"\x7F\"", "\"\t\"", "\"\n\"",
      // UTF-8
      "\"\xC3\xA9\"", "\"\xE8\x96\xAA\"", "\"\xF0\x9F\x98\x80\"", "\"\x80\"", "\"\xBF\"", "\"\xC0\x80\"", "\"\xC1\xBF\"",
      "\"\xC2\x7F\"", "\"\xC2\xC0\"", "\"\xC2\"", "\"\xDF\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\x9F\xBF\"", "\"\xE0\xA0\x80\"",
      "\"\xE1\x80\x80\"", "\"\xEC\xBF\xBF\"", "\"\xED\x80\x80\"", "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"",
      "\"\xEE\x80\x80\"", "\"\xEF\xBF\xBF\"", "\"\xEF\xBF\"", "\"\xF0\x80\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"", "\"\xF1\x80\x80\x80\"", "\"\xF3\xBF\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\xF0\x9F\x98\"", "\xC3\xA9",
      // the byte-order mark
      "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}", "\xEF{}", "\xEF", " \xEF\xBB\xBF{}", "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF 1",
      // comments are not JSON here
      "/* */ {}", "{} // x", "[1/*x*/]",
  };
  for (const std::string& text : texts) expect_same(text);
}

// The fixture month's snapshot as the runs store it.
std::string stored_snapshot() {
  // Declared before the database, so it is destroyed after it: the database object goes first,
  // then the directory that holds its file.
  vorn::test::TempDir dir;
  core::Db db = core::open_database(dir.file("s.db")).value();
  test::seed_fixture_month(db);
  return payroll_json(calculate_payroll(db, "2025-05").value());
}

TEST(JsonCheck, AStoredSnapshotAndEveryMutationOfIt) {
  platform::ManualClock clock;
  // The clock is process-wide and held by address, and the calculation stamps the snapshot with a
  // time. It is taken out again right after the snapshot is made, before this local object goes
  // out of scope.
  platform::set_clock(&clock);
  const std::string snapshot = stored_snapshot();
  platform::set_clock(nullptr);
  // Fatal on purpose: mutations of an empty or tiny text would prove little, and pick needs a size
  // of at least 1.
  ASSERT_GT(snapshot.size(), 1000u);
  ASSERT_TRUE(is_json_text(snapshot));
  expect_same(snapshot);
  // The bytes a mutation puts in: JSON's own, and some that break a rule.
  const std::string bytes =
      std::string("{}[],:\"\\ \t\n\r0123456789-+.eEtrufalsn/bu\xC3\xA9\xE8\xF0\x80\xBF\xFF\xEF\x01") + std::string(1, '\0');
  // A fixed seed lets a failing mutation come back on the next run. The engine's sequence is set
  // by the standard, but the distribution's is not, so another standard library may produce other
  // texts.
  std::mt19937 random(20250531);
  // Gives an index from 0 to n - 1, both included. n must not be 0, because n - 1 would wrap to
  // the largest std::size_t.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int differences = 0, valid = 0;
  // Stops after ten differences, so a broken checker does not print thousands of whole snapshots.
  for (int i = 0; i < 6000 && differences < 10; ++i) {
    std::string text = snapshot;
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      const std::size_t at = pick(text.size());
      switch (pick(5)) {
        case 0: text[at] = bytes[pick(bytes.size())]; break;
        case 1: text.insert(at, 1, bytes[pick(bytes.size())]); break;
        // Removes 1 to 4 bytes, fewer when the end of the text comes first.
        case 2: text.erase(at, 1 + pick(4)); break;
        // Copies a piece of 1 to 20 bytes to another place, which can double a key, a comma or a
        // bracket. substr returns its own string, so the insert does not read from the text it is
        // changing.
        case 3: text.insert(at, text.substr(pick(text.size()), 1 + pick(20))); break;
        default: text[at] = static_cast<char>(pick(256)); break;
      }
      // The next edit picks a position in this text, and pick cannot take a size of 0.
      if (text.empty()) text = "x";
    }
    const bool accepted = nlohmann::json::accept(text);
    valid += accepted;
    if (is_json_text(text) != accepted) {
      ++differences;
      ADD_FAILURE() << "differs on a mutation " << i << ": " << ::testing::PrintToString(text);
    }
  }
  // Some mutations keep the text JSON (a digit for a digit), most break it.
  EXPECT_GT(valid, 30);
  // The upper bound catches mutations that hardly ever break the text, which would leave the
  // rejecting side untested.
  EXPECT_LT(valid, 5500);
}

TEST(JsonCheck, RandomTextsOfJsonsTokens) {
  const std::vector<std::string> tokens = {"{", "}", "[", "]", ",", ":", "\"a\"", "\"\\u00e9\"", "\"\\uD83D\\uDE00\"",
                                           "\"\\uD83D\"", "\"", "0", "-1", "1.5", "2e8", "1e400", "01", "true", "null",
                                           "fals", " ", "\n", "\xEF\xBB\xBF", "\"\xE8\x96\xAA\"", "\"\xC0\"", "\\",
                                           std::string(1, '\0')};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int valid = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string text;
    // Joins 1 to 10 tokens with nothing between them, so neighbours can merge into new ones: 1.5
    // followed by 2e8 reads as 1.52e8, and 0 followed by 1.5 as the malformed 01.5.
    for (std::size_t n = 1 + pick(10); n > 0; --n) text += tokens[pick(tokens.size())];
    const bool accepted = nlohmann::json::accept(text);
    valid += accepted;
    // Ends the test at the first difference; the texts are short enough for one to show the cause.
    ASSERT_EQ(is_json_text(text), accepted) << ::testing::PrintToString(text);
  }
  EXPECT_GT(valid, 1000);
}

}  // namespace
}  // namespace vorn::payroll
