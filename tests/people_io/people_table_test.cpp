// The people table: CSV splitting, the date rule, the header names and the row rules read back from the parsed
// rows, on a real database for the look-ups.
#include "people_io/people_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/db_fixture.h"

namespace vorn::people_io {
namespace {

// The table covers cell ends as well as quotes: a comma at the end of a record leaves an empty
// last cell, with or without a line end after it. A quote inside an unquoted cell stays literal,
// and text after a closing quote joins the same cell, so "ab"cd reads as abcd.
TEST(PeopleCsv, QuotesOpenOnlyAtACellsStartAndEveryLineEndEndsARecord) {
  using Records = std::vector<CsvRecord>;
  struct Case {
    std::string text;
    Records records;
  };
  // Blank records are kept between filled ones, as one empty cell, but dropped from the tail,
  // where spaces and bare commas count as blank too. The byte order mark is a separate literal
  // because a and b are hex digits and would otherwise extend the \xBF escape.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" "a,b\r\nc", {{"a", "b"}, {"c"}}},
      {"a,\n", {{"a", ""}}},
      {"a,", {{"a", ""}}},
      {"x\"y\",\"p,\"\"q\"\"\nr\"\n", {{"x\"y\"", "p,\"q\"\nr"}}},
      {"\"ab\"cd,e\rf\n\n \n", {{"abcd", "e"}, {"f"}}},
      {"a;b\tc\n\nd\n  ,\n\n", {{"a;b\tc"}, {""}, {"d"}}},
  };
  for (const Case& c : cases) {
    auto r = parse_csv_records(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.records) << c.text;
  }
  // The quote opens at the start of the second record and runs to the end of the input, so the
  // whole text is refused, including the good first record.
  EXPECT_EQ(parse_csv_records("a\n\"b\n").error().message, "CSV 引號未成對，請修正檔案後再匯入");
  // The line end inside the quotes belongs to the cell, so the first record ends only after d.
  EXPECT_EQ(first_csv_record("A,\"b\nc\",d\nrest"), (CsvRecord{"A", "b\nc", "d"}));
}

TEST(PeopleCsv, FiftyThousandPeopleAndAnyBlankTailAreAcceptedOneMoreIsNot) {
  std::string text = "name\n";
  for (int i = 0; i < 50'000; ++i) text += "p\n";
  auto ok = parse_csv_records(text + std::string(200'000, '\n'));
  ASSERT_TRUE(ok);
  // The header is a record as well: 1 + 50,000 people, with none of the 200,000 blank lines
  // counted.
  EXPECT_EQ(ok->size(), 50'001u);
  // With q after them, the blank lines are no longer a tail, and q is person 50,001.
  EXPECT_EQ(parse_csv_records(text + "\n\nq\n").error().message, "單次最多匯入 50,000 位人員");
}

// Bare numbers are read as spreadsheet day serials counted from 1899-12-30, so 45292.75 is
// 2024-01-01 with its time of day dropped. 9999 and 80000 fall outside the accepted range. A day
// that does not exist, such as February 30, is refused and not carried into March.
TEST(PeopleCsv, ImportDates) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"10000", "1927-05-18"},      {"9999", std::nullopt},       {"80000", std::nullopt},
      {"45292.75", "2024-01-01"},   {"2024/1/1 08:00", "2024-01-01"}, {"2024/3/5 08:30", "2024-03-05"},
      {" 2024-02-29 ", "2024-02-29"}, {"2024-02-30", std::nullopt}, {"1130101", std::nullopt},
      {"2024-1", std::nullopt},     {"2024-01-01-01", std::nullopt}, {"民國113年", std::nullopt},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(normalize_import_date(text), date) << text;
  EXPECT_EQ(normalize_header_cell(" \xEF\xBB\xBFUser_No "), "user_no");
}

class PeopleTable : public test::DbTest {
 protected:
  Result<std::vector<PeopleImportRow>> parse(const std::string& text) { return parse_people_table(db(), text); }
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns a row.
  PeopleImportRow one(const std::string& text) {
    auto rows = parse(text);
    EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().message);
    if (!rows || rows->size() != 1) return {};
    return rows->front();
  }
};

TEST_F(PeopleTable, EveryHeaderNameReadsItsColumn) {
  // The position cell below is looked up in this table. It says manager in lower case, and the row
  // keeps that spelling, not the stored one.
  exec("INSERT INTO hr_positions(name) VALUES('Manager')");
  using Get = std::function<std::string(const PeopleImportRow&)>;
  // The marker keeps an unset field apart from one that holds empty text.
  const auto opt = [](const std::optional<std::string>& t) { return t.value_or("<none>"); };
  const auto num = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "<none>"; };
  struct Case {
    std::vector<std::string> headers;
    std::string cell;
    Get get;
    std::string value;
  };
  // Some cells come back converted, such as 女 as 1 and 待退房 as leave_pending, while an unreadable
  // birthday stays as typed and a time_zone of x is left unset without refusing the row. The last
  // case shows that unknown headings leave the name alone.
  const std::vector<Case> cases = {
      {{"user_no", "用戶位置", "位置編號", "USER_NO"}, "+5", [](auto& r) { return std::to_string(*r.user_no); }, "5"},
      {{"emp_id", "employee_id", "工號", "編號"}, "E1", [](auto& r) { return r.emp_id; }, "E1"},
      {{"alias", "別名"}, "小王", [](auto& r) { return r.alias; }, "小王"},
      {{"card", "card_no", "card_number", "卡號", "卡片號碼"}, "1:2", [](auto& r) { return r.card->text; }, "1:00002"},
      {{"pin", "password", "開門密碼", "密碼"}, "0042", [](auto& r) { return std::to_string(*r.pin); }, "42"},
      {{"gender", "性別"}, "女", [](auto& r) { return std::to_string(*r.gender); }, "1"},
      {{"birthday", "生日"}, "民國80年", [&](auto& r) { return opt(r.birthday); }, "民國80年"},
      {{"national_id", "身分證", "身分證字號"}, "A1", [&](auto& r) { return opt(r.national_id); }, "A1"},
      {{"phone", "手機", "電話"}, "09", [&](auto& r) { return opt(r.phone); }, "09"},
      {{"email"}, "a@b", [&](auto& r) { return opt(r.email); }, "a@b"},
      {{"address", "地址"}, "台北", [&](auto& r) { return opt(r.address); }, "台北"},
      {{"car_no", "車號"}, "ABC", [&](auto& r) { return opt(r.car_no); }, "ABC"},
      {{"department", "部門", "戶別", "房號"}, "A棟", [&](auto& r) { return opt(r.department); }, "A棟"},
      {{"position", "職稱", "職務", "身分"}, "manager", [&](auto& r) { return opt(r.position); }, "manager"},
      {{"employment_start", "到職日", "入住日"}, "2024/3/5", [&](auto& r) { return opt(r.employment_start); },
       "2024-03-05"},
      {{"employment_end", "離職日", "遷出日", "退房日"}, "45292", [&](auto& r) { return opt(r.employment_end); },
       "2024-01-01"},
      {{"employment_status", "任職狀態", "居住狀態", "住宿狀態"}, "待退房",
       [&](auto& r) { return opt(r.employment_status); }, "leave_pending"},
      {{"phone2", "電話2", "聯絡電話2"}, "02", [&](auto& r) { return opt(r.phone2); }, "02"},
      {{"樓層", "電梯樓層", "lift", "lift_floors"}, "", [&](auto& r) { return opt(r.lift_floors); }, "<none>"},
      {{"department1"}, "12", [&](auto& r) { return num(r.department1); }, "12"},
      {{"time_zone"}, "x", [&](auto& r) { return num(r.time_zone); }, "<none>"},
      {{"door_group"}, "-3", [&](auto& r) { return num(r.door_group); }, "-3"},
      {{"valid_to"}, "20991231", [&](auto& r) { return opt(r.valid_to); }, "20991231"},
      {{"attendance_group_name"}, "早班", [&](auto& r) { return opt(r.attendance_group_name); }, "早班"},
      {{"Name2", "nickname"}, "ignored", [](auto& r) { return r.name; }, "甲"},
  };
  for (const Case& c : cases) {
    for (const std::string& h : c.headers) {
      // Each heading gets its own two-column table, so no other alias can supply the value.
      const PeopleImportRow r = one("姓名," + h + "\n甲," + c.cell + "\n");
      EXPECT_EQ(c.get(r), c.value) << h;
    }
  }
  // The first matching column wins; a blank cell of a present column is listed for clearing.
  const PeopleImportRow r = one("name,卡號,card,lift\nA,,5,\n");
  // 卡號 comes first and is blank, so the 5 under card is not used as a fallback.
  EXPECT_FALSE(r.card);
  EXPECT_TRUE(r.clears(ClearedField::card));
  EXPECT_TRUE(r.clears(ClearedField::lift));
  // There is no pin column here, so a missing column is not taken as a request to clear.
  EXPECT_FALSE(r.clears(ClearedField::pin));
}

TEST_F(PeopleTable, CardsPinsPositionsAndSlotOnlyRows) {
  // The high part counts 65536s: 1:2 is 1 * 65536 + 2 = 65538. Both spellings give the same text,
  // with the low part padded to five digits. Zero is a card that is present with empty text,
  // unlike a blank cell, which leaves the card unset.
  const std::vector<std::pair<std::string, std::uint32_t>> cards = {
      {"1:2", 65538}, {"65538", 65538}, {" 1 : 2 ", 65538}, {"0", 0}, {"0:0", 0}};
  for (const auto& [cell, tag] : cards) {
    const PeopleImportRow r = one("name,card\nA," + cell + "\n");
    ASSERT_TRUE(r.card) << cell;
    EXPECT_EQ(r.card->tag, tag) << cell;
    EXPECT_EQ(r.card->text, tag ? "1:00002" : "") << cell;
  }
  // 65536 is one too many for the 16-bit low part, and 4294967296 is one too many for 32 bits. Row
  // numbers in messages start at the first row after the header.
  for (const char* bad : {"1:65536", "1:2:3", "-5", "4294967296", "a"})
    EXPECT_EQ(parse(std::string("name,card\nA,") + bad + "\n").error().message, "第 1 列：卡號格式須為高:低或 32 位整數")
        << bad;
  // A row with nothing but its user_no is accepted without a name.
  const PeopleImportRow slot = one("user_no,name\n5,\n");
  EXPECT_TRUE(slot.slot_only);
  EXPECT_EQ(slot.user_no, 5u);
  // The x lies under no heading, yet it still counts as content, so the row is no longer slot-only
  // and needs a name.
  EXPECT_EQ(parse("user_no,name\n5,,x\n").error().message, "第 1 列：姓名不可空白");
  EXPECT_EQ(one("name,pin\nA,0000\n").pin, 0);
  // PIN 0 is never a duplicate; the lift cell is split at every separator before the floor check.
  EXPECT_TRUE(parse("name,pin\nA,0\nB,0000\n"));
  // This test sets up no floors, so the check stops at the first piece, and the message names 1F
  // alone.
  EXPECT_EQ(parse("name,lift\nA,1F、2F；3F\n").error().message,
            "第 1 列：沒有「1F」這個受控樓層；請先到「門禁 → 電梯」設定");
}

}  // namespace
}  // namespace vorn::people_io
