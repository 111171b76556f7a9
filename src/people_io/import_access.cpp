/*
 * Gives an imported person their access row. A row with a policy is merged over the stored
 * settings; without one, only new people get settings, either from their legacy door group, mode
 * and zone or from the defaults. Legacy door groups become access groups the first time a row
 * needs them, and a mapping table lets later rows reuse them. The tally gathers counts and notes
 * across the rows, and import_access_notes turns them into the closing message.
 */
#include "people_io/import_access.h"

#include <fmt/format.h>

#include "access/access_store.h"
#include "core/text.h"

namespace vorn::people_io {

namespace {


// Makes the access group of legacy door group n, with the controllers of its stations, and its mapping.
Result<std::int64_t> create_legacy_group(core::Db& db, std::uint8_t n, const std::vector<LegacyDoorGroup>& defs,
                                         ImportAccessTally& tally) {
  // Stays null when the file of definitions has no group n; the access group is then still made,
  // but without controllers. The first definition with the number wins.
  const LegacyDoorGroup* def = nullptr;
  for (const LegacyDoorGroup& g : defs)
    if (g.number == n) {
      def = &g;
      break;
    }
  // An empty name or the stock name, Group_007 for group 7, gives 701 門組 007; a group named Lobby
  // gives 701 Lobby.
  const std::string name = def && !def->name.empty() && def->name != fmt::format("Group_{:03}", n)
                               ? fmt::format("701 {}", def->name)
                               : fmt::format("701 門組 {:03}", n);
  TRY(db.run("INSERT INTO access_groups(name) VALUES(?1)", name));
  // Read before the inserts below, which can change the last row id.
  const std::int64_t group = db.last_insert_rowid();
  std::vector<std::string> added, missing;
  if (def) {
    for (const LegacyDoorGroupStation& s : def->stations) {
      const std::string label =
          s.name.empty() ? fmt::format("站號 {}", s.station) : fmt::format("站號 {}「{}」", s.station, s.name);
      std::vector<std::string> keys;
      // A station above 255 is not looked up and ends among the missing ones with keys empty.
      if (s.station <= 255) {
        auto stmt = TRY(db.prepare(
            "SELECT device_key FROM configured_devices WHERE node=?1 AND retired_at IS NULL ORDER BY device_key"));
        TRY(stmt.bind(1, static_cast<int>(s.station)));
        while (TRY(stmt.step())) keys.push_back(stmt.text(0));
      }
      // Only a single match is linked. With two controllers on the same station number the choice
      // is left to the user, and the note says so.
      if (keys.size() == 1) {
        // 65535 sets all 16 door bits.
        TRY(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535)", group,
                   keys.front()));
        added.push_back(label);
      } else if (keys.empty()) {
        missing.push_back(fmt::format("{}（找不到這個站號的卡機）", label));
      } else {
        missing.push_back(fmt::format("{}（有 {} 台卡機同站號，請自行勾選）", label, keys.size()));
      }
    }
  }
  TRY(db.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(?1,?2)", static_cast<int>(n), group));
  std::string note = fmt::format("已建立門組「{}」：{}。", name, added.empty() ? "沒有對應到卡機" : core::join(added, "、"));
  if (!missing.empty()) note += fmt::format("未加入：{}；請到「門禁 → 門組」補上。", core::join(missing, "、"));
  tally.group_notes.push_back(std::move(note));
  return group;
}

Result<std::int64_t> legacy_group_id(core::Db& db, std::int64_t door_group, const std::vector<LegacyDoorGroup>& defs,
                                     ImportAccessTally& tally) {
  if (door_group == 0) return access::builtin_all_group_id(db);
  if (door_group < 1 || door_group > 255) return fail(fmt::format("701 門組 {} 超出 1～255", door_group));
  // A mapping counts only while its access group exists.
  auto mapped = TRY(db.query_int(
      "SELECT m.group_id FROM legacy_access_group_map m JOIN access_groups g ON g.id=m.group_id WHERE m.source_group=?1",
      door_group));
  if (mapped) return *mapped;
  // Clears a mapping whose access group is gone, so the new one stands alone for this number.
  TRY(db.run("DELETE FROM legacy_access_group_map WHERE source_group=?1", door_group));
  return create_legacy_group(db, static_cast<std::uint8_t>(door_group), defs, tally);
}

Result<bool> is_inactive(core::Db& db, std::uint32_t user_no) {
  return TRY(db.query_int("SELECT employment_status='inactive' FROM users WHERE user_no=?1", user_no)).value_or(0) != 0;
}

}  // namespace

