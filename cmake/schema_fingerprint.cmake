# Writes OUT, a header holding the schema fingerprint of this build: the SHA-256 of the files that define the
# schema, its migrations and repairs (SOURCES, separated by '|', hashed in the given order), cut to 16 hex digits.
# Any edit of those files gives another fingerprint, so a file stamped by another build takes a full open once.
#   cmake -DOUT=<header> -DSOURCES=<a|b|...> -P schema_fingerprint.cmake
string(REPLACE "|" ";" files "${SOURCES}")
set(hashes "")
foreach(f IN LISTS files)
  file(SHA256 "${f}" h)
  string(APPEND hashes "${h}")
endforeach()
string(SHA256 fingerprint "${hashes}")
string(SUBSTRING "${fingerprint}" 0 16 fingerprint)
file(WRITE "${OUT}" "// Written by cmake/schema_fingerprint.cmake from the schema and migration sources; do not edit.
#pragma once
#include <string_view>

namespace vorn::core {
inline constexpr std::string_view kSchemaFingerprint = \"${fingerprint}\";
}  // namespace vorn::core
")
