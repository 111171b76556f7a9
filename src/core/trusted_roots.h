#pragma once
// The public root certification authorities the cloud calls trust, compiled into the program from Debian's
// ca-certificates at build time, so that neither the machine's certificate store nor a file beside the program
// decides whom the cloud link believes. A test build adds one root of its own (VORN_TEST_ROOT_CA), made in the
// build folder, so that TLS can be tried against a relay on loopback.
#include <string_view>

namespace vorn::core {

// Every root certificate as PEM text, one after the other.
std::string_view trusted_root_bundle();

}  // namespace vorn::core
