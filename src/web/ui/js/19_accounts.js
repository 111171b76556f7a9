// System screens: accounts and groups, the audit log, the signed-in user's e-mail, password, sharing and
// sign-out, the usage scenario screen with the theme choice and the controllers' user capacity, the LAN
// access screen with the local port, and the cloud screen with vendor remote support and notifications.

const AUDIT_ACTIONS = {
  login: '登入', login_remote: '外網登入', logout: '登出', account_save: '帳號設定', group_save: '群組設定',
  self_service_save: '員工自助設定', approval_flow_save: '審核流程設定', lan_https_save: '內網存取設定',
  local_port_save: '變更管理頁連接埠', lan_https_regenerate: '重新產生內網憑證', person_login_create: '建立登入帳號',
  person_login_update: '變更登入帳號', person_login_disable: '停用登入帳號', person_login_reset: '重設登入密碼',
  account_offboarding_disable: '離職自動停用', account_offboarding_enable: '復職自動啟用', account_batch: '批次帳號操作',
  group_delete: '刪除群組', todo_snooze: '暫緩待辦', todo_unsnooze: '恢復待辦提醒', password_change: '變更密碼',
  permission_denied: '權限拒絕', setup: '首次設定', request: '系統操作',
};
const AUDIT_OUTCOMES = { ok: '成功', denied: '拒絕', code_sent: '已寄出驗證碼', code_denied: '驗證碼錯誤', email_missing: '缺少 Email', mail_failed: '寄送驗證信失敗' };
const AUDIT_PAGE_SIZE = 100;
let AUDIT_PAGE = 1;

function auditQuery(limit, offset) {
  const q = new URLSearchParams();
  q.set('q', $('audit-q').value.trim());
  q.set('action', $('audit-action').value);
  q.set('from', $('audit-from').value);
  q.set('to', $('audit-to').value);
  q.set('limit', String(limit));
  q.set('offset', String(offset));
  return '/api/auth/audit?' + q.toString();
}

async function loadAudit(page) {
  AUDIT_PAGE = Math.max(1, page || 1);
  const rows = $('audit-rows');
  try {
    const j = await getJson(auditQuery(AUDIT_PAGE_SIZE, (AUDIT_PAGE - 1) * AUDIT_PAGE_SIZE));
    if (!j.ok) throw new Error(j.msg || '');
    const list = j.rows || [];
    rows.innerHTML = list.length ? list.map((r) => '<tr><td data-label="時間" class="mono">' + esc(localTimestamp(r.created_at)) +
      '</td><td data-label="操作者">' + esc(r.actor) + '</td><td data-label="操作">' + esc(AUDIT_ACTIONS[r.action] || r.action) +
      '</td><td data-label="對象">' + esc(r.target) + '</td><td data-label="結果">' + esc(AUDIT_OUTCOMES[r.outcome] || r.outcome) + '</td></tr>').join('')
      : '<tr><td colspan="5">' + stateMessage('plain', '沒有符合條件的紀錄') + '</td></tr>';
    $('audit-page').textContent = '第 ' + AUDIT_PAGE + ' 頁 · ' + list.length + ' 筆';
    $('audit-prev').disabled = AUDIT_PAGE <= 1;
    $('audit-next').disabled = list.length < AUDIT_PAGE_SIZE;
    setFeedback('audit-feedback', '', true);
  } catch (e) {
    rows.innerHTML = '';
    setFeedback('audit-feedback', '讀取操作紀錄失敗，請稍後重試。', false);
  }
}

async function exportAudit() {
  const out = [['時間', '操作者', '操作', '對象', '結果']];
  let offset = 0;
  let capped = false;
  try {
    while (true) {
      const j = await getJson(auditQuery(500, offset));
      if (!j.ok) throw new Error(j.msg || '');
      const list = j.rows || [];
      for (const r of list) out.push([r.created_at, r.actor, r.action, r.target, r.outcome]);
      offset += list.length;
      if (out.length - 1 >= 100000) { capped = true; break; }
      if (list.length < 500) break;
    }
  } catch (e) {
    setFeedback('audit-feedback', '讀取操作紀錄失敗，請稍後重試。', false);
    return;
  }
  const rows = out.slice(0, 100001).map((r) => r.map((c) => String(c === null || c === undefined ? '' : c).replace(/[\r\n]+/g, ' ')));
  downloadText('操作紀錄.csv', csvText(rows));
  setFeedback('audit-feedback', '已匯出 ' + (rows.length - 1) + ' 筆符合條件的紀錄。' + (capped ? '已達單次匯出上限。' : ''), true);
}

// ---- Password, e-mail, share and sign-out --------------------------------------------------------------------
let PW_FORCED = false;
function openPasswordDialog(forced) {
  PW_FORCED = !!forced;
  $('password-title').textContent = forced ? '首次登入：請先更改密碼' : '變更登入密碼';
  $('password-note').textContent = forced ? '管理者提供的是初始密碼。更改後才可使用系統其他功能。' : '輸入目前密碼驗證，並設定至少 12 個字元的新密碼。';
  $('password-close').hidden = !!forced;
  ['password-current', 'password-new', 'password-confirm'].forEach((id) => { $(id).value = ''; });
  setFeedback('password-feedback', '', true);
  $('password-dialog').showModal();
}

async function submitPassword(ev) {
  ev.preventDefault();
  const cur = $('password-current').value, next = $('password-new').value, again = $('password-confirm').value;
  if (next !== again) { setFeedback('password-feedback', '兩次輸入的新密碼不一致。', false); return; }
  $('password-submit').disabled = true;
  try {
    const j = await post('/api/auth/password/change', { current_password: cur, new_password: next });
    if (!j.ok) { setFeedback('password-feedback', j.msg || '密碼變更失敗', false); return; }
    if (j.csrf) AUTH.csrf = j.csrf;
    AUTH.must_change_password = false;
    setFeedback('password-feedback', j.msg || '', true);
    toast(j.msg || '', true);
    setTimeout(() => { location.href = '/'; }, 600);
  } catch (e) {
    setFeedback('password-feedback', e.message, false);
  } finally {
    $('password-submit').disabled = false;
    ['password-current', 'password-new', 'password-confirm'].forEach((id) => { $(id).value = ''; });
  }
}

function openEmailDialog() {
  $('email-input').value = '';
  setFeedback('email-feedback', '', true);
  $('email-dialog').showModal();
}

async function submitEmail(ev) {
  ev.preventDefault();
  try {
    const j = await post('/api/auth/my-email', { email: $('email-input').value.trim() });
    if (j.ok) { location.reload(); return; }
    setFeedback('email-feedback', j.msg || 'Email 儲存失敗。', false);
  } catch (e) {
    setFeedback('email-feedback', 'Email 儲存失敗。', false);
  }
}

async function logout() {
  try { await post('/api/auth/logout', {}); } catch (e) { /* leaves for the login page whatever the answer */ }
  location.href = '/login';
}

// The share dialog: the one address worth sharing now, with its QR code, or why there is none.
async function openShare() {
  const body = $('share-body');
  body.textContent = '讀取中…';
  $('share-dialog').showModal();
  let j = null;
  try {
    j = await getJson('/api/share');
  } catch (e) {
    body.textContent = e.message || '無法讀取分享網址';
    return;
  }
  if (!j || !j.ok || !j.url) {
    body.textContent = (j && (j.reason || j.msg)) || '無法讀取分享網址';
    return;
  }
  body.innerHTML = '<p>' + (j.kind === 'remote' ? '雲端網址：在外面也能開。' : '內網網址：同一個網路裡才能開（第一次要依說明安裝憑證）。') +
    '對方用自己的帳號登入。</p><p class="toolbar"><span id="share-url" class="mono">' + esc(j.url) +
    '</span><button type="button" class="btn sm" id="share-copy">複製</button><span id="share-copied" class="ok-text"></span></p>' +
    '<div class="share-qr">' + (j.qr || '') + '</div><p class="muted">手機相機掃描即可開啟。</p>';
  $('share-copy').onclick = () => copyShareUrl(j.url);
}

// The clipboard first; where it is missing or refuses, the URL is selected and the browser's copy command tried.
async function copyShareUrl(url) {
  const said = $('share-copied');
  try {
    if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(url);
    said.textContent = '已複製';
    return;
  } catch (e) { /* fall back to selecting the text */ }
  const range = document.createRange();
  range.selectNodeContents($('share-url'));
  const sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  let copied = false;
  try { copied = document.execCommand('copy'); } catch (e) { copied = false; }
  said.textContent = copied ? '已複製' : '已選取網址，請按 Ctrl+C 複製';
}

function wireAccountMenu() {
  const btn = $('account-btn'), menu = $('account-menu');
  btn.onclick = (ev) => {
    ev.stopPropagation();
    menu.hidden = !menu.hidden;
    btn.setAttribute('aria-expanded', menu.hidden ? 'false' : 'true');
  };
  document.addEventListener('click', (ev) => {
    if (!menu.hidden && !menu.contains(ev.target)) { menu.hidden = true; btn.setAttribute('aria-expanded', 'false'); }
  });
  $('share-open').onclick = () => { menu.hidden = true; openShare(); };
  $('password-open').onclick = () => { menu.hidden = true; openPasswordDialog(false); };
  $('system-open').onclick = () => { menu.hidden = true; const p = firstSystemPage(); if (p) go('system', p); };
  $('logout').onclick = () => logout();
  $('password-form').addEventListener('submit', submitPassword);
  $('password-close').onclick = () => $('password-dialog').close();
  $('password-dialog').addEventListener('cancel', (ev) => { if (PW_FORCED) ev.preventDefault(); });
  $('email-form').addEventListener('submit', submitEmail);
  $('email-logout').onclick = () => logout();
  $('email-dialog').addEventListener('cancel', (ev) => ev.preventDefault());
  $('share-close').onclick = () => $('share-dialog').close();
  $('terms-close').onclick = () => $('terms-dialog').close();
  $('audit-search').onclick = () => loadAudit(1);
  $('audit-prev').onclick = () => loadAudit(AUDIT_PAGE - 1);
  $('audit-next').onclick = () => loadAudit(AUDIT_PAGE + 1);
  $('audit-export').onclick = () => exportAudit();
  $('audit-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') loadAudit(1); });
  wireAccounts();
  wireLan();
  wireCloud();
}

