// The schema batch texts. Column order within a table is part of the stored format: columns that only a
// migration adds are not here, so that a new file and an upgraded one end with the same order.
#include "core/schema.h"

namespace vorn::core::schema {

// SQLite refuses to change journal_mode to WAL or to change synchronous inside a transaction, so
// this batch has to run outside one. WAL stays with the file, while synchronous and the 10-second
// busy_timeout last as long as the connection and must be set again on the next one. access_events
// has no source_device column here although kBatch06 indexes it, so that column must be added in
// between. In punches, times have minute precision and source is not part of the unique key: an
// imported punch and a live one for the same person at 08:30 are one row, and the second insert
// conflicts.
const std::string_view kBatch01 = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=FULL;
PRAGMA busy_timeout=10000;
CREATE TABLE IF NOT EXISTS pending_user_deletes(
  user_no INTEGER PRIMARY KEY,
  token TEXT NOT NULL,
  due_at INTEGER NOT NULL,
  actor_id INTEGER,
  actor TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE TABLE IF NOT EXISTS users(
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
);
CREATE TABLE IF NOT EXISTS employment_history(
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
CREATE TABLE IF NOT EXISTS legacy_user_profiles(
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
);
CREATE TABLE IF NOT EXISTS controllers(
  node INTEGER PRIMARY KEY,
  ip TEXT,
  name TEXT
);
CREATE TABLE IF NOT EXISTS access_events(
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
);
CREATE TABLE IF NOT EXISTS door_commands(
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
);
CREATE TABLE IF NOT EXISTS punches(
  -- One attendance punch, from an import of the legacy .dut files or from a live event.
  user_no INTEGER,
  date TEXT, -- YYYY-MM-DD
  time TEXT, -- HH:MM
  source TEXT,
  UNIQUE(user_no,date,time)
);
)SQL";

// user_access accepts zone 0 to 63 while time_zones holds 1 to 63, so zone 0 has no row to join
// to. The door_bits default 65535 is sixteen set bits. Deleting an access group cascades to
// legacy_access_group_map when the connection enforces foreign keys, but access_group_devices and
// user_access declare no reference, so their rows have to be removed or moved by the code that
// deletes the group. The length check on holiday_dates refuses an unpadded YYYY-M-D, which has 8
// characters; it tests the length and not the digits.
const std::string_view kBatch02 = R"SQL(
CREATE TABLE IF NOT EXISTS access_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  builtin TEXT NOT NULL DEFAULT '' -- 'all': the system's built-in group 全部門（ALL）
);
CREATE TABLE IF NOT EXISTS legacy_access_group_map(
  source_group INTEGER PRIMARY KEY CHECK(source_group BETWEEN 0 AND 255),
  group_id INTEGER NOT NULL REFERENCES access_groups(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS access_group_devices(
  group_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  door_bits INTEGER NOT NULL DEFAULT 65535, -- the group's door bitmap on this controller; all doors by default
  PRIMARY KEY(group_id,device_key)
);
CREATE TABLE IF NOT EXISTS user_access(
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
CREATE TABLE IF NOT EXISTS time_zones(
  -- The shared time-zone table of the controllers' time-zone command 0x2A: idx is the controller's time-zone
  -- index 1 to 63; the start and end of each of the seven days are in minutes.
  idx INTEGER PRIMARY KEY CHECK(idx BETWEEN 1 AND 63),
  name TEXT NOT NULL DEFAULT '',
  holiday_pass INTEGER NOT NULL DEFAULT 0,
  link INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL DEFAULT 0,
  days TEXT NOT NULL DEFAULT '' -- JSON：[[起,迄]×7]（週日~週六，分鐘）
);
CREATE TABLE IF NOT EXISTS holiday_dates(
  -- Holidays are full dates and may cover several years; controllers take only month and day, so a write to
  -- a controller takes the twelve months from the current month on.
  date TEXT PRIMARY KEY CHECK(length(date)=10),
  name TEXT NOT NULL DEFAULT ''
);
)SQL";

// A retired index and its references are linked by idx alone, with no foreign key, so removing a
// timezone_retired row leaves its timezone_retired_refs rows in place. The three-column key allows
// one reference per index, person and controller. That key starts with idx, so the extra index is
// what lets a lookup by person and controller avoid a full scan. Profile names are unique with
// case counted: "Night" and "night" can both exist, unlike the names of shifts and rosters in
// kBatch30.
const std::string_view kBatch03 = R"SQL(
CREATE TABLE IF NOT EXISTS timezone_editors(
  root INTEGER PRIMARY KEY,
  document TEXT NOT NULL,
  slots TEXT NOT NULL,
  signature TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS timezone_profiles(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  snapshot TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS timezone_retired(
  idx INTEGER PRIMARY KEY,
  reusable INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS timezone_retired_refs(
  idx INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  PRIMARY KEY(idx,user_no,device_key)
);
CREATE INDEX IF NOT EXISTS timezone_retired_person ON timezone_retired_refs(user_no,device_key);
)SQL";

// run_date is the primary key of scheduled_backup_runs, so a day has at most one row and a retry
// must update that row, raising attempts from its starting value of 1, instead of inserting
// another. backup_id may be NULL, which lets the row be written before a backup exists. In
// migration_backups the id follows created_at in the index because the time has whole seconds and
// two backups can share one. A new kind needs a table rebuild in the manner of kBatch12, since
// CREATE TABLE IF NOT EXISTS leaves the CHECK of an existing table as it is.
const std::string_view kBatch04 = R"SQL(
CREATE TABLE IF NOT EXISTS migration_backups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('import_before','import_after','restore_guard','restored_point')),
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS migration_backups_created ON migration_backups(created_at DESC,id DESC);
CREATE TABLE IF NOT EXISTS scheduled_backup_runs(
  run_date TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'running',
  attempts INTEGER NOT NULL DEFAULT 1,
  backup_id INTEGER,
  secondary_path TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  started_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  finished_at TEXT NOT NULL DEFAULT ''
);
)SQL";

// SQLite treats NULLs as different from each other in a unique index, so source_device and port
// are wrapped in COALESCE: two otherwise equal events with port NULL both count as port -1 and
// collide. The other columns are not wrapped, and rows with a NULL user_no or card_tag therefore
// stay distinct. An upsert that names this index as its conflict target must repeat the same
// expressions. Creation fails if the table already holds duplicates, and needs source_device to
// exist. event_punch_links allows one punch per event, while several events in the same minute may
// point to the same punch.
const std::string_view kBatch06 = R"SQL(
DROP INDEX IF EXISTS idx_event_dedup;
CREATE UNIQUE INDEX IF NOT EXISTS idx_event_source_dedup ON access_events(COALESCE(source_device,''),node,event_time,user_no,card_tag,func_code,COALESCE(port,-1));
CREATE INDEX IF NOT EXISTS idx_events_device_func_id ON access_events(source_device, func_code, id);
CREATE TABLE IF NOT EXISTS event_punch_links(
  event_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL
);
)SQL";

// The check id=1 limits device_config_meta to a single row. Slots are keyed by scan, so a new scan
// of a controller adds rows beside the earlier ones and a half-read scan does not overwrite a
// finished one. pending_clear is keyed by person_id and not by user_no, so two people who held the
// same number in turn can each have a clear pending on one controller. The default times in this
// batch are UTC, whereas kBatch01 uses local time; convert before comparing the two. checked_at
// also carries milliseconds, so it is longer than the other time texts.
const std::string_view kBatch07 = R"SQL(
CREATE TABLE IF NOT EXISTS configured_devices(
  device_key TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  node INTEGER NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(address,node)
);
CREATE TABLE IF NOT EXISTS device_config_meta(
  id INTEGER PRIMARY KEY CHECK(id=1)
);
CREATE TABLE IF NOT EXISTS device_clock(
  -- A background pass reads each controller's clock read-only every 10 minutes. drift is the controller's
  -- time minus the host's, in seconds; it is only shown and never used to set a clock automatically.
  device_key TEXT PRIMARY KEY,
  drift INTEGER,
  device_time TEXT,
  read_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS device_probe_health(
  device_key TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK(state IN ('response','transport_error')),
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f','now'))
);
CREATE TABLE IF NOT EXISTS device_scans(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  capacity INTEGER NOT NULL,
  next_slot INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'reading',
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT,
  source TEXT NOT NULL DEFAULT 'soyal-0x87'
);
CREATE TABLE IF NOT EXISTS device_slots(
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
CREATE TABLE IF NOT EXISTS pending_clear(
  person_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  PRIMARY KEY(person_id,device_key)
);
CREATE TABLE IF NOT EXISTS device_upload_attempts(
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
);
)SQL";

// Fills the name and node snapshots of rows that still have an empty name, so a second run leaves
// filled rows alone and a later rename does not alter them. A subquery without a matching
// controller gives NULL, and the outer COALESCE then takes the fallback: node 5 becomes "已刪除的卡機
// #5". access_events.node can be NULL, and joining NULL to text gives NULL, which the NOT NULL
// column would refuse, hence the inner COALESCE to 0; door_commands.node is NOT NULL and needs
// none. configured_devices from kBatch07 must exist first.
const std::string_view kBatch08 = R"SQL(
UPDATE access_events SET
  device_name_snapshot=COALESCE((SELECT d.name FROM configured_devices d WHERE d.device_key=access_events.source_device),'已刪除的卡機 #'||COALESCE(access_events.node,0)),
  device_node_snapshot=COALESCE((SELECT d.node FROM configured_devices d WHERE d.device_key=access_events.source_device),access_events.node)
WHERE device_name_snapshot='';
UPDATE door_commands SET
  device_name_snapshot=COALESCE((SELECT d.name FROM configured_devices d WHERE d.device_key=door_commands.device_key),'已刪除的卡機 #'||door_commands.node),
  device_node_snapshot=COALESCE((SELECT d.node FROM configured_devices d WHERE d.device_key=door_commands.device_key),door_commands.node)
WHERE device_name_snapshot='';
)SQL";

// The trigger deletes an account's remote challenges and remembered devices when its password
// hash, username or enabled flag really changes; an update that writes the same values does
// nothing. It touches those two tables and no others. Usernames and group names ignore ASCII case,
// so "Admin" and "admin" collide. A nonce can enter auth_support_used once, and a second insert
// fails. auth_account_people is one to one, because both columns are unique. The permission words
// must stay equal to those in kBatch13, so that a new file and an upgraded one accept the same
// values. Cascades need foreign key enforcement on the connection.
const std::string_view kBatch09 = R"SQL(
CREATE TABLE IF NOT EXISTS auth_accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK(role IN ('admin','viewer')),
  enabled INTEGER NOT NULL DEFAULT 1,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  email TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS auth_sessions(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL,
  csrf TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS auth_limits(
  principal TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  blocked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS auth_remote_challenges(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS auth_remote_devices(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  account_state BLOB NOT NULL,
  verified_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS auth_remote_revoke_account_update
AFTER UPDATE OF password_hash,username,enabled ON auth_accounts
WHEN OLD.password_hash<>NEW.password_hash OR OLD.username<>NEW.username OR OLD.enabled<>NEW.enabled
BEGIN
  DELETE FROM auth_remote_challenges WHERE account_id=NEW.id;
  DELETE FROM auth_remote_devices WHERE account_id=NEW.id;
END;
CREATE TABLE IF NOT EXISTS auth_reset_challenges(
  -- A forgotten password is reset with a six-digit code mailed to the account's address. The browser keeps
  -- the challenge token itself, not in a cookie, so the reset also works over plain HTTP on the local network.
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS auth_audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  actor_id INTEGER,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  outcome TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS auth_support_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash BLOB NOT NULL UNIQUE,
  csrf TEXT NOT NULL,
  operator TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS auth_support_used(
  nonce TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS auth_support_prefs(
  account_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
);
CREATE TABLE IF NOT EXISTS auth_account_people(
  account_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL UNIQUE,
  linked_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS auth_account_people_user ON auth_account_people(user_no);
CREATE TABLE IF NOT EXISTS auth_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  builtin TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE TABLE IF NOT EXISTS auth_group_permissions(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices','remote')),
  PRIMARY KEY(group_id,permission)
);
CREATE TABLE IF NOT EXISTS auth_account_groups(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  PRIMARY KEY(account_id,group_id)
);
CREATE INDEX IF NOT EXISTS auth_account_groups_group ON auth_account_groups(group_id,account_id);
CREATE TABLE IF NOT EXISTS auth_group_denied(
  -- The items (pages) switched off for a group: the group holds the module's permission word but not this page.
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  PRIMARY KEY(group_id,item)
);
CREATE TABLE IF NOT EXISTS auth_account_prefs(
  -- An account's screen preferences (for example the columns of the access log), kept here so that they are
  -- the same on every computer.
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,key)
);
)SQL";

// app_settings has to exist before kBatch31 inserts its revision row and before the triggers of
// kPersonIdentityWatch fire, since both write to it. A value cannot be NULL, so an unset setting
// is a missing row. clock_sync_runs takes one row per slot and day: two slots on one day give two
// rows, but a second run of the same slot conflicts even if the first had failures, and must
// update the existing row.
const std::string_view kBatch10 = R"SQL(
CREATE TABLE IF NOT EXISTS app_settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS clock_sync_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  slot TEXT NOT NULL,
  run_date TEXT NOT NULL,
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  ok INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT '',
  UNIQUE(slot,run_date)
);
)SQL";

// kBatch29 drops all three tables, so data that has to outlast that batch must not be kept here.
// The permission list is its own, with five words, and is not widened by kBatch12 or kBatch13,
// which rebuild the table for groups. The primary keys start with account_id; the two indexes turn
// the columns round for lookups that start from a person or a permission. auth_accounts from
// kBatch09 is the parent of auth_account_permissions.
const std::string_view kBatch11 = R"SQL(
CREATE TABLE IF NOT EXISTS auth_account_team(
  account_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  PRIMARY KEY(account_id,user_no)
);
CREATE INDEX IF NOT EXISTS auth_account_team_user ON auth_account_team(user_no,account_id);
CREATE TABLE IF NOT EXISTS auth_account_permissions(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll')),
  granted_by INTEGER,
  granted_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(account_id,permission)
);
CREATE INDEX IF NOT EXISTS auth_account_permissions_permission ON auth_account_permissions(permission,account_id);
CREATE TABLE IF NOT EXISTS approval_scopes(
  account_id INTEGER NOT NULL,
  department_id INTEGER NOT NULL,
  PRIMARY KEY(account_id,department_id)
);
)SQL";

// SQLite cannot alter a CHECK in place, so the table is rebuilt: create, copy, drop, rename, in
// that order because the old name must be free before the rename. The new list has six words and
// lacks 'remote'; one stored 'remote' row makes the copy fail, so this step belongs before
// kBatch13 and not after it. Run it inside a transaction: if it stopped halfway, the leftover _v2
// table would make the next CREATE fail. No other index has to be made again, because the primary
// key brings its own.
const std::string_view kBatch12 = R"SQL(
CREATE TABLE auth_group_permissions_v2(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices')),
  PRIMARY KEY(group_id,permission)
);
INSERT INTO auth_group_permissions_v2(group_id,permission) SELECT group_id,permission FROM auth_group_permissions;
DROP TABLE auth_group_permissions;
ALTER TABLE auth_group_permissions_v2 RENAME TO auth_group_permissions;
)SQL";

// The same rebuild as kBatch12, now with 'remote' as the seventh word. Every row that satisfies
// the six-word list also satisfies this one, so the copy cannot fail on the CHECK. Until it has
// run, a file with the six-word table refuses a 'remote' grant. To add another word, extend the
// list in kBatch09 for new files and add a further rebuild for existing ones; editing this text
// does not reach a file that has already passed it.
const std::string_view kBatch13 = R"SQL(
CREATE TABLE auth_group_permissions_v3(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices','remote')),
  PRIMARY KEY(group_id,permission)
);
INSERT INTO auth_group_permissions_v3(group_id,permission) SELECT group_id,permission FROM auth_group_permissions;
DROP TABLE auth_group_permissions;
ALTER TABLE auth_group_permissions_v3 RENAME TO auth_group_permissions;
)SQL";

// A frame that arrives again from the same device under the same parser version meets the unique
// key, so the writer must update seen_count and last_seen there; under a new parser version the
// same bytes get a second receipt. The partial index looks at the 17th byte of raw_frame, as
// substr counts from 1, and a query has to contain the same substr condition to use it. A shorter
// frame yields an empty blob and stays out. device_poll_stats has no rowid: its counters lie
// directly in the primary key tree. device_link_log.at is local time, while the other default
// times here are UTC.
const std::string_view kBatch14 = R"SQL(
CREATE TABLE IF NOT EXISTS event_receipts(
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
CREATE INDEX IF NOT EXISTS event_receipts_power_saver_state ON event_receipts(event_id) WHERE substr(raw_frame,17,1) IN (x'00',x'01');
CREATE TABLE IF NOT EXISTS event_transport_health(
  source_device TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  checked_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_response_at TEXT
);
CREATE TABLE IF NOT EXISTS device_link_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_device TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('offline','online')),
  at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS device_link_log_at ON device_link_log(at);
CREATE TABLE IF NOT EXISTS device_poll_stats(
  source_device TEXT NOT NULL,
  bucket TEXT NOT NULL,
  ok INTEGER NOT NULL DEFAULT 0,
  fail INTEGER NOT NULL DEFAULT 0,
  drops INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(source_device,bucket)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS event_transport_detail(
  source_device TEXT PRIMARY KEY,
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS event_collection_notices(
  source_device TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen TEXT NOT NULL DEFAULT (datetime('now')),
  seen_count INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY(source_device,kind)
);
)SQL";

const std::string_view kBatch15 = R"SQL(
CREATE TABLE IF NOT EXISTS todo_snoozes(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  until TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  account_id INTEGER,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS todo_dismissals(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  account_id INTEGER,
  created_at TEXT NOT NULL
);
)SQL";

// Two partial unique indexes keep the queue strict. A device can have one session that is active
// or blocked, while sessions in other states pile up freely. It can also have one advance in the
// four listed states, so the current advance must leave them before the next row is inserted,
// which starts as 'prepared'. Separately, a position within an epoch is used once for a device,
// even after its advance has ended. The state columns have no CHECK: a word outside the list
// counts as resolved, so a new unresolved state must join the index, and IF NOT EXISTS will not
// change an index that is already there.
const std::string_view kBatch16 = R"SQL(
CREATE TABLE IF NOT EXISTS queue_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device TEXT NOT NULL,
  epoch TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS queue_exclusive_session ON queue_sessions(device) WHERE state IN ('active','blocked');
CREATE TABLE IF NOT EXISTS queue_advances(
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
CREATE UNIQUE INDEX IF NOT EXISTS queue_one_unresolved ON queue_advances(device) WHERE state IN ('prepared','inflight','acknowledged','uncertain');
)SQL";

// The device is the primary key, so a device has at most one hold, and a second one must replace
// the row or be ignored; keeping two reasons side by side is not possible. The table has no
// reference to queue_sessions: a hold can exist without a session and is not removed when a
// session ends. Lifting a hold means deleting its row, as there is no state column.
const std::string_view kBatch17 = R"SQL(
CREATE TABLE IF NOT EXISTS queue_holds(
  device TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  held_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)SQL";

// apply_items sets no unique key, so the same person and controller may be queued again and again;
// the scope index ends in id so that the newest item for that pair is found directly, and the
// queue index serves the search by state and controller. user_no is NOT NULL for every kind, so an
// item that is not about one person still needs a number there, while lift_to and lift_users may
// stay NULL. A job has one apply_run_devices row per controller, and device_config_applied keeps
// one fingerprint per controller and kind, so a new verification overwrites the old one.
const std::string_view kBatch18 = R"SQL(
CREATE TABLE IF NOT EXISTS apply_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS apply_items(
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
CREATE INDEX IF NOT EXISTS apply_items_queue ON apply_items(state,device_key);
CREATE INDEX IF NOT EXISTS apply_items_scope ON apply_items(device_key,user_no,id);
CREATE TABLE IF NOT EXISTS apply_run_devices(
  -- One execution of the synchronisation page gives one row per target controller: 'queued' (items were
  -- queued), 'offline' (skipped, the controller was offline) or 'nothing' (nothing to apply).
  job_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('queued','offline','nothing')),
  pending INTEGER NOT NULL DEFAULT 0,
  msg TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(job_id,device_key)
);
CREATE TABLE IF NOT EXISTS device_config_applied(
  -- For time zones and holidays: the fingerprint of the computer's content last read back from the
  -- controller and found to match. When the current fingerprint differs, that configuration is pending.
  device_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  verified_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(device_key,kind)
);
)SQL";

// The vault keeps one row per user number, so a new capture replaces the earlier template and must
// write the blob and its record_lengths together; neither may be NULL. card_tag is stored beside
// the template because the number alone does not tell whose template it is after a number has been
// reused. In a job, the same person and target can appear once, but another job may queue that
// pair again. The queue index starts with state, so finding queued items does not read the
// finished ones. Deleting a job does not delete its items, since no reference is declared.
const std::string_view kBatch19 = R"SQL(
CREATE TABLE IF NOT EXISTS biometric_vault(
  user_no INTEGER PRIMARY KEY,
  card_tag INTEGER NOT NULL,
  source_device TEXT NOT NULL,
  template_blob BLOB NOT NULL,
  record_lengths TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  actor_id INTEGER
);
CREATE TABLE IF NOT EXISTS fingerprint_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL CHECK(mode IN ('capture','copy')),
  source_device TEXT NOT NULL,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS fingerprint_job_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  target_device TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  msg TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(job_id,user_no,target_device)
);
CREATE INDEX IF NOT EXISTS fingerprint_job_queue ON fingerprint_job_items(state,target_device);
)SQL";

