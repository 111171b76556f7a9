-- index access_events_device_name_pending on access_events
CREATE INDEX access_events_device_name_pending ON access_events(id) WHERE device_name_snapshot='';

-- index access_events_log_name on access_events
CREATE INDEX access_events_log_name ON access_events(name_snapshot COLLATE NOCASE);

-- index access_events_log_order on access_events
CREATE INDEX access_events_log_order ON access_events(COALESCE(created_at,event_time,''),id);

-- index access_events_log_time on access_events
CREATE INDEX access_events_log_time ON access_events(event_time);

-- index access_events_power_saver_pending on access_events
CREATE INDEX access_events_power_saver_pending ON access_events(id) WHERE func_code=49 AND event_name='節電器｜插拔卡';

-- index active_person_slot on person_identity
CREATE UNIQUE INDEX active_person_slot ON person_identity(user_no) WHERE retired_at IS NULL;

-- index apply_items_queue on apply_items
CREATE INDEX apply_items_queue ON apply_items(state,device_key);

-- index apply_items_scope on apply_items
CREATE INDEX apply_items_scope ON apply_items(device_key,user_no,id);

-- index approval_people_user on approval_people
CREATE INDEX approval_people_user ON approval_people(user_no,account_id);

-- index attendance_assignment_person on attendance_assignments
CREATE INDEX attendance_assignment_person ON attendance_assignments(person_id,starts_on,ends_on);

-- index attendance_corrections_day on attendance_corrections
CREATE INDEX attendance_corrections_day ON attendance_corrections(work_date,status,user_no);

-- index attendance_corrections_pending_unique on attendance_corrections
CREATE UNIQUE INDEX attendance_corrections_pending_unique ON attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind) WHERE status='pending';

-- index attendance_leave_dates on attendance_leave_requests
CREATE INDEX attendance_leave_dates ON attendance_leave_requests(start_date,end_date,status,user_no);

-- index attendance_leave_days_quota on attendance_leave_days
CREATE INDEX attendance_leave_days_quota ON attendance_leave_days(user_no,leave_type,work_date,request_id);

-- index attendance_leave_person_overlap on attendance_leave_requests
CREATE INDEX attendance_leave_person_overlap ON attendance_leave_requests(user_no,status,start_date,end_date);

-- index attendance_overtime_day on attendance_overtime_requests
CREATE INDEX attendance_overtime_day ON attendance_overtime_requests(work_date,status,user_no);

-- index attendance_period_changes_pending on attendance_period_changes
CREATE INDEX attendance_period_changes_pending ON attendance_period_changes(month,incorporated_close_id);

-- index attendance_period_closes_status on attendance_period_closes
CREATE INDEX attendance_period_closes_status ON attendance_period_closes(month,status,version);

-- index attendance_person_calendar_date on attendance_person_calendar
CREATE INDEX attendance_person_calendar_date ON attendance_person_calendar(date,user_no);

-- index attendance_punch_source_lookup on event_punch_links
CREATE INDEX attendance_punch_source_lookup ON event_punch_links(user_no,date,time,event_id);

-- index attendance_request_approvals_request on attendance_request_approvals
CREATE INDEX attendance_request_approvals_request ON attendance_request_approvals(kind,request_id);

-- index attendance_wb_assignment_range on attendance_wb_assignments
CREATE INDEX attendance_wb_assignment_range ON attendance_wb_assignments(person_id,starts_on,ends_on);

-- index attendance_wb_confirm_day on attendance_wb_confirmations
CREATE INDEX attendance_wb_confirm_day ON attendance_wb_confirmations(person_id,work_date,id DESC);

-- index attendance_wb_published_day on attendance_wb_published
CREATE INDEX attendance_wb_published_day ON attendance_wb_published(person_id,work_date,id DESC);

-- index attendance_wb_versions_family on attendance_wb_versions
CREATE INDEX attendance_wb_versions_family ON attendance_wb_versions(kind,family,id);

-- index auth_account_groups_group on auth_account_groups
CREATE INDEX auth_account_groups_group ON auth_account_groups(group_id,account_id);

-- index auth_account_people_user on auth_account_people
CREATE INDEX auth_account_people_user ON auth_account_people(user_no);

-- index auth_accounts_offboarded on auth_accounts
CREATE INDEX auth_accounts_offboarded ON auth_accounts(id) WHERE enabled=0 AND disabled_reason='offboarding';

-- index device_link_log_at on device_link_log
CREATE INDEX device_link_log_at ON device_link_log(at);

-- index device_upload_attempts_person on device_upload_attempts
CREATE INDEX device_upload_attempts_person ON device_upload_attempts(person_id,device_key,id);

-- index device_upload_attempts_user on device_upload_attempts
CREATE INDEX device_upload_attempts_user ON device_upload_attempts(user_no,device_key,id);

-- index door_commands_device_name_pending on door_commands
CREATE INDEX door_commands_device_name_pending ON door_commands(id) WHERE device_name_snapshot='';

-- index door_commands_log_order on door_commands
CREATE INDEX door_commands_log_order ON door_commands(created_at,id);

-- index event_receipts_device_latest on event_receipts
CREATE INDEX event_receipts_device_latest ON event_receipts(source_device,id);

-- index event_receipts_device_seen on event_receipts
CREATE INDEX event_receipts_device_seen ON event_receipts(source_device,last_seen);

-- index event_receipts_power_saver_state on event_receipts
CREATE INDEX event_receipts_power_saver_state ON event_receipts(event_id) WHERE substr(raw_frame,17,1) IN (x'00',x'01');

-- index fingerprint_job_queue on fingerprint_job_items
CREATE INDEX fingerprint_job_queue ON fingerprint_job_items(state,target_device);