// ---- Accounts and groups -------------------------------------------------------------------------------------
// The permission matrix: one row per module, one button per item. A key with a point is an item a group may
// switch off on its own; a key without one is itself a permission word.
const AP_MODULES = [
  { name: '進出紀錄', items: [['log.all', '查看所有人的進出紀錄']] },
  { name: '人員', word: 'people', items: [['people.list', '人員名單與資料'], ['people.enroll', '連續感應建卡'], ['people.io', '匯入匯出'],
    ['people.org', '部門與職務'], ['people.settings', '人員設定']] },
  { name: '門禁', word: 'access', items: [['access.groups', '門組'], ['access.times', '時段'], ['access.holidays', '假日'], ['remote', '遠端開門'],
    ['access.lifts', '樓層控制'], ['access.fingerprints', '複製指紋'], ['access.sync', '同步卡機'], ['devices', '門禁設定']] },
  { name: '考勤', word: 'attendance', items: [['attendance.daily', '每日出勤'], ['attendance.review', '申請與覆核'], ['attendance.schedule', '班表管理'],
    ['attendance.close', '月度核對'], ['attendance.reports', '考勤報表'], ['attendance.settings', '考勤設定']] },
  { name: '薪資', word: 'payroll', items: [['payroll.profiles', '人員薪資'], ['payroll.calculate', '月薪試算與定稿'], ['payroll.settings', '薪資設定']] },
  { name: '系統設定', word: 'system', items: [['system.accounts', '帳號與權限'], ['system.modules', '使用情境與功能'], ['system.lan', '內網存取'],
    ['system.cloud', '雲端服務'], ['system.backup', '備份與還原'], ['system.audit', '操作紀錄'], ['system.updates', '版本與更新'],
    ['system.migration', '舊系統匯入']] },
];
const AP_SELF_SWITCHES = [['log', '我的進出紀錄'], ['view', '我的出勤'], ['leave', '請假'], ['overtime', '加班'], ['correction', '補登'], ['photo_upload', '上傳照片']];
const AP_ALL_KEYS = AP_MODULES.flatMap((m) => m.items.map((i) => i[0]));
const ADMIN_WORDS = ['access', 'people', 'system', 'devices', 'remote'];
const ACC_FLAGS = { email_missing: '缺 Email', person_inactive: '綁定的員工已離職', never_logged_in: '建立超過 30 天未登入', no_approver: '沒有主管，申請由考勤人員審核' };
const PW_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';

let GROUPS = [], DEPARTMENTS = [], ACC_PEOPLE = [];
let ACC_SEL = null;    // the selected list entry: a group id, 'employee' or 'unassigned'
let ACC_EDIT = null;   // the edited copy of the selected entry
let ACC_OPEN = null;   // the account whose form is open: its id, 'new', or null
let ACC_FORM = null;   // the open form's state
let ACC_NOTE = null;   // { id, html }: a note shown once in a form after saving

function keyWord(key) { return String(key).split('.')[0]; }

// The checked keys of a stored group.
function checkedOfGroup(g) {
  const words = g.permissions || [], denied = g.denied || [];
  const out = new Set();
  for (const key of AP_ALL_KEYS) {
    if (key === 'log.all') { if (words.length && !denied.includes('log.all')) out.add(key); continue; }
    if (words.includes(keyWord(key)) && !denied.includes(key)) out.add(key);
  }
  return out;
}

// What a set of checked keys saves: the words of the checked keys, and every unchecked item of a saved word
// (log.all included, as long as any word is saved).
function savedOfChecked(checked) {
  const words = [];
  for (const key of AP_ALL_KEYS) {
    if (key !== 'log.all' && checked.has(key) && !words.includes(keyWord(key))) words.push(keyWord(key));
  }
  const denied = AP_ALL_KEYS.filter((key) => key.includes('.') && !checked.has(key) &&
    (key === 'log.all' ? words.length > 0 : words.includes(keyWord(key))));
  return { permissions: words, denied };
}

function groupDefaults(builtin) {
  const prefixes = builtin === 'access' ? ['log.', 'people.', 'access.'] : ['log.', 'people.', 'attendance.', 'payroll.'];
  const out = new Set(AP_ALL_KEYS.filter((k) => prefixes.some((p) => k.startsWith(p))));
  if (builtin === 'access') { out.add('remote'); out.add('devices'); }
  return out;
}

function accGroupOf(a) {
  const g = (a.groups || [])[0];
  if (g !== undefined && GROUPS.some((x) => x.id === g)) return g;
  return a.person_user_no != null ? 'employee' : 'unassigned';
}
function accGroupName(a) {
  const g = GROUPS.find((x) => x.id === (a.groups || [])[0]);
  return g ? g.name : (a.person_user_no != null ? '員工' : '未指定群組');
}
function looksLikeEmail(v) { return /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(String(v || '').trim()); }
function generatePassword() {
  const bytes = new Uint8Array(14);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => PW_ALPHABET[b % PW_ALPHABET.length]).join('');
}

function sameSet(a, b) { return a.size === b.size && [...a].every((x) => b.has(x)); }
function groupDirty() {
  if (!ACC_EDIT) return false;
  if (ACC_EDIT.kind === 'employee') return !!ACC_EDIT.switches && Object.keys(ACC_EDIT.switches).some((k) => ACC_EDIT.switches[k] !== ACC_EDIT.stored[k]);
  if (ACC_EDIT.id == null) return !!(ACC_EDIT.name.trim() || ACC_EDIT.description.trim() || ACC_EDIT.checked.size);
  const g = GROUPS.find((x) => x.id === ACC_EDIT.id);
  if (!g) return true;
  return ACC_EDIT.name !== g.name || ACC_EDIT.description !== (g.description || '') || !sameSet(ACC_EDIT.checked, checkedOfGroup(g));
}

async function openAccounts() {
  setFeedback('acc-feedback', '', true);
  setFeedback('acc-group-feedback', '', true);
  await reloadAccounts();
}

async function reloadAccounts(selectName) {
  const box = $('acc-rows');
  if (!ACCOUNTS.length) box.innerHTML = stateMessage('loading', '讀取帳號中…');
  let j;
  try {
    j = await getJson('/api/auth/accounts');
  } catch (e) {
    box.innerHTML = stateMessage('error', e.message);
    return;
  }
  if (!j.ok) { box.innerHTML = stateMessage('error', j.msg || '帳號讀取失敗'); return; }
  ACCOUNTS = j.accounts || [];
  GROUPS = j.groups || [];
  DEPARTMENTS = j.departments || [];
  const [self, people] = await Promise.all([
    getJson('/api/self-service').catch(() => null),
    hasPermission('people') ? getJson('/api/users').catch(() => []) : Promise.resolve([]),
  ]);
  SELF_SERVICE = self && self.ok !== false ? self : null;
  ACC_PEOPLE = Array.isArray(people) ? people : (people && people.users) || [];
  let sel = ACC_SEL;
  if (selectName) { const g = GROUPS.find((x) => x.name === selectName); if (g) sel = g.id; }
  if (sel === null || (typeof sel === 'number' && !GROUPS.some((g) => g.id === sel))) {
    const sys = GROUPS.find((g) => g.builtin === 'system');
    sel = sys ? sys.id : (GROUPS[0] ? GROUPS[0].id : 'employee');
  }
  selectEntry(sel, true);
}

function entryMembers(key) { return ACCOUNTS.filter((a) => accGroupOf(a) === key); }

function drawGroupList() {
  const entries = GROUPS.map((g) => ({ key: g.id, name: g.name, desc: g.description || '自訂群組' }));
  entries.push({ key: 'employee', name: '員工', desc: '綁定員工的帳號自動擁有' });
  if (entryMembers('unassigned').length) entries.push({ key: 'unassigned', name: '未指定群組', desc: '沒有群組也沒有綁定員工' });
  if (ACC_EDIT && ACC_EDIT.kind === 'group' && ACC_EDIT.id == null) entries.push({ key: 'new', name: ACC_EDIT.name || '新群組', desc: '尚未儲存' });
  const current = ACC_EDIT && ACC_EDIT.kind === 'group' && ACC_EDIT.id == null ? 'new' : ACC_SEL;
  $('acc-group-list').innerHTML = entries.map((e) => {
    const n = e.key === 'new' ? 0 : entryMembers(e.key).filter((a) => a.enabled !== false).length;
    return '<button class="btn acc-entry" data-acc-entry="' + esc(e.key) + '"' + (e.key === current ? ' aria-current="true"' : '') + '><b>' +
      esc(e.name) + '</b><span class="small muted">' + esc(e.desc) + '</span><span class="badge">' + n + '</span></button>';
  }).join('');
}

function selectEntry(key, force) {
  if (!force && groupDirty() && !confirm('這個群組有還沒儲存的變更，要放棄嗎？')) return;
  ACC_SEL = key;
  if (typeof key === 'number') {
    const g = GROUPS.find((x) => x.id === key);
    ACC_EDIT = { kind: 'group', id: g.id, name: g.name, description: g.description || '', builtin: g.builtin || '', checked: checkedOfGroup(g) };
  } else if (key === 'employee') {
    const stored = {};
    if (SELF_SERVICE) for (const [k] of AP_SELF_SWITCHES) stored[k] = SELF_SERVICE[k] !== false && SELF_SERVICE[k] !== 0;
    ACC_EDIT = { kind: 'employee', stored, switches: SELF_SERVICE ? Object.assign({}, stored) : null };
  } else {
    ACC_EDIT = { kind: 'unassigned' };
  }
  if (!force) { ACC_OPEN = null; ACC_NOTE = null; }
  setFeedback('acc-group-feedback', '', true);
  drawGroupList();
  drawGroupEditor();
  drawAccountRows();
}

