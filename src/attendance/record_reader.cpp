/*
 * Turns parsed JSON values into typed values, or into a ReadFault holding a message and the
 * position of the value. Each reader tests the kind first and stops at the first fault. A record
 * takes two steps: read_members lays the object out as one pointer per name, then required or
 * absent_or_null judges each pointer. The pointers lead into the caller's tree, so that tree must
 * outlive them. Positions stay out of the messages until with_position adds them.
 */
#include "attendance/record_reader.h"

#include <fmt/format.h>

#include "core/json_text.h"

namespace vorn::attendance::reader {

using core::JsonKind;
using core::JsonValue;

std::unexpected<ReadFault> refuse(std::string message, core::JsonPos pos) {
  return std::unexpected(ReadFault{std::move(message), pos});
}

std::string quoted_name(std::string_view name) { return fmt::format("`{}`", name); }

std::string describe(const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case JsonKind::number: return (v.is_integer() ? "integer `" : "floating point `") + v.text + "`";
    case JsonKind::string: {
      std::string out = "string ";
      core::append_json_string(out, v.text);
      return out;
    }
    case JsonKind::array: return "sequence";
    case JsonKind::object: return "map";
  }
  return "value";
}

std::unexpected<ReadFault> invalid_type(const JsonValue& v, std::string_view expected) {
  return refuse("invalid type: " + describe(v) + ", expected " + std::string(expected), v.pos);
}

Read<std::int64_t> read_i64(const JsonValue& v) {
  // A fraction is a wrong type, not a wrong value: 1.5 gives "invalid type: floating point `1.5`,
  // expected i64".
  if (v.kind != JsonKind::number || !v.is_integer()) return invalid_type(v, "i64");
  auto n = v.as_int64();
  if (!n) return refuse("invalid value: integer `" + v.text + "`, expected i64", v.pos);
  return *n;
}

Read<std::uint32_t> read_u32(const JsonValue& v) {
  if (v.kind != JsonKind::number || !v.is_integer()) return invalid_type(v, "u32");
  auto n = v.as_uint64();
  // 4294967295 is the largest number accepted; 4294967296 fits 64 bits but is refused here, before
  // the cast could cut it to 0.
  if (!n || *n > 4294967295u) return refuse("invalid value: integer `" + v.text + "`, expected u32", v.pos);
  return static_cast<std::uint32_t>(*n);
}

Read<std::string> read_string(const JsonValue& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.text;
}

Read<bool> read_bool(const JsonValue& v) {
  if (v.kind != JsonKind::boolean) return invalid_type(v, "a boolean");
  return v.boolean;
}

Read<std::vector<const JsonValue*>> read_members(const JsonValue& v, std::string_view record,
                                                 std::span<const std::string_view> names) {
  if (!v.is_object()) return invalid_type(v, "struct " + std::string(record));
  auto members = core::json_record_members(v, record, names, true);
  if (members) return std::move(*members);
  const core::JsonFault& f = members.error();
  if (f.kind == core::JsonFault::Kind::duplicate) return refuse("duplicate field " + quoted_name(f.name), f.pos);
  std::string expected;
  // The names a and b give "`a`, `b`", in the order of the list.
  for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? ", " : "") + quoted_name(names[i]);
  return refuse("unknown field " + quoted_name(f.name) + ", expected one of " + expected, f.pos);
}

Read<const JsonValue*> required(const JsonValue& record, const JsonValue* member, std::string_view name) {
  // An absent member has no position of its own, so the fault points at the record.
  if (!member) return refuse("missing field " + quoted_name(name), record.pos);
  return member;
}

std::string with_position(std::string message, core::JsonPos pos) {
  if (pos.known()) message += " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
  return message;
}

}  // namespace vorn::attendance::reader
