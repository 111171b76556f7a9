// Dashboard data: the overview, the to-do list and the catalog of groups, controllers and time zones; the loaders
// the people and access views share (the people list and its columns, the sync state, the main data load, the
// person editor's door-group and time-zone panels) and the person editor's icons.
// The access catalogue: groups with their doors, controllers, user capacity and time zones. A refusal raises its
// message; the person editor's door-group and time-zone panels redraw from it with the people screens.
async function loadCatalog() {
  const j = await getJson('/api/access');
  if (!j || !j.ok) throw new Error((j && j.msg) || '讀取失敗');
  CATALOG = j;
  if (typeof personCatalogRedraw === 'function') personCatalogRedraw();
  return CATALOG;
}

// ---- To-do bar (the top of the access-log view) -------------------------------------------------------------
// One GET /api/overview fills it: the to-do list by state, its snoozes, the sources that could not be read, the
// held collections and the rooms button. A failed read leaves the bar as it was; every action reads it again.
const OV_TODO_KIND = {
  people: '人員同步', device: '卡機', queue: '事件收取', job: '同步工作', fingerprint: '指紋工作', attendance: '考勤',
  request: '申請', backup: '備份', update: '程式更新',
};
const OV_TODO_STATE = [['action', '需要處理'], ['progress', '處理中'], ['waiting', '等待中']];
const OVF = { data: null };
const OVW = { state: '', all: false, snoozed: false, focus: false };
let OV_SHOWN = [], OV_SNOOZED = [], OV_WIRED = false;

function ovKindLabel(kind) { return OV_TODO_KIND[kind] || kind; }
function ovMayRead() {
  return hasPermission('people') || hasPermission('access') || hasPermission('system') ||
    !!(AUTH && (AUTH.is_manager || AUTH.person_user_no != null));
}

async function loadOverview() {
  if (!AUTH || !ovMayRead()) return;
  let j;
  try { j = await getJson('/api/overview'); } catch (e) { return; }
  if (!j || j.ok !== true) return;
  OVF.data = j;
  renderOverview();
}

function ovItemHtml(t, i) {
  const acts = [];
  if (String(t.key || '').startsWith('device_offline:') && hasPermission('access')) {
    acts.push('<button type="button" class="btn sm ghost" data-ov-retire="' + i + '">這台已拆除？停用</button>');
  }
  if (t.snoozable) {
    const days = t.domain === 'system' ? [1] : [1, 7, 30];
    acts.push('<select class="sm" data-ov-snooze="' + i + '" aria-label="暫緩"><option value="">暫緩…</option>' +
      days.map((d) => '<option value="' + d + '">' + d + ' 天</option>').join('') + '</select>');
  }
  acts.push('<button type="button" class="btn sm" data-ov-open="' + i + '">處理 →</button>');
  if (t.domain === 'access' || t.domain === 'system') {
    acts.push('<button type="button" class="btn sm ghost" data-ov-dismiss="' + i + '">刪除警告</button>');
  }
  return '<div class="ov-item" data-ov-key="' + esc(t.key) + '">' +
    '<div><span class="badge ' + (t.state === 'action' ? 'warn' : 'info') + '">' + esc(ovKindLabel(t.kind)) + '</span> <b>' + esc(t.title) + '</b></div>' +
    '<div class="small">' + esc(t.subject) + (t.meta ? ' · ' + esc(t.meta) : '') + '</div>' +
    '<div class="small muted">' + esc(t.reason) + '</div>' +
    '<div class="toolbar ov-actions">' + acts.join('') + '</div></div>';
}

