/*
 * Converts the record with h_series_record, then packs it through the overload taking that result.
 */
#include "controller/ctrl_user.h"

#include "controller/user_payload.h"
#include "controller/user_read.h"

namespace vorn::controller {

std::uint64_t pack_device_user_fields(const CtrlUser& user) { return pack_device_user_fields(h_series_record(user)); }

}  // namespace vorn::controller