// A run is inserted as 'applying' with finished_at NULL and is updated when it ends, so a row
// still in that form belongs to a run whose end was not recorded. The two times are integers,
// unlike the text times of most tables here, and started_at has no default. SQLite accepts the
// keyword trigger as a column name without quotes.
const std::string_view kBatch20 = R"SQL(
CREATE TABLE IF NOT EXISTS update_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_version TEXT NOT NULL,
  to_version TEXT NOT NULL,
  trigger TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'applying',
  detail TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);
)SQL";

// Name and model of the controller are copied into the row, so a snapshot keeps the values of its
// time when the controller is renamed or deleted. Neither name nor device_key is unique, so
// repeated snapshots add up and must be told apart by id; taken_at has whole seconds and can tie.
const std::string_view kBatch21 = R"SQL(
CREATE TABLE IF NOT EXISTS param_snapshots(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  model TEXT NOT NULL,
  name TEXT NOT NULL,
  data TEXT NOT NULL,
  taken_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)SQL";

// Gives a person an id apart from the user number, which can be reused. If number 12 belonged to
// identity 3 and that row is retired, a new holder of 12 gets a new identity, and rows that refer
// to identity 3 stay with the former holder. The partial index permits any number of retired rows
// per number but one active row. The insert covers users without an active identity, so running it
// again adds nothing when none is lacking. AUTOINCREMENT keeps a deleted id from being given out
// again. users must exist first.
const std::string_view kBatch22 = R"SQL(
CREATE TABLE IF NOT EXISTS person_identity(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  retired_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS active_person_slot ON person_identity(user_no) WHERE retired_at IS NULL;
INSERT INTO person_identity(user_no) SELECT user_no FROM users u WHERE NOT EXISTS(SELECT 1 FROM person_identity p WHERE p.user_no=u.user_no AND p.retired_at IS NULL);
)SQL";

