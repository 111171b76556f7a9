/*
 * Parses JSON text by recursive descent into a tree that owns its strings, then checks and
 * extracts typed fields from that tree. parse_json runs one Parser, whose methods share a single
 * forward-moving cursor and hand the first fault straight up, so no partial tree reaches the
 * caller. json_record_members then maps an object to pointers in the order of the wanted names,
 * and the typed readers turn one such value into a C++ type or a fault. Those pointers refer into
 * the tree, which must outlive them.
 */
#include "core/json_reader.h"

#include <charconv>
#include <set>

#include "platform/utf8.h"

namespace vorn::core {

namespace {

// Containers at depths 0 to 127 are accepted, so the 129th nested bracket is the first refused.
// The parser recurses once per level, so this also bounds its stack use. The fault texts below
// spell out 128 and must change with it.
constexpr int kMaxDepth = 128;

// A cursor over the text that keeps the line and column of the next byte as it advances.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonResult<JsonValue> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    // Without this check a text such as "1 2" would be accepted as 1.
    if (!at_end()) return fault("值後面還有多餘的內容");
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Has no bounds check, so a caller must already know that a byte remains at pos_.
  char peek() const { return text_[pos_]; }
  JsonPos here() const { return {line_, column_}; }

  // The only place that moves pos_, which keeps line and column in step with it. Only a line feed
  // starts a line, so CR LF counts as one break.
  void advance() {
    const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((c & 0xC0) != 0x80) {
      // A byte that starts a character; continuation bytes are counted with their first byte.
      ++column_;
    }
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  std::unexpected<JsonFault> fault(std::string detail) const { return fault_at(std::move(detail), here()); }
  static std::unexpected<JsonFault> fault_at(std::string detail, JsonPos at) {
    JsonFault f;
    f.kind = JsonFault::Kind::syntax;
    f.detail = std::move(detail);
    f.pos = at;
    return std::unexpected(std::move(f));
  }

  // Expects white space to be skipped already, since the position taken here becomes the value's
  // own. depth is the number of containers around this value; scalars ignore it.
  JsonResult<JsonValue> parse_value(int depth) {
    if (at_end()) return fault("內容不完整");
    JsonValue v;
    v.pos = here();
    switch (peek()) {
      case '{': return parse_object(std::move(v), depth);
      case '[': return parse_array(std::move(v), depth);
      case '"': {
        v.kind = JsonKind::string;
        auto s = parse_string();
        if (!s) return std::unexpected(std::move(s).error());
        v.text = std::move(*s);
        return v;
      }
      case 't': return literal(std::move(v), "true", JsonKind::boolean, true);
      case 'f': return literal(std::move(v), "false", JsonKind::boolean, false);
      case 'n': return literal(std::move(v), "null", JsonKind::null, false);
      default: {
        const char c = peek();
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(std::move(v));
        return fault("不是有效的值");
      }
    }
  }

  // A mismatch is reported at the word's start, not at the wrong letter. What follows the word is
  // not examined: in "truex" the x is left for the caller, which refuses it.
  JsonResult<JsonValue> literal(JsonValue v, std::string_view word, JsonKind kind, bool flag) {
    for (char c : word) {
      if (at_end() || peek() != c) return fault_at("不是有效的值", v.pos);
      advance();
    }
    v.kind = kind;
    v.boolean = flag;
    return v;
  }

  // Checks only the shape and keeps the spelling, so no precision or range is lost here;
  // conversion waits for as_int64 or as_uint64.
  JsonResult<JsonValue> parse_number(JsonValue v) {
    const std::size_t start = pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') advance();
    if (!digit()) return fault("數字格式無效");
    if (peek() == '0') {
      advance();
      // After a leading 0 only a fraction or an exponent may continue the number: "0.5" passes,
      // while "012" is faulted at the 1.
      if (digit()) return fault("數字不可有前導 0");
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) return fault("數字格式無效");
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return fault("數字格式無效");
      while (digit()) advance();
    }
    v.kind = JsonKind::number;
    v.text.assign(text_.substr(start, pos_ - start));
    return v;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hexadecimal digits after "\u".
  JsonResult<char32_t> hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fault("字串沒有結束的引號");
      const int d = hex_value(peek());
      if (d < 0) return fault("\\u 後應為四位十六進位數字");
      value = value * 16 + static_cast<char32_t>(d);
      advance();
    }
    return value;
  }

