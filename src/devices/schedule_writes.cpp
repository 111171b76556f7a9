// The E-series schedules kept on the controller: duty records, the timed bell and the auto-open table with its
// option flags. A write holds the controller's lock from the read that checks the browser's token to the end of
// the read-back, and is sent once whatever the read-back shows.
#include <fmt/format.h>

#include <mutex>

#include "controller/device_lock.h"
#include "controller/duty.h"
#include "controller/exchange.h"
#include "controller/option_block.h"
#include "controller/param_read.h"
#include "controller/schedule_blocks.h"
#include "controller/write_check.h"
#include "core/parse.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "devices/schedule_routes.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using controller::WriteCheck;

constexpr std::uint8_t kOptionSelector = 0x00;
constexpr std::uint8_t kDutySelector = 0x03;
constexpr std::uint8_t kControllerTypeSingleDoor = 0xC2;  // the only type whose single-door rows are proven

// 2n hexadecimal digits of either case as n bytes; none otherwise.
std::optional<controller::Bytes> parse_hex(std::string_view text, std::size_t bytes) {
  if (text.size() != 2 * bytes) return std::nullopt;
  controller::Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto v = core::parse_int<std::uint8_t>(text.substr(i, 2), 16);
    if (!v || text[i] == '+' || text[i] == '-') return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::int64_t> number_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto v = core::parse_int<std::int64_t>(it->second);
  if (!v) return std::nullopt;
  return *v;
}

std::uint16_t le16(controller::ByteView b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); }
void put_le16(controller::Bytes& b, std::size_t i, std::int64_t v) {
  b[i] = static_cast<std::uint8_t>(v & 0xFF);
  b[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// The listed E-series controller of the field device; the refusal otherwise.
std::variant<controller::DeviceAddressNode, std::string> e_target(const std::string& db_path,
                                                              const std::vector<controller::DeviceAddressNode>& list,
                                                              const web::FormFields& f, std::string_view series_text) {
  const std::string key = web::form_text(f, "device");
  auto d = find_listed_device(list, key);
  if (!d) return std::string("指定卡機不在目前設定內，未傳送");
  if (!is_e_series_device(db_path, key)) return std::string(series_text);
  return *d;
}

std::string outcome(WriteCheck check) {
  return web::json_ok_msg(check == WriteCheck::Matches, controller::write_check_text(check));
}

// Sends function 0x20 with the data once. Whether the controller acknowledged it.
bool send_param_write(const controller::DeviceAddressNode& d, const controller::Bytes& data) {
  auto ack = controller::exchange_frame(d.address, controller::encode_frame(d.node, controller::kFuncParamWrite, data));
  return ack && controller::is_ack_reply(*ack);
}

// What a read-back of a whole table proves against the bytes meant.
WriteCheck compare_table(const Result<controller::Bytes>& back, const controller::Bytes& meant) {
  if (!back) return WriteCheck::ReadFailed;
  return *back == meant ? WriteCheck::Matches : WriteCheck::Differs;
}

// The option block as the controller holds it now: the read's error, or `undecoded` when it does not decode.
Result<controller::OptionBlock> read_options(const controller::DeviceAddressNode& d, std::string_view undecoded) {
  auto reply = controller::fetch_param_reply(d.address, d.node, kOptionSelector);
  if (!reply) return fail(reply.error());
  auto block = controller::decode_option_block(reply->data);
  if (!block) return fail(std::string(undecoded));
  return *block;
}

constexpr const char* kDutyOnlyE = "值班時段目前僅支援 E 系列；未傳送";
constexpr const char* kBellOnlyE = "定時鈴目前僅支援 E 系列；未傳送";
constexpr const char* kAutoOnlyE = "開放時段目前僅支援 E 系列；未傳送";

}  // namespace

std::string duty_save_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f) {
  auto target = e_target(db_path, controllers, f, kDutyOnlyE);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const auto& d = std::get<controller::DeviceAddressNode>(target);
  auto index = core::parse_int<std::uint8_t>(web::form_text(f, "index"));
  if (!index || *index > 6) return web::json_ok_msg(false, "星期無效（須 0~6）；未傳送");
  const std::string token = web::form_text(f, "token");
  if (token.size() != 2 * controller::kDutyRecord) return web::json_ok_msg(false, "請先讀取值班時段");
  auto day = parse_hex(web::form_text(f, "day"), controller::kDutyRecord);
  if (!day) return web::json_ok_msg(false, "值班時段資料格式錯誤；未傳送");
  for (std::size_t s = 0; s < 8; ++s) {
    const std::uint8_t* p = day->data() + 4 * s;
    const bool unused = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
    if (!unused && (p[0] > 23 || p[1] > 59 || p[2] > 23 || p[3] > 59))
      return web::json_ok_msg(false, "值班時段欄位無效（時刻須 00:00~23:59）；未寫入");
  }

  auto lock = controller::device_lock(d.address);
  std::lock_guard guard(*lock);
  auto current = controller::read_duty_periods(d.address, d.node, *index);
  if (!current) return web::json_ok_msg(false, current.error().message);
  if (schedule_token(current->records.front()) != token)
    return web::json_ok_msg(false, "卡機值班時段已變更，請重新讀取後再編輯；未寫入");
  controller::Bytes data{kDutySelector, *index, 0x01};
  data.insert(data.end(), day->begin(), day->end());
  if (!send_param_write(d, data)) return outcome(WriteCheck::NoAck);
  auto back = controller::read_duty_periods(d.address, d.node, *index);
  if (!back) return outcome(WriteCheck::ReadFailed);
  const auto& r = back->records.front();
  return outcome(controller::Bytes(r.begin(), r.end()) == *day ? WriteCheck::Matches : WriteCheck::Differs);
}