function newGroup() {
  if (groupDirty() && !confirm('這個群組有還沒儲存的變更，要放棄嗎？')) return;
  ACC_EDIT = { kind: 'group', id: null, name: '', description: '', builtin: '', checked: new Set() };
  ACC_SEL = null;
  ACC_OPEN = null;
  drawGroupList();
  drawGroupEditor();
  drawAccountRows();
  const name = $('ap-name');
  if (name) name.focus();
}

function moduleOff(m) {
  const s = modulesState();
  return (m.word === 'attendance' && s.attendance === false) || (m.word === 'payroll' && s.payroll === false);
}

function drawGroupEditor() {
  const head = $('acc-group-head'), matrix = $('acc-matrix');
  const e = ACC_EDIT;
  if (!e) { head.innerHTML = ''; matrix.innerHTML = ''; return; }
  if (e.kind === 'unassigned') {
    head.innerHTML = '<h3>未指定群組</h3><p class="muted">這些帳號沒有群組也沒有綁定員工，登入後沒有任何功能。請把它們移到群組或綁定員工。</p>';
    matrix.innerHTML = '';
    return;
  }
  if (e.kind === 'employee') {
    head.innerHTML = '<div class="toolbar"><h3 class="grow">員工</h3><span id="ap-actions"></span></div><p class="muted">綁定員工的帳號自動擁有員工專區。</p>';
    drawGroupActions();
    if (!e.switches) { matrix.innerHTML = stateMessage('plain', '員工自助設定目前無法讀取。'); return; }
    matrix.innerHTML = '<div class="ap-row"><div class="ap-module">員工專區</div><div class="ap-items">' + AP_SELF_SWITCHES.map(([k, label]) =>
      '<button class="btn sm ap-item" data-ap-switch="' + k + '" aria-pressed="' + (e.switches[k] ? 'true' : 'false') + '">' + esc(label) + '</button>').join('') + '</div></div>';
    return;
  }
  const system = e.builtin === 'system';
  let h = '<div class="toolbar">';
  if (system) h += '<h3 class="grow">' + esc(e.name) + '</h3>';
  else h += '<input id="ap-name" class="grow" maxlength="40" placeholder="群組名稱" value="' + esc(e.name) + '">';
  h += '<span id="ap-actions"></span></div>';
  h += system ? '<p class="muted">全部功能，不可取消</p>' : '<input id="ap-desc" class="ap-desc" maxlength="200" placeholder="說明（選填）" value="' + esc(e.description) + '">';
  head.innerHTML = h;
  drawGroupActions();
  matrix.innerHTML = AP_MODULES.map((m, mi) => {
    const all = m.items.every(([k]) => e.checked.has(k));
    return '<div class="ap-row"><button class="btn sm ap-module" data-ap-module="' + mi + '" aria-pressed="' + (all ? 'true' : 'false') + '"' +
      (system ? ' disabled' : '') + '>' + esc(m.name) + '</button>' + (moduleOff(m) ? '<span class="badge warn">功能已關閉</span>' : '') +
      '<div class="ap-items">' + m.items.map(([k, label]) => '<button class="btn sm ap-item" data-ap-item="' + esc(k) + '" aria-pressed="' +
        (e.checked.has(k) ? 'true' : 'false') + '"' + (system ? ' disabled' : '') + '>' + esc(label) + '</button>').join('') + '</div></div>';
  }).join('');
}

// The head's buttons depend on whether the copy differs; only they are redrawn while typing, so the name field
// keeps its caret and any input method composition in progress.
function drawGroupActions() {
  const box = $('ap-actions');
  const e = ACC_EDIT;
  if (!box || !e) return;
  const dirty = groupDirty();
  let h = '';
  if (e.kind === 'group') {
    const system = e.builtin === 'system';
    if (!system && (e.builtin === 'access' || e.builtin === 'hr')) h += '<button class="btn sm" id="ap-defaults">恢復預設</button>';
    if (dirty && e.id != null) h += '<button class="btn sm" id="ap-revert">還原</button>';
    if (dirty) h += '<button class="btn sm primary" id="ap-save">儲存</button>';
    if (e.id != null && !system) h += '<button class="btn sm danger" id="ap-delete">刪除</button>';
  } else if (e.kind === 'employee' && dirty) {
    h += '<button class="btn sm" id="ap-revert">還原</button><button class="btn sm primary" id="ap-save">儲存</button>';
  }
  box.innerHTML = h;
}

async function saveGroup() {
  const e = ACC_EDIT;
  if (e.kind === 'employee') {
    const data = {};
    for (const [k] of AP_SELF_SWITCHES) data[k] = e.switches[k] ? '1' : '0';
    try {
      const j = await post('/api/self-service/save', data);
      if (j.ok) await reloadAccounts();
      setFeedback('acc-group-feedback', j.msg || '', !!j.ok);
    } catch (err) {
      setFeedback('acc-group-feedback', err.message, false);
    }
    return;
  }
  const name = e.name.trim();
  if (!name) { setFeedback('acc-group-feedback', '請填寫群組名稱', false); return; }
  const stored = e.id != null ? GROUPS.find((g) => g.id === e.id) : null;
  const members = stored ? entryMembers(stored.id).length : 0;
  if (stored && members && !sameSet(e.checked, checkedOfGroup(stored)) &&
      !confirm('「' + name + '」的 ' + members + ' 個帳號會立即套用新的權限，確定儲存？')) return;
  const saved = e.builtin === 'system' ? { permissions: stored.permissions, denied: [] } : savedOfChecked(e.checked);
  try {
    const j = await post('/api/auth/group/save', { id: e.id == null ? '' : e.id, name, description: e.description.trim(),
      permissions: saved.permissions.join(','), denied: saved.denied.join(',') });
    if (!j.ok) { setFeedback('acc-group-feedback', j.msg || '', false); return; }
    ACC_EDIT = null;
    await reloadAccounts(name);
    setFeedback('acc-group-feedback', j.msg || '', true);
  } catch (err) {
    setFeedback('acc-group-feedback', err.message, false);
  }
}

async function deleteGroup() {
  const e = ACC_EDIT;
  const members = entryMembers(e.id).length;
  let text = '刪除群組「' + e.name + '」？';
  if (members) text += '\n這 ' + members + ' 個帳號會失去此群組的權限（綁定員工的帳號仍保有員工專區）。';
  if (!confirm(text)) return;
  try {
    const j = await post('/api/auth/group/delete', { id: e.id });
    if (!j.ok) { setFeedback('acc-group-feedback', j.msg || '', false); return; }
    ACC_EDIT = null;
    ACC_SEL = null;
    await reloadAccounts();
    setFeedback('acc-group-feedback', j.msg || '', true);
  } catch (err) {
    setFeedback('acc-group-feedback', err.message, false);
  }
}

function accountMatches(a, q) {
  const t = q.toLowerCase();
  return String(a.username).toLowerCase().includes(t) || String(a.person_name || '').toLowerCase().includes(t) ||
    (a.person_user_no != null && String(a.person_user_no).includes(t));
}

function drawAccountRows() {
  const box = $('acc-rows');
  ACC_FORM = null;
  const q = $('acc-q').value.trim();
  const showDisabled = $('acc-show-disabled').checked;
  const newGroupOpen = ACC_EDIT && ACC_EDIT.kind === 'group' && ACC_EDIT.id == null;
  let list = q ? ACCOUNTS.filter((a) => accountMatches(a, q)) : (newGroupOpen ? [] : entryMembers(ACC_SEL));
  list = list.filter((a) => showDisabled || a.enabled !== false || a.id === ACC_OPEN);
  const cols = q ? 6 : 5;
  let html = '<table class="lgx-table acc-table"><thead><tr><th>登入帳號</th>' + (q ? '<th>群組</th>' : '') +
    '<th>綁定員工</th><th>最後登入</th><th>狀態</th><th></th></tr></thead><tbody>';
  if (ACC_OPEN === 'new') html += '<tr class="acc-form-row"><td colspan="' + (cols + 1) + '">' + accountFormHtml(null) + '</td></tr>';
  for (const a of list) {
    const flags = (a.flags || []).filter((f) => ACC_FLAGS[f]).map((f) => ' <span class="badge warn">' + esc(ACC_FLAGS[f]) + '</span>').join('');
    const person = a.person_user_no != null ? esc('#' + a.person_user_no + ' ' + (a.person_name || '')) +
      ((a.scope_include || []).length ? ' <span class="badge">主管</span>' : '') : '—';
    html += '<tr class="acc-row" data-acc-id="' + a.id + '"><td data-label="登入帳號"><b>' + esc(a.username) + '</b>' +
      (AUTH && a.id === AUTH.id ? '（你）' : '') + (a.enabled === false ? ' <span class="badge warn">停用</span>' : '') + flags + '</td>' +
      (q ? '<td data-label="群組">' + esc(accGroupName(a)) + '</td>' : '') +
      '<td data-label="綁定員工">' + person + '</td><td data-label="最後登入">' + esc(a.last_login_at ? localTimestamp(a.last_login_at) : '從未登入') +
      '</td><td data-label="狀態">' + (a.enabled === false ? '停用' : '啟用') + '</td><td><button class="btn sm" data-acc-toggle="' + a.id + '">' +
      (a.enabled === false ? '啟用' : '停用') + '</button></td></tr>';
    if (ACC_OPEN === a.id) html += '<tr class="acc-form-row"><td colspan="' + (cols + 1) + '">' + accountFormHtml(a) + '</td></tr>';
  }
  html += '</tbody></table>';
  box.innerHTML = list.length || ACC_OPEN === 'new' ? html : stateMessage('plain', q ? '沒有符合的帳號' : '這個群組還沒有帳號');
  if (ACC_FORM) refreshAccountForm();
}

// ---- The account form ----
function managedDepartments(userNo) {
  if (userNo == null) return [];
  return DEPARTMENTS.filter((d) => Number(d.manager_user_no) === Number(userNo) || (d.approvers || []).map(Number).includes(Number(userNo)));
}
function personLabel(userNo) {
  const p = ACC_PEOPLE.find((x) => Number(x.user_no) === Number(userNo));
  return '#' + userNo + (p && p.name ? ' ' + p.name : '');
}
// The user numbers bound to an account other than ownId.
function peopleLinkedElsewhere(ownId) {
  return new Set(ACCOUNTS.filter((a) => a.id !== ownId && a.person_user_no != null).map((a) => Number(a.person_user_no)));
}

