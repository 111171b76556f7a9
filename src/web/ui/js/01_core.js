// Core of the page's scripts: the request layer every view uses (apiFetch, post), the shared globals, and the
// page helpers (escaping, element lookup, toasts, status boxes, dates and labels). All later scripts share
// this one global scope.

// ---- Shared globals -------------------------------------------------------------------------------------
let AUTH = null;
let ACCOUNTS = [];
let MANAGER_TEAM = new Set();
let USERS = [], CUR = null, PICK = new Set(), SYNC = {}, SYNC_AT = 0, PEOPLE_PAGE = 1, PEOPLE_META = { total: 0, pages: 0 };
let uploading = false, dirty = false, PREVIEW = null;
let CATALOG = { groups: [], devices: [] };
let ATT_SCHED = { shifts: [], rosters: [], assignments: [], calendar: [], person_calendar: [], users: [], recurring_holidays: [] };
let ATT_PICK = new Set(), ATT_MONTH_DRAFT = new Map(), ATT_MONTH_GRID = [];
let ATT_MONTH_PAGE = 1, ATT_MONTH_ROWS = [], ATT_MONTH_MATRIX = null;
let MANAGER_DAY_PAGE = 1, MANAGER_MONTH_PAGE = 1, MANAGER_MONTH_ROWS = [], MANAGER_QUEUE_PAGE = 1, MANAGER_QUEUE_REQUEST = 0;
let ATT_CLOSE_CURRENT = null;
let ATT_POLICY_CUTOFF = '03:59';
let ATT_INBOX_PAGE = 1, ATT_REQUEST_LOADING = false;
let HR_ORG = { departments: [], positions: [], people: [], history: [] };
let SELF_SERVICE = null;

// ---- Fixed tables -----------------------------------------------------------------------------------------
const ACCESS_MODES = ['不可通行', '讀卡即可', '讀卡或密碼', '讀卡加密碼'];
const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'];
const MATRIX_CODES = { ok: '✓', late: '遲', absent: '缺', leave: '假', ot: '加', rest: '休', future: '·', unassigned: '—' };
const REQUEST_STATUS = { pending: '待覆核', approved: '已核准', rejected: '已退回' };
const REQUEST_KINDS = { correction: '補登', overtime: '加班', leave: '請假' };
const CALENDAR_KINDS = { holiday: '假日', workday: '補班', rest: '休息', shift: '指定班別' };
const SELF_SERVICE_SWITCHES = [
  ['leave', '請假', '員工可以自行提出請假申請。'],
  ['view', '查看打卡紀錄', '員工可以查看自己的打卡與出勤。'],
  ['correction', '補登', '員工可以為漏打的卡提出補登申請。'],
  ['overtime', '加班', '員工可以自行提出加班申請。'],
  ['photos', '人員照片', '在人員資料中顯示照片。'],
  ['photo_upload', '員工自行上傳照片', '員工可以自行上傳自己的照片。'],
];

// ---- Request layer ------------------------------------------------------------------------------------------
// The raw response of one request. A 401 sends the browser to the login page with the way back; an /api/ reply
// in HTML or with a 520-530 status comes from the tunnel in front of the server, never from the server itself.
async function apiFetch(path, options) {
  const res = await fetch(path, Object.assign({ credentials: 'same-origin' }, options || {}));
  if (res.status === 401) {
    const back = location.pathname + location.search + location.hash;
    location.href = '/login?return=' + encodeURIComponent(back);
    throw new Error('登入已失效');
  }
  const type = res.headers.get('content-type') || '';
  if (String(path).startsWith('/api/') && (type.includes('text/html') || (res.status >= 520 && res.status <= 530))) {
    throw new Error('連不到這台主機（HTTP ' + res.status + '）：遠端連線可能暫時中斷。請稍後重試，或在主機上改用本機網址操作。');
  }
  return res;
}

// A form post with the session's anti-forgery token; the parsed reply, whatever its ok says.
async function post(path, data) {
  const body = new URLSearchParams();
  for (const [k, v] of Object.entries(data || {})) body.append(k, v === undefined || v === null ? '' : String(v));
  const res = await apiFetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' },
    body: body.toString(),
  });
  return res.json();
}

// A GET whose reply is parsed; a reply that is not JSON reads as a failure with the status in its message.
async function getJson(path) {
  const res = await apiFetch(path);
  try {
    return await res.json();
  } catch (e) {
    return { ok: false, msg: '回覆格式無效（HTTP ' + res.status + '）' };
  }
}

// ---- Page helpers -------------------------------------------------------------------------------------------
function $(id) { return document.getElementById(id); }

// Text for HTML and attributes: the apostrophe is escaped too, so text from the API cannot leave a quoted
// attribute of either kind.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// A table of every person of a large site takes the browser seconds to lay out. Such a table draws only the rows in
// and near the view, between two spacer rows that hold the height of the rows above and below, and scrolling draws
// the rows it brings into view. A short table is drawn whole.
const WINDOW_AT_ONCE = 500;
const WINDOW_MARGIN = 150;  // rows drawn beyond each edge of the view
const WINDOWED = new WeakMap();
function drawWindowed(tbody, items, render, empty, columns) {
  const known = WINDOWED.get(tbody);
  const state = { items, render, columns, from: 0, to: 0, height: known ? known.height : 0 };
  WINDOWED.set(tbody, state);
  if (items.length <= WINDOW_AT_ONCE) { tbody.innerHTML = items.length ? items.map(render).join('') : empty; return; }
  if (!known) {
    const follow = () => { const s = WINDOWED.get(tbody); if (s && s.items.length > WINDOW_AT_ONCE) drawWindow(tbody, s, false); };
    window.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow);
  }
  drawWindow(tbody, state, true);
}
function drawWindow(tbody, s, force) {
  if (!force && !tbody.offsetParent) return;  // hidden: drawn when shown and scrolled
  const height = s.height || 40;
  const top = tbody.getBoundingClientRect().top;
  const seen = Math.max(0, Math.floor(-top / height));
  const seenTo = Math.min(s.items.length, Math.ceil((window.innerHeight - top) / height));
  // Redrawn only when the view comes within half a margin of what is drawn.
  if (!force && seen - s.from >= WINDOW_MARGIN / 2 && s.to - seenTo >= WINDOW_MARGIN / 2) return;
  if (!force && s.from === 0 && s.to === s.items.length) return;
  s.from = Math.max(0, Math.min(seen, s.items.length) - WINDOW_MARGIN);
  s.to = Math.min(s.items.length, Math.max(seenTo, s.from) + WINDOW_MARGIN);
  const spacer = (rows) => (rows > 0 ? '<tr aria-hidden="true"><td colspan="' + s.columns + '" style="height:' + rows * height + 'px;padding:0;border:0"></td></tr>' : '');
  tbody.innerHTML = spacer(s.from) + s.items.slice(s.from, s.to).map(s.render).join('') + spacer(s.items.length - s.to);
  if (!s.height) {
    // The spacers follow the drawn rows' own height, once one has been laid out.
    const drawn = tbody.querySelectorAll('tr:not([aria-hidden])');
    const measured = drawn.length ? (drawn[drawn.length - 1].getBoundingClientRect().bottom - drawn[0].getBoundingClientRect().top) / drawn.length : 0;
    if (measured > 0) { s.height = measured; drawWindow(tbody, s, true); }
  }
}
// A choice list of thousands of people takes the browser about half a second to lay out, each time it changes.
// Such a list holds only its chosen entry until it is first focused or pressed, and is drawn whole then; a short
// list is drawn at once.
const CHOICE_AT_ONCE = 500;
const CHOICES_ON_OPEN = new WeakMap();
const CHOICES_WATCHED = new WeakSet();  // the lists whose opening is listened for, once each
function drawChoice(select, items, render, empty, chosen) {
  const at = Math.max(0, items.findIndex((x) => chosen(x)));
  const whole = () => { select.innerHTML = items.map(render).join(''); select.selectedIndex = at; };
  if (!items.length) { CHOICES_ON_OPEN.delete(select); select.innerHTML = empty; return; }
  if (items.length <= CHOICE_AT_ONCE) { CHOICES_ON_OPEN.delete(select); whole(); return; }
  select.innerHTML = render(items[at]);
  if (!CHOICES_WATCHED.has(select)) {
    CHOICES_WATCHED.add(select);
    const open = () => { const draw = CHOICES_ON_OPEN.get(select); if (draw) { CHOICES_ON_OPEN.delete(select); draw(); } };
    select.addEventListener('focus', open);
    select.addEventListener('pointerdown', open);
  }
  CHOICES_ON_OPEN.set(select, whole);
}

// Server time text for display. Texts without an offset are UTC. A bare date (a daily run's date) has no time
// of day and no zone: it is shown as that date wherever the browser is.
function localTimestamp(value) {
  if (value === null || value === undefined || value === '') return '—';
  let s = String(value).replace(/ UTC$/, '');
  if (s === '') return '—';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])).toLocaleDateString('zh-TW');
  if (!/(Z|[+-]\d\d:?\d\d)$/.test(s)) s = s.replace(' ', 'T') + 'Z';
  const d = new Date(s);
  if (isNaN(d.getTime())) return String(value);
  return d.toLocaleString('zh-TW', { hour12: false });
}

let toastTimer = 0;
function toast(msg, ok) {
  const el = $('toast');
  if (!el) return;
  clearTimeout(toastTimer);
  el.textContent = msg === undefined || msg === null ? '' : String(msg);
  el.setAttribute('role', ok ? 'status' : 'alert');
  el.setAttribute('aria-live', ok ? 'polite' : 'assertive');
  el.classList.remove('ok', 'bad');
  el.classList.add('show', ok ? 'ok' : 'bad');
  if (typeof el.showPopover === 'function') {
    if (!el.hasAttribute('popover')) el.setAttribute('popover', 'manual');
    try { el.showPopover(); } catch (e) { /* already shown */ }
  }
  toastTimer = setTimeout(() => {
    el.classList.remove('show');
    if (typeof el.hidePopover === 'function') { try { el.hidePopover(); } catch (e) { /* not shown */ } }
  }, ok ? 3000 : 5200);
}

function stateMessage(kind, title, detail) {
  const role = kind === 'error' ? ' role="alert" aria-live="assertive"' : '';
  return '<div class="state-box ' + esc(kind) + '"' + role + '><div>' + esc(title) + '</div>' +
    (detail ? '<div class="small">' + esc(detail) + '</div>' : '') + '</div>';
}

function setFeedback(id, msg, ok) {
  const el = $(id);
  if (!el) return;
  el.innerHTML = esc(msg);
  el.classList.toggle('ok-text', !!ok);
  el.classList.toggle('bad-text', !ok);
}