// The text key is what stops a notice from being queued twice: a second insert with the same key
// conflicts, also after the first was dealt with, for as long as the row is kept. Deleting old
// rows therefore allows the same key again. The index lists the rows of one status from oldest to
// newest. done_at starts at 0, not NULL, so test it against 0.
const std::string_view kBatch23 = R"SQL(
CREATE TABLE IF NOT EXISTS notify_outbox(
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  tries INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  done_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS notify_outbox_status ON notify_outbox(status,created_at);
)SQL";

// The id has no AUTOINCREMENT, so the number of a deleted branch can be given out again if it was
// the highest; rows elsewhere that hold a branch number must not outlive the branch. The times are
// integers and start at 0, except created_at, which has no default and must be supplied. The name
// is not unique, so find a branch by id.
const std::string_view kBatch24 = R"SQL(
CREATE TABLE IF NOT EXISTS branches(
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
)SQL";

// The partial index makes department codes unique without regard to ASCII case, so "A1" and "a1"
// collide, yet any number of departments may have no code. Position names carry two rules, and the
// stricter NOCASE index decides; creating it fails on a file that holds two names differing in
// case alone. A person has one current assignment, keyed by identity and not by user number, and a
// change overwrites it, so the old values must go to hr_assignment_history. The history stores
// names as well as ids and therefore still reads correctly after a department is renamed.
// person_identity from kBatch22 is the parent.
const std::string_view kBatch25 = R"SQL(
CREATE TABLE IF NOT EXISTS hr_departments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE UNIQUE INDEX IF NOT EXISTS hr_department_code_unique ON hr_departments(code COLLATE NOCASE) WHERE code<>'';
CREATE TABLE IF NOT EXISTS hr_positions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE UNIQUE INDEX IF NOT EXISTS hr_position_name_nocase ON hr_positions(name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS hr_person_assignments(
  person_id INTEGER PRIMARY KEY REFERENCES person_identity(id),
  department_id INTEGER REFERENCES hr_departments(id),
  position_id INTEGER REFERENCES hr_positions(id),
  effective_from TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE TABLE IF NOT EXISTS hr_assignment_history(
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
CREATE INDEX IF NOT EXISTS hr_assignment_history_person ON hr_assignment_history(person_id,id DESC);
)SQL";

// ADD COLUMN has no IF NOT EXISTS in SQLite, so a second run fails with a duplicate column and the
// caller must run it once per file. The default is required because the column is NOT NULL and
// existing rows need a value; they all read 0, so a sort needs a second key. The column lands last
// in hr_departments.
const std::string_view kBatch26 = "ALTER TABLE hr_departments ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0";

// The picture and its thumbnail must be written in one statement, since neither may be NULL. The
// row hangs on the user number, not on the identity from kBatch22, so the cascade matters: with
// foreign keys enforced, deleting the user removes the photo before the number can pass to
// somebody else. Photos have their own table, so queries on users do not have to read past large
// blobs.
const std::string_view kBatch27 = R"SQL(
CREATE TABLE IF NOT EXISTS person_photos(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  photo BLOB NOT NULL,
  thumb BLOB NOT NULL,
  updated_by TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
)SQL";

// The mode is outside the key of approval_people, so one account cannot both include and exclude
// the same person; switching means updating the row. An override is keyed by the person alone and
// names exactly one account, whereas a department may have several approvers. The approvers are
// user numbers, not account ids, so reaching an account from them goes through
// auth_account_people. The index serves the search from person to accounts, which the primary key
// does not cover.
const std::string_view kBatch28 = R"SQL(
CREATE TABLE IF NOT EXISTS approval_people(
  account_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  mode TEXT NOT NULL CHECK(mode IN ('include','exclude')),
  PRIMARY KEY(account_id,user_no)
);
CREATE INDEX IF NOT EXISTS approval_people_user ON approval_people(user_no,account_id);
CREATE TABLE IF NOT EXISTS approval_overrides(
  user_no INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS hr_department_approvers(
  department_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  PRIMARY KEY(department_id,user_no)
);
)SQL";

// Removes the three tables of kBatch11, with their indexes, which SQLite drops together with a
// table. Rows still needed must be copied elsewhere before this runs, as nothing here saves them.
// IF EXISTS lets the batch pass on a file that lacks some of the tables or has already been
// through it. No table in these batches refers to the dropped ones, so no cascade follows.
const std::string_view kBatch29 = R"SQL(
DROP TABLE IF EXISTS auth_account_permissions;
DROP TABLE IF EXISTS auth_account_team;
DROP TABLE IF EXISTS approval_scopes;
DROP TABLE IF EXISTS external_touch;
)SQL";

// Segment offsets are minutes from the start of the work day and may run into the next one: 22:00
// to 06:00 is 1320 to 1800. A start must lie below 1440 and an end may reach 2880. A personal
// calendar entry has a shift exactly when its kind is 'shift'. The correction index covers pending
// rows alone, so a rejected correction can be filed again. Closing a month again after reopening
// takes a new version, because month and version are unique together. attendance_leave_requests
// has no stage column here; it must be added before kBatch36 copies it.
const std::string_view kBatch30 = R"SQL(
CREATE TABLE IF NOT EXISTS attendance_shifts(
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
CREATE TABLE IF NOT EXISTS attendance_shift_segments(
  shift_id INTEGER NOT NULL,
  segment_no INTEGER NOT NULL CHECK(segment_no BETWEEN 1 AND 4),
  start_offset INTEGER NOT NULL CHECK(start_offset>=0 AND start_offset<1440),
  end_offset INTEGER NOT NULL CHECK(end_offset>start_offset AND end_offset<=2880),
  PRIMARY KEY(shift_id,segment_no),
  FOREIGN KEY(shift_id) REFERENCES attendance_shifts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS attendance_rosters(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS attendance_roster_days(
  roster_id INTEGER NOT NULL,
  weekday INTEGER NOT NULL CHECK(weekday BETWEEN 0 AND 6),
  workday_shift_id INTEGER,
  holiday_mode TEXT NOT NULL DEFAULT 'same' CHECK(holiday_mode IN ('same','rest','shift')),
  holiday_shift_id INTEGER,
  PRIMARY KEY(roster_id,weekday)
);
CREATE TABLE IF NOT EXISTS attendance_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  roster_id INTEGER NOT NULL,
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS attendance_assignment_person ON attendance_assignments(person_id,starts_on,ends_on);
CREATE TABLE IF NOT EXISTS attendance_calendar(
  date TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('holiday','workday','rest','shift')),
  shift_id INTEGER,
  name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS attendance_person_calendar(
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
CREATE INDEX IF NOT EXISTS attendance_person_calendar_date ON attendance_person_calendar(date,user_no);
CREATE TABLE IF NOT EXISTS attendance_corrections(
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
);
CREATE INDEX IF NOT EXISTS attendance_corrections_day ON attendance_corrections(work_date,status,user_no);
CREATE UNIQUE INDEX IF NOT EXISTS attendance_corrections_pending_unique ON attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind) WHERE status='pending';
CREATE TABLE IF NOT EXISTS attendance_overtime_requests(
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
);
CREATE INDEX IF NOT EXISTS attendance_overtime_day ON attendance_overtime_requests(work_date,status,user_no);
CREATE TABLE IF NOT EXISTS attendance_leave_requests(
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
);
CREATE INDEX IF NOT EXISTS attendance_leave_dates ON attendance_leave_requests(start_date,end_date,status,user_no);
CREATE INDEX IF NOT EXISTS attendance_leave_person_overlap ON attendance_leave_requests(user_no,status,start_date,end_date);
CREATE TABLE IF NOT EXISTS attendance_leave_days(
  request_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  work_date TEXT NOT NULL,
  units REAL NOT NULL DEFAULT 1,
  slot_start INTEGER NOT NULL DEFAULT 0,
  slot_end INTEGER NOT NULL DEFAULT 1440,
  PRIMARY KEY(request_id,work_date)
);
CREATE INDEX IF NOT EXISTS attendance_leave_days_quota ON attendance_leave_days(user_no,leave_type,work_date,request_id);
CREATE TABLE IF NOT EXISTS attendance_leave_balances(
  user_no INTEGER NOT NULL,
  year INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  entitled_days REAL NOT NULL DEFAULT 0 CHECK(entitled_days>=0 AND entitled_days<=366),
  carry_days REAL NOT NULL DEFAULT 0 CHECK(carry_days>=0 AND carry_days<=366),
  updated_by INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(user_no,year,leave_type)
);
CREATE TABLE IF NOT EXISTS attendance_period_closes(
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
CREATE INDEX IF NOT EXISTS attendance_period_closes_status ON attendance_period_closes(month,status,version);
CREATE TABLE IF NOT EXISTS attendance_period_changes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  user_no INTEGER,
  punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  incorporated_close_id INTEGER
);
CREATE INDEX IF NOT EXISTS attendance_period_changes_pending ON attendance_period_changes(month,incorporated_close_id);
)SQL";

// Plans are kept as versions: assignments point to a version id, so a later row of the same family
// does not alter an existing assignment, and the index ending in id finds the newest. Published
// days and confirmations also gather rows, with id DESC putting the latest first, while
// attendance_wb_days has one row per person and day that an edit overwrites. An import is keyed by
// actor and preview, so a repeat meets the stored request hash and result. The last insert sets
// the revision to 0 when the key is absent, and a rerun does not reset it. kBatch06, kBatch10 and
// kBatch22 must come first.
const std::string_view kBatch31 = R"SQL(
CREATE TABLE IF NOT EXISTS attendance_wb_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family INTEGER NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS attendance_wb_versions_family ON attendance_wb_versions(kind,family,id);
CREATE TABLE IF NOT EXISTS attendance_wb_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  plan_id INTEGER NOT NULL REFERENCES attendance_wb_versions(id),
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS attendance_wb_assignment_range ON attendance_wb_assignments(person_id,starts_on,ends_on);
CREATE TABLE IF NOT EXISTS attendance_wb_days(
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  PRIMARY KEY(person_id,work_date)
);
CREATE TABLE IF NOT EXISTS attendance_wb_published(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS attendance_wb_published_day ON attendance_wb_published(person_id,work_date,id DESC);
CREATE TABLE IF NOT EXISTS attendance_wb_confirmations(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  source_revision INTEGER NOT NULL,
  shift_index INTEGER NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS attendance_wb_confirm_day ON attendance_wb_confirmations(person_id,work_date,id DESC);
CREATE TABLE IF NOT EXISTS attendance_wb_imports(
  actor INTEGER NOT NULL,
  preview TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(actor,preview)
);
CREATE INDEX IF NOT EXISTS attendance_punch_source_lookup ON event_punch_links(user_no,date,time,event_id);
INSERT OR IGNORE INTO app_settings(key,value) VALUES('attendance_workbench_revision','0');
)SQL";

// request_id belongs to one of three tables depending on kind, so no foreign key can be declared
// and both columns must be used together: leave 5 and overtime 5 are different requests. Deleting
// a request leaves its decisions behind. The index is not unique, so the table itself does not
// stop two decisions for one stage; they are separate rows, told apart by id.
const std::string_view kBatch32 = R"SQL(
CREATE TABLE IF NOT EXISTS attendance_request_approvals(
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
CREATE INDEX IF NOT EXISTS attendance_request_approvals_request ON attendance_request_approvals(kind,request_id);
)SQL";

// The check on record_count refuses a version without records, so an empty result cannot be stored
// as a source. Versions are added and not overwritten, and the index gives the newest row of a
// source first. Nothing in the table limits a source to one active row, so whoever activates a
// version must also mark the earlier one as superseded. applicable_from exists here and is gone
// after kBatch34Create and kBatch34Finish; IF NOT EXISTS leaves the rebuilt table alone if this
// batch runs again.
const std::string_view kBatch33 = R"SQL(
CREATE TABLE IF NOT EXISTS payroll_source_versions(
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
CREATE INDEX IF NOT EXISTS payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC);
)SQL";

// First half of a rebuild that removes applicable_from. The caller must copy the rows between this
// batch and kBatch34Finish, and must name the columns: the old table has 13 and the new one 12, so
// SELECT * does not fit. Copy the ids too, as they give the order of versions. The index is
// dropped here because index names are shared by the whole database and kBatch34Finish creates the
// same name again.
const std::string_view kBatch34Create = R"SQL(
DROP INDEX IF EXISTS payroll_source_versions_latest;
CREATE TABLE payroll_source_versions_v2(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_key TEXT NOT NULL,
  source_title TEXT NOT NULL,
  source_url TEXT NOT NULL,
  payload BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  record_count INTEGER NOT NULL CHECK(record_count>0),
  effective_from TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','active','superseded')),
  retrieved_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT
);
)SQL";

// Run this only after the rows are in payroll_source_versions_v2, since the first statement
// destroys the old table. The drop has to precede the rename, which needs the name free. The index
// comes last, on the final table, and has no IF NOT EXISTS, so it fails if the name was not
// released. Keep both halves and the copy in one transaction, so that a failure brings the old
// table back.
const std::string_view kBatch34Finish = R"SQL(
DROP TABLE payroll_source_versions;
ALTER TABLE payroll_source_versions_v2 RENAME TO payroll_source_versions;
CREATE INDEX payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC);
)SQL";

