/*
 * Judges addresses by their bytes and shape alone; both helpers trim and lower-case, one after the
 * check and one before it, with the same verdict because letter case plays no part.
 */
#include "core/email.h"

#include "core/text.h"

namespace vorn::core {

bool is_valid_email(std::string_view text) {
  if (text.size() >= 255) return false;
  for (unsigned char c : text) {
    if (c < 33 || c > 126) return false;
  }
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos) return false;
  size_t dot = domain.find('.');
  // Looks at the first dot only: for "a@b." dot is 1 and the size 2, so it fails here, while
  // "a@b..c" passes and is left to the label loop.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) return false;
  for (std::string_view label : core::split(domain, '.')) {
    if (label.empty()) return false;
  }
  return true;
}

std::optional<std::string> first_valid_email(std::string_view a, std::string_view b) {
  for (std::string_view candidate : {a, b}) {
    std::string_view trimmed = core::trim(candidate);
    if (is_valid_email(trimmed)) return core::to_lower_ascii(trimmed);
  }
  return std::nullopt;
}

Result<std::string> normalize_email(std::string_view text) {
  std::string email = core::to_lower_ascii(core::trim(text));
  if (!email.empty() && !is_valid_email(email)) return fail(kEmailInvalid);
  return email;
}

}  // namespace vorn::core
