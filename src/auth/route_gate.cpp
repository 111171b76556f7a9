/*
 * Answers whether a session may call a route by walking an ordered series of tests, where the
 * first one to reach an answer wins. Grants that follow from the kind of caller come first, then
 * the items the session is denied, then the tables of its permission words, and last a short list
 * of reads for viewers. Word tables and item tables work in opposite directions: adding a route to
 * an item closes it for some callers but opens it for nobody. A route that no word table or
 * built-in list names is refused.
 */
#include "auth/route_gate.h"

#include <algorithm>

#include "core/groups.h"
#include "web/permissions.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {

// The routes each permission word opens.
constexpr RouteKey kSystemRoutes[] = {
    {"GET", "/api/overview"},
    {"GET", "/api/auth/groups"},
    {"GET", "/api/lan"},
    {"POST", "/api/lan/save"},
    {"POST", "/api/lan/regenerate"},
    {"GET", "/api/local-port"},
    {"POST", "/api/local-port/save"},
    {"GET", "/api/people/login"},
    {"POST", "/api/people/login/save"},
    {"POST", "/api/people/login/reset"},
    {"POST", "/api/auth/accounts/batch"},
    {"POST", "/api/modules/save"},
    {"GET", "/api/settings/capacity"},
    {"POST", "/api/settings/capacity/save"},
    {"POST", "/api/auth/group/save"},
    {"POST", "/api/auth/group/delete"},
    {"POST", "/api/todos/dismiss"},
    {"POST", "/api/todos/snooze"},
    {"POST", "/api/todos/unsnooze"},
    {"GET", "/api/auth/accounts"},
    {"POST", "/api/auth/account/save"},
    {"GET", "/api/auth/audit"},
    {"GET", "/api/setup-wizard/state"},
    {"POST", "/api/setup-wizard/state"},
    {"GET", "/api/setup-wizard/detect-701"},
    {"GET", "/api/setup-wizard/company"},
    {"POST", "/api/setup-wizard/company"},
    {"POST", "/api/setup-wizard/backup-test"},
    {"POST", "/api/legacy/install/confirm-collection"},
    {"GET", "/api/legacy/install/collection-status"},
    {"GET", "/api/legacy/export/preview"},
    {"GET", "/api/legacy/export/download"},
    {"POST", "/api/payroll/templates/select"},
    {"POST", "/api/payroll/templates/parameters"},
    {"POST", "/api/device/probe"},
    {"GET", "/api/backups/schedule"},
    {"POST", "/api/backups/schedule"},
    {"GET", "/api/backups/cloud"},
    {"POST", "/api/backups/cloud/settings"},
    {"POST", "/api/backups/cloud/upload"},
    {"POST", "/api/backups/cloud/fetch"},
    {"GET", "/api/legacy/backups"},
    {"GET", "/api/legacy/backups/download"},
    {"POST", "/api/legacy/backups/create"},
    {"POST", "/api/legacy/backups/import"},
    {"POST", "/api/legacy/backups/restore"},
    {"POST", "/api/legacy/backups/reset"},
    {"POST", "/api/legacy/backups/switch"},
    {"POST", "/api/legacy/backups/confirm-collection"},
    {"GET", "/api/update/status"},
    {"POST", "/api/update/settings"},
    {"POST", "/api/update/check"},
    {"POST", "/api/update/install"},
    {"GET", "/api/cloud"},
    {"GET", "/api/cloud/dealer"},
    {"POST", "/api/cloud/register"},
    {"POST", "/api/cloud/verify"},
    {"POST", "/api/cloud/resend"},
    {"POST", "/api/cloud/contact"},
    {"POST", "/api/cloud/sync"},
    {"POST", "/api/cloud/remote"},
    {"POST", "/api/cloud/support"},
    {"POST", "/api/cloud/custom-host"},
    {"POST", "/api/branches/switch"},
    {"POST", "/api/branch-host/pair"},
    {"POST", "/api/branch-host/unpair"},
    {"GET", "/api/notify"},
    {"POST", "/api/notify/settings"},
    {"POST", "/api/notify/test"},
    {"POST", "/api/attendance/policy"},
    {"POST", "/api/attendance/notify/test"},
    {"GET", "/api/attendance/leave-balances"},
    {"GET", "/api/attendance/leave-balances/company"},
    {"POST", "/api/attendance/leave-balances"},
    {"POST", "/api/attendance/leave-balances/auto-annual"},
    {"GET", "/api/self-service"},
    {"POST", "/api/self-service/save"},
};