function renderOverview() {
  const j = OVF.data;
  const bar = $('lgx-todo');
  if (!j || !bar) return;
  ovWire();
  const todos = Array.isArray(j.todos) ? j.todos : [];
  const failures = Array.isArray(j.todo_failures) ? j.todo_failures : [];
  const snoozed = Array.isArray(j.snoozed) ? j.snoozed : [];
  const ing = j.ingestion && j.ingestion.ok === true ? j.ingestion : null;
  const holds = ing && ing.queue_model && Array.isArray(ing.queue_model.holds) ? ing.queue_model.holds : [];

  const counts = {};
  todos.forEach((t) => { counts[t.state] = (counts[t.state] || 0) + 1; });
  if (!OVW.state || !counts[OVW.state]) {
    const first = OV_TODO_STATE.find((s) => counts[s[0]]);
    const next = first ? first[0] : 'action';
    if (next !== OVW.state) OVW.all = false;
    OVW.state = next;
  }
  const filters = $('ov-work-filters');
  filters.hidden = !todos.length;
  filters.innerHTML = OV_TODO_STATE.map((s) => '<button type="button" class="btn sm" data-ov-state="' + s[0] + '" aria-pressed="' +
    (s[0] === OVW.state) + '">' + esc(s[1]) + ' ' + (counts[s[0]] || 0) + '</button>').join('');
  $('ov-work-warn').innerHTML = failures.length
    ? '<p class="small warn-text">部分來源暫時無法更新：' + esc(failures.join('；')) + '。已顯示成功讀取的資料，不代表沒有待辦。</p>' : '';

  const ofState = todos.filter((t) => t.state === OVW.state);
  OV_SHOWN = OVW.all ? ofState : ofState.slice(0, 5);
  $('ov-work-list').innerHTML = !todos.length ? '<p class="muted">✓ 目前沒有待處理事項</p>' : OV_SHOWN.map(ovItemHtml).join('');
  const toggle = $('ov-work-all');
  toggle.hidden = ofState.length <= 5;
  toggle.textContent = OVW.all ? '收合' : '顯示全部（共 ' + ofState.length + ' 筆）';

  OV_SNOOZED = snoozed;
  const sbar = $('ov-snoozed-bar');
  sbar.hidden = !snoozed.length;
  sbar.innerHTML = snoozed.length ? '<span class="small">已暫緩 ' + snoozed.length + ' 項 · </span><a href="#" data-ov-snoozed-toggle>' +
    (OVW.snoozed ? '收合' : '查看') + '</a>' : '';
  $('ov-snoozed').innerHTML = snoozed.length && OVW.snoozed ? snoozed.map((s, i) => {
    const t = s.todo || {};
    const may = (t.domain === 'access' && hasPermission('access')) || (t.domain === 'system' && hasPermission('system'));
    return '<div class="ov-item ov-snoozed-item" data-ov-key="' + esc(t.key) + '"><div><b>' + esc(t.title) + '</b> · ' + esc(t.subject) + '</div>' +
      '<div class="small muted">' + esc(s.account || '—') + ' 於 ' + esc(localTimestamp(s.created_at)) + ' 暫緩，至 ' + esc(localTimestamp(s.until)) +
      (s.reason ? ' · 原因：' + esc(s.reason) : '') + '</div>' +
      (may ? '<button type="button" class="btn sm" data-ov-unsnooze="' + i + '">恢復提醒</button>' : '') + '</div>';
  }).join('') : '';

  const names = new Map(((typeof CATALOG !== 'undefined' && CATALOG && CATALOG.devices) || []).map((d) => [d.key, d.name]));
  $('ov-holds').innerHTML = holds.map((h) =>
    '<div class="lgx-hold" data-ov-hold="' + esc(h.device) + '"><div><b>收取暫停</b> · ' + esc(names.get(h.device) || '') + ' ' + esc(h.device) + '</div>' +
    '<div class="small muted">' + esc(holdReasonText(h.reason)) + ' · ' + esc(localTimestamp(h.held_at)) + '</div>' +
    (hasPermission('access') ? '<button type="button" class="btn sm" data-ov-resolve="' + esc(h.device) + '">確認後恢復收取</button>' : '') +
    '</div>').join('');

  const total = todos.length + holds.length;
  bar.hidden = total === 0 && !failures.length;
  bar.classList.toggle('alarm', holds.length > 0 || todos.some((t) => t.state === 'action' && (t.kind === 'device' || t.kind === 'queue')));
  $('lgx-todo-title').textContent = total ? '待處理 ' + total + ' 件' : '待處理';
  const byKind = [];
  todos.forEach((t) => {
    const k = byKind.find((x) => x[0] === t.kind);
    if (k) k[1] += 1; else byKind.push([t.kind, 1]);
  });
  const parts = byKind.map((k) => ovKindLabel(k[0]) + ' ' + k[1]);
  if (holds.length) parts.push('收取暫停 ' + holds.length);
  $('lgx-todo-sum').textContent = parts.join('、');

  const rooms = j.rooms;
  $('ov-rooms').innerHTML = rooms && rooms.total > 0 && canSee('rooms', 'list')
    ? '<button type="button" class="btn" data-ov-rooms>房間　用電中 ' + esc(rooms.occupied || 0) + '／共 ' + esc(rooms.total) +
      (rooms.offline > 0 ? ' 離線 ' + esc(rooms.offline) : '') + ' 查看各樓層 →</button>' : '';

  if (OVW.focus) {
    OVW.focus = false;
    bar.hidden = false;
    bar.scrollIntoView({ block: 'start' });
  }
}

