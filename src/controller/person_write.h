#pragma once
// Verified person writes. A person counts as written only where the read-back proves it: the user record (0x83)
// and the name (0x2E) are written, read back (0x87, 0x2E) and the outcome records exactly what was proven. Nothing
// here writes a second time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/ctrl_user.h"
#include "controller/user_read.h"

namespace vorn::controller {

struct ReadbackState {
  enum class Kind : std::uint8_t { NoAck = 0, ReadFailed = 1, Differs = 2, Matches = 3 };
  Kind kind = Kind::NoAck;
  std::vector<std::string> labels;  // Differs: the differing fields, in field order
  bool operator==(const ReadbackState&) const = default;
};

enum class NameCheck : std::uint8_t { NotChecked = 0, ReadFailed = 1, Differs = 2, Matches = 3, NoNames = 4 };

struct PersonWriteCheck {
  ReadbackState readback;
  bool user_acked = false;
  bool name_acked = false;
  NameCheck name_state = NameCheck::NotChecked;
  bool operator==(const PersonWriteCheck&) const = default;
};

// The labels of the fields where the record read back differs from the one written, in the order tested:
// 卡號, 密碼, 管制模式/旗標, 時段 (low 6 bits), 門組位圖, 期限, 等級/WG時段2, 一進一出.
std::vector<std::string> describe_user_fields(const CtrlUser& user, const DeviceUserRecord& back);

// Writes the user record, then (only when acknowledged) the name, reads both back and reports, all under one
// hold of the address's lock. Never fails: link trouble becomes part of the outcome.
PersonWriteCheck upload_person_verified(std::string_view address, std::uint8_t node, const CtrlUser& user,
                                        std::string_view name);

// Writes an empty record and a blank name into the position (the name even when the record got no
// acknowledgement); true when both were acknowledged. Reads nothing back.
bool write_device_person(std::string_view address, std::uint8_t node, std::uint16_t position);

// Proven: the record acknowledged and matching, and the name either not kept by the controller or acknowledged
// and matching.
bool person_write_verified(const PersonWriteCheck& check);
bool readback_state_equals(const ReadbackState& a, const ReadbackState& b);

// The text shown to the user for an outcome.
std::string person_write_outcome_text(const PersonWriteCheck& check);

}  // namespace vorn::controller
