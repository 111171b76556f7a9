#pragma once
// What the direct writes of the time-zone and holiday tables to controllers share: the configuration preview
// token, the request's device and token fields, the choice of target controllers and the reply of per-target
// outcomes. These writes talk to controllers inside the request, one after another, each under the
// controller's lock and verified by reading back; nothing is sent again automatically.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controller/write_check.h"
#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::access {

inline constexpr std::string_view kMissingTokenText = "指定卡機套用缺少預覽 token；請重新預覽，未連線設備";
inline constexpr std::string_view kStaleTokenText = "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令";
inline constexpr std::string_view kNoTargetText = "指定卡機不在目前使用中的設備清單";
inline constexpr std::string_view kSomeTargetsText = "部分卡機未完成，見各結果";

// The replies of the time-zone and holiday routes, all "200 OK": a refusal or outcome as json_ok_msg, or a JSON
// text built by the route.
using RouteReply = Result<std::optional<web::HttpReply>>;
RouteReply msg_reply(bool ok, std::string_view msg);
RouteReply json_text_reply(std::string text);

// The 64 lower-case hexadecimal digits of the SHA-256 of "device-sync-config-v1|" + list_time_zones_json + "|"
// + list_holiday_dates: it changes whenever a slot or a holiday changes. The database error otherwise.
Result<std::string> timezone_preview_token(core::Db& db);

struct ApplyRequest {
  std::string device;                         // a device key as sent (not trimmed); empty: every controller
  std::optional<std::string> preview_token;  // none when the field is absent (an empty field is carried)
};
ApplyRequest read_apply_request(const web::FormFields& fields);
// A request naming a controller must carry a token; the refusal text otherwise.
std::optional<std::string_view> missing_token(const ApplyRequest& request);

// Inside one deferred read transaction that ends before any controller is contacted: the token comparison
// (only when the request carries one; "時段或假日設定在預覽後已變更…" when it differs), then load().
template <typename Load>
auto read_apply_input(core::Db& db, const ApplyRequest& request, Load load) -> decltype(load());

struct ApplyTarget {
  std::string address;
  std::uint8_t node = 0;
  std::string key;  // format_device_key(address, node)
  bool h_series = false;
};
// Of the controllers in use that the router handed over, those whose key equals device, or all of them when
// device is empty, in list order; the model of each read from configured_devices ('H' is the H series;
// anything else, or a failed read, is not).
std::vector<ApplyTarget> apply_targets(web::RouteCall& call, std::string_view device);

// What one target gets: the outcome of its verified write, or why nothing was sent to it.
using TargetWrite = std::function<std::variant<controller::WriteCheck, std::string_view>(const ApplyTarget&)>;
// Writes the targets in list order (a failed one does not stop the others) and answers {"ok":A,"msg":M,
// "targets":[{"device":"...","ok":...,"msg":"..."},...]}: an entry is ok when its write was read back and matched
// (msg the WriteCheck's text) and not ok when nothing was sent (msg the reason); A when every entry is ok, M
// done_text then, else "部分卡機未完成，見各結果".
std::string write_each_target(const std::vector<ApplyTarget>& targets, const TargetWrite& write,
                              std::string_view done_text);

// ---- Implementation of the template ----

Result<void> check_preview_token(core::Db& db, const ApplyRequest& request);

template <typename Load>
auto read_apply_input(core::Db& db, const ApplyRequest& request, Load load) -> decltype(load()) {
  auto read = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  TRY(check_preview_token(db, request));
  auto value = TRY(load());
  TRY(read.commit());
  return value;
}

}  // namespace vorn::access