// One action of the bar: its control stays disabled while the request runs; the overview is read again after.
async function ovAct(control, path, data, failText) {
  if (control) control.disabled = true;
  try {
    const r = await post(path, data);
    toast((r && r.msg) || '', !!(r && r.ok));
  } catch (e) {
    toast(failText, false);
  }
  if (control) control.disabled = false;
  await loadOverview();
}

// "處理 →": the item's route, prefilled with what its target carries. The controller and the date travel in the
// address; the person, the job and the request kind are set on the page they open.
async function ovOpen(t) {
  const target = t.target || {};
  const pick = (k) => (target[k] === undefined || target[k] === null ? '' : String(target[k]));
  const user_no = pick('user_no'), job = pick('job_id'), kind = pick('request_kind'), employment = pick('employment');
  const q = new URLSearchParams();
  if (pick('device_key')) q.set('device', pick('device_key'));
  if (pick('date')) q.set('date', pick('date'));
  const [m, p] = String(t.route || 'log/list').split('/');
  const view = m + '/' + (p || 'list');
  if (view === 'people/list' && user_no) {
    // The person by number, under any employment state but that of people who have left.
    q.set('q', user_no);
    q.set('emp', employment === 'inactive' ? 'inactive' : 'all');
  }
  if (view === 'access/sync' && job) aplSetJob(Number(job));
  if (view === 'access/fingerprints' && job) FP.job = Number(job);
  if ((view === 'attendance/manager' || view === 'attendance/requests') && $('req-q')) {
    $('req-q').value = user_no;
    $('req-kind').value = ['correction', 'overtime', 'leave'].includes(kind) ? kind : 'all';
  }
  const qs = q.toString();
  await go(m, p || 'list', true, '#' + view + (qs ? '?' + qs : ''));
  if (view === 'people/list' && user_no && ROUTE.module + '/' + ROUTE.page === view) {
    PICK.clear();
    PICK.add(Number(user_no));
    renderUsers();
  }
}