// Shows a confirmation dialog; resolves true on its confirm button, false on its cancel button or Escape.
function askConfirm(dialogId, okId, cancelId) {
  const dlg = $(dialogId);
  return new Promise((resolve) => {
    const done = (v) => {
      $(okId).onclick = null; $(cancelId).onclick = null; dlg.onclose = null;
      if (dlg.open) dlg.close();
      resolve(v);
    };
    $(okId).onclick = () => done(true);
    $(cancelId).onclick = () => done(false);
    dlg.onclose = () => done(false);
    dlg.showModal();
  });
}

function deviceDisplayLabel(device, devices) {
  const name = device.name || '未命名卡機';
  let label = device.node + '-' + name;
  const twin = (devices || []).some((d) => d.device_key !== device.device_key && Number(d.node) === Number(device.node) &&
    !d.retired_at);
  if (twin) label += '（' + (device.address || String(device.device_key || '').split('@')[0]) + '）';
  return label;
}

function deviceLabelForKey(key, devices) {
  const d = (devices || []).find((x) => x.device_key === key);
  return d ? deviceDisplayLabel(d, devices) : key;
}

function eventDeviceDisplayLabel(event) {
  if (!event.source_device) return '站號 ' + event.node + '（來源端點未記錄）';
  const devices = CATALOG.devices || [];
  const d = devices.find((x) => x.device_key === event.source_device);
  if (d) return deviceDisplayLabel(d, devices);
  return event.node + '-' + (event.device_name || '未命名設備') + '（' + String(event.source_device).split('@')[0] + '）';
}

function zoneName(n) {
  const num = String(n).padStart(2, '0');
  if (Number(n) === 0) return '全天';
  const zones = CATALOG.zones || CATALOG.timezones || [];
  const z = zones.find((x) => Number(x.index) === Number(n));
  if (z && z.retired) return '已移除時段 ' + num;
  if (z && z.name) return esc(z.name) + ' · ' + num;
  return '卡機既有時段 ' + num;
}

function shiftOptions(selected) {
  let out = '<option value="">休息／未設定</option>';
  for (const s of ATT_SCHED.shifts || []) {
    const night = s.end && s.start && s.end <= s.start;
    out += '<option value="' + esc(s.id) + '"' + (String(s.id) === String(selected) ? ' selected' : '') + '>' + esc(s.name) +
      '（' + esc(s.start) + '–' + esc(s.end) + '）' + (night ? ' 隔日' : '') + '</option>';
  }
  return out;
}

function pad2(n) { return String(n).padStart(2, '0'); }
function dateText(d) { return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()); }
function localDateInput() { return dateText(new Date()); }
function localMonthInput() { const d = new Date(); return d.getFullYear() + '-' + pad2(d.getMonth() + 1); }
function minutesOf(hhmm) { const m = /^(\d\d):(\d\d)$/.exec(String(hhmm)); return m ? Number(m[1]) * 60 + Number(m[2]) : 239; }

// The work date now: yesterday until the cut-off has passed.
function localAttendanceDateInput(now) {
  const d = now ? new Date(now) : new Date();
  if (d.getHours() * 60 + d.getMinutes() <= minutesOf(ATT_POLICY_CUTOFF)) d.setDate(d.getDate() - 1);
  return dateText(d);
}

// The calendar date of a punch time on a work date: the next day for times at or before the cut-off.
function attendancePunchDate(workDate, time) {
  const [y, m, day] = String(workDate).split('-').map(Number);
  const d = new Date(y, m - 1, day);
  if (minutesOf(time) <= minutesOf(ATT_POLICY_CUTOFF)) d.setDate(d.getDate() + 1);
  return dateText(d);
}

function punchDirTag(punch) {
  if (punch && punch.direction === 'in') return '<b>進</b>';
  if (punch && punch.direction === 'out') return '<b>出</b>';
  return '';
}

function copiedName(name) { return Array.from(String(name || '')).slice(0, 35).join('') + ' 新版'; }

function dailyReviewActions(kind, id) {
  if (typeof itemDenied === 'function' && itemDenied('attendance.review')) return '—';
  return '<button class="btn sm success" data-review="approve" data-kind="' + esc(kind) + '" data-id="' + esc(id) + '">核准</button> ' +
    '<button class="btn sm danger" data-review="reject" data-kind="' + esc(kind) + '" data-id="' + esc(id) + '">退回</button>';
}

// Saves a blob as a file through a temporary link.
function downloadBlob(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 0);
}

// ---- Attendance: the daily request lists and the review inbox -------------------------------------------------
// The least characters of a rejection reason: two for leave, three for the other kinds.
function rejectionMinimum(kind) { return kind === 'leave' ? 2 : 3; }

// The reason panel a reject button opens under its row; the label says how long the reason must be.
function reviewNotePanel(kind, id) {
  const min = rejectionMinimum(kind);
  return '<div class="review-note" data-note-for="' + esc(kind) + ':' + esc(id) + '" hidden>' +
    '<label>退回原因（必填，至少 ' + min + ' 個字，最多 300 字）<textarea maxlength="300" rows="2" data-review-note></textarea></label>' +
    '<div class="toolbar"><button type="button" class="btn sm danger" data-review="send-reject" data-kind="' + esc(kind) +
    '" data-id="' + esc(id) + '">確認退回</button><button type="button" class="btn sm" data-review="cancel">取消</button></div></div>';
}

function reviewCell(kind, row) {
  if (row.status !== 'pending') {
    return esc(row.reviewer || '—') + (row.reviewed_at ? '<div class="small">' + esc(row.reviewed_at) + '</div>' : '') +
      (row.review_note ? '<div class="small">' + esc(row.review_note) + '</div>' : '');
  }
  const actions = dailyReviewActions(kind, row.id);
  return actions === '—' ? actions : actions + reviewNotePanel(kind, row.id);
}

function personCell(row) { return esc(row.name || '—') + '<div class="small">#' + esc(row.user_no) + '</div>'; }
function statusBadge(status) {
  return '<span class="badge' + (status === 'pending' ? ' warn' : '') + '">' + esc(REQUEST_STATUS[status] || status || '') + '</span>';
}
function hoursText(minutes) { return (Number(minutes || 0) / 60).toFixed(1); }

// Overtime figures of the requester: the month's and the last three months' hours and the legal-limit warning.
function overtimeLimitText(row) {
  return '<div class="small">本月 ' + Number(row.month_hours || 0).toFixed(1) + ' 小時 · 近三月 ' +
    Number(row.three_month_hours || 0).toFixed(1) + ' 小時</div>' +
    (row.cap_warning ? '<div class="small bad-text">' + esc(row.cap_warning) + '</div>' : '');
}

function requestTable(head, rows, empty, rowHtml) {
  if (!rows.length) return stateMessage('empty', empty);
  return '<table class="grid"><thead><tr>' + head.map((h) => '<th>' + esc(h) + '</th>').join('') + '</tr></thead><tbody>' +
    rows.map(rowHtml).join('') + '</tbody></table>';
}

function renderCorrectionRows(rows) {
  return requestTable(['人員', '補登時間', '原因', '狀態', '申請人', '申請時間', '覆核'], rows, '這一天沒有補登申請', (r) =>
    '<tr data-request="correction:' + esc(r.id) + '"><td>' + personCell(r) + '</td><td>' + esc(r.punch_date) + ' ' + esc(r.time) + ' ' +
    (r.kind === 'in' ? '上班卡' : '下班卡') + '</td><td>' + esc(r.reason) + '</td><td>' + statusBadge(r.status) + '</td><td>' +
    esc(r.requester || '—') + '</td><td>' + esc(r.created_at) + '</td><td>' + reviewCell('correction', r) + '</td></tr>');
}

function renderOvertimeRows(rows) {
  return requestTable(['人員', '加班時段', '時數', '原因', '狀態', '申請人', '申請時間', '覆核'], rows, '這一天沒有加班申請', (r) =>
    '<tr data-request="overtime:' + esc(r.id) + '"><td>' + personCell(r) + '</td><td>' + esc(r.start_time) + '–' + esc(r.end_time) +
    (r.cross_midnight ? '（跨日）' : '') + '</td><td>' + hoursText(r.minutes) + ' 小時' + overtimeLimitText(r) + '</td><td>' +
    esc(r.reason) + '</td><td>' + statusBadge(r.status) + '</td><td>' + esc(r.requester || '—') + '</td><td>' + esc(r.created_at) +
    '</td><td>' + reviewCell('overtime', r) + '</td></tr>');
}

function renderLeaveRows(rows) {
  return requestTable(['人員', '請假期間', '假別', '原因', '狀態', '申請人', '申請時間', '覆核'], rows, '這一天沒有請假申請', (r) =>
    '<tr data-request="leave:' + esc(r.id) + '"><td>' + personCell(r) + '</td><td>' + esc(r.start_date) +
    (r.end_date && r.end_date !== r.start_date ? ' – ' + esc(r.end_date) : '') + '</td><td>' + esc(r.leave_label || r.leave_type) +
    '</td><td>' + esc(r.reason) + '</td><td>' + statusBadge(r.status) + '</td><td>' + esc(r.requester || '—') + '</td><td>' +
    esc(r.created_at) + '</td><td>' + reviewCell('leave', r) + '</td></tr>');
}

const ATT_REQUEST_LISTS = {
  correction: { path: '/api/attendance/corrections', label: '補登', render: renderCorrectionRows },
  overtime: { path: '/api/attendance/overtime', label: '加班', render: renderOvertimeRows },
  leave: { path: '/api/attendance/leaves', label: '請假', render: renderLeaveRows },
};

// One list of one work date; a failure replaces only that list's box. True when it loaded.
async function loadAttendanceRequestList(kind, date) {
  const spec = ATT_REQUEST_LISTS[kind];
  const box = $('att-' + kind + '-list');
  if (!box) return false;
  return fillBox(box, spec.label + '申請', spec.path + '?date=' + encodeURIComponent(date), (j) => spec.render(j.rows || []));
}
function loadAttendanceCorrections(date) { return loadAttendanceRequestList('correction', date); }
function loadAttendanceOvertime(date) { return loadAttendanceRequestList('overtime', date); }
function loadAttendanceLeaves(date) { return loadAttendanceRequestList('leave', date); }

