#include "events/access_events.h"

#include <string>

#include "controller/change_seq.h"
#include "events/event_text.h"
#include "events/punches.h"
#include "web/handler_helpers.h"

namespace vorn::events {

namespace {

struct PersonSnapshot {
  std::optional<std::string> name;  // NULL when there is no person or no users row
  std::string alias;
  std::string emp_id;
  std::int64_t dept_id = 0;
  std::string dept_name;
  std::string title;
};

// The person as the event finds them: the users row, and the department and position of the assignment of their
// current (not retired) identity.
Result<PersonSnapshot> read_person_snapshot(core::Db& db, std::int64_t person_no) {
  PersonSnapshot snap;
  auto stmt = TRY(db.prepare(
      "SELECT u.name,COALESCE(u.alias,''),COALESCE(u.emp_id,''),COALESCE(a.department_id,0),COALESCE(d.name,''),"
      "COALESCE(p.name,'') FROM users u "
      "LEFT JOIN person_identity i ON i.user_no=u.user_no AND i.retired_at IS NULL "
      "LEFT JOIN hr_person_assignments a ON a.person_id=i.id "
      "LEFT JOIN hr_departments d ON d.id=a.department_id "
      "LEFT JOIN hr_positions p ON p.id=a.position_id "
      "WHERE u.user_no=?1 LIMIT 1"));
  TRY(stmt.bind(1, person_no));
  if (!TRY(stmt.step())) return snap;
  snap.name = stmt.opt_text(0);
  snap.alias = stmt.text(1);
  snap.emp_id = stmt.text(2);
  snap.dept_id = stmt.int64(3);
  snap.dept_name = stmt.text(4);
  snap.title = stmt.text(5);
  return snap;
}

// An H-series controller reports the card of a registered, active person at a door outside the person's group
// as card-invalid. This tells that case apart, so the log can show it as a missing door right.
Result<bool> is_missing_door_right(core::Db& db, std::int64_t person_no, std::string_view device_key) {
  auto found = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM configured_devices cd "
      "JOIN user_access ua ON ua.user_no=?1 "
      "LEFT JOIN users u ON u.user_no=?1 "
      "LEFT JOIN access_groups g ON g.id=ua.group_id "
      "WHERE cd.device_key=?2 AND cd.model='H' AND ua.mode<>0 "
      "AND COALESCE(u.employment_status,'active')<>'inactive' AND COALESCE(g.builtin,'')<>'all' "
      "AND NOT EXISTS(SELECT 1 FROM access_group_devices gd WHERE gd.group_id=ua.group_id AND gd.device_key=?2 "
      "AND gd.door_bits<>0))",
      person_no, device_key));
  return found.value_or(0) != 0;
}

// The device columns come from sub-selects inside the statement, so they show the controller row as it is at
// the moment of the insert; a key without a row (a deleted controller, an imported event) gets the fallbacks.
constexpr std::string_view kInsertEvent =
    "INSERT OR IGNORE INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
    "name_snapshot,port,source_device,device_name_snapshot,device_node_snapshot,device_direction_snapshot,"
    "door_name_snapshot,area_snapshot,person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,"
    "dept_name_snapshot,title_snapshot,deny_reason_snapshot) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
    "COALESCE((SELECT name FROM configured_devices WHERE device_key=?10),'已刪除的卡機 #'||?1),"
    "COALESCE((SELECT node FROM configured_devices WHERE device_key=?10),?1),"
    "COALESCE((SELECT direction FROM configured_devices WHERE device_key=?10),'single'),"
    "COALESCE((SELECT door_name FROM configured_devices WHERE device_key=?10),''),"
    "COALESCE((SELECT area FROM configured_devices WHERE device_key=?10),''),"
    "?11,?12,?13,?14,?15,?16,?17)";

}  // namespace

Result<std::int64_t> resolve_event_person(core::Db& db, const controller::EventRecord& event) {
  switch (event.func_code) {
    case kFuncCardMismatch:
    case kFuncCardInvalid: {
      if (event.card_tag == 0 || event.card_tag == 0xFFFFFFFFu) return 0;
      auto owner = TRY(db.query_int("SELECT user_no FROM users WHERE card_tag=?1 ORDER BY user_no LIMIT 1",
                                    static_cast<std::int64_t>(event.card_tag)));
      return owner.value_or(0);
    }
    case kFuncExitButton:
      return 0;
    default:
      return event.user_no == 0 || event.user_no == 0xFFFF ? 0 : event.user_no;
  }
}

Result<bool> insert_access_event(core::Db& db, const controller::EventRecord& event,
                                 std::optional<std::string_view> source_device, std::string_view punch_source) {
  std::int64_t person_no = TRY(resolve_event_person(db, event));
  PersonSnapshot person;
  if (person_no > 0) person = TRY(read_person_snapshot(db, person_no));

  std::optional<std::string_view> deny_reason;
  if (source_device && event.func_code == kFuncCardInvalid && person_no > 0 &&
      TRY(is_missing_door_right(db, person_no, *source_device)))
    deny_reason = kDenyNoDoor;

  std::string event_time = format_event_time(event);
  std::string event_name(event_display_name(event.func_code, event.detail_code));
  int added = TRY(db.run(kInsertEvent, static_cast<int>(event.node), event_time, static_cast<int>(event.func_code),
                         event_name, static_cast<int>(event.user_no), static_cast<std::int64_t>(event.card_tag),
                         web::format_card_text(event.card_tag), person.name, static_cast<int>(event.port),
                         source_device, person_no, person.alias, person.emp_id, person.dept_id, person.dept_name,
                         person.title, deny_reason));
  if (added == 0) return false;

  if (event.func_code == kFuncCardPass) {
    std::int64_t event_id = db.last_insert_rowid();
    std::string date = format_event_date(event);
    std::string hhmm = format_event_hhmm(event);
    // The link is written even when the minute was punched already by another event: it records where this
    // event's punch is, and the proof of storage looks for it.
    TRY(insert_punch(db, event.user_no, date, hhmm, punch_source));
    TRY(db.run("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(?1,?2,?3,?4)", event_id,
               static_cast<int>(event.user_no), date, hhmm));
  } else if (event.func_code == kFuncPowerSaver) {
    controller::bump_change_seq();
  }
  return true;
}

}  // namespace vorn::events