function ovWire() {
  if (OV_WIRED) return;
  const bar = $('lgx-todo');
  const rooms = $('ov-rooms');
  if (!bar) return;
  OV_WIRED = true;
  bar.addEventListener('click', async (ev) => {
    const el = ev.target.closest('[data-ov-state],[data-ov-retire],[data-ov-open],[data-ov-dismiss],[data-ov-unsnooze],[data-ov-resolve],[data-ov-snoozed-toggle],#ov-work-all');
    if (!el) return;
    ev.preventDefault();
    if (el.id === 'ov-work-all') { OVW.all = !OVW.all; renderOverview(); return; }
    if (el.hasAttribute('data-ov-state')) {
      const s = el.getAttribute('data-ov-state');
      if (s !== OVW.state) { OVW.state = s; OVW.all = false; }
      renderOverview();
      return;
    }
    if (el.hasAttribute('data-ov-snoozed-toggle')) { OVW.snoozed = !OVW.snoozed; renderOverview(); return; }
    if (el.hasAttribute('data-ov-resolve')) {
      if (!confirm('請先確認卡機狀態與 701 等其他程式沒有同時讀取。恢復後會重新讀取最舊事件；已收過的事件不會重複入庫。確定恢復？')) return;
      try {
        const r = await post('/api/queue/resolve', { device: el.getAttribute('data-ov-resolve') });
        toast((r && r.msg) || '', !!(r && r.ok));
      } catch (e) {
        toast(e.message, false);
      }
      const log = document.querySelector('section[data-view="log/list"]');
      if (log && !log.hidden) loadOverview();
      return;
    }
    if (el.hasAttribute('data-ov-unsnooze')) {
      const s = OV_SNOOZED[Number(el.getAttribute('data-ov-unsnooze'))];
      if (s && s.todo) await ovAct(el, '/api/todos/unsnooze', { key: s.todo.key }, '恢復提醒失敗');
      return;
    }
    const t = OV_SHOWN[Number(el.getAttribute('data-ov-retire') || el.getAttribute('data-ov-open') || el.getAttribute('data-ov-dismiss'))];
    if (!t) return;
    if (el.hasAttribute('data-ov-open')) { ovOpen(t); return; }
    if (el.hasAttribute('data-ov-dismiss')) {
      if (!confirm('刪除這項首頁警告？工作紀錄保留，狀況改變時會重新提醒。')) return;
      await ovAct(el, '/api/todos/dismiss', { key: t.key }, '刪除警告失敗');
      return;
    }
    const key = (t.target && t.target.device_key) || '';
    const devices = (OVF.data && OVF.data.devices && Array.isArray(OVF.data.devices.devices)) ? OVF.data.devices.devices : [];
    const d = devices.find((x) => x && x.key === key);
    const name = (d && d.name) || key;
    if (!confirm('停用「' + name + '」？停用後不再輪詢這台卡機，設定與歷史保留，日後可重新啟用。')) return;
    await ovAct(el, '/api/device/retire', { action: 'retire', key }, '停用失敗');
  });
  bar.addEventListener('change', async (ev) => {
    const el = ev.target.closest('[data-ov-snooze]');
    if (!el || !el.value) return;
    const t = OV_SHOWN[Number(el.getAttribute('data-ov-snooze'))];
    const days = el.value;
    const reason = prompt('暫緩 ' + days + ' 天。狀況改變或解決後會自動恢復提醒。原因（可留空）：');
    if (reason === null || !t) { el.value = ''; return; }
    await ovAct(el, '/api/todos/snooze', { key: t.key, days, reason }, '暫緩失敗');
  });
  if (rooms) rooms.addEventListener('click', (ev) => { if (ev.target.closest('[data-ov-rooms]')) go('rooms', 'list'); });
}

// The texts of the reason codes that hold a controller's event collection; a code not listed is shown as it is.
const HOLD_REASON = {
  advance_not_proven: '送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）',
  response_not_verified_ack: '卡機回覆不是預期的確認',
  send_result_unknown: '移除指令送出後沒有收到回覆',
  postflight_read_failed: '移除後讀取佇列失敗；系統每幾秒會自動重新核對（只讀取、不重送），通過就恢復收取',
  preflight_read_failed: '移除前重新讀取失敗',
  head_changed: '移除前最舊事件已改變',
  unknown_event_not_eligible: '舊版留下的未命名事件正在自動核對；成功後會略過並繼續收取',
  receipt_not_verified: '異常事件正在自動核對；略過前會先確認卡機佇列已前進',
  receipt_source_mismatch: '事件來源站號與設定不符；正在核對並略過，不會納入通行紀錄',
  persisted_attendance_missing: '通行事件對應的打卡紀錄缺漏',
  session_blocked: '先前的收取工作未完成，需要讀回確認',
  model_mismatch_e: '設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（VK-110H／120H 請選 H 系列）',
  queue_status_unrecognized: '卡機佇列狀態格式無法辨識',
  'database is locked': '資料庫曾被其他程式暫時鎖定；移除指令未送出，系統會自動重新讀取並繼續收取',
};
function holdReasonText(code) { return HOLD_REASON[code] || code; }

// An event's badge, coloured by the text before "｜".
function eventBadge(text) {
  const t = String(text || '') || '其他事件';
  const tag = t.split('｜')[0];
  let tone = 'info';
  if (tag === '本系統') tone = /已回覆$/.test(t) ? 'info' : 'warn';
  else if (tag === '允許') tone = 'ok';
  else if (tag === '拒絕' || tag === '警報' || tag === '故障') tone = 'bad';
  else if (tag === '求助' || tag === '設備') tone = 'warn';
  return '<span class="badge ' + tone + '">' + esc(t) + '</span>';
}