  JsonResult<std::string> parse_string() {
    advance();  // the opening quote
    std::string out;
    while (true) {
      if (at_end()) return fault("字串沒有結束的引號");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) return fault("字串中不可有控制字元");
      if (c == '\\') {
        // Remembers the backslash, so a fault found after the escape has been read still points at
        // its start.
        const JsonPos at = here();
        advance();
        if (at_end()) return fault("字串沒有結束的引號");
        const char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto first = hex4();
            if (!first) return std::unexpected(std::move(first).error());
            char32_t cp = *first;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fault_at("\\u 跳脫的代理字元不成對", at);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // The bound covers both bytes before either is read; the second escape must follow
              // the first directly.
              if (pos_ + 1 >= text_.size() || peek() != '\\' || text_[pos_ + 1] != 'u')
                return fault_at("\\u 跳脫的代理字元不成對", at);
              advance();
              advance();
              auto second = hex4();
              if (!second) return std::unexpected(std::move(second).error());
              if (*second < 0xDC00 || *second > 0xDFFF) return fault_at("\\u 跳脫的代理字元不成對", at);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
            }
            platform::append_utf8(out, cp);
            break;
          }
          default: return fault_at("字串中的跳脫字元無效", at);
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      // One UTF-8 character, copied whole once it is valid.
      std::size_t next = pos_;
      bool valid = true;
      // Works on a copy of the cursor, so an invalid sequence is reported at its first byte, and
      // valid bytes still pass through advance for the column count.
      platform::next_code_point(text_, next, valid);
      if (!valid) return fault("字串含有無效的 UTF-8 位元組");
      out.append(text_.substr(pos_, next - pos_));
      while (pos_ < next) advance();
    }
  }

  JsonResult<JsonValue> parse_array(JsonValue v, int depth) {
    if (depth >= kMaxDepth) return fault("巢狀層數超過 128 層");
    v.kind = JsonKind::array;
    advance();
    skip_space();
    // The empty array is settled here because the loop below demands an element. That demand also
    // refuses a trailing comma: "[1,]" brings parse_value to the bracket, which starts no value.
    if (!at_end() && peek() == ']') {
      advance();
      return v;
    }
    while (true) {
      skip_space();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return fault("陣列沒有結束的 ]");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return v;
      }
      return fault("陣列元素之間應為逗號");
    }
  }

  JsonResult<JsonValue> parse_object(JsonValue v, int depth) {
    if (depth >= kMaxDepth) return fault("巢狀層數超過 128 層");
    v.kind = JsonKind::object;
    advance();
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      return v;
    }
    while (true) {
      skip_space();
      if (at_end()) return fault("物件沒有結束的 }");
      if (peek() != '"') return fault("物件的欄位名稱應為字串");
      auto name = parse_string();
      if (!name) return std::unexpected(std::move(name).error());
      skip_space();
      if (at_end() || peek() != ':') return fault("欄位名稱後應為冒號");
      advance();
      skip_space();
      auto member = parse_value(depth + 1);
      if (!member) return member;
      // Added even if the name already occurs; repeats are judged later by json_record_members or
      // json_members_unique.
      v.members.emplace_back(std::move(*name), std::move(*member));
      skip_space();
      if (at_end()) return fault("物件沒有結束的 }");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        return v;
      }
      return fault("物件欄位之間應為逗號");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

std::string kind_word(JsonKind kind) {
  switch (kind) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return "布林值";
    case JsonKind::number: return "數字";
    case JsonKind::string: return "字串";
    case JsonKind::array: return "陣列";
    case JsonKind::object: return "物件";
  }
  return "值";
}

// found stays empty for null, arrays and objects, which are described by found_kind alone.
JsonFault value_fault(JsonFault::Kind kind, const JsonValue& value, std::string_view name,
                      std::string_view expected) {
  JsonFault f;
  f.kind = kind;
  f.name = name;
  f.found_kind = value.kind;
  if (value.kind == JsonKind::string || value.kind == JsonKind::number) f.found = value.text;
  else if (value.kind == JsonKind::boolean) f.found = value.boolean ? "true" : "false";
  f.expected = expected;
  f.pos = value.pos;
  return f;
}

}  // namespace

bool JsonValue::is_integer() const {
  // Judged by spelling, not value: "1e3" and "2.0" are whole numbers but not integers here.
  return kind == JsonKind::number && text.find_first_of(".eE") == std::string::npos;
}

