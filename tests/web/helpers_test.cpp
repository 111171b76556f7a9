// The field readers and small helpers that route handlers share.
#include <gtest/gtest.h>

#include "core/database.h"
#include "core/text.h"
#include "support/temp_dir.h"
#include "web/form.h"
#include "web/handler_helpers.h"

namespace vorn::web {
namespace {

TEST(FieldReaders, ReadNumbersIdsAndFlagsWithTheirFixedTexts) {
  // Decoded, n is "+12", sp is " 12 " and list is "3, 5,x,,7". The plus has to be sent as %2B,
  // since a bare plus stands for a space in form encoding.
  FormFields f = parse_form_fields("n=%2B12&sp=%2012%20&neg=-1&id=7&bad=x&list=3,%205,x,,7&one=1&t=true&T=True&z=0");
  EXPECT_EQ(form_u32_or(f, "n", 9), 12u);
  EXPECT_EQ(form_u32_or(f, "sp", 9), 9u);  // no trimming here
  EXPECT_EQ(form_u32_or(f, "neg", 9), 9u);
  // The same " 12 " that form_u32_or answered with its fallback reads as 12 here: form_u32 trims
  // first, so swapping one reader for the other changes which input is accepted.
  EXPECT_EQ(form_u32(f, "sp"), 12u);
  EXPECT_EQ(form_u32(f, "missing"), std::nullopt);
  EXPECT_EQ(form_u32_or_zero(f, "bad"), 0u);
  // form_opt_u32 keeps a missing field apart from a malformed one, which form_u32_or folds into
  // one fallback.
  EXPECT_TRUE(std::holds_alternative<FieldAbsent>(form_opt_u32(f, "missing")));
  EXPECT_TRUE(std::holds_alternative<FieldInvalid>(form_opt_u32(f, "neg")));
  EXPECT_EQ(std::get<std::uint32_t>(form_opt_u32(f, "sp")), 12u);
  EXPECT_TRUE(std::holds_alternative<FieldInvalid>(form_positive_id(f, "z")));
  EXPECT_EQ(std::get<std::int64_t>(form_positive_id(f, "id")), 7);
  EXPECT_EQ(form_id(f).value(), 7);
  EXPECT_EQ(form_id(parse_form_fields("id=a")).error().message, "編號無效");
  // Empty text is a success without an id, not an error, and a negative id passes; only
  // form_positive_id insists on a number above zero.
  EXPECT_EQ(parse_opt_id("").value(), std::nullopt);
  EXPECT_EQ(parse_opt_id("-4").value(), -4);
  EXPECT_EQ(form_opt_i64(f, "bad").error().message, "bad 無效");
  // Items are trimmed, and those that are no number are dropped without failing the list: "x" and
  // the empty item between the two commas vanish, leaving 3, 5 and 7.
  EXPECT_EQ(form_id_list(f, "list"), (std::vector<std::int64_t>{3, 5, 7}));
  EXPECT_TRUE(form_flag(f, "one"));
  EXPECT_TRUE(form_flag(f, "t"));
  // The keys t and T are separate fields, and "True" is not "true": neither names nor values are
  // folded.
  EXPECT_FALSE(form_flag(f, "T"));
  EXPECT_FALSE(form_flag(f, "z"));
  EXPECT_FALSE(not_flag_text("1"));
  // This check is stricter than form_flag: "true" counts as set there, yet is not accepted as flag
  // text here.
  EXPECT_TRUE(not_flag_text("true"));
}

TEST(FieldReaders, KeepClearOrNumber) {
  FormFields f = parse_form_fields("k=keep&e=&n=12&a=a");
  // Only a field that is present and empty clears the value. A missing field means keep, so a form
  // that leaves it out cannot wipe what is stored.
  EXPECT_TRUE(std::holds_alternative<FieldKeep>(form_keep_clear_or_number(f, "k").value()));
  EXPECT_TRUE(std::holds_alternative<FieldClear>(form_keep_clear_or_number(f, "e").value()));
  EXPECT_TRUE(std::holds_alternative<FieldKeep>(form_keep_clear_or_number(f, "absent").value()));
  EXPECT_EQ(std::get<std::int64_t>(form_keep_clear_or_number(f, "n").value()), 12);
  EXPECT_EQ(form_keep_clear_or_number(f, "a").error().message, "部門或職稱無效");
  EXPECT_EQ(parse_workbench_data(parse_form_fields("data=%7B%22a%22%3A1%7D")).value()["a"], 1);
  EXPECT_EQ(parse_workbench_data(parse_form_fields("data={")).error().message, "送出的考勤資料格式無效");
}

TEST(DatesAndCards, ReadAndWriteTheirTextForms) {
  EXPECT_TRUE(is_valid_ymd("2024-02-29"));
  // Each text breaks one rule: no leap day in 2023, a one-digit month, slashes, year zero, month
  // 13, and a trailing character.
  for (const char* bad : {"2023-02-29", "2024-2-29", "2024/02/29", "0000-01-01", "2024-13-01", "2024-02-29x"})
    EXPECT_FALSE(is_valid_ymd(bad)) << bad;
  EXPECT_EQ(form_date(parse_form_fields("d=2024-03-01"), "d"), (CivilDate{2024, 3, 1}));

  auto dt = parse_db_datetime(" 2024-03-01 08:05:09 ");
  ASSERT_TRUE(dt.has_value());
  EXPECT_EQ(dt->unix_seconds, 1709251509);  // Asia/Taipei, UTC+8
  EXPECT_FALSE(parse_db_datetime("2024-02-30 00:00:00"));
  EXPECT_FALSE(parse_db_datetime("2024-03-01T08:05:09"));

  // The part before the colon is the high 16 bits: 18 * 65536 + 54919 = 1234567, the same card as
  // the plain number below.
  EXPECT_EQ(parse_card_text("18:54919"), 1234567u);
  EXPECT_EQ(parse_card_text("1234567"), 1234567u);
  EXPECT_EQ(parse_card_text(" 18 : 54919 "), 1234567u);
  // An unreadable second half counts as 0 and the first half is kept.
  EXPECT_EQ(parse_card_text("18:abc"), 18u << 16);
  // A first half above 65535 is not refused; the 32-bit shift drops its high bits, so 70000 acts
  // as 70000 - 65536 = 4464.
  EXPECT_EQ(parse_card_text("70000:1"), ((70000u << 16) | 1u));
  EXPECT_EQ(parse_card_text("abc"), 0u);
  EXPECT_EQ(format_card_text(65537), "1:00001");
  EXPECT_EQ(format_card_text(0), "0:00000");
}

TEST(JsonFragments, KeepTheirMemberOrder) {
  // The replies are compared as raw text, so a serializer that reorders members or escapes the
  // Chinese text would fail here.
  EXPECT_EQ(apply_job_reply(5, 2, 1, 0, "已排入\"佇列\""),
            "{\"ok\":true,\"job\":5,\"queued\":2,\"offline\":1,\"unchanged\":0,\"msg\":\"已排入\\\"佇列\\\"\"}");
  EXPECT_EQ(diagnose_check_json("ok", "卡機\n", "a\\b"), "{\"status\":\"ok\",\"label\":\"卡機\\u000a\",\"detail\":\"a\\\\b\"}");
  // The first fill in the query wins over a later one.
  EXPECT_EQ(query_fill_mode("a=1&fill=empty&fill=clear"), FillMode::empty);
  EXPECT_EQ(query_fill_mode("fill=clearx"), std::nullopt);
  EXPECT_EQ(reset_limit_key("amy", "10.0.0.2"), std::make_pair(std::string("reset:user:amy"), std::string("reset:ip:10.0.0.2")));
}

TEST(TransportErrorDevices, ReadsTheFailingControllersAndSwallowsErrors) {
  test::TempDir dir;
  std::string path = dir.file("t.db");
  EXPECT_TRUE(transport_error_devices(path).empty());  // no table yet
  // Opening through core::open_database also creates the schema, which the insert below relies on.
  auto db = core::open_database(path);
  ASSERT_TRUE(db->exec("INSERT INTO event_transport_health(source_device,state)"
                       " VALUES('a@1','transport_error'),('b@2','response');"));
  EXPECT_EQ(transport_error_devices(path), (std::set<std::string>{"a@1"}));
}

TEST(AsciiCaseCompare, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(core::iequals_ascii("Access.Example.COM:443", "access.example.com:443"));
  EXPECT_TRUE(core::iequals_ascii("", ""));
  EXPECT_FALSE(core::iequals_ascii("https", "http"));
  EXPECT_FALSE(core::iequals_ascii("[", "{"));                // a bare 0x20 fold would match these
  EXPECT_FALSE(core::iequals_ascii("\xC3\x89", "\xC3\xA9"));  // É and é stay different
}

}  // namespace
}  // namespace vorn::web
