#pragma once
// Errors are values: every operation that can fail returns Result<T>. The Error carries the text meant for the
// user (Traditional Chinese where the system words it, SQLite's own message for a database error) unchanged, and
// a small kind code that a caller may match on without parsing the text.
#include <expected>
#include <string>
#include <utility>

namespace vorn {

struct Error {
  std::string message;
  int code = 0;  // a database error carries SQLite's extended result code; other modules define their own kinds

  Error() = default;
  explicit Error(std::string msg, int c = 0) : message(std::move(msg)), code(c) {}
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vorn

// TRY(expr): evaluates a Result; on error returns it from the enclosing function, else yields the value (or
// nothing, for Result<void>).
#define TRY(expr)                                                              \
  ({                                                                           \
    auto _vorn_try_result = (expr);                                            \
    if (!_vorn_try_result) return std::unexpected(std::move(_vorn_try_result).error()); \
    std::move(_vorn_try_result).value();                                       \
  })
