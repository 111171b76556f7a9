#include "web/form.h"

#include <chrono>

#include "core/big5.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::web {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const std::string* find(const FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  return it == f.end() ? nullptr : &it->second;
}

}  // namespace

std::string percent_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && raw.size() - i >= 3) {
      char a = raw[i + 1], b = raw[i + 2];
      int hi = a == '+' ? 0 : hex_value(a);
      int lo = hex_value(b);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
      } else {
        bytes += '%';
      }
      i += 2;
    } else {
      bytes += c;
    }
  }
  return core::utf8_decode_lossy(bytes);
}

std::string_view raw_target_value(std::string_view target, std::string_view name) {
  const std::string key = std::string(name) + "=";
  const auto at = target.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view value = target.substr(at + key.size());
  return value.substr(0, value.find('&'));
}

FormFields parse_form_fields(std::string_view raw) {
  FormFields fields;
  for (std::string_view piece : core::split(raw, '&')) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    fields[percent_decode(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
  }
  return fields;
}

std::optional<CivilDate> is_valid_ymd(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && (t[i] < '0' || t[i] > '9')) return std::nullopt;
  auto num = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  CivilDate d{num(0, 4), num(5, 2), num(8, 2)};
  const std::chrono::year_month_day ymd{std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
                                        std::chrono::day(static_cast<unsigned>(d.day))};
  if (d.year < 1 || !ymd.ok()) return std::nullopt;
  return d;
}

std::uint32_t form_u32_or(const FormFields& f, std::string_view key, std::uint32_t fallback) {
  const std::string* v = find(f, key);
  if (!v) return fallback;
  auto n = core::parse_int<std::uint32_t>(*v);
  return n ? *n : fallback;
}

std::optional<CivilDate> form_date(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v) return std::nullopt;
  return is_valid_ymd(*v);
}

std::string form_text(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  return v ? *v : std::string();
}

std::string form_text_or(const FormFields& f, std::string_view key, std::string_view fallback) {
  const std::string* v = find(f, key);
  return v ? *v : std::string(fallback);
}

std::string form_trimmed(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  return v ? std::string(core::trim(*v)) : std::string();
}

std::uint32_t form_u32_or_zero(const FormFields& f, std::string_view key) { return form_u32(f, key).value_or(0); }

std::optional<std::uint32_t> form_u32(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v) return std::nullopt;
  auto n = core::parse_int<std::uint32_t>(core::trim(*v));
  if (!n) return std::nullopt;
  return *n;
}

OptU32 form_opt_u32(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v) return FieldAbsent{};
  std::string_view t = core::trim(*v);
  if (t.empty()) return FieldAbsent{};
  auto n = core::parse_int<std::uint32_t>(t);
  if (!n) return FieldInvalid{};
  return *n;
}

PositiveId form_positive_id(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v) return FieldAbsent{};
  auto n = core::parse_int<std::int64_t>(*v);
  if (!n || *n <= 0) return FieldInvalid{};
  return *n;
}

Result<std::int64_t> form_id(const FormFields& f) {
  const std::string* v = find(f, "id");
  if (!v) return fail("編號無效");
  auto n = core::parse_int<std::int64_t>(*v);
  if (!n) return fail("編號無效");
  return *n;
}

Result<std::optional<std::int64_t>> parse_opt_id(std::string_view text) {
  if (text.empty()) return std::optional<std::int64_t>();
  auto n = core::parse_int<std::int64_t>(text);
  if (!n) return fail("編號無效");
  return std::optional<std::int64_t>(*n);
}

Result<std::optional<std::int64_t>> form_opt_i64(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v || v->empty()) return std::optional<std::int64_t>();
  auto n = core::parse_int<std::int64_t>(*v);
  if (!n) return fail(std::string(key) + " 無效");
  return std::optional<std::int64_t>(*n);
}

std::vector<std::int64_t> form_id_list(const FormFields& f, std::string_view key) {
  std::vector<std::int64_t> ids;
  const std::string* v = find(f, key);
  if (!v) return ids;
  for (std::string_view piece : core::split(*v, ',')) {
    if (auto n = core::parse_int<std::int64_t>(core::trim(piece))) ids.push_back(*n);
  }
  return ids;
}

bool form_flag(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  return v && (*v == "1" || *v == "true");
}

Result<KeepClearOrNumber> form_keep_clear_or_number(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  std::string_view t = v ? core::trim(*v) : std::string_view();
  if (t == "keep") return KeepClearOrNumber(FieldKeep{});
  if (t.empty()) return v ? KeepClearOrNumber(FieldClear{}) : KeepClearOrNumber(FieldKeep{});
  auto n = core::parse_int<std::int64_t>(t);
  if (!n) return fail("部門或職稱無效");
  return KeepClearOrNumber(*n);
}

Result<nlohmann::json> parse_workbench_data(const FormFields& f) {
  const std::string* v = find(f, "data");
  if (!v) return fail("送出的考勤資料格式無效");
  nlohmann::json doc = nlohmann::json::parse(*v, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("送出的考勤資料格式無效");
  return doc;
}

bool not_flag_text(std::string_view text) { return text != "1"; }

std::uint64_t form_u64_or(const FormFields& f, std::string_view key, std::uint64_t fallback) {
  const std::string* v = find(f, key);
  if (!v) return fallback;
  return core::parse_int<std::uint64_t>(*v).value_or(fallback);
}

std::int64_t form_i64_or(const FormFields& f, std::string_view key, std::int64_t fallback) {
  const std::string* v = find(f, key);
  if (!v) return fallback;
  return core::parse_int<std::int64_t>(*v).value_or(fallback);
}

std::optional<std::int64_t> form_exact_i64(const FormFields& f, std::string_view key) {
  const std::string* v = find(f, key);
  if (!v) return std::nullopt;
  auto n = core::parse_int<std::int64_t>(*v);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace vorn::web
