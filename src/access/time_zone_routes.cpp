#include "access/time_zone_routes.h"

#include <fmt/format.h>

#include "access/config_apply.h"
#include "access/retired_zones.h"
#include "access/time_zone_slots.h"
#include "access/timezone_documents.h"
#include "controller/time_zone.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::access {

namespace {

constexpr std::string_view kIdxText = "時段索引須為 1~63";
constexpr std::string_view kDaysCountText = "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）";
constexpr std::string_view kMinuteText = "時間分鐘須為 0~1440";
constexpr std::string_view kRetiredBlockedText = "此編號尚待卡機清理，暫不能重用";
constexpr std::string_view kSavedText = "時段已儲存在電腦；須套用至卡機";
constexpr std::string_view kNoSlotText = "找不到該時段，請先儲存";
constexpr std::string_view kHLimitText = "H 系列只支援時段 1～11，未傳送";
constexpr std::string_view kHIndexText = "H 系列不支援此索引，未傳送";
constexpr std::string_view kSlotWrittenText = "時段已下載並讀回核對";
constexpr std::string_view kNoActiveText = "請選擇使用中的卡機";
constexpr std::string_view kNoSlotsText = "電腦目前沒有已儲存的通行時段，未寫入卡機";
constexpr std::string_view kAllSlotsText = "已完成時段讀回核對";
constexpr std::string_view kSomeSlotsText = "時段部分未完成，未繼續人員同步";

std::optional<std::uint8_t> read_idx(const web::FormFields& f) {
  auto idx = core::parse_int<std::uint8_t>(web::form_text(f, "idx"));
  if (!idx || *idx < 1 || *idx > 63) return std::nullopt;
  return *idx;
}

// A number 0 to 255, or the fallback when absent or unreadable.
std::uint8_t read_byte(const web::FormFields& f, std::string_view key, std::uint8_t fallback) {
  auto n = core::parse_int<std::uint8_t>(web::form_text(f, key));
  return n ? *n : fallback;
}

bool read_holiday_pass(const web::FormFields& f) {
  const std::string v = web::form_text(f, "holiday_pass");
  return v == "1" || v == "true" || v == "on";
}

// The end of a chain the single-slot save writes when no link is given.
constexpr std::uint8_t kChainEnd = 127;

// The editor's rules for a slot about to be stored alone, so that nothing this save stores stops the editor or
// the slot file: the slot's own values (the minute 1440 and a long name are admitted there too), then the chain
// from it over the slots the editor sees, retired numbers left out. Every chain that passes through the slot
// continues as the chain from it, so that one check covers a cycle or a missing slot it makes anywhere.
Result<void> check_slot_for_editor(core::Db& db, const controller::Zone& zone) {
  const auto retired = TRY(load_retired_zone_map(db));
  std::vector<controller::Zone> zones{zone};
  for (const TimeZoneSlot& s : TRY(load_time_zone_slots(db)))
    if (s.idx != zone.idx && !retired.contains(s.idx)) zones.push_back(controller::zone_of_slot(s));
  TRY(check_zone_link_chain(zones, zone.idx));
  return {};
}

controller::WriteCheck write_slot(const ApplyTarget& t, const TimeZoneSlot& slot) {
  const controller::Zone zone = controller::zone_of_slot(slot);
  return t.h_series ? controller::write_time_zone_verified(t.address, t.node, slot.idx, zone)
                    : controller::write_time_zone_table(t.address, t.node, slot.idx, zone);
}

}  // namespace

RouteReply handle_timezones(web::RouteCall& call) { return web::json_reply_or_500(list_time_zones_json(call.db)); }

RouteReply handle_timezones_pending(web::RouteCall& call) {
  auto people = pending_zone_people(call.db);
  if (!people) return msg_reply(false, people.error().message);
  std::string list;
  for (std::uint32_t n : *people) {
    if (!list.empty()) list += ',';
    list += std::to_string(n);
  }
  return json_text_reply("{\"ok\":true,\"people\":[" + list + "]}");
}