// A person has one profile per start date, and the descending index finds the newest profile not
// later than a given date. Amounts in payroll_items cannot be negative, so the kind carries the
// sign: a deduction of 500 is stored as 500 with kind 'deduction', and summing amounts without
// looking at kind gives a wrong total. A month may have several runs, each with its own version
// and snapshot. The references to users have no cascade, so with foreign keys enforced a person
// with profiles or items cannot be deleted. Rates outside the stated bounds make the insert fail.
const std::string_view kBatch35 = R"SQL(
CREATE TABLE IF NOT EXISTS payroll_profiles(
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
CREATE INDEX IF NOT EXISTS payroll_profiles_effective ON payroll_profiles(user_no,effective_from DESC);
CREATE TABLE IF NOT EXISTS payroll_items(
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
CREATE INDEX IF NOT EXISTS payroll_items_month ON payroll_items(month,user_no,id);
CREATE TABLE IF NOT EXISTS payroll_runs(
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
CREATE INDEX IF NOT EXISTS payroll_runs_month ON payroll_runs(month,version DESC);
)SQL";

// The stage column joined the table by migration before this rebuild runs; it is carried across so that the
// approval stage of every stored request survives.
const std::string_view kBatch36 = R"SQL(
CREATE TABLE attendance_leave_requests_v2(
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
  end_time TEXT NOT NULL DEFAULT '',
  stage INTEGER NOT NULL DEFAULT 1
);
INSERT INTO attendance_leave_requests_v2(id,user_no,start_date,end_date,leave_type,reason,status,requested_by,created_at,reviewed_by,reviewed_at,review_note,duration_kind,part,start_time,end_time,stage)
  SELECT id,user_no,start_date,end_date,leave_type,reason,status,requested_by,created_at,reviewed_by,reviewed_at,review_note,duration_kind,part,start_time,end_time,stage FROM attendance_leave_requests;
DROP TABLE attendance_leave_requests;
ALTER TABLE attendance_leave_requests_v2 RENAME TO attendance_leave_requests;
CREATE INDEX IF NOT EXISTS attendance_leave_dates ON attendance_leave_requests(start_date,end_date,status,user_no);
CREATE INDEX IF NOT EXISTS attendance_leave_person_overlap ON attendance_leave_requests(user_no,status,start_date,end_date);
)SQL";

// Expands each leave request into one row per day. The first part gives the start date, and the
// recursive part adds a day while the date is before the end: the 3rd to the 5th gives 3, 4 and 5,
// and a one-day leave gives one row. The comparison works on text because YYYY-MM-DD sorts in date
// order. The rows are whole days, units 1 from minute 0 to 1440, whatever the request's status or
// duration_kind. OR IGNORE keeps a day that is already stored, such as a half day, and makes a
// rerun harmless to it.
const std::string_view kBatch37 = R"SQL(
WITH RECURSIVE leave_walk(request_id,user_no,leave_type,work_date,end_date) AS (
  SELECT id,user_no,leave_type,start_date,end_date FROM attendance_leave_requests
  UNION ALL
  SELECT request_id,user_no,leave_type,date(work_date,'+1 day'),end_date FROM leave_walk WHERE work_date<end_date
)
INSERT OR IGNORE INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units,slot_start,slot_end)
  SELECT request_id,user_no,leave_type,work_date,1,0,1440 FROM leave_walk;
)SQL";