-- index hr_assignment_history_person on hr_assignment_history
CREATE INDEX hr_assignment_history_person ON hr_assignment_history(person_id,id DESC);

-- index hr_department_code_unique on hr_departments
CREATE UNIQUE INDEX hr_department_code_unique ON hr_departments(code COLLATE NOCASE) WHERE code<>'';

-- index hr_position_name_nocase on hr_positions
CREATE UNIQUE INDEX hr_position_name_nocase ON hr_positions(name COLLATE NOCASE);

-- index idx_event_source_dedup on access_events
CREATE UNIQUE INDEX idx_event_source_dedup ON access_events(COALESCE(source_device,''),node,event_time,user_no,card_tag,func_code,COALESCE(port,-1));

-- index idx_events_device_func_id on access_events
CREATE INDEX idx_events_device_func_id ON access_events(source_device, func_code, id);

-- index lift_floors_relay on lift_floors
CREATE UNIQUE INDEX lift_floors_relay ON lift_floors(car_id,relay) WHERE relay IS NOT NULL;

-- index migration_backups_created on migration_backups
CREATE INDEX migration_backups_created ON migration_backups(created_at DESC,id DESC);

-- index notify_outbox_status on notify_outbox
CREATE INDEX notify_outbox_status ON notify_outbox(status,created_at);

-- index payroll_items_bonus_monthly_table on payroll_items
CREATE INDEX payroll_items_bonus_monthly_table ON payroll_items(id) WHERE kind='bonus' AND withholding_method='monthly_table';

-- index payroll_items_month on payroll_items
CREATE INDEX payroll_items_month ON payroll_items(month,user_no,id);

-- index payroll_profiles_effective on payroll_profiles
CREATE INDEX payroll_profiles_effective ON payroll_profiles(user_no,effective_from DESC);

-- index payroll_runs_month on payroll_runs
CREATE INDEX payroll_runs_month ON payroll_runs(month,version DESC);

-- index payroll_source_versions_latest on payroll_source_versions
CREATE INDEX payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC);

-- index pending_clear_user on pending_clear
CREATE INDEX pending_clear_user ON pending_clear(user_no);

-- index queue_advances_session_order on queue_advances
CREATE INDEX queue_advances_session_order ON queue_advances(session_id,position);

-- index queue_advances_session_state on queue_advances
CREATE INDEX queue_advances_session_state ON queue_advances(session_id,state,position);

-- index queue_exclusive_session on queue_sessions
CREATE UNIQUE INDEX queue_exclusive_session ON queue_sessions(device) WHERE state IN ('active','blocked');

-- index queue_one_unresolved on queue_advances
CREATE UNIQUE INDEX queue_one_unresolved ON queue_advances(device) WHERE state IN ('prepared','inflight','acknowledged','uncertain');

-- index sqlite_autoindex_access_group_devices_1 on access_group_devices

-- index sqlite_autoindex_app_settings_1 on app_settings

-- index sqlite_autoindex_apply_run_devices_1 on apply_run_devices

-- index sqlite_autoindex_approval_people_1 on approval_people

-- index sqlite_autoindex_attendance_calendar_1 on attendance_calendar

-- index sqlite_autoindex_attendance_leave_balances_1 on attendance_leave_balances

-- index sqlite_autoindex_attendance_leave_days_1 on attendance_leave_days

-- index sqlite_autoindex_attendance_period_closes_1 on attendance_period_closes

-- index sqlite_autoindex_attendance_person_calendar_1 on attendance_person_calendar

-- index sqlite_autoindex_attendance_roster_days_1 on attendance_roster_days

-- index sqlite_autoindex_attendance_rosters_1 on attendance_rosters

-- index sqlite_autoindex_attendance_shift_segments_1 on attendance_shift_segments

-- index sqlite_autoindex_attendance_shifts_1 on attendance_shifts

-- index sqlite_autoindex_attendance_wb_days_1 on attendance_wb_days

-- index sqlite_autoindex_attendance_wb_imports_1 on attendance_wb_imports

-- index sqlite_autoindex_auth_account_groups_1 on auth_account_groups

-- index sqlite_autoindex_auth_account_people_1 on auth_account_people

-- index sqlite_autoindex_auth_account_prefs_1 on auth_account_prefs

-- index sqlite_autoindex_auth_accounts_1 on auth_accounts

-- index sqlite_autoindex_auth_group_denied_1 on auth_group_denied

-- index sqlite_autoindex_auth_group_permissions_1 on auth_group_permissions

-- index sqlite_autoindex_auth_groups_1 on auth_groups

-- index sqlite_autoindex_auth_limits_1 on auth_limits

-- index sqlite_autoindex_auth_remote_challenges_1 on auth_remote_challenges

-- index sqlite_autoindex_auth_remote_devices_1 on auth_remote_devices

-- index sqlite_autoindex_auth_reset_challenges_1 on auth_reset_challenges

-- index sqlite_autoindex_auth_sessions_1 on auth_sessions

-- index sqlite_autoindex_auth_support_prefs_1 on auth_support_prefs

-- index sqlite_autoindex_auth_support_sessions_1 on auth_support_sessions

-- index sqlite_autoindex_auth_support_used_1 on auth_support_used

-- index sqlite_autoindex_clock_sync_runs_1 on clock_sync_runs

-- index sqlite_autoindex_configured_devices_1 on configured_devices

-- index sqlite_autoindex_configured_devices_2 on configured_devices

-- index sqlite_autoindex_device_clock_1 on device_clock

-- index sqlite_autoindex_device_config_applied_1 on device_config_applied

-- index sqlite_autoindex_device_probe_health_1 on device_probe_health

-- index sqlite_autoindex_device_slots_1 on device_slots

-- index sqlite_autoindex_event_collection_notices_1 on event_collection_notices

