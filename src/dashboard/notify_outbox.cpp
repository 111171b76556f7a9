/*
 * Carries notifications from a database table to the cloud service in two separate steps. Callers
 * first store an occasion with queue_notification; send_pending_notifications later picks up the
 * pending rows, builds each message with notify_recipients and notify_message, and stores the
 * answer through set_outbox_status. The row's status is what one pass hands to the next: 'pending'
 * is tried again, while 'sent' and 'dropped' are final and wait only for the purge.
 */
#include "dashboard/notify_outbox.h"

#include <algorithm>

#include "auth/account_admin.h"
#include "cloud/cloud_client.h"
#include "core/text.h"

namespace vorn::dashboard {

Result<bool> queue_notification(core::Db& db, std::string_view key, std::string_view kind, const nlohmann::json& body,
                                std::int64_t created_at) {
  // A taken key gives zero changed rows instead of an error, so callers may queue the same
  // occasion on each pass. The status is left to the column's default, and the sender finds the
  // row only if that is 'pending'.
  const int changed = TRY(db.run("INSERT OR IGNORE INTO notify_outbox(key,kind,body,created_at) VALUES(?1,?2,?3,?4)",
                                 key, kind, body.dump(), created_at));
  return changed > 0;
}

Result<void> set_outbox_status(core::Db& db, std::string_view key, std::string_view status, std::string_view error,
                               std::int64_t at) {
  // The try is counted in SQL for each outcome, success included: a row sent at the first attempt
  // ends with tries one higher than it began.
  TRY(db.run("UPDATE notify_outbox SET status=?2, error=?3, tries=tries+1, done_at=?4 WHERE key=?1", key, status,
             core::first_chars(error, 200), status == "pending" ? std::int64_t{0} : at));
  return {};
}

std::vector<std::string> notify_recipients(const NotifyLocalSettings& local, core::Db& db, std::uint64_t recipient_max) {
  std::vector<std::string> to = local.recipients;
  if (local.admins) {
    // A failed account read leaves the local recipients alone in the list. They come first, so the
    // cut below drops administrators before them: 3 local and 4 new administrators with a limit of
    // 5 keep all 3 and the first 2.
    if (auto admins = auth::notify_accounts(db))
      for (const std::string& a : *admins)
        if (std::find(to.begin(), to.end(), a) == to.end()) to.push_back(a);
  }
  const std::uint64_t limit = std::max<std::uint64_t>(recipient_max, 1);
  if (to.size() > limit) to.resize(limit);
  return to;
}

std::string notify_message(const nlohmann::json& body, std::string_view kind, std::string_view key,
                           const std::vector<std::string>& to) {
  // A stored body that did not parse is no object either, so its message still goes out with kind
  // and key. Both are set after the copy and win over body members of the same name.
  nlohmann::json message = body.is_object() ? body : nlohmann::json::object();
  message["kind"] = kind;
  message["key"] = key;
  if (!to.empty()) message["to"] = to;
  // nlohmann keeps an object's members in name order, which is the order the message is written in.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_pending_notifications(core::Db& db, std::string_view base, const cloud::CloudState& state,
                                const NotifyLocalSettings& local, const NotifySettings& rules, std::int64_t now) {
  // With expire_minutes 30 and now 10000, rows created before 8200 are dropped and one created at
  // 8200 is still sent. Zero or less counts as one minute.
  const std::int64_t expire_after = std::max<std::int64_t>(rules.expire_minutes, 1) * 60;
  if (!db.run("UPDATE notify_outbox SET status='dropped', error='超過保留時間，沒有送出', done_at=?1 "
              "WHERE status='pending' AND created_at<?2",
              now, now - expire_after))
    return;
  if (!db.run("DELETE FROM notify_outbox WHERE status<>'pending' AND created_at<?1", now - 2'592'000)) return;

  struct Row {
    std::string key, kind, body;
  };
  // The rows are copied out so that the read statement's scope ends before the loop posts and
  // updates the same table.
  std::vector<Row> rows;
  {
    auto stmt = db.prepare("SELECT key,kind,body FROM notify_outbox WHERE status='pending' "
                           "ORDER BY created_at,key LIMIT ?1");
    if (!stmt || !stmt->bind(1, kNotifySendLimit)) return;
    while (true) {
      auto more = stmt->step();
      if (!more) return;
      if (!*more) break;
      rows.push_back({stmt->text(0), stmt->text(1), stmt->text(2)});
    }
  }
  if (rows.empty()) return;
  const std::vector<std::string> to = notify_recipients(local, db, rules.recipient_max);
  const auto credentials = cloud::credentials_of(state);
  for (const Row& row : rows) {
    const nlohmann::json body = nlohmann::json::parse(row.body, nullptr, false);
    auto reply = cloud::cloud_post(base, kNotifyPath, credentials, notify_message(body, row.kind, row.key, to));
    if (!reply) {
      // No reply: the rows behind this one wait for the next pass in their order.
      (void)set_outbox_status(db, row.key, "pending", reply.error(), now);
      return;
    }
    Result<void> written;
    // A "retry" answer keeps its row pending but lets the loop go on to the next one, unlike a
    // missing reply, which ends the pass.
    if (cloud::cloud_reply_flag(*reply, "ok"))
      written = set_outbox_status(db, row.key, "sent", "", now);
    else if (cloud::cloud_reply_flag(*reply, "retry"))
      written = set_outbox_status(db, row.key, "pending", cloud::cloud_reply_msg(*reply, "雲端服務暫時無法發送"), now);
    else
      written = set_outbox_status(db, row.key, "dropped", cloud::cloud_reply_msg(*reply, "雲端服務拒絕了這則通知"), now);
    // A row whose outcome could not be stored is still pending and will be posted again under the
    // same key; stopping here keeps that to one row.
    if (!written) return;
  }
}

}  // namespace vorn::dashboard