// Names and controllers are both unique, so one controller serves one car. A floor is identified
// by car and name, which makes renaming a floor a change of its key; seq is not unique and can
// tie. Within a car a relay can be given to one floor, while floors without a relay are left out
// of that index and may be many. lift_floors has no reference to lift_cars, so deleting a car must
// delete its floors as well, and lift_applied is keyed by controller and not by car.
const std::string_view kBatch38 = R"SQL(
CREATE TABLE IF NOT EXISTS lift_cars(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  device_key TEXT NOT NULL UNIQUE,
  boards INTEGER NOT NULL DEFAULT 1 CHECK(boards BETWEEN 1 AND 4),
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE TABLE IF NOT EXISTS lift_floors(
  car_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  relay INTEGER,
  PRIMARY KEY(car_id,name)
);
CREATE UNIQUE INDEX IF NOT EXISTS lift_floors_relay ON lift_floors(car_id,relay) WHERE relay IS NOT NULL;
CREATE TABLE IF NOT EXISTS lift_applied(
  -- For each lift controller, the floor bits last read back and found to match, recorded only for the user
  -- positions that the system manages.
  device_key TEXT NOT NULL,
  user_no INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY(device_key,user_no)
);
)SQL";

// The first index is on an expression, and SQLite uses it when the query spells out the same
// COALESCE; a sort by created_at alone does not match. It falls back to event_time and then to
// empty text because both columns can be NULL, whereas door_commands.created_at cannot and is
// indexed plainly. The id at the end settles rows of the same second, so paging has a fixed order.
// The name index uses NOCASE and serves comparisons with that collation, not the default
// case-sensitive ones.
const std::string_view kAccessLogIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS access_events_log_order ON access_events(COALESCE(created_at,event_time,''),id);
CREATE INDEX IF NOT EXISTS access_events_log_time ON access_events(event_time);
CREATE INDEX IF NOT EXISTS access_events_log_name ON access_events(name_snapshot COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS door_commands_log_order ON door_commands(created_at,id);
)SQL";