// The three lists of the date field's work date, in parallel. A call while one runs is ignored; when it ends and
// the address names another date, that date is loaded next.
async function loadAttendanceRequests() {
  if (ATT_REQUEST_LOADING) return;
  const input = $('att-date');
  if (!input) return;
  if (!input.value) input.value = localAttendanceDateInput();
  const date = input.value;
  const refresh = $('att-refresh');
  ATT_REQUEST_LOADING = true;
  if (refresh) refresh.disabled = true;
  try {
    const results = await Promise.all([loadAttendanceCorrections(date), loadAttendanceOvertime(date), loadAttendanceLeaves(date)]);
    const all = results.every(Boolean);
    setFeedback('att-requests-feedback', date + (all ? ' · 查詢完成' : ' · 部分申請讀取失敗'), all);
  } finally {
    ATT_REQUEST_LOADING = false;
    if (refresh) refresh.disabled = false;
  }
  const wanted = typeof ROUTE !== 'undefined' && ROUTE && ROUTE.page === 'requests' && ROUTE.query ? ROUTE.query.get('date') : null;
  if (wanted && wanted !== date) {
    input.value = wanted;
    await loadAttendanceRequests();
  }
}

let ATT_INBOX_PENDING = 0;
// The pending total on the navigation item attendance/requests, hidden at 0.
function setInboxBadge(total) {
  ATT_INBOX_PENDING = Number(total || 0);
  document.querySelectorAll('[data-req-badge]').forEach((el) => {
    el.textContent = String(ATT_INBOX_PENDING);
    el.hidden = ATT_INBOX_PENDING <= 0;
  });
}

// Rows of the manager queue route, with a check box each for the inbox's batch approval.
function renderQueueRows(rows, pickable) {
  return requestTable((pickable ? [''] : []).concat(['類別', '人員', '日期', '內容', '原因', '覆核']), rows, '目前沒有待審核的申請', (r) =>
    '<tr data-request="' + esc(r.kind) + ':' + esc(r.id) + '">' + (pickable ? '<td><input type="checkbox" data-req-pick="' + esc(r.kind) +
    ':' + esc(r.id) + '" aria-label="選取這件申請"></td>' : '') + '<td>' + esc(REQUEST_KINDS[r.kind] || r.kind) + '</td><td>' + personCell(r) + '</td><td>' +
    esc(r.date) + '</td><td>' + esc(r.kind === 'leave' ? leaveTypeLabel(r.detail) : r.detail) +
    (r.kind === 'overtime' ? overtimeLimitText(r) : '') + '</td><td>' + esc(r.reason) + '</td><td>' +
    reviewCell(r.kind, { id: r.id, status: 'pending' }) + '</td></tr>');
}

const LEAVE_TYPES = { annual: '特休', sick: '病假', personal: '事假', menstrual: '生理假', official: '公假', other: '其他' };
function leaveTypeLabel(key) { return LEAVE_TYPES[key] || '其他'; }

// One page of the review inbox (the queue of the account's people) and the navigation badge.
async function loadAttendanceInbox(page) {
  const list = $('req-list');
  if (!list) return;
  ATT_INBOX_PAGE = Math.max(1, Number(page) || 1);
  const q = ($('req-q') && $('req-q').value.trim()) || '';
  const kind = ($('req-kind') && $('req-kind').value) || 'all';
  const buttons = ['req-refresh', 'req-prev', 'req-next'].map($).filter(Boolean);
  buttons.forEach((b) => { b.disabled = true; });
  list.innerHTML = stateMessage('loading', '讀取待審核申請中…');
  let pages = 1;
  try {
    const j = await getJson('/api/attendance/manager/queue?page=' + ATT_INBOX_PAGE + '&kind=' + encodeURIComponent(kind) +
      '&q=' + encodeURIComponent(q));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    const size = Number(j.page_size) || 50;
    ATT_INBOX_PAGE = Number(j.page) || ATT_INBOX_PAGE;
    pages = Math.max(1, Math.ceil(Number(j.total || 0) / size));
    list.innerHTML = renderQueueRows(j.rows || [], true);
    $('req-page').textContent = '第 ' + ATT_INBOX_PAGE + ' / ' + pages + ' 頁 · 共 ' + Number(j.total || 0) + ' 件';
    setInboxBadge(j.pending_total);
  } catch (e) {
    list.innerHTML = stateMessage('error', '無法讀取待審核申請', e.message);
    $('req-page').textContent = '';
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
    if ($('req-prev')) $('req-prev').disabled = ATT_INBOX_PAGE <= 1;
    if ($('req-next')) $('req-next').disabled = ATT_INBOX_PAGE >= pages;
    if ($('req-check-all')) $('req-check-all').checked = false;
    if (typeof updateInboxBatch === 'function') updateInboxBatch();
  }
}

// ---- Attendance: the month review, its status matrix and the month close --------------------------------------
function summaryTile(label, value) { return '<div class="card"><div class="small">' + esc(label) + '</div><b>' + esc(value) + '</b></div>'; }

// The people rows of a month report: punches, days with punches, first and last punch date.
function monthPunchTable(rows) {
  return requestTable(['員工編號', '姓名', '原始打卡筆數', '有打卡日期數', '第一個打卡日', '最後一個打卡日'], rows, '這個月份沒有打卡紀錄',
    (r) => '<tr><td>' + esc(r.user_no) + '</td><td>' + esc(r.name) + '</td><td>' + esc(r.punch_count) + '</td><td>' +
      esc(r.active_days) + '</td><td>' + esc(r.first_punch_date || '—') + '</td><td>' + esc(r.last_punch_date || '—') + '</td></tr>');
}

// One page of the month report, then the matrix of the same page and the close state. On a failure nothing of
// the previous month stays on screen.
async function loadAttendanceMonth(page) {
  const monthEl = $('att-month');
  if (!monthEl) return;
  if (!monthEl.value) monthEl.value = localMonthInput();
  const month = monthEl.value;
  ATT_MONTH_PAGE = Math.max(1, Number(page) || 1);
  const q = $('att-month-q').value.trim();
  const buttons = ['att-month-prev', 'att-month-next', 'att-month-export'].map($);
  buttons.forEach((b) => { b.disabled = true; });
  $('att-month-feedback').innerHTML = stateMessage('loading', '讀取月份資料中…');
  let pages = 1;
  try {
    const j = await getJson('/api/attendance/month?month=' + encodeURIComponent(month) + '&q=' + encodeURIComponent(q) +
      '&page=' + ATT_MONTH_PAGE);
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    const size = Number(j.page_size) || 100;
    ATT_MONTH_PAGE = Number(j.page) || ATT_MONTH_PAGE;
    pages = Math.max(1, Math.ceil(Number(j.total || 0) / size));
    ATT_MONTH_ROWS = j.rows || [];
    const s = j.summary || {};
    $('att-month-summary').innerHTML = summaryTile('原始打卡', s.raw_punches || 0) + summaryTile('有打卡人數', s.people_with_punches || 0) +
      summaryTile('無對應人員的打卡', s.orphan_punches || 0) + summaryTile('待審補登', s.pending_corrections || 0) +
      summaryTile('待審加班', s.pending_overtime || 0) + summaryTile('待審請假', s.pending_leave || 0);
    $('att-month-list').innerHTML = monthPunchTable(ATT_MONTH_ROWS);
    $('att-month-pending').innerHTML = requestTable(['類別', '人員', '日期', '內容'], j.pending || [], '這個月份沒有待審申請', (r) =>
      '<tr><td>' + esc(r.kind) + '</td><td>' + personCell(r) + '</td><td><a href="#attendance/requests?date=' +
      encodeURIComponent(String(r.date).slice(0, 10)) + '">' + esc(r.date) + '</a></td><td>' + esc(r.detail) + '</td></tr>');
    $('att-month-page').textContent = '第 ' + ATT_MONTH_PAGE + ' / ' + pages + ' 頁 · 共 ' + Number(j.total || 0) + ' 人';
    $('att-month-feedback').innerHTML = '';
  } catch (e) {
    ATT_MONTH_ROWS = [];
    ATT_MONTH_MATRIX = null;
    ['att-month-summary', 'att-month-list', 'att-month-pending', 'att-matrix'].forEach((id) => { $(id).innerHTML = ''; });
    $('att-month-page').textContent = '';
    $('att-month-feedback').innerHTML = stateMessage('error', '無法讀取月份資料', e.message);
    buttons.forEach((b) => { b.disabled = false; });
    await loadPeriodClose(month);
    return;
  }
  buttons.forEach((b) => { b.disabled = false; });
  $('att-month-prev').disabled = ATT_MONTH_PAGE <= 1;
  $('att-month-next').disabled = ATT_MONTH_PAGE >= pages;
  await Promise.all([loadMonthMatrix(month, q, ATT_MONTH_PAGE), loadPeriodClose(month)]);
}

async function loadMonthMatrix(month, q, page) {
  const box = $('att-matrix');
  box.innerHTML = stateMessage('loading', '讀取出勤矩陣中…');
  try {
    const j = await getJson('/api/attendance/month-matrix?month=' + encodeURIComponent(month) + '&q=' + encodeURIComponent(q || '') +
      '&page=' + (page || 1));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    ATT_MONTH_MATRIX = j;
  } catch (e) {
    ATT_MONTH_MATRIX = null;
    box.innerHTML = stateMessage('error', '無法讀取出勤矩陣', e.message);
    return;
  }
  renderMonthMatrix();
}

function matrixHasIssues(person) {
  const s = person.summary || {};
  return Number(s.absent_days) > 0 || Number(s.late_minutes) > 0 || Number(s.early_minutes) > 0 || Number(s.pending_count) > 0;
}

function matrixCellTitle(c) {
  const parts = [c.date + ' ' + (c.status || '')];
  if (c.first || c.last) parts.push('打卡 ' + (c.first || '—') + ' – ' + (c.last || '—'));
  if (Number(c.late)) parts.push('遲到 ' + c.late + ' 分');
  if (Number(c.early)) parts.push('早退 ' + c.early + ' 分');
  if (Number(c.ot)) parts.push('核准加班 ' + c.ot + ' 分');
  if (Number(c.leave_units)) parts.push((c.leave_label || '請假') + ' ' + c.leave_units);
  if (c.pending) parts.push('有待審申請');
  return parts.join('\n');
}