// ---- People list ------------------------------------------------------------------------------------------
const PEOPLE_COLUMNS = [
  ['position', '用戶位置'], ['name', '姓名'], ['emp_id', '工號'], ['department', '部門'], ['card', '卡號'], ['access', '通行'],
  ['reminder', '提醒'], ['alias', '別名'], ['title', '職稱'], ['group', '門組'], ['lift', '樓層'], ['start', '到職日'],
];
const PEOPLE_DEFAULT_COLUMNS = PEOPLE_COLUMNS.slice(0, 7).map((c) => c[0]);
let peopleColumns = PEOPLE_DEFAULT_COLUMNS.slice(), peopleSort = '', peopleDesc = false, peopleColumnsLoaded = false;
let DATA_LOAD_BUSY = null;
const REMINDER_TEXT = { 1: ['需處理', 'bad'], 2: ['待同步', 'warn'], 3: ['待離職', 'warn'], 4: ['已離職', 'info'] };

function peopleColumnLabel(key) {
  if (key === 'department') { if (isLodging()) return '房號'; if (isCommunity()) return '戶別'; }
  const c = PEOPLE_COLUMNS.find((x) => x[0] === key);
  return c ? c[1] : key;
}

// The account's chosen columns (preference people_columns), read once; unknown keys are dropped.
async function loadPeopleColumns() {
  if (peopleColumnsLoaded) return peopleColumns;
  peopleColumnsLoaded = true;
  try {
    const j = await getJson('/api/prefs?key=people_columns');
    const keys = String((j && j.value) || '').split(',').filter((k) => PEOPLE_COLUMNS.some((c) => c[0] === k));
    if (keys.length) peopleColumns = Array.from(new Set(keys));
  } catch (e) { /* the defaults stay */ }
  return peopleColumns;
}

function filteredUsers() { return USERS.filter((u) => !u._extra); }

function renderPeopleHead() {
  const head = $('pl-head');
  if (!head) return;
  const pick = hasPermission('people') || hasPermission('access');
  head.innerHTML = '<tr>' + (pick ? '<th><input type="checkbox" id="pl-pick-page" aria-label="選取本頁"></th>' : '') +
    peopleColumns.map((k) => '<th><button type="button" class="btn sm ghost" data-sort="' + esc(k) + '">' + esc(peopleColumnLabel(k)) +
      (peopleSort === k ? (peopleDesc ? ' ↓' : ' ↑') : '') + '</button></th>').join('') + '</tr>';
}

function peopleCell(u, key) {
  switch (key) {
    case 'position': return String(u.user_no);
    case 'name': return u.name || '';
    case 'card': return u.card === '0:0' ? '' : (u.card || '');
    case 'access': return u.access_mode === null || u.access_mode === undefined ? '尚未設定' : Number(u.access_mode) === 0 ? '不可通行' : '可通行';
    case 'reminder': return '';
    case 'title': return u.position || '';
    case 'group': return u.group_name || '';
    case 'lift': return String(u.lift_floors || '').split(',').filter(Boolean).join(' ');
    case 'start': return u.employment_start || '';
    default: return u[key] === undefined || u[key] === null ? '' : String(u[key]);
  }
}

function renderUsers() {
  const rows = $('pl-rows');
  if (!rows) return;
  renderPeopleHead();
  const pick = hasPermission('people') || hasPermission('access');
  const list = filteredUsers();
  const total = PEOPLE_META.total || 0;
  $('pl-page').textContent = total ? '第 ' + PEOPLE_PAGE + '／' + Math.max(1, PEOPLE_META.pages) + ' 頁 · 共 ' + total + ' 位' : '沒有符合的人員';
  $('pl-prev').disabled = PEOPLE_PAGE <= 1;
  $('pl-next').disabled = PEOPLE_PAGE >= PEOPLE_META.pages;
  const all = $('pl-pick-all');
  all.textContent = '選取全部符合的 ' + total + ' 位';
  all.hidden = !pick || !total || PICK.size >= total;
  const opener = peopleColumns.includes('name') ? 'name' : peopleColumns[0];
  rows.innerHTML = list.length ? list.map((u) => {
    const cells = peopleColumns.map((k) => {
      if (k === 'reminder') {
        const r = REMINDER_TEXT[u.reminder];
        return '<td>' + (r ? '<span class="badge ' + r[1] + '">' + r[0] + '</span>' : '') + '</td>';
      }
      const text = peopleCell(u, k);
      if (k === opener) {
        const shown = k === 'name' ? (text || '待補姓名') : (text || '查看');
        return '<td><a href="#people/person?user_no=' + u.user_no + '" data-open-person="' + u.user_no + '">' + esc(shown) + '</a></td>';
      }
      return '<td>' + esc(text) + '</td>';
    }).join('');
    return '<tr data-user="' + u.user_no + '"' + (PICK.has(u.user_no) ? ' class="is-picked"' : '') + '>' +
      (pick ? '<td><input type="checkbox" data-pick="' + u.user_no + '"' + (PICK.has(u.user_no) ? ' checked' : '') + ' aria-label="選取 #' + u.user_no + '"></td>' : '') +
      cells + '</tr>';
  }).join('') : '<tr><td colspan="' + (peopleColumns.length + 1) + '" class="muted">沒有符合的人員</td></tr>';
  if (typeof drawBatchBar === 'function') drawBatchBar();
}

