/*
 * Compares one controller with the database and returns the outcome as a single JSON text. The
 * route function pulls the device key from the query, and the handler resolves it to a node and
 * then works through clock, time zones, holidays, people and leftover positions in that order.
 * Controller reads share one PreviewLink, so a lost connection in an early section also fails the
 * later ones. Failed controller reads are recorded inside the report, whereas failed queries in
 * the handler mostly end it with the database error. People are handled twice: first compared
 * through a plan for this controller alone, then those that differ get a token from a plan over
 * all controllers.
 */
#include "sync/preview.h"

#include <algorithm>
#include <unordered_set>

#include "access/config_apply.h"
#include "access/holidays.h"
#include "access/time_zone_slots.h"
#include "controller/address.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "controller/health.h"
#include "controller/holidays.h"
#include "controller/link_error.h"
#include "controller/person_write.h"
#include "controller/time_zone.h"
#include "controller/user_payload.h"
#include "controller/user_read.h"
#include "platform/clock.h"
#include "sync/plan.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::sync {

namespace {

// No connection or no reply at all; a reply that was wrong in content is not one.
bool is_transport_failure(const Error& e) {
  using controller::LinkKind;
  // Silence can arrive as invalid_data, so that kind is told apart by its exact message text; with
  // any other message it means a reply did come. Kinds not listed here count as transport
  // failures.
  switch (controller::link_kind(e)) {
    case LinkKind::invalid_data: return e.message == controller::kNoReplyText;
    case LinkKind::invalid_input:
    case LinkKind::unsupported:
    case LinkKind::already_exists: return false;
    default: return true;
  }
}

// The controller's reads for one request; after the first transport failure nothing more is sent.
class PreviewLink {
 public:
  PreviewLink(std::string address, std::uint8_t node) : address_(std::move(address)), node_(node) {}
  const std::string& address() const { return address_; }
  std::uint8_t node() const { return node_; }

  // The callable runs at most once and must return a Result type that link_fail can convert to. A
  // content error is passed on but leaves the link usable, so one bad record does not stop the
  // remaining reads.
  template <typename Read>
  auto read(Read read_now) -> decltype(read_now()) {
    if (dead_) return controller::link_fail(controller::LinkKind::not_connected, "卡機無回應，未再讀取");
    auto r = read_now();
    if (!r && is_transport_failure(r.error())) dead_ = true;
    return r;
  }

 private:
  std::string address_;
  std::uint8_t node_;
  // Goes from false to true once and is not reset; a new request starts with a new link.
  bool dead_ = false;
};

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += web::json_quoted(items[i]);
  }
  return out + "]";
}
// The comma goes before each item except the first, so {3, 7} gives [3,7] and an empty list gives
// [].
template <typename Int>
std::string json_int_array(const std::vector<Int>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(items[i]);
  }
  return out + "]";
}

struct PreviewUser {
  std::uint32_t user_no = 0;
  std::string name;
  // "unknown" can come with labels in fields: the record was compared but the name read after it
  // failed.
  std::string state;  // match, different, unknown
  std::vector<std::string> fields;
  std::string preview_token;
};
std::string user_json(const PreviewUser& u, bool with_token) {
  std::string out = "{\"user_no\":" + std::to_string(u.user_no) + ",\"name\":" + web::json_quoted(u.name) +
                    ",\"state\":" + web::json_quoted(u.state) + ",\"fields\":" + json_string_array(u.fields);
  // Without the token the member is left out altogether rather than sent as an empty string.
  if (with_token) out += ",\"preview_token\":" + web::json_quoted(u.preview_token);
  return out + "}";
}

// Our link is folded before comparing, the controller's is not: 63 stays 63, while 64 and 200 both
// compare as 64. Without this, a larger stored link would be reported as a difference.
bool same_e_zone(const controller::Zone& back, const controller::TimeZone& mine) {
  const std::uint8_t link = mine.link > 63 ? 64 : mine.link;
  return back.holiday_pass == mine.holiday_pass && back.link == link && back.level == mine.level &&
         back.days == mine.days;
}

