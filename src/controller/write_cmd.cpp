#include "controller/write_cmd.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/user_payload.h"
#include "core/big5.h"
#include "core/text.h"

namespace vorn::controller {

namespace {

std::mutex g_unsupported_mutex;
std::set<std::pair<std::string, std::uint8_t>, std::less<>>& multi_read_unsupported() {
  static auto* set = new std::set<std::pair<std::string, std::uint8_t>, std::less<>>();
  return *set;
}

}  // namespace

Result<bool> write_user_slot(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  Bytes frame = build_h_user_write_frame(node, position, HSeriesUserRecord{});
  auto reply = exchange_frame(address, frame);
  if (!reply || !is_ack_reply(*reply)) return false;
  HSeriesUserRecord back = TRY(read_h_series_user(address, node, position));
  return back == HSeriesUserRecord{};
}

Result<std::vector<HSeriesUserRecord>> read_users_batch(std::string_view address, std::uint8_t node,
                                                        std::uint16_t start, std::uint8_t count) {
  auto key = std::make_pair(std::string(address), node);
  if (count > 1) {
    std::lock_guard guard(g_unsupported_mutex);
    if (multi_read_unsupported().contains(key)) return link_fail(LinkKind::unsupported, "這台卡機不支援一次讀多筆");
  }
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  auto result = read_h_series_users_request(address, node, start, count);
  if (!result && link_kind(result.error()) == LinkKind::unsupported) {
    std::lock_guard set_guard(g_unsupported_mutex);
    multi_read_unsupported().insert(std::move(key));
  }
  return result;
}

std::string name_field_text(const NameField& field) {
  std::string_view bytes(reinterpret_cast<const char*>(field.data()), field.size());
  // The name ends at its first NUL character: a 0x00 byte, or in a UTF-16 field (marked FF FE or FE FF) a
  // 00 00 code unit, since every ASCII character there carries a 0x00 byte of its own.
  std::size_t end = bytes.size();
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) {
        end = i;
        break;
      }
    }
  } else {
    end = std::min(end, bytes.find('\0'));
  }
  std::string text = core::decode_bom_or_big5(bytes.substr(0, end));
  text.resize(core::trim_unicode_space_end(text).size());
  return text;
}

Result<std::string> read_alias_text(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto fields = TRY(read_device_aliases(address, node, position, 1));
  if (fields.empty()) return link_fail(LinkKind::invalid_data, "別名讀回為空");
  return name_field_text(fields.front());
}

}  // namespace vorn::controller
