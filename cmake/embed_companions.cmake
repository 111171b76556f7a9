# Turns the two companion files the service keeps in its install folder into one generated C++ source: the tray
# program's executable byte for byte, and the removal script with a UTF-8 byte-order mark and CRLF line ends
# (the script is kept with LF line ends in the repository). Run as a script at build time:
#   cmake -DTRAY=<tray executable> -DSCRIPT=<uninstall_service.ps1> -DOUT=<file.cpp> -P embed_companions.cmake

foreach(input TRAY SCRIPT)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "companion file missing: ${${input}}")
  endif()
endforeach()

# "0x.." entries, one per byte.
function(byte_list file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

byte_list("${TRAY}" tray_bytes)
byte_list("${SCRIPT}" script_bytes)
string(FIND "${script_bytes}" "0x0d," has_cr)
if(NOT has_cr EQUAL -1)
  message(FATAL_ERROR "uninstall_service.ps1 must have LF line ends in the repository")
endif()
string(REPLACE "0x0a," "0x0d,0x0a," script_bytes "${script_bytes}")
set(script_bytes "0xef,0xbb,0xbf,${script_bytes}")

file(WRITE "${OUT}.tmp" "// Generated from the tray program and src/service/uninstall_service.ps1 by cmake/embed_companions.cmake;
// do not edit.
#include \"service/companion_files.h\"

namespace vorn::service {
namespace {
// A trailing zero keeps an empty file a valid array.
const unsigned char kTray[] = {${tray_bytes}0};
const unsigned char kScript[] = {${script_bytes}0};
}  // namespace

std::span<const unsigned char> embedded_tray_executable() { return {kTray, sizeof kTray - 1}; }
std::span<const unsigned char> embedded_uninstall_script() { return {kScript, sizeof kScript - 1}; }

}  // namespace vorn::service
")
# Replaced only when it changed, so an unchanged companion does not recompile.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
