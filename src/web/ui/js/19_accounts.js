// Account screens: accounts and groups, the audit log, the signed-in user's e-mail, password, sharing and
// sign-out, and the usage scenario screen with the theme choice and the controllers' user capacity.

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
      for (const r of list) out.push([r.created_at, r.actor, r.action, String(r.target || '').replace(/[\r\n]+/g, ' '), r.outcome]);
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
  $('pw-title').textContent = forced ? '首次登入：請先更改密碼' : '變更登入密碼';
  $('pw-intro').textContent = forced ? '管理者提供的是初始密碼。更改後才可使用系統其他功能。' : '輸入目前密碼驗證，並設定至少 12 個字元的新密碼。';
  $('pw-close').hidden = !!forced;
  ['pw-current', 'pw-new', 'pw-again'].forEach((id) => { $(id).value = ''; });
  setFeedback('pw-feedback', '', true);
  $('password-dialog').showModal();
}

async function submitPassword(ev) {
  ev.preventDefault();
  const cur = $('pw-current').value, next = $('pw-new').value, again = $('pw-again').value;
  if (next !== again) { setFeedback('pw-feedback', '兩次輸入的新密碼不一致。', false); return; }
  $('pw-submit').disabled = true;
  try {
    const j = await post('/api/auth/password/change', { current_password: cur, new_password: next });
    if (!j.ok) { setFeedback('pw-feedback', j.msg || '密碼變更失敗', false); return; }
    if (j.csrf) AUTH.csrf = j.csrf;
    AUTH.must_change_password = false;
    setFeedback('pw-feedback', j.msg || '', true);
    toast(j.msg || '', true);
    setTimeout(() => { location.href = '/'; }, 600);
  } catch (e) {
    setFeedback('pw-feedback', e.message, false);
  } finally {
    $('pw-submit').disabled = false;
    ['pw-current', 'pw-new', 'pw-again'].forEach((id) => { $(id).value = ''; });
  }
}

function openEmailDialog() {
  $('em-email').value = '';
  setFeedback('em-feedback', '', true);
  $('email-dialog').showModal();
}

async function submitEmail(ev) {
  ev.preventDefault();
  try {
    const j = await post('/api/auth/my-email', { email: $('em-email').value.trim() });
    if (j.ok) { location.reload(); return; }
    setFeedback('em-feedback', j.msg || 'Email 儲存失敗。', false);
  } catch (e) {
    setFeedback('em-feedback', 'Email 儲存失敗。', false);
  }
}

async function logout() {
  try { await post('/api/auth/logout', {}); } catch (e) { /* leaves for the login page whatever the answer */ }
  location.href = '/login';
}

async function openShare() {
  const body = $('sh-body');
  body.innerHTML = stateMessage('loading', '讀取中…');
  $('share-dialog').showModal();
  try {
    const j = await getJson('/api/share');
    if (!j.ok || !j.url) { body.innerHTML = stateMessage('plain', j.reason || j.msg || '目前沒有可分享的網址'); return; }
    body.innerHTML = '<p>' + (j.kind === 'remote' ? '這個網址在外網也能連線：' : '這個網址只能在公司內網連線：') + '</p><p class="mono">' + esc(j.url) +
      '</p><button class="btn sm" id="sh-copy">複製</button>' + (j.qr ? '<div>' + j.qr + '</div>' : '');
    $('sh-copy').onclick = () => navigator.clipboard && navigator.clipboard.writeText(j.url);
  } catch (e) {
    body.innerHTML = stateMessage('error', e.message);
  }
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
  $('pw-form').addEventListener('submit', submitPassword);
  $('pw-close').onclick = () => $('password-dialog').close();
  $('password-dialog').addEventListener('cancel', (ev) => { if (PW_FORCED) ev.preventDefault(); });
  $('em-form').addEventListener('submit', submitEmail);
  $('em-logout').onclick = () => logout();
  $('email-dialog').addEventListener('cancel', (ev) => ev.preventDefault());
  $('sh-close').onclick = () => $('share-dialog').close();
  $('audit-search').onclick = () => loadAudit(1);
  $('audit-prev').onclick = () => loadAudit(AUDIT_PAGE - 1);
  $('audit-next').onclick = () => loadAudit(AUDIT_PAGE + 1);
  $('audit-export').onclick = () => exportAudit();
  $('audit-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') loadAudit(1); });
}

// ---- Accounts and groups -------------------------------------------------------------------------------------
async function openAccounts() {
  const box = $('acc-rows');
  box.innerHTML = stateMessage('loading', '讀取帳號中…');
  try {
    const j = await getJson('/api/auth/accounts');
    if (!j.ok) { box.innerHTML = stateMessage('error', j.msg || '帳號讀取失敗'); return; }
    ACCOUNTS = j.accounts || [];
    $('acc-groups').innerHTML = (j.groups || []).map((g) => '<span class="badge">' + esc(g.name) + '</span> ').join('');
    box.innerHTML = ACCOUNTS.length ? '<table class="lgx-table"><thead><tr><th>登入帳號</th><th>群組</th><th>最後登入</th></tr></thead><tbody>' +
      ACCOUNTS.map((a) => '<tr><td>' + esc(a.username) + (AUTH && a.id === AUTH.id ? '（你）' : '') + (a.enabled === false ? ' <span class="badge warn">停用</span>' : '') +
        '</td><td>' + esc((a.groups || []).map((g) => g.name || g).join('、')) + '</td><td>' + esc(a.last_login ? localTimestamp(a.last_login) : '從未登入') + '</td></tr>').join('') +
      '</tbody></table>' : stateMessage('plain', '沒有帳號');
  } catch (e) {
    box.innerHTML = stateMessage('error', e.message);
  }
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

OPENERS['system/audit'] = () => loadAudit(1);
OPENERS['system/accounts'] = openAccounts;
OPENERS['system/modules'] = openModules;
