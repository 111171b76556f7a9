/*
 * Sets the limits of one HTTP GET and returns the body or, on failure, the client's text behind a
 * lead that tells connecting from reading.
 */
#include "payroll/official_source.h"

#include "core/http_client.h"

namespace vorn::payroll {

Result<std::vector<std::uint8_t>> fetch_official_source(std::string_view url, std::chrono::milliseconds timeout,
                                                        const std::string& ca_file) {
  core::HttpGetOptions options;
  options.total = timeout;
  options.max_body = kOfficialSourceMaxBody;
  options.max_redirects = 10;
  options.ca_file = ca_file;
  auto reply = core::http_get(url, options);
  if (!reply) {
    const std::string_view lead =
        reply.error().stage == core::HttpStage::body ? kSourceReadFailed : kSourceConnectFailed;
    return fail(std::string(lead) + reply.error().text);
  }
  // Moves the body out of the local reply instead of copying it.
  return std::move(reply->body);
}

}  // namespace vorn::payroll