// The person compared at one controller: the labels of what differs, and whether any read failed.
void compare_person(PreviewLink& link, bool h_series, const PlanEntry& entry, std::string_view alias,
                    std::uint32_t user_no, PreviewUser& out) {
  const auto position = static_cast<std::uint16_t>(user_no);
  if (h_series) {
    auto back = link.read([&] { return controller::read_h_series_users(link.address(), link.node(), position); });
    // Leaving early keeps the state the caller set, which is "unknown".
    if (!back) return;
    const std::uint64_t want = controller::pack_device_user_fields(entry.ctrl);
    const std::uint64_t got = controller::pack_device_user_fields(*back);
    // Pairs of first bit and width. Together they cover all 64 bits without overlap, so a
    // differing bit is reported under exactly one label, and kLabels must stay in the same order.
    static constexpr std::pair<int, int> kParts[] = {{0, 32}, {32, 16}, {48, 8}, {56, 8}};
    static constexpr const char* kLabels[] = {"卡號", "PIN", "存取模式／旗標", "時段"};
    for (int p = 0; p < 4; ++p) {
      // For {32, 16} this is 0xFFFF moved up 32 bits. The one must be 64 bits wide, because the
      // first part shifts it by 32.
      const std::uint64_t mask = ((std::uint64_t{1} << kParts[p].second) - 1) << kParts[p].first;
      if ((want & mask) != (got & mask)) out.fields.emplace_back(kLabels[p]);
    }
    out.state = out.fields.empty() ? "match" : "different";
    return;
  }
  auto back = link.read([&] { return controller::read_device_users(link.address(), link.node(), position, 1); });
  if (!back || back->empty()) return;
  out.fields = controller::describe_user_fields(entry.ctrl, back->front());
  // Read only after the record itself was read, so the labels found there are already in fields if
  // this read fails.
  auto names = link.read([&] { return controller::read_device_aliases(link.address(), link.node(), position, 1); });
  if (!names) {
    out.fields.emplace_back("姓名／別名讀回失敗");
    return;  // unknown, with the labels found so far
  }
  // The alias is compared in the form device_name_field gives it, not as stored. A reply without a
  // name counts as a difference, not as a failed read.
  if (names->empty() || names->front() != controller::device_name_field(alias)) out.fields.emplace_back("姓名／別名");
  out.state = out.fields.empty() ? "match" : "different";
}

}  // namespace