std::optional<std::int64_t> JsonValue::as_int64() const {
  if (!is_integer()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // ec catches a number out of range, such as 9223372036854775808, and an empty text; the end test
  // catches characters left unread.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> JsonValue::as_uint64() const {
  if (!is_integer()) return std::nullopt;
  std::string_view digits = text;
  // from_chars takes no minus sign for an unsigned type, so "-0" needs its own case; "-5" fails
  // below and gives none.
  if (digits == "-0") return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

JsonResult<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

std::string json_fault_text(const JsonFault& f) {
  std::string out;
  switch (f.kind) {
    case JsonFault::Kind::syntax: out = "JSON 格式錯誤：" + f.detail; break;
    case JsonFault::Kind::missing: out = "JSON 缺少欄位 " + f.name; break;
    case JsonFault::Kind::duplicate: out = "JSON 欄位 " + f.name + " 重複出現"; break;
    case JsonFault::Kind::unknown: out = "JSON 含有不明欄位 " + f.name + "，應為 " + f.expected; break;
    case JsonFault::Kind::invalid_type:
      out = "JSON 欄位 " + f.name + " 的型別無效：收到" + kind_word(f.found_kind) + "，應為 " + f.expected;
      break;
    case JsonFault::Kind::invalid_value:
      out = "JSON 欄位 " + f.name + " 的值無效：收到 " + f.found + "，應為 " + f.expected;
      break;
    case JsonFault::Kind::invalid_length:
      out = "JSON 欄位 " + f.name + " 的長度無效：收到 " + f.found + " 個，應為 " + f.expected;
      break;
  }
  if (f.pos.known())
    out += "（第 " + std::to_string(f.pos.line) + " 行第 " + std::to_string(f.pos.column) + " 字）";
  return out;
}

// Members are examined in text order, so the first offending one decides the fault. An absent name
// is no fault here: its slot stays null, and the caller decides whether to report it with
// json_missing.
JsonResult<std::vector<const JsonValue*>> json_record_members(const JsonValue& value, std::string_view record,
                                                              std::span<const std::string_view> names,
                                                              bool deny_unknown) {
  if (!value.is_object()) return std::unexpected(value_fault(JsonFault::Kind::invalid_type, value, record, "物件"));
  std::vector<const JsonValue*> found(names.size(), nullptr);
  for (const auto& [key, member] : value.members) {
    std::size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) {
      // Skipped before the duplicate test, so a repeated unknown name passes here;
      // json_members_unique is the check that sees it.
      if (!deny_unknown) continue;
      JsonFault f = value_fault(JsonFault::Kind::unknown, member, key, {});
      for (std::size_t n = 0; n < names.size(); ++n) f.expected += (n ? "、" : "") + std::string(names[n]);
      return std::unexpected(std::move(f));
    }
    // The slot doubles as the mark that the name was seen; a member whose value is JSON null still
    // fills it. The fault points at the later occurrence.
    if (found[i]) {
      JsonFault f;
      f.kind = JsonFault::Kind::duplicate;
      f.name = key;
      f.pos = member.pos;
      return std::unexpected(std::move(f));
    }
    found[i] = &member;
  }
  return found;
}

JsonResult<std::uint64_t> json_unsigned(const JsonValue& value, std::string_view name, std::uint64_t max,
                                        std::string_view expected) {
  // The two tests give different faults: 1.5 or a string is invalid_type, while -5, or 300 with a
  // max of 255, is invalid_value.
  if (!value.is_integer()) return std::unexpected(value_fault(JsonFault::Kind::invalid_type, value, name, expected));
  auto n = value.as_uint64();
  if (!n || *n > max) return std::unexpected(value_fault(JsonFault::Kind::invalid_value, value, name, expected));
  return *n;
}

JsonResult<bool> json_bool(const JsonValue& value, std::string_view name) {
  if (value.kind != JsonKind::boolean)
    return std::unexpected(value_fault(JsonFault::Kind::invalid_type, value, name, "布林值"));
  return value.boolean;
}

JsonResult<std::string> json_string(const JsonValue& value, std::string_view name) {
  if (!value.is_string()) return std::unexpected(value_fault(JsonFault::Kind::invalid_type, value, name, "字串"));
  return value.text;
}

JsonResult<const std::vector<JsonValue>*> json_array(const JsonValue& value, std::string_view name) {
  if (!value.is_array()) return std::unexpected(value_fault(JsonFault::Kind::invalid_type, value, name, "陣列"));
  return &value.items;
}

JsonFault json_missing(const JsonValue& record, std::string_view name) {
  JsonFault f;
  f.kind = JsonFault::Kind::missing;
  f.name = name;
  f.pos = record.pos;
  return f;
}

// Recurses through arrays and objects and stops at the first repeat, whether or not any record
// reader knows the name.
bool json_members_unique(const JsonValue& v) {
  if (v.kind == JsonKind::array) {
    for (const auto& item : v.items)
      if (!json_members_unique(item)) return false;
    return true;
  }
  if (v.kind != JsonKind::object) return true;
  // One set per object, so the same name may recur in different objects. The views point into v's
  // own names, which do not change during the call.
  std::set<std::string_view> seen;
  for (const auto& [name, member] : v.members)
    if (!seen.insert(name).second || !json_members_unique(member)) return false;
  return true;
}

std::optional<JsonValue> parse_unique_object(std::string_view text) {
  auto doc = parse_json(text);
  // The order matters: doc must hold a value before it is dereferenced. The fault is dropped here,
  // so a caller that needs its position has to use parse_json.
  if (!doc || !doc->is_object() || !json_members_unique(*doc)) return std::nullopt;
  return std::move(*doc);
}

}  // namespace vorn::core
