# Turns the browser UI files into one generated C++ source: every file as a byte array, the 27 page parts in
# their assembly order, and a lookup by name. Run as a script at build time:
#   cmake -DUI_DIR=<src/web/ui> -DOUT=<file.cpp> -P embed_ui.cmake
# The build fails when a file is missing or when the page skeleton names, in an assembly marker, a file that is
# not one of the page parts.

# The page parts, in the order the skeleton uses them.
set(index_parts
  ui/styles.css
  ui/views_shell.html ui/views_people.html ui/views_access.html ui/views_attendance.html ui/views_system.html
  ui/views_payroll.html
  ui/js/01_core.js ui/js/02_nav.js ui/js/03_data.js ui/js/04_people.js ui/js/05_enroll.js ui/js/06_batch.js
  ui/js/07_devices.js ui/js/08_log.js ui/js/09_sync.js ui/js/10_groups.js ui/js/11_times.js ui/js/12_holidays.js
  ui/js/13_lifts.js ui/js/14_org.js ui/js/15_params.js ui/js/16_auto_open.js ui/js/17_bell_duty.js
  ui/js/18_remote.js ui/js/19_accounts.js ui/js/20_boot.js)
# The other texts the server sends: the skeleton, the login page, the certificate help page and the attendance
# workbench section and script.
set(other_files ui/index.html ui/login.html ui/lan_help.html ui/attendance_workbench.html
  ui/js/attendance_workbench.js)

foreach(name ${index_parts} ${other_files})
  string(REGEX REPLACE "^ui/" "" rel "${name}")
  if(NOT EXISTS "${UI_DIR}/${rel}")
    message(FATAL_ERROR "UI file missing: ${UI_DIR}/${rel}")
  endif()
endforeach()

# Every assembly marker of the skeleton must name a page part.
file(STRINGS "${UI_DIR}/index.html" skeleton_lines)
foreach(line IN LISTS skeleton_lines)
  string(STRIP "${line}" trimmed)
  if(trimmed MATCHES "^<!-- PART (.*) -->$")
    list(FIND index_parts "${CMAKE_MATCH_1}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "index.html 用到的檔案沒有列在 INDEX_PARTS: ${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

set(body "")
set(table "")
set(i 0)
foreach(name ${index_parts} ${other_files})
  string(REGEX REPLACE "^ui/" "" rel "${name}")
  file(READ "${UI_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file a valid array.
  string(APPEND body "const unsigned char f${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", f${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
list(LENGTH index_parts part_count)

file(WRITE "${OUT}.tmp" "// Generated from src/web/ui by cmake/embed_ui.cmake; do not edit.
#include \"web/ui_files.h\"

namespace vorn::web {
namespace {
${body}
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> embedded_ui_files() { return kFiles; }
std::span<const EmbeddedFile> index_parts() { return std::span<const EmbeddedFile>(kFiles, ${part_count}); }

}  // namespace vorn::web
")
# Replaced only when it changed, so an unchanged UI does not recompile.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