function accountFormHtml(a) {
  const editing = !!a;
  const own = editing && AUTH && a.id === AUTH.id;
  const selGroup = editing ? ((a.groups || [])[0] !== undefined ? String(a.groups[0]) : '') : (typeof ACC_SEL === 'number' ? String(ACC_SEL) : '');
  ACC_FORM = {
    id: editing ? a.id : null, own, person: editing && a.person_user_no != null ? Number(a.person_user_no) : null,
    include: editing ? (a.scope_include || []).map(Number) : [], exclude: editing ? (a.scope_exclude || []).map(Number) : [],
    saved: editing, approvers: editing ? (a.approvers || []) : [], showPassword: !editing,
  };
  const groupOptions = GROUPS.map((g) => '<option value="' + g.id + '"' + (String(g.id) === selGroup ? ' selected' : '') + '>' + esc(g.name) + '</option>').join('') +
    '<option value=""' + (selGroup === '' ? ' selected' : '') + '>員工（只有員工專區）</option>';
  const people = ACC_PEOPLE.filter((p) => (p.employment_status || 'active') === 'active' || Number(p.user_no) === ACC_FORM.person);
  const linked = peopleLinkedElsewhere(editing ? a.id : null);
  const personOptions = '<option value="">不綁定</option>' + (ACC_FORM.person != null && !people.some((p) => Number(p.user_no) === ACC_FORM.person)
    ? '<option value="' + ACC_FORM.person + '" selected>' + esc(personLabel(ACC_FORM.person)) + '</option>' : '') +
    people.map((p) => {
      const other = linked.has(Number(p.user_no));
      return '<option value="' + esc(p.user_no) + '"' + (Number(p.user_no) === ACC_FORM.person ? ' selected' : '') + (other ? ' disabled' : '') + '>' +
        esc('#' + p.user_no + ' ' + (p.name || '')) + (other ? '（已綁定其他帳號）' : '') + '</option>';
    }).join('');
  const overrideOptions = '<option value="">依部門自動決定</option>' + ACCOUNTS.filter((x) => x.enabled !== false && (!editing || x.id !== a.id))
    .map((x) => '<option value="' + x.id + '"' + (editing && a.approver_override === x.id ? ' selected' : '') + '>' + esc(x.username) + '</option>').join('');
  let h = '<form id="acc-form" class="acc-form" autocomplete="off"><div class="fields">' +
    '<label class="f">登入帳號<input id="af-username" maxlength="80" value="' + esc(editing ? a.username : '') + '"' + (editing ? ' readonly' : '') + '></label>' +
    '<label class="f">Email<input id="af-email" type="email" maxlength="120" value="' + esc(editing ? a.email || '' : '') + '"></label>' +
    '<label class="f">群組<select id="af-group">' + groupOptions + '</select></label>' +
    '<label class="f">綁定員工<select id="af-person">' + personOptions + '</select></label>' +
    '<label class="chk"><input id="af-enabled" type="checkbox"' + (!editing || a.enabled !== false ? ' checked' : '') + '> 啟用帳號</label></div>';
  if (own) h += '<p class="muted small">修改自己的密碼請用右上角的「變更密碼」。</p>';
  else if (editing) h += '<p><button type="button" class="btn sm" id="af-reset">重設密碼</button></p>';
  h += '<div id="af-password-box" class="fields"' + (editing ? ' hidden' : '') + '>' +
    '<label class="f">登入密碼<input id="af-password" type="password" maxlength="128" autocomplete="new-password"></label>' +
    '<label class="f">再次輸入<input id="af-password2" type="password" maxlength="128" autocomplete="new-password"></label>' +
    '<p><button type="button" class="btn sm" id="af-generate">產生一組密碼</button></p></div>';
  h += '<div id="af-scope" class="acc-scope"></div>' +
    '<div id="af-approver-box" hidden><label class="f">指定例外審核人<select id="af-override">' + overrideOptions + '</select></label></div>' +
    '<p id="af-email-warn" class="warn-text" hidden>這個群組可以管理門禁、人員或系統，必須填 Email（外網登入驗證碼、忘記密碼都寄到這裡）。填好才能儲存。</p>' +
    '<p id="af-feedback" class="feedback"></p>' + (ACC_NOTE && ACC_NOTE.id === (editing ? a.id : null) ? '<p id="af-note" class="ok-text">' + ACC_NOTE.html + '</p>' : '') +
    '<div class="toolbar"><button type="submit" class="btn primary" id="af-save">儲存</button><button type="button" class="btn" id="af-cancel">關閉</button></div></form>';
  return h;
}

function pickerHtml(kind, label, chosen) {
  return '<div class="acc-picker" data-picker="' + kind + '"><div class="small muted">' + esc(label) + '</div><div class="acc-chips">' +
    chosen.map((u) => '<span class="badge">' + esc(personLabel(u)) + ' <button type="button" class="linkish" data-unpick="' + kind + '" data-user="' + u + '" aria-label="移除">×</button></span>').join('') +
    '</div><input type="search" data-pick-q="' + kind + '" placeholder="輸入編號或姓名搜尋在職人員"><div class="acc-matches" data-pick-list="' + kind + '"></div></div>';
}

function drawScope() {
  const f = ACC_FORM, box = $('af-scope');
  if (!box) return;
  if (f.person == null) { box.innerHTML = ''; $('af-approver-box').hidden = true; return; }
  const depts = managedDepartments(f.person);
  let approvers;
  if (!f.saved) approvers = '儲存後依部門自動計算';
  else if (f.approvers.length) approvers = f.approvers.map((x) => x.username || ('#' + x.id)).join('、');
  else approvers = '⚠ 沒有主管，由有考勤權限的人審核';
  box.innerHTML = '<p class="small">負責部門：' + (depts.length ? esc(depts.map((d) => d.name).join('、')) : '無') + '<span class="muted">（在「人員 → 部門與職務」設定）</span></p>' +
    pickerHtml('include', '個別加入（例如跨部門）', f.include) + pickerHtml('exclude', '從負責部門排除', f.exclude) +
    '<p class="small">目前審核人：' + esc(approvers) + '</p>';
  $('af-approver-box').hidden = false;
}

function drawMatches(kind, q) {
  const f = ACC_FORM;
  const list = document.querySelector('[data-pick-list="' + kind + '"]');
  if (!list) return;
  const t = String(q || '').trim().toLowerCase();
  if (!t) { list.innerHTML = ''; return; }
  const chosen = kind === 'include' ? f.include : f.exclude;
  const found = ACC_PEOPLE.filter((p) => (p.employment_status || 'active') === 'active' && Number(p.user_no) !== f.person && !chosen.includes(Number(p.user_no)) &&
    (String(p.user_no).includes(t) || String(p.name || '').toLowerCase().includes(t))).slice(0, 100);
  list.innerHTML = found.map((p) => '<button type="button" class="btn sm" data-pick="' + kind + '" data-user="' + esc(p.user_no) + '">' +
    esc('#' + p.user_no + ' ' + (p.name || '')) + '</button>').join('') || '<span class="small muted">沒有符合的在職人員</span>';
}

function chosenGroupWords() {
  const g = GROUPS.find((x) => String(x.id) === $('af-group').value);
  return g ? g.permissions || [] : [];
}

function refreshAccountForm() {
  const f = ACC_FORM;
  if (!f || !$('acc-form')) { ACC_FORM = null; return; }
  drawScope();
  const needsEmail = chosenGroupWords().some((w) => ADMIN_WORDS.includes(w));
  const missing = needsEmail && !looksLikeEmail($('af-email').value) && !looksLikeEmail($('af-username').value);
  $('af-email-warn').hidden = !missing;
  $('af-save').disabled = missing;
}

async function submitAccount(ev) {
  ev.preventDefault();
  const f = ACC_FORM;
  const pw = $('af-password').value, pw2 = $('af-password2').value;
  const passwordShown = !$('af-password-box').hidden;
  if (passwordShown && pw !== pw2) { setFeedback('af-feedback', '兩次密碼不一致', false); return; }
  if (f.id == null && Array.from(pw).length < 12) { setFeedback('af-feedback', '新帳號請設定至少 12 字的密碼', false); return; }
  const group = $('af-group').value;
  if (!group && f.person == null) { setFeedback('af-feedback', '「員工」帳號請綁定一位員工，或改選其他群組', false); return; }
  if (f.own && !confirm('儲存後你需要重新登入，確定？')) return;
  const managed = managedDepartments(f.person).length > 0;
  const role = f.person == null ? 'general' : (f.include.length || managed ? 'manager' : 'employee');
  const data = {
    id: f.id == null ? '' : f.id, username: $('af-username').value.trim(), role, person_user_no: f.person == null ? '' : f.person,
    manager_user_nos: f.person == null ? '' : f.include.join(','), scope_departments: '', groups: group,
    enabled: $('af-enabled').checked ? '1' : '0', email: $('af-email').value.trim(), password: passwordShown ? pw : '', current_password: '',
  };
  if (f.person != null) { data.scope_exclude = f.exclude.join(','); data.approver_override = $('af-override').value; }
  $('af-save').disabled = true;
  try {
    const j = await post('/api/auth/account/save', data);
    if (!j.ok) { setFeedback('af-feedback', j.msg || '帳號儲存失敗', false); return; }
    if (f.own) { location.href = '/login'; return; }
    const generated = f.id == null && f.generated && f.generated === pw;
    ACC_OPEN = null;
    ACC_NOTE = null;
    ACC_FORM = null;
    await reloadAccounts();
    if (f.id == null) {
      const created = ACCOUNTS.find((a) => a.username === data.username.toLowerCase());
      if (created) {
        if (generated) ACC_NOTE = { id: created.id, html: '帳號已建立。初始密碼只顯示這一次：<b class="mono" id="af-initial">' + esc(pw) + '</b>　請交給本人，首次登入時會要求修改。' };
        selectEntry(accGroupOf(created), true);
        ACC_OPEN = created.id;
        drawAccountRows();
      }
    }
    setFeedback('acc-feedback', j.msg || '', true);
    toast(j.msg || '', true);
  } catch (err) {
    setFeedback('af-feedback', err.message, false);
  } finally {
    if ($('af-save')) refreshAccountForm();
  }
}