// Of the enrolment routes only POST /api/enroll/name is here; the others belong to access. Leave
// balances are opened here and by system, not by attendance, although their paths start with
// /api/attendance.
constexpr RouteKey kPeopleRoutes[] = {
    {"GET", "/api/overview"},
    {"GET", "/api/people/login"},
    {"POST", "/api/people/login/save"},
    {"POST", "/api/people/login/reset"},
    {"GET", "/api/users"},
    {"GET", "/api/users/page"},
    {"GET", "/api/users/selection"},
    {"GET", "/api/users/summary"},
    {"GET", "/api/people/import/default-usr"},
    {"POST", "/api/people/import/convert"},
    {"GET", "/api/people/format"},
    {"POST", "/api/people/format/save"},
    {"GET", "/api/people/import/template"},
    {"GET", "/api/people/export"},
    {"POST", "/api/people/import/preview"},
    {"POST", "/api/people/import/apply"},
    {"GET", "/api/hr/organization"},
    {"POST", "/api/hr/department/save"},
    {"POST", "/api/hr/position/save"},
    {"POST", "/api/hr/assignment/save"},
    {"POST", "/api/hr/department/delete"},
    {"POST", "/api/hr/position/delete"},
    {"POST", "/api/hr/department/move"},
    {"POST", "/api/hr/assignment/batch"},
    {"GET", "/api/people/profile"},
    {"GET", "/api/people/photos"},
    {"GET", "/api/people/photo"},
    {"POST", "/api/people/photo"},
    {"POST", "/api/people/photo/delete"},
    {"GET", "/api/attendance/leave-balances"},
    {"GET", "/api/attendance/leave-balances/company"},
    {"POST", "/api/attendance/leave-balances"},
    {"POST", "/api/attendance/leave-balances/auto-annual"},
    {"GET", "/api/access"},
    {"POST", "/api/user/preview"},
    {"POST", "/api/user/save"},
    {"GET", "/api/user/employment-history"},
    {"POST", "/api/user/delete"},
    {"POST", "/api/user/disable"},
    {"POST", "/api/user/upload"},
    {"POST", "/api/user/clear"},
    {"POST", "/api/users/batch-hr"},
    {"POST", "/api/user/copy-range"},
    {"POST", "/api/user/set-card"},
    {"POST", "/api/enroll/name"},
    {"POST", "/api/users/batch-delete"},
    {"POST", "/api/users/batch-delete/undo"},
    {"GET", "/api/users/delete-refusals"},
    {"GET", "/api/self-service"},
    {"POST", "/api/self-service/save"},
};

// No word table repeats these four, so people alone, attendance alone, or system without both
// leaves them closed. route_allowed tests for the two words itself before it consults this table.
constexpr RouteKey kPeopleWithAttendanceRoutes[] = {
    {"POST", "/api/legacy/folder/preview"},
    {"POST", "/api/legacy/folder/apply"},
    {"POST", "/api/legacy/install/preview"},
    {"POST", "/api/legacy/install/apply"},
};

// Some rows, such as GET /api/attendance/self and POST /api/attendance/manager/review, are also
// granted by the linked and manager checks in route_allowed; removing them here would affect only
// accounts that rely on the word. POST /api/attendance/policy belongs to system, so this word can
// read the policy but not change it.
constexpr RouteKey kAttendanceRoutes[] = {
    {"GET", "/api/attendance/workbench/config"},
    {"GET", "/api/attendance/workbench/grid"},
    {"GET", "/api/attendance/workbench/import-template"},
    {"POST", "/api/attendance/workbench/import-preview"},
    {"POST", "/api/attendance/workbench/import-apply"},
    {"GET", "/api/attendance/workbench/daily"},
    {"POST", "/api/attendance/workbench/shift"},
    {"POST", "/api/attendance/workbench/plan"},
    {"POST", "/api/attendance/workbench/assign"},
    {"POST", "/api/attendance/workbench/draft"},
    {"POST", "/api/attendance/workbench/publish"},
    {"POST", "/api/attendance/workbench/confirm"},
    {"GET", "/api/self-service"},
    {"POST", "/api/self-service/save"},
    {"GET", "/api/attendance"},
    {"GET", "/api/attendance/day"},
    {"GET", "/api/attendance/self"},
    {"GET", "/api/attendance/self/month"},
    {"GET", "/api/attendance/self/requests"},
    {"GET", "/api/attendance/manager/queue"},
    {"GET", "/api/attendance/manager/day"},
    {"GET", "/api/attendance/manager/month"},
    {"GET", "/api/attendance/policy"},
    {"GET", "/api/attendance/month"},
    {"GET", "/api/attendance/month-matrix"},
    {"GET", "/api/attendance/corrections"},
    {"GET", "/api/attendance/overtime"},
    {"GET", "/api/attendance/leaves"},
    {"GET", "/api/attendance/period-close"},
    {"GET", "/api/attendance/period-close/snapshot"},
    {"POST", "/api/attendance/period-close"},
    {"POST", "/api/attendance/correction/create"},
    {"POST", "/api/attendance/correction/review"},
    {"POST", "/api/attendance/overtime/create"},
    {"POST", "/api/attendance/overtime/review"},
    {"POST", "/api/attendance/leave/create"},
    {"POST", "/api/attendance/leave/review"},
    {"POST", "/api/attendance/manager/review"},
    {"POST", "/api/attendance/period-close/reopen"},
    {"GET", "/api/attendance/schedules"},
    {"GET", "/api/attendance/roster-preview"},
    {"POST", "/api/attendance/shift/save"},
    {"POST", "/api/attendance/shift/delete"},
    {"POST", "/api/attendance/roster/save"},
    {"POST", "/api/attendance/assign"},
    {"POST", "/api/attendance/assignment/delete"},
    {"POST", "/api/attendance/calendar/save"},
    {"POST", "/api/attendance/calendar/delete"},
    {"POST", "/api/attendance/person-schedule/save"},
    {"POST", "/api/attendance/person-schedule/delete"},
    {"POST", "/api/attendance/person-schedule/copy-month"},
    {"GET", "/api/attendance/person-schedule/month"},
    {"POST", "/api/attendance/person-schedule/save-month"},
};

