#pragma once
// The people of the database as an import looks them up: by position, employee number, card and PIN. One read
// of the users table replaces a query per table row; the PIN and employee number have no index, so at 16,000
// people and 50,000 rows the per-row queries would scan the table tens of thousands of times.
//
// Lists of positions are ascending, as the per-row queries would read them in user_no order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"

namespace vorn::people_io {

struct StoredPerson {
  std::string name, emp_id, alias, lift_floors;  // null read as ""
  std::uint32_t card_tag = 0;
  std::uint16_t pin = 0;
  std::optional<std::string> employment_start, employment_end;
};

class StoredPeople {
 public:
  static Result<StoredPeople> read(core::Db& db);

  const StoredPerson* find(std::uint32_t user_no) const;
  bool exists(std::uint32_t user_no) const { return find(user_no) != nullptr; }
  std::span<const std::uint32_t> with_emp_id(std::string_view emp_id) const;
  std::span<const std::uint32_t> with_card(std::uint32_t card_tag) const;
  std::span<const std::uint32_t> with_pin(std::uint16_t pin) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const noexcept { return std::hash<std::string_view>{}(t); }
  };
  std::unordered_map<std::uint32_t, StoredPerson> people_;
  std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>> by_emp_id_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_card_;
  std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> by_pin_;
};

}  // namespace vorn::people_io