async function toggleAccount(id) {
  const a = ACCOUNTS.find((x) => x.id === id);
  if (!a) return;
  const off = a.enabled !== false;
  if (off && !confirm('停用「' + a.username + '」？會立即登出，之後可以再啟用。')) return;
  try {
    const j = await post('/api/auth/accounts/batch', { action: off ? 'disable' : 'enable', ids: String(id), group_id: '' });
    if (!j.ok) { setFeedback('acc-feedback', j.msg || '', false); return; }
    if (off && AUTH && id === AUTH.id) { location.href = '/login'; return; }
    await reloadAccounts();
    setFeedback('acc-feedback', j.msg || '', true);
  } catch (err) {
    setFeedback('acc-feedback', err.message, false);
  }
}

function wireAccounts() {
  $('acc-new-group').onclick = () => newGroup();
  $('acc-new').onclick = () => { ACC_OPEN = 'new'; ACC_NOTE = null; drawAccountRows(); const u = $('af-username'); if (u) u.focus(); };
  $('acc-q').addEventListener('input', () => drawAccountRows());
  $('acc-show-disabled').addEventListener('change', () => drawAccountRows());
  $('acc-group-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-acc-entry]');
    if (!b) return;
    const k = b.getAttribute('data-acc-entry');
    if (k === 'new') return;
    selectEntry(/^\d+$/.test(k) ? Number(k) : k, false);
  });
  const card = $('acc-group-card');
  card.addEventListener('input', (ev) => {
    if (!ACC_EDIT || ACC_EDIT.kind !== 'group') return;
    if (ev.target.id === 'ap-name') ACC_EDIT.name = ev.target.value;
    else if (ev.target.id === 'ap-desc') ACC_EDIT.description = ev.target.value;
    else return;
    drawGroupActions();
    if (ACC_EDIT.id == null) drawGroupList();
  });
  card.addEventListener('click', (ev) => {
    const e = ACC_EDIT;
    if (!e) return;
    const t = ev.target.closest('button');
    if (!t || t.disabled) return;
    if (t.hasAttribute('data-ap-switch')) { const k = t.getAttribute('data-ap-switch'); e.switches[k] = !e.switches[k]; drawGroupEditor(); return; }
    if (t.hasAttribute('data-ap-item')) {
      const k = t.getAttribute('data-ap-item');
      if (e.checked.has(k)) e.checked.delete(k); else e.checked.add(k);
      drawGroupEditor();
      return;
    }
    if (t.hasAttribute('data-ap-module')) {
      const m = AP_MODULES[Number(t.getAttribute('data-ap-module'))];
      const all = m.items.every(([k]) => e.checked.has(k));
      m.items.forEach(([k]) => { if (all) e.checked.delete(k); else e.checked.add(k); });
      drawGroupEditor();
      return;
    }
    if (t.id === 'ap-save') saveGroup();
    else if (t.id === 'ap-delete') deleteGroup();
    else if (t.id === 'ap-defaults') { e.checked = groupDefaults(e.builtin); drawGroupEditor(); }
    else if (t.id === 'ap-revert') selectEntry(ACC_SEL, true);
  });
  const rows = $('acc-rows');
  rows.addEventListener('click', (ev) => {
    const toggle = ev.target.closest('[data-acc-toggle]');
    if (toggle) { toggleAccount(Number(toggle.getAttribute('data-acc-toggle'))); return; }
    const f = ACC_FORM;
    const pick = ev.target.closest('[data-pick]');
    if (pick && f) {
      const list = pick.getAttribute('data-pick') === 'include' ? f.include : f.exclude;
      list.push(Number(pick.getAttribute('data-user')));
      refreshAccountForm();
      return;
    }
    const unpick = ev.target.closest('[data-unpick]');
    if (unpick && f) {
      const kind = unpick.getAttribute('data-unpick'), u = Number(unpick.getAttribute('data-user'));
      if (kind === 'include') f.include = f.include.filter((x) => x !== u); else f.exclude = f.exclude.filter((x) => x !== u);
      refreshAccountForm();
      return;
    }
    if (ev.target.id === 'af-generate') {
      const p = generatePassword();
      $('af-password').value = p;
      $('af-password2').value = p;
      if (f) f.generated = p;
      return;
    }
    if (ev.target.id === 'af-reset') { $('af-password-box').hidden = false; ev.target.hidden = true; return; }
    if (ev.target.id === 'af-cancel') { ACC_OPEN = null; ACC_FORM = null; ACC_NOTE = null; drawAccountRows(); return; }
    const row = ev.target.closest('tr.acc-row');
    if (row) {
      const id = Number(row.getAttribute('data-acc-id'));
      ACC_OPEN = ACC_OPEN === id ? null : id;
      ACC_NOTE = null;
      ACC_FORM = null;
      drawAccountRows();
    }
  });
  rows.addEventListener('input', (ev) => {
    const kind = ev.target.getAttribute && ev.target.getAttribute('data-pick-q');
    if (kind) { drawMatches(kind, ev.target.value); return; }
    if (ACC_FORM && ['af-email', 'af-username'].includes(ev.target.id)) refreshAccountForm();
  });
  rows.addEventListener('change', (ev) => {
    if (!ACC_FORM) return;
    if (ev.target.id === 'af-person') {
      ACC_FORM.person = ev.target.value === '' ? null : Number(ev.target.value);
      ACC_FORM.saved = false;
      if (ACC_FORM.person == null) { ACC_FORM.include = []; ACC_FORM.exclude = []; }
      refreshAccountForm();
    } else if (ev.target.id === 'af-group') {
      refreshAccountForm();
    }
  });
  rows.addEventListener('submit', (ev) => { if (ev.target.id === 'acc-form') submitAccount(ev); });
}

// ---- Usage scenario, capacity and theme ------------------------------------------------------------------------
const CAPACITY_LABELS = { 1023: 'VK-110H 等 H 系列卡機', 5000: '一般用量（預設）', 16000: 'E 系列卡機最多約 16,000 人' };

function currentTheme() { try { return localStorage.getItem('vorn-theme') === 'dark' ? 'dark' : 'glass'; } catch (e) { return 'glass'; } }
function applyTheme(theme) {
  try { localStorage.setItem('vorn-theme', theme); } catch (e) { /* storage off: this page only */ }
  if (theme === 'dark') document.documentElement.setAttribute('data-theme', 'dark');
  else document.documentElement.removeAttribute('data-theme');
}

async function openModules() {
  const m = modulesState();
  document.querySelectorAll('input[name="mod-scenario"]').forEach((el) => { el.checked = el.value === m.scenario; });
  $('mod-attendance').checked = m.attendance !== false;
  $('mod-payroll').checked = m.payroll !== false && m.attendance !== false;
  $('mod-payroll').disabled = !$('mod-attendance').checked;
  document.querySelectorAll('input[name="ui-theme"]').forEach((el) => { el.checked = el.value === currentTheme(); });
  setFeedback('mod-feedback', '', true);
  const box = $('cap-options');
  try {
    const j = await getJson('/api/settings/capacity');
    if (!j.ok) { box.innerHTML = ''; setFeedback('cap-feedback', j.msg || '', false); $('cap-save').disabled = true; return; }
    const hSeries = !!j.has_h_series;
    box.innerHTML = (j.options || [1023, 5000, 16000]).map((o) => {
      const value = typeof o === 'object' ? o.value : o;
      const low = j.max_user_no && value < j.max_user_no;
      const disabled = (hSeries && value !== 1023) || low;
      return '<label><input type="radio" name="cap" value="' + esc(value) + '"' + (Number(j.value) === Number(value) ? ' checked' : '') +
        (disabled ? ' disabled' : '') + '> ' + esc(CAPACITY_LABELS[value] || value) + (low ? ' <span class="bad-text small">低於目前使用中的最大人員編號</span>' : '') + '</label>';
    }).join('');
    $('cap-save').disabled = hSeries;
    setFeedback('cap-feedback', '', true);
  } catch (e) {
    setFeedback('cap-feedback', e.message, false);
  }
}

function wireModules() {
  document.querySelectorAll('input[name="mod-scenario"]').forEach((el) => el.addEventListener('change', () => {
    const on = el.value === 'company';
    $('mod-attendance').checked = on;
    $('mod-payroll').checked = on;
    $('mod-payroll').disabled = !on;
  }));
  $('mod-attendance').addEventListener('change', () => {
    $('mod-payroll').disabled = !$('mod-attendance').checked;
    if (!$('mod-attendance').checked) $('mod-payroll').checked = false;
  });
  $('mod-save').onclick = async () => {
    const picked = document.querySelector('input[name="mod-scenario"]:checked');
    if (!picked) { setFeedback('mod-feedback', '請選擇使用情境。', false); return; }
    const m = modulesState();
    const att = $('mod-attendance').checked, pay = $('mod-payroll').checked && att;
    const lines = [];
    const names = { company: '公司', community: '社區大樓', lodging: '旅宿' };
    if (picked.value !== m.scenario) lines.push('使用情境改為「' + names[picked.value] + '」，畫面用語跟著調整。');
    if (att !== (m.attendance !== false)) lines.push(att ? '開啟考勤。' : '關閉考勤。');
    if (pay !== (m.payroll !== false)) lines.push(pay ? '開啟薪資。' : '關閉薪資。');
    if (!lines.length) { setFeedback('mod-feedback', '沒有變更。', false); return; }
    if (!confirm(lines.join('\n') + '\n刷卡事件與門禁不受影響。儲存後頁面會重新載入。')) return;
    try {
      const j = await post('/api/modules/save', { scenario: picked.value, attendance: att ? 'on' : 'off', payroll: pay ? 'on' : 'off' });
      setFeedback('mod-feedback', j.msg || '', !!j.ok);
      if (j.ok) setTimeout(() => location.reload(), 600);
    } catch (e) {
      setFeedback('mod-feedback', e.message, false);
    }
  };
  $('cap-save').onclick = async () => {
    const picked = document.querySelector('input[name="cap"]:checked');
    if (!picked) return;
    try {
      const j = await post('/api/settings/capacity/save', { value: picked.value });
      setFeedback('cap-feedback', j.msg || '', !!j.ok);
    } catch (e) {
      setFeedback('cap-feedback', e.message, false);
    }
  };
  document.querySelectorAll('input[name="ui-theme"]').forEach((el) => el.addEventListener('change', () => applyTheme(el.value)));
}

