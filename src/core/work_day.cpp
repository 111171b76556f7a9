#include "core/work_day.h"

#include "core/hhmm.h"
#include "core/settings.h"

namespace vorn::core {

Result<std::optional<std::string>> read_day_cutoff(Db& db) {
  auto stored = TRY(get_setting(db, "attendance_day_cutoff"));
  if (!stored) return std::optional<std::string>(std::string(kDefaultDayCutoff));
  auto minutes = parse_hhmm(*stored);
  if (!minutes) return std::optional<std::string>();
  return std::optional<std::string>(format_hhmm(*minutes));
}

}  // namespace vorn::core