// The unique key of queue_advances starts with device, so it does not help a search by session;
// the two indexes here do, one in position order and one for a given state in position order. For
// receipts, one index leads to a device's latest id and the other to its latest last_seen, which
// can be different rows because a repeated frame updates last_seen on an old id. users_card_tag is
// not unique: it speeds up a search by card and does not stop two people from having the same tag.
const std::string_view kLookupIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS event_receipts_device_latest ON event_receipts(source_device,id);
CREATE INDEX IF NOT EXISTS event_receipts_device_seen ON event_receipts(source_device,last_seen);
CREATE INDEX IF NOT EXISTS queue_advances_session_order ON queue_advances(session_id,position);
CREATE INDEX IF NOT EXISTS queue_advances_session_state ON queue_advances(session_id,state,position);
CREATE INDEX IF NOT EXISTS users_card_tag ON users(card_tag);
)SQL";

// These indexes hold just the rows that match their WHERE, so a check that usually finds little
// reads a small index instead of the whole table. A query has to contain the same condition, or
// SQLite cannot use the index; change the two together. The one on door_commands fits the second
// UPDATE of kBatch08. auth_accounts.disabled_reason is not among the columns of kBatch09, so it
// must have been added before this batch, and the payroll index needs kBatch35. Since the names
// are fixed, an altered condition needs a DROP or a new name to reach an existing file.
const std::string_view kOpenCheckIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS users_leave_pending_end ON users(employment_end) WHERE employment_status='leave_pending';
CREATE INDEX IF NOT EXISTS users_inactive ON users(employment_status) WHERE employment_status='inactive';
CREATE INDEX IF NOT EXISTS user_access_granted ON user_access(user_no) WHERE mode<>0;
CREATE INDEX IF NOT EXISTS auth_accounts_offboarded ON auth_accounts(id) WHERE enabled=0 AND disabled_reason='offboarding';
CREATE INDEX IF NOT EXISTS door_commands_device_name_pending ON door_commands(id) WHERE device_name_snapshot='';
CREATE INDEX IF NOT EXISTS payroll_items_bonus_monthly_table ON payroll_items(id) WHERE kind='bonus' AND withholding_method='monthly_table';
)SQL";