// ---- Community and lodging wording ------------------------------------------------------------------------------
const COMMUNITY_TERMS = [
  ['例如：業務部', '例如：A棟 5F-1'], ['例如：SALES', '例如：A5F1'], ['例如：行政專員', '例如：住戶'], ['比照同事', '比照其他人員'],
  ['部門與職務', '戶別與身分'], ['部門與職稱', '戶別與身分'], ['組織與任職', '戶別與身分'], ['部門職稱', '戶別身分'], ['部門職務', '戶別身分'],
  ['員工任職資料', '人員戶別資料'], ['通行與任職', '通行與居住'], ['任職異動', '戶別異動'], ['任職狀態', '居住狀態'], ['任職資料', '戶別資料'],
  ['任職日期', '入住日期'], ['任職', '戶別與身分'], ['職務', '身分'], ['職稱', '身分'], [/部門(?!碼)/g, '戶別'], ['到職生效日', '入住日'],
  ['到職日', '入住日'], ['到職', '入住'], ['離職日', '遷出日'], ['離職', '遷出'], ['在職', '居住中'], ['員工編號', '編號'], ['工號', '編號'],
  ['公司名稱', '社區名稱'], ['公司資料', '社區資料'],
];
const LODGING_TERMS = [
  ['例如：A棟 5F-1', '例如：301'], ['例如：A5F1', '例如：301'], ['例如：住戶', '例如：房客'], ['住戶', '房客'], ['通行與居住', '通行與住宿'],
  ['居住狀態', '住宿狀態'], ['居住中', '住宿中'], ['待遷出', '待退房'], ['已遷出', '已退房'], ['遷出日', '退房日'], ['遷出', '退房'],
  ['戶別', '房號'], ['社區名稱', '旅宿名稱'], ['社區資料', '旅宿資料'], ['社區', '旅宿'],
];
const TERMS_SKIP_VIEWS = ['system/devices', 'access/params', 'access/ledger', 'system/migration', 'system/audit', 'system/modules', 'log/list', 'rooms/list'];

function startCommunityTerms() {
  const tables = isLodging() ? [COMMUNITY_TERMS, LODGING_TERMS] : [COMMUNITY_TERMS];
  const rewrite = (text) => {
    let out = text;
    for (const table of tables) {
      for (const [from, to] of table) out = typeof from === 'string' ? out.split(from).join(to) : out.replace(from, to);
    }
    return out;
  };
  const skipped = (el) => !el || el.closest('[data-terms-off],script,style,textarea,.mono') ||
    TERMS_SKIP_VIEWS.some((v) => el.closest('section[data-view="' + v + '"]'));
  const walk = (root) => {
    if (root.nodeType === Node.TEXT_NODE) {
      if (!skipped(root.parentElement)) { const t = rewrite(root.nodeValue); if (t !== root.nodeValue) root.nodeValue = t; }
      return;
    }
    if (root.nodeType !== Node.ELEMENT_NODE || skipped(root)) return;
    for (const attr of ['placeholder', 'title', 'aria-label']) {
      if (root.hasAttribute(attr)) { const t = rewrite(root.getAttribute(attr)); if (t !== root.getAttribute(attr)) root.setAttribute(attr, t); }
    }
    root.childNodes.forEach(walk);
  };
  walk(document.body);
  new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(walk))).observe(document.body, { childList: true, subtree: true });
}

// ---- LAN access and the local port ----------------------------------------------------------------------------
let LAN_POLL = 0;

function viewShown(view) {
  const v = document.querySelector('section[data-view="' + view + '"]');
  return !!v && !v.hidden;
}

function lanLocked() {
  const b = document.body.classList;
  return b.contains('remote-session') && !b.contains('support-lan');
}

async function openLan() {
  if (lanLocked()) return;
  await Promise.all([loadLocalPort(), loadLan()]);
}

async function loadLocalPort() {
  let j = null;
  try { j = await getJson('/api/local-port'); } catch (e) { j = null; }
  if (!j || !j.ok) { setFeedback('lp-feedback', '無法讀取連接埠設定', false); return; }
  const url = j.url || ('http://127.0.0.1:' + j.port + '/');
  $('lp-url').textContent = url;
  $('lp-url').href = url;
  $('lp-port').value = j.port;
  $('lp-port').disabled = $('lp-save').disabled = !!j.fixed;
  const warn = j.fixed ? '這次啟動時以命令列指定了位址，連接埠不能在這裡修改。' : (j.notice || '');
  $('lp-warning').textContent = warn;
  $('lp-warning').hidden = !warn;
}

async function saveLocalPort() {
  const port = $('lp-port').value.trim();
  if (!confirm('把本機管理頁改到連接埠 ' + port + '？書籤與捷徑請改用新網址；系統列圖示會自動跟上。')) return;
  const btn = $('lp-save');
  btn.disabled = true;
  try {
    const j = await post('/api/local-port/save', { port });
    const here = location.protocol === 'http:' && ['127.0.0.1', 'localhost'].includes(location.hostname);
    if (j.ok && here && String(location.port) !== String(j.port)) {
      setFeedback('lp-feedback', j.msg + '，正在換到新網址…', true);
      setTimeout(() => { location.href = 'http://' + location.hostname + ':' + j.port + location.pathname + location.search + location.hash; }, 1200);
      return;
    }
    setFeedback('lp-feedback', j.msg || '', !!j.ok);
    if (j.ok) await loadLocalPort();
  } catch (e) {
    setFeedback('lp-feedback', '未取得結果，請重新整理核對', false);
  } finally {
    btn.disabled = false;
  }
}

async function loadLan() {
  clearTimeout(LAN_POLL);
  const status = $('lan-status');
  let j = null;
  try { j = await getJson('/api/lan'); } catch (e) { j = null; }
  if (!j || !j.ok) {
    status.textContent = (j && j.msg) || '無法讀取內網存取設定';
    status.classList.add('warn-text');
    return;
  }
  $('lan-enabled').checked = !!j.enabled;
  $('lan-port').value = j.port;
  let text;
  if (!j.enabled) text = '已關閉：只有這台主機能開啟管理頁。';
  else if (j.listening) text = '已開啟：內網裝置可用 HTTPS 連線（連接埠 ' + j.port + '）。';
  else if (j.error) text = '開啟失敗：' + j.error;
  else text = '啟動中…';
  if (j.enabled && !j.cert_current) text += ' 主機名稱或 IP 已改變，請按「重新產生伺服器憑證」。';
  status.textContent = text;
  status.classList.toggle('warn-text', !!j.enabled && (!j.listening || !j.cert_current));
  const urls = j.urls || [], qr = j.qr || [];
  $('lan-urls').innerHTML = '<div class="lan-urls">' + urls.map((u, i) => '<figure class="lan-qr">' + (qr[i] || '') +
    '<figcaption class="mono">' + esc(u) + '</figcaption></figure>').join('') + '</div>' +
    '<p class="muted">用手機相機掃描 QR code 即可開啟。</p><p><a href="/lan/help" target="_blank" rel="noopener">在本機預覽安裝說明頁 →</a></p>';
  $('lan-fingerprint').textContent = j.ca_sha256 || '（開啟後產生）';
  $('lan-regenerate').disabled = !j.enabled;
  if (j.enabled && !j.listening && !j.error && viewShown('system/lan')) LAN_POLL = setTimeout(loadLan, 2000);
}

async function saveLan() {
  const enabled = $('lan-enabled').checked;
  if (enabled && !confirm('開啟後，公司內網的裝置可以連到這台主機的登入頁。確定開啟？')) return;
  const btn = $('lan-save');
  btn.disabled = true;
  try {
    const j = await post('/api/lan/save', { enabled: enabled ? '1' : '0', port: $('lan-port').value });
    setFeedback('lan-feedback', j.msg || '', !!j.ok);
    if (j.ok) setTimeout(loadLan, 1500);
  } catch (e) {
    setFeedback('lan-feedback', '未取得結果，請重新整理核對', false);
  } finally {
    btn.disabled = false;
  }
}

async function regenerateLan() {
  if (!confirm('依目前的主機名稱與 IP 重新產生伺服器憑證？已安裝的根憑證不受影響。')) return;
  try {
    const j = await post('/api/lan/regenerate', {});
    setFeedback('lan-feedback', j.msg || '', !!j.ok);
  } catch (e) {
    setFeedback('lan-feedback', '未取得結果，請重新整理核對', false);
  }
  await loadLan();
}

function wireLan() {
  $('lp-save').onclick = saveLocalPort;
  $('lan-save').onclick = saveLan;
  $('lan-regenerate').onclick = regenerateLan;
}

