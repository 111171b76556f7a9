/*
 * Recognises an existing column by the wording of the error message alone; no error code is
 * consulted.
 */
#include "access/columns.h"

namespace vorn::access {

Result<void> add_column_if_missing(Result<void> alter_result) {
  if (alter_result) return {};
  if (alter_result.error().message.find("duplicate column name") != std::string::npos) return {};
  return alter_result;
}

}  // namespace vorn::access
