// The route table of the whole program. Within a stage, routes are matched in the order written here; each
// route is one line. A route whose feature is not built yet would stand at the end with web::handle_not_built
// (501) until it lands in its section above; none is left.
#include "app/routes.h"

#include "access/access_diagnose.h"
#include "access/group_routes.h"
#include "access/holiday_routes.h"
#include "access/holidays.h"
#include "access/lift_routes.h"
#include "access/time_zone_routes.h"
#include "attendance/day_board_cache.h"
#include "attendance/day_routes.h"
#include "attendance/leave_balances.h"
#include "attendance/month_close.h"
#include "attendance/month_matrix.h"
#include "attendance/month_punches.h"
#include "attendance/month_report.h"
#include "attendance/person_day.h"
#include "attendance/policy_routes.h"
#include "attendance/request_lists.h"
#include "attendance/request_routes.h"
#include "attendance/roster_routes.h"
#include "attendance/self_service_routes.h"
#include "attendance/self_views.h"
#include "attendance/workbench_routes.h"
#include "auth/account_routes.h"
#include "auth/auth_routes.h"
#include "backup/backup_routes.h"
#include "backup/legacy_routes.h"
#include "backup/restore_points.h"
#include "branch/host_routes.h"
#include "branch/registry.h"
#include "cloud/brand_routes.h"
#include "cloud/cloud_routes.h"
#include "cloud/cloud_state.h"
#include "cloud/update_install.h"
#include "cloud/update_routes.h"
#include "dashboard/notify_routes.h"
#include "dashboard/overview.h"
#include "dashboard/overview_kept.h"
#include "dashboard/todo_state.h"
#include "devices/device_routes.h"
#include "devices/door_routes.h"
#include "devices/fingerprint_routes.h"
#include "devices/params_routes.h"
#include "devices/schedule_routes.h"
#include "devices/sync_request.h"
#include "events/access_explain.h"
#include "events/access_log_kept.h"
#include "events/access_log_routes.h"
#include "events/collection_routes.h"
#include "events/event_routes.h"
#include "payroll/payroll_routes.h"
#include "people/batch_changes.h"
#include "people/copy_range.h"
#include "people/delete_routes.h"
#include "people/enroll_routes.h"
#include "people/hr_directory.h"
#include "people/hr_routes.h"
#include "people/people_export.h"
#include "people/people_routes.h"
#include "people/person_photos.h"
#include "people/person_routes.h"
#include "people/sync_routes.h"
#include "people_io/default_usr_route.h"
#include "people_io/import_convert.h"
#include "people_io/import_routes.h"
#include "people_io/import_template.h"
#include "people_io/people_format.h"
#include "people_io/user_card_export.h"
#include "service/clock_routes.h"
#include "service/lan_routes.h"
#include "service/legacy_hold_routes.h"
#include "service/tray_api.h"
#include "service/wizard_routes.h"
#include "sync/access_apply_routes.h"
#include "sync/apply_status.h"
#include "sync/job_routes.h"
#include "sync/ledger.h"
#include "sync/preview.h"
#include "sync/reconcile_routes.h"
#include "sync/sync_state.h"
#include "web/local_http.h"
#include "web/module_routes.h"
#include "web/page_routes.h"
#include "web/public_routes.h"

