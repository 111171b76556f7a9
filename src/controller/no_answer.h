#pragma once
// Whether a controller answered at all, told by the kind of the link error rather than by its text.
#include "platform/result.h"

namespace vorn::controller {

// Whether an operation failed because the controller gave no answer at all: nothing came back (the no-reply
// text), or the link itself failed (a time-out, the connection refused, reset or ended, an address that does not
// resolve, a branch that cannot pass the request on). A reply that was wrong in content, and an error that is not
// the link's (the database's, a check of this system's own), mean the controller was reached.
bool controller_did_not_answer(const Error& e);

}  // namespace vorn::controller
