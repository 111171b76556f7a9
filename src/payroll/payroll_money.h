#pragma once
// Payroll money: whole New Taiwan dollars in a signed 64-bit integer. Every sum of the calculation is guarded and
// refuses the whole month on overflow instead of wrapping; a product with a rate is worked in double precision
// and rounded half away from zero into the integer range.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kOverflowTail = "超出整數可表示範圍；已停止試算";

// a + b, or the refusal text on overflow.
inline Result<std::int64_t> guarded_add(std::int64_t a, std::int64_t b, std::string_view refusal) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return fail(std::string(refusal));
  return sum;
}
inline Result<std::int64_t> guarded_sub(std::int64_t a, std::int64_t b, std::string_view refusal) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return fail(std::string(refusal));
  return difference;
}

// The refusal of a labelled sum: "應發薪資總額超出整數可表示範圍；已停止試算".
inline std::string labelled_overflow(std::string_view label) {
  return std::string(label) + "總額" + std::string(kOverflowTail);
}

// Nearest integer, halves away from zero; above the range the largest integer, below it the smallest, NaN 0.
inline std::int64_t rounded(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace vorn::payroll
