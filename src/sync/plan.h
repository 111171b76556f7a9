#pragma once
// The controller record of one person: the CtrlUser that each controller of a list should hold for the person,
// with the flags and lift floor mask of that controller, and a preview token that signs everything the plan was
// built from. A plan is rebuilt from the database at the moment of use and never stored; an apply item carries
// the fingerprint of its entry instead, and nothing is sent when a fresh fingerprint differs from it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "access/lift_cars.h"
#include "controller/ctrl_user.h"
#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::sync {

using controller::CtrlUser;
using controller::PersonApplyPlan;
using controller::PlanEntry;
using Controllers = std::span<const controller::DeviceAddressNode>;

inline constexpr std::string_view kNoCardText = "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作";
inline constexpr std::string_view kNoPersonText = "找不到使用者";
inline constexpr std::string_view kNoAccessText = "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限";
inline constexpr std::string_view kPinChangeText = "舊設定允許卡機自行改密碼；請由管理者重新儲存人員設定後再套用";
inline constexpr std::string_view kOutOfRangeText = "通行設定超出支援範圍";
inline constexpr std::string_view kNoControllersText = "未設定卡機";

struct PreloadedPeople;  // plan.cpp

// What a plan reads of the controllers themselves (model, lift car, newest slot scan, a group's door bits there),
// remembered for one caller that builds the plans of many people in one go. Used for a single call only: the
// plans come out exactly as without it as long as those rows do not change during the call.
struct ControllerFacts {
  struct ScanRow {
    std::int64_t id = 0;
    std::string state;
    std::uint32_t next_slot = 0;
  };
  struct Lift {
    bool h_lift = false;                        // is_h_lift_device
    std::optional<access::FloorRelays> relays;  // the car's floors with a relay; none when no car could be read
  };
  struct Device {
    std::optional<std::string> model;
    std::optional<Lift> lift;
    std::optional<std::optional<ScanRow>> scan;  // the newest scan, once read (none: the controller has none)
  };
  std::unordered_map<std::string, Device> devices;  // by device key
  // Every person's own rows (card, name, access, identity), when preload_people has read them for a list.
  std::shared_ptr<const PreloadedPeople> people;
  std::map<std::pair<std::int64_t, std::string>, std::optional<std::int64_t>> door_bits;  // (group, key)
  std::unordered_map<std::int64_t, bool> all_doors;                                      // by group
};

// Reads every person's own rows in three queries into facts.people, so that the plans of a whole list cost no
// statement per person for them; the plans are the same as when each person's rows are read on their own.
Result<void> preload_people(core::Db& db, ControllerFacts& facts);

// Whether a plan carries its preview token: skip leaves it empty, for a caller that only compares the entries
// (the sync states), since signing is a good part of a plan's cost.
enum class PreviewToken : std::uint8_t { sign, skip };

// The person's plan over the controllers, in their order; or one of the refusal texts above, or the database
// error's text. It only reads (the caller's transaction, if any). Everything but the preview token is the same
// whichever token is asked.
Result<PersonApplyPlan> build_ctrl_user(core::Db& db, Controllers controllers, std::uint32_t user_no,
                                        ControllerFacts* facts = nullptr, PreviewToken token = PreviewToken::sign);

// build_ctrl_user inside one deferred read transaction, so that every row of the plan comes from one consistent
// read; the transaction is ended without committing.
Result<PersonApplyPlan> load_person_apply_plan(core::Db& db, Controllers controllers, std::uint32_t user_no,
                                               ControllerFacts* facts = nullptr);

// "CtrlUser { user_addr: 5, card_tag: 1234567, ..., antipassback: false }": every field in declared order.
std::string ctrl_user_text(const CtrlUser& user);

// The item fingerprint of one entry: the first 12 bytes of the SHA-256 of "v1|user_no|alias|key|allowed|doors|
// <record text>[|lift=<mask>]" as 24 lower-case hexadecimal characters.
std::string compute_apply_fingerprint(const PersonApplyPlan& plan, const PlanEntry& entry);

// The device key of an entry.
std::string entry_device_key(const PlanEntry& entry);
// The entry of the controller with that key; none when the plan has none.
const PlanEntry* find_plan_entry(const PersonApplyPlan& plan, std::string_view device_key);
// The plan with only that entry, everything else copied.
PersonApplyPlan reduce_plan(const PersonApplyPlan& plan, const PlanEntry& entry);

}  // namespace vorn::sync
