#pragma once
// The one answer of every route whose feature is not in this build yet: "501 Not Implemented" with
// {"ok":false,"msg":"功能尚未提供"}. Nothing is read or changed, so a caller never mistakes it for success.
// Landing a feature replaces the route's handler in the program's table.
#include "web/router.h"

namespace vorn::web {

inline constexpr const char* kNotBuiltMessage = "功能尚未提供";

Result<std::optional<HttpReply>> handle_not_built(RouteCall& call);

}  // namespace vorn::web
