#include "cloud/support_settings.h"

#include "core/parse.h"
#include "core/settings.h"

namespace vorn::cloud {

Result<bool> support_enabled(core::Db& db) {
  auto value = TRY(core::get_setting(db, "support_enabled"));
  return !(value && *value == "0");
}

Result<std::optional<std::int64_t>> support_group_setting(core::Db& db) {
  auto value = TRY(core::get_setting(db, "support_group"));
  if (!value) return std::optional<std::int64_t>();
  auto id = core::parse_int<std::int64_t>(*value);
  if (!id) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*id);
}

Result<bool> support_lan_enabled(core::Db& db) {
  auto value = TRY(core::get_setting(db, "support_lan"));
  return value && *value == "1";
}

Result<std::int64_t> support_revoked_before(core::Db& db) {
  auto value = TRY(core::get_setting(db, "support_revoked_before"));
  if (!value) return std::int64_t{0};
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::int64_t{0};
  auto n = core::parse_int<std::int64_t>(digits);
  return n ? *n : std::int64_t{0};
}

Result<std::string> auth_group_name(core::Db& db) {
  auto group = TRY(support_group_setting(db));
  if (!group) return std::string();
  auto name = TRY(db.query_text("SELECT name FROM auth_groups WHERE id=?1", *group));
  return name.value_or(kSupportGroupDeleted);
}

}  // namespace vorn::cloud
