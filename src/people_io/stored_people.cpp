#include "people_io/stored_people.h"

namespace vorn::people_io {

Result<StoredPeople> StoredPeople::read(core::Db& db) {
  StoredPeople out;
  auto stmt = TRY(db.prepare(
      "SELECT user_no,COALESCE(name,''),COALESCE(emp_id,''),COALESCE(alias,''),COALESCE(lift_floors,''),"
      "COALESCE(card_tag,0),COALESCE(pin,0),employment_start,employment_end FROM users ORDER BY user_no"));
  while (TRY(stmt.step())) {
    const auto user_no = static_cast<std::uint32_t>(stmt.int64(0));
    StoredPerson p{stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4),
                   static_cast<std::uint32_t>(stmt.int64(5)), static_cast<std::uint16_t>(stmt.int64(6)),
                   stmt.opt_text(7), stmt.opt_text(8)};
    if (!p.emp_id.empty()) out.by_emp_id_[p.emp_id].push_back(user_no);
    out.by_card_[p.card_tag].push_back(user_no);
    if (p.pin != 0) out.by_pin_[p.pin].push_back(user_no);
    out.people_.emplace(user_no, std::move(p));
  }
  return out;
}

const StoredPerson* StoredPeople::find(std::uint32_t user_no) const {
  auto it = people_.find(user_no);
  return it == people_.end() ? nullptr : &it->second;
}

std::span<const std::uint32_t> StoredPeople::with_emp_id(std::string_view emp_id) const {
  auto it = by_emp_id_.find(emp_id);
  if (it == by_emp_id_.end()) return {};
  return it->second;
}

std::span<const std::uint32_t> StoredPeople::with_card(std::uint32_t card_tag) const {
  auto it = by_card_.find(card_tag);
  if (it == by_card_.end()) return {};
  return it->second;
}

std::span<const std::uint32_t> StoredPeople::with_pin(std::uint16_t pin) const {
  auto it = by_pin_.find(pin);
  if (it == by_pin_.end()) return {};
  return it->second;
}

}  // namespace vorn::people_io
