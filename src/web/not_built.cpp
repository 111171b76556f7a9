/*
 * Builds one constant reply and ignores its argument, so it fits any route.
 */
#include "web/not_built.h"

namespace vorn::web {

Result<std::optional<HttpReply>> handle_not_built(RouteCall&) {
  return std::optional<HttpReply>(HttpReply{"501 Not Implemented", "application/json", json_ok_msg(false, kNotBuiltMessage)});
}

}  // namespace vorn::web
