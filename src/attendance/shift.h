#pragma once
// The shift record: a name, one to four work segments and up to eight unpaid breaks as minute spans of the work
// day, the flexible start, the grace allowances, the punch and duplicate windows, the controllers whose punches
// count and a display colour. Stored shift texts keep the declared member order (write_shift_json); shifts built
// as values (day rows, workbench replies) show their members in byte order (shift_to_value).
//
// Reading is strict: unknown members of a shift, a member given twice and a number that is not an integer are
// refused with the reader's own message, which the routes pass on unchanged. Reading checks no limits; a shift
// from outside is trusted only once validate_shift has passed.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "platform/result.h"

namespace vorn::attendance {

// Minutes from 00:00 of the work date, start included and end not: 0 to 1439 is the work date, 1440 to 2879 the
// day after (a night shift 22:00–06:00 is 1320–1800).
struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Span&) const = default;
};

struct Shift {
  std::string name;
  std::vector<Span> segments;
  std::vector<Span> breaks;
  std::int64_t flex = 0;
  std::int64_t late_grace = 0;
  std::int64_t early_grace = 0;
  std::int64_t window = 120;
  std::int64_t duplicate = 2;
  std::vector<std::string> devices;  // device keys of attendance controllers; empty means every controller
  std::string color;
  bool operator==(const Shift&) const = default;
};

// A shift from a parsed value: an object of the ten members (name and segments required) or an array of them in
// declared order. Spans are {"start","end"} objects (other members skipped) or [start, end] arrays. The error is
// the reader's message without a position.
Result<Shift> shift_from_value(const core::JsonValue& value);
// The same from text, the message followed by " at line L column C".
Result<Shift> parse_shift_json(std::string_view text);

// Compact text, all ten members in declared order, spans as {"start":…,"end":…}: the stored form.
std::string write_shift_json(const Shift& shift);
// The shift as a value: members, and spans' members, in byte order when written.
nlohmann::json shift_to_value(const Shift& shift);
nlohmann::json span_to_value(const Span& span);

// The first failing of the ten checks, in their order, as the user's message.
Result<void> validate_shift(const Shift& shift);

}  // namespace vorn::attendance
