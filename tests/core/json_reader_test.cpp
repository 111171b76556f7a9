// The strict JSON reader: what the grammar refuses and where (line and column, counted in characters), that the
// tree keeps a member given twice so a record reader refuses it at any depth, the typed readers' faults, and the
// escape set of the record writer.
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "platform/result.h"

namespace vorn::core {
namespace {

// Feeds texts to the strict reader and checks both the tree it builds and the exact place and kind
// of each fault. Parsing comes first and keeps repeated members; the record readers then pick the
// wanted members out of the tree and refuse repeats among them. Faults of both stages share one
// type, which json_fault_text turns into the message shown to a person. Lines and columns start at
// 1, and an unexpected end is reported one past the last character.
struct SyntaxCase {
  const char* text;
  std::uint32_t line, column;
};

TEST(JsonReader, RefusesWhatIsNotJsonAndSaysWhere) {
  const SyntaxCase cases[] = {
      {"", 1, 1},
      {"  ", 1, 3},
      {"abc", 1, 1},
      {"{\"a\":1,}", 1, 8},
      {"[1,2,]", 1, 6},
      {"[1 2]", 1, 4},
      {"{\"a\" 1}", 1, 6},
      {"{a:1}", 1, 2},
      {"{\n  \"a\": tru\n}", 2, 8},
      {"[\"時段\", x]", 1, 8},  // columns count characters, not bytes
      {"01", 1, 2},
      {"-", 1, 2},
      {"1.", 1, 3},
      {"1e", 1, 3},
      {"\"a\nb\"", 1, 3},
      {"\"\\x\"", 1, 2},
      {"\"\\ud800\"", 1, 2},
      {"\"\\udc00x\"", 1, 2},
      {"\"\\u12g4\"", 1, 6},
      {"\"abc", 1, 5},
      {"{} {}", 1, 4},
      {"[1]\n\n x", 3, 2},
      {"// note\n1", 1, 1},
  };
  for (const SyntaxCase& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, JsonFault::Kind::syntax) << c.text;
    EXPECT_EQ(r.error().pos.line, c.line) << c.text;
    EXPECT_EQ(r.error().pos.column, c.column) << c.text;
  }
  auto bad = parse_json("{\"a\":1,}");
  EXPECT_EQ(json_fault_text(bad.error()), "JSON 格式錯誤：物件的欄位名稱應為字串（第 1 行第 8 字）");
  EXPECT_FALSE(parse_json("\"\xff\""));  // not UTF-8
  // The nesting limit is inclusive: 128 open arrays parse, and one more is refused.
  std::string deep(128, '['), deeper(129, '[');
  EXPECT_EQ(parse_json(deep + std::string(128, ']')).has_value(), true);
  EXPECT_EQ(parse_json(deeper + std::string(129, ']')).error().detail, "巢狀層數超過 128 層");
}

TEST(JsonReader, KeepsValuesPositionsAndEveryMember) {
  auto r = parse_json(" {\"name\":\"早班\\t\\u00e9\\ud83d\\ude00\",\n \"n\":-12,\"f\":1.5e3,\"ok\":true,\"x\":null,"
                      "\"name\":\"晚班\",\"list\":[0,-0,18446744073709551615]}");
  ASSERT_TRUE(r) << json_fault_text(r.error());
  // The repeated name counts twice, which makes seven members; find returns the earlier one.
  ASSERT_EQ(r->members.size(), 7u);
  EXPECT_EQ(r->pos.line, 1u);
  EXPECT_EQ(r->pos.column, 2u);
  EXPECT_EQ(r->find("name")->text, "早班\té😀");  // the first of two
  EXPECT_EQ(r->members[5].second.text, "晚班");
  const JsonValue& n = *r->find("n");
  EXPECT_EQ(n.pos.line, 2u);
  // A position is that of the value, not of its name: after the blank, "n" and the colon, the
  // minus sign is character 6.
  EXPECT_EQ(n.pos.column, 6u);
  EXPECT_EQ(n.as_int64(), -12);
  EXPECT_FALSE(n.as_uint64());
  // 1.5e3 equals 1500, but a number written with a fraction or an exponent is not taken as an
  // integer.
  EXPECT_FALSE(r->find("f")->is_integer());
  EXPECT_FALSE(r->find("f")->as_int64());
  EXPECT_TRUE(r->find("ok")->is_true());
  EXPECT_EQ(r->find("x")->kind, JsonKind::null);
  const auto& list = r->find("list")->items;
  EXPECT_EQ(list[1].as_uint64(), 0u);
  EXPECT_EQ(list[2].as_uint64(), 18446744073709551615u);
  // The largest unsigned 64-bit value does not fit the signed type, so the signed reader gives
  // nothing instead of wrapping.
  EXPECT_FALSE(list[2].as_int64());
}

TEST(JsonReader, ARecordRefusesAMemberGivenTwiceAtAnyDepth) {
  static constexpr std::string_view outer[] = {"id", "inner"};
  static constexpr std::string_view inner[] = {"a", "b"};
  auto read = [&](std::string_view text) -> JsonResult<std::int64_t> {
    auto v = parse_json(text);
    if (!v) return std::unexpected(v.error());
    // The result has one slot for each wanted name, in the order of the list, and a null slot for
    // an absent member. Whether an absent member is a fault is left to the caller: id is required
    // here, inner is not.
    auto m = TRY(json_record_members(*v, "record", outer));
    if (!m[0]) return std::unexpected(json_missing(*v, "id"));
    std::int64_t sum = static_cast<std::int64_t>(TRY(json_unsigned(*m[0], "id", 255, "0～255 的整數")));
    if (m[1]) {
      auto n = TRY(json_record_members(*m[1], "inner", inner));
      for (const JsonValue* x : n)
        if (x) sum += static_cast<std::int64_t>(TRY(json_unsigned(*x, "a", 255, "0～255 的整數")));
    }
    return sum;
  };
  // Members outside the list are skipped even when repeated, here other and c, so the sum is
  // 7+1+2.
  EXPECT_EQ(read(R"({"other":1,"other":2,"id":7,"inner":{"a":1,"b":2,"c":3,"c":4}})").value(), 10);
  auto twice = read(R"({"id":7,"id":8})");
  // The fault points at the second value, the 8 at column 14.
  EXPECT_EQ(twice.error().kind, JsonFault::Kind::duplicate);
  EXPECT_EQ(json_fault_text(twice.error()), "JSON 欄位 id 重複出現（第 1 行第 14 字）");
  auto nested = read("{\"id\":7,\n\"inner\":{\"a\":1,\"a\":2}}");
  EXPECT_EQ(nested.error().kind, JsonFault::Kind::duplicate);
  EXPECT_EQ(nested.error().name, "a");
  EXPECT_EQ(nested.error().pos.line, 2u);
  EXPECT_EQ(nested.error().pos.column, 20u);
  EXPECT_EQ(json_fault_text(read("{}").error()), "JSON 缺少欄位 id（第 1 行第 1 字）");
  EXPECT_EQ(json_fault_text(read(R"({"id":300})").error()),
            "JSON 欄位 id 的值無效：收到 300，應為 0～255 的整數（第 1 行第 7 字）");
  EXPECT_EQ(json_fault_text(read(R"({"id":"7"})").error()),
            "JSON 欄位 id 的型別無效：收到字串，應為 0～255 的整數（第 1 行第 7 字）");
  EXPECT_EQ(read(R"({"id":-1})").error().kind, JsonFault::Kind::invalid_value);
  EXPECT_EQ(read(R"({"id":1.0})").error().kind, JsonFault::Kind::invalid_type);
  EXPECT_EQ(read(R"([7])").error().kind, JsonFault::Kind::invalid_type);

  // The last argument makes a member outside the list a fault. The parsed tree is a temporary, so
  // only the fault may be used after this statement, not pointers to members.
  auto strict = json_record_members(parse_json(R"({"id":1,"extra":2})").value(), "record", outer, true);
  EXPECT_EQ(strict.error().kind, JsonFault::Kind::unknown);
  EXPECT_EQ(strict.error().expected, "id、inner");
}

TEST(JsonWriter, RecordTextsUseTheShortEscapes) {
  std::string out;
  append_json_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f時段"));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f時段\"");
  auto back = parse_json(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f時段"));
}

}  // namespace
}  // namespace vorn::core