// The triggers set the flag person_identity_due when a user is left without an active identity: by
// a new user, a changed number, or an identity that is retired, moved or deleted while its user
// remains. They create no identity themselves; the insert in kBatch22 is the kind of statement
// that fills the gap. The check runs at once, so adding the user before the identity sets the
// flag, and adding the identity first does not. OR IGNORE keeps an existing row whatever its
// value, so clear the flag by deleting the row; setting it to '0' would block later marks.
const std::string_view kPersonIdentityWatch = R"SQL(
CREATE TRIGGER IF NOT EXISTS users_identity_due_insert AFTER INSERT ON users
WHEN NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=NEW.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;
CREATE TRIGGER IF NOT EXISTS users_identity_due_renumber AFTER UPDATE OF user_no ON users
WHEN NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=NEW.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;
CREATE TRIGGER IF NOT EXISTS person_identity_due_update AFTER UPDATE OF user_no,retired_at ON person_identity
WHEN OLD.retired_at IS NULL AND EXISTS(SELECT 1 FROM users WHERE user_no=OLD.user_no) AND NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=OLD.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;
CREATE TRIGGER IF NOT EXISTS person_identity_due_delete AFTER DELETE ON person_identity
WHEN OLD.retired_at IS NULL AND EXISTS(SELECT 1 FROM users WHERE user_no=OLD.user_no) AND NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=OLD.user_no AND retired_at IS NULL)
BEGIN INSERT OR IGNORE INTO app_settings(key,value) VALUES('person_identity_due','1'); END;
)SQL";

// Rebuilds lift_cars with the columns and constraints of kBatch38, so that an existing file ends
// with the same definition as a new one. The ids are copied because lift_floors.car_id refers to
// them by value, and with no declared foreign key the drop leaves the floors untouched. The copy
// fails on a repeated name or controller, or on boards outside 1 to 4, and a surrounding
// transaction is then needed to get back to the old table. New ids continue from the highest one
// copied.
const std::string_view kBatch39 = R"SQL(
CREATE TABLE lift_cars_v2(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  device_key TEXT NOT NULL UNIQUE,
  boards INTEGER NOT NULL DEFAULT 1 CHECK(boards BETWEEN 1 AND 4),
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
INSERT INTO lift_cars_v2(id,name,device_key,boards,created_at) SELECT id,name,device_key,boards,created_at FROM lift_cars;
DROP TABLE lift_cars;
ALTER TABLE lift_cars_v2 RENAME TO lift_cars;
)SQL";

}  // namespace vorn::core::schema