// The status matrix: a sticky name column, a column per day (weekends marked) and the month's totals.
function renderMonthMatrix() {
  const box = $('att-matrix');
  const m = ATT_MONTH_MATRIX;
  if (!m) { box.innerHTML = ''; return; }
  const onlyIssues = $('att-matrix-issues').checked;
  const people = (m.people || []).filter((p) => !onlyIssues || matrixHasIssues(p));
  if (!people.length) { box.innerHTML = stateMessage('empty', onlyIssues ? '沒有出勤異常的人員' : '這一頁沒有人員'); return; }
  const head = '<tr><th class="sticky-col">人員</th>' + (m.days || []).map((d) => '<th class="' + (d.weekend ? 'weekend' : '') +
    '">' + esc(d.day) + '<div class="small">' + esc(d.weekday) + '</div></th>').join('') + '<th>本月合計</th></tr>';
  const body = people.map((p) => {
    const s = p.summary || {};
    return '<tr data-matrix-person="' + esc(p.user_no) + '"><th class="sticky-col">' + esc(p.name) + '<div class="small">#' + esc(p.user_no) +
      '</div></th>' + (p.days || []).map((c) => '<td class="mx-' + esc(c.code) + '" title="' + esc(matrixCellTitle(c)) +
        '"><button type="button" class="btn ghost sm" data-matrix-day="' + esc(c.date) + '">' + esc(MATRIX_CODES[c.code] || '·') +
        '</button></td>').join('') + '<td class="small">出勤 ' + esc(s.ok_days || 0) + ' 天 · 遲到 ' + esc(s.late_minutes || 0) +
      ' 分 · 早退 ' + esc(s.early_minutes || 0) + ' 分 · 缺卡 ' + esc(s.absent_days || 0) + ' 天 · 待審 ' + esc(s.pending_count || 0) +
      '</td></tr>';
  }).join('');
  box.innerHTML = '<table class="grid att-matrix"><thead>' + head + '</thead><tbody>' + body + '</tbody></table>';
}

// The close state of the month: badge, buttons, the late-punch notice and the version history.
async function loadPeriodClose(month) {
  const badge = $('att-close-badge'), closeBtn = $('att-close-btn'), reopenBtn = $('att-reopen-btn');
  const history = $('att-close-history'), notice = $('att-close-notice');
  ATT_CLOSE_CURRENT = null;
  closeBtn.disabled = true;
  let j;
  try {
    j = await getJson('/api/attendance/period-close?month=' + encodeURIComponent(month));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
  } catch (e) {
    badge.textContent = '';
    closeBtn.hidden = true; reopenBtn.hidden = true; notice.hidden = true;
    history.innerHTML = stateMessage('error', '無法讀取月結狀態', e.message);
    return;
  }
  const list = j.history || [];
  const latest = list[0] || null;
  const closed = !!j.closed;
  const late = Number(j.late_punches || 0);
  const past = month < localMonthInput();
  if (closed && latest) ATT_CLOSE_CURRENT = latest;
  badge.textContent = closed && latest ? '已結算 · v' + latest.version : (late > 0 ? '有 ' + late + ' 筆月結後新打卡' : '預檢 · 未結算');
  badge.classList.toggle('warn', closed || late > 0);
  closeBtn.hidden = !hasPermission('attendance');
  closeBtn.disabled = !(past && !closed);
  closeBtn.textContent = list.length && !closed ? '建立新版結算' : '結算此月份';
  reopenBtn.hidden = !(closed && hasPermission('system'));
  notice.hidden = late === 0;
  notice.textContent = late ? '這個月份在結算快照之後又收到 ' + late + ' 筆原始打卡；快照不含這些資料，需由系統管理者重開月份並重新結算。' : '';
  history.innerHTML = requestTable(['版本', '狀態', '結算時間', '重開原因', '快照'], list, '這個月份尚未結算', (h) =>
    '<tr><td>v' + esc(h.version) + '</td><td>' + (h.status === 'closed' ? '有效' : '已重開') + '</td><td>' + esc(h.closed_at) +
    '</td><td>' + esc(h.reopen_reason || '—') + (h.reopened_at ? '<div class="small">' + esc(h.reopened_at) + '</div>' : '') +
    '</td><td><button type="button" class="btn sm" data-close-download="' + esc(h.id) + '" data-version="' + esc(h.version) +
    '">下載 ' + esc(String(h.sha256 || '').slice(0, 16)) + '</button></td></tr>');
}

// Downloads a close's snapshot after checking its form; saved re-indented with two spaces.
async function downloadPeriodClose(id, version) {
  const res = await apiFetch('/api/attendance/period-close/snapshot?id=' + encodeURIComponent(id));
  if (!res.ok) throw new Error('快照下載失敗，請重試。');
  let body;
  try { body = await res.json(); } catch (e) { throw new Error('快照格式無效'); }
  if (!body || !body.month || !Array.isArray(body.daily_rows)) throw new Error((body && body.msg) || '快照格式無效');
  downloadBlob('attendance_close_' + body.month + '_v' + version + '.json',
    new Blob([JSON.stringify(body, null, 2)], { type: 'application/json' }));
}

// ---- Attendance: the manager's queue, day and month -------------------------------------------------------------
const MANAGER_MARKED = ['未打卡', '缺上班卡', '缺下班卡', '遲到', '早退', '請假日有打卡', '休息日有打卡'];

function pageText(page, total, size, unit) {
  const pages = Math.max(1, Math.ceil(Number(total || 0) / (Number(size) || 1)));
  return { pages, text: '第 ' + page + ' / ' + pages + ' 頁 · 共 ' + Number(total || 0) + ' ' + unit };
}
function setPager(prefix, page, pages) {
  if ($(prefix + '-prev')) $(prefix + '-prev').disabled = page <= 1;
  if ($(prefix + '-next')) $(prefix + '-next').disabled = page >= pages;
}

// The manager's queue; a reply that is not the newest request's is dropped.
async function loadManagerQueue(page) {
  const box = $('mg-queue-rows');
  if (!box) return;
  MANAGER_QUEUE_PAGE = Math.max(1, Number(page) || 1);
  const ticket = ++MANAGER_QUEUE_REQUEST;
  const q = $('mg-queue-q').value.trim(), kind = $('mg-queue-kind').value;
  $('mg-queue-clear').disabled = !q && !kind;
  box.innerHTML = stateMessage('loading', '讀取待審申請中…');
  let j;
  try {
    j = await getJson('/api/attendance/manager/queue?page=' + MANAGER_QUEUE_PAGE + '&kind=' + encodeURIComponent(kind || 'all') +
      '&q=' + encodeURIComponent(q));
    if (ticket !== MANAGER_QUEUE_REQUEST) return;
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
  } catch (e) {
    if (ticket !== MANAGER_QUEUE_REQUEST) return;
    box.innerHTML = stateMessage('error', '無法讀取待審申請', e.message);
    $('mg-queue-page').textContent = '';
    setPager('mg-queue', 1, 1);
    return;
  }
  MANAGER_QUEUE_PAGE = Number(j.page) || MANAGER_QUEUE_PAGE;
  const p = pageText(MANAGER_QUEUE_PAGE, j.total, j.page_size || 50, '件');
  box.innerHTML = renderQueueRows(j.rows || [], false);
  $('mg-queue-page').textContent = p.text;
  setPager('mg-queue', MANAGER_QUEUE_PAGE, p.pages);
}

function shiftLabel(shift) {
  if (!shift) return '—';
  if (typeof shift === 'string') return shift;
  return shift.name || '—';
}

async function loadManagerDay(page) {
  const box = $('mg-day-rows');
  if (!box) return;
  if (!$('mg-day-date').value) $('mg-day-date').value = localAttendanceDateInput();
  MANAGER_DAY_PAGE = Math.max(1, Number(page) || 1);
  box.innerHTML = stateMessage('loading', '讀取團隊出勤中…');
  try {
    const j = await getJson('/api/attendance/manager/day?date=' + encodeURIComponent($('mg-day-date').value) + '&q=' +
      encodeURIComponent($('mg-day-q').value.trim()) + '&filter=' + encodeURIComponent($('mg-day-filter').value) + '&page=' + MANAGER_DAY_PAGE);
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    MANAGER_DAY_PAGE = Number(j.page) || MANAGER_DAY_PAGE;
    const p = pageText(MANAGER_DAY_PAGE, j.total, j.page_size || 100, '人');
    box.innerHTML = requestTable(['人員', '班別', '狀態', '首次打卡', '最後打卡', '遲到／早退'], j.rows || [], '沒有符合的人員', (r) => {
      const marked = MANAGER_MARKED.includes(r.status) || Number(r.late_minutes) > 0 || Number(r.early_minutes) > 0;
      return '<tr' + (marked ? ' class="row-warn" data-marked="1"' : '') + ' data-day-person="' + esc(r.user_no) + '"><td>' + personCell(r) +
        '</td><td>' + esc(shiftLabel(r.shift)) + '</td><td>' + esc(r.status) + '</td><td>' + esc(r.first || '—') + '</td><td>' +
        esc(r.last || '—') + '</td><td>' + esc(Number(r.late_minutes || 0)) + ' / ' + esc(Number(r.early_minutes || 0)) + ' 分</td></tr>';
    });
    $('mg-day-page').textContent = p.text;
    setPager('mg-day', MANAGER_DAY_PAGE, p.pages);
  } catch (e) {
    box.innerHTML = stateMessage('error', '無法讀取團隊出勤', e.message);
    $('mg-day-page').textContent = '';
    setPager('mg-day', 1, 1);
  }
}

async function loadManagerMonth(page) {
  const box = $('mg-month-rows');
  if (!box) return;
  if (!$('mg-month').value) $('mg-month').value = localMonthInput();
  MANAGER_MONTH_PAGE = Math.max(1, Number(page) || 1);
  box.innerHTML = stateMessage('loading', '讀取團隊月份資料中…');
  try {
    const j = await getJson('/api/attendance/manager/month?month=' + encodeURIComponent($('mg-month').value) + '&q=' +
      encodeURIComponent($('mg-month-q').value.trim()) + '&page=' + MANAGER_MONTH_PAGE);
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    MANAGER_MONTH_PAGE = Number(j.page) || MANAGER_MONTH_PAGE;
    MANAGER_MONTH_ROWS = j.rows || [];
    const p = pageText(MANAGER_MONTH_PAGE, j.total, j.page_size || 100, '人');
    box.innerHTML = monthPunchTable(MANAGER_MONTH_ROWS);
    $('mg-month-page').textContent = p.text;
    setPager('mg-month', MANAGER_MONTH_PAGE, p.pages);
  } catch (e) {
    MANAGER_MONTH_ROWS = [];
    box.innerHTML = stateMessage('error', '無法讀取團隊月份資料', e.message);
    $('mg-month-page').textContent = '';
    setPager('mg-month', 1, 1);
  }
}

// ---- Attendance: the employee's own page and the self-service switches -------------------------------------------
// What each switch governs on the employee's page; the view switch covers the day and month cards.
const SELF_SERVICE_PARTS = {
  leave: ['sa-leave-open', 'sa-leave-form', 'sa-balance-card'],
  overtime: ['sa-overtime-open', 'sa-overtime-form'],
  correction: ['sa-correction-open', 'sa-correction-form'],
  view: ['sa-day-card', 'sa-month-card'],
};