-- index sqlite_autoindex_event_receipts_1 on event_receipts

-- index sqlite_autoindex_event_transport_detail_1 on event_transport_detail

-- index sqlite_autoindex_event_transport_health_1 on event_transport_health

-- index sqlite_autoindex_fingerprint_job_items_1 on fingerprint_job_items

-- index sqlite_autoindex_holiday_dates_1 on holiday_dates

-- index sqlite_autoindex_hr_department_approvers_1 on hr_department_approvers

-- index sqlite_autoindex_hr_positions_1 on hr_positions

-- index sqlite_autoindex_lift_applied_1 on lift_applied

-- index sqlite_autoindex_lift_cars_1 on lift_cars

-- index sqlite_autoindex_lift_cars_2 on lift_cars

-- index sqlite_autoindex_lift_floors_1 on lift_floors

-- index sqlite_autoindex_notify_outbox_1 on notify_outbox

-- index sqlite_autoindex_payroll_profiles_1 on payroll_profiles

-- index sqlite_autoindex_payroll_runs_1 on payroll_runs

-- index sqlite_autoindex_pending_clear_1 on pending_clear

-- index sqlite_autoindex_punches_1 on punches

-- index sqlite_autoindex_queue_advances_1 on queue_advances

-- index sqlite_autoindex_queue_holds_1 on queue_holds

-- index sqlite_autoindex_scheduled_backup_runs_1 on scheduled_backup_runs

-- index sqlite_autoindex_timezone_profiles_1 on timezone_profiles

-- index sqlite_autoindex_timezone_retired_refs_1 on timezone_retired_refs

-- index sqlite_autoindex_todo_dismissals_1 on todo_dismissals

-- index sqlite_autoindex_todo_snoozes_1 on todo_snoozes

-- index timezone_retired_person on timezone_retired_refs
CREATE INDEX timezone_retired_person ON timezone_retired_refs(user_no,device_key);

-- index user_access_granted on user_access
CREATE INDEX user_access_granted ON user_access(user_no) WHERE mode<>0;

-- index users_card_tag on users
CREATE INDEX users_card_tag ON users(card_tag);

-- index users_inactive on users
CREATE INDEX users_inactive ON users(employment_status) WHERE employment_status='inactive';

-- index users_leave_pending_end on users
CREATE INDEX users_leave_pending_end ON users(employment_end) WHERE employment_status='leave_pending';

-- table access_events on access_events
CREATE TABLE access_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  node INTEGER,
  event_time TEXT,
  func_code INTEGER,
  event_name TEXT,
  user_no INTEGER,
  card_tag INTEGER,
  card_display TEXT,
  name_snapshot TEXT, -- 事件當下的姓名快照
  device_name_snapshot TEXT NOT NULL DEFAULT '',
  device_node_snapshot INTEGER,
  port INTEGER,
  created_at TEXT DEFAULT (datetime('now','localtime'))
, source_device TEXT, device_direction_snapshot TEXT, person_no_snapshot INTEGER, alias_snapshot TEXT, emp_id_snapshot TEXT, dept_id_snapshot INTEGER, dept_name_snapshot TEXT, title_snapshot TEXT, door_name_snapshot TEXT, area_snapshot TEXT, deny_reason_snapshot TEXT);

-- table access_group_devices on access_group_devices
CREATE TABLE access_group_devices(
  group_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  door_bits INTEGER NOT NULL DEFAULT 65535, -- the group's door bitmap on this controller; all doors by default
  PRIMARY KEY(group_id,device_key)
);

-- table access_groups on access_groups
CREATE TABLE access_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  builtin TEXT NOT NULL DEFAULT '' -- 'all': the system's built-in group 全部門（ALL）
);

-- table app_settings on app_settings
CREATE TABLE app_settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- table apply_items on apply_items
CREATE TABLE apply_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  msg TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  kind TEXT NOT NULL DEFAULT 'person',
  lift_to INTEGER,
  lift_users TEXT
);

-- table apply_jobs on apply_jobs
CREATE TABLE apply_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table apply_run_devices on apply_run_devices
CREATE TABLE apply_run_devices(
  -- One execution of the synchronisation page gives one row per target controller: 'queued' (items were
  -- queued), 'offline' (skipped, the controller was offline) or 'nothing' (nothing to apply).
  job_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('queued','offline','nothing')),
  pending INTEGER NOT NULL DEFAULT 0,
  msg TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(job_id,device_key)
);

-- table approval_overrides on approval_overrides
CREATE TABLE approval_overrides(
  user_no INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL
);

-- table approval_people on approval_people
CREATE TABLE approval_people(
  account_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  mode TEXT NOT NULL CHECK(mode IN ('include','exclude')),
  PRIMARY KEY(account_id,user_no)
);

-- table attendance_assignments on attendance_assignments
CREATE TABLE attendance_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  roster_id INTEGER NOT NULL,
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table attendance_calendar on attendance_calendar
CREATE TABLE attendance_calendar(
  date TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('holiday','workday','rest','shift')),
  shift_id INTEGER,
  name TEXT NOT NULL DEFAULT ''
);

-- table attendance_corrections on attendance_corrections
CREATE TABLE attendance_corrections(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL,
  punch_kind TEXT NOT NULL CHECK(punch_kind IN ('in','out')),
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT ''
, stage INTEGER NOT NULL DEFAULT 1);

-- table attendance_leave_balances on attendance_leave_balances
CREATE TABLE attendance_leave_balances(
  user_no INTEGER NOT NULL,
  year INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  entitled_days REAL NOT NULL DEFAULT 0 CHECK(entitled_days>=0 AND entitled_days<=366),
  carry_days REAL NOT NULL DEFAULT 0 CHECK(carry_days>=0 AND carry_days<=366),
  updated_by INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(user_no,year,leave_type)
);

