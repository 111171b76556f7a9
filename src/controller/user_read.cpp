#include "controller/user_read.h"

#include <mutex>

#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/retry.h"

namespace vorn::controller {

namespace {

bool position_range_ok(std::uint16_t start, std::uint8_t count, unsigned max_count) {
  return count >= 1 && count <= max_count && static_cast<unsigned>(start) + count - 1 <= 65535;
}

Bytes read_request(std::uint8_t node, std::uint8_t func, bool name_form, std::uint16_t start, std::uint8_t count) {
  Bytes data;
  if (name_form) data.push_back(0x00);
  put_be16(data, start);
  data.push_back(count);
  return encode_frame(node, func, data);
}

}  // namespace

std::uint64_t pack_device_user_fields(const HSeriesUserRecord& r) {
  return std::uint64_t{r.card} | std::uint64_t{r.pin} << 32 | std::uint64_t{r.mode_flags} << 48 |
         std::uint64_t{r.zone} << 56;
}

DeviceUserRecord decode_device_user(ByteView r) {
  DeviceUserRecord u;
  u.card = be32(r, 4);
  u.pin = be16(r, 10);
  u.flags = r[12];
  u.zone = r[13];
  u.doors = be16(r, 14);
  u.expiry = {r[16], r[17], r[18]};
  u.level_zone2 = r[19];
  u.option = r[20];
  return u;
}

Result<std::vector<DeviceUserRecord>> read_users_request(std::string_view address, std::uint8_t node,
                                                         std::uint16_t start, std::uint8_t count) {
  if (!position_range_ok(start, count, 10)) {
    return link_fail(LinkKind::invalid_input, "讀取筆數須為 1~10，且不得超出用戶位置範圍");
  }
  const Bytes request = read_request(node, kFuncUserRead, false, start, count);
  return with_read_retries([&]() -> Result<std::vector<DeviceUserRecord>> {
    DeviceFrame f = TRY(exchange_short_frame(address, request));
    if (f.node != 0 || f.func != kFuncDataReply || f.data.empty() || f.data[0] != node ||
        f.data.size() != 24u * count + 1) {
      return link_fail(LinkKind::invalid_data, "讀回人員的回應種類、來源或筆數不符");
    }
    std::vector<DeviceUserRecord> out;
    for (unsigned i = 0; i < count; ++i) out.push_back(decode_device_user(ByteView(f.data).subspan(1 + 24 * i, 24)));
    return out;
  });
}

Result<std::vector<NameField>> read_aliases_request(std::string_view address, std::uint8_t node,
                                                    std::uint16_t start, std::uint8_t count) {
  if (!position_range_ok(start, count, 10)) {
    return link_fail(LinkKind::invalid_input, "讀取筆數須為 1~10，且不得超出用戶位置範圍");
  }
  const Bytes request = read_request(node, kFuncName, true, start, count);
  return with_read_retries([&]() -> Result<std::vector<NameField>> {
    DeviceFrame f = TRY(exchange_short_frame(address, request));
    if (f.node != 0 || f.func != kFuncDataReply || f.data.size() != 16u * count) {
      return link_fail(LinkKind::invalid_data, "讀回別名的回應種類或長度不符");
    }
    std::vector<NameField> out(count);
    for (unsigned i = 0; i < count; ++i) std::copy_n(f.data.begin() + 16 * i, 16, out[i].begin());
    return out;
  });
}

Result<std::vector<HSeriesUserRecord>> read_h_series_users_request(std::string_view address, std::uint8_t node,
                                                                   std::uint16_t start, std::uint8_t count) {
  if (!position_range_ok(start, count, 4)) {
    return link_fail(LinkKind::invalid_input, "H 系列一次讀取筆數須為 1~4，且不得超出用戶位置範圍");
  }
  const Bytes request = read_request(node, kFuncUserRead, false, start, count);
  auto attempt = [&]() -> Result<std::vector<HSeriesUserRecord>> {
    DeviceFrame f = TRY(exchange_short_frame(address, request));
    bool ok = f.node == 0 && f.func == kFuncDataReply && !f.data.empty() && f.data[0] == node &&
              f.data.size() == 8u * count + 1;
    if (!ok) {
      if (count == 1) return link_fail(LinkKind::invalid_data, "H 系列人員讀回格式不符");
      return link_fail(LinkKind::unsupported, "H 系列一次讀多筆格式不符");
    }
    std::vector<HSeriesUserRecord> out;
    for (unsigned i = 0; i < count; ++i) {
      ByteView r = ByteView(f.data).subspan(1 + 8 * i, 8);
      out.push_back(HSeriesUserRecord{be32(r, 0), be16(r, 4), r[6], r[7]});
    }
    return out;
  };
  return with_read_retries(attempt, [](const Error& e) { return link_kind(e) == LinkKind::unsupported; });
}

Result<HSeriesUserRecord> read_h_series_user(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto records = TRY(read_h_series_users_request(address, node, position, 1));
  return records.front();
}

Result<std::vector<DeviceUserRecord>> read_device_users(std::string_view address, std::uint8_t node,
                                                        std::uint16_t start, std::uint8_t count) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_users_request(address, node, start, count);
}

Result<std::vector<NameField>> read_device_aliases(std::string_view address, std::uint8_t node,
                                                   std::uint16_t start, std::uint8_t count) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_aliases_request(address, node, start, count);
}

Result<HSeriesUserRecord> read_h_series_users(std::string_view address, std::uint8_t node,
                                              std::uint16_t position) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_h_series_user(address, node, position);
}

Result<ClockRecord> read_device_clock(std::string_view address, std::uint8_t node) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_clock(address, node);
}

}  // namespace vorn::controller