// The person's users row must be stored before this call, because is_inactive reads the employment
// status from it.
Result<void> apply_import_access(core::Db& db, std::uint32_t user_no, const PeopleImportRow& row, bool existed,
                                 const std::vector<LegacyDoorGroup>& legacy_groups, ImportAccessTally& tally) {
  if (!row.policy) {
    // Without a policy, an existing person's access is left untouched, even when the row carries
    // legacy values.
    if (existed) return {};
    access::PersonAccess a = TRY(access::default_person_access(db));
    // Both the door group and the mode must be present, otherwise the defaults apply. A mode
    // outside 0 to 3 or a zone outside 0 to 63 becomes 0, while a door group outside 0 to 255
    // fails the import of the row.
    if (row.door_group && row.access_mode) {
      a.group_id = TRY(legacy_group_id(db, *row.door_group, legacy_groups, tally));
      a.mode = *row.access_mode >= 0 && *row.access_mode <= 3 ? static_cast<std::uint8_t>(*row.access_mode) : 0;
      a.zone = row.time_zone && *row.time_zone >= 0 && *row.time_zone <= 63 ? static_cast<std::uint8_t>(*row.time_zone)
                                                                           : 0;
      ++tally.new_legacy;
    } else {
      ++tally.new_default;
    }
    // Comes after both branches so that neither the defaults nor the legacy mode can let an
    // inactive person pass.
    if (TRY(is_inactive(db, user_no))) a.mode = 0;
    return access::save_person_access(db, user_no, a);
  }

  const ImportPolicy& p = *row.policy;
  const std::optional<access::PersonAccess> current = TRY(access::read_person_access(db, user_no));
  const bool inactive = TRY(is_inactive(db, user_no));
  // Without a stored row every merged value starts from off, except the two omit flags, which start on.
  access::PersonAccess base;
  base.fp_card_omit = base.card_fp_omit = false;
  const access::PersonAccess& now = current ? *current : base;
  access::PersonAccess a;
  a.group_id = p.group;
  a.mode = inactive ? 0 : p.mode;
  a.zone = p.zone;
  a.zone2 = now.zone2;
  // Date and switch change together: a new date without a switch value turns expiry off, and
  // without a new date the stored pair stays, whatever p.expire_enable says.
  if (p.expire) {
    a.expire_y = p.expire->year_offset;
    a.expire_m = p.expire->month;
    a.expire_d = p.expire->day;
    a.expire_enable = p.expire_enable.value_or(false);
  } else {
    a.expire_y = now.expire_y;
    a.expire_m = now.expire_m;
    a.expire_d = now.expire_d;
    a.expire_enable = now.expire_enable;
  }
  a.patrol = p.patrol.value_or(now.patrol);
  a.antipassback = p.apb.value_or(now.antipassback);
  // The import can switch the omit flags on but not off: a stored true stays, a stored false
  // becomes true only when the policy asks for it, and a person without a row gets true.
  a.fp_card_omit = !current || current->fp_card_omit || p.fp_only.value_or(false);
  a.card_fp_omit = !current || current->card_fp_omit || p.card_only.value_or(false);
  a.guest = now.guest;
  a.pwd_change = now.pwd_change;
  TRY(access::save_person_access(db, user_no, a));
  ++tally.policy_updated;
  return {};
}

std::string import_access_notes(const ImportAccessTally& t) {
  std::string out;
  // Exactly one of these three sentences opens the text. With 2 policy updates and 3 legacy
  // newcomers the first is chosen, and the 3 are still reported further down.
  if (t.policy_updated > 0) out += fmt::format("{} 位的通行設定（管制模式、門組、時段）已依檔案更新。", t.policy_updated);
  else if (t.new_legacy > 0) out += "既有人員的門禁權限不覆寫。";
  else out += "701 通行模式、門組／時段與有效期限只保存為舊系統參考資料，不覆寫既有人員的門禁權限。";
  if (t.new_default > 0)
    out += fmt::format("{} 位新人檔案沒有通行設定，已照新增人員預設（讀卡、時段 0、全部門 ALL）。", t.new_default);
  if (t.new_legacy > 0)
    out += fmt::format("{} 位新人照 701 原本的門組、管制模式與時段（701 門組 000＝全部門 ALL）。", t.new_legacy);
  for (const std::string& note : t.group_notes) out += note;
  return out;
}

}  // namespace vorn::people_io