// Besides access rules this word carries the shared device, job, enrolment and event routes. The
// method is part of the key: GET /api/collection/settings is opened here, while POST to the same
// path is opened by devices. GET /api/devices is here too and not in the devices table.
constexpr RouteKey kAccessRoutes[] = {
    {"GET", "/api/overview"},
    {"POST", "/api/todos/dismiss"},
    {"POST", "/api/todos/snooze"},
    {"POST", "/api/todos/unsnooze"},
    {"GET", "/api/users"},
    {"GET", "/api/users/page"},
    {"GET", "/api/users/selection"},
    {"GET", "/api/users/summary"},
    {"POST", "/api/users/batch-access"},
    {"POST", "/api/user/disable"},
    {"POST", "/api/user/copy-range"},
    {"POST", "/api/user/set-card"},
    {"GET", "/api/access"},
    {"GET", "/api/access/diagnose-options"},
    {"GET", "/api/access/diagnose"},
    {"GET", "/api/access/why"},
    {"POST", "/api/access/group/add-device"},
    {"GET", "/api/access/rule-impact"},
    {"POST", "/api/access/group/save"},
    {"POST", "/api/access/group/delete"},
    {"GET", "/api/lifts"},
    {"POST", "/api/lifts/save"},
    {"POST", "/api/lifts/delete"},
    {"POST", "/api/lifts/write"},
    {"POST", "/api/lifts/read"},
    {"GET", "/api/lifts/export"},
    {"GET", "/api/clock/schedule"},
    {"POST", "/api/clock/schedule"},
    {"POST", "/api/clock/sync"},
    {"GET", "/api/sync"},
    {"GET", "/api/devices/overview"},
    {"GET", "/api/rooms"},
    {"POST", "/api/rooms/save"},
    {"GET", "/api/devices/sync-preview"},
    {"GET", "/api/devices"},
    {"GET", "/api/branches"},
    {"GET", "/api/branch-host"},
    {"POST", "/api/branch-host/pair"},
    {"POST", "/api/branch-host/unpair"},
    {"GET", "/api/collection/settings"},
    {"POST", "/api/queue/resolve"},
    {"POST", "/api/queue/isolate"},
    {"POST", "/api/devices/sync"},
    {"GET", "/api/jobs"},
    {"GET", "/api/jobs/items"},
    {"POST", "/api/jobs/reconcile"},
    {"POST", "/api/jobs/create"},
    {"POST", "/api/jobs/clear-terminal"},
    {"POST", "/api/jobs/cancel"},
    {"POST", "/api/jobs/retry"},
    {"GET", "/api/enroll"},
    {"GET", "/api/enroll/positions"},
    {"GET", "/api/enroll/person"},
    {"POST", "/api/enroll/cards/preview"},
    {"POST", "/api/enroll/cards/apply"},
    {"GET", "/api/enroll/reserved"},
    {"GET", "/api/enroll/unregistered"},
    {"GET", "/api/events"},
    {"GET", "/api/reports/access"},
    {"GET", "/api/access/log"},
    {"GET", "/api/people/photos"},
    {"GET", "/api/people/photo"},
    {"GET", "/api/ingestion"},
    {"GET", "/api/ingestion/isolation-candidates"},
    {"GET", "/api/timezones"},
    {"GET", "/api/timezones/workspace"},
    {"GET", "/api/timezones/pending"},
    {"POST", "/api/timezones/edit"},
    {"POST", "/api/timezones/file"},
    {"POST", "/api/timezone/save"},
    {"POST", "/api/timezone/apply"},
    {"POST", "/api/device/timezones/apply"},
    {"GET", "/api/holidays"},
    {"GET", "/api/holiday/national"},
    {"POST", "/api/holiday/save"},
    {"POST", "/api/holiday/delete"},
    {"POST", "/api/holiday/apply"},
    {"GET", "/api/fingerprint/devices"},
    {"GET", "/api/fingerprint/vault"},
    {"GET", "/api/fingerprint/batch/jobs"},
    {"GET", "/api/fingerprint/batch/items"},
    {"POST", "/api/fingerprint/capture"},
    {"POST", "/api/fingerprint/batch/preflight"},
    {"POST", "/api/fingerprint/batch/create"},
    {"POST", "/api/fingerprint/batch/reconcile"},
    {"POST", "/api/fingerprint/batch/cancel"},
    {"POST", "/api/fingerprint/vault/delete"},
    {"POST", "/api/fingerprint/copy"},
    {"POST", "/api/apply/targets"},
    {"GET", "/api/apply/status"},
    {"GET", "/api/apply/run"},
    {"POST", "/api/apply/run"},
    {"POST", "/api/apply/person"},
    {"POST", "/api/apply/device"},
    {"POST", "/api/apply/reconcile"},
};

