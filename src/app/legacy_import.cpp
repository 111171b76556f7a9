// import-users and import-punches: the legacy user file and daily punch files into the database.
#include "app/legacy_import.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "app/commands.h"
#include "core/database.h"
#include "events/punches.h"
#include "people/people_rows.h"
#include "people_io/default_usr.h"
#include "people_io/legacy_fields.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "web/form.h"
#include "web/handler_helpers.h"

namespace vorn::app {

namespace {

constexpr std::size_t kPunchRecordSize = 48;
constexpr std::size_t kFirstPunchSlot = 28;
// The last slot ends at 28 + 2 * 8 = 44, within the 48-byte record, so a full record covers every
// slot read.
constexpr std::size_t kPunchSlots = 8;
constexpr std::uint16_t kMinutesPerDay = 1440;

constexpr const char* kPunchFileNameText = "檔名非 YYYYMMDD.dut，無法取得日期";

// Expects r to be one whole record, as the fixed offsets are read without a size check. The card
// halves and the name come from the caller, which has already read them to decide whether the
// record is present.
people::PersonCore decode_user(std::string_view r, std::size_t position, std::uint16_t low, std::uint16_t high,
                               std::string name) {
  people::PersonCore p;
  p.user_no = static_cast<std::uint32_t>(position);
  // The cast makes the product unsigned 32-bit, which holds the largest pair of halves. With high
  // 2 and low 5 the tag is 2 * 65536 + 5 = 131077.
  p.card_tag = static_cast<std::uint32_t>(high) * 65536u + low;
  p.card_display = web::format_card_text(p.card_tag);
  p.emp_id = people_io::read_utf16_field(r, 16, 40);
  p.name = std::move(name);
  p.alias = people_io::read_utf16_field(r, 204, 76);
  p.pin = people_io::read_u16_le(r, 0);
  p.dept1 = static_cast<std::uint8_t>(r[129]);
  p.dept2 = static_cast<std::uint8_t>(r[130]);
  return p;
}

// Runs write over every item inside one transaction; on a write error commits what was stored before it and
// gives that error.
template <typename Item, typename Write>
Result<void> write_all_keeping_prefix(core::Db& db, const std::vector<Item>& items, Write write) {
  auto tx = TRY(core::Transaction::begin(db));
  for (const Item& item : items) {
    auto written = write(item);
    if (!written) {
      (void)tx.commit();
      // The caller gets the writer's error even though the rows before it were committed, so a
      // failed import can still have changed the database.
      return std::unexpected(written.error());
    }
  }
  return tx.commit();
}

}  // namespace

// Decodes the whole file before writing, so the transaction is open only while rows are stored.
Result<std::size_t> import_user_records(core::Db& db, std::string_view file_bytes) {
  std::vector<people::PersonCore> people;
  const std::size_t records = file_bytes.size() / people_io::kUsrRecordSize;
  for (std::size_t i = 0; i < records; ++i) {
    std::string_view r = file_bytes.substr(i * people_io::kUsrRecordSize, people_io::kUsrRecordSize);
    std::uint16_t low = people_io::read_u16_le(r, 2);
    std::uint16_t high = people_io::read_u16_le(r, 12);
    std::string name = people_io::read_utf16_field(r, 56, 76);
    // A skipped record still uses up its index: if records 0 and 1 are blank, record 2 keeps user
    // number 2. A record with only other fields filled, such as a PIN or an alias, counts as
    // blank.
    if (low == 0 && high == 0 && name.empty()) continue;
    people.push_back(decode_user(r, i, low, high, std::move(name)));
  }
  TRY(write_all_keeping_prefix(db, people, [&](const people::PersonCore& p) { return people::insert_person(db, p); }));
  return people.size();
}

// Collects the punches first, then stores them in one transaction. The date is used as given, so
// the caller must have checked it, as cmd_import_punches does through punch_file_date.
Result<std::size_t> import_punch_records(core::Db& db, std::string_view date, std::string_view file_bytes) {
  struct Punch {
    std::int64_t user_no;
    std::string time;
  };
  std::vector<Punch> punches;
  const std::size_t records = file_bytes.size() / kPunchRecordSize;
  for (std::size_t i = 0; i < records; ++i) {
    std::string_view r = file_bytes.substr(i * kPunchRecordSize, kPunchRecordSize);
    for (std::size_t slot = 0; slot < kPunchSlots; ++slot) {
      std::uint16_t minute = people_io::read_u16_le(r, kFirstPunchSlot + 2 * slot);
      if (minute == 0 || minute >= kMinutesPerDay) continue;
      // Minute 545 becomes "09:05" and 1439 becomes "23:59"; the zero padding keeps every time
      // five characters long.
      punches.push_back({static_cast<std::int64_t>(i), fmt::format("{:02}:{:02}", minute / 60, minute % 60)});
    }
  }
  std::size_t added = 0;
  // Read once before the transaction, so all punches of the file are stored under the same cutoff.
  const std::string cutoff = TRY(events::day_cutoff(db));
  TRY(write_all_keeping_prefix(db, punches, [&](const Punch& p) -> Result<void> {
    // TRY returns from the lambda only, so an insert error reaches write_all_keeping_prefix, which
    // commits the earlier punches before passing it on.
    if (TRY(events::insert_punch(db, p.user_no, date, p.time, events::kPunchSourcePunchFile, cutoff))) ++added;
    return {};
  }));
  return added;
}

std::optional<std::string> punch_file_date(std::string_view path) {
  std::string stem = platform::path_utf8(platform::utf8_path(path).stem());
  // Exactly eight bytes keep the substr calls below in range: "20250131.dut" gives "2025-01-31".
  // The extension itself is not checked.
  if (stem.size() != 8) return std::nullopt;
  std::string date = stem.substr(0, 4) + "-" + stem.substr(4, 2) + "-" + stem.substr(6, 2);
  // A date such as 2025-13-99 would reach attendance as a day that does not exist.
  if (!web::is_valid_ymd(date)) return std::nullopt;
  return date;
}

// The count is printed only when every record was stored; after an error the command fails without
// saying how many rows stayed.
Result<void> cmd_import_users(Args args) {
  const std::string& db_path = args[0];
  auto db = TRY(core::open_database(db_path));
  auto bytes = TRY(platform::read_file(platform::utf8_path(args[1])));
  std::size_t count = TRY(import_user_records(db, bytes));
  platform::write_stdout(fmt::format("已匯入 {} 位使用者 -> {}\n", count, db_path));
  return {};
}

Result<void> cmd_import_punches(Args args) {
  const std::string& db_path = args[0];
  auto db = TRY(core::open_database(db_path));
  auto date = punch_file_date(args[1]);
  // The name is checked before the file is read, because the records carry no date of their own
  // that could replace it.
  if (!date) return fail(kPunchFileNameText);
  auto bytes = TRY(platform::read_file(platform::utf8_path(args[1])));
  std::size_t count = TRY(import_punch_records(db, *date, bytes));
  platform::write_stdout(fmt::format("已匯入 {} 筆打卡（{}）-> {}\n", count, *date, db_path));
  return {};
}

}  // namespace vorn::app
