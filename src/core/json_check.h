#pragma once
// Whether a text is one JSON value, answered as nlohmann::json::accept(text) answers it, in one pass that builds
// nothing: for texts of tens of megabytes checked on every read (the pay runs' stored snapshots), where the
// library's own check takes most of the read.
#include <string_view>

namespace vorn::core {

// True exactly when nlohmann::json::accept(text) is: one value of RFC 8259 JSON between optional whitespace
// (space, tab, line feed, carriage return), after an optional UTF-8 byte-order mark; strings of well-formed UTF-8
// without control characters, whose \u escapes pair their surrogates; numbers whose value is finite as a double
// (1e400 is refused, 1e-400 is not); objects and arrays nested to any depth. As in the library, a zero byte after
// the value ends the text, whatever follows it.
bool is_json_text(std::string_view text);

}  // namespace vorn::core