std::string bell_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f) {
  auto target = e_target(db_path, controllers, f, kBellOnlyE);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const auto& d = std::get<controller::DeviceAddressNode>(target);
  auto table = [&] {
    auto lock = controller::device_lock(d.address);
    std::lock_guard guard(*lock);
    return controller::decode_bell_reply(d.address, d.node);
  }();
  if (!table) return web::json_ok_msg(false, table.error().message);
  std::string rows;
  for (std::size_t r = 0; r < 16; ++r)
    rows += fmt::format(R"({}{{"start":{},"active":{},"days":{}}})", r ? "," : "", le16(*table, 2 * r),
                        le16(*table, 32 + 2 * r), static_cast<std::uint8_t>(~(*table)[64 + r]));
  return fmt::format(R"({{"ok":true,"token":"{}","rows":[{}]}})", schedule_token(*table), rows);
}

std::string bell_write_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                            const web::FormFields& f) {
  auto target = e_target(db_path, controllers, f, kBellOnlyE);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const auto& d = std::get<controller::DeviceAddressNode>(target);
  auto row = number_field(f, "row"), start = number_field(f, "start"), active = number_field(f, "active"),
       days = number_field(f, "days");
  if (!row || *row < 0 || *row > 15 || !start || *start < 0 || *start > 1439 || !active || *active < 1 ||
      *active > 3600 || !days || *days < 0 || *days > 255)
    return web::json_ok_msg(false, "定時鈴欄位無效；未傳送");
  const std::string token = web::form_text(f, "token");
  if (token.size() != 2 * controller::kBellBlock) return web::json_ok_msg(false, "請先讀取定時鈴");

  auto lock = controller::device_lock(d.address);
  std::lock_guard guard(*lock);
  auto table = controller::decode_bell_reply(d.address, d.node);
  if (!table) return web::json_ok_msg(false, table.error().message);
  if (schedule_token(*table) != token) return web::json_ok_msg(false, "卡機定時鈴已變更，請重新讀取後再編輯；未寫入");
  controller::Bytes next = *table;
  const auto r = static_cast<std::size_t>(*row);
  put_le16(next, 2 * r, *start);
  put_le16(next, 32 + 2 * r, *active);
  next[64 + r] = static_cast<std::uint8_t>(~*days);
  controller::Bytes data{controller::kBellSelector};
  data.insert(data.end(), next.begin(), next.end());
  // The acknowledgement proves nothing here: only the read-back decides.
  (void)send_param_write(d, data);
  return outcome(compare_table(controller::decode_bell_reply(d.address, d.node), next));
}