RouteReply handle_timezone_save(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  auto idx = read_idx(f);
  if (!idx) return msg_reply(false, kIdxText);
  const std::string name(core::trim(web::form_text(f, "name")));
  TimeZone zone;
  zone.holiday_pass = read_holiday_pass(f);
  zone.link = read_byte(f, "link", kChainEnd);
  zone.level = read_byte(f, "level", 0);
  const std::vector<std::uint16_t> minutes = minute_pieces(web::form_text(f, "days"));
  if (minutes.size() != 14) return msg_reply(false, kDaysCountText);
  for (std::uint16_t m : minutes)
    if (m > 1440) return msg_reply(false, kMinuteText);
  for (std::size_t day = 0; day < 7; ++day) zone.days[day] = {minutes[2 * day], minutes[2 * day + 1]};
  controller::Zone slot = controller::zone_of_slot(TimeZoneSlot{*idx, zone});
  slot.name = name;
  if (auto refused = check_zone_fields(slot, ZoneSource::stored); !refused)
    return msg_reply(false, refused.error().message);

  // The retired state is read and the slot written in one immediate transaction: a number still blocked would
  // give people who point at it on a controller the new rule; a reusable one goes back to live use.
  auto saved = [&]() -> Result<void> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    auto reusable = TRY(retired_zone_reusable(call.db, *idx));
    if (reusable && !*reusable) return fail(std::string(kRetiredBlockedText));
    if (reusable) TRY(forget_retired_zone(call.db, *idx));
    TRY(check_slot_for_editor(call.db, slot));
    TRY(save_time_zones(call.db, *idx, name, zone));
    return tx.commit();
  }();
  if (!saved) return msg_reply(false, saved.error().message);
  return msg_reply(true, kSavedText);
}

RouteReply handle_timezone_apply(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const ApplyRequest request = read_apply_request(f);
  if (auto refusal = missing_token(request)) return msg_reply(false, *refusal);
  auto idx = read_idx(f);
  if (!idx) return msg_reply(false, kIdxText);
  auto slot = read_apply_input(call.db, request, [&]() -> Result<TimeZoneSlot> {
    for (const TimeZoneSlot& s : TRY(load_time_zone_slots(call.db)))
      if (s.idx == *idx) return s;
    return fail(std::string(kNoSlotText));
  });
  if (!slot) return msg_reply(false, slot.error().message);
  const std::vector<ApplyTarget> targets = apply_targets(call, request.device);
  if (targets.empty()) return msg_reply(false, kNoTargetText);
  return json_text_reply(write_each_target(
      targets,
      [&](const ApplyTarget& t) -> std::variant<controller::WriteCheck, std::string_view> {
        if (t.h_series && *idx > controller::kHZoneLast) return kHLimitText;
        return write_slot(t, *slot);
      },
      kSlotWrittenText));
}

RouteReply handle_device_timezones_apply(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string device = web::form_text(f, "device");
  const std::vector<ApplyTarget> targets =
      device.empty() ? std::vector<ApplyTarget>() : apply_targets(call, device);
  if (targets.empty()) return msg_reply(false, kNoActiveText);
  const ApplyTarget& t = targets.front();
  auto slots = load_time_zone_slots(call.db);
  if (!slots) return msg_reply(false, slots.error().message);
  if (slots->empty()) return msg_reply(true, kNoSlotsText);
  bool all = true;
  std::string results;
  for (const TimeZoneSlot& s : *slots) {
    bool ok = false;
    std::string_view msg = kHIndexText;
    if (!t.h_series || s.idx <= controller::kHZoneLast) {
      const controller::WriteCheck check = write_slot(t, s);
      ok = check == controller::WriteCheck::Matches;
      msg = write_check_text(check);
    }
    all = all && ok;
    if (!results.empty()) results += ',';
    results += fmt::format(R"({{"idx":{},"ok":{},"msg":"{}"}})", s.idx, ok ? "true" : "false", core::json_escape(msg));
  }
  return json_text_reply(fmt::format(R"({{"ok":{},"device":"{}","msg":"{}","results":[{}]}})", all ? "true" : "false",
                          core::json_escape(t.key), all ? kAllSlotsText : kSomeSlotsText, results));
}

}  // namespace vorn::access
