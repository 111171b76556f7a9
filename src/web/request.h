#pragma once
// What the request pipeline hands to every route block and handler.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "web/socket_address.h"

namespace vorn::web {

// The listener a request came through: it decides the reply writer, the scheme assumed for Origin and
// cookies, and the remote-only steps.
enum class ListenerKind { local, lan, remote };

// What the remote listener knows about the tunnel when it accepted the connection.
struct RemoteHosts {
  std::string public_host;  // the tunnel's public host name (empty while no tunnel runs)
  std::string custom_host;  // the site's custom host name, if any
};

struct HttpRequest {
  std::string method;  // compared case-sensitively ("GET", "POST")
  std::string target;  // raw, query included
  std::string path;    // target up to the first '?'
  std::string query;   // after that '?'
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased, values trimmed, each once
  std::string body;       // exactly Content-Length bytes
  std::string body_text;  // body as UTF-8 with invalid sequences replaced (empty for the two upload routes)
  IpAddress client;

  // The header's value, none when absent.
  std::optional<std::string_view> header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  std::string_view header_or_empty(std::string_view name) const { return header(name).value_or(""); }
};

// The path is root itself or lies below it: "/api/branches/x" is under "/api/branches", "/api/branchesx" is not.
inline bool path_is_under(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

}  // namespace vorn::web
