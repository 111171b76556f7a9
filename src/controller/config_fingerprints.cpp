/*
 * Turns time zones and holidays into one fixed text each and hashes it, so equal tables in equal
 * order give equal fingerprints. Punctuation, spacing and field order are all part of the hashed
 * text: altering any of them changes the fingerprints, and values recorded earlier stop matching.
 */
#include "controller/config_fingerprints.h"

#include <algorithm>
#include <charconv>

#include "core/sha256.h"

namespace vorn::controller {

namespace {

void append_number(std::string& out, unsigned value) {
  char digits[12];
  // Twelve characters hold any 32-bit value, at most 10 digits, so the error code is not looked
  // at.
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Written by hand rather than formatted piece by piece: every verified person write recomputes the whole listing.
void append_time_zone(std::string& out, const controller::TimeZone& z) {
  out += "TimeZone { holiday_pass: ";
  out += z.holiday_pass ? "true" : "false";
  out += ", link: ";
  append_number(out, z.link);
  out += ", level: ";
  append_number(out, z.level);
  out += ", days: [";
  for (std::size_t d = 0; d < z.days.size(); ++d) {
    if (d) out += ", ";
    out += '(';
    append_number(out, z.days[d].first);
    out += ", ";
    append_number(out, z.days[d].second);
    out += ')';
  }
  out += "] }";
}

}  // namespace

std::string time_zone_text(const controller::TimeZone& z) {
  std::string out;
  append_time_zone(out, z);
  return out;
}

std::string time_zone_fingerprint(std::span<const controller::TimeZoneSlot> slots) {
  std::string text = "tz-v1|[";
  // 8 is the prefix plus the closing bracket; 160 per slot is only a size estimate that saves
  // reallocations.
  text.reserve(8 + 160 * slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) text += ", ";
    text += '(';
    append_number(text, slots[i].idx);
    text += ", ";
    append_time_zone(text, slots[i].zone);
    text += ')';
  }
  text += ']';
  return core::sha256_hex(text, 12);
}

std::string holiday_fingerprint(std::span<const controller::HolidayEntry> days) {
  std::string text = "hol-v2|[";
  // 10 covers the longest usual entry with its separator, such as "(12, 31), ".
  text.reserve(9 + 10 * days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (i) text += ", ";
    text += '(';
    append_number(text, days[i].month);
    text += ", ";
    append_number(text, days[i].day);
    text += ')';
  }
  text += ']';
  return core::sha256_hex(text, 12);
}

}  // namespace vorn::controller