std::string auto_open_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                                const web::FormFields& f) {
  auto target = e_target(db_path, controllers, f, kAutoOnlyE);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const auto& d = std::get<controller::DeviceAddressNode>(target);
  auto lock = controller::device_lock(d.address);
  std::unique_lock guard(*lock);
  auto table = controller::decode_auto_open_reply(d.address, d.node);
  if (!table) return web::json_ok_msg(false, table.error().message);
  auto block = read_options(d, "選項讀回失敗");
  guard.unlock();
  if (!block) return web::json_ok_msg(false, block.error().message);
  const AutoOpenFlags fl = auto_open_flags(block->q).value_or(AutoOpenFlags{});
  std::string rows;
  for (std::size_t r = 0; r < 16; ++r) {
    if (r) rows += ',';
    rows += controller::auto_open_period_json(controller::decode_auto_open_period(*table, r));
  }
  return fmt::format(R"({{"ok":true,"single_port_supported":{},"token":"{}","flag_token":"{}","flags":[{},{},{},{},{},{}],"rows":[{}]}})",
                     block->ctrl_type == kControllerTypeSingleDoor, schedule_token(*table),
                     auto_open_flag_token(block->q).value_or(""), fl.main_on, fl.main_at_start,
                     fl.main_zone62_disarm, fl.wg_on, fl.wg_at_start, fl.wg_zone62_disarm, rows);
}

