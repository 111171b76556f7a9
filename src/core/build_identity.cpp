// What differs between one build of the program and another, on its own, so that a program target can link
// its own definitions in place of these (the update-test programs compile this file again).
#include "core/cli.h"

#ifndef VORN_PROGRAM_VERSION
#error "VORN_PROGRAM_VERSION names the version of this build"
#endif
#ifndef VORN_UPDATE_PROBE_PAUSE_MS
#define VORN_UPDATE_PROBE_PAUSE_MS 3000
#endif

namespace vorn::core {

const char* const kProgramVersion = VORN_PROGRAM_VERSION;
const std::int64_t kUpdateProbePauseMs = VORN_UPDATE_PROBE_PAUSE_MS;

}  // namespace vorn::core
