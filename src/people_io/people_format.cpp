/*
 * Checks, stores and serves the configurable column layout of the user cards. A stored layout
 * passes through the JSON reader and then validation, and a failure at either step yields the
 * default, so callers of load_people_format get a layout that keeps the rules. Saving runs the
 * other way: it validates, reduces the header overrides to real differences and writes the JSON.
 * The column table is the fixed reference for which letters exist and what their headers are.
 */
#include "people_io/people_format.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/settings.h"
#include "core/text.h"
#include "people/caller.h"
#include "web/modules.h"
#include "web/reply.h"

namespace vorn::people_io {

namespace {

// Codes must stay unique, because column_by_code returns the first match. M is the filler: it has
// no header or width, and the code below treats it apart from the data columns.
constexpr UserCardColumn kColumns[] = {
    {'A', "序號／位址", "序號／位址", "Addres", 6, 6},
    {'B', "卡片內碼", "卡片內碼", "Card #", 11, 11},
    {'C', "姓名", "姓名", "Name", 30, 30},
    {'D', "密碼", "密碼", "PIN", 6, 6},
    {'E', "部門 1", "戶別", "Dep.(1)", 16, 16},
    {'F', "通行門組", "通行門組", "Group", 6, 6},
    {'G', "通行時段", "通行時段", "Zone", 6, 6},
    {'H', "工號", "編號", "UserID", 12, 12},
    {'I', "車號", "車號", "Car #", 16, 16},
    {'J', "等級", "等級", "Level", 6, 6},
    {'K', "起始日期（yyyymmdd）", "起始日期（yyyymmdd）", "Begin", 10, 10},
    {'L', "終止日期（yyyymmdd）", "終止日期（yyyymmdd）", "Expiry", 10, 10},
    {'M', "略過", "略過", "", 0, 0},
    {'N', "別名", "別名", "Alias", 20, 20},
    {'O', "身分證字號", "身分證字號", "VISA_ID", 20, 20},
    {'P', "聯絡地址", "聯絡地址", "Address", 40, 44},
    {'Q', "聯絡電話（1）", "聯絡電話（1）", "TEL#1", 20, 20},
    {'R', "聯絡電話（2）", "聯絡電話（2）", "TEL#2", 20, 20},
    {'S', "出生日期（yyyymmdd）", "出生日期（yyyymmdd）", "Birthday", 10, 10},
    {'T', "部門 2", "部門 2", "Dep.(2)", 16, 10},
    {'U', "考勤組別", "考勤組別", "Duty Group", 16, 10},
    {'V', "一進一出管制", "一進一出管制", "APB", 1, 4},
    {'W', "管制模式", "管制模式", "Mode", 5, 6},
};

bool is_blank(std::string_view text) { return core::trim_unicode_space(text).empty(); }

// A Format of the six members, none when one is missing or of the wrong kind.
std::optional<Format> format_of(const core::JsonValue* order, const core::JsonValue* headers,
                                const core::JsonValue* separator, const core::JsonValue* from,
                                const core::JsonValue* to, const core::JsonValue* encoding) {
  // A member that was not found arrives as a null pointer, so all six are tested before any is
  // read.
  if (!order || !headers || !separator || !from || !to || !encoding) return std::nullopt;
  if (!order->is_array() || !headers->is_object() || !separator->is_string() || !encoding->is_string())
    return std::nullopt;
  Format f;
  for (const core::JsonValue& item : order->items) {
    if (!item.is_string()) return std::nullopt;
    f.order.push_back(item.text);
  }
  for (const auto& [key, value] : headers->members) {
    if (!value.is_string()) return std::nullopt;
    f.headers[key] = value.text;
  }
  auto from_n = from->as_uint64(), to_n = to->as_uint64();
  // The limit is tested on the 64-bit values, so 4294967297 is refused instead of wrapping to 1 in
  // the casts below. The narrower range of 1 to 65535 is left to validate_people_format.
  if (!from_n || !to_n || *from_n > 0xFFFFFFFFu || *to_n > 0xFFFFFFFFu) return std::nullopt;
  f.from = static_cast<std::uint32_t>(*from_n);
  f.to = static_cast<std::uint32_t>(*to_n);
  f.separator = separator->text;
  f.encoding = encoding->text;
  return f;
}

}  // namespace

std::span<const UserCardColumn> user_card_columns() { return kColumns; }

// Gives null for an unknown letter. Only code working on a validated layout may use the result
// without testing it.
const UserCardColumn* column_by_code(char code) {
  for (const UserCardColumn& c : kColumns)
    if (c.code == code) return &c;
  return nullptr;
}

Format default_people_format() {
  Format f;
  // Exactly 18 letters, one for each slot. W stands where N would follow M, and N, S, T, U and V
  // are left out.
  for (char c : std::string_view("ABCDEFGHIJKLMWOPQR")) f.order.emplace_back(1, c);
  f.separator = "tab";
  f.encoding = "big5";
  return f;
}

// Unused slots must be present as empty strings, so the size is fixed even for a layout with few
// columns. The first broken rule decides the message.
Result<void> validate_people_format(const Format& f) {
  if (f.order.size() != kFormatSlots) return fail(fmt::format("排列順序必須是 {} 格", kFormatSlots));
  std::string seen;
  bool has_c = false;
  for (std::size_t n = 0; n < f.order.size(); ++n) {
    const std::string& slot = f.order[n];
    if (slot.empty()) continue;
    // The length is tested first, so slot[0] is the whole code from here on and "AB" is refused
    // rather than read as A.
    if (slot.size() != 1 || !column_by_code(slot[0])) return fail(fmt::format("第 {} 格的代號無效", n + 1));
    // M may fill several slots, so it skips the duplicate test. Other letters may not: A, C, A
    // fails at slot 3.
    if (slot[0] == 'M') continue;
    if (seen.find(slot[0]) != std::string::npos)
      return fail(fmt::format("第 {} 格的 {} 重複；每個欄位只能排一次", n + 1, slot));
    seen += slot[0];
    has_c = has_c || slot[0] == 'C';
  }
  if (!has_c) return fail("排列順序要包含 C（姓名），匯入時才能核對人員");
  if (f.separator != "tab" && f.separator != "comma" && f.separator != "semicolon" && f.separator != "space")
    return fail("間隔符號無效");
  if (f.encoding != "big5" && f.encoding != "utf8") return fail("文字檔編碼無效");
  // The three tests together bound both ends: from is at least 1, to is at most 65535, and from
  // cannot pass to.
  if (f.from < 1 || f.to > 65535 || f.from > f.to) return fail("卡片範圍要在 1 到 65535 之間，起始不能大於結束");
  for (const auto& [key, value] : f.headers) {
    if (key.size() != 1 || !column_by_code(key[0])) return fail("抬頭的欄位代號無效");
    // The limit counts characters, not bytes, so a Chinese header may also use all 40.
    if (core::utf8_char_count(value) > 40) return fail(fmt::format("{} 的抬頭最多 40 字", key));
    if (value.find_first_of("\t\r\n,;\"") != std::string::npos)
      return fail(fmt::format("{} 的抬頭不能含 Tab、逗號、分號、引號或換行", key));
  }
  return {};
}

std::optional<Format> read_people_io_format(std::string_view json) {
  // One object and nothing else: an array of the six values is no Format.
  auto doc = core::parse_unique_object(json);
  if (!doc) return std::nullopt;
  return format_of(doc->find("order"), doc->find("headers"), doc->find("separator"), doc->find("from"),
                   doc->find("to"), doc->find("encoding"));
}

// Must write the six members that read_people_io_format requires, or a saved layout would load as
// the default. Headers come from a sorted map, so equal layouts give equal text.
std::string people_format_json(const Format& f) {
  std::string out = "{\"order\":[";
  for (std::size_t i = 0; i < f.order.size(); ++i) {
    if (i) out += ',';
    out += web::json_quoted(f.order[i]);
  }
  out += "],\"headers\":{";
  bool first = true;
  for (const auto& [key, value] : f.headers) {
    if (!first) out += ',';
    out += web::json_quoted(key) + ":" + web::json_quoted(value);
    first = false;
  }
  out += "},\"separator\":" + web::json_quoted(f.separator) + ",\"from\":" + std::to_string(f.from) +
         ",\"to\":" + std::to_string(f.to) + ",\"encoding\":" + web::json_quoted(f.encoding) + "}";
  return out;
}

Format load_people_format(core::Db& db) {
  auto stored = core::get_setting(db, kPeopleFormatKey);
  // The first test catches a failed read, the second a setting that holds no value; both lead to
  // the default.
  if (!stored || !*stored) return default_people_format();
  auto f = read_people_io_format(**stored);
  if (!f || !validate_people_format(*f)) return default_people_format();
  return *f;
}

Result<void> handle_people_format_save(core::Db& db, Format f) {
  // Must run before the loop: it proves that each header key is one known letter, which key[0] and
  // the unchecked result of column_by_code below depend on.
  TRY(validate_people_format(f));
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : f.headers) {
    const std::string_view trimmed = core::trim_unicode_space(value);
    // Only real overrides are kept. For C, "Name " trims to "Name", equals the default and is
    // dropped.
    if (trimmed.empty() || trimmed == column_by_code(key[0])->default_header) continue;
    // trimmed is a view into f.headers, so its text is copied here before the map is replaced
    // below.
    kept[key] = std::string(trimmed);
  }
  f.headers = std::move(kept);
  TRY(core::set_setting(db, kPeopleFormatKey, people_format_json(f)));
  return {};
}