Result<std::string> handle_devices_sync_preview(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                                std::string_view device_key) {
  const controller::DeviceAddressNode* found = nullptr;
  for (const controller::DeviceAddressNode& c : controllers)
    if (controller::format_device_key(c.address, c.node) == device_key) {
      found = &c;
      break;
    }
  // An unknown key is a successful Result holding an ok:false reply, so the caller does not see it
  // as a database error.
  if (!found) return web::json_ok_msg(false, "請選擇使用中的卡機");
  const std::string key(device_key);
  PreviewLink link(found->address, found->node);

  std::string name, model;
  {
    auto stmt = TRY(db.prepare("SELECT name,model FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL"));
    TRY(stmt.bind(1, key));
    // The key was in the caller's list, but the row may be absent or retired; that ends the
    // request with no_rows.
    if (!TRY(stmt.step())) return core::no_rows();
    name = stmt.text(0);
    model = stmt.text(1);
  }
  // Every other model takes the non-H path in all sections below.
  const bool h_series = model == "H";
  const std::int64_t zone_count = TRY(db.query_int("SELECT COUNT(*) FROM time_zones")).value_or(0);
  const std::size_t holiday_count = TRY(access::device_holiday_days(db)).size();
  const std::string config_token = TRY(access::timezone_preview_token(db));

  std::vector<std::string> errors;
  // Clock.
  std::string clock_seconds = "null";
  {
    auto clock = link.read([&] { return controller::read_device_clock(link.address(), link.node()); });
    // The drift is empty both when the read failed and when clock_drift gives none. Either way the
    // JSON carries null and an error line, so 0 means a drift that was really computed.
    auto drift = clock ? controller::clock_drift(*clock, platform::unix_ms()) : std::nullopt;
    if (drift) clock_seconds = std::to_string(*drift);
    else errors.emplace_back("卡機時鐘無法讀回");
  }
  const std::int64_t clock_preview_at = platform::unix_ms() / 1000;

  // Time zones.
  std::vector<int> zones_differ;
  int zones_checked = 0;
  for (const controller::TimeZoneSlot& slot : TRY(access::load_time_zone_slots(db))) {
    const std::string index = std::to_string(slot.idx);
    if (h_series && slot.idx > controller::kHZoneLast) {
      errors.push_back("H 系列時段 " + index + " 超出支援範圍 1～11");
      continue;
    }
    // Counted before the read, so a zone that cannot be read is included here and shows up in
    // errors, not in zones_differ. H zones beyond the last supported index are not counted.
    ++zones_checked;
    bool match = false;
    if (h_series) {
      // H zones are 32-byte records back to back: zone 3 starts 96 bytes after kHZoneAddress.
      auto bytes = link.read([&] {
        return controller::read_eeprom(link.address(), link.node(),
                                       static_cast<std::uint16_t>(controller::kHZoneAddress + 32 * slot.idx), 32);
      });
      if (!bytes) {
        errors.push_back("時段 " + index + " 無法讀回");
        continue;
      }
      const auto want = controller::encode_time_zone_record(controller::zone_of_slot(slot));
      // The size is checked first, since std::equal would run past the end of a shorter reply.
      match = bytes->size() == 32 && std::equal(want.begin(), want.end(), bytes->begin());
    } else {
      auto zone = link.read([&] { return controller::read_device_time_zone(link.address(), link.node(), slot.idx); });
      if (!zone) {
        errors.push_back("時段 " + index + " 無法讀回");
        continue;
      }
      match = same_e_zone(*zone, slot.zone);
    }
    if (!match) zones_differ.push_back(slot.idx);
  }

  // Holidays.
  bool holidays_match = false;
  {
    const std::vector<controller::HolidayEntry> mine = TRY(access::device_holiday_table(db));
    // Stays empty when the read failed, which keeps that apart from a controller whose table has
    // no holidays.
    std::optional<std::vector<controller::HolidayEntry>> theirs;
    if (h_series) {
      auto bytes = link.read([&] {
        return controller::read_eeprom(link.address(), link.node(), controller::kHHolidayAddress,
                                       controller::kHHolidayImage);
      });
      if (bytes) {
        theirs.emplace();
        // Two bytes make one entry, and a pair of zeros is an empty place: 1, 1, 0, 0, 10, 10
        // gives two entries. The bound i + 1 ignores an odd last byte.
        for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
          if ((*bytes)[i] != 0 || (*bytes)[i + 1] != 0) theirs->push_back({(*bytes)[i], (*bytes)[i + 1]});
      }
    } else {
      auto read = link.read([&] {
        return controller::read_device_holidays(link.address(), link.node(),
                                                static_cast<std::uint8_t>(controller::kMaxHolidays));
      });
      if (read) {
        theirs.emplace();
        // Here an empty place has 0xFF in both fields, unlike the zeros of the H image.
        for (const controller::HolidayEntry& e : *read)
          if (e.month != 0xFF || e.day != 0xFF) theirs->push_back(e);
      }
    }
    if (!theirs) {
      // holidays_match stays false in this case too, so only the error line tells an unread table
      // from a differing one.
      errors.emplace_back("假日表無法讀回");
    } else {
      // Only the controller's side is sorted, so its storage order does not matter, but our table
      // has to arrive in ascending order for the equality to hold.
      std::sort(theirs->begin(), theirs->end());
      holidays_match = *theirs == mine;
    }
  }

  // People: the first 500, each against this controller alone.
  const std::int64_t users_total = TRY(db.query_int("SELECT COUNT(*) FROM users")).value_or(0);
  std::vector<PreviewUser> users;
  {
    auto stmt = TRY(db.prepare("SELECT user_no,COALESCE(name,'') FROM users ORDER BY user_no LIMIT 500"));
    while (TRY(stmt.step())) {
      PreviewUser u;
      u.user_no = static_cast<std::uint32_t>(stmt.int64(0));
      u.name = stmt.text(1);
      u.state = "unknown";
      users.push_back(std::move(u));
    }
  }
  const controller::DeviceAddressNode self[] = {*found};
  // Shared by both passes over the people, so facts about the controllers read for one person
  // serve the next.
  ControllerFacts facts;
  for (PreviewUser& u : users) {
    auto plan = load_person_apply_plan(db, self, u.user_no, &facts);
    // A person whose plan is refused, for example for lack of a card, costs no controller read and
    // stays "unknown" without labels.
    if (!plan || plan->entries.empty()) continue;
    compare_person(link, h_series, plan->entries.front(), plan->alias, u.user_no, u);
  }
  // 500 listed of 500 is complete, 500 of 501 is not.
  const bool users_complete = static_cast<std::int64_t>(users.size()) == users_total;

  // Positions only the controller holds, from a complete scan young enough to trust.
  bool machine_only_checked = false;
  std::vector<std::int64_t> machine_only;
  // With a cut list, the position of a person left out of it would look as if it belonged to no
  // one.
  if (users_complete && !h_series) {
    // The newest scan must itself be complete and recent; an older complete scan is not used when
    // a newer one is unfinished.
    auto scan = TRY(db.query_int(
        "SELECT id FROM device_scans WHERE device_key=?1 AND id=(SELECT MAX(id) FROM device_scans WHERE "
        "device_key=?1) AND state='complete' AND finished_at>=datetime('now','-10 minutes')",
        key));
    if (scan) {
      std::unordered_set<std::uint32_t> known;
      for (const PreviewUser& u : users) known.insert(u.user_no);
      auto stmt = TRY(db.prepare("SELECT user_no,card_tag,pin,mode FROM device_slots WHERE scan_id=?1 ORDER BY user_no"));
      TRY(stmt.bind(1, *scan));
      while (TRY(stmt.step())) {
        const std::int64_t position = stmt.int64(0);
        // A slot with card and pin 0 counts as occupied only from mode 64 up; mode 63 leaves it
        // empty.
        const bool occupied = stmt.int64(1) != 0 || stmt.int64(2) != 0 || stmt.int64(3) >= 64;
        if (occupied && !known.contains(static_cast<std::uint32_t>(position))) machine_only.push_back(position);
      }
      // Set even when nothing was found, so true with an empty list means no such positions, and
      // false means no usable scan.
      machine_only_checked = true;
    }
  }

  // The people to apply, each with the token of the plan over every controller in use.
  std::string people_json;
  for (const PreviewUser& u : users) {
    if (u.state != "different") continue;
    // Working on a copy keeps the reread name and the token out of the system_users list built
    // below.
    PreviewUser entry = u;
    entry.name = TRY(db.query_text("SELECT COALESCE(name,'') FROM users WHERE user_no=?1", u.user_no)).value_or("");
    // The token from the first pass covered this controller alone, so the plan is built again over
    // the full list. If it is now refused or has no entry for this controller, the person is
    // missing from people but still appears in system_users.
    auto plan = load_person_apply_plan(db, controllers, u.user_no, &facts);
    if (!plan || !find_plan_entry(*plan, key)) continue;
    entry.preview_token = plan->preview_token;
    people_json += (people_json.empty() ? "" : ",") + user_json(entry, true);
  }

  std::string system_users;
  for (const PreviewUser& u : users) system_users += (system_users.empty() ? "" : ",") + user_json(u, false);
  // The outer "timezones" is the number of zones in the database, while the one inside "readback"
  // lists the indexes that differ. clock_seconds is inserted unquoted, as a number or the word
  // null.
  return "{\"ok\":true,\"device\":" + web::json_quoted(key) + ",\"name\":" + web::json_quoted(name) +
         ",\"model\":" + web::json_quoted(model) + ",\"clock_preview_at\":" + std::to_string(clock_preview_at) +
         ",\"config_token\":" + web::json_quoted(config_token) + ",\"timezones\":" + std::to_string(zone_count) +
         ",\"holidays\":" + std::to_string(holiday_count) + ",\"readback\":{\"clock_seconds\":" + clock_seconds +
         ",\"timezone_checked\":" + std::to_string(zones_checked) + ",\"timezones\":" + json_int_array(zones_differ) +
         ",\"holidays_match\":" + (holidays_match ? "true" : "false") + ",\"errors\":" + json_string_array(errors) +
         ",\"system_users_checked\":" + std::to_string(users.size()) +
         ",\"system_users_total\":" + std::to_string(users_total) +
         ",\"system_users_complete\":" + (users_complete ? "true" : "false") + ",\"system_users\":[" + system_users +
         "],\"machine_only_checked\":" + (machine_only_checked ? "true" : "false") +
         ",\"machine_only_slots\":" + json_int_array(machine_only) + "},\"people\":[" + people_json + "]}";
}

Result<std::optional<web::HttpReply>> handle_devices_sync_preview_route(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // Stands in when the call has no controller list; no key matches it, so the reply asks for a
  // controller in use.
  static const std::vector<controller::DeviceAddressNode> kNone;
  return web::json_reply_or_500(
      handle_devices_sync_preview(call.db, call.controllers ? *call.controllers : kNone, web::form_text(f, "device")));
}

}  // namespace vorn::sync
