/*
 * Writes JsonValue trees as compact or indented JSON, builds such trees in memory, and assembles
 * an object's text directly through JsonObjectText. The two tree writers recurse through
 * containers and share append_scalar for the rest, so scalars look the same in both. Members come
 * out in stored order with no sorting or duplicate check, so the order of calls fixes the bytes.
 */
#include "core/json_writer.h"

#include "core/json_text.h"

namespace vorn::core {

namespace {

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void append_scalar(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonKind::null: out += "null"; break;
    case JsonKind::boolean: out += v.boolean ? "true" : "false"; break;
    // Numbers are written as spelled, so a parsed 1.50 stays 1.50. A number built without text
    // becomes 0, since nothing at all would break the JSON.
    case JsonKind::number: out += v.text.empty() ? "0" : v.text; break;
    case JsonKind::string: append_json_string(out, v.text); break;
    default: break;
  }
}

}  // namespace

void append_json_value(std::string& out, const JsonValue& v) {
  if (v.kind == JsonKind::object) {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : v.members) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, name);
      out += ':';
      append_json_value(out, member);
    }
    out += '}';
  } else if (v.kind == JsonKind::array) {
    out += '[';
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (i) out += ',';
      append_json_value(out, v.items[i]);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

std::string json_compact(const JsonValue& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

// The caller has already placed the cursor where the value starts, so only the children and the
// closing bracket are indented, and no newline follows. At level 0, an object's members get two
// spaces and its closing brace none.
void append_json_value_indented(std::string& out, const JsonValue& v, int level) {
  if (v.kind == JsonKind::object) {
    if (v.members.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      indent(out, level + 1);
      append_json_string(out, v.members[i].first);
      out += ": ";
      append_json_value_indented(out, v.members[i].second, level + 1);
      out += i + 1 < v.members.size() ? ",\n" : "\n";
    }
    indent(out, level);
    out += '}';
  } else if (v.kind == JsonKind::array) {
    if (v.items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      indent(out, level + 1);
      append_json_value_indented(out, v.items[i], level + 1);
      out += i + 1 < v.items.size() ? ",\n" : "\n";
    }
    indent(out, level);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

JsonValue json_text_value(std::string_view text) {
  JsonValue v;
  v.kind = JsonKind::string;
  v.text = text;
  return v;
}

JsonValue json_bool_value(bool b) {
  JsonValue v;
  v.kind = JsonKind::boolean;
  v.boolean = b;
  return v;
}

JsonValue json_uint_value(std::uint64_t n) {
  JsonValue v;
  v.kind = JsonKind::number;
  append_json_uint(v.text, n);
  return v;
}

JsonValue json_object_value() {
  JsonValue v;
  v.kind = JsonKind::object;
  return v;
}

// Leaves kind untouched, and the writers look at members only when kind is object, so start from
// json_object_value. Returns the same object for chaining.
JsonValue& json_add_member(JsonValue& object, std::string_view name, JsonValue value) {
  object.members.emplace_back(std::string(name), std::move(value));
  return object;
}

void JsonObjectText::name(std::string_view name) {
  // The buffer's length tells whether a comma is due, so no flag is kept. This relies on at most
  // one character, the opening brace, standing before the first member.
  if (out_.size() > 1) out_ += ',';
  append_json_string(out_, name);
  out_ += ':';
}

JsonObjectText& JsonObjectText::text(std::string_view n, std::string_view value) {
  name(n);
  append_json_string(out_, value);
  return *this;
}

JsonObjectText& JsonObjectText::boolean(std::string_view n, bool value) {
  name(n);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view n, std::uint64_t value) {
  name(n);
  append_json_uint(out_, value);
  return *this;
}

JsonObjectText& JsonObjectText::signed_number(std::string_view n, std::int64_t value) {
  name(n);
  // append_json_uint takes only unsigned values and would turn -1 into 18446744073709551615.
  out_ += std::to_string(value);
  return *this;
}

JsonObjectText& JsonObjectText::null(std::string_view n) {
  name(n);
  out_ += "null";
  return *this;
}

JsonObjectText& JsonObjectText::value(std::string_view n, const JsonValue& value) {
  name(n);
  append_json_value(out_, value);
  return *this;
}

// The text goes in without escaping or checking, so it must already be one complete JSON value.
JsonObjectText& JsonObjectText::raw(std::string_view n, std::string_view json) {
  name(n);
  out_ += json;
  return *this;
}

}  // namespace vorn::core