std::string effective_header(const Format& f, char code) {
  if (auto it = f.headers.find(std::string(1, code)); it != f.headers.end() && !is_blank(it->second))
    return it->second;
  const UserCardColumn* c = column_by_code(code);
  return c ? std::string(c->default_header) : std::string();
}

char separator_char(std::string_view separator) {
  if (separator == "comma") return ',';
  if (separator == "semicolon") return ';';
  if (separator == "space") return ' ';
  // "tab" and any unknown word end up here.
  return '\t';
}

// Unused slots vanish and the rest close up: "A", "", "C" gives A and C, so an index in the result
// is not a slot number.
std::vector<char> format_slot_codes(const Format& f) {
  std::vector<char> out;
  for (const std::string& slot : f.order)
    if (!slot.empty()) out.push_back(slot[0]);
  return out;
}

std::vector<char> format_codes(const Format& f) {
  std::vector<char> out;
  for (char c : format_slot_codes(f))
    if (c != 'M') out.push_back(c);
  return out;
}

Result<std::optional<web::HttpReply>> handle_people_format(web::RouteCall& call) {
  if (!people::caller_has(call, "people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要人員權限"));
  const std::string scenario = web::read_usage_scenario(call.db).scenario;
  const Format f = load_people_format(call.db);
  std::string body = "{\"ok\":true,\"format\":{\"order\":[";
  for (std::size_t i = 0; i < f.order.size(); ++i) {
    if (i) body += ',';
    body += web::json_quoted(f.order[i]);
  }
  body += "],\"headers\":{";
  bool first = true;
  // Sends the effective header of each column except M, in use or not, while people_format_json
  // writes the overrides alone. A client therefore gets a header for columns it has yet to place.
  for (const UserCardColumn& c : kColumns) {
    if (c.code == 'M') continue;
    body += (first ? "\"" : ",\"") + std::string(1, c.code) + "\":" + web::json_quoted(effective_header(f, c.code));
    first = false;
  }
  body += "},\"separator\":" + web::json_quoted(f.separator) + ",\"from\":" + std::to_string(f.from) +
          ",\"to\":" + std::to_string(f.to) + ",\"encoding\":" + web::json_quoted(f.encoding) + "},\"default\":" +
          people_format_json(default_people_format()) + ",\"fields\":[";
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const UserCardColumn& c = kColumns[i];
    std::string_view label = c.label;
    // Lodging shares the second label with community, and the next line then replaces it for E
    // alone. The order matters, as the general label would otherwise overwrite the special one.
    if (scenario == "community" || scenario == "lodging") label = c.second_label;
    if (scenario == "lodging" && c.code == 'E') label = "房號";
    // Doubled braces are fmt's escape for a literal brace in the JSON.
    body += fmt::format("{}{{\"code\":\"{}\",\"label\":{},\"default_header\":{},\"width\":{}}}", i ? "," : "", c.code,
                        web::json_quoted(label), web::json_quoted(c.default_header), c.width);
  }
  body += "],\"slots\":18}";
  return std::optional(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

Result<std::optional<web::HttpReply>> handle_people_format_save_route(web::RouteCall& call) {
  if (!people::caller_has(call, "people")) return std::optional(web::json_msg_reply("403 Forbidden", false, "需要人員權限"));
  auto f = read_people_io_format(call.request.body_text);
  if (!f) return std::optional(web::json_msg_reply("200 OK", false, "格式設定內容無效"));
  // A copy of the layout is passed, so the order stays available for the audit entry below. A
  // refused layout returns here and leaves no entry.
  if (auto saved = handle_people_format_save(call.db, *f); !saved)
    return std::optional(web::json_msg_reply("200 OK", false, saved.error().message));
  // The slots are joined without a separator, so the default layout is logged as
  // ABCDEFGHIJKLMWOPQR and unused slots do not show.
  web::audit_call(call, "people_format_save", core::join(f->order, ""), "ok");
  return std::optional(web::json_msg_reply("200 OK", true, "匯出入格式已儲存"));
}

}  // namespace vorn::people_io
