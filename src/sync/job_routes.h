#pragma once
// The routes that start controller work and act on one apply job as a whole. Each only checks its fields and
// hands the work to the job creators; the apply worker writes the controllers later. Every answer is "200 OK"
// with JSON (json_ok_msg on a refusal), except the item list's read failures (500) and clear-terminal without the
// word access (403). The route gate admits them to the word access.
//   GET  /api/jobs/items         id: the job's items
//   POST /api/jobs/cancel        id: cancels what was not sent yet
//   POST /api/jobs/retry         id: a new job for the failed and skipped people
//   POST /api/jobs/clear-terminal     deletes every finished job
//   POST /api/jobs/create        users, label: a job for a list of people
//   POST /api/apply/person       users (or user_no): those people to the target controllers
//   POST /api/apply/run          item, pos_from, pos_to, purge: a sync run of one kind or all
//   POST /api/apply/targets      keys: which controllers sync runs write to
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::sync {

inline constexpr std::size_t kMaxListedPeople = 5000;
inline constexpr std::size_t kMaxJobLabelChars = 80;
inline constexpr std::string_view kDefaultJobLabel = "套用至卡機";

// {"ok":true,"items":[{"user_no":N,"name":…,"device":…,"device_name":…,"state":…,"msg":…,"updated_at":…}]}
// ordered by position and device key; a job without items gives an empty list.
Result<std::string> handle_jobs_items(core::Db& db, std::int64_t job_id);

// A new job "重試工作 #<id>" for the person items of the job that failed or were skipped (offline skips too); a
// placeholder item without a controller widens to every controller in use. Gives the new job's id.
Result<std::int64_t> handle_jobs_retry(core::Db& db, std::int64_t job_id, std::optional<std::int64_t> actor_id);

// A list field: split at commas, each part trimmed, empty parts dropped, every other part a decimal number (an
// optional '+') fitting 32 bits; none when a part is not such a number, nothing is left, or more than the cap.
std::optional<std::vector<std::uint32_t>> parse_position_list(std::string_view text, std::size_t cap);

Result<std::optional<web::HttpReply>> handle_jobs_items_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_jobs_cancel_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_jobs_retry_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_jobs_clear_terminal_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_jobs_create(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_person(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_run(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_targets(web::RouteCall& call);

}  // namespace vorn::sync
