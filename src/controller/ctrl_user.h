#pragma once
// The per-person controller record and a person's write plan. The apply planner builds them; the user payloads
// encode a CtrlUser and the verified write compares it. The field order is fixed: it is also the order of the
// record's text form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::controller {

struct CtrlUser {
  std::uint16_t user_addr = 0;  // user position
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;          // 0 = none
  std::uint8_t access_mode = 0;   // 0..3, two bits on the wire
  std::uint8_t zone = 0;          // 0..63, six bits on the wire
  std::uint16_t doors = 0;        // door bits
  std::array<std::uint8_t, 3> expire{};  // two-digit year, month, day
  std::uint8_t level = 0;         // 0..3
  std::uint8_t zone2 = 0;         // second time zone (WG), 0..63
  bool patrol = false;
  bool fp_card_omit = false;
  bool card_fp_omit = false;
  bool expire_enable = false;
  bool guest = false;
  bool pwd_change = false;
  bool antipassback = false;
  bool operator==(const CtrlUser&) const = default;
};

// The form in which an H-series controller's record is compared: card in bits 0-31, PIN in 32-47, the mode byte
// (access mode & 3, anti-passback in bit 7) in 48-55 and the zone in 56-63. The H series keeps nothing else of a
// person, so two records are the same there exactly when these values are.
std::uint64_t pack_device_user_fields(const CtrlUser& user);

// One target controller of a plan.
struct PlanEntry {
  std::string address;
  std::uint8_t node = 0;
  CtrlUser ctrl;
  bool allowed = false;                // the person may pass at least one door there
  std::optional<std::uint32_t> lift;   // floor mask, for an H-series controller that drives a lift car
};

// One person over a list of target controllers.
struct PersonApplyPlan {
  std::string name;
  std::string alias;  // the name written to the controllers
  std::string group_name;
  std::vector<PlanEntry> entries;
  std::string preview_token;
  std::uint32_t user_no = 0;  // the person's user position
};

}  // namespace vorn::controller
