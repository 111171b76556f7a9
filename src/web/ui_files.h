#pragma once
// The browser UI files carried inside the program (src/web/ui, turned into byte arrays at build time by
// cmake/embed_ui.cmake). Names are as the page skeleton writes them: "ui/styles.css", "ui/js/01_core.js".
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vorn::web {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;

  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded file: the 27 page parts first, then the skeleton, the login page, the certificate help page
// and the attendance workbench section and script.
std::span<const EmbeddedFile> embedded_ui_files();
// The 27 page parts in assembly order (INDEX_PARTS).
std::span<const EmbeddedFile> index_parts();
// The text of the embedded file of that name; none when there is none.
std::optional<std::string_view> embedded_ui_text(std::string_view name);

}  // namespace vorn::web
