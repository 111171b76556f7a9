#include "controller/user_payload.h"

#include "core/big5.h"

namespace vorn::controller {

std::uint8_t ctrl_user_flags(const CtrlUser& u) {
  return static_cast<std::uint8_t>(u.access_mode << 6 | u.patrol << 5 | u.fp_card_omit << 4 | u.card_fp_omit << 3 |
                                   u.expire_enable << 2 | u.guest << 1 | static_cast<int>(u.pwd_change));
}

std::array<std::uint8_t, 26> encode_ctrl_user(const CtrlUser& u) {
  std::array<std::uint8_t, 26> r{};
  r[0] = static_cast<std::uint8_t>(u.user_addr >> 8);
  r[1] = static_cast<std::uint8_t>(u.user_addr);
  r[6] = static_cast<std::uint8_t>(u.card_tag >> 24);
  r[7] = static_cast<std::uint8_t>(u.card_tag >> 16);
  r[8] = static_cast<std::uint8_t>(u.card_tag >> 8);
  r[9] = static_cast<std::uint8_t>(u.card_tag);
  r[12] = static_cast<std::uint8_t>(u.pin >> 8);
  r[13] = static_cast<std::uint8_t>(u.pin);
  r[14] = ctrl_user_flags(u);
  r[15] = u.zone & 0x3F;
  r[16] = static_cast<std::uint8_t>(u.doors >> 8);
  r[17] = static_cast<std::uint8_t>(u.doors);
  r[18] = u.expire[0];
  r[19] = u.expire[1];
  r[20] = u.expire[2];
  r[21] = static_cast<std::uint8_t>(u.level << 6 | (u.zone2 & 0x3F));
  r[22] = static_cast<std::uint8_t>(u.antipassback ? 0x80 : 0);
  return r;
}

HSeriesUserRecord h_series_record(const CtrlUser& u) {
  return {u.card_tag, u.pin, static_cast<std::uint8_t>((u.access_mode & 3) | (u.antipassback ? 0x80 : 0)), u.zone};
}

Result<Bytes> build_user_write_payload(std::uint8_t node, std::span<const CtrlUser> users) {
  if (users.empty() || users.size() > 9) return fail("人員批次筆數必須為 1~9");
  Bytes data;
  data.reserve(1 + 26 * users.size());
  data.push_back(static_cast<std::uint8_t>(users.size()));
  for (const CtrlUser& u : users) {
    auto r = encode_ctrl_user(u);
    data.insert(data.end(), r.begin(), r.end());
  }
  return encode_frame(node, kFuncUserWrite, data);
}

Bytes build_single_user_frame(std::uint8_t node, const CtrlUser& user) {
  return *build_user_write_payload(node, std::span<const CtrlUser>(&user, 1));
}

Bytes build_h_user_write_frame(std::uint8_t node, std::uint16_t position, const HSeriesUserRecord& r) {
  const std::uint8_t data[10] = {static_cast<std::uint8_t>(position >> 8), static_cast<std::uint8_t>(position),
                                 static_cast<std::uint8_t>(r.card >> 24),  static_cast<std::uint8_t>(r.card >> 16),
                                 static_cast<std::uint8_t>(r.card >> 8),   static_cast<std::uint8_t>(r.card),
                                 static_cast<std::uint8_t>(r.pin >> 8),    static_cast<std::uint8_t>(r.pin),
                                 r.mode_flags,                             r.zone};
  return encode_frame(node, kFuncUserWrite, data);
}

std::optional<std::vector<std::uint16_t>> user_write_positions(ByteView bytes) {
  auto frame = decode_short_frame(bytes);
  if (!frame || frame->func != kFuncUserWrite) return std::nullopt;
  const Bytes& d = frame->data;
  auto be16 = [&](std::size_t at) { return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]); };
  if (d.size() == 10) return std::vector<std::uint16_t>{be16(0)};
  constexpr std::size_t kRecord = 26;
  if (d.empty() || d[0] < 1 || d[0] > 9 || d.size() != 1 + kRecord * d[0]) return std::nullopt;
  std::vector<std::uint16_t> positions;
  for (std::size_t i = 0; i < d[0]; ++i) positions.push_back(be16(1 + kRecord * i));
  return positions;
}

NameField pad_device_name(std::string_view bytes) {
  // Walk whole Big5 characters (a lead byte 0x81..0xFE takes the next byte with it) while they fit.
  std::size_t keep = 0;
  while (keep < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[keep]);
    std::size_t width = (b >= 0x81 && b <= 0xFE && keep + 1 < bytes.size()) ? 2 : 1;
    if (keep + width > 16) break;
    keep += width;
  }
  NameField field;
  field.fill(0x20);
  for (std::size_t i = 0; i < keep; ++i) field[i] = static_cast<std::uint8_t>(bytes[i]);
  return field;
}

NameField device_name_field(std::string_view utf8_name) {
  return pad_device_name(core::big5_encode_prefix(utf8_name, 16));
}

Result<Bytes> build_name_batch_payload(std::uint8_t node, std::uint16_t start, std::span<const std::string> names) {
  if (names.empty() || names.size() > 15) return fail("姓名批次筆數必須為 1~15");
  if (start > 65536 - names.size()) return fail("姓名批次超出用戶位置範圍");
  Bytes data{0x00, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
             static_cast<std::uint8_t>(names.size())};
  for (const std::string& name : names) {
    NameField f = pad_device_name(name);
    data.insert(data.end(), f.begin(), f.end());
  }
  return encode_frame(node, kFuncName, data);
}

Bytes build_single_name_frame(std::uint8_t node, std::uint16_t position, std::string_view name) {
  std::string one(name);
  return *build_name_batch_payload(node, position, std::span<const std::string>(&one, 1));
}

}  // namespace vorn::controller
