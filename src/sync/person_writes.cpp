#include "sync/person_writes.h"

#include <mutex>
#include <set>

#include "access/retired_zones.h"
#include "controller/device_lock.h"
#include "controller/devices.h"
#include "controller/exchange.h"
#include "controller/slot_scan.h"
#include "controller/user_payload.h"
#include "sync/evidence.h"

namespace vorn::sync {

namespace {

using Kind = controller::ReadbackState::Kind;
using controller::NameCheck;

bool acknowledged(std::string_view address, controller::ByteView frame) {
  auto reply = controller::exchange_frame(address, frame);
  return reply && controller::is_ack_reply(*reply);
}

// The runs of consecutive positions, each at most max_length long, over the entries where take holds: pairs of
// (first index, length), in entry order. Nothing follows position 65535.
template <typename Take>
std::vector<std::pair<std::size_t, std::size_t>> runs(std::span<const BatchEntry> entries, std::size_t max_length,
                                                      Take take) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < entries.size()) {
    if (!take(i)) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    while (i + length < entries.size() && length < max_length && take(i + length) &&
           entries[i + length - 1].user.user_addr != 65535 &&
           entries[i + length].user.user_addr == entries[i + length - 1].user.user_addr + 1)
      ++length;
    out.emplace_back(i, length);
    i += length;
  }
  return out;
}

PersonWriteStatus write_h_series(std::string_view address, std::uint8_t node, const CtrlUser& user) {
  PersonWriteStatus status;
  status.name_state = NameCheck::NoNames;
  const controller::HSeriesUserRecord expected = controller::h_series_record(user);
  auto lock = controller::device_lock(address);
  std::lock_guard guard(*lock);
  status.user_acked = acknowledged(address, controller::build_h_user_write_frame(node, user.user_addr, expected));
  if (!status.user_acked) return status;
  auto back = controller::read_h_series_user(address, node, user.user_addr);
  if (!back) {
    status.readback.kind = Kind::ReadFailed;
    return status;
  }
  if (back->card != expected.card) status.readback.labels.emplace_back("卡號");
  if (back->pin != expected.pin) status.readback.labels.emplace_back("密碼");
  if (back->mode_flags != expected.mode_flags) status.readback.labels.emplace_back("管制模式/一進一出");
  if (back->zone != expected.zone) status.readback.labels.emplace_back("時段");
  status.readback.kind = status.readback.labels.empty() ? Kind::Matches : Kind::Differs;
  return status;
}

}  // namespace

Result<std::vector<PersonWriteStatus>> write_people_batch_verified(std::string_view address, std::uint8_t node,
                                                                   std::span<const BatchEntry> entries) {
  if (entries.empty() || entries.size() > 9) return fail(std::string(kBatchCountText));
  std::set<std::uint16_t> positions;
  for (const BatchEntry& e : entries)
    if (!positions.insert(e.user.user_addr).second) return fail(std::string(kBatchDuplicateText));

  auto lock = controller::device_lock(address);
  std::lock_guard guard(*lock);
  std::vector<CtrlUser> users;
  for (const BatchEntry& e : entries) users.push_back(e.user);
  controller::Bytes frame = TRY(controller::build_user_write_payload(node, users));

  std::vector<PersonWriteStatus> statuses(entries.size());
  if (!acknowledged(address, frame)) return statuses;
  for (PersonWriteStatus& s : statuses) s.user_acked = true;

  std::vector<bool> needs_name(entries.size(), false);
  for (auto [first, length] : runs(entries, 10, [](std::size_t) { return true; })) {
    auto back = controller::read_users_request(address, node, entries[first].user.user_addr,
                                               static_cast<std::uint8_t>(length));
    if (!back) {
      for (std::size_t i = first; i < entries.size(); ++i) statuses[i].readback.kind = Kind::ReadFailed;
      return statuses;  // no name is written once a record cannot be proven
    }
    for (std::size_t k = 0; k < length; ++k) {
      PersonWriteStatus& s = statuses[first + k];
      s.readback.labels = controller::describe_user_fields(entries[first + k].user, (*back)[k]);
      s.readback.kind = s.readback.labels.empty() ? Kind::Matches : Kind::Differs;
      needs_name[first + k] = s.readback.labels.empty();
    }
  }

  for (auto [first, length] : runs(entries, entries.size(), [&](std::size_t i) { return needs_name[i]; })) {
    std::vector<std::string> names;
    std::vector<controller::NameField> expected;
    for (std::size_t k = 0; k < length; ++k) {
      expected.push_back(controller::device_name_field(entries[first + k].name));
      names.emplace_back(reinterpret_cast<const char*>(expected.back().data()), expected.back().size());
    }
    auto name_frame = controller::build_name_batch_payload(node, entries[first].user.user_addr, names);
    if (!name_frame) continue;
    const bool acked = acknowledged(address, *name_frame);
    for (std::size_t k = 0; k < length; ++k) statuses[first + k].name_acked = acked;
    if (!acked) break;
    auto back = controller::read_aliases_request(address, node, entries[first].user.user_addr,
                                                 static_cast<std::uint8_t>(length));
    if (!back) {
      for (std::size_t k = 0; k < length; ++k) statuses[first + k].name_state = NameCheck::ReadFailed;
      break;
    }
    for (std::size_t k = 0; k < length; ++k)
      statuses[first + k].name_state = (*back)[k] == expected[k] ? NameCheck::Matches : NameCheck::Differs;
  }
  return statuses;
}

Result<PersonWriteStatus> write_person_verified(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry) {
  const std::string key = entry_device_key(entry);
  auto attempt = record_upload_attempt(db, plan, entry);
  if (!attempt) return fail("無法儲存套用紀錄，未傳送此卡機");
  if (!controller::mark_device_scan_dirty(db, key)) {
    (void)finish_upload_attempt(db, *attempt, false);
    return fail("無法更新卡機讀取紀錄，未傳送此卡機");
  }
  const PersonWriteStatus status =
      controller::device_model(db, key) == "H"
          ? write_h_series(entry.address, entry.node, entry.ctrl)
          : controller::upload_person_verified(entry.address, entry.node, entry.ctrl, plan.alias);
  const bool verified = controller::person_write_verified(status);
  if (!finish_upload_attempt(db, *attempt, verified)) return fail("卡機已嘗試套用，但結果無法存檔，狀態待核對");
  if (verified && !access::release_retired_zone_refs(db, plan.user_no, key, entry.ctrl.zone, entry.ctrl.zone2))
    return fail(std::string(kZonesNotReleasedText));
  return status;
}

std::string_view person_write_state(const PersonWriteStatus& s) {
  if (controller::person_write_verified(s)) return "verified";
  if (s.readback.kind == Kind::NoAck || s.readback.kind == Kind::ReadFailed || s.name_state == NameCheck::NotChecked ||
      s.name_state == NameCheck::ReadFailed)
    return "review";
  return "failed";
}

}  // namespace vorn::sync