// A switch counts as on unless the stored reply says off; accounts with the attendance word are never held back.
function selfServiceOn(key) {
  return hasPermission('attendance') || !SELF_SERVICE || SELF_SERVICE[key] !== false;
}

async function readSelfService() {
  try {
    const j = await getJson('/api/self-service');
    SELF_SERVICE = j && j.ok !== false ? j : null;
  } catch (e) {
    SELF_SERVICE = null;
  }
  return SELF_SERVICE;
}

// Hides the parts of the employee's page whose switch is off (never for accounts with the attendance word).
async function applySelfService() {
  await readSelfService();
  for (const [key, ids] of Object.entries(SELF_SERVICE_PARTS)) {
    const on = selfServiceOn(key);
    ids.forEach((id) => { if ($(id)) $(id).classList.toggle('ss-off', !on); });
  }
  return SELF_SERVICE;
}

function days2(v) { return Number(v || 0).toFixed(2); }

// One card per leave type: the available days (or the unset text) with quota and carry, approved and pending days.
function leaveBalanceCards(rows, unsetText, availableWord) {
  if (!rows.length) return stateMessage('empty', '沒有假別資料');
  return rows.map((r) => {
    const set = r.configured && r.available_days !== null && r.available_days !== undefined;
    return '<div class="card" data-balance="' + esc(r.kind) + '"><div class="small">' + esc(r.label || leaveTypeLabel(r.kind)) + '</div><b>' +
      esc(set ? availableWord + days2(r.available_days) + ' 日' : unsetText) + '</b>' +
      (set ? '<div class="small">額度 ' + days2(r.entitled_days) + ' ＋ 結轉 ' + days2(r.carry_days) + ' 日</div>' : '') +
      '<div class="small">已核准 ' + days2(r.used_days) + ' · 待覆核 ' + days2(r.pending_days) + '</div></div>';
  }).join('');
}

// The employee's balance cards of the year of the leave form's start date, else of this year.
async function loadSelfLeaveBalances() {
  const box = $('sa-balances');
  if (!box) return false;
  const start = $('sa-leave-start').value;
  const year = /^\d{4}-/.test(start) ? start.slice(0, 4) : String(new Date().getFullYear());
  box.innerHTML = stateMessage('loading', '讀取假別額度中…');
  try {
    const j = await getJson('/api/attendance/self/leave-balances?year=' + encodeURIComponent(year));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    box.innerHTML = '<p class="small">' + esc(year) + ' 年度</p><div class="cards">' + leaveBalanceCards(j.rows || [], '未設定', '可用 ') + '</div>';
    return true;
  } catch (e) {
    box.innerHTML = stateMessage('error', '無法讀取假別額度', e.message);
    return false;
  }
}

function selfShiftName(shift) {
  const name = shiftLabel(shift);
  return name === '—' ? '' : name;
}

function selfDayHtml(board) {
  const r = (board.rows || [])[0];
  if (!r) return stateMessage('empty', '這一天沒有出勤資料');
  return '<div class="cards">' + summaryTile('日期', r.date || board.date || '') + summaryTile('班別', selfShiftName(r.shift) || r.day_type || '—') +
    summaryTile('狀態', r.status || '—') + summaryTile('上班', r.first || '—') + summaryTile('下班', r.last || '—') +
    summaryTile('遲到／早退', Number(r.late_minutes || 0) + ' / ' + Number(r.early_minutes || 0) + ' 分') + '</div>';
}

// The month's days; a past day with a shift and no punch offers a correction request where corrections are open.
function selfMonthHtml(month) {
  const today = localDateInput();
  const s = month.summary || {};
  const head = month.month ? '<p class="small">原始打卡 ' + Number(s.raw_punches || 0) + ' 筆 · 有打卡 ' + Number(s.active_days || 0) +
    ' 天 · 待覆核申請 ' + Number(s.pending_total || 0) + ' 件</p>' : '';
  return head + requestTable(['日期', '班別', '狀態', '上班', '下班', ''], month.days || [], '這個月份沒有出勤資料', (d) => {
    const shift = selfShiftName(d.shift);
    const correct = d.status === '尚無打卡' && !!shift && d.date < today && selfServiceOn('correction');
    return '<tr data-self-day="' + esc(d.date) + '"><td>' + esc(d.date) + '</td><td>' + esc(shift || d.day_type || '—') + '</td><td>' +
      esc(d.status) + '</td><td>' + esc(d.first || '—') + '</td><td>' + esc(d.last || '—') + '</td><td>' +
      (correct ? '<button type="button" class="btn sm" data-self-correct="' + esc(d.date) + '">申請補登</button>' : '') + '</td></tr>';
  });
}

const SELF_REQUEST_LISTS = [['leaves', 'leave'], ['overtime', 'overtime'], ['corrections', 'correction']];
function selfRequestDetail(kind, r) {
  if (kind === 'leave') return r.start_date + (r.end_date && r.end_date !== r.start_date ? ' – ' + r.end_date : '') + ' ' + (r.leave_type || '');
  if (kind === 'overtime') return r.date + ' ' + r.start_time + '–' + r.end_time;
  return r.work_date + ' → ' + r.punch_date + ' ' + r.punch_time + ' ' + (r.punch_kind === 'in' ? '上班卡' : '下班卡');
}

// The three kinds in one list, newest first, with the review note or, while pending, whom it waits for.
function selfRequestsHtml(j) {
  const rows = [];
  for (const [member, kind] of SELF_REQUEST_LISTS) for (const r of j[member] || []) rows.push(Object.assign({ request_kind: kind }, r));
  rows.sort((a, b) => String(b.created_at || '').localeCompare(String(a.created_at || '')) || Number(b.id) - Number(a.id));
  return requestTable(['類別', '內容', '原因', '狀態', '說明', '申請時間'], rows, '目前沒有申請紀錄', (r) =>
    '<tr data-self-request="' + esc(r.request_kind) + ':' + esc(r.id) + '"><td>' + esc(REQUEST_KINDS[r.request_kind]) + '</td><td>' +
    esc(selfRequestDetail(r.request_kind, r)) + '</td><td>' + esc(r.reason) + '</td><td>' + statusBadge(r.status) + '</td><td class="small">' +
    esc(r.status === 'pending' ? r.waiting || '' : r.review_note || '') + '</td><td>' + esc(r.created_at) + '</td></tr>');
}

// Fills one box from one read; a failure leaves only its error box with the reply's msg. True when it loaded.
async function fillBox(box, label, path, render) {
  box.innerHTML = stateMessage('loading', '讀取' + label + '中…');
  try {
    const j = await getJson(path);
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    box.innerHTML = render(j);
    return true;
  } catch (e) {
    box.innerHTML = stateMessage('error', '無法讀取' + label, e.message);
    return false;
  }
}

// The employee's day, month and requests, in parallel. With the view switch off (and no attendance word) the day
// and month are not read and show as empty. True when every part loaded.
async function loadSelfAttendance() {
  const dayBox = $('sa-day');
  if (!dayBox) return false;
  if (!$('sa-date').value) $('sa-date').value = localAttendanceDateInput();
  const date = $('sa-date').value;
  if (!$('sa-month-input').value) $('sa-month-input').value = date.slice(0, 7);
  const month = $('sa-month-input').value;
  const view = selfServiceOn('view');
  $('sa-query').disabled = true;
  try {
    if (!view) {
      dayBox.innerHTML = selfDayHtml({ rows: [] });
      $('sa-month').innerHTML = selfMonthHtml({ days: [] });
    }
    const results = await Promise.all([
      view ? fillBox(dayBox, '當日出勤', '/api/attendance/self?date=' + encodeURIComponent(date), selfDayHtml) : true,
      view ? fillBox($('sa-month'), '本月出勤', '/api/attendance/self/month?month=' + encodeURIComponent(month), selfMonthHtml) : true,
      fillBox($('sa-requests'), '申請紀錄', '/api/attendance/self/requests', selfRequestsHtml),
    ]);
    return results.every(Boolean);
  } finally {
    $('sa-query').disabled = false;
  }
}

// The switch list of a settings page ("ss" the self-service page, "ph" the photo page): each box follows the
// stored switch. A failed read clears every box and keeps the save off.
async function loadSelfServiceSwitches(prefix) {
  const list = $(prefix + '-switches'), save = $(prefix + '-save');
  if (!list) return null;
  const boxes = Array.from(list.querySelectorAll('[data-switch]'));
  if (save) save.disabled = true;
  let j;
  try {
    j = await getJson('/api/self-service');
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
  } catch (e) {
    SELF_SERVICE = null;
    boxes.forEach((b) => { b.checked = false; });
    setFeedback(prefix + '-feedback', '無法讀取員工自助設定：' + e.message, false);
    return null;
  }
  SELF_SERVICE = j;
  const described = Object.fromEntries(SELF_SERVICE_SWITCHES.map((s) => [s[0], s[2]]));
  boxes.forEach((b) => {
    b.checked = j[b.dataset.switch] === true;
    if (described[b.dataset.switch]) b.closest('label').title = described[b.dataset.switch];
  });
  setFeedback(prefix + '-feedback', '', true);
  if (save) save.disabled = false;
  return j;
}

// The self-service page: its switches, the approval levels and the overdue reminder days.
async function loadSelfServiceSettings() {
  const j = await loadSelfServiceSwitches('ss');
  document.querySelectorAll('input[name="ss-levels"]').forEach((r) => { r.checked = !!j && String(j.approval_levels) === r.value; });
  if ($('ss-overdue')) $('ss-overdue').value = j ? j.approval_overdue_days : '';
  return j;
}

// ---- Attendance: weekly-roster shifts -------------------------------------------------------------------------
async function loadAttendSchedules() {
  const j = await getJson('/api/attendance/schedules');
  if (!j.ok) throw new Error(j.msg || '無法讀取班表');
  ATT_SCHED = Object.assign({ shifts: [], rosters: [], assignments: [], calendar: [], person_calendar: [], users: [], recurring_holidays: [] }, j);
  renderAttendSchedules();
  return ATT_SCHED;
}

