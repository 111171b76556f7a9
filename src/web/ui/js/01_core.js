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

// Server time text for display. Texts without an offset are UTC.
function localTimestamp(value) {
  if (value === null || value === undefined || value === '') return '—';
  let s = String(value).replace(/ UTC$/, '');
  if (s === '') return '—';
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
