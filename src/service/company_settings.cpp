/*
 * Joins two settings kept in different places into one load and one save. Saving checks the name
 * before anything is written, then changes one field of the policy it has just read, and writes
 * the name last. No transaction is opened here, so a caller that wants both values or neither must
 * roll back on an error.
 */
#include "service/company_settings.h"

#include <nlohmann/json.hpp>

#include "attendance/policy.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::service {

namespace {

// Code points of UTF-8 text; an invalid byte counts as one character of its own (and is no control character).
bool name_is_valid(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // Each length test also keeps a sequence cut off at the end of the text from being read past
    // it.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      // The controls 0x80 to 0x9F are two-byte sequences, so this length needs its real value: C2
      // 85 gives 0x85 and is refused.
      cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      len = 3;
      cp = 0x800;
    } else if (c >= 0xF0 && i + 3 < s.size()) {
      len = 4;
      cp = 0x10000;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
    ++count;
  }
  return count >= 1 && count <= 100;
}

}  // namespace

std::string trim_company_name(std::string_view s) {
  return std::string(core::trim_ascii(s));
}

Result<std::string> load_company_settings(core::Db& db) {
  auto name = TRY(core::get_setting(db, "company_name")).value_or("");
  auto policy = TRY(attendance::read_attendance_policy(db)).policy;
  nlohmann::json doc = {{"ok", true}, {"company_name", name}, {"attendance_day_cutoff", policy.cutoff}};
  // With replace, invalid UTF-8 in a stored name becomes U+FFFD; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> save_company_settings(core::Db& db, std::string_view company_name, std::string_view cutoff) {
  std::string name = trim_company_name(company_name);
  if (!name_is_valid(name)) return fail("公司名稱需為 1 至 100 個字元，且不可含控制字元");
  auto policy = TRY(attendance::read_attendance_policy(db)).policy;
  policy.cutoff = std::string(cutoff);
  TRY(attendance::save_attendance_policy(db, policy));
  TRY(core::set_setting(db, "company_name", name));
  return {};
}

}  // namespace vorn::service