namespace {

std::string auto_open_row_write(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  auto row = number_field(f, "row"), start = number_field(f, "start"), stop = number_field(f, "stop"),
       ports = number_field(f, "ports"), days = number_field(f, "days");
  if (!row || !start || !stop || !ports || !days || *row < 0 || *row > 15 || *ports < 0 || *ports > 3 ||
      *stop > 1439 || *start < 0 || *start >= *stop || *days < 0 || *days > 255)
    return web::json_ok_msg(false, "時段欄位無效；未傳送");
  const std::string token = web::form_text(f, "token");
  if (token.size() != 2 * controller::kAutoOpenBlock) return web::json_ok_msg(false, "請先讀取時段表");

  auto lock = controller::device_lock(d.address);
  std::lock_guard guard(*lock);
  auto table = controller::decode_auto_open_reply(d.address, d.node);
  if (!table) return web::json_ok_msg(false, table.error().message);
  if (schedule_token(*table) != token) return web::json_ok_msg(false, "卡機時段已變更，請重新讀取後再編輯；未寫入");
  controller::Bytes next = *table;
  const auto r = static_cast<std::size_t>(*row);
  put_le16(next, 2 * r, *start);
  put_le16(next, 32 + 2 * r, *stop);
  next[64 + r] = static_cast<std::uint8_t>((next[64 + r] & 0xFC) | (~*ports & 0x03));
  next[80 + r] = static_cast<std::uint8_t>(~*days);

  auto single = [](std::uint8_t ports) { return ports == 1 || ports == 2; };
  bool single_door = single(static_cast<std::uint8_t>(*ports));
  for (std::size_t i = 0; i < 16 && !single_door; ++i)
    single_door = single(controller::decode_auto_open_period(*table, i).ports);
  if (single_door) {
    // Single-door rows are proven on one controller type only; nothing is written to another.
    auto block = read_options(d, "無法確認控制器型別，未寫入");
    if (!block) return web::json_ok_msg(false, block.error().message);
    if (block->ctrl_type != kControllerTypeSingleDoor)
      return web::json_ok_msg(false, "此控制器型別尚未驗證單門對應，未寫入");
  }
  controller::Bytes data{controller::kAutoOpenSelector};
  data.insert(data.end(), next.begin(), next.end());
  (void)send_param_write(d, data);
  return outcome(compare_table(controller::decode_auto_open_reply(d.address, d.node), next));
}

std::string auto_open_flags_write(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  bool flags[6];
  for (int i = 0; i < 6; ++i) {
    const std::string v = web::form_text(f, fmt::format("flag{}", i));
    if (v != "0" && v != "1") return web::json_ok_msg(false, "開放選項欄位無效；未傳送");
    flags[i] = v == "1";
  }
  const std::string token = web::form_text(f, "token");
  if (token.size() != 8) return web::json_ok_msg(false, "請先讀取開放選項");

  auto lock = controller::device_lock(d.address);
  std::lock_guard guard(*lock);
  auto block = read_options(d, "選項讀回失敗，未寫入");
  if (!block) return web::json_ok_msg(false, block.error().message);
  auto current = auto_open_flag_token(block->q);
  if (!current) return web::json_ok_msg(false, "選項格式不符");
  if (*current != token) return web::json_ok_msg(false, "卡機選項已變更，請重新讀取；未寫入");
  controller::Bytes q = block->q;
  auto set = [&](std::size_t byte, std::uint8_t bit, bool on) {
    q[byte] = static_cast<std::uint8_t>(on ? q[byte] | bit : q[byte] & ~bit);
  };
  set(31, 0x04, flags[0]);
  set(33, 0x80, flags[1]);
  set(33, 0x08, flags[2]);
  set(32, 0x04, flags[3]);
  set(34, 0x80, flags[4]);
  set(34, 0x08, flags[5]);
  (void)controller::exchange_frame(d.address, controller::build_option_write_frame(d.node, q));
  auto back = read_options(d, "選項讀回失敗");
  if (!back) return outcome(WriteCheck::ReadFailed);
  return outcome(back->q == q ? WriteCheck::Matches : WriteCheck::Differs);
}

}  // namespace

std::string auto_open_write_json(const std::string& db_path,
                                 const std::vector<controller::DeviceAddressNode>& controllers, const web::FormFields& f) {
  auto target = e_target(db_path, controllers, f, kAutoOnlyE);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const auto& d = std::get<controller::DeviceAddressNode>(target);
  const std::string kind = web::form_text(f, "kind");
  if (kind == "row") return auto_open_row_write(d, f);
  if (kind == "flags") return auto_open_flags_write(d, f);
  return web::json_ok_msg(false, "未知的開放時段操作；未傳送");
}

namespace {

Result<std::optional<web::HttpReply>> json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
bool is_post(const web::RouteCall& call) { return call.request.method == "POST"; }
web::FormFields fields_of(const web::RouteCall& call) {
  return web::parse_form_fields(is_post(call) ? call.request.body_text : call.request.query);
}

}  // namespace

Result<std::optional<web::HttpReply>> handle_params_duty_save(web::RouteCall& call) {
  return json_text(duty_save_json(call.db_path, route_controllers(call), fields_of(call)));
}

Result<std::optional<web::HttpReply>> handle_params_bell(web::RouteCall& call) {
  if (is_post(call)) return json_text(bell_write_json(call.db_path, route_controllers(call), fields_of(call)));
  return json_text(bell_read_json(call.db_path, route_controllers(call), fields_of(call)));
}

Result<std::optional<web::HttpReply>> handle_params_auto_open(web::RouteCall& call) {
  if (is_post(call)) return json_text(auto_open_write_json(call.db_path, route_controllers(call), fields_of(call)));
  return json_text(auto_open_read_json(call.db_path, route_controllers(call), fields_of(call)));
}

}  // namespace vorn::devices