// The people sync state, keyed by position: only for holders of access. A target whose controller is not
// online counts as unconfirmed. It covers the whole site, so only the views that show a person's state ask for
// it (the list's own rows carry theirs).
async function loadSync() {
  if (!hasPermission('access')) return SYNC;
  const [sync, overview] = await Promise.all([getJson('/api/sync'), getJson('/api/devices/overview').catch(() => null)]);
  if (!sync || !sync.ok) return SYNC;
  const devices = (overview && overview.ok && (overview.devices || [])) || [];
  const online = new Set(devices.filter((d) => !d.retired_at && deviceLinkState(d) === 'online').map((d) => d.device_key || d.key));
  const next = {};
  for (const p of sync.people || []) {
    const unconfirmed = (p.targets || []).filter((t) => t.allowed && !online.has(t.device)).length;
    next[p.user_no] = Object.assign({}, p, { unconfirmed });
  }
  SYNC = next;
  SYNC_AT = Date.now();
  return SYNC;
}

// The main data load: the shown page of the people list, or only the count elsewhere. Loads never overlap.
async function load() {
  while (DATA_LOAD_BUSY) await DATA_LOAD_BUSY.catch(() => {});
  const onList = ROUTE.module === 'people' && ROUTE.page === 'list';
  DATA_LOAD_BUSY = (async () => {
    const query = onList && typeof peopleQuery === 'function' ? peopleQuery() : '';
    const j = await getJson(onList ? '/api/users/page?' + query + '&page=' + PEOPLE_PAGE : '/api/users/summary');
    if (!onList) { PEOPLE_META.total = (j && j.total) || 0; return; }
    if (!j || !Array.isArray(j.users)) throw new Error((j && j.msg) || '無法取得名單');
    if (typeof peopleQuery === 'function' && peopleQuery() !== query) return;
    USERS = j.users;
    PEOPLE_META = { total: j.total || 0, pages: j.pages || 0 };
    PEOPLE_PAGE = j.page || 1;
    renderUsers();
  })();
  try {
    await DATA_LOAD_BUSY;
  } catch (e) {
    if (onList) toast('人員資料載入失敗：' + (e.message || '請稍後重試'), false);
  } finally {
    DATA_LOAD_BUSY = null;
  }
}

// ---- Person editor: door group and time zone -----------------------------------------------------------
let PZONES = { list: null, loading: false, failed: false, gen: 0 };
let PDOORS_OPEN = false;

function resetPersonZoneCache() { PZONES = { list: null, loading: false, failed: false, gen: PZONES.gen + 1 }; }

// The doors the group opens: its controllers with a mask above 0 (every controller for the built-in group),
// an entry and an exit reader of one door counted once.
function personGroupDoors(group) {
  if (!group) return [];
  const devices = (CATALOG.devices || []).filter((d) => !d.retired_at);
  const open = group.builtin === 'all' ? devices : devices.filter((d) => {
    const bits = group.door_bits || group.doors || {};
    const m = bits[d.key || d.device_key];
    return m === undefined ? false : Number(m) !== 0;
  });
  const seen = new Map();
  for (const d of open) {
    const k = d.door_name ? (d.area || '') + '\u0000' + d.door_name : 'dev:' + (d.key || d.device_key);
    if (!seen.has(k)) seen.set(k, d.door_name || (d.node + '-' + (d.name || '未命名卡機')));
  }
  return Array.from(seen.values());
}

