#include "web/hsts_writer.h"

namespace vorn::web {

Result<void> HstsWriter::write(std::string_view piece) {
  if (inserted_) return conn_.write_all(piece);
  auto crlf = piece.find("\r\n");
  if (crlf == std::string_view::npos || !piece.starts_with("HTTP/1.1 ")) return conn_.write_all(piece);
  inserted_ = true;
  TRY(conn_.write_all(piece.substr(0, crlf + 2)));
  TRY(conn_.write_all("Strict-Transport-Security: max-age=31536000\r\n"));
  return conn_.write_all(piece.substr(crlf + 2));
}

}  // namespace vorn::web
