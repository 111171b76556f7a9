#pragma once
// The download of one official public data file: one GET with a total time limit for the whole exchange, at most
// 10 redirects (http and https only), a status of 400 or above refused, a body of at most 2 MiB.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kSourceConnectFailed = "官方來源連線失敗：";
inline constexpr std::string_view kSourceReadFailed = "讀取官方來源失敗：";
inline constexpr std::size_t kOfficialSourceMaxBody = 2 * 1024 * 1024;

// The reply body as received. A failure before a usable reply (no connection, a time-out, a status of 400 or
// above, a redirect elsewhere than http or https) is "官方來源連線失敗：" and the client's text; one while the
// body is read (a time-out, more than 2 MiB) is "讀取官方來源失敗：" and the text. ca_file, when given, names
// the only authorities trusted for https (tests hand their own).
Result<std::vector<std::uint8_t>> fetch_official_source(std::string_view url, std::chrono::milliseconds timeout,
                                                        const std::string& ca_file = {});

}  // namespace vorn::payroll