function renderGroupDoors(mode) {
  const box = $('pf-group-doors');
  if (!box) return;
  const g = (CATALOG.groups || []).find((x) => String(x.id) === String($('pf-group').value));
  const doors = personGroupDoors(g);
  let text;
  if (Number(mode) === 0) text = '目前不可通行';
  else if (g && g.builtin === 'all') text = '全部門（' + doors.length + ' 個）';
  else text = doors.length ? '可進 ' + doors.length + ' 個門' : '這個門組沒有門';
  box.innerHTML = esc(text) + (doors.length ? ' <button type="button" class="btn sm ghost" id="pf-doors-toggle">看門</button>' +
    (PDOORS_OPEN ? ' ' + doors.map((n) => '<span class="badge">' + esc(n) + '</span>').join(' ') : '') : '') +
    (hasPermission('access') && g ? ' <a href="#access/groups?id=' + esc(g.id) + '">' + (g.builtin === 'all' ? '看門組' : '改門組') + ' ›</a>' : '');
}

function personZoneOptions(selected) {
  const zones = CATALOG.zones || CATALOG.timezones || [];
  const nums = new Set([0]);
  for (const z of zones) nums.add(Number(z.index !== undefined ? z.index : z.idx));
  if (selected !== undefined && selected !== null && selected !== '') nums.add(Number(selected));
  return Array.from(nums).sort((a, b) => a - b).map((n) => {
    const z = zones.find((x) => Number(x.index !== undefined ? x.index : x.idx) === n);
    const retired = !!(z && z.retired);
    return '<option value="' + n + '"' + (Number(selected) === n ? ' selected' : '') + (retired && Number(selected) !== n ? ' disabled' : '') + '>' +
      (n === 0 ? '0 不限時間' : String(n).padStart(2, '0') + (z && z.name ? ' ' + esc(z.name) : '')) + '</option>';
  }).join('');
}

function zoneWeekText(zones, start) {
  const byIdx = new Map((zones || []).map((z) => [Number(z.idx), z]));
  if (!byIdx.has(Number(start))) return '';
  const spans = [[], [], [], [], [], [], []];
  const seen = new Set();
  let n = Number(start);
  while (n >= 1 && n <= 63 && !seen.has(n) && byIdx.has(n)) {
    seen.add(n);
    const z = byIdx.get(n);
    const vals = String(z.days || '').trim().split(/[\s,]+/).filter((x) => x !== '');
    if (vals.length !== 14 || !vals.every((v) => /^\d+$/.test(v) && Number(v) <= 1439)) return '時段資料需確認';
    for (let d = 0; d < 7; d++) {
      const a = Number(vals[d * 2]), b = Number(vals[d * 2 + 1]);
      if (a !== 0 || b !== 0) spans[d].push([a, b]);
    }
    n = Number(z.link || 0);
  }
  if (seen.has(n)) return '連結循環，請檢查時段';
  if (n === 0) return '不限時間（FREE）';
  if (n >= 1 && n <= 63) return '連結時段尚未設定';
  const hm = (m) => pad2(Math.floor(m / 60)) + ':' + pad2(m % 60);
  const dayText = spans.map((list) => list.length ? list.sort((x, y) => x[0] - y[0]).map(([a, b]) =>
    a === 0 && b >= 1439 ? '全天' : a > b ? hm(a) + '–次日 ' + hm(b) : hm(a) + '–' + hm(b)).join('、') : '不開放');
  const order = [1, 2, 3, 4, 5, 6, 0];
  const names = '日一二三四五六';
  if (order.every((d) => dayText[d] === dayText[1])) return '每天 ' + dayText[1];
  const pieces = [];
  for (let i = 0; i < order.length;) {
    let j = i;
    while (j + 1 < order.length && dayText[order[j + 1]] === dayText[order[i]]) j++;
    const first = names[order[i]], last = names[order[j]];
    const label = j === i ? first : j === i + 1 ? first + last : first + '～' + last;
    pieces.push(label + ' ' + dayText[order[i]]);
    i = j + 1;
  }
  return pieces.join('・');
}

