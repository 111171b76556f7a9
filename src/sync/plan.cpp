#include "sync/plan.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include "access/config_fingerprint.h"
#include "controller/address.h"
#include "controller/devices.h"
#include "controller/identity.h"
#include "sync/siphash.h"

namespace vorn::sync {

namespace {

constexpr std::string_view kNoNameText = "人員姓名未設定，無法建立卡機套用工作";
constexpr std::string_view kScanRowText = "卡機讀取紀錄的資料格式不符";

// Cells read the way the plan needs them: an integer cell as an integer, a text cell as text; NULL, a real or a
// value of the other kind is a failed read.
std::optional<std::int64_t> int_cell(const core::Stmt& s, int col) {
  if (sqlite3_column_type(s.raw(), col) != SQLITE_INTEGER) return std::nullopt;
  return s.int64(col);
}
std::optional<std::uint8_t> u8_cell(const core::Stmt& s, int col) {
  auto v = int_cell(s, col);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}
std::optional<std::string> text_cell(const core::Stmt& s, int col) {
  if (sqlite3_column_type(s.raw(), col) != SQLITE_TEXT) return std::nullopt;
  return s.text(col);
}

struct CardRow {
  std::int64_t card_tag;
  std::int64_t pin;
  std::string alias;
};

// The card columns card_tag, COALESCE(pin,0), COALESCE(alias,'') from column `at` on.
std::optional<CardRow> card_cells(const core::Stmt& stmt, int at) {
  auto card = int_cell(stmt, at);
  auto pin = int_cell(stmt, at + 1);
  auto alias = text_cell(stmt, at + 2);
  if (!card || !pin || !alias) return std::nullopt;
  return CardRow{*card, *pin, std::move(*alias)};
}

std::optional<CardRow> read_card(core::Db& db, std::uint32_t user_no) {
  auto stmt = db.prepare("SELECT card_tag,COALESCE(pin,0),COALESCE(alias,'') FROM users WHERE user_no=?1");
  if (!stmt || !stmt->bind(1, user_no)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return card_cells(*stmt, 0);
}

struct AccessRow {
  std::uint8_t mode, zone;
  std::int64_t group_id;
  std::string group_name;
  std::uint8_t zone2;
  std::int64_t patrol, fp_card_omit, card_fp_omit, expire_enable, guest, pwd_change, antipassback;
  std::int64_t expire_y, expire_m, expire_d;
};

constexpr std::string_view kAccessColumns =
    "a.mode,a.zone,a.group_id,g.name,a.zone2,a.patrol,a.fp_card_omit,a.card_fp_omit,"
    "a.expire_enable,a.guest,a.pwd_change,a.antipassback,a.expire_y,a.expire_m,a.expire_d";

// The access columns of kAccessColumns from column `at` on.
std::optional<AccessRow> access_cells(const core::Stmt& stmt, int at) {
  auto mode = u8_cell(stmt, at), zone = u8_cell(stmt, at + 1), zone2 = u8_cell(stmt, at + 4);
  auto group_id = int_cell(stmt, at + 2);
  auto group_name = text_cell(stmt, at + 3);
  std::int64_t flags[10];
  for (int i = 0; i < 10; ++i) {
    auto v = int_cell(stmt, at + 5 + i);
    if (!v) return std::nullopt;
    flags[i] = *v;
  }
  if (!mode || !zone || !zone2 || !group_id || !group_name) return std::nullopt;
  return AccessRow{*mode,    *zone,    *group_id, std::move(*group_name), *zone2,   flags[0], flags[1], flags[2],
                   flags[3], flags[4], flags[5], flags[6],               flags[7], flags[8], flags[9]};
}

std::optional<AccessRow> read_access(core::Db& db, std::uint32_t user_no) {
  auto stmt = db.prepare("SELECT " + std::string(kAccessColumns) +
                         " FROM user_access a JOIN access_groups g ON g.id=a.group_id WHERE a.user_no=?1");
  if (!stmt || !stmt->bind(1, user_no)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return access_cells(*stmt, 0);
}

// The facts of one controller, read once per facts object (or every time without one).
class Facts {
 public:
  Facts(core::Db& db, ControllerFacts* memo) : db_(db), memo_(memo) {}

  bool all_doors(std::int64_t group_id) {
    if (memo_) {
      if (auto it = memo_->all_doors.find(group_id); it != memo_->all_doors.end()) return it->second;
    }
    auto v = db_.query_int("SELECT builtin='all' FROM access_groups WHERE id=?1", group_id);
    if (!v) return false;  // an error counts as false and is not remembered
    const bool all = v->value_or(0) != 0;
    if (memo_) memo_->all_doors.emplace(group_id, all);
    return all;
  }

  // The group's door bits on the controller; none when it has no row there (or the row cannot be read).
  std::optional<std::int64_t> door_bits(std::int64_t group_id, const std::string& key) {
    if (memo_) {
      if (auto it = memo_->door_bits.find({group_id, key}); it != memo_->door_bits.end()) return it->second;
    }
    auto stmt = db_.prepare("SELECT door_bits FROM access_group_devices WHERE group_id=?1 AND device_key=?2");
    if (!stmt || !stmt->bind_all(group_id, key)) return std::nullopt;
    auto row = stmt->step();
    if (!row) return std::nullopt;
    std::optional<std::int64_t> bits;
    if (*row) {
      bits = int_cell(*stmt, 0);
      if (!bits) return std::nullopt;
    }
    if (memo_) memo_->door_bits.emplace(std::make_pair(group_id, key), bits);
    return bits;
  }

  // What is remembered of the controller (none without a memo): found once per entry, then handed to the
  // readers below.
  ControllerFacts::Device* device(const std::string& key) { return memo_ ? &memo_->devices[key] : nullptr; }

  std::string model(const std::string& key, ControllerFacts::Device* device) {
    if (!device) return controller::device_model(db_, key);
    if (!device->model) device->model = controller::device_model(db_, key);
    return *device->model;
  }

  // Valid until the next call.
  const ControllerFacts::Lift& lift(const std::string& key, ControllerFacts::Device* device) {
    if (device && device->lift) return *device->lift;
    ControllerFacts::Lift& lift = device ? device->lift.emplace() : unremembered_lift_;
    lift = {};
    lift.h_lift = access::is_h_lift_device(db_, key);
    if (lift.h_lift) {
      auto car = access::find_lift_car(db_, key);
      if (car && *car) lift.relays = access::floor_relays(**car);
    }
    return lift;
  }

  Result<std::optional<ControllerFacts::ScanRow>> newest_scan(const std::string& key, ControllerFacts::Device* device) {
    if (device && device->scan) return *device->scan;
    auto stmt = TRY(db_.prepare("SELECT id,state,next_slot FROM device_scans WHERE device_key=?1 ORDER BY id DESC LIMIT 1"));
    TRY(stmt.bind(1, key));
    std::optional<ControllerFacts::ScanRow> scan;
    if (TRY(stmt.step())) {
      auto id = int_cell(stmt, 0);
      auto state = text_cell(stmt, 1);
      auto next = int_cell(stmt, 2);
      if (!id || !state || !next || *next < 0 || *next > 0xFFFFFFFFll) return fail(std::string(kScanRowText));
      scan = ControllerFacts::ScanRow{*id, std::move(*state), static_cast<std::uint32_t>(*next)};
    }
    if (device) device->scan = scan;
    return scan;
  }

 private:
  core::Db& db_;
  ControllerFacts* memo_;
  ControllerFacts::Lift unremembered_lift_;
};

// The person's floor mask on a lift controller whose car has these relays; none when the person's row cannot be
// read.
std::optional<std::uint32_t> person_lift_mask(core::Db& db, std::uint32_t user_no, const std::string& key,
                                              const access::FloorRelays& relays) {
  auto stmt = db.prepare(
      "SELECT COALESCE(u.lift_floors,''),COALESCE(a.mode,0),COALESCE(g.builtin,''),"
      "(SELECT door_bits FROM access_group_devices d WHERE d.group_id=a.group_id AND d.device_key=?2) "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
      "LEFT JOIN access_groups g ON g.id=a.group_id WHERE u.user_no=?1");
  if (!stmt || !stmt->bind_all(user_no, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto floors = text_cell(*stmt, 0);
  auto mode = int_cell(*stmt, 1);
  auto builtin = text_cell(*stmt, 2);
  if (!floors || !mode || !builtin) return std::nullopt;
  const bool null_bits = stmt->is_null(3);
  auto bits = int_cell(*stmt, 3);
  if (!null_bits && !bits) return std::nullopt;
  return access::may_ride_lift(*mode, *builtin == "all", bits) ? access::lift_floor_mask(*floors, relays) : 0u;
}

// The plan's signature as it is fed, or nothing at all for a caller that leaves the preview token unused.
class Signature {
 public:
  explicit Signature(PreviewToken token) {
    if (token == PreviewToken::sign) sig_.emplace();
  }
  template <class Feed>
  void add(Feed&& feed) {
    if (sig_) feed(*sig_);
  }
  std::string token() const { return sig_ ? fmt::format("{:016x}", sig_->finish()) : std::string(); }

 private:
  std::optional<SipHash13> sig_;
};

}  // namespace

// One person's own rows as build_ctrl_user reads them; a row or cell that does not read is none, as there.
struct PreloadedPeople {
  struct Person {
    std::uint32_t user_no = 0;
    std::optional<CardRow> card;
    std::optional<std::string> name;
    std::optional<AccessRow> access;
    std::optional<std::int64_t> person_id;
  };
  std::vector<Person> people;  // every row of users, ascending

  const Person* find(std::uint32_t user_no) const {
    auto it = std::ranges::lower_bound(people, user_no, {}, &Person::user_no);
    return it != people.end() && it->user_no == user_no ? &*it : nullptr;
  }
};

Result<void> preload_people(core::Db& db, ControllerFacts& facts) {
  // One pass over the people in position order: an access row whose group is gone, like a missing one, reads as
  // NULL cells and so as none; each person has at most one access row and one active identity.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,u.card_tag,COALESCE(u.pin,0),COALESCE(u.alias,''),u.name," + std::string(kAccessColumns) +
      ",pi.id FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
      "LEFT JOIN access_groups g ON g.id=a.group_id "
      "LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL ORDER BY u.user_no"));
  constexpr int kAccessAt = 5, kIdentityAt = kAccessAt + 15;
  auto people = std::make_shared<PreloadedPeople>();
  // Sized once: growing a list of this many people step by step costs more than the query.
  auto count = TRY(db.query_int("SELECT COUNT(*) FROM users"));
  people->people.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.value_or(0), 0)));
  while (TRY(stmt.step())) {
    PreloadedPeople::Person& p = people->people.emplace_back();
    p.user_no = static_cast<std::uint32_t>(stmt.int64(0));
    p.card = card_cells(stmt, 1);
    p.name = text_cell(stmt, 4);
    if (!stmt.is_null(kAccessAt)) p.access = access_cells(stmt, kAccessAt);
    p.person_id = int_cell(stmt, kIdentityAt);
  }
  // Positions outside 0..2^32-1 (which no plan accepts) would leave the list out of order for find.
  if (!std::ranges::is_sorted(people->people, {}, &PreloadedPeople::Person::user_no))
    std::ranges::stable_sort(people->people, {}, &PreloadedPeople::Person::user_no);
  facts.people = std::move(people);
  return {};
}

