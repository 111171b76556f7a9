#pragma once
// The fields of one request (a query string or a form-urlencoded body) and the typed readers handlers use on
// them, each with its fixed error text. No reader trims unless its name says so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vorn::web {

using FormFields = std::unordered_map<std::string, std::string>;

// Splits at '&'; a piece without '=' is skipped; key and value are percent-decoded; the last occurrence of a
// key wins. Never fails.
FormFields parse_form_fields(std::string_view raw);
// '+' is a blank; '%' and two bytes read as hex (an optional leading '+' accepted) give that byte, else a lone
// '%' (the three bytes consumed either way); a '%' with fewer than two bytes after it stays. The bytes are then
// read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string percent_decode(std::string_view raw);
// The text after the first "<name>=" anywhere in a request target, up to the next "&" or the end, not
// percent-decoded; empty when the target holds none (the brand picture's kind, the dealer code).
std::string_view raw_target_value(std::string_view target, std::string_view name);

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const CivilDate&) const = default;
};

// The date of a text written exactly as YYYY-MM-DD (a real calendar date, year 1 or later); none otherwise.
std::optional<CivilDate> is_valid_ymd(std::string_view text);

// Readers used by the routes that take their fields from the query string.
std::uint32_t form_u32_or(const FormFields& f, std::string_view key, std::uint32_t fallback);  // no trimming
std::optional<CivilDate> form_date(const FormFields& f, std::string_view key);

std::string form_text(const FormFields& f, std::string_view key);  // empty when absent
std::string form_text_or(const FormFields& f, std::string_view key, std::string_view fallback);
std::string form_trimmed(const FormFields& f, std::string_view key);
std::uint32_t form_u32_or_zero(const FormFields& f, std::string_view key);  // trimmed; 0 when absent or invalid
std::optional<std::uint32_t> form_u32(const FormFields& f, std::string_view key);  // trimmed

// Absent or empty after trimming, invalid, or the number.
struct FieldAbsent {};
struct FieldInvalid {};
using OptU32 = std::variant<FieldAbsent, FieldInvalid, std::uint32_t>;
OptU32 form_opt_u32(const FormFields& f, std::string_view key);
// Absent, invalid (not a signed 64-bit number, or 0 or below), or the id.
using PositiveId = std::variant<FieldAbsent, FieldInvalid, std::int64_t>;
PositiveId form_positive_id(const FormFields& f, std::string_view key);

Result<std::int64_t> form_id(const FormFields& f);                                         // "編號無效"
Result<std::optional<std::int64_t>> parse_opt_id(std::string_view text);                   // "編號無效"
Result<std::optional<std::int64_t>> form_opt_i64(const FormFields& f, std::string_view key);  // "{key} 無效"
std::vector<std::int64_t> form_id_list(const FormFields& f, std::string_view key);
bool form_flag(const FormFields& f, std::string_view key);  // exactly "1" or "true"

// keep, clear, or a number (the department and position fields of the batch HR change).
struct FieldKeep {};
struct FieldClear {};
using KeepClearOrNumber = std::variant<FieldKeep, FieldClear, std::int64_t>;
Result<KeepClearOrNumber> form_keep_clear_or_number(const FormFields& f, std::string_view key);

// The field "data" as JSON; "送出的考勤資料格式無效" when absent or not JSON.
Result<nlohmann::json> parse_workbench_data(const FormFields& f);

// True unless the text is exactly "1".
bool not_flag_text(std::string_view text);

// The field as an unsigned or signed 64-bit number, or fallback when absent or invalid; no trimming (as
// form_u32_or).
std::uint64_t form_u64_or(const FormFields& f, std::string_view key, std::uint64_t fallback);
std::int64_t form_i64_or(const FormFields& f, std::string_view key, std::int64_t fallback);
// The field as a signed 64-bit number as written (no trimming); none when absent or invalid.
std::optional<std::int64_t> form_exact_i64(const FormFields& f, std::string_view key);

}  // namespace vorn::web
