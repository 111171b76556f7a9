#pragma once
// The bytes of the two files the service keeps in its install folder, compiled into the program when it is
// built (cmake/embed_companions.cmake): the tray program as built, and the removal script as written there
// (UTF-8 with a byte-order mark, CRLF line ends).
#include <span>

namespace vorn::service {

std::span<const unsigned char> embedded_tray_executable();
std::span<const unsigned char> embedded_uninstall_script();

}  // namespace vorn::service