// No item in kItemRoutes names a route from this table, so a group cannot take away part of the
// devices word. POST /api/device/probe is also in the system table, and either word is enough for
// it.
constexpr RouteKey kDevicesRoutes[] = {
    {"POST", "/api/collection/settings"},
    {"GET", "/api/branches"},
    {"POST", "/api/branches/create"},
    {"POST", "/api/branches/code"},
    {"POST", "/api/branches/rename"},
    {"POST", "/api/branches/enable"},
    {"POST", "/api/branches/unpair"},
    {"POST", "/api/branches/delete"},
    {"POST", "/api/device/retire"},
    {"POST", "/api/device/delete"},
    {"POST", "/api/device/save"},
    {"POST", "/api/device/probe"},
    {"POST", "/api/device/test"},
    {"POST", "/api/device/ping"},
    {"POST", "/api/devices/ping"},
    {"POST", "/api/devices/scan"},
    {"GET", "/api/ledger"},
    {"POST", "/api/ledger/start"},
    {"POST", "/api/ledger/step"},
    {"POST", "/api/ledger/stop"},
    {"GET", "/api/params/users"},
    {"POST", "/api/params/users/import"},
    {"GET", "/api/params/snapshots"},
    {"POST", "/api/params/snapshot/save"},
    {"POST", "/api/params/snapshot/delete"},
    {"GET", "/api/params"},
    {"GET", "/api/params/auto-open"},
    {"POST", "/api/params/auto-open"},
    {"GET", "/api/params/bell"},
    {"POST", "/api/params/bell"},
    {"GET", "/api/params/duty"},
    {"POST", "/api/params/duty"},
    {"POST", "/api/params/template/apply"},
    {"POST", "/api/params/apply"},
    {"POST", "/api/device/door"},
    // Clearing the poll statistics needs the word devices; without this line no account could reach it.
    {"POST", "/api/devices/loss/clear"},
};

// The three door routes are opened by this table alone, so a caller without the word remote cannot
// reach them, whatever other words it holds. GET /api/devices/overview is shared with access.
constexpr RouteKey kRemoteRoutes[] = {
    {"GET", "/api/devices/overview"},
    {"GET", "/api/door/status"},
    {"GET", "/api/door/held"},
    {"POST", "/api/door/open"},
};

constexpr RouteKey kPayrollRoutes[] = {
    {"GET", "/api/payroll/templates"},
    {"POST", "/api/payroll/templates/select"},
    {"POST", "/api/payroll/templates/parameters"},
    {"GET", "/api/payroll/sources"},
    {"POST", "/api/payroll/sources/sync"},
    {"POST", "/api/payroll/sources/activate"},
    {"GET", "/api/payroll/setup"},
    {"POST", "/api/payroll/profile/save"},
    {"POST", "/api/payroll/item/save"},
    {"POST", "/api/payroll/item/delete"},
    {"GET", "/api/payroll/attendance-import"},
    {"POST", "/api/payroll/attendance-import"},
    {"GET", "/api/payroll/runs"},
    {"POST", "/api/payroll/calculate"},
    {"POST", "/api/payroll/approve"},
    {"POST", "/api/payroll/reopen"},
};

