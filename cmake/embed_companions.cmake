# Turns the two companion files the service keeps in its install folder into one generated C++ source: the tray
# program's executable byte for byte (copied beside the source as companion_tray.bin and taken in by the
# assembler, since a byte list of a program of megabytes takes a minute to write and compile), and the removal script with a UTF-8 byte-order mark and CRLF line ends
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

get_filename_component(out_dir "${OUT}" DIRECTORY)
set(tray_copy "${out_dir}/companion_tray.bin")
# Replaced only when it changed, so an unchanged tray does not reassemble.
file(COPY_FILE "${TRAY}" "${tray_copy}" ONLY_IF_DIFFERENT)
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

// ELF keeps the bytes in a section of their own, hidden from other modules; PE (the Windows build) in its
// read-only data, after which the compiler's own code section follows again.
#ifdef _WIN32
#define VORN_COMPANION_SECTION \".section .rdata,\\\"dr\\\"\\n\"
#define VORN_COMPANION_HIDDEN(name) \"\"
#define VORN_COMPANION_SECTION_END \".text\\n\"
#else
#define VORN_COMPANION_SECTION \".pushsection .rodata\\n\"
#define VORN_COMPANION_HIDDEN(name) \".hidden \" name \"\\n\"
#define VORN_COMPANION_SECTION_END \".popsection\\n\"
#endif
__asm__(VORN_COMPANION_SECTION
        \".balign 16\\n\"
        \".globl vorn_companion_tray_start\\n\" VORN_COMPANION_HIDDEN(\"vorn_companion_tray_start\")
        \".globl vorn_companion_tray_end\\n\" VORN_COMPANION_HIDDEN(\"vorn_companion_tray_end\")
        \"vorn_companion_tray_start:\\n\"
        \".incbin \\\"${tray_copy}\\\"\\n\"
        \"vorn_companion_tray_end:\\n\"
        VORN_COMPANION_SECTION_END);
extern \"C\" const unsigned char vorn_companion_tray_start[];
extern \"C\" const unsigned char vorn_companion_tray_end[];

namespace vorn::service {
namespace {
// A trailing zero keeps an empty file a valid array.
const unsigned char kScript[] = {${script_bytes}0};
}  // namespace

std::span<const unsigned char> embedded_tray_executable() {
  return {vorn_companion_tray_start, static_cast<std::size_t>(vorn_companion_tray_end - vorn_companion_tray_start)};
}
std::span<const unsigned char> embedded_uninstall_script() { return {kScript, sizeof kScript - 1}; }

}  // namespace vorn::service
")
# Replaced only when it changed, so an unchanged companion does not recompile.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