// ---- Cloud service, vendor remote support and notifications ---------------------------------------------------
// The terms version that sign-up must name; it is sent only while the terms box is ticked.
const CLOUD_TERMS_VERSION = '2026-11-13';
const CLOUD_TERMS = [
  '版本 ' + CLOUD_TERMS_VERSION,
  '開通雲端服務後，這台主機會把場所名稱、客戶代號、聯絡人、Email、電話、安裝商代碼、程式版本與這台電腦的識別碼送到雲端服務，用來建立場所帳號並辨識同一台電腦。',
  '之後主機會定時回報連線狀態；開啟遠端網址、通知或雲端備份時，雲端服務會轉送外面的連線、代寄通知信與外網登入驗證碼，並保管你選擇上傳的備份。',
  '門禁、人員與考勤資料仍存放在這台主機；只有你開啟的功能需要的資料才會送出。安裝商可以依合約調整遠端網址與場所資料。',
  '你可以隨時關閉遠端網址、通知、雲端備份與廠商遠端協助。',
];
// The notification kinds in their fixed order: the name, and the rule's threshold that explains it.
const NOTIFY_KINDS = [
  ['offline', '卡機離線', (n) => '超過 ' + n.offline_minutes + ' 分鐘'],
  ['online', '卡機恢復連線', null],
  ['alarm', '警報事件', (n) => n.alarm_window_minutes + ' 分鐘內 ' + n.alarm_count + ' 次'],
  ['backup', '每日備份失敗', (n) => '連續 ' + n.backup_fails + ' 次'],
  ['cloud_backup', '雲端備份上傳失敗', (n) => '連續 ' + n.cloud_backup_fails + ' 次'],
];
const NOTIFY_STATUS = { pending: '等待寄出', sent: '已寄出', dropped: '未寄出' };
const CUSTOM_HOST_STATUS = { pending: '等待 DNS 設定', pending_validation: '等待驗證', active: '已生效', moved: 'DNS 已改變', deleted: '已刪除' };
// The sign-up form field a refusal names, and the input it means.
const REGISTER_FIELDS = { name: 'cl-site-name', slug: 'cl-customer-id', contact: 'cl-contact', email: 'cl-email', phone: 'cl-phone',
  installer_code: 'cl-installer', code: 'cl-code', terms: 'cl-terms' };
let CLOUD = null;   // the last GET /api/cloud
let NOTIFY = null;  // the last GET /api/notify
let CLOUD_POLL = 0, CLOUD_READS = 0;
let DEALER_TIMER = 0, DEALER_ASKED = 0;

async function openCloud() {
  await Promise.all([loadCloud(true), loadNotify()]);
}

function cloudAgeText(now, then) {
  const s = Math.max(0, Number(now) - Number(then));
  if (s < 60) return '剛剛';
  if (s < 3600) return Math.floor(s / 60) + ' 分鐘前';
  if (s < 86400) return Math.floor(s / 3600) + ' 小時前';
  return unixLocalText(then);
}

function cloudStatusText(j) {
  if (!j.registered) return '尚未註冊雲端服務。開通後可以使用遠端網址、外網登入驗證碼、通知與雲端備份。';
  let text = '已開通：' + (j.name || j.slug || j.site_id) + '。';
  if (j.status === 'disabled') text += ' 場所已被安裝廠商停用。';
  text += j.last_ok ? ' 上次連線：' + cloudAgeText(j.now, j.last_ok) + '。' : ' 尚未連上雲端服務。';
  if (j.last_error) text += ' 最近一次連線失敗：' + j.last_error;
  return text;
}

function remoteStateText(r) {
  if (r.blocked) return '遠端網址已被安裝廠商停用。';
  if (!r.enabled) return '遠端網址已關閉。';
  const detail = r.detail ? '（' + r.detail + '）' : '';
  if (r.phase === 'connected') return '已開啟：在外面也能用下面的網址登入。';
  if (r.phase === 'error') return '無法開啟遠端網址' + detail;
  if (r.phase === 'blocked') return (r.detail || '遠端網址已被安裝廠商停用') + '。';
  return '開啟中，連線需要幾秒鐘…' + detail;
}

// Fills the screen from GET /api/cloud; forms is true when the editable fields take the stored values too (on
// opening and after their own save, never on the polls while the remote address comes up). A poll still under
// way when a switch is saved answers with the state before it: only the newest read is shown.
async function loadCloud(forms) {
  clearTimeout(CLOUD_POLL);
  const read = ++CLOUD_READS;
  const status = $('cl-status');
  let j = null;
  try { j = await getJson('/api/cloud'); } catch (e) { j = null; }
  if (read !== CLOUD_READS) return;
  if (!j || !j.ok) {
    status.textContent = (j && j.msg) || '無法讀取雲端服務狀態';
    status.classList.add('warn-text');
    return;
  }
  CLOUD = j;
  const reg = !!j.registered;
  $('cl-test-server').hidden = !j.test_server;
  status.textContent = cloudStatusText(j);
  status.classList.toggle('warn-text', reg && (j.status === 'disabled' || !!j.last_error));
  $('cl-register-card').hidden = reg;
  for (const id of ['cl-site-card', 'cl-remote-card', 'cl-support-card', 'cl-notify-card', 'cl-contact-card']) $(id).hidden = !reg;
  $('cl-verify-card').hidden = !reg || !!j.email_verified;
  if (!reg) return;
  $('cl-site-name-text').textContent = j.name || '';
  $('cl-site-id').textContent = j.slug || '';
  $('cl-site-code').textContent = j.site_id || '';
  drawRemoteAddress(j, forms);
  if (forms) {
    drawSupport(j);
    $('cl-contact-name').value = j.contact || '';
    $('cl-contact-email').value = j.email || '';
    $('cl-contact-phone').value = j.phone || '';
  }
  const r = j.remote || {};
  const settling = r.enabled && !r.blocked && !['connected', 'error', 'blocked'].includes(r.phase);
  if (settling && viewShown('system/cloud')) CLOUD_POLL = setTimeout(() => loadCloud(false), 2000);
}

function drawRemoteAddress(j, forms) {
  const r = j.remote || {};
  $('cl-remote-state').textContent = remoteStateText(r) + (r.enabled && r.port ? ' 遠端專用埠 ' + r.port + '。' : '');
  $('cl-remote-state').classList.toggle('warn-text', !!r.blocked || r.phase === 'error');
  const link = $('cl-remote-link');
  const url = r.enabled && r.host ? 'https://' + r.host + '/' : '';
  link.textContent = url;
  link.href = url || '#';
  link.hidden = !url;
  if (forms) $('cl-remote-port').value = r.port_setting ? String(r.port_setting) : '';
  $('cl-remote-on').hidden = !!r.enabled;
  $('cl-remote-off').hidden = !r.enabled;
  $('cl-remote-on').disabled = !!r.blocked;
  const custom = j.custom && typeof j.custom === 'object' ? j.custom : null;
  // The cloud service names the target with the custom host record.
  $('cl-cname-target').textContent = (custom && custom.target) || '（套用網域後顯示）';
  if (forms) $('cl-custom-host').value = custom ? custom.host || '' : '';
  const reason = j.custom_reason || '';
  for (const id of ['cl-custom-host', 'cl-custom-apply', 'cl-custom-check']) $(id).disabled = !!reason;
  $('cl-custom-remove').disabled = !!reason || !custom;
  let text = reason;
  if (!text && custom) {
    text = '自訂網址 ' + custom.host + '：' + (custom.active ? '已生效' : (CUSTOM_HOST_STATUS[custom.status] || custom.status || '尚未生效'));
    if (custom.ssl_status) text += ' · 憑證 ' + (CUSTOM_HOST_STATUS[custom.ssl_status] || custom.ssl_status);
    if (custom.error) text += ' · ' + custom.error;
  }
  $('cl-custom-state').textContent = text;
  $('cl-custom-state').classList.toggle('warn-text', !!reason || !!(custom && custom.error));
}

// The group list of vendor support: the built-in system group first, sent as no group; a stored group that no
// longer exists is shown as such rather than silently replaced.
function drawSupport(j) {
  $('cl-support').checked = j.support_enabled !== false;
  const groups = Array.isArray(j.support_groups) ? j.support_groups : [];
  const chosen = j.support_group === null || j.support_group === undefined ? '' : String(j.support_group);
  let html = groups.map((g) => '<option value="' + (g.system ? '' : esc(g.id)) + '">' + esc(g.name) + (g.system ? '（全部功能）' : '') + '</option>').join('');
  if (chosen && !groups.some((g) => !g.system && String(g.id) === chosen)) {
    html += '<option value="' + esc(chosen) + '">（群組已刪除，沒有任何權限）</option>';
  }
  $('cl-support-group').innerHTML = html;
  $('cl-support-group').value = chosen;
  $('cl-support-lan').checked = !!j.support_lan;
}

async function saveSupport() {
  const enabled = $('cl-support').checked;
  if (!enabled && CLOUD && CLOUD.support_enabled !== false &&
      !confirm('關閉後，進行中的廠商遠端協助會立即結束，之前核發的通行證也會失效。確定關閉？')) return;
  const j = await systemAction($('cl-support-save'), '儲存中…', 'cl-support-feedback', () => post('/api/cloud/support', {
    enabled: enabled ? '1' : '0', group: $('cl-support-group').value, lan: $('cl-support-lan').checked ? '1' : '0',
  }), '未取得結果，請重新整理核對');
  if (!j) return;
  if (j.ok) await loadCloud(true);
  setFeedback('cl-support-feedback', j.msg || (j.ok ? '' : '儲存失敗'), !!j.ok);
}

// One cloud route of the screen: the status read again, then the reply's message in the card's feedback line, so
// that the message stands beside what it changed.
async function cloudAction(button, busy, feedbackId, path, data, forms) {
  const j = await systemAction(button, busy, feedbackId, () => post(path, data), '未取得結果，請重新整理核對');
  if (!j) return null;
  await loadCloud(forms);
  setFeedback(feedbackId, j.msg || (j.ok ? '' : '雲端服務沒有回覆訊息'), !!j.ok);
  return j;
}

function registerFields() {
  return {
    name: $('cl-site-name').value, slug: $('cl-customer-id').value, contact: $('cl-contact').value, email: $('cl-email').value,
    phone: $('cl-phone').value, installer_code: $('cl-installer').value, terms: $('cl-terms').checked ? CLOUD_TERMS_VERSION : '',
  };
}