-- table attendance_leave_days on attendance_leave_days
CREATE TABLE attendance_leave_days(
  request_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  work_date TEXT NOT NULL,
  units REAL NOT NULL DEFAULT 1,
  slot_start INTEGER NOT NULL DEFAULT 0,
  slot_end INTEGER NOT NULL DEFAULT 1440,
  PRIMARY KEY(request_id,work_date)
);

-- table attendance_leave_requests on attendance_leave_requests
CREATE TABLE attendance_leave_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL,
  leave_type TEXT NOT NULL CHECK(leave_type IN ('annual','sick','personal','menstrual','official','other')),
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  requested_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT '',
  duration_kind TEXT NOT NULL DEFAULT 'full_day' CHECK(duration_kind IN ('full_day','half_day','hours')),
  part TEXT NOT NULL DEFAULT '',
  start_time TEXT NOT NULL DEFAULT '',
  end_time TEXT NOT NULL DEFAULT ''
, stage INTEGER NOT NULL DEFAULT 1);

-- table attendance_overtime_requests on attendance_overtime_requests
CREATE TABLE attendance_overtime_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  requested_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT ''
, stage INTEGER NOT NULL DEFAULT 1);

-- table attendance_period_changes on attendance_period_changes
CREATE TABLE attendance_period_changes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  user_no INTEGER,
  punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  incorporated_close_id INTEGER
);

-- table attendance_period_closes on attendance_period_closes
CREATE TABLE attendance_period_closes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('closed','reopened')),
  snapshot_json TEXT NOT NULL,
  snapshot_sha256 TEXT NOT NULL,
  closed_by INTEGER NOT NULL,
  closed_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reopened_by INTEGER,
  reopened_at TEXT,
  reopen_reason TEXT NOT NULL DEFAULT '',
  UNIQUE(month,version)
);

-- table attendance_person_calendar on attendance_person_calendar
CREATE TABLE attendance_person_calendar(
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  date TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('rest','shift')),
  shift_id INTEGER,
  name TEXT NOT NULL DEFAULT '',
  created_by INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(user_no,date),
  CHECK((kind='rest' AND shift_id IS NULL) OR (kind='shift' AND shift_id IS NOT NULL))
);

-- table attendance_request_approvals on attendance_request_approvals
CREATE TABLE attendance_request_approvals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK(kind IN ('leave','overtime','correction')),
  request_id INTEGER NOT NULL,
  stage INTEGER NOT NULL,
  decision TEXT NOT NULL CHECK(decision IN ('approved','rejected')),
  actor_id INTEGER NOT NULL,
  by_staff INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table attendance_roster_days on attendance_roster_days
CREATE TABLE attendance_roster_days(
  roster_id INTEGER NOT NULL,
  weekday INTEGER NOT NULL CHECK(weekday BETWEEN 0 AND 6),
  workday_shift_id INTEGER,
  holiday_mode TEXT NOT NULL DEFAULT 'same' CHECK(holiday_mode IN ('same','rest','shift')),
  holiday_shift_id INTEGER,
  PRIMARY KEY(roster_id,weekday)
);

