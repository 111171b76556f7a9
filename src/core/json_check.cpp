#include "core/json_check.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::core {

namespace {

class Checker {
 public:
  explicit Checker(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  bool whole() {
    // The library takes a byte-order mark before the value, and only a whole one.
    if (end_ - at_ >= 1 && *at_ == 0xEF) {
      if (end_ - at_ < 3 || at_[1] != 0xBB || at_[2] != 0xBF) return false;
      at_ += 3;
    }
    if (!values()) return false;
    skip_space();
    // The library reads a zero byte outside a string as the end of its input.
    return at_ == end_ || *at_ == '\0';
  }

 private:
  // The value and everything nested in it, with the open containers on a stack of their own (no recursion, so
  // no depth runs out): '{' or '['.
  bool values() {
    std::vector<char> open;
    for (;;) {
      skip_space();
      if (at_ == end_) return false;
      // One value, or the opening of a container and its first member.
      switch (*at_) {
        case '{':
          ++at_;
          skip_space();
          if (at_ != end_ && *at_ == '}') {
            ++at_;
            break;
          }
          if (!member_name()) return false;
          open.push_back('{');
          continue;
        case '[':
          ++at_;
          skip_space();
          if (at_ != end_ && *at_ == ']') {
            ++at_;
            break;
          }
          open.push_back('[');
          continue;
        case '"':
          ++at_;
          if (!string_rest()) return false;
          break;
        case 't':
          if (!word("true")) return false;
          break;
        case 'f':
          if (!word("false")) return false;
          break;
        case 'n':
          if (!word("null")) return false;
          break;
        default:
          if (!number()) return false;
          break;
      }
      // After a value: the next member, or the end of its containers.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (at_ == end_) return false;
        const unsigned char c = *at_++;
        if (c == ',') {
          if (open.back() == '{') {
            skip_space();
            if (!member_name()) return false;
          }
          break;
        }
        if (c != (open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A member's name and its colon, the space before the name skipped already.
  bool member_name() {
    if (at_ == end_ || *at_ != '"') return false;
    ++at_;
    if (!string_rest()) return false;
    skip_space();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(reinterpret_cast<const char*>(at_), w.size()) != w)
      return false;
    at_ += w.size();
    return true;
  }

  // Continuation bytes of a UTF-8 sequence: the first within [low, high], the others within 80..BF.
  bool continued(unsigned low, unsigned high, int count) {
    if (end_ - at_ < count) return false;
    if (at_[0] < low || at_[0] > high) return false;
    for (int i = 1; i < count; ++i)
      if (at_[i] < 0x80 || at_[i] > 0xBF) return false;
    at_ += count;
    return true;
  }

  int hex4() {
    if (end_ - at_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *at_++;
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // The rest of a string after its opening quote.
  bool string_rest() {
    for (;;) {
      // Most of a text is plain ASCII between quotes.
      while (at_ != end_ && *at_ >= 0x20 && *at_ < 0x80 && *at_ != '"' && *at_ != '\\') ++at_;
      if (at_ == end_) return false;
      const unsigned char c = *at_++;
      if (c == '"') return true;
      if (c == '\\') {
        if (at_ == end_) return false;
        const unsigned char e = *at_++;
        if (e == 'u') {
          const int unit = hex4();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        continue;
      }
      bool ok;
      if (c < 0x20) ok = false;
      else if (c >= 0xC2 && c <= 0xDF) ok = continued(0x80, 0xBF, 1);
      else if (c == 0xE0) ok = continued(0xA0, 0xBF, 2);
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) ok = continued(0x80, 0xBF, 2);
      else if (c == 0xED) ok = continued(0x80, 0x9F, 2);
      else if (c == 0xF0) ok = continued(0x90, 0xBF, 3);
      else if (c >= 0xF1 && c <= 0xF3) ok = continued(0x80, 0xBF, 3);
      else if (c == 0xF4) ok = continued(0x80, 0x8F, 3);
      else ok = false;
      if (!ok) return false;
    }
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value as a double is finite. What follows the number is
  // the caller's to judge ("01" is a number followed by another).
  bool number() {
    const unsigned char* start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || !digit(*at_)) return false;
    if (*at_ == '0') ++at_;
    else
      while (at_ != end_ && digit(*at_)) ++at_;
    bool whole = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ != end_ && digit(*at_)) ++at_;
      whole = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ != end_ && digit(*at_)) ++at_;
      whole = false;
    }
    // A whole number of up to 19 digits fits the library's 64-bit integers; any other is read as a double, which
    // must come out finite.
    const std::size_t length = static_cast<std::size_t>(at_ - start);
    if (whole && length <= 19) return true;
    number_.assign(reinterpret_cast<const char*>(start), length);
    return std::isfinite(std::strtod(number_.c_str(), nullptr));
  }

  const unsigned char* at_;
  const unsigned char* end_;
  std::string number_;
};

}  // namespace

bool is_json_text(std::string_view text) { return Checker(text).whole(); }

}  // namespace vorn::core