// The routes each deniable item closes.
constexpr RouteKey kPeopleListItem[] = {
    {"POST", "/api/user/save"},
    {"POST", "/api/user/delete"},
    {"POST", "/api/user/disable"},
    {"POST", "/api/user/upload"},
    {"POST", "/api/user/clear"},
    {"POST", "/api/users/batch-hr"},
    {"POST", "/api/users/batch-delete"},
    {"POST", "/api/users/batch-delete/undo"},
    {"POST", "/api/hr/assignment/save"},
    {"POST", "/api/people/photo"},
    {"POST", "/api/people/photo/delete"},
    {"POST", "/api/people/login/save"},
    {"POST", "/api/people/login/reset"},
};

constexpr RouteKey kPeopleEnrollItem[] = {
    {"POST", "/api/enroll/cards/preview"},
    {"POST", "/api/enroll/cards/apply"},
    {"POST", "/api/enroll/name"},
};

constexpr RouteKey kPeopleIoItem[] = {
    {"GET", "/api/people/export"},
    {"GET", "/api/people/import/template"},
    {"GET", "/api/people/import/default-usr"},
    {"POST", "/api/people/import/convert"},
    {"POST", "/api/people/import/preview"},
    {"POST", "/api/people/import/apply"},
};

constexpr RouteKey kPeopleOrgItem[] = {
    {"POST", "/api/hr/department/save"},
    {"POST", "/api/hr/position/save"},
};

constexpr RouteKey kPeopleSettingsItem[] = {
    {"POST", "/api/people/format/save"},
};

constexpr RouteKey kAccessGroupsItem[] = {
    {"POST", "/api/access/group/save"},
    {"POST", "/api/access/group/delete"},
    {"POST", "/api/access/group/add-device"},
};

constexpr RouteKey kAccessTimesItem[] = {
    {"POST", "/api/timezones/edit"},
    {"POST", "/api/timezones/file"},
    {"POST", "/api/timezone/save"},
    {"POST", "/api/timezone/apply"},
    {"POST", "/api/device/timezones/apply"},
};

constexpr RouteKey kAccessHolidaysItem[] = {
    {"POST", "/api/holiday/save"},
    {"POST", "/api/holiday/delete"},
    {"POST", "/api/holiday/apply"},
};

// The export is closed together with the POST routes, while GET /api/lifts is not named, so the
// list can still be read after a denial.
constexpr RouteKey kAccessLiftsItem[] = {
    {"GET", "/api/lifts/export"},
    {"POST", "/api/lifts/save"},
    {"POST", "/api/lifts/delete"},
    {"POST", "/api/lifts/write"},
    {"POST", "/api/lifts/read"},
};

// Names the same eleven fingerprint routes as the access table, reads included, so a denial
// removes the whole feature. A fingerprint route added to the access table has to be added here as
// well, or it stays open to callers denied the item.
constexpr RouteKey kAccessFingerprintsItem[] = {
    {"GET", "/api/fingerprint/devices"},
    {"GET", "/api/fingerprint/vault"},
    {"GET", "/api/fingerprint/batch/jobs"},
    {"GET", "/api/fingerprint/batch/items"},
    {"POST", "/api/fingerprint/capture"},
    {"POST", "/api/fingerprint/batch/preflight"},
    {"POST", "/api/fingerprint/batch/create"},
    {"POST", "/api/fingerprint/batch/reconcile"},
    {"POST", "/api/fingerprint/batch/cancel"},
    {"POST", "/api/fingerprint/vault/delete"},
    {"POST", "/api/fingerprint/copy"},
};

// Gathers routes that start or steer work. Status reads such as GET /api/jobs, GET
// /api/apply/status and GET /api/clock/schedule are not named, so a denied caller can still follow
// progress.
constexpr RouteKey kAccessSyncItem[] = {
    {"POST", "/api/apply/targets"},
    {"POST", "/api/apply/run"},
    {"POST", "/api/apply/device"},
    {"POST", "/api/apply/reconcile"},
    {"POST", "/api/devices/sync"},
    {"POST", "/api/clock/sync"},
    {"POST", "/api/clock/schedule"},
    {"POST", "/api/jobs/create"},
    {"POST", "/api/jobs/retry"},
    {"POST", "/api/jobs/cancel"},
    {"POST", "/api/jobs/clear-terminal"},
    {"POST", "/api/jobs/reconcile"},
};

constexpr RouteKey kAttendanceReviewItem[] = {
    {"POST", "/api/attendance/correction/review"},
    {"POST", "/api/attendance/overtime/review"},
    {"POST", "/api/attendance/leave/review"},
};

