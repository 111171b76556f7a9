#pragma once
// The strict record reader that the shift record and the workbench records share, on the parsed tree of
// core/json_reader.h. Its messages are the stored records' own wording, kept byte for byte because the routes
// pass them to the user unchanged: "missing field `x`", "unknown field `x`, expected one of `a`, `b`",
// "duplicate field `x`", "invalid type: <found>, expected <wanted>", "invalid value: integer `n`, expected u32",
// and " at line L column C" after a fault of a record read from stored text.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/shift.h"
#include "core/json_reader.h"
#include "platform/result.h"

namespace vorn::attendance::reader {

// A reader fault: the message and where the value lies (for the text reader).
struct ReadFault {
  std::string message;
  core::JsonPos pos;
};
template <typename T>
using Read = std::expected<T, ReadFault>;

std::unexpected<ReadFault> refuse(std::string message, core::JsonPos pos);
// `name` in backquotes.
std::string quoted_name(std::string_view name);
// What was found, as the messages name it: null, boolean `true`, integer `5`, string "x", sequence, map.
std::string describe(const core::JsonValue& v);
std::unexpected<ReadFault> invalid_type(const core::JsonValue& v, std::string_view expected);

Read<std::int64_t> read_i64(const core::JsonValue& v);
Read<std::uint32_t> read_u32(const core::JsonValue& v);
Read<std::string> read_string(const core::JsonValue& v);
Read<bool> read_bool(const core::JsonValue& v);

// The members of a record object, one pointer per name (null when absent): a member given twice and a member
// not among `names` refuse the record; a value that is not an object is "invalid type: …, expected struct
// <record>".
Read<std::vector<const core::JsonValue*>> read_members(const core::JsonValue& v, std::string_view record,
                                                      std::span<const std::string_view> names);
// A required member, or "missing field `name`" at the record.
Read<const core::JsonValue*> required(const core::JsonValue& record, const core::JsonValue* member,
                                      std::string_view name);
// Whether an "or null" member counts as absent.
inline bool absent_or_null(const core::JsonValue* member) {
  return !member || member->kind == core::JsonKind::null;
}

// A list, each element through `read_one`.
template <typename T, typename F>
Read<std::vector<T>> read_list(const core::JsonValue& v, F&& read_one) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const core::JsonValue& item : v.items) {
    auto one = read_one(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// The message followed by " at line L column C" when the position is known.
std::string with_position(std::string message, core::JsonPos pos);

// A record read from a parsed request value: the message without a position.
template <typename F>
auto from_value(const core::JsonValue& value, F&& read) -> Result<typename decltype(read(value))::value_type> {
  auto out = read(value);
  if (!out) return fail(std::move(out.error().message));
  return std::move(*out);
}
// A record read from stored text: the reader's syntax or record fault with its position.
template <typename F>
auto from_text(std::string_view text, F&& read)
    -> Result<typename decltype(read(std::declval<const core::JsonValue&>()))::value_type> {
  auto value = core::parse_json(text);
  if (!value) return fail(with_position(value.error().detail, value.error().pos));
  auto out = read(*value);
  if (!out) return fail(with_position(std::move(out.error().message), out.error().pos));
  return std::move(*out);
}

// The shift record inside another record (shift.cpp).
Read<Shift> read_shift(const core::JsonValue& v);

}  // namespace vorn::attendance::reader