-- table attendance_rosters on attendance_rosters
CREATE TABLE attendance_rosters(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table attendance_shift_segments on attendance_shift_segments
CREATE TABLE attendance_shift_segments(
  shift_id INTEGER NOT NULL,
  segment_no INTEGER NOT NULL CHECK(segment_no BETWEEN 1 AND 4),
  start_offset INTEGER NOT NULL CHECK(start_offset>=0 AND start_offset<1440),
  end_offset INTEGER NOT NULL CHECK(end_offset>start_offset AND end_offset<=2880),
  PRIMARY KEY(shift_id,segment_no),
  FOREIGN KEY(shift_id) REFERENCES attendance_shifts(id) ON DELETE CASCADE
);

-- table attendance_shifts on attendance_shifts
CREATE TABLE attendance_shifts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  start_minute INTEGER NOT NULL,
  end_minute INTEGER NOT NULL,
  break_start_minute INTEGER,
  break_end_minute INTEGER,
  late_grace INTEGER NOT NULL DEFAULT 0,
  early_grace INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table attendance_wb_assignments on attendance_wb_assignments
CREATE TABLE attendance_wb_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  plan_id INTEGER NOT NULL REFERENCES attendance_wb_versions(id),
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table attendance_wb_confirmations on attendance_wb_confirmations
CREATE TABLE attendance_wb_confirmations(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  source_revision INTEGER NOT NULL,
  shift_index INTEGER NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table attendance_wb_days on attendance_wb_days
CREATE TABLE attendance_wb_days(
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  PRIMARY KEY(person_id,work_date)
);

-- table attendance_wb_imports on attendance_wb_imports
CREATE TABLE attendance_wb_imports(
  actor INTEGER NOT NULL,
  preview TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(actor,preview)
);

-- table attendance_wb_published on attendance_wb_published
CREATE TABLE attendance_wb_published(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table attendance_wb_versions on attendance_wb_versions
CREATE TABLE attendance_wb_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family INTEGER NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table auth_account_groups on auth_account_groups
CREATE TABLE auth_account_groups(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  PRIMARY KEY(account_id,group_id)
);

-- table auth_account_people on auth_account_people
CREATE TABLE auth_account_people(
  account_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL UNIQUE,
  linked_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table auth_account_prefs on auth_account_prefs
CREATE TABLE auth_account_prefs(
  -- An account's screen preferences (for example the columns of the access log), kept here so that they are
  -- the same on every computer.
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
);

-- table auth_accounts on auth_accounts
CREATE TABLE auth_accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK(role IN ('admin','viewer')),
  enabled INTEGER NOT NULL DEFAULT 1,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  email TEXT NOT NULL DEFAULT ''
, disabled_reason TEXT, last_login_at TEXT);

-- table auth_audit on auth_audit
CREATE TABLE auth_audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor_id INTEGER,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  outcome TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table auth_group_denied on auth_group_denied
CREATE TABLE auth_group_denied(
  -- The items (pages) switched off for a group: the group holds the module's permission word but not this page.
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  PRIMARY KEY(group_id,item)
);

-- table auth_group_permissions on auth_group_permissions
CREATE TABLE auth_group_permissions(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices','remote')),
  PRIMARY KEY(group_id,permission)
);

-- table auth_groups on auth_groups
CREATE TABLE auth_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  builtin TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table auth_limits on auth_limits
CREATE TABLE auth_limits(
  principal TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  blocked_until INTEGER NOT NULL DEFAULT 0
);

-- table auth_remote_challenges on auth_remote_challenges
CREATE TABLE auth_remote_challenges(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);

-- table auth_remote_devices on auth_remote_devices
CREATE TABLE auth_remote_devices(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  verified_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);

-- table auth_reset_challenges on auth_reset_challenges
CREATE TABLE auth_reset_challenges(
  -- A forgotten password is reset with a six-digit code mailed to the account's address. The browser keeps
  -- the challenge token itself, not in a cookie, so the reset also works over plain HTTP on the local network.
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);

-- table auth_sessions on auth_sessions
CREATE TABLE auth_sessions(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL,
  csrf TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- table auth_support_prefs on auth_support_prefs
CREATE TABLE auth_support_prefs(
  account_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
);

-- table auth_support_sessions on auth_support_sessions
CREATE TABLE auth_support_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash BLOB NOT NULL UNIQUE,
  csrf TEXT NOT NULL,
  operator TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);

-- table auth_support_used on auth_support_used
CREATE TABLE auth_support_used(
  nonce TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL
);

-- table biometric_vault on biometric_vault
CREATE TABLE biometric_vault(
  user_no INTEGER PRIMARY KEY,
  card_tag INTEGER NOT NULL,
  source_device TEXT NOT NULL,
  template_blob BLOB NOT NULL,
  record_lengths TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  actor_id INTEGER
);

-- table branches on branches
CREATE TABLE branches(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL DEFAULT '',
  pair_hash TEXT NOT NULL DEFAULT '',
  pair_expires INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  paired_at INTEGER NOT NULL DEFAULT 0,
  last_seen INTEGER NOT NULL DEFAULT 0,
  app_version TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);

-- table clock_sync_runs on clock_sync_runs
CREATE TABLE clock_sync_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  slot TEXT NOT NULL,
  run_date TEXT NOT NULL,
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  ok INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT '',
  UNIQUE(slot,run_date)
);

-- table configured_devices on configured_devices
CREATE TABLE configured_devices(
  device_key TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  node INTEGER NOT NULL,
  name TEXT NOT NULL, retired_at TEXT, model TEXT NOT NULL DEFAULT 'E', area TEXT NOT NULL DEFAULT '', door_name TEXT NOT NULL DEFAULT '', direction TEXT NOT NULL DEFAULT 'single' CHECK(direction IN ('single','in','out')), apply_target INTEGER NOT NULL DEFAULT 1 CHECK(apply_target IN (0,1)), power_saver INTEGER NOT NULL DEFAULT 0 CHECK(power_saver IN (0,1)),
  UNIQUE(address,node)
);

-- table controllers on controllers
CREATE TABLE controllers(
  node INTEGER PRIMARY KEY,
  ip TEXT,
  name TEXT
);

-- table device_clock on device_clock
CREATE TABLE device_clock(
  -- A background pass reads each controller's clock read-only every 10 minutes. drift is the controller's
  -- time minus the host's, in seconds; it is only shown and never used to set a clock automatically.
  device_key TEXT PRIMARY KEY,
  drift INTEGER,
  device_time TEXT,
  read_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table device_config_applied on device_config_applied
CREATE TABLE device_config_applied(
  -- For time zones and holidays: the fingerprint of the computer's content last read back from the
  -- controller and found to match. When the current fingerprint differs, that configuration is pending.
  device_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  verified_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(device_key,kind)
);

-- table device_config_meta on device_config_meta
CREATE TABLE device_config_meta(
  id INTEGER PRIMARY KEY CHECK(id=1)
);

-- table device_link_log on device_link_log
CREATE TABLE device_link_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_device TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('offline','online')),
  at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table device_poll_stats on device_poll_stats
CREATE TABLE device_poll_stats(
  source_device TEXT NOT NULL,
  bucket TEXT NOT NULL,
  ok INTEGER NOT NULL DEFAULT 0,
  fail INTEGER NOT NULL DEFAULT 0,
  drops INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(source_device,bucket)
) WITHOUT ROWID;

-- table device_probe_health on device_probe_health
CREATE TABLE device_probe_health(
  device_key TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK(state IN ('response','transport_error')),
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f','now'))
);

-- table device_scans on device_scans
CREATE TABLE device_scans(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  capacity INTEGER NOT NULL,
  next_slot INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'reading',
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT,
  source TEXT NOT NULL DEFAULT 'soyal-0x87'
);

-- table device_slots on device_slots
CREATE TABLE device_slots(
  scan_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  card_tag INTEGER NOT NULL,
  pin INTEGER NOT NULL,
  mode INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  doors INTEGER NOT NULL,
  expire_y INTEGER NOT NULL,
  expire_m INTEGER NOT NULL,
  expire_d INTEGER NOT NULL,
  level INTEGER NOT NULL,
  option INTEGER NOT NULL,
  PRIMARY KEY(scan_id,user_no)
);

-- table device_upload_attempts on device_upload_attempts
CREATE TABLE device_upload_attempts(
  -- Append-only upload attempts. Never infer device contents from an ACK alone.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  user_no INTEGER NOT NULL,
  preview_token TEXT NOT NULL,
  allowed INTEGER NOT NULL,
  door_bits INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  operation TEXT NOT NULL DEFAULT 'write',
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT
, person_id INTEGER, fingerprint TEXT);

-- table door_commands on door_commands
CREATE TABLE door_commands(
  -- Remote door commands sent by this system. The controller does not always record an event for them,
  -- so this is the system's own record, written before the command is sent.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  node INTEGER NOT NULL,
  door TEXT NOT NULL,
  actor_id INTEGER NOT NULL,
  actor_name TEXT NOT NULL,
  device_name_snapshot TEXT NOT NULL DEFAULT '',
  device_node_snapshot INTEGER,
  state TEXT NOT NULL DEFAULT 'sending', -- sending／confirmed／sent_unconfirmed／failed
  detail TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
, door_name_snapshot TEXT, area_snapshot TEXT, direction_snapshot TEXT);

-- table employment_history on employment_history
CREATE TABLE employment_history(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  old_status TEXT,
  new_status TEXT NOT NULL,
  old_start TEXT,
  new_start TEXT,
  old_end TEXT,
  new_end TEXT,
  changed_by TEXT NOT NULL,
  changed_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table event_collection_notices on event_collection_notices
CREATE TABLE event_collection_notices(
  source_device TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen TEXT NOT NULL DEFAULT (datetime('now')),
  seen_count INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY(source_device,kind)
);

-- table event_punch_links on event_punch_links
CREATE TABLE event_punch_links(
  event_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL
);

-- table event_receipts on event_receipts
CREATE TABLE event_receipts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_device TEXT NOT NULL,
  requested_node INTEGER NOT NULL,
  raw_frame BLOB NOT NULL,
  parser_version INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'received',
  event_id INTEGER,
  detail TEXT NOT NULL DEFAULT '',
  seen_count INTEGER NOT NULL DEFAULT 1,
  first_seen TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(source_device,raw_frame,parser_version)
);

-- table event_transport_detail on event_transport_detail
CREATE TABLE event_transport_detail(
  source_device TEXT PRIMARY KEY,
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table event_transport_health on event_transport_health
CREATE TABLE event_transport_health(
  source_device TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  checked_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_response_at TEXT
);

-- table fingerprint_job_items on fingerprint_job_items
CREATE TABLE fingerprint_job_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  target_device TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  msg TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(job_id,user_no,target_device)
);

-- table fingerprint_jobs on fingerprint_jobs
CREATE TABLE fingerprint_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL CHECK(mode IN ('capture','copy')),
  source_device TEXT NOT NULL,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table holiday_dates on holiday_dates
CREATE TABLE holiday_dates(
  -- Holidays are full dates and may cover several years; controllers take only month and day, so a write to
  -- a controller takes the twelve months from the current month on.
  date TEXT PRIMARY KEY CHECK(length(date)=10),
  name TEXT NOT NULL DEFAULT ''
);

-- table hr_assignment_history on hr_assignment_history
CREATE TABLE hr_assignment_history(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  old_department_id INTEGER,
  old_position_id INTEGER,
  new_department_id INTEGER,
  new_position_id INTEGER,
  old_department TEXT NOT NULL DEFAULT '',
  old_position TEXT NOT NULL DEFAULT '',
  department TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '',
  effective_from TEXT NOT NULL,
  changed_by TEXT NOT NULL,
  changed_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table hr_department_approvers on hr_department_approvers
CREATE TABLE hr_department_approvers(
  department_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  PRIMARY KEY(department_id,user_no)
);

-- table hr_departments on hr_departments
CREATE TABLE hr_departments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
, sort_order INTEGER NOT NULL DEFAULT 0, parent_id INTEGER REFERENCES hr_departments(id), manager_user_no INTEGER);

-- table hr_person_assignments on hr_person_assignments
CREATE TABLE hr_person_assignments(
  person_id INTEGER PRIMARY KEY REFERENCES person_identity(id),
  department_id INTEGER REFERENCES hr_departments(id),
  position_id INTEGER REFERENCES hr_positions(id),
  effective_from TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table hr_positions on hr_positions
CREATE TABLE hr_positions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table legacy_access_group_map on legacy_access_group_map
CREATE TABLE legacy_access_group_map(
  source_group INTEGER PRIMARY KEY CHECK(source_group BETWEEN 0 AND 255),
  group_id INTEGER NOT NULL REFERENCES access_groups(id) ON DELETE CASCADE
);

-- table legacy_user_profiles on legacy_user_profiles
CREATE TABLE legacy_user_profiles(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  gender INTEGER,
  birthday TEXT,
  national_id TEXT,
  phone TEXT,
  email TEXT,
  address TEXT,
  car_no TEXT,
  department1 INTEGER,
  department2 INTEGER,
  attendance_group INTEGER,
  time_zone INTEGER,
  door_group INTEGER,
  access_level INTEGER,
  access_mode INTEGER,
  valid_from TEXT,
  valid_to TEXT,
  expiry_enabled INTEGER,
  department1_name TEXT,
  department2_name TEXT,
  attendance_group_name TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
, phone2 TEXT);

-- table lift_applied on lift_applied
CREATE TABLE lift_applied(
  -- For each lift controller, the floor bits last read back and found to match, recorded only for the user
  -- positions that the system manages.
  device_key TEXT NOT NULL,
  user_no INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY(device_key,user_no)
);

-- table lift_cars on lift_cars
CREATE TABLE lift_cars(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  device_key TEXT NOT NULL UNIQUE,
  boards INTEGER NOT NULL DEFAULT 1 CHECK(boards BETWEEN 1 AND 4),
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table lift_floors on lift_floors
CREATE TABLE lift_floors(
  car_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  relay INTEGER,
  PRIMARY KEY(car_id,name)
);

-- table migration_backups on migration_backups
CREATE TABLE migration_backups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('import_before','import_after','restore_guard','restored_point')),
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table notify_outbox on notify_outbox
CREATE TABLE notify_outbox(
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  tries INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  done_at INTEGER NOT NULL DEFAULT 0
);

-- table param_snapshots on param_snapshots
CREATE TABLE param_snapshots(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  model TEXT NOT NULL,
  name TEXT NOT NULL,
  data TEXT NOT NULL,
  taken_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table payroll_items on payroll_items
CREATE TABLE payroll_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  kind TEXT NOT NULL CHECK(kind IN ('earning','bonus','deduction')),
  label TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(amount>=0),
  note TEXT NOT NULL DEFAULT '',
  payment_date TEXT NOT NULL DEFAULT '',
  withholding_method TEXT NOT NULL DEFAULT 'monthly_table' CHECK(withholding_method IN ('monthly_table','nonmonthly_5','none')),
  nhi_company_salary INTEGER NOT NULL DEFAULT 0 CHECK(nhi_company_salary IN (0,1)),
  nhi_employee_bonus INTEGER NOT NULL DEFAULT 0 CHECK(nhi_employee_bonus IN (0,1)),
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table payroll_profiles on payroll_profiles
CREATE TABLE payroll_profiles(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  effective_from TEXT NOT NULL,
  base_salary INTEGER NOT NULL CHECK(base_salary>=0),
  pay_type TEXT NOT NULL DEFAULT 'monthly' CHECK(pay_type IN ('monthly','daily','hourly','part_time')),
  daily_rate INTEGER NOT NULL DEFAULT 0 CHECK(daily_rate BETWEEN 0 AND 1000000000),
  hourly_rate INTEGER NOT NULL DEFAULT 0 CHECK(hourly_rate BETWEEN 0 AND 1000000000),
  labor_wage INTEGER NOT NULL CHECK(labor_wage>=0),
  health_wage INTEGER NOT NULL CHECK(health_wage>=0),
  pension_wage INTEGER NOT NULL CHECK(pension_wage>=0),
  health_dependents INTEGER NOT NULL DEFAULT 0 CHECK(health_dependents BETWEEN 0 AND 3),
  tax_dependents INTEGER NOT NULL DEFAULT 0 CHECK(tax_dependents BETWEEN 0 AND 11),
  monthly_withholding_method TEXT NOT NULL DEFAULT 'table' CHECK(monthly_withholding_method IN ('table','five_percent')),
  tax_residency TEXT NOT NULL DEFAULT 'unverified' CHECK(tax_residency IN ('resident','nonresident','unverified')),
  employer_pension_rate REAL NOT NULL DEFAULT 6 CHECK(employer_pension_rate BETWEEN 6 AND 100),
  voluntary_pension_rate REAL NOT NULL DEFAULT 0 CHECK(voluntary_pension_rate BETWEEN 0 AND 6),
  disaster_rate_bp INTEGER NOT NULL DEFAULT 0 CHECK(disaster_rate_bp BETWEEN 0 AND 200),
  included INTEGER NOT NULL DEFAULT 1 CHECK(included IN (0,1)),
  exception_note TEXT NOT NULL DEFAULT '',
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  UNIQUE(user_no,effective_from)
);

-- table payroll_runs on payroll_runs
CREATE TABLE payroll_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('preview','approved','reopened')),
  snapshot_json TEXT NOT NULL,
  snapshot_sha256 TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  approved_by INTEGER,
  approved_at TEXT,
  reopen_reason TEXT NOT NULL DEFAULT '',
  UNIQUE(month,version)
);

-- table payroll_source_versions on payroll_source_versions
CREATE TABLE payroll_source_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_key TEXT NOT NULL,
  source_title TEXT NOT NULL,
  source_url TEXT NOT NULL,
  payload BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  record_count INTEGER NOT NULL CHECK(record_count>0),
  effective_from TEXT NOT NULL DEFAULT '',
  applicable_from TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','active','superseded')),
  retrieved_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT
);

-- table pending_clear on pending_clear
CREATE TABLE pending_clear(
  person_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  PRIMARY KEY(person_id,device_key)
);

-- table pending_user_deletes on pending_user_deletes
CREATE TABLE pending_user_deletes(
  user_no INTEGER PRIMARY KEY,
  token TEXT NOT NULL,
  due_at INTEGER NOT NULL,
  actor_id INTEGER,
  actor TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table person_identity on person_identity
CREATE TABLE person_identity(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  retired_at TEXT
);

-- table person_photos on person_photos
CREATE TABLE person_photos(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  photo BLOB NOT NULL,
  thumb BLOB NOT NULL,
  updated_by TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- table punches on punches
CREATE TABLE punches(
  -- One attendance punch, from an import of the legacy .dut files or from a live event.
  user_no INTEGER,
  date TEXT, -- YYYY-MM-DD
  time TEXT, -- HH:MM
  source TEXT, direction TEXT,
  UNIQUE(user_no,date,time)
);

-- table queue_advances on queue_advances
CREATE TABLE queue_advances(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  receipt_id INTEGER NOT NULL,
  device TEXT NOT NULL,
  epoch TEXT NOT NULL,
  position INTEGER NOT NULL,
  raw_frame BLOB NOT NULL,
  state TEXT NOT NULL DEFAULT 'prepared',
  reason TEXT NOT NULL DEFAULT '',
  response BLOB,
  send_started INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT,
  UNIQUE(device,epoch,position)
);

-- table queue_holds on queue_holds
CREATE TABLE queue_holds(
  device TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  held_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table queue_sessions on queue_sessions
CREATE TABLE queue_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device TEXT NOT NULL,
  epoch TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- table scheduled_backup_runs on scheduled_backup_runs
CREATE TABLE scheduled_backup_runs(
  run_date TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'running',
  attempts INTEGER NOT NULL DEFAULT 1,
  backup_id INTEGER,
  secondary_path TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  started_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  finished_at TEXT NOT NULL DEFAULT ''
);

-- table sqlite_sequence on sqlite_sequence
CREATE TABLE sqlite_sequence(name,seq);

-- table time_zones on time_zones
CREATE TABLE time_zones(
  -- The shared time-zone table of the controllers' time-zone command 0x2A: idx is the controller's time-zone
  -- index 1 to 63; the start and end of each of the seven days are in minutes.
  idx INTEGER PRIMARY KEY CHECK(idx BETWEEN 1 AND 63),
  name TEXT NOT NULL DEFAULT '',
  holiday_pass INTEGER NOT NULL DEFAULT 0,
  link INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL DEFAULT 0,
  days TEXT NOT NULL DEFAULT '' -- JSON：[[起,迄]×7]（週日~週六，分鐘）
);

-- table timezone_editors on timezone_editors
CREATE TABLE timezone_editors(
  root INTEGER PRIMARY KEY,
  document TEXT NOT NULL,
  slots TEXT NOT NULL,
  signature TEXT NOT NULL
);

-- table timezone_profiles on timezone_profiles
CREATE TABLE timezone_profiles(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  snapshot TEXT NOT NULL
);

-- table timezone_retired on timezone_retired
CREATE TABLE timezone_retired(
  idx INTEGER PRIMARY KEY,
  reusable INTEGER NOT NULL DEFAULT 0
);

-- table timezone_retired_refs on timezone_retired_refs
CREATE TABLE timezone_retired_refs(
  idx INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  PRIMARY KEY(idx,user_no,device_key)
);

-- table todo_dismissals on todo_dismissals
CREATE TABLE todo_dismissals(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  account_id INTEGER,
  created_at TEXT NOT NULL
);

-- table todo_snoozes on todo_snoozes
CREATE TABLE todo_snoozes(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  until TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  account_id INTEGER,
  created_at TEXT NOT NULL
);

-- table update_runs on update_runs
CREATE TABLE update_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_version TEXT NOT NULL,
  to_version TEXT NOT NULL,
  trigger TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'applying',
  detail TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);

-- table user_access on user_access
CREATE TABLE user_access(
  user_no INTEGER PRIMARY KEY,
  mode INTEGER NOT NULL CHECK(mode BETWEEN 0 AND 3),
  zone INTEGER NOT NULL CHECK(zone BETWEEN 0 AND 63),
  group_id INTEGER NOT NULL,
  zone2 INTEGER NOT NULL DEFAULT 0,
  patrol INTEGER NOT NULL DEFAULT 0,
  fp_card_omit INTEGER NOT NULL DEFAULT 1,
  card_fp_omit INTEGER NOT NULL DEFAULT 1,
  expire_enable INTEGER NOT NULL DEFAULT 0,
  guest INTEGER NOT NULL DEFAULT 0,
  pwd_change INTEGER NOT NULL DEFAULT 0,
  antipassback INTEGER NOT NULL DEFAULT 0,
  expire_y INTEGER NOT NULL DEFAULT 0,
  expire_m INTEGER NOT NULL DEFAULT 0,
  expire_d INTEGER NOT NULL DEFAULT 0
);

-- table users on users
CREATE TABLE users(
  user_no INTEGER PRIMARY KEY,
  card_tag INTEGER,
  card_display TEXT,
  emp_id TEXT,
  name TEXT,
  alias TEXT,
  pin INTEGER,
  dept1 INTEGER,
  dept2 INTEGER,
  employment_status TEXT NOT NULL DEFAULT 'active' CHECK(employment_status IN ('active','leave_pending','inactive')),
  employment_start TEXT,
  employment_end TEXT,
  updated_at TEXT DEFAULT (datetime('now','localtime'))
, lift_floors TEXT NOT NULL DEFAULT '');

-- trigger auth_remote_revoke_account_update on auth_accounts
CREATE TRIGGER auth_remote_revoke_account_update
AFTER UPDATE OF password_hash,username,enabled ON auth_accounts
WHEN OLD.password_hash<>NEW.password_hash OR OLD.username<>NEW.username OR OLD.enabled<>NEW.enabled
BEGIN
  DELETE FROM auth_remote_challenges WHERE account_id=NEW.id;
  DELETE FROM auth_remote_devices WHERE account_id=NEW.id;
END;

-- trigger person_identity_due_delete on person_identity
CREATE TRIGGER person_identity_due_delete AFTER DELETE ON person_identity
WHEN OLD.retired_at IS NULL AND EXISTS(SELECT 1 FROM users WHERE user_no=OLD.user_no) AND NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=OLD.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;

-- trigger person_identity_due_update on person_identity
CREATE TRIGGER person_identity_due_update AFTER UPDATE OF user_no,retired_at ON person_identity
WHEN OLD.retired_at IS NULL AND EXISTS(SELECT 1 FROM users WHERE user_no=OLD.user_no) AND NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=OLD.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;

-- trigger users_identity_due_insert on users
CREATE TRIGGER users_identity_due_insert AFTER INSERT ON users
WHEN NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=NEW.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;

-- trigger users_identity_due_renumber on users
CREATE TRIGGER users_identity_due_renumber AFTER UPDATE OF user_no ON users
WHEN NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=NEW.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;

