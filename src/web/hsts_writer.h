#pragma once
// The writer of the remote listener (behind the tunnel): the first reply head written on the connection gains
// "Strict-Transport-Security: max-age=31536000" as its second line; everything else passes unchanged.
#include <string_view>

#include "platform/result.h"
#include "web/connection.h"

namespace vorn::web {

class HstsWriter {
 public:
  explicit HstsWriter(Connection& conn) : conn_(conn) {}
  // Writes the piece; a piece that begins with "HTTP/1.1 " and holds a CR LF gets the header after its first
  // line, once per connection.
  Result<void> write(std::string_view piece);

 private:
  Connection& conn_;
  bool inserted_ = false;
};

}  // namespace vorn::web