constexpr RouteKey kAttendanceScheduleItem[] = {
    {"POST", "/api/attendance/roster/save"},
    {"POST", "/api/attendance/assign"},
    {"POST", "/api/attendance/assignment/delete"},
    {"POST", "/api/attendance/calendar/save"},
    {"POST", "/api/attendance/calendar/delete"},
    {"POST", "/api/attendance/person-schedule/save"},
    {"POST", "/api/attendance/person-schedule/delete"},
    {"POST", "/api/attendance/person-schedule/copy-month"},
    {"POST", "/api/attendance/person-schedule/save-month"},
};

// Only the POST is closed. GET /api/attendance/period-close has the same path but another method,
// so in_table finds no match and it stays readable.
constexpr RouteKey kAttendanceCloseItem[] = {
    {"POST", "/api/attendance/period-close"},
    {"POST", "/api/attendance/period-close/reopen"},
};

constexpr RouteKey kAttendanceSettingsItem[] = {
    {"POST", "/api/attendance/shift/save"},
    {"POST", "/api/attendance/shift/delete"},
};

constexpr RouteKey kPayrollProfilesItem[] = {
    {"POST", "/api/payroll/profile/save"},
};

constexpr RouteKey kPayrollCalculateItem[] = {
    {"POST", "/api/payroll/item/save"},
    {"POST", "/api/payroll/item/delete"},
    {"POST", "/api/payroll/attendance-import"},
    {"POST", "/api/payroll/calculate"},
    {"POST", "/api/payroll/approve"},
    {"POST", "/api/payroll/reopen"},
};

constexpr RouteKey kPayrollSettingsItem[] = {
    {"POST", "/api/payroll/sources/sync"},
    {"POST", "/api/payroll/sources/activate"},
};

constexpr RouteKey kSystemAccountsItem[] = {
    {"GET", "/api/auth/accounts"},
    {"GET", "/api/auth/groups"},
    {"POST", "/api/auth/account/save"},
    {"POST", "/api/auth/accounts/batch"},
    {"POST", "/api/auth/group/save"},
    {"POST", "/api/auth/group/delete"},
};

constexpr RouteKey kSystemModulesItem[] = {
    {"POST", "/api/modules/save"},
    {"POST", "/api/settings/capacity/save"},
};

constexpr RouteKey kSystemLanItem[] = {
    {"GET", "/api/lan"},
    {"POST", "/api/lan/save"},
    {"POST", "/api/lan/regenerate"},
    {"POST", "/api/local-port/save"},
};

// The two branch-host routes are also in the access table. A caller holding system and access with
// system.cloud denied is refused POST /api/branch-host/pair, since the denial is tested before the
// access table; a caller holding access alone is not affected.
constexpr RouteKey kSystemCloudItem[] = {
    {"GET", "/api/cloud"},
    {"GET", "/api/cloud/dealer"},
    {"GET", "/api/notify"},
    {"POST", "/api/cloud/register"},
    {"POST", "/api/cloud/verify"},
    {"POST", "/api/cloud/resend"},
    {"POST", "/api/cloud/contact"},
    {"POST", "/api/cloud/sync"},
    {"POST", "/api/cloud/remote"},
    {"POST", "/api/cloud/support"},
    {"POST", "/api/cloud/custom-host"},
    {"POST", "/api/branches/switch"},
    {"POST", "/api/branch-host/pair"},
    {"POST", "/api/branch-host/unpair"},
    {"POST", "/api/notify/settings"},
    {"POST", "/api/notify/test"},
};

// Reads are listed along with writes because a backup download is a GET; naming only the POST
// routes would leave it open.
constexpr RouteKey kSystemBackupItem[] = {
    {"GET", "/api/backups/schedule"},
    {"GET", "/api/legacy/backups"},
    {"GET", "/api/legacy/backups/download"},
    {"GET", "/api/backups/cloud"},
    {"POST", "/api/backups/schedule"},
    {"POST", "/api/legacy/backups/create"},
    {"POST", "/api/legacy/backups/import"},
    {"POST", "/api/legacy/backups/restore"},
    {"POST", "/api/legacy/backups/reset"},
    {"POST", "/api/legacy/backups/switch"},
    {"POST", "/api/legacy/backups/confirm-collection"},
    {"POST", "/api/backups/cloud/settings"},
    {"POST", "/api/backups/cloud/upload"},
    {"POST", "/api/backups/cloud/fetch"},
};

constexpr RouteKey kSystemAuditItem[] = {
    {"GET", "/api/auth/audit"},
};

constexpr RouteKey kSystemUpdatesItem[] = {
    {"POST", "/api/update/settings"},
    {"POST", "/api/update/check"},
    {"POST", "/api/update/install"},
};

