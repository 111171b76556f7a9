#pragma once
// One saved person and the controllers, within the request: what a write would put on each controller (the
// preview with its token), the write itself with read-back proof per controller, and the checked clear of one
// position on one chosen controller. A write whose outcome is in doubt is reported, never repeated by itself.
// Each talks to the controllers on the caller's connection without holding a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::people {

inline constexpr std::string_view kAllVerifiedText = "各卡機人員參數皆已讀回核對相符（E 系列含別名）。尚未測試實際刷卡通行";
inline constexpr std::string_view kStalePreviewText = "請重新預覽已儲存的最新設定，再確認套用；未傳送至卡機";
inline constexpr std::string_view kPositionRangeText = "用戶位置須為 1~65535，未傳送至卡機";

// {"ok":true,"user_no","name","group","preview_token","targets":[...],"last_uploads":[...],"blocker"}; the plan's
// refusal or a database error's text otherwise.
Result<std::string> preview_person_access(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                          std::uint32_t user_no);

// {"ok":all verified,"msg","targets":[...]}: the person written to every controller of the plan in plan order,
// refused (nothing sent) unless the token is the plan's; a write error stops the rest and is the error text.
Result<std::string> upload_person_now(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                      std::uint32_t user_no, std::string_view preview_token);

// Empties the position on the controller and reads it back; the success text, or the refusal or unproven text.
Result<std::string> clear_person_slot(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                      std::uint32_t user_no, std::string_view device_key);

// The positions of a disable request: comma-separated, each part trimmed, empty parts skipped, 1 to 5,000
// unsigned numbers; sorted without duplicates. None when the list is refused.
std::optional<std::vector<std::uint32_t>> parse_disable_list(std::string_view text);
inline constexpr std::size_t kMaxDisableList = 5000;

// Sets the access mode of the people to 0 in one immediate transaction with its audit row, all or nothing; gives
// how many access rows changed.
Result<int> disable_people_access(core::Db& db, std::optional<std::int64_t> actor_id,
                                  const std::vector<std::uint32_t>& user_nos);

}  // namespace vorn::people
