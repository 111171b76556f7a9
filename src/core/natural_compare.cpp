/*
 * Walks both texts with a cursor in each, consuming a pair of digit runs or a pair of code points
 * per turn, until a difference decides or a text runs out.
 */
#include "core/natural_compare.h"

namespace vorn::core {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (true) {
    if (i >= a.size() || j >= b.size()) {
      if (i >= a.size() && j >= b.size()) return 0;
      return i >= a.size() ? -1 : 1;
    }
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si < ei && a[si] == '0') ++si;
      while (sj < ej && b[sj] == '0') ++sj;
      const std::size_t la = ei - si, lb = ej - sj;
      // Without leading zeros the longer run is the larger number, so nothing is converted or can
      // overflow: "10" against "9" is 2 digits to 1.
      if (la != lb) return la < lb ? -1 : 1;
      if (int c = a.substr(si, la).compare(b.substr(sj, lb)); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    // A digit facing a non-digit also lands here; the calls themselves advance i and j.
    const char32_t ca = fold(next_code_point(a, i));
    const char32_t cb = fold(next_code_point(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

}  // namespace vorn::core