// Sign-up is repeated as the cloud service leads: an e-mailed code, a confirmed change of the address the PC was
// registered with, or a refusal naming the field to correct. withCode false asks for a new code.
async function registerCloud(withCode, confirmEmailChange) {
  if (!$('cl-customer-id').checkValidity()) {
    setFeedback('cl-register-feedback', '客戶代號請用小寫英文、數字與連字號，4～30 字；或留空自動產生。', false);
    $('cl-customer-id').focus();
    return;
  }
  const data = registerFields();
  if (withCode && !$('cl-code-row').hidden) data.code = $('cl-code').value;
  if (confirmEmailChange) data.confirm_email_change = '1';
  const button = $('cl-register');
  const j = await systemAction(button, '開通中…', 'cl-register-feedback', () => post('/api/cloud/register', data), '未取得結果，請重新整理核對');
  button.disabled = !$('cl-terms').checked;
  if (!j) return;
  setFeedback('cl-register-feedback', j.msg || (j.ok ? '註冊完成' : '註冊失敗'), !!j.ok);
  if (j.ok) {
    await Promise.all([loadCloud(true), loadNotify()]);
    return;
  }
  if (j.step === 'email_change') {
    if (confirm(j.msg)) await registerCloud(false, true);
    return;
  }
  if (j.step === 'code_required') {
    $('cl-code-row').hidden = false;
    $('cl-code').focus();
    return;
  }
  const field = REGISTER_FIELDS[j.field];
  if (field && $(field)) $(field).focus();
}

// The dealer's name for a typed code, asked 400 ms after the last keystroke; an answer to an older code is dropped.
function lookupDealer() {
  clearTimeout(DEALER_TIMER);
  const code = $('cl-installer').value.trim();
  const out = $('cl-dealer');
  if (!code) { out.textContent = ''; return; }
  const asked = ++DEALER_ASKED;
  DEALER_TIMER = setTimeout(async () => {
    let j = null;
    try { j = await getJson('/api/cloud/dealer?code=' + encodeURIComponent(code)); } catch (e) { j = null; }
    if (asked !== DEALER_ASKED) return;
    out.textContent = j && j.ok ? '安裝廠商：' + j.name : (j && j.msg) || '暫時查不到，請稍後再試';
    out.classList.toggle('bad-text', !(j && j.ok));
  }, 400);
}

function openCloudTerms(ev) {
  ev.preventDefault();
  $('terms-body').innerHTML = CLOUD_TERMS.map((p) => '<p>' + esc(p) + '</p>').join('');
  $('terms-dialog').showModal();
}

// ---- Notifications ----
async function loadNotify() {
  let j = null;
  try { j = await getJson('/api/notify'); } catch (e) { j = null; }
  if (!j || !j.ok) { setFeedback('cl-notify-feedback', (j && j.msg) || '無法讀取通知設定', false); return; }
  NOTIFY = j;
  const off = j.off || [];
  $('cl-notify-state').textContent = j.enabled ? '通知已開啟：有下列狀況時寄 Email 通知。' : '通知未開啟。';
  $('cl-notify-on').textContent = j.enabled ? '關閉通知' : '開啟通知';
  const offered = j.events || [];
  $('cl-notify-events').innerHTML = NOTIFY_KINDS.filter(([k]) => offered.includes(k)).map(([k, name, rule]) =>
    '<label><input type="checkbox" value="' + esc(k) + '"' + (off.includes(k) ? '' : ' checked') + '> ' +
    esc(name + (rule ? '（' + rule(j) + '）' : '')) + '</label>').join('');
  $('cl-notify-codes').innerHTML = (j.codes || []).map((c) => '<label title="' + (c.fixed ? '固定通知的警報' : '可以加選') + '">' +
    '<input type="checkbox" value="' + esc(c.code) + '"' + (c.on ? ' checked' : '') + (c.fixed ? ' disabled' : '') + '> ' +
    esc(c.code + ' ' + c.name) + '</label>').join('');
  $('cl-notify-recipients').value = (j.recipients || []).join(', ');
  $('cl-notify-admins').checked = !!j.admins;
  let hint = '最多 ' + j.recipient_max + ' 個收件人';
  if (j.default_email) hint += '；沒有填收件人時寄到 ' + j.default_email;
  hint += '。';
  if ((j.admin_emails || []).length) hint += ' 管理員：' + j.admin_emails.join('、');
  $('cl-notify-hint').textContent = hint;
  const recent = j.recent || [];
  const kindName = (k) => { const f = NOTIFY_KINDS.find(([key]) => key === k); return f ? f[1] : k; };
  $('cl-notify-recent').innerHTML = recent.length
    ? '<h4>最近的通知</h4><table class="table"><thead><tr><th>時間</th><th>項目</th><th>內容</th><th>狀態</th></tr></thead><tbody>' +
      recent.map((r) => '<tr><td>' + esc(unixLocalText(r.at)) + '</td><td>' + esc(kindName(r.kind)) + '</td><td>' +
        esc([r.device, r.event].filter((v) => v !== null && v !== undefined && v !== '').join(' · ')) + '</td><td>' +
        esc(NOTIFY_STATUS[r.status] || r.status) + (r.error ? '<div class="small muted">' + esc(r.error) + '</div>' : '') + '</td></tr>').join('') +
      '</tbody></table>'
    : '<p class="small muted">還沒有寄出過通知。</p>';
}

// The settings as the form shows them. Kinds switched off earlier that the cloud does not offer now stay off.
function notifyFormData(enabled) {
  const offered = NOTIFY.events || [];
  const unticked = Array.from(document.querySelectorAll('#cl-notify-events input')).filter((i) => !i.checked).map((i) => i.value);
  const off = (NOTIFY.off || []).filter((k) => !offered.includes(k)).concat(unticked);
  const extra = Array.from(document.querySelectorAll('#cl-notify-codes input:not(:disabled)')).filter((i) => i.checked).map((i) => i.value);
  const recipients = $('cl-notify-recipients').value.split(/[,，\n]/).map((s) => s.trim()).filter(Boolean);
  return { enabled: enabled ? '1' : '0', off: off.join(','), extra: extra.join(','), recipients: recipients.join(','),
    admins: $('cl-notify-admins').checked ? '1' : '0' };
}

async function saveNotify(button, enabled) {
  if (!NOTIFY) return;
  const j = await systemAction(button, '儲存中…', 'cl-notify-feedback', () => post('/api/notify/settings', notifyFormData(enabled)),
    '未取得結果，請重新整理核對');
  if (!j) return;
  if (j.ok) await loadNotify();
  setFeedback('cl-notify-feedback', j.msg || (j.ok ? '' : '儲存失敗'), !!j.ok);
}

async function testNotify() {
  const j = await systemAction($('cl-notify-test'), '寄送中…', 'cl-notify-feedback', () => post('/api/notify/test', {}),
    '未取得結果，請稍後再試');
  if (j) setFeedback('cl-notify-feedback', j.msg || (j.ok ? '' : '測試通知沒有寄出'), !!j.ok);
}

function wireCloud() {
  $('cl-terms').addEventListener('change', () => { $('cl-register').disabled = !$('cl-terms').checked; });
  $('cl-terms-open').addEventListener('click', openCloudTerms);
  $('cl-register').onclick = () => registerCloud(true, false);
  $('cl-resend').onclick = () => { $('cl-code').value = ''; return registerCloud(false, false); };
  $('cl-installer').addEventListener('input', lookupDealer);
  const port = () => $('cl-remote-port').value.trim();
  $('cl-remote-on').onclick = () => cloudAction($('cl-remote-on'), '開啟中…', 'cl-remote-feedback', '/api/cloud/remote', { enabled: '1', port: port() }, false);
  $('cl-remote-off').onclick = () => {
    if (!confirm('關閉後，外面的裝置就不能用遠端網址連線。確定關閉？')) return;
    return cloudAction($('cl-remote-off'), '關閉中…', 'cl-remote-feedback', '/api/cloud/remote', { enabled: '0', port: port() }, false);
  };
  $('cl-remote-port-apply').onclick = () => cloudAction($('cl-remote-port-apply'), '套用中…', 'cl-remote-feedback', '/api/cloud/remote',
    { enabled: CLOUD && CLOUD.remote && CLOUD.remote.enabled ? '1' : '0', port: port() }, true);
  $('cl-custom-apply').onclick = () => {
    const host = $('cl-custom-host').value.trim();
    if (!host) { setFeedback('cl-remote-feedback', '請輸入網域。', false); return; }
    return cloudAction($('cl-custom-apply'), '套用中…', 'cl-remote-feedback', '/api/cloud/custom-host', { hostname: host }, true);
  };
  $('cl-custom-check').onclick = () => cloudAction($('cl-custom-check'), '檢查中…', 'cl-remote-feedback', '/api/cloud/custom-host', { refresh: '1' }, false);
  $('cl-custom-remove').onclick = () => {
    const custom = CLOUD && CLOUD.custom;
    if (!confirm('移除自訂網址' + (custom && custom.host ? ' ' + custom.host : '') + '？')) return;
    return cloudAction($('cl-custom-remove'), '移除中…', 'cl-remote-feedback', '/api/cloud/custom-host', { hostname: '' }, true);
  };
  $('cl-support-save').onclick = saveSupport;
  $('cl-notify-on').onclick = () => saveNotify($('cl-notify-on'), !(NOTIFY && NOTIFY.enabled));
  $('cl-notify-save').onclick = () => saveNotify($('cl-notify-save'), !!(NOTIFY && NOTIFY.enabled));
  $('cl-notify-test').onclick = testNotify;
  $('cl-verify').onclick = () => cloudAction($('cl-verify'), '驗證中…', 'cl-verify-feedback', '/api/cloud/verify', { code: $('cl-verify-code').value }, false);
  $('cl-verify-resend').onclick = () => cloudAction($('cl-verify-resend'), '寄送中…', 'cl-verify-feedback', '/api/cloud/resend', {}, false);
  $('cl-contact-save').onclick = () => cloudAction($('cl-contact-save'), '儲存中…', 'cl-contact-feedback', '/api/cloud/contact', {
    contact: $('cl-contact-name').value, email: $('cl-contact-email').value, phone: $('cl-contact-phone').value,
  }, true);
  $('cl-sync').onclick = () => cloudAction($('cl-sync'), '同步中…', 'cl-contact-feedback', '/api/cloud/sync', {}, false);
}

OPENERS['system/audit'] = () => loadAudit(1);
OPENERS['system/accounts'] = openAccounts;
OPENERS['system/modules'] = openModules;
OPENERS['system/lan'] = openLan;
OPENERS['system/cloud'] = openCloud;
