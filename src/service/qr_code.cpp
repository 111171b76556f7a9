#include "service/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace vorn::service {

namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
using Qr = std::unique_ptr<QRcode, QrFree>;

Qr encode(const std::string& text, int version, QRecLevel level) {
  return Qr(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

}  // namespace

std::string qr_code_svg(std::string_view text_view) {
  const std::string text(text_view);
  // A NUL would end the text early for the encoder: such a text cannot be encoded as given.
  if (text.empty() || text.find('\0') != std::string::npos) return "";
  Qr code = encode(text, 0, QR_ECLEVEL_M);
  if (!code) return "";
  // A higher level is taken only when it keeps the version (asked for as a minimum, the encoder may grow it).
  for (QRecLevel level : {QR_ECLEVEL_Q, QR_ECLEVEL_H}) {
    Qr higher = encode(text, code->version, level);
    if (!higher || higher->version != code->version) break;
    code = std::move(higher);
  }
  const int size = code->width;
  const std::string n = std::to_string(size + 8);
  std::string path;
  path.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 8);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (!(code->data[y * size + x] & 1)) continue;
      path += 'M';
      path += std::to_string(x + 4);
      path += ',';
      path += std::to_string(y + 4);
      path += "h1v1h-1z";
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
         "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code\"><rect width=\"" + n + "\" height=\"" + n +
         "\" fill=\"#fff\"/><path d=\"" + path + "\" fill=\"#000\"/></svg>";
}

}  // namespace vorn::service
