#pragma once
// QR codes of the addresses the LAN screen and the share dialog show, as SVG documents a browser draws as is.
#include <string>
#include <string_view>

namespace vorn::service {

// The text as a QR code (numeric, alphanumeric and byte segments as the text allows; level M, raised to Q and
// then H while the data still fits the same version; the smallest version that holds it; mask chosen by the
// encoder), drawn as one SVG line: a 4-module quiet zone, a white square and one path of the dark modules.
// The empty text when the text cannot be encoded (empty, or too long for version 40).
std::string qr_code_svg(std::string_view text);

}  // namespace vorn::service