Result<PersonApplyPlan> build_ctrl_user(core::Db& db, Controllers controllers, std::uint32_t user_no,
                                        ControllerFacts* memo, PreviewToken token) {
  // The person's own rows: from the list's preload when there is one, else read here.
  const PreloadedPeople* preloaded = memo && memo->people ? memo->people.get() : nullptr;
  const PreloadedPeople::Person* pre = nullptr;
  if (preloaded) pre = preloaded->find(user_no);
  auto card = preloaded ? (pre ? pre->card : std::nullopt) : read_card(db, user_no);
  if (!card) {
    if (preloaded) return fail(std::string(pre ? kNoCardText : kNoPersonText));
    auto exists = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no));
    return fail(std::string(exists.value_or(0) != 0 ? kNoCardText : kNoPersonText));
  }
  std::string name;
  if (pre) {
    if (!pre->name) return fail(std::string(kNoNameText));
    name = *pre->name;
  } else {
    auto stmt = TRY(db.prepare("SELECT name FROM users WHERE user_no=?1"));
    TRY(stmt.bind(1, user_no));
    if (!TRY(stmt.step())) return fail(std::string(kNoPersonText));
    auto text = text_cell(stmt, 0);
    if (!text) return fail(std::string(kNoNameText));
    name = std::move(*text);
  }
  auto access = pre ? pre->access : read_access(db, user_no);
  if (!access) return fail(std::string(kNoAccessText));
  const AccessRow& a = *access;
  if (a.pwd_change != 0) return fail(std::string(kPinChangeText));
  if (a.mode >= 4 || a.zone >= 64 || a.zone2 >= 64 || user_no < 1 || user_no > 65535)
    return fail(std::string(kOutOfRangeText));
  if (controllers.empty()) return fail(std::string(kNoControllersText));
  // A position whose person has left (the identity retired) has nobody to write.
  auto person_id = pre ? pre->person_id : TRY(controller::find_person_id(db, user_no));
  if (!person_id) return fail(std::string(kNoPersonText));

  const auto card_tag = static_cast<std::uint32_t>(card->card_tag);
  const auto pin = static_cast<std::uint16_t>(card->pin);
  const std::array<std::uint8_t, 3> expire{static_cast<std::uint8_t>(a.expire_y), static_cast<std::uint8_t>(a.expire_m),
                                           static_cast<std::uint8_t>(a.expire_d)};
  Signature signature(token);
  signature.add([&](SipHash13& sig) {
    sig.u64(static_cast<std::uint64_t>(*person_id));
    sig.u32(user_no);
    sig.u32(card_tag);
    sig.u16(pin);
    sig.text(name);
    sig.text(card->alias);
    sig.u8(a.mode);
    sig.u8(a.zone);
    sig.u64(static_cast<std::uint64_t>(a.group_id));
    sig.u8(a.zone2);
    sig.text(a.group_name);
    for (std::int64_t flag : {a.patrol, a.fp_card_omit, a.card_fp_omit, a.expire_enable, a.guest}) sig.u8(flag != 0);
    sig.u8(0);  // the PIN change flag, always off on a controller
    sig.u8(a.antipassback != 0);
    for (std::uint8_t e : expire) sig.u8(e);
  });

  Facts facts(db, memo);
  const bool all_doors = facts.all_doors(a.group_id);
  PersonApplyPlan plan;
  plan.entries.reserve(controllers.size());
  for (const controller::DeviceAddressNode& c : controllers) {
    const std::string key = controller::format_device_key(c.address, c.node);
    std::optional<std::int64_t> door_bits = all_doors ? std::optional<std::int64_t>(65535) : facts.door_bits(a.group_id, key);
    const bool allowed = door_bits && a.mode != 0 && *door_bits != 0;
    const std::uint16_t doors = allowed ? static_cast<std::uint16_t>(*door_bits) : 0;
    ControllerFacts::Device* device = facts.device(key);
    const bool other_model = !allowed && a.mode != 0 && facts.model(key, device) != "H";
    std::optional<std::uint32_t> lift;
    if (const ControllerFacts::Lift& car = facts.lift(key, device); car.h_lift && car.relays)
      lift = person_lift_mask(db, user_no, key, *car.relays);
    // Read with or without a signature: a scan row that does not read fails the plan either way.
    auto scan = TRY(facts.newest_scan(key, device));
    signature.add([&](SipHash13& sig) {
      sig.text(c.address);
      sig.u8(c.node);
      sig.u8(allowed);
      sig.u8(other_model);
      sig.u16(doors);
      sig.u64(lift ? 1 : 0);
      if (lift) sig.u32(*lift);
      sig.u64(scan ? 1 : 0);
      if (scan) {
        sig.u64(static_cast<std::uint64_t>(scan->id));
        sig.text(scan->state);
        sig.u32(scan->next_slot);
      }
    });

    PlanEntry entry;
    entry.address = c.address;
    entry.node = c.node;
    CtrlUser& u = entry.ctrl;
    u.user_addr = static_cast<std::uint16_t>(user_no);
    u.card_tag = card_tag;
    u.pin = pin;
    u.doors = doors;
    u.access_mode = allowed || other_model ? a.mode : 0;
    u.zone = a.zone;
    u.expire = expire;
    u.level = 0;
    u.zone2 = a.zone2;
    u.patrol = a.patrol != 0;
    u.fp_card_omit = a.fp_card_omit != 0;
    u.card_fp_omit = a.card_fp_omit != 0;
    u.expire_enable = a.expire_enable != 0;
    u.guest = a.guest != 0;
    u.pwd_change = false;
    u.antipassback = allowed && a.antipassback != 0;
    entry.allowed = allowed;
    entry.lift = lift;
    plan.entries.push_back(std::move(entry));
  }
  plan.name = std::move(name);
  plan.alias = std::move(card->alias);
  plan.group_name = a.group_name;
  plan.preview_token = signature.token();
  plan.user_no = user_no;
  return plan;
}