// The first four rows are not in the system table; people and attendance held together open them.
// This item closes them only for a caller who also holds system, since route_allowed skips an item
// whose module is not held. The wizard's GET routes are not named and stay readable.
constexpr RouteKey kSystemMigrationItem[] = {
    {"POST", "/api/legacy/folder/preview"},
    {"POST", "/api/legacy/folder/apply"},
    {"POST", "/api/legacy/install/preview"},
    {"POST", "/api/legacy/install/apply"},
    {"POST", "/api/legacy/install/confirm-collection"},
    {"POST", "/api/setup-wizard/state"},
    {"POST", "/api/setup-wizard/company"},
    {"POST", "/api/setup-wizard/backup-test"},
    {"GET", "/api/legacy/export/preview"},
    {"GET", "/api/legacy/export/download"},
};

// Each row ties an item name, as it appears in a session's denied list, to the word it narrows and
// the routes it closes. A misspelled item name would never be found among the denials, so its
// routes would count as open; a misspelled module would make route_allowed skip the row. The spans
// view the arrays above, which therefore have to be declared first.
constexpr ItemRoutes kItemRoutes[] = {
    {"people.list", "people", kPeopleListItem},
    {"people.enroll", "people", kPeopleEnrollItem},
    {"people.io", "people", kPeopleIoItem},
    {"people.org", "people", kPeopleOrgItem},
    {"people.settings", "people", kPeopleSettingsItem},
    {"access.groups", "access", kAccessGroupsItem},
    {"access.times", "access", kAccessTimesItem},
    {"access.holidays", "access", kAccessHolidaysItem},
    {"access.lifts", "access", kAccessLiftsItem},
    {"access.fingerprints", "access", kAccessFingerprintsItem},
    {"access.sync", "access", kAccessSyncItem},
    {"attendance.review", "attendance", kAttendanceReviewItem},
    {"attendance.schedule", "attendance", kAttendanceScheduleItem},
    {"attendance.close", "attendance", kAttendanceCloseItem},
    {"attendance.settings", "attendance", kAttendanceSettingsItem},
    {"payroll.profiles", "payroll", kPayrollProfilesItem},
    {"payroll.calculate", "payroll", kPayrollCalculateItem},
    {"payroll.settings", "payroll", kPayrollSettingsItem},
    {"system.accounts", "system", kSystemAccountsItem},
    {"system.modules", "system", kSystemModulesItem},
    {"system.lan", "system", kSystemLanItem},
    {"system.cloud", "system", kSystemCloudItem},
    {"system.backup", "system", kSystemBackupItem},
    {"system.audit", "system", kSystemAuditItem},
    {"system.updates", "system", kSystemUpdatesItem},
    {"system.migration", "system", kSystemMigrationItem},
};

// Linear search for an exact pair, so row order and repeated rows do not change the result. Case
// and slashes count: GET /api/users matches its row, while GET /api/users/ and HEAD /api/users do
// not. An empty table gives false.
bool in_table(std::span<const RouteKey> table, std::string_view method, std::string_view path) {
  return std::any_of(table.begin(), table.end(),
                     [&](const RouteKey& r) { return r.method == method && r.path == path; });
}

// Compares the path only, so the method has to be tested first; each use in route_allowed stands
// behind get or post.
bool is_any(std::string_view path, std::initializer_list<std::string_view> paths) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Later refusals in route_allowed return this instead of plain false, so that a signed-in caller
// who holds no words at all can still log out.
bool logout_exception(std::string_view method, std::string_view path) {
  return method == "POST" && path == "/api/auth/logout";
}

}  // namespace

// The span views a constant array and stays valid for the whole run. route_allowed calls this for
// each word the session holds; a word added to core::kPermissionWords without a branch here opens
// no route.
std::span<const RouteKey> word_routes(std::string_view word) {
  if (word == "system") return kSystemRoutes;
  if (word == "people") return kPeopleRoutes;
  if (word == "attendance") return kAttendanceRoutes;
  if (word == "access") return kAccessRoutes;
  if (word == "devices") return kDevicesRoutes;
  if (word == "remote") return kRemoteRoutes;
  if (word == "payroll") return kPayrollRoutes;
  return {};
}

// Kept apart from word_routes because two words are needed at once, which a lookup by a single
// word cannot express.
std::span<const RouteKey> people_with_attendance_routes() { return kPeopleWithAttendanceRoutes; }

std::span<const ItemRoutes> item_routes() { return kItemRoutes; }