function renderAttendSchedules() {
  renderCalendarExceptions();
  renderRosterSection();
  const list = $('as-list');
  if (!list) return;
  const shifts = ATT_SCHED.shifts || [];
  if (!shifts.length) { list.innerHTML = stateMessage('empty', '尚未建立班別'); return; }
  list.innerHTML = '<table class="grid"><thead><tr><th>班別</th><th>時間</th><th>休息</th><th>寬限</th><th></th></tr></thead><tbody>' +
    shifts.map((s) => {
      const night = s.cross_midnight || (s.end && s.start && s.end <= s.start);
      const rest = (s.segments || []).length ? '多段：' + s.segments.join('；') :
        (s.break_start && s.break_end ? s.break_start + '–' + s.break_end : '無休息時段');
      return '<tr data-shift="' + esc(s.id) + '"><td>' + esc(s.name) + '</td><td>' + esc(s.start) + '–' + esc(s.end) + (night ? ' 隔日下班' : '') +
        '</td><td>' + esc(rest) + '</td><td>遲到 ' + esc(s.late_grace || 0) + ' 分 · 早退 ' + esc(s.early_grace || 0) + ' 分</td><td>' +
        '<button type="button" class="btn sm" data-shift-act="edit" data-id="' + esc(s.id) + '">編輯</button> ' +
        '<button type="button" class="btn sm" data-shift-act="copy" data-id="' + esc(s.id) + '">複製</button> ' +
        '<button type="button" class="btn sm danger" data-shift-act="delete" data-id="' + esc(s.id) + '">刪除</button></td></tr>';
    }).join('') + '</tbody></table>';
}

function fillShiftForm(s, copy) {
  $('as-id').value = s && !copy ? s.id : '';
  $('as-name').value = s ? (copy ? copiedName(s.name) : s.name) : '';
  $('as-start').value = s ? s.start : '';
  $('as-end').value = s ? s.end : '';
  $('as-segments').value = s && (s.segments || []).length ? s.segments.join(';') : '';
  $('as-break-start').value = s && s.break_start ? s.break_start : '';
  $('as-break-end').value = s && s.break_end ? s.break_end : '';
  $('as-late').value = s ? s.late_grace || 0 : 0;
  $('as-early').value = s ? s.early_grace || 0 : 0;
  setFeedback('as-feedback', '', true);
}

// The shift form's fields, or the browser's refusal text.
function shiftFormData() {
  const segText = $('as-segments').value.trim();
  const data = { id: $('as-id').value, name: $('as-name').value.trim(), start: $('as-start').value, end: $('as-end').value, segments: '',
    break_start: $('as-break-start').value, break_end: $('as-break-end').value, late_grace: $('as-late').value || '0',
    early_grace: $('as-early').value || '0' };
  if (segText) {
    const parts = segText.split(';').map((p) => p.trim());
    if (parts.length < 2 || parts.length > 4 || !parts.every((p) => /^([01]\d|2[0-3]):[0-5]\d-([01]\d|2[0-3]):[0-5]\d$/.test(p))) {
      return { error: '多段班請用 HH:MM-HH:MM 格式設定 2～4 段，以分號分隔。' };
    }
    data.segments = parts.join(';');
    data.start = parts[0].slice(0, 5);
    data.end = parts[parts.length - 1].slice(6);
    data.break_start = '';
    data.break_end = '';
  } else if (!data.break_start !== !data.break_end) {
    return { error: '休息開始與結束時間請同時填寫，或同時留空。' };
  }
  return { data };
}

// One write with its button disabled meanwhile; after it the data are read again with reread. A write whose reply
// never came is not resent: the data are read again and the feedback line asks the user to check them. True when
// it was saved.
async function checkedWrite(buttonId, feedbackId, route, data, lostText, reread) {
  const btn = $(buttonId);
  btn.disabled = true;
  try {
    let j;
    try {
      j = await post(route, data);
    } catch (e) {
      try { await reread(); } catch (e2) { /* the lost-reply text below says what to do */ }
      setFeedback(feedbackId, lostText, false);
      return false;
    }
    setFeedback(feedbackId, j.msg || '', !!j.ok);
    if (j.ok) {
      await reread();
      setFeedback(feedbackId, j.msg || '', true);
    }
    return !!j.ok;
  } finally {
    btn.disabled = false;
  }
}

// One schedule write: the schedules are read again after it.
function scheduleWrite(buttonId, feedbackId, route, data, lostText) {
  return checkedWrite(buttonId, feedbackId, route, data, lostText, loadAttendSchedules);
}

// One schedule removal from a list button (confirmed by the caller); the schedules are read again either way,
// and a removal whose reply never came is reported, not resent.
async function scheduleRemove(button, route, data, doneText, lostText, failText = '移除失敗') {
  button.disabled = true;
  try {
    const j = await post(route, data);
    toast(j.msg || (j.ok ? doneText : failText), !!j.ok);
  } catch (e) {
    toast(lostText, false);
  }
  await loadAttendSchedules().catch((e) => toast(e.message, false));
}

async function saveAttendShift() {
  const { data, error } = shiftFormData();
  if (error) { setFeedback('as-feedback', error, false); return; }
  if (await scheduleWrite('as-save', 'as-feedback', '/api/attendance/shift/save', data,
    '尚未確認儲存結果，正在重新讀取班別；請先核對清單，不要直接重送。')) {
    fillShiftForm(null);
    toast('班別已儲存', true);
  }
}

async function onShiftListClick(ev) {
  const b = ev.target.closest('[data-shift-act]');
  if (!b) return;
  const s = (ATT_SCHED.shifts || []).find((x) => String(x.id) === b.dataset.id);
  if (b.dataset.shiftAct === 'edit' || b.dataset.shiftAct === 'copy') { fillShiftForm(s, b.dataset.shiftAct === 'copy'); return; }
  if (!confirm('刪除此班別？')) return;
  await scheduleRemove(b, '/api/attendance/shift/delete', { id: b.dataset.id }, '班別已刪除',
    '尚未確認刪除結果，正在重新讀取班別；請先核對清單。', '刪除失敗');
}

function wireAttendShifts() {
  if (!$('as-save')) return;
  $('as-save').addEventListener('click', saveAttendShift);
  $('as-reset').addEventListener('click', () => fillShiftForm(null));
  $('as-list').addEventListener('click', onShiftListClick);
}

// ---- Attendance: company calendar exceptions ----------------------------------------------------------------
// Dates on or before today stay as history: they show "歷史保留" instead of a remove button.
function renderCalendarExceptions() {
  const list = $('ac-list');
  if (!list) return;
  const today = localDateInput();
  $('ac-date').min = today;
  const keep = $('ac-shift').value;
  $('ac-shift').innerHTML = shiftOptions(keep);
  $('ac-shift').disabled = $('ac-kind').value !== 'shift';
  const rows = ATT_SCHED.calendar || [];
  list.innerHTML = requestTable(['日期', '類別', '班別', '名稱', ''], rows, '尚未設定日期調整', (c) =>
    '<tr data-calendar="' + esc(c.date) + '"><td>' + esc(c.date) + '</td><td>' + esc(CALENDAR_KINDS[c.kind] || c.kind) + '</td><td>' +
    esc(c.shift && c.shift.name ? c.shift.name : '—') + '</td><td>' + esc(c.name || '') + '</td><td>' +
    (c.date <= today ? '<span class="small">歷史保留</span>' : '<button type="button" class="btn sm danger" data-calendar-delete="' +
      esc(c.date) + '">移除</button>') + '</td></tr>');
}

function saveCalendarException() {
  const data = { date: $('ac-date').value, kind: $('ac-kind').value, shift_id: $('ac-kind').value === 'shift' ? $('ac-shift').value : '',
    name: $('ac-name').value.trim() };
  return scheduleWrite('ac-save', 'ac-feedback', '/api/attendance/calendar/save', data,
    '尚未確認儲存結果，正在重新讀取日期調整；請先核對清單，不要直接重送。');
}

function wireCalendarExceptions() {
  if (!$('ac-save')) return;
  $('ac-save').addEventListener('click', saveCalendarException);
  $('ac-kind').addEventListener('change', () => { $('ac-shift').disabled = $('ac-kind').value !== 'shift'; });
  $('ac-list').addEventListener('click', async (ev) => {
    const b = ev.target.closest('[data-calendar-delete]');
    if (!b || !confirm('移除這天的日期調整？')) return;
    await scheduleRemove(b, '/api/attendance/calendar/delete', { date: b.dataset.calendarDelete }, '已移除',
      '尚未確認移除結果，正在重新讀取日期調整；請先核對清單。');
  });
}

// ---- Attendance: weekly rosters, the people picker and the assignment -----------------------------------------
const ATT_PICK_LISTED = 200;
const ATT_PICK_MAX = 200;
const HOLIDAY_MODES = [['same', '沿用工作日班別'], ['rest', '休息'], ['shift', '使用指定班別']];
let ATT_MONTH_GRID_FOR = null;

function tomorrowInput() { const d = new Date(); d.setDate(d.getDate() + 1); return dateText(d); }
function monthShift(month, by) {
  const [y, m] = String(month).split('-').map(Number);
  const d = new Date(y, m - 1 + by, 1);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1);
}
function nextMonthInput() { return monthShift(localMonthInput(), 1); }
function rosterPersonName(userNo) {
  const u = (ATT_SCHED.users || []).find((x) => Number(x.user_no) === Number(userNo));
  return u ? u.name : '';
}
function pickedUserNos() { return Array.from(ATT_PICK).sort((a, b) => a - b); }

// Select options whose current choice is kept when it still exists.
function rosterOptions(selected, blank) {
  const rosters = ATT_SCHED.rosters || [];
  const keep = rosters.some((r) => String(r.id) === String(selected)) ? String(selected) : '';
  return '<option value="">' + esc(blank) + '</option>' + rosters.map((r) => '<option value="' + esc(r.id) + '"' +
    (String(r.id) === keep ? ' selected' : '') + '>' + esc(r.name) + '</option>').join('');
}
function refillShiftSelect(select) {
  const keep = select.value;
  select.innerHTML = shiftOptions(keep);
}

// The seven weekday rows of the roster form, filled from a roster or blank for a new one.
function drawRosterForm(roster) {
  $('ar-name').value = roster ? roster.name : '';
  const days = roster ? roster.days || [] : [];
  $('ar-days').innerHTML = '<table class="grid"><thead><tr><th>星期</th><th>工作日班別</th><th>假日安排</th><th>假日班別</th></tr></thead><tbody>' +
    WEEKDAYS.map((name, i) => {
      const d = days.find((x) => Number(x.weekday) === i) || {};
      const mode = d.holiday_mode || 'same';
      return '<tr data-weekday="' + i + '"><td>' + esc(name) + '</td><td><select data-roster-work>' + shiftOptions(d.workday && d.workday.id) +
        '</select></td><td><select data-roster-mode>' + HOLIDAY_MODES.map(([k, label]) => '<option value="' + k + '"' +
        (k === mode ? ' selected' : '') + '>' + esc(label) + '</option>').join('') + '</select></td><td><select data-roster-holiday' +
        (mode === 'shift' ? '' : ' disabled') + '>' + shiftOptions(d.holiday && d.holiday.id) + '</select></td></tr>';
    }).join('') + '</tbody></table>';
  setFeedback('ar-feedback', '', true);
}