Result<PersonApplyPlan> load_person_apply_plan(core::Db& db, Controllers controllers, std::uint32_t user_no,
                                               ControllerFacts* facts) {
  auto read = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  // Dropping the transaction ends the read without committing anything.
  return build_ctrl_user(db, controllers, user_no, facts);
}

namespace {

// The record text appended to out, written piece by piece: the sync states write one per person and controller.
void append_ctrl_user_text(std::string& out, const CtrlUser& u) {
  out.reserve(out.size() + 340);  // the longest record text
  auto put = [&](std::string_view piece) { out.append(piece); };
  auto number = [&](std::uint64_t v) {
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  };
  auto flag = [&](std::string_view name, bool b, std::string_view after) {
    put(name);
    put(b ? "true" : "false");
    put(after);
  };
  put("CtrlUser { user_addr: ");
  number(u.user_addr);
  put(", card_tag: ");
  number(u.card_tag);
  put(", pin: ");
  number(u.pin);
  put(", access_mode: ");
  number(u.access_mode);
  put(", zone: ");
  number(u.zone);
  put(", doors: ");
  number(u.doors);
  put(", expire: (");
  number(u.expire[0]);
  put(", ");
  number(u.expire[1]);
  put(", ");
  number(u.expire[2]);
  put("), level: ");
  number(u.level);
  put(", zone2: ");
  number(u.zone2);
  flag(", patrol: ", u.patrol, "");
  flag(", fp_card_omit: ", u.fp_card_omit, "");
  flag(", card_fp_omit: ", u.card_fp_omit, "");
  flag(", expire_enable: ", u.expire_enable, "");
  flag(", guest: ", u.guest, "");
  flag(", pwd_change: ", u.pwd_change, "");
  flag(", antipassback: ", u.antipassback, " }");
}

}  // namespace

