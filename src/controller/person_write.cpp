#include "controller/person_write.h"

#include <mutex>

#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/user_payload.h"

namespace vorn::controller {

namespace {

bool acknowledged(std::string_view address, const Bytes& frame) {
  auto reply = exchange_frame(address, frame);
  return reply && is_ack_reply(*reply);
}

}  // namespace

std::vector<std::string> describe_user_fields(const CtrlUser& u, const DeviceUserRecord& r) {
  std::vector<std::string> labels;
  if (u.card_tag != r.card) labels.emplace_back("卡號");
  if (u.pin != r.pin) labels.emplace_back("密碼");
  if (ctrl_user_flags(u) != r.flags) labels.emplace_back("管制模式/旗標");
  if ((u.zone & 0x3F) != (r.zone & 0x3F)) labels.emplace_back("時段");
  if (u.doors != r.doors) labels.emplace_back("門組位圖");
  if (u.expire != r.expiry) labels.emplace_back("期限");
  if (static_cast<std::uint8_t>(u.level << 6 | (u.zone2 & 0x3F)) != r.level_zone2) labels.emplace_back("等級/WG時段2");
  if (static_cast<std::uint8_t>(u.antipassback ? 0x80 : 0) != (r.option & 0x80)) labels.emplace_back("一進一出");
  return labels;
}

PersonWriteCheck upload_person_verified(std::string_view address, std::uint8_t node, const CtrlUser& user,
                                        std::string_view name) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  PersonWriteCheck check;
  check.user_acked = acknowledged(address, build_single_user_frame(node, user));
  if (!check.user_acked) return check;  // a record the controller may not hold never gets a name

  // The name travels in the same 16-byte form that the read-back is compared with: whole characters only.
  const NameField field = device_name_field(name);
  std::string_view field_bytes(reinterpret_cast<const char*>(field.data()), field.size());
  check.name_acked = acknowledged(address, build_single_name_frame(node, user.user_addr, field_bytes));

  auto back = read_users_request(address, node, user.user_addr, 1);
  if (!back) {
    check.readback.kind = ReadbackState::Kind::ReadFailed;
  } else {
    check.readback.labels = describe_user_fields(user, back->front());
    check.readback.kind =
        check.readback.labels.empty() ? ReadbackState::Kind::Matches : ReadbackState::Kind::Differs;
  }
  if (check.name_acked && check.readback.kind == ReadbackState::Kind::Matches) {
    auto names = read_aliases_request(address, node, user.user_addr, 1);
    if (!names) {
      check.name_state = NameCheck::ReadFailed;
    } else {
      check.name_state = names->front() == field ? NameCheck::Matches : NameCheck::Differs;
    }
  }
  return check;
}

bool write_device_person(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  CtrlUser empty;
  empty.user_addr = position;
  bool user_ok = acknowledged(address, build_single_user_frame(node, empty));
  bool name_ok = acknowledged(address, build_single_name_frame(node, position, ""));
  return user_ok && name_ok;
}

bool person_write_verified(const PersonWriteCheck& c) {
  if (!c.user_acked || c.readback.kind != ReadbackState::Kind::Matches) return false;
  return c.name_state == NameCheck::NoNames || (c.name_state == NameCheck::Matches && c.name_acked);
}

bool readback_state_equals(const ReadbackState& a, const ReadbackState& b) { return a == b; }

std::string person_write_outcome_text(const PersonWriteCheck& c) {
  switch (c.readback.kind) {
    case ReadbackState::Kind::NoAck:
      return "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。";
    case ReadbackState::Kind::ReadFailed:
      return std::string("卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位") +
             (c.name_acked ? "已收到 ACK、尚未讀回驗證" : "未取得確認") + "。請先確認連線，再按「再確認一次」。";
    case ReadbackState::Kind::Differs: {
      std::string joined;
      for (std::size_t i = 0; i < c.readback.labels.size(); ++i) {
        if (i) joined += "、";
        joined += c.readback.labels[i];
      }
      return "已讀回卡機資料，發現人員資料與系統不同：" + joined + "。確認後可按「重新寫入資料」。";
    }
    case ReadbackState::Kind::Matches: break;
  }
  switch (c.name_state) {
    case NameCheck::NotChecked: return "人員資料已確認，姓名尚未確認寫入；請先按「再確認一次」。";
    case NameCheck::ReadFailed: return "人員資料已確認，但姓名欄位讀取失敗。請按「再確認一次」。";
    case NameCheck::Differs: return "已讀回卡機資料，發現姓名和系統不同。確認後可按「重新寫入資料」。";
    case NameCheck::Matches: return "人員資料與姓名都已確認寫入；讀回核對相符";
    case NameCheck::NoNames: return "人員資料已確認（此卡機不支援顯示姓名）";
  }
  return {};
}

}  // namespace vorn::controller