function rosterFormData() {
  const data = { id: $('ar-roster').value, name: $('ar-name').value.trim() };
  $('ar-days').querySelectorAll('tr[data-weekday]').forEach((tr) => {
    const i = tr.dataset.weekday, mode = tr.querySelector('[data-roster-mode]').value;
    data['work_' + i] = tr.querySelector('[data-roster-work]').value;
    data['holiday_mode_' + i] = mode;
    data['holiday_' + i] = mode === 'shift' ? tr.querySelector('[data-roster-holiday]').value : '';
  });
  return data;
}

async function saveWeeklyRoster() {
  const editing = !!$('ar-roster').value;
  if (await scheduleWrite('ar-save', 'ar-feedback', '/api/attendance/roster/save', rosterFormData(),
    '尚未確認儲存結果，正在重新讀取週班表；請先核對清單，不要直接重送。')) {
    toast($('ar-feedback').textContent || '週班表已儲存', true);
    if (!editing) newRosterForm();
  }
}

// The people whose user number, a blank and the name, lower-cased, contain the lower-cased search text.
function pickerMatches() {
  const q = $('ar-q').value.trim().toLowerCase();
  const users = ATT_SCHED.users || [];
  return q ? users.filter((u) => (u.user_no + ' ' + (u.name || '')).toLowerCase().includes(q)) : users.slice();
}

// The listed matches (at most 200), the scope line and what depends on the picked set.
function renderPeoplePicker() {
  const matches = pickerMatches();
  const inSearch = new Set(matches.map((u) => Number(u.user_no)));
  let outside = 0;
  for (const n of ATT_PICK) if (!inSearch.has(n)) outside++;
  $('ar-people').innerHTML = matches.length ? matches.slice(0, ATT_PICK_LISTED).map((u) => '<label class="chk"><input type="checkbox" data-pick="' +
    esc(u.user_no) + '"' + (ATT_PICK.has(Number(u.user_no)) ? ' checked' : '') + '> #' + esc(u.user_no) + ' ' + esc(u.name) + '</label>').join('') :
    stateMessage('empty', '沒有符合的人員');
  $('ar-scope').textContent = '已選 ' + ATT_PICK.size + ' 位' + (outside ? '（其中 ' + outside + ' 位不在目前搜尋結果中）' : '') +
    ' · 符合 ' + matches.length + ' 位' + (matches.length > ATT_PICK_LISTED ? '，列出前 ' + ATT_PICK_LISTED + ' 位' : '');
  renderAssignments(matches);
  pickedChanged();
}

function pickedChanged() {
  $('ar-assign').disabled = !(ATT_PICK.size && $('ar-assign-roster').value && $('ar-start').value);
  renderPersonDayRows();
}

function assignmentRange(start, end) { return start + (end ? ' – ' + end : ' 起（未設結束日）'); }

// The assignments of the people in the current search, at most 200 rows.
function renderAssignments(matches) {
  const inSearch = new Set(matches.map((u) => Number(u.user_no)));
  const rows = (ATT_SCHED.assignments || []).filter((a) => inSearch.has(Number(a.user_no)));
  const shown = rows.slice(0, ATT_PICK_LISTED);
  $('ar-assignments').innerHTML = requestTable(['人員', '週班表', '期間', ''], shown, '沒有週班表指派', (a) =>
    '<tr data-assignment="' + esc(a.id) + '"><td>' + personCell(a) + '</td><td>' + esc(a.roster_name) + '</td><td>' +
    esc(assignmentRange(a.starts_on, a.ends_on)) + '</td><td><button type="button" class="btn sm danger" data-assignment-delete="' +
    esc(a.id) + '">移除</button></td></tr>') +
    (rows.length > shown.length ? '<p class="small">共 ' + rows.length + ' 筆指派，列出前 ' + shown.length + ' 筆；請用搜尋縮小範圍。</p>' : '');
}

async function assignRoster() {
  const rosterId = $('ar-assign-roster').value, start = $('ar-start').value, end = $('ar-end').value;
  const fail = (msg) => { setFeedback('ar-assign-feedback', msg, false); };
  if (!rosterId) return fail('請先選擇週班表');
  if (!ATT_PICK.size) return fail('請先選擇要排班的人員');
  if (!start) return fail('請設定生效日期');
  if (end && end < start) return fail('結束日期不可早於生效日期');
  const roster = (ATT_SCHED.rosters || []).find((r) => String(r.id) === rosterId);
  if (!confirm('將週班表「' + (roster ? roster.name : rosterId) + '」指派給 ' + ATT_PICK.size + ' 位人員，期間 ' +
    assignmentRange(start, end) + '？')) return;
  const ok = await scheduleWrite('ar-assign', 'ar-assign-feedback', '/api/attendance/assign',
    { roster_id: rosterId, user_nos: pickedUserNos().join(','), starts_on: start, ends_on: end },
    '尚未確認指派結果，正在重新讀取週班表指派；請先核對清單，不要直接重送。');
  pickedChanged();
  if (ok) toast($('ar-assign-feedback').textContent || '已指派', true);
}

// ---- Attendance: person day schedules and copy month ---------------------------------------------------------
// One row per picked person (the first 200): a kind and a shift, the form's values until the row is changed.
function renderPersonDayRows() {
  const box = $('ap-rows');
  if (!box) return;
  const formKind = $('ap-kind').value, formShift = $('ap-shift').value;
  $('ap-shift').disabled = formKind === 'rest';
  const picked = pickedUserNos();
  if (!picked.length) { box.innerHTML = stateMessage('empty', '尚未選擇人員；請在上方勾選要排班的人員。'); return; }
  const shown = picked.slice(0, ATT_PICK_MAX);
  box.innerHTML = '<table class="grid"><thead><tr><th>人員</th><th>類別</th><th>班別</th></tr></thead><tbody>' + shown.map((n) => {
    const d = ATT_MONTH_DRAFT.get(n) || { kind: formKind, shift_id: formShift };
    return '<tr data-ap-user="' + esc(n) + '"><td>' + personCell({ user_no: n, name: rosterPersonName(n) }) + '</td><td><select data-ap-kind>' +
      '<option value="shift"' + (d.kind === 'shift' ? ' selected' : '') + '>指定班別</option><option value="rest"' +
      (d.kind === 'rest' ? ' selected' : '') + '>休息</option></select></td><td><select data-ap-shift' + (d.kind === 'rest' ? ' disabled' : '') +
      '>' + shiftOptions(d.shift_id) + '</select></td></tr>';
  }).join('') + '</tbody></table>' +
    (picked.length > shown.length ? '<p class="small bad-text">已選 ' + picked.length + ' 位，超過單次上限 ' + ATT_PICK_MAX + ' 位。</p>' : '');
}

function onPersonDayRowChange(ev) {
  const tr = ev.target.closest('tr[data-ap-user]');
  if (!tr) return;
  const kind = tr.querySelector('[data-ap-kind]').value;
  tr.querySelector('[data-ap-shift]').disabled = kind === 'rest';
  ATT_MONTH_DRAFT.set(Number(tr.dataset.apUser), { kind, shift_id: tr.querySelector('[data-ap-shift]').value });
}

async function savePersonDaySchedule() {
  const fail = (msg) => { setFeedback('ap-day-feedback', msg, false); };
  const picked = pickedUserNos(), date = $('ap-date').value;
  if (!picked.length) return fail('請先選擇要排班的人員');
  if (picked.length > ATT_PICK_MAX) return fail('單次最多套用 200 位人員；請分批操作。');
  if (!date || date <= localDateInput()) return fail('個人月排班僅能設定明日以後日期。');
  const name = $('ap-note').value.trim();
  const entries = [];
  for (const n of picked) {
    const d = ATT_MONTH_DRAFT.get(n) || { kind: $('ap-kind').value, shift_id: $('ap-shift').value };
    if (d.kind === 'shift' && !d.shift_id) return fail('請為 #' + n + ' 選擇班別。');
    entries.push({ user_no: n, kind: d.kind, shift_id: d.kind === 'shift' ? Number(d.shift_id) : null, name });
  }
  if (!confirm('為 ' + picked.length + ' 位人員儲存 ' + date + ' 的個人排班？')) return;
  if (await scheduleWrite('ap-day-save', 'ap-day-feedback', '/api/attendance/person-schedule/save', { date, entries: JSON.stringify(entries) },
    '尚未確認儲存結果，正在重新讀取個人排班；請先核對清單，不要直接重送。')) {
    ATT_MONTH_DRAFT.clear();
    renderPersonDayRows();
    toast($('ap-day-feedback').textContent || '個人排班已儲存', true);
  }
}

// The stored person day schedules from today on, at most 200 rows; past and today's rows stay as history.
function renderPersonCalendar() {
  const today = localDateInput();
  const rows = ATT_SCHED.person_calendar || [];
  const shown = rows.slice(0, ATT_PICK_LISTED);
  $('ap-list').innerHTML = requestTable(['日期', '人員', '類別', '班別', '備註', ''], shown, '尚未設定個人排班', (p) =>
    '<tr data-person-day="' + esc(p.user_no) + ':' + esc(p.date) + '"><td>' + esc(p.date) + '</td><td>' +
    personCell({ user_no: p.user_no, name: rosterPersonName(p.user_no) }) + '</td><td>' + (p.kind === 'rest' ? '休息' : '指定班別') + '</td><td>' +
    esc(p.shift && p.shift.name ? p.shift.name : '—') + '</td><td>' + esc(p.name || '') + '</td><td>' +
    (p.date <= today ? '<span class="small">歷史保留</span>' : '<button type="button" class="btn sm danger" data-person-day-delete="' +
      esc(p.user_no) + '" data-date="' + esc(p.date) + '">移除</button>') + '</td></tr>') +
    (rows.length > shown.length ? '<p class="small">共 ' + rows.length + ' 筆，列出前 ' + shown.length + ' 筆。</p>' : '');
}

function renderCopyMonth() {
  const min = nextMonthInput();
  $('am-copy-target').min = min;
  if (!$('am-copy-target').value) $('am-copy-target').value = min;
  const target = $('am-copy-target').value;
  $('am-copy-source').textContent = target ? '來源月份：' + monthShift(target, -1) : '';
}

