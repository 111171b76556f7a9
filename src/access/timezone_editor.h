#pragma once
// The server side of the time-zone editor: the workspace read with its concurrency token, and the eight editing
// operations of POST /api/timezones/edit. plan_load, plan_save, plan_rename and plan_delete manage saved plans
// (timezone_profiles); save, copy, delete and replace change the workspace, each first as a preview that
// returns exactly what a commit would write. A commit writes every zone, turns the numbers that left the
// workspace into closed placeholders with their retired rows and references, re-points people's zone and zone2,
// rewrites the editor table, and then refreshes the retired numbers. Nothing here talks to a controller: the
// changed zones and moved people reach controllers through the sync page.
#include <string>

#include "access/timezone_documents.h"
#include "core/db.h"
#include "core/json_reader.h"

namespace vorn::access {

inline constexpr std::string_view kStaleWorkspaceText = "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋";
inline constexpr std::string_view kZoneNumbersFullText = "時段編號已用滿（包含尚待清理的編號）";

// The 64 lower-case hex digits of the SHA-256 of [all slot rows, the workspace's editors, the assignments as
// {"user_no","name","zone","zone2"}, the retired map as {"N":reusable}]: any change to a slot, an editor, a
// person's name or zone references, or the retired numbers changes it.
std::string timezone_workspace_token(const WorkspaceRead& read);
Result<std::string> timezone_workspace_token(core::Db& db);

// The reply of GET /api/timezones/workspace, read in one deferred transaction: {"ok":true,"token":...,
// "snapshot":...,"members":[...],"plans":[{"id","name"}...],"retired":{...},"limits":{"E":63,"H":11}}.
Result<std::string> timezones_workspace_json(core::Db& db);

// One request of POST /api/timezones/edit with its payload object, inside one immediate transaction from the
// first read to the commit or roll-back: the reply text, or the refusal text (nothing written then).
Result<std::string> timezone_editor_op(core::Db& db, const core::JsonValue& payload);

}  // namespace vorn::access