// The order of the blocks is the policy. The forced password change comes first and always
// answers, so no later grant can get past it. The fixed grants return true before denials are
// looked at. Denials come before the word tables, because a route opened by one word must still be
// refused when an item of another held word closes it. Methods are compared in upper case, and one
// other than GET or POST passes no test.
bool route_allowed(const web::WebSession& s, std::string_view method, std::string_view target) {
  // Without a '?', find returns npos and substr keeps the whole target. GET /api/users?page=2
  // becomes /api/users and matches its row; uncut, the query would make the exact comparison miss.
  std::string_view path = target.substr(0, target.find('?'));
  const bool get = method == "GET";
  const bool post = method == "POST";
  const bool linked = s.person_user_no.has_value();
  const bool manager = s.is_manager;
  const auto& words = s.permissions;

  // Both branches return, so nothing below is reached for this session. It can load the page, ask
  // who it is, change the password or log out. Even setting its own e-mail address, opened to
  // others just below, waits until the flag is cleared.
  if (s.must_change_password) {
    if (!post) return get && (path == "/" || path == "/api/auth/me");
    return path == "/api/auth/logout" || path == "/api/auth/password/change";
  }
  if (post && (path == "/api/auth/password/change" || path == "/api/auth/my-email")) return true;
  if (get && is_any(path, {"/", "/api/auth/me", "/api/share"})) return true;

  if (get && path == "/api/prefs") return true;
  // The xlsx and options paths are in no word table, so this is the only line that opens them. Any
  // held word is enough, not just access.
  if (get && is_any(path, {"/api/access/log", "/api/access/log/xlsx", "/api/access/log/options"}) &&
      (linked || manager || !words.empty() || web::is_viewer(s)))
    return true;
  if (get && path == "/api/overview" && (linked || manager)) return true;
  if (post && path == "/api/prefs/save") return true;

  // A manager needs no permission word for these routes. Falling out of the block is not a
  // refusal: the session may also be linked or hold words, and the later checks still run.
  if (manager) {
    if (get && is_any(path, {"/api/attendance/policy", "/api/attendance/manager/queue", "/api/attendance/manager/day",
                             "/api/attendance/manager/month"}))
      return true;
    if (post && path == "/api/attendance/manager/review") return true;
  }
  // The three create routes are also in the attendance table, but the photo, punch and own
  // leave-balance routes are opened only here, so holding a word does not replace the link to a
  // person.
  if (linked) {
    if (get && is_any(path, {"/api/attendance/policy", "/api/self-service", "/api/attendance/self",
                             "/api/attendance/self/month", "/api/attendance/self/requests",
                             "/api/attendance/self/leave-balances", "/api/self/photo"}))
      return true;
    if (post && is_any(path, {"/api/attendance/leave/create", "/api/attendance/overtime/create",
                              "/api/attendance/correction/create", "/api/self/photo", "/api/self/punch"}))
      return true;
  }
  // An employee or manager without any word is finished here. Without this return the session
  // would go on to the viewer list at the end and could open GET /api/users if is_viewer holds for
  // it.
  if ((linked || manager) && words.empty()) return logout_exception(method, path);

  // With nothing denied, the walk could only find matching items open, so it is skipped.
  if (!s.denied.empty()) {
    bool matched = false;
    bool open = false;
    for (const ItemRoutes& item : kItemRoutes) {
      // An item counts only when the session holds its module's word. A denial of people.list
      // therefore does nothing to POST /api/user/disable for a caller who holds only access.
      if (!web::has_permission(words, item.module) || !in_table(item.routes, method, path)) continue;
      matched = true;
      // One matching item that is not denied keeps the route open; it closes when every matching
      // item of the held words is denied.
      if (!web::has_permission(s.denied, item.item)) open = true;
    }
    // With people and access held and people.list denied, POST /api/user/disable matches the
    // people.list row: matched becomes true, open stays false, and the call is refused although
    // the access table lists it. A route that no item names leaves matched false and goes on to
    // the word tables.
    if (matched && !open) return logout_exception(method, path);
  }

  // Words add up: one held word whose table has the pair is enough. A text in the session's list
  // that is not in core::kPermissionWords opens nothing here.
  for (std::string_view word : core::kPermissionWords) {
    if (web::has_permission(words, word) && in_table(word_routes(word), method, path)) return true;
  }
  if (web::has_permission(words, "people") && web::has_permission(words, "attendance") &&
      in_table(kPeopleWithAttendanceRoutes, method, path))
    return true;

  // Words are tried first, so a viewer who holds some gets their tables as well as this list.
  // Fixed POST grants such as saving preferences were answered further up; of the remaining POST
  // routes a viewer keeps only logout.
  if (web::is_viewer(s)) {
    if (post) return logout_exception(method, path);
    return get && is_any(path, {"/", "/api/auth/me", "/api/overview", "/api/users", "/api/users/page",
                                "/api/users/summary", "/api/events", "/api/access", "/api/devices", "/api/rooms",
                                "/api/ledger", "/api/ingestion", "/api/timezones", "/api/holidays"});
  }
  return logout_exception(method, path);
}

}  // namespace vorn::auth
