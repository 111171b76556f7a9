#pragma once
// Adding a column by attempt: the caller runs ALTER TABLE ... ADD COLUMN without looking first and passes the
// result here, so that a column that is already there counts as done.
#include "platform/result.h"

namespace vorn::access {

// Success stays success; an error whose message contains "duplicate column name" becomes success; any other
// error is returned unchanged.
Result<void> add_column_if_missing(Result<void> alter_result);

}  // namespace vorn::access
