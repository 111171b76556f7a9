#pragma once
// The one address worth sharing right now: the remote address when the tunnel is connected and may serve the
// web UI, else the LAN HTTPS address while the LAN listener runs on the configured port, else none with a
// reason the user can act on. GET /api/share answers it with a QR code; the tray status embeds it without.
#include <nlohmann/json.hpp>

#include "core/db.h"

namespace vorn::service {

inline constexpr const char* kNoShareAddress =
    "還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取";

// {"kind":"remote"|"lan"|"","qr":SVG (only with_qr and an url),"reason":"...","url":"..."}, members in
// alphabetical order. Never fails: what cannot be read counts as absent.
nlohmann::json handle_share(core::Db& db, bool with_qr);

}  // namespace vorn::service
