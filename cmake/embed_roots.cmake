# Turns the root certificates the cloud calls trust into one generated C++ source: their PEM texts one after the
# other, in the order given. Run as a script at build time:
#   cmake -DROOTS=<a.crt|b.crt|...> -DOUT=<file.cpp> -P embed_roots.cmake
string(REPLACE "|" ";" roots "${ROOTS}")
if(NOT roots)
  message(FATAL_ERROR "no root certificates to embed")
endif()
set(bytes "")
foreach(file ${roots})
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," part "${hex}")
  # A PEM file need not end with a line break; one keeps the next certificate's first line apart.
  string(APPEND bytes "${part}0x0a,\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the trusted root certificates by cmake/embed_roots.cmake; do not edit.
#include \"core/trusted_roots.h\"

namespace vorn::core {
namespace {
const char kRoots[] = {
${bytes}0};
}  // namespace

std::string_view trusted_root_bundle() { return {kRoots, sizeof kRoots - 1}; }

}  // namespace vorn::core
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