namespace vorn::app {

namespace {
using enum web::RouteStage;
using enum web::RouteMatch;
using Reply = Result<std::optional<web::HttpReply>>;

// Handlers of lower folders that take a piece of a higher one, composed here where every folder is known.
bool site_registered(const std::string& db_path) { return cloud::load_cloud_state(db_path).has_value(); }
Reply health(web::RouteCall& call) { return web::handle_health(call, site_registered); }
Reply schedules(web::RouteCall& call) { return attendance::handle_schedules(call, access::list_holiday_dates); }
Reply backup_schedule(web::RouteCall& call) {
  return backup::handle_backup_schedule_route(call, cloud::load_cloud_backup_state);
}
Reply backup_schedule_save(web::RouteCall& call) {
  return backup::handle_backup_schedule_save_route(call, cloud::load_cloud_backup_state);
}
Reply people_import_apply(web::RouteCall& call) {
  return people_io::handle_people_import_apply(call, backup::create_backup_point);
}

const web::Route kRoutes[] = {
    // Before the session.
    {before_session, "GET", raw_target, "/api/health", health},

    // Before the session: the workbench redirect and the tray's loopback routes.
    {before_session, "GET", path, "/attendance-workbench", web::handle_workbench_redirect},
    {before_session, "GET", path, "/api/tray/restart-preflight", web::handle_tray_restart_preflight},

    // Before the session: the tray's status and its request before it stops the service.
    {before_session, "GET", path, "/api/tray/status", service::handle_tray_status_route},
    {before_session, "POST", path, "/api/tray/prepare-close", service::handle_tray_prepare_close_route},

    // Sign-in, with or without a session.
    {any_session, "POST", sign_in, "/api/auth/login", auth::handle_login_route},
    {any_session, "POST", raw_target, "/api/auth/setup", auth::handle_setup_route},

    // Signing in from outside, the reset by e-mailed code and the vendor's remote support: the code step of the
    // remote login, the two reset steps and the support ticket, with or without a session; the customer's
    // support switch in the second stage.
    {any_session, "POST", path, "/api/auth/login-code", auth::handle_login_code_route},
    {any_session, "POST", path, "/api/auth/reset/start", auth::handle_reset_start_route},
    {any_session, "POST", path, "/api/auth/reset/finish", auth::handle_reset_finish_route},
    {any_session, "POST", path, "/api/auth/support", auth::handle_support_login_route},
    {second, "POST", path, "/api/cloud/support", auth::handle_cloud_support_route},

    // With or without a session: the public pages, the certificate and the dealer branding.
    {any_session, "GET", raw_target, "/lan/ca.cer", web::handle_lan_certificate},
    {any_session, "GET", path, "/api/brand", cloud::handle_brand},
    {any_session, "GET", path, "/api/brand/image", cloud::handle_brand_image},
    {any_session, "GET", raw_target, "/lan/help", web::handle_lan_help},
    {any_session, "GET", path, "/login", web::handle_login_page},

    // First stage: the signed-in account.
    {first, "GET", path, "/api/auth/me", auth::handle_me_route},
    {first, "POST", path, "/api/auth/my-email", auth::handle_my_email_route},
    {first, "POST", path, "/api/auth/password/change", auth::handle_password_change_route},
    {first, "GET", path, "/api/auth/audit", auth::handle_audit_route},
    {first, "POST", raw_target, "/api/auth/logout", auth::handle_logout_route},
    // First stage: accounts and groups.
    {first, "GET", raw_target, "/api/auth/accounts", auth::handle_accounts_route},
    {first, "POST", raw_target, "/api/auth/accounts/batch", auth::handle_accounts_batch_route},
    {first, "GET", raw_target, "/api/auth/groups", auth::handle_groups_route},
    {first, "POST", raw_target, "/api/auth/group/save", auth::handle_group_save_route},
    {first, "POST", raw_target, "/api/auth/group/delete", auth::handle_group_delete_route},
    {first, "POST", raw_target, "/api/auth/account/save", auth::handle_account_save_route},
    // First stage: signed-in account and administration routes.
    {first, "GET", path, "/api/settings/capacity", devices::handle_settings_capacity_route},
    {first, "POST", raw_target, "/api/settings/capacity/save", devices::handle_settings_capacity_save_route},

    // First stage: the set-up wizard and the usage scenario.
    {first, "GET", path, "/api/setup-wizard/state", service::handle_wizard_state_route},
    {first, "POST", path, "/api/setup-wizard/state", service::handle_wizard_state_save_route},
    {first, "GET", path, "/api/setup-wizard/detect-701", service::handle_wizard_detect_701_route},
    {first, "GET", path, "/api/setup-wizard/company", service::handle_wizard_company_route},
    {first, "POST", path, "/api/setup-wizard/company", service::handle_wizard_company_save_route},
    {first, "POST", path, "/api/setup-wizard/backup-test", service::handle_wizard_backup_test_route},
    {first, "POST", raw_target, "/api/modules/save", web::handle_modules_save},

    // First stage: the collection hold a legacy install import leaves.
    {first, "GET", path, "/api/legacy/install/collection-status", service::handle_legacy_collection_status_route},
    {first, "POST", path, "/api/legacy/install/confirm-collection", service::handle_legacy_collection_confirm_route},

    // Second stage, before the self-service gate: the roll-back package in the legacy programs' formats.
    {second_direct, "GET", path, "/api/legacy/export/preview", backup::handle_legacy_export_preview_route},
    {second_direct, "GET", path, "/api/legacy/export/download", backup::handle_legacy_export_download_route},

    // Second stage, before the self-service gate: the download of a restore point.
    {second_direct, "GET", path, "/api/legacy/backups/download", backup::handle_backup_download_route},
    // Second stage, before the self-service gate, answered directly: a backup file brought in, or switched to.
    {second_direct, "POST", path, "/api/legacy/backups/import", backup::handle_backup_import_route},
    {second_direct, "POST", path, "/api/legacy/backups/switch", backup::handle_backup_switch_route},

    // Second stage: the signed-in page.
    {second, "GET", path, "/", web::handle_app_page},

    // Second stage: feature routes.
    {second, "GET", path, "/api/rooms", devices::handle_rooms},
    {second, "GET", path, "/api/local-port", web::handle_local_port},
    {second, "POST", path, "/api/local-port/save", web::handle_local_port_save},
    {second, "GET", path, "/api/prefs", auth::handle_prefs_route},
    {second, "POST", path, "/api/prefs/save", auth::handle_prefs_save_route},
    {second, "GET", path, "/api/people/login", auth::handle_person_login_route},
    {second, "POST", path, "/api/people/login/save", auth::handle_person_login_save_route},
    {second, "POST", path, "/api/people/login/reset", auth::handle_person_login_reset_route},
    {second, "GET", path, "/api/users", people::handle_users},
    {second, "GET", path, "/api/users/page", people::handle_users_page},
    {second, "GET", path, "/api/users/selection", people::handle_users_selection_route},
    {second, "GET", path, "/api/events", events::handle_events},
    {second, "GET", path, "/api/attendance", events::handle_attendance_summary},
    {second, "GET", path, "/api/reports/access", events::handle_reports_access},
    {second, "GET", path, "/api/access/log", events::handle_access_log},
    {second, "GET", path, "/api/access/log/xlsx", events::handle_access_log_xlsx},
    {second, "GET", path, "/api/access/log/options", events::handle_access_log_options},
    {second, "GET", path, "/api/ingestion", events::handle_ingestion},
    {second, "GET", path, "/api/ingestion/isolation-candidates", events::handle_isolation_candidates},
    {second, "POST", path, "/api/queue/resolve", events::handle_queue_resolve},
    {second, "POST", path, "/api/queue/isolate", events::handle_queue_isolate},
    {second, "GET", path, "/api/collection/settings", events::handle_collection_settings},
    {second, "POST", path, "/api/collection/settings", events::handle_collection_settings_save},
    {second, "GET", path, "/api/devices", devices::handle_devices_route},
    {second, "POST", path, "/api/rooms/save", devices::handle_rooms_save_route},
    {second, "GET", path, "/api/ledger", devices::handle_ledger},

    // Second stage: the people list's batch changes (delayed deletion, access, employment) and history.
    {second, "POST", path, "/api/users/batch-delete", people::handle_users_batch_delete},
    {second, "POST", path, "/api/users/batch-delete/undo", people::handle_users_batch_delete_undo},
    {second, "GET", path, "/api/users/delete-refusals", people::handle_users_delete_refusals},
    {second, "POST", path, "/api/users/batch-access", people::handle_users_batch_access},
    {second, "POST", path, "/api/users/batch-hr", people::handle_users_batch_hr},
    {second, "GET", path, "/api/user/employment-history", people::handle_employment_history},

    // Second stage: copying a person to a range of positions, and the enrolment reads.
    {second, "POST", path, "/api/user/copy-range", people::handle_user_copy_range_route},
    {second, "GET", path, "/api/enroll/unregistered", people::handle_enroll_unregistered_route},
    {second, "GET", path, "/api/enroll/reserved", people::handle_enroll_reserved_route},
    {second, "GET", path, "/api/enroll/positions", people::handle_enroll_positions_route},
    {second, "GET", path, "/api/enroll", people::handle_enroll_reads_route},

    // Second stage: the person record (save, card, preview, upload, clear, delete, disable), card enrolment, the
    // people count, the list export and the photos.
    {second, "POST", path, "/api/user/save", people::handle_user_save},
    {second, "POST", path, "/api/user/set-card", people::handle_user_set_card},
    {second, "POST", path, "/api/user/preview", people::handle_user_preview},
    {second, "POST", path, "/api/user/upload", people::handle_user_upload},
    {second, "POST", path, "/api/user/clear", people::handle_user_clear},
    {second, "POST", path, "/api/user/delete", people::handle_user_delete},
    {second, "POST", path, "/api/user/disable", people::handle_user_disable},
    {second, "GET", path, "/api/enroll/person", people::handle_enroll_person_route},
    {second, "POST", path, "/api/enroll/name", people::handle_enroll_name_route},
    {second, "POST", path, "/api/enroll/cards/preview", people::handle_enroll_cards_preview},
    {second, "POST", path, "/api/enroll/cards/apply", people::handle_enroll_cards_apply},
    {second, "GET", path, "/api/users/summary", people::handle_users_summary},
    {second, "GET", path, "/api/people/export", people_io::handle_people_export},
    {second, "GET", path, "/api/people/photo", people::handle_people_photo_get},
    {second, "GET", path, "/api/people/photos", people::handle_people_photos_get},
    {second, "POST", path, "/api/people/photo", people::handle_people_photo_save},
    {second, "POST", path, "/api/people/photo/delete", people::handle_people_photo_delete},
    {second, "GET", path, "/api/self/photo", people::handle_self_photo_get},
    {second, "POST", path, "/api/self/photo", people::handle_self_photo_save},

    // Second stage: the people import's preview and its apply between two restore points.
    {second, "POST", path, "/api/people/import/preview", people_io::handle_people_import_preview},

    // Second stage: the people files: the user-card layout, the import template, the conversion of uploads and the
    // legacy user file.
    {second, "GET", path, "/api/people/format", people_io::handle_people_format},
    {second, "POST", path, "/api/people/format/save", people_io::handle_people_format_save_route},
    {second, "GET", path, "/api/people/import/template", people_io::handle_people_import_template},
    {second, "POST", path, "/api/people/import/convert", people_io::handle_people_import_convert_route},
    {second, "GET", path, "/api/people/import/default-usr", people_io::handle_people_import_default_usr},
    {second, "POST", path, "/api/people/import/apply", people_import_apply},

    // Second stage: the organisation (departments, positions, assignments).
    {second, "GET", path, "/api/hr/organization", people::handle_hr_organization},
    {second, "GET", path, "/api/people/profile", people::handle_people_profile},
    {second, "POST", path, "/api/hr/department/save", people::handle_hr_department_save},
    {second, "POST", path, "/api/hr/department/delete", people::handle_hr_department_delete},
    {second, "POST", path, "/api/hr/department/move", people::handle_hr_department_move},
    {second, "POST", path, "/api/hr/position/save", people::handle_hr_position_save},
    {second, "POST", path, "/api/hr/position/delete", people::handle_hr_position_delete},
    {second, "POST", path, "/api/hr/assignment/save", people::handle_hr_assignment_save},
    {second, "POST", path, "/api/hr/assignment/batch", people::handle_hr_assignment_batch},

    // Second stage: LAN access and sharing the address.
    {second, "GET", path, "/api/lan", service::handle_lan_route},
    {second, "POST", path, "/api/lan/save", service::handle_lan_save_route},
    {second, "POST", path, "/api/lan/regenerate", service::handle_lan_regenerate_route},
    {second, "GET", path, "/api/share", service::handle_share_route},

    // Second stage: the cloud link's status, sign-up and account, the remote address and the manual heartbeat.
    {second, "GET", path, "/api/cloud", cloud::handle_cloud_status_route},
    {second, "POST", path, "/api/cloud/register", cloud::handle_cloud_register_route},
    {second, "POST", path, "/api/cloud/verify", cloud::handle_cloud_verify_route},
    {second, "POST", path, "/api/cloud/resend", cloud::handle_cloud_resend_route},
    {second, "POST", path, "/api/cloud/contact", cloud::handle_cloud_contact_route},
    {second, "POST", path, "/api/cloud/custom-host", cloud::handle_cloud_custom_host_route},
    {second, "POST", path, "/api/cloud/remote", cloud::handle_cloud_remote_route},
    {second, "POST", path, "/api/cloud/sync", cloud::handle_cloud_sync_route},

    // Second stage: the off-site copies of the daily backups, and the dealer lookup of the sign-up form.
    {second, "GET", path, "/api/backups/cloud", cloud::handle_cloud_backup_status_route},
    {second, "POST", path, "/api/backups/cloud/settings", cloud::handle_cloud_backup_settings_route},
    {second, "POST", path, "/api/backups/cloud/upload", cloud::handle_cloud_backup_upload_route},
    {second, "POST", path, "/api/backups/cloud/fetch", cloud::handle_cloud_backup_fetch_route},
    {second, "GET", path, "/api/cloud/dealer", cloud::handle_cloud_dealer_route},

    // Second stage: the notification settings, their overview and the test notification.
    {second, "GET", path, "/api/notify", dashboard::handle_notify_overview_route},
    {second, "POST", path, "/api/notify/settings", dashboard::handle_notify_settings_route},
    {second, "POST", path, "/api/notify/test", dashboard::handle_notify_test_route},

    // Second stage: the update page's status, its settings, the check with the cloud and the install.
    {second, "GET", path, "/api/update/status", cloud::handle_update_status_route},
    {second, "POST", path, "/api/update/settings", cloud::handle_update_settings_route},
    {second, "POST", path, "/api/update/check", cloud::handle_update_check_route},
    {second, "POST", path, "/api/update/install", cloud::handle_update_install_route},

    // Second stage: device synchronisation.
    {second, "GET", path, "/api/sync", people::handle_sync},

    // Second stage: reading review items back from the controllers, writing nothing.
    {second, "POST", path, "/api/apply/reconcile", sync::handle_apply_reconcile},
    {second, "POST", path, "/api/jobs/reconcile", sync::handle_jobs_reconcile},

    // Second stage: starting controller work, following it and cleaning up after it.
    {second, "GET", path, "/api/jobs", sync::handle_jobs_route},
    {second, "GET", path, "/api/jobs/items", sync::handle_jobs_items_route},
    {second, "GET", path, "/api/apply/status", sync::handle_apply_status_route},
    {second, "GET", path, "/api/apply/run", sync::handle_apply_run_status_route},
    {second, "POST", path, "/api/jobs/cancel", sync::handle_jobs_cancel_route},
    {second, "POST", path, "/api/jobs/retry", sync::handle_jobs_retry_route},
    {second, "POST", path, "/api/jobs/clear-terminal", sync::handle_jobs_clear_terminal_route},
    {second, "POST", path, "/api/jobs/create", sync::handle_jobs_create},
    {second, "POST", path, "/api/apply/person", sync::handle_apply_person},
    {second, "POST", path, "/api/apply/run", sync::handle_apply_run},
    {second, "POST", path, "/api/apply/targets", sync::handle_apply_targets},

    // Second stage: the ledger scan of one controller's user table.
    {second, "POST", path, "/api/ledger/start", sync::handle_ledger_start},
    {second, "POST", path, "/api/ledger/step", sync::handle_ledger_step},
    {second, "POST", path, "/api/ledger/stop", sync::handle_ledger_stop},
    {second, "GET", path, "/api/devices/sync-preview", sync::handle_devices_sync_preview_route},

    // Second stage: lift cars, floors and the controllers' lift tables.
    {second, "GET", path, "/api/lifts", access::handle_lifts_route},
    {second, "POST", path, "/api/lifts/save", access::handle_lifts_save_route},
    {second, "POST", path, "/api/lifts/delete", access::handle_lifts_delete_route},
    {second, "GET", path, "/api/lifts/export", access::handle_lifts_export_route},
    {second, "POST", path, "/api/lifts/write", sync::handle_lifts_write},
    {second, "POST", path, "/api/lifts/read", sync::handle_lifts_read},

    // Second stage: controller administration (save, door, probe, retire, delete), the overview and its poll
    // statistics, reachability and the scan.
    {second, "POST", path, "/api/device/save", devices::handle_device_save_route},
    {second, "POST", path, "/api/device/door", devices::handle_device_door_route},
    {second, "POST", path, "/api/device/probe", devices::handle_device_probe_route},
    {second, "POST", path, "/api/device/retire", devices::handle_device_retire_route},
    {second, "POST", path, "/api/device/delete", devices::handle_device_delete_route},
    {second, "GET", path, "/api/devices/overview", devices::handle_devices_overview_route},
    {second, "POST", path, "/api/devices/loss/clear", devices::handle_devices_loss_clear_route},
    {second, "POST", path, "/api/devices/ping", devices::handle_devices_ping_route},
    {second, "POST", path, "/api/device/ping", devices::handle_device_ping_route},
    {second, "POST", path, "/api/device/test", devices::handle_device_test_route},
    {second, "POST", path, "/api/devices/scan", devices::handle_devices_scan_route},

    // Second stage: controller parameters read across the controllers and written with read-back, the 00H
    // template, snapshots, the user import, the duty read and the doors held open.
    {second, "GET", path, "/api/params", devices::handle_params_read},
    {second, "GET", path, "/api/fingerprint/devices", devices::handle_fingerprint_devices},
    {second, "GET", path, "/api/params/users", devices::handle_params_users},
    {second, "GET", path, "/api/params/snapshots", devices::handle_params_snapshots},
    {second, "GET", path, "/api/params/duty", devices::handle_params_duty_read},
    {second, "GET", path, "/api/door/held", devices::handle_door_held},
    {second, "POST", path, "/api/params/apply", devices::handle_params_apply_route},
    {second, "POST", path, "/api/params/template/apply", devices::handle_params_template_apply},
    {second, "POST", path, "/api/params/snapshot/save", devices::handle_params_snapshot_save},
    {second, "POST", path, "/api/params/snapshot/delete", devices::handle_params_snapshot_delete},
    {second, "POST", path, "/api/params/users/import", devices::handle_params_users_import},

    // Second stage: remote door commands and the live door status.
    {second, "POST", path, "/api/door/open", devices::handle_door_open},
    {second, "GET", path, "/api/door/status", devices::handle_door_status},

    // Second stage: the E-series schedules kept on the controller (duty, timed bell, auto-open) and one
    // controller's clock set to the host's time.
    {second, "POST", path, "/api/params/duty", devices::handle_params_duty_save},
    {second, "GET", path, "/api/params/bell", devices::handle_params_bell},
    {second, "POST", path, "/api/params/bell", devices::handle_params_bell},
    {second, "GET", path, "/api/params/auto-open", devices::handle_params_auto_open},
    {second, "POST", path, "/api/params/auto-open", devices::handle_params_auto_open},
    {second, "POST", path, "/api/clock/sync", devices::handle_clock_sync},

    // Second stage: fingerprint templates: the vault, capture and dispatch batches, their re-checks and the direct
    // copy between two controllers.
    {second, "GET", path, "/api/fingerprint/vault", devices::handle_fingerprint_vault_route},
    {second, "GET", path, "/api/fingerprint/batch/jobs", devices::handle_fingerprint_batch_jobs},
    {second, "GET", path, "/api/fingerprint/batch/items", devices::handle_fingerprint_batch_items_route},
    {second, "POST", path, "/api/fingerprint/batch/preflight", devices::handle_fingerprint_batch_preflight},
    {second, "POST", path, "/api/fingerprint/batch/create", devices::handle_fingerprint_batch_create},
    {second, "POST", path, "/api/fingerprint/capture", devices::handle_fingerprint_capture},
    {second, "POST", path, "/api/fingerprint/batch/cancel", devices::handle_fingerprint_batch_cancel},
    {second, "POST", path, "/api/fingerprint/batch/reconcile", devices::handle_fingerprint_batch_reconcile},
    {second, "POST", path, "/api/fingerprint/vault/delete", devices::handle_fingerprint_vault_delete},
    {second, "POST", path, "/api/fingerprint/copy", devices::handle_fingerprint_copy},

    // Second stage: the controller clock-sync schedule.
    {second, "GET", path, "/api/clock/schedule", service::handle_clock_schedule_route},
    {second, "POST", path, "/api/clock/schedule", service::handle_clock_schedule_save_route},

    // Second stage: time-zone slots, retired numbers and holidays.
    {second, "GET", path, "/api/timezones", access::handle_timezones},
    {second, "GET", path, "/api/timezones/pending", access::handle_timezones_pending},
    {second, "POST", path, "/api/timezone/save", access::handle_timezone_save},
    {second, "POST", path, "/api/timezone/apply", access::handle_timezone_apply},
    {second, "POST", path, "/api/device/timezones/apply", access::handle_device_timezones_apply},
    {second, "GET", path, "/api/holidays", access::handle_holidays},
    {second, "GET", path, "/api/holiday/national", access::handle_national_holidays},
    {second, "POST", path, "/api/holiday/save", access::handle_holiday_save},
    {second, "POST", path, "/api/holiday/delete", access::handle_holiday_delete},
    {second, "POST", path, "/api/holiday/apply", access::handle_holiday_apply},

    // Second stage: the weekly roster model (shifts, rosters, assignments, both calendars) and its overview.
    {second, "GET", path, "/api/attendance/schedules", schedules},
    {second, "POST", path, "/api/attendance/shift/save", attendance::handle_shift_save},
    {second, "POST", path, "/api/attendance/shift/delete", attendance::handle_shift_delete},
    {second, "POST", path, "/api/attendance/roster/save", attendance::handle_roster_save},
    {second, "POST", path, "/api/attendance/assign", attendance::handle_roster_assign},
    {second, "POST", path, "/api/attendance/assignment/delete", attendance::handle_assignment_delete},
    {second, "POST", path, "/api/attendance/calendar/save", attendance::handle_calendar_save},
    {second, "POST", path, "/api/attendance/calendar/delete", attendance::handle_calendar_delete},
    {second, "POST", path, "/api/attendance/person-schedule/save", attendance::handle_person_schedule_save},
    {second, "POST", path, "/api/attendance/person-schedule/delete", attendance::handle_person_schedule_delete},
    {second, "POST", path, "/api/attendance/person-schedule/copy-month", attendance::handle_person_schedule_copy_month},
    {second, "POST", path, "/api/attendance/person-schedule/save-month", attendance::handle_person_schedule_save_month},

    // Second stage: the day board of a work date, the employee's own line of it, and the roster reads.
    {second, "GET", path, "/api/attendance/day", attendance::handle_attendance_day},
    {second, "GET", path, "/api/attendance/self", attendance::handle_attendance_self},
    {second, "GET", path, "/api/attendance/roster-preview", attendance::handle_roster_preview},
    {second, "GET", path, "/api/attendance/person-schedule/month", attendance::handle_person_schedule_month},

    // Second stage: payroll's month sheet, pay records, official tables and industry templates.
    {second, "GET", path, "/api/payroll/sources", payroll::handle_payroll_sources},
    {second, "POST", path, "/api/payroll/sources/sync", payroll::handle_payroll_sources_sync},
    {second, "POST", path, "/api/payroll/sources/activate", payroll::handle_payroll_sources_activate},
    {second, "GET", path, "/api/payroll/templates", payroll::handle_payroll_templates},
    {second, "POST", path, "/api/payroll/templates/select", payroll::handle_payroll_template_select},
    {second, "POST", path, "/api/payroll/templates/parameters", payroll::handle_payroll_template_parameters},
    {second, "GET", path, "/api/payroll/setup", payroll::handle_payroll_setup},
    {second, "POST", path, "/api/payroll/profile/save", payroll::handle_payroll_profile_save},
    {second, "POST", path, "/api/payroll/item/save", payroll::handle_payroll_item_save},
    {second, "POST", path, "/api/payroll/item/delete", payroll::handle_payroll_item_delete},
    // Second stage: payroll runs, calculated, approved by a second account, reopened by an administrator.
    {second, "POST", path, "/api/payroll/calculate", payroll::handle_payroll_calculate},
    {second, "POST", path, "/api/payroll/approve", payroll::handle_payroll_approve},
    {second, "POST", path, "/api/payroll/reopen", payroll::handle_payroll_reopen},
    {second, "GET", path, "/api/payroll/runs", payroll::handle_payroll_runs},
    // Second stage: payroll items suggested from the closed attendance month, and their import.
    {second, "GET", path, "/api/payroll/attendance-import", payroll::handle_payroll_attendance_suggestions},
    {second, "POST", path, "/api/payroll/attendance-import", payroll::handle_payroll_attendance_import},

    // Second stage: the time-zone editor (workspace, edits and plans, the .ZON slot file).
    {second, "GET", path, "/api/timezones/workspace", access::handle_timezones_workspace},
    {second, "POST", path, "/api/timezones/edit", access::handle_timezones_edit},
    {second, "POST", path, "/api/timezones/file", access::handle_timezones_file},

    // Second stage: restore points, the hold a restore leaves and the daily backup's schedule.
    {second, "GET", path, "/api/legacy/backups", backup::handle_backups_page_route},
    {second, "POST", path, "/api/legacy/backups/create", backup::handle_backup_create_route},
    {second, "POST", path, "/api/legacy/backups/confirm-collection", backup::handle_restore_collection_confirm_route},
    {second, "GET", path, "/api/backups/schedule", backup_schedule},

    // Second stage: the legacy migration's previews and imports.
    {second, "POST", path, "/api/legacy/install/preview", backup::handle_legacy_install_preview_route},
    {second, "POST", path, "/api/legacy/install/apply", backup::handle_legacy_install_apply_route},
    {second, "POST", path, "/api/legacy/folder/preview", backup::handle_legacy_folder_preview_route},
    {second, "POST", path, "/api/legacy/folder/apply", backup::handle_legacy_folder_apply_route},

    // Second stage: the full restore from a point and clear-all.
    {second, "POST", path, "/api/legacy/backups/restore", backup::handle_backup_restore_route},
    {second, "POST", path, "/api/legacy/backups/reset", backup::handle_backup_reset_route},
    {second, "POST", path, "/api/backups/schedule", backup_schedule_save},

    // Second stage: the attendance policy with its mobile punch and webhook settings, the test notice, and the
    // punch of an employee's phone.
    {second, "GET", path, "/api/attendance/policy", attendance::handle_attendance_policy},
    {second, "POST", path, "/api/attendance/policy", attendance::handle_attendance_policy_save},
    {second, "POST", path, "/api/attendance/notify/test", attendance::handle_attendance_notify_test},
    {second, "POST", path, "/api/self/punch", attendance::handle_self_punch},
    // Second stage: filing attendance requests (employees pass the self-service gate first) and deciding them.
    {second, "POST", path, "/api/attendance/leave/create", attendance::handle_leave_create},
    {second, "POST", path, "/api/attendance/overtime/create", attendance::handle_overtime_create},
    {second, "POST", path, "/api/attendance/correction/create", attendance::handle_correction_create},
    {second, "POST", path, "/api/attendance/manager/review", attendance::handle_manager_review},
    {second, "POST", path, "/api/attendance/leave/review", attendance::handle_leave_review},
    {second, "POST", path, "/api/attendance/overtime/review", attendance::handle_overtime_review},
    {second, "POST", path, "/api/attendance/correction/review", attendance::handle_correction_review},
    // Second stage: the self-service switches with the approval flow.
    {second, "GET", path, "/api/self-service", attendance::handle_self_service},
    {second, "POST", path, "/api/self-service/save", attendance::handle_self_service_save},

    // Second stage: access groups, the catalogue of the access screens and the queueing of one controller.
    {second, "GET", path, "/api/access", access::handle_access_page},
    {second, "GET", path, "/api/access/rule-impact", access::handle_access_rule_impact},
    {second, "POST", path, "/api/access/group/save", access::handle_access_group_save},
    {second, "POST", path, "/api/access/group/delete", access::handle_access_group_delete},
    {second, "POST", path, "/api/access/group/add-device", sync::handle_access_group_add_device},
    {second, "POST", path, "/api/apply/device", sync::handle_apply_device},

    // Second stage: the access diagnosis of one person, door and minute.
    {second, "GET", path, "/api/access/diagnose-options", access::handle_access_diagnose_options},
    {second, "GET", path, "/api/access/diagnose", access::handle_access_diagnose},

    // Second stage: the explanation of one refused access event.
    {second, "GET", path, "/api/access/why", events::handle_access_why},

    // Second stage: the month close, its versions, snapshot and reopen, the month report and the leave list.
    {second, "POST", path, "/api/attendance/period-close", attendance::handle_period_close},
    {second, "POST", path, "/api/attendance/period-close/reopen", attendance::handle_period_close_reopen},
    {second, "GET", path, "/api/attendance/period-close", attendance::handle_period_close_list},
    {second, "GET", path, "/api/attendance/period-close/snapshot", attendance::handle_period_close_snapshot},
    {second, "GET", path, "/api/attendance/month", attendance::handle_month_report},
    {second, "GET", path, "/api/attendance/leaves", attendance::handle_leave_list},

    // Second stage: the staff's request lists, the managers' queue, day and month, the month matrix, the
    // employee's own month, requests and balances, and the leave balances with the annual-leave grant.
    {second, "GET", path, "/api/attendance/overtime", attendance::handle_overtime_list},
    {second, "GET", path, "/api/attendance/corrections", attendance::handle_correction_list},
    {second, "GET", path, "/api/attendance/manager/queue", attendance::handle_manager_queue},
    {second, "GET", path, "/api/attendance/manager/day", attendance::handle_manager_day},
    {second, "GET", path, "/api/attendance/manager/month", attendance::handle_manager_month},
    {second, "GET", path, "/api/attendance/month-matrix", attendance::handle_month_matrix},
    {second, "GET", path, "/api/attendance/self/month", attendance::handle_self_month},
    {second, "GET", path, "/api/attendance/self/requests", attendance::handle_self_requests},
    {second, "GET", path, "/api/attendance/self/leave-balances", attendance::handle_self_leave_balances},
    {second, "GET", path, "/api/attendance/leave-balances", attendance::handle_leave_balances},
    {second, "GET", path, "/api/attendance/leave-balances/company", attendance::handle_company_leave_balances},
    {second, "POST", path, "/api/attendance/leave-balances", attendance::handle_leave_balance_save},
    {second, "POST", path, "/api/attendance/leave-balances/auto-annual", attendance::handle_leave_auto_annual},

    // Second stage: the people a sync preview marked, queued to that one controller.
    {second, "POST", path, "/api/devices/sync", devices::handle_devices_sync_route},

    // Second stage: the workbench screen's reads and writes, one sub-router for all of them.
    {second, "GET", path, "/api/attendance/workbench/config", attendance::route_workbench},
    {second, "GET", path, "/api/attendance/workbench/grid", attendance::route_workbench},
    {second, "GET", path, "/api/attendance/workbench/daily", attendance::route_workbench},
    {second, "GET", path, "/api/attendance/workbench/import-template", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/shift", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/plan", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/assign", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/draft", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/publish", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/confirm", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/import-preview", attendance::route_workbench},
    {second, "POST", path, "/api/attendance/workbench/import-apply", attendance::route_workbench},

    // The head office's branches: the registry, pairing codes and the branch-link switch; any method, every path
    // below (the handler answers 404 for the rest).
    {second, nullptr, prefix, "/api/branches", branch::handle_branches_route},

    // The branch host's pairing and link status; any method, every path below (the handler answers 404 for the
    // rest).
    {second, nullptr, prefix, "/api/branch-host", branch::handle_branch_host_route},

    // Second stage: the start page's overview, read on the request's own connection.
    {second, "GET", path, "/api/overview", dashboard::handle_overview_route},

    // Second stage: the to-do dismissals and snoozes (the list itself is built afresh on every read).
    {second, "POST", path, "/api/todos/snooze", dashboard::handle_todo_snooze},
    {second, "POST", path, "/api/todos/dismiss", dashboard::handle_todo_dismiss},
    {second, "POST", path, "/api/todos/unsnooze", dashboard::handle_todo_unsnooze},
};
}  // namespace

std::span<const web::Route> program_routes() { return kRoutes; }

void install_program_routes() {
  web::install_route_table(kRoutes);
  // The server answers day boards from memory where they still hold, as the start page, the day view and the
  // month matrix ask the same dates again and again.
  attendance::keep_day_boards_of_every_file();
  // Where each row of a closed month's snapshot lies, so that a closed date's board or an employee's closed month
  // reads a few rows of the stored text instead of the whole month.
  attendance::keep_closed_month_rows_of_every_file();
  // The month report's counts of every person's punches, as each of its pages counts the whole month.
  attendance::keep_month_punches_of_every_file();
  // The access log's pages likewise, as the screen pages through one filter and its CSV export reads every page.
  events::keep_access_log_orders_of_every_file();
  // The start page's costly parts likewise, as it is asked again every 30 seconds.
  dashboard::keep_overview_of_every_file();
  // Everyone's sync rows, which the start page's controllers, GET /api/sync and the apply status each read whole.
  sync::keep_people_sync_rows_of_every_file();
}

}  // namespace vorn::app