async function renderPersonZone() {
  const box = $('pf-zone-text');
  if (!box) return;
  const zone = Number($('pf-zone').value || 0);
  const link = hasPermission('access') ? ' <a href="#access/times?zone=' + zone + '">' + (zone === 0 ? '看時段' : '改時段') + ' ›</a>' : '';
  const zones = CATALOG.zones || CATALOG.timezones || [];
  const z = zones.find((x) => Number(x.index !== undefined ? x.index : x.idx) === zone);
  if (zone === 0) { box.innerHTML = '不限時間' + link; return; }
  if (z && z.retired) { box.textContent = '這個時段已移除，請改選其他時段'; return; }
  if (!hasPermission('access')) { box.textContent = '通行時間由門禁管理者設定'; return; }
  if (PZONES.failed) { box.textContent = '時段讀取失敗，請重新載入'; return; }
  if (!PZONES.list) {
    box.textContent = '讀取時段中…';
    if (PZONES.loading) return;
    PZONES.loading = true;
    const gen = PZONES.gen;
    let j = null;
    try { j = await getJson('/api/timezones'); } catch (e) { j = null; }
    if (gen !== PZONES.gen) return;
    PZONES.loading = false;
    if (Array.isArray(j)) PZONES.list = j; else if (j && Array.isArray(j.zones)) PZONES.list = j.zones; else PZONES.failed = true;
    renderPersonZone();
    return;
  }
  const text = zoneWeekText(PZONES.list, zone);
  box.innerHTML = esc(text || '這個編號還沒設定時間') + link;
}

// Outline icons of the person editor, on a 24 by 24 grid in the current colour.
const PERSON_ICONS = {
  share: '<circle cx="18" cy="5" r="3"/><circle cx="6" cy="12" r="3"/><circle cx="18" cy="19" r="3"/><path d="M8.6 13.5l6.8 4M15.4 6.5l-6.8 4"/>',
  lock: '<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>',
  logout: '<path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  card: '<rect x="2" y="5" width="20" height="14" rx="2"/><path d="M2 10h20"/>',
  key: '<circle cx="7.5" cy="15.5" r="4.5"/><path d="M10.7 12.3L21 2M16 7l3 3"/>',
  finger: '<path d="M12 11v4M8 14a4 4 0 0 1 8 0v2M5 12a7 7 0 0 1 14 0v3"/>',
  shield: '<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>',
  door: '<path d="M4 21h16M6 21V3h12v18"/><circle cx="15" cy="12" r="1"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 3"/>',
  lift: '<rect x="5" y="2" width="14" height="20" rx="2"/><path d="M9 8l3-3 3 3M9 16l3 3 3-3"/>',
  brief: '<rect x="2" y="7" width="20" height="14" rx="2"/><path d="M16 7V5a2 2 0 0 0-2-2h-4a2 2 0 0 0-2 2v2"/>',
  mail: '<rect x="2" y="4" width="20" height="16" rx="2"/><path d="M22 6l-10 7L2 6"/>',
  sliders: '<path d="M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6"/>',
  back: '<path d="M15 18l-6-6 6-6"/>',
  next: '<path d="M9 18l6-6-6-6"/>',
  more: '<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/>',
};
function outlineSvg(drawing, cls) {
  return '<svg class="' + cls + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true">' + (drawing || '') + '</svg>';
}
function personIcon(name) { return outlineSvg(PERSON_ICONS[name], 'icon'); }

// Icons beside list entries and button texts, drawn the same way: the page's fonts have no glyphs for pictographs,
// so none is written as a character.
const LIST_ICONS = {
  lock: PERSON_ICONS.lock,
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  building: '<rect x="4" y="3" width="16" height="18" rx="1"/><path d="M9 7h2M13 7h2M9 11h2M13 11h2M9 15h2M13 15h2M10 21v-3h4v3"/>',
  house: '<path d="M3 11l9-8 9 8M5 9.5V21h14V9.5M10 21v-6h4v6"/>',
  people: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6.5 6.5 0 0 1 3.5 6"/>',
  pointer: '<path d="M5 3l6.5 17 2.4-7.1L21 10.5z"/>',
};
function listIcon(name) { return outlineSvg(LIST_ICONS[name], 'icon inline-icon'); }