std::string ctrl_user_text(const CtrlUser& u) {
  std::string text;
  append_ctrl_user_text(text, u);
  return text;
}

std::string entry_device_key(const PlanEntry& entry) { return controller::format_device_key(entry.address, entry.node); }

std::string compute_apply_fingerprint(const PersonApplyPlan& plan, const PlanEntry& entry) {
  std::string text;
  text.reserve(400);
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("v1|{}|{}|{}@{}|{}|{}|"), plan.user_no, plan.alias,
                 entry.address, entry.node, entry.allowed ? "true" : "false", entry.ctrl.doors);
  append_ctrl_user_text(text, entry.ctrl);
  if (entry.lift) fmt::format_to(std::back_inserter(text), FMT_COMPILE("|lift={}"), *entry.lift);
  return access::config_fingerprint(text);
}

const PlanEntry* find_plan_entry(const PersonApplyPlan& plan, std::string_view device_key) {
  for (const PlanEntry& e : plan.entries)
    if (entry_device_key(e) == device_key) return &e;
  return nullptr;
}

PersonApplyPlan reduce_plan(const PersonApplyPlan& plan, const PlanEntry& entry) {
  PersonApplyPlan reduced;
  reduced.name = plan.name;
  reduced.alias = plan.alias;
  reduced.group_name = plan.group_name;
  reduced.entries.push_back(entry);
  reduced.preview_token = plan.preview_token;
  reduced.user_no = plan.user_no;
  return reduced;
}

}  // namespace vorn::sync
