#include "controller/no_answer.h"

#include "controller/exchange.h"
#include "controller/link_error.h"

namespace vorn::controller {

bool controller_did_not_answer(const Error& e) {
  if (e.message == kNoReplyText) return true;
  // link_kind gives other for an error of no link kind too: only an error in the range of the kinds is the link's.
  const int kind = e.code - kLinkKindBase;
  if (kind < static_cast<int>(LinkKind::other) || kind > static_cast<int>(LinkKind::already_exists)) return false;
  switch (static_cast<LinkKind>(kind)) {
    case LinkKind::invalid_data:
    case LinkKind::unsupported:
    case LinkKind::already_exists: return false;
    default: return true;
  }
}

}  // namespace vorn::controller
