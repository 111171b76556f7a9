#pragma once
// The one strict JSON reader of the system. Stored records and request payloads are read in two steps: the text
// is parsed into a JsonValue tree, then a record reader looks up the members it knows by name. The tree keeps
// every member as written, duplicates included, and the line and column where each value starts, so a record
// reader can refuse a member given twice at any depth (a DOM that keeps the last one hides it) and say where a
// fault lies. The faults are values (JsonFault) that each caller words in its own messages; json_fault_text is
// the system's own Chinese wording.
//
// The grammar is RFC 8259 exactly: one value with white space (blank, tab, LF, CR) around it and nothing else;
// no comments, no trailing commas, no control characters inside strings, escapes as the RFC lists them (a \u
// escape of half a surrogate pair is refused), valid UTF-8 only, at most 128 nested arrays and objects.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::core {

// Where a value or fault lies in the text: line 1 is the first, a column counts characters from 1. A value not
// read from text has line 0.
struct JsonPos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

enum class JsonKind { null, boolean, number, string, array, object };

struct JsonValue {
  JsonKind kind = JsonKind::null;
  bool boolean = false;
  std::string text;  // a string's decoded text; a number as written ("-12", "1.5e3")
  std::vector<JsonValue> items;                            // an array's elements
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's members in text order, duplicates kept
  JsonPos pos;

  bool is_object() const { return kind == JsonKind::object; }
  bool is_array() const { return kind == JsonKind::array; }
  bool is_string() const { return kind == JsonKind::string; }
  bool is_true() const { return kind == JsonKind::boolean && boolean; }
  // A number written without fraction or exponent.
  bool is_integer() const;
  // The integer when the value is one and fits; none otherwise.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  // The first member of that name, or none (also for a value that is not an object).
  const JsonValue* find(std::string_view name) const;
};

struct JsonFault {
  enum class Kind {
    syntax,          // the text is not JSON; detail says what was wrong
    missing,         // a required member is absent; name
    duplicate,       // a member given twice; name
    unknown,         // a member the record does not know (for records that refuse them); name, expected
    invalid_type,    // a value of the wrong JSON kind; name, found, expected
    invalid_value,   // an integer out of range; name, found, expected
    invalid_length,  // an array of the wrong length; name, found (the count), expected
  };
  Kind kind = Kind::syntax;
  std::string name;        // the member (or record) the fault belongs to
  std::string detail;      // syntax: the fixed description
  JsonKind found_kind = JsonKind::null;
  std::string found;       // the value found: a string's text, a number as written, a count
  std::string expected;    // what was wanted, in the caller's words
  JsonPos pos;             // where the value (or the syntax fault) lies; unknown for values built in memory
};

template <typename T>
using JsonResult = std::expected<T, JsonFault>;

// Parses one JSON text.
JsonResult<JsonValue> parse_json(std::string_view text);

// Whether no object in the value, at any depth, names a member twice.
bool json_members_unique(const JsonValue& value);
// The text as one JSON object in which no object names a member twice (stored records and replies that a DOM
// reading would take with the last of two equal members); none otherwise.
std::optional<JsonValue> parse_unique_object(std::string_view text);

// The system's own wording of a fault, with "（第 L 行第 C 字）" when its position is known.
std::string json_fault_text(const JsonFault& fault);

// The members of an object record: one pointer per name of `names` (none when absent). A known member given
// twice is a duplicate fault; other members are skipped, or refused as unknown when deny_unknown is set (their
// expected text lists the names). A value that is not an object is an invalid_type fault named `record`.
JsonResult<std::vector<const JsonValue*>> json_record_members(const JsonValue& value, std::string_view record,
                                                              std::span<const std::string_view> names,
                                                              bool deny_unknown = false);

// Typed readers of one value; `name` and `expected` go into the fault.
JsonResult<std::uint64_t> json_unsigned(const JsonValue& value, std::string_view name, std::uint64_t max,
                                        std::string_view expected);
JsonResult<bool> json_bool(const JsonValue& value, std::string_view name);
JsonResult<std::string> json_string(const JsonValue& value, std::string_view name);
JsonResult<const std::vector<JsonValue>*> json_array(const JsonValue& value, std::string_view name);
// A missing-member fault, positioned at the record that lacks it.
JsonFault json_missing(const JsonValue& record, std::string_view name);

}  // namespace vorn::core
