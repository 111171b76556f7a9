#pragma once
// SQL text known when the program is built. The migrations splice table names, column names and declarations
// into statements (ALTER TABLE cannot take them as parameters); accepting them only as SqlConst, whose
// constructor runs at compile time, makes it impossible to pass text that arrived from outside.
#include <string_view>

namespace vorn::core {

class SqlConst {
 public:
  consteval SqlConst(const char* text) : text_(text) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace vorn::core