async function copyPersonMonth() {
  const fail = (msg) => { setFeedback('am-copy-feedback', msg, false); };
  const picked = pickedUserNos(), target = $('am-copy-target').value;
  if (!picked.length) return fail('請先選擇要排班的人員');
  if (picked.length > ATT_PICK_MAX) return fail('單次最多複製 200 位人員；請分批操作。');
  if (!/^\d{4}-\d\d$/.test(target) || target < nextMonthInput()) return fail('目標月份需為下個月以後。');
  const source = monthShift(target, -1);
  if (!confirm('將 ' + source + ' 的排班複製到 ' + target + '（' + picked.length + ' 位人員）？日期依每月幾號對應複製；' +
    '目標月份較短時，超出月底的日期會略過。')) return;
  if (await checkedWrite('am-copy', 'am-copy-feedback', '/api/attendance/person-schedule/copy-month',
    { source_month: source, target_month: target, user_nos: picked.join(',') },
    '尚未確認複製結果，正在重新讀取個人排班；請先核對清單，不要直接重送。', rereadSchedulesAndGrid)) {
    toast($('am-copy-feedback').textContent || '已複製排班', true);
  }
}

// ---- Attendance: the person month grid ----------------------------------------------------------------------
function clearPersonMonthGrid() {
  ATT_MONTH_GRID = [];
  ATT_MONTH_GRID_FOR = null;
  if ($('am-grid')) $('am-grid').innerHTML = stateMessage('empty', '輸入員工編號與月份後載入整月班表。');
}

async function loadPersonMonthGrid() {
  const btn = $('am-load'), userNo = $('am-user').value.trim(), month = $('am-month').value;
  clearPersonMonthGrid();
  if (!userNo || !month) { $('am-grid').innerHTML = stateMessage('error', '請輸入員工編號與月份'); return; }
  btn.disabled = true;
  $('am-grid').innerHTML = stateMessage('loading', '讀取整月班表中…');
  try {
    const j = await getJson('/api/attendance/person-schedule/month?user_no=' + encodeURIComponent(userNo) + '&month=' + encodeURIComponent(month));
    if (!j.ok) throw new Error(j.msg || '讀取失敗');
    ATT_MONTH_GRID = (j.days || []).map((d) => ({ date: d.date, kind: d.kind === 'rest' ? 'rest' : 'shift',
      shift_id: d.shift && d.shift.id ? String(d.shift.id) : '', name: d.name || '', label: d.label || '', source: d.source || '' }));
    ATT_MONTH_GRID_FOR = { user_no: String(j.user_no), month: j.month };
    renderPersonMonthGrid();
  } catch (e) {
    clearPersonMonthGrid();
    $('am-grid').innerHTML = stateMessage('error', '無法讀取整月班表', e.message);
  } finally {
    btn.disabled = false;
  }
}

function renderPersonMonthGrid() {
  if (!ATT_MONTH_GRID_FOR || !ATT_MONTH_GRID.length) return;
  $('am-grid').innerHTML = '<table class="grid am-grid"><thead><tr><th>日期</th><th>來源</th><th>類別</th><th>班別</th><th>備註</th></tr></thead><tbody>' +
    ATT_MONTH_GRID.map((d, i) => {
      const [y, m, day] = d.date.split('-').map(Number);
      const wd = new Date(y, m - 1, day).getDay();
      return '<tr data-am-day="' + i + '"' + (wd === 0 || wd === 6 ? ' class="weekend"' : '') + '><td>' + esc(d.date) + ' ' + esc(WEEKDAYS[wd]) +
        '</td><td>' + esc(d.label) + (d.source ? '<div class="small">' + esc(d.source) + '</div>' : '') + '</td><td><select data-am-kind>' +
        '<option value="shift"' + (d.kind === 'shift' ? ' selected' : '') + '>指定班別</option><option value="rest"' +
        (d.kind === 'rest' ? ' selected' : '') + '>休息</option></select></td><td><select data-am-shift' + (d.kind === 'rest' ? ' disabled' : '') + '>' +
        shiftOptions(d.shift_id) + '</select></td><td><input data-am-note maxlength="60" value="' + esc(d.name) + '"></td></tr>';
    }).join('') + '</tbody></table>';
}

function onMonthGridInput(ev) {
  const tr = ev.target.closest('tr[data-am-day]');
  if (!tr) return;
  const d = ATT_MONTH_GRID[Number(tr.dataset.amDay)];
  d.kind = tr.querySelector('[data-am-kind]').value;
  d.shift_id = tr.querySelector('[data-am-shift]').value;
  d.name = tr.querySelector('[data-am-note]').value;
  tr.querySelector('[data-am-shift]').disabled = d.kind === 'rest';
}

function monthDayCount(month) { const [y, m] = String(month).split('-').map(Number); return new Date(y, m, 0).getDate(); }

async function rereadSchedulesAndGrid() {
  await loadAttendSchedules();
  if (ATT_MONTH_GRID_FOR) await loadPersonMonthGrid();
}

async function savePersonMonthGrid() {
  const fail = (msg) => { setFeedback('am-feedback', msg, false); };
  const f = ATT_MONTH_GRID_FOR;
  if (!f || f.user_no !== $('am-user').value.trim() || f.month !== $('am-month').value || ATT_MONTH_GRID.length !== monthDayCount(f.month)) {
    return fail('請先載入完整月份班表。');
  }
  const missing = ATT_MONTH_GRID.find((d) => d.kind === 'shift' && !d.shift_id);
  if (missing) return fail(missing.date + ' 尚未選擇班別。');
  if (!confirm('儲存 #' + f.user_no + ' ' + f.month + ' 整月 ' + ATT_MONTH_GRID.length + ' 天的個人排班？')) return;
  const entries = ATT_MONTH_GRID.map((d) => ({ date: d.date, kind: d.kind, shift_id: d.kind === 'shift' ? Number(d.shift_id) : null,
    name: d.name.trim() }));
  if (await checkedWrite('am-save', 'am-feedback', '/api/attendance/person-schedule/save-month',
    { user_no: f.user_no, month: f.month, entries: JSON.stringify(entries) },
    '尚未確認儲存結果，正在重新讀取整月班表；請先核對內容，不要直接重送。', rereadSchedulesAndGrid)) {
    toast($('am-feedback').textContent || '整月排班已儲存', true);
  }
}

// ---- Attendance: the roster screen as a whole ------------------------------------------------------------------
// Redraws what depends on the schedules: the roster selects keep their choice, the shift selects are refilled.
function renderRosterSection() {
  if (!$('ar-roster')) return;
  $('ar-roster').innerHTML = rosterOptions($('ar-roster').value, '（新增週班表）');
  $('ar-assign-roster').innerHTML = rosterOptions($('ar-assign-roster').value, '請選擇週班表');
  $('ar-days').querySelectorAll('select[data-roster-work], select[data-roster-holiday]').forEach(refillShiftSelect);
  refillShiftSelect($('ap-shift'));
  renderPeoplePicker();
  renderPersonCalendar();
  renderCopyMonth();
  renderPersonMonthGrid();
}

// The defaults of the screen's dates: assignments start today, person days tomorrow, month grids next month.
function rosterScreenDefaults() {
  if (!$('ar-start').value) $('ar-start').value = localDateInput();
  $('ap-date').min = tomorrowInput();
  if (!$('ap-date').value) $('ap-date').value = tomorrowInput();
  $('am-month').min = nextMonthInput();
  if (!$('am-month').value) $('am-month').value = nextMonthInput();
  if (!ATT_MONTH_GRID_FOR) clearPersonMonthGrid();
}

// A blank form for a new weekly roster.
function newRosterForm() {
  $('ar-roster').value = '';
  drawRosterForm(null);
}

// The remove buttons of one list: a click on a button with the attribute asks, then removes what fields names.
function wireRemoveButtons(listId, attribute, question, route, fields, lostText) {
  $(listId).addEventListener('click', (ev) => {
    const b = ev.target.closest('[' + attribute + ']');
    if (b && confirm(question)) scheduleRemove(b, route, fields(b), '已移除', lostText);
  });
}

function wireAttendRoster() {
  if (!$('ar-save')) return;
  $('ar-save').addEventListener('click', saveWeeklyRoster);
  $('ar-new').addEventListener('click', newRosterForm);
  $('ar-roster').addEventListener('change', () => {
    drawRosterForm((ATT_SCHED.rosters || []).find((r) => String(r.id) === $('ar-roster').value) || null);
  });
  $('ar-days').addEventListener('change', (ev) => {
    if (!ev.target.matches('[data-roster-mode]')) return;
    ev.target.closest('tr').querySelector('[data-roster-holiday]').disabled = ev.target.value !== 'shift';
  });
  $('ar-q').addEventListener('input', renderPeoplePicker);
  $('ar-select-all').addEventListener('click', () => {
    for (const u of pickerMatches()) ATT_PICK.add(Number(u.user_no));
    renderPeoplePicker();
  });
  $('ar-clear').addEventListener('click', () => { ATT_PICK.clear(); renderPeoplePicker(); });
  $('ar-people').addEventListener('change', (ev) => {
    const box = ev.target.closest('[data-pick]');
    if (!box) return;
    if (box.checked) ATT_PICK.add(Number(box.dataset.pick)); else ATT_PICK.delete(Number(box.dataset.pick));
    renderPeoplePicker();
  });
  $('ar-assign-roster').addEventListener('change', pickedChanged);
  $('ar-start').addEventListener('input', pickedChanged);
  $('ar-assign').addEventListener('click', assignRoster);
  wireRemoveButtons('ar-assignments', 'data-assignment-delete', '移除此人員的週班表指派？', '/api/attendance/assignment/delete',
    (b) => ({ id: b.dataset.assignmentDelete }), '尚未確認移除結果，正在重新讀取週班表指派；請先核對清單。');
  $('ap-date').addEventListener('change', () => { ATT_MONTH_DRAFT.clear(); renderPersonDayRows(); });
  $('ap-kind').addEventListener('change', renderPersonDayRows);
  $('ap-shift').addEventListener('change', renderPersonDayRows);
  $('ap-rows').addEventListener('change', onPersonDayRowChange);
  $('ap-day-save').addEventListener('click', savePersonDaySchedule);
  wireRemoveButtons('ap-list', 'data-person-day-delete', '移除這位人員當天的個人排班？', '/api/attendance/person-schedule/delete',
    (b) => ({ user_no: b.dataset.personDayDelete, date: b.dataset.date }), '尚未確認移除結果，正在重新讀取個人排班；請先核對清單。');
  $('am-copy-target').addEventListener('input', renderCopyMonth);
  $('am-copy').addEventListener('click', copyPersonMonth);
  $('am-user').addEventListener('input', clearPersonMonthGrid);
  $('am-month').addEventListener('input', clearPersonMonthGrid);
  $('am-load').addEventListener('click', loadPersonMonthGrid);
  $('am-grid').addEventListener('change', onMonthGridInput);
  $('am-grid').addEventListener('input', onMonthGridInput);
  $('am-save').addEventListener('click', savePersonMonthGrid);
}
